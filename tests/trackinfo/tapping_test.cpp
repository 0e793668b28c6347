// Tempo by tapping: the measurement, the click loop heard on the monitor output, the time-out
// with its two warning clicks, correction by spin and the result stored on close.
#include <QCoreApplication>
#include <QKeyEvent>

#include "info_fixture.h"

namespace vx::test {
namespace {

// Output frames (of the monitor's interleaved stereo capture) where a click starts: a sample
// above the threshold after at least `quiet` frames of near silence.
std::vector<size_t> ClickStarts(const std::vector<int16_t>& out, size_t quiet = 4000) {
  std::vector<size_t> starts;
  size_t silent = quiet;
  for (size_t i = 0; i < out.size() / 2; ++i) {
    const bool loud = std::abs(out[2 * i]) > 1500;
    if (loud && silent >= quiet) starts.push_back(i);
    silent = loud ? 0 : silent + 1;
  }
  return starts;
}

class TappingTest : public InfoTest {
 protected:
  void SetUp() override {
    InfoTest::SetUp();
    // A silent track: what the monitor output carries is the click alone.
    Load(TrackOf("silence.wav", std::vector<int16_t>(44100 * 2 * 30, 0),
                 [](TVXMP3Info& i) { i.TrackId = 9; }));
    Open();
  }

  void Play() {
    info->btnControlClick(info->btnControl);
    ASSERT_TRUE(RunUntil([&] { return (Stream().GetState() & stPlaying) != 0; }, 1000ms));
  }

  // `count` taps `apart` from each other; with `more` the first one follows an earlier tap.
  void Taps(int count, std::chrono::milliseconds apart, bool more = false) {
    for (int i = 0; i < count; ++i) {
      if (i > 0 || more) clock->advance(apart);
      info->btnTriggBpmClick(info->btnTriggBpm);
    }
  }

  QString Digits() const {
    return QString(info->D100->Char()) + info->D10->Char() + info->D1->Char() + QLatin1Char('.') +
           info->D01->Char();
  }
};

TEST_F(TappingTest, TenIntervalsGiveTheTempoAndAClickLoopOfOneBeat) {
  Play();
  EXPECT_EQ(info->pnlStatus->Caption(), "PLAYING ");
  Taps(2, 500ms);
  EXPECT_EQ(info->pnlBpmStat->Caption(), "TIMING(9) 120.0");
  Taps(9, 500ms, true);
  EXPECT_TRUE(info->Complete);
  EXPECT_EQ(info->TapSum, 12000);
  EXPECT_EQ(info->MeasuredBpm, 1200);
  EXPECT_EQ(Digits(), "120.0");
  EXPECT_EQ(info->pnlBpmStat->Caption(), "TICKING (wait)");
  ASSERT_NE(info->Sampler()->MainBufferOf(1), nullptr);
  EXPECT_EQ(info->Sampler()->MainBufferOf(1)->bufferBytes(), 22050u);
  EXPECT_EQ(info->Sampler()->GetState(1), ssPlaying);
  EXPECT_TRUE(info->btnHold->Enabled());
  EXPECT_TRUE(info->spinBpm->Enabled());
  // The mixer is asked to set the new buffers' levels.
  ASSERT_GE(host->mix.size(), 4u);
  EXPECT_EQ(host->mix.back(), MixControl::swCue1);

  monitorOut->clearCapture();
  clock->advance(3100ms);
  const std::vector<size_t> clicks = ClickStarts(monitorOut->captured());
  ASSERT_GE(clicks.size(), 5u);
  for (size_t i = 1; i < clicks.size(); ++i) {
    EXPECT_NEAR(static_cast<double>(clicks[i] - clicks[i - 1]), 22050.0, 2.0) << i;
  }
  // The 3 s time-out ends the measurement; the click goes on.
  EXPECT_EQ(info->pnlBpmStat->Caption(), "TICKING (ready)");
  EXPECT_FALSE(info->Complete);
  EXPECT_EQ(info->Sampler()->GetState(1), ssPlaying);

  // Correction by ear, then the deck stops: the tempo becomes the track's field.
  info->spinBpm->SetValue(50);
  EXPECT_EQ(info->Sampler()->GetPitch(1), 50);
  EXPECT_EQ(Digits(), "120.6");
  info->btnControlClick(info->btnStop);
  ASSERT_TRUE(RunUntil([&] { return (Stream().GetState() & stStopped) != 0; }, 1000ms));
  EXPECT_EQ(info->edBpm->displayText(), "120.6");
  EXPECT_EQ(info->pnlBpmStat->Caption(), "OFF");
  EXPECT_EQ(info->Sampler()->GetState(1), ssStopped);
  EXPECT_FALSE(info->spinBpm->Enabled());
  EXPECT_FALSE(info->btnHold->Enabled());

  const std::string path = Stream().Source.FileName();
  info->infobtnInfoClick(info->infobtnInfo);
  info.reset();
  TVXMP3Info stored;
  stored.Load(path);
  EXPECT_EQ(stored.Bpm, 12060);
}

TEST_F(TappingTest, TooFewTapsEndInTwoWarningClicks) {
  Play();
  Taps(6, 500ms);
  EXPECT_EQ(info->pnlBpmStat->Caption(), "TIMING(5) 120.0");
  monitorOut->clearCapture();
  clock->advance(3500ms);
  EXPECT_EQ(info->pnlBpmStat->Caption(), "ENTER=START");
  EXPECT_EQ(ClickStarts(monitorOut->captured()).size(), 2u);
  EXPECT_EQ(Digits(), "---.-");
  EXPECT_EQ(info->Sampler()->GetState(1), ssStopped);
  EXPECT_EQ(info->Sampler()->GetPitch(1), 0);
  EXPECT_EQ(info->MeasuredBpm, 0);
  EXPECT_EQ(info->TapCount, 0);
  // Nothing more follows.
  monitorOut->clearCapture();
  clock->advance(2000ms);
  EXPECT_TRUE(ClickStarts(monitorOut->captured()).empty());
}

TEST_F(TappingTest, BendAndHoldMoveTheClickAndComeBack) {
  Play();
  Taps(11, 500ms);
  const ShiftState left{Qt::NoModifier, Qt::LeftButton};
  info->btnControlMouseDown(info->btnBBendup, MouseButton::Left, left, 0, 0);
  EXPECT_EQ(info->pnlBpmStat->Caption(), "TICKING BEND");
  EXPECT_EQ(info->Sampler()->GetPitch(1), 125);
  info->btnControlMouseUp(info->btnBBendup, MouseButton::Left, left, 0, 0);
  EXPECT_EQ(info->Sampler()->GetPitch(1), 0);
  info->btnControlMouseDown(info->btnHold, MouseButton::Left, left, 0, 0);
  EXPECT_EQ(info->pnlBpmStat->Caption(), "HOLDING");
  monitorOut->clearCapture();
  clock->advance(1000ms);
  EXPECT_TRUE(ClickStarts(monitorOut->captured()).empty());
  info->btnControlMouseUp(info->btnHold, MouseButton::Left, left, 0, 0);
  monitorOut->clearCapture();
  clock->advance(600ms);
  const auto clicks = ClickStarts(monitorOut->captured());
  ASSERT_EQ(clicks.size(), 2u);
  EXPECT_LT(clicks[0], 600u);  // the click restarts where the user lets go
}

TEST_F(TappingTest, ATapWhileTheDeckIsNotPlayingDoesNothing) {
  Taps(3, 500ms);
  EXPECT_EQ(info->pnlBpmStat->Caption(), "OFF");
  EXPECT_FALSE(info->HaveLastTap);
  Play();
  info->btnControlClick(info->btnStop);
  ASSERT_TRUE(RunUntil([&] { return (Stream().GetState() & stStopped) != 0; }, 1000ms));
  Taps(3, 500ms);
  EXPECT_EQ(info->TapCount, 0);
  EXPECT_FALSE(info->HaveLastTap);
}

// Below 30 BPM one beat would outlast the two-second click buffer: the loop holds the buffer.
TEST_F(TappingTest, ASlowTempoNeverLoopsPastTheClickBuffer) {
  Play();
  Taps(11, 2500ms);
  EXPECT_EQ(info->MeasuredBpm, 240);
  ASSERT_NE(info->Sampler()->MainBufferOf(1), nullptr);
  EXPECT_EQ(info->Sampler()->MainBufferOf(1)->bufferBytes(),
            static_cast<uint32_t>(TfrmInfo::kClickBufferBytes));
}

TEST_F(TappingTest, ABouncedTapNeverGivesANegativeTempo) {
  Play();
  Taps(2, 5ms);  // 600000 / 5 would wrap round in sixteen bits
  EXPECT_EQ(info->IntervalBpm, 32767);
  EXPECT_GT(info->TapSum, 0);
  EXPECT_EQ(info->pnlBpmStat->Caption(), "TIMING(9) 3276.7");
}

// The keypad drives the panel by scan code (here derived from the Qt key, as the offscreen
// platform gives none); a held key blocks other keys until released, keypad 8 repeats.
TEST_F(TappingTest, TheKeypadPlaysTapsCorrectsAndStops) {
  auto key = [&](Qt::Key k, bool down, bool repeat = false) {
    QKeyEvent e(down ? QEvent::KeyPress : QEvent::KeyRelease, k, Qt::KeypadModifier, QString(),
                repeat);
    QCoreApplication::sendEvent(info.get(), &e);
  };
  key(Qt::Key_Plus, true);
  key(Qt::Key_Plus, false);
  ASSERT_TRUE(RunUntil([&] { return (Stream().GetState() & stPlaying) != 0; }, 1000ms));
  EXPECT_EQ(info->pnlBpmStat->Caption(), "ENTER=START");
  for (int i = 0; i < 11; ++i) {
    if (i) clock->advance(500ms);
    key(Qt::Key_Enter, true);
    key(Qt::Key_Asterisk, true);  // ignored while Enter is down
    key(Qt::Key_Enter, false);
  }
  EXPECT_EQ(info->MeasuredBpm, 1200);
  EXPECT_FALSE(Stream().GetState() & stSeekFwd);
  key(Qt::Key_8, true);
  key(Qt::Key_8, true, true);
  key(Qt::Key_8, false);
  EXPECT_EQ(info->spinBpm->Value(), 10);
  key(Qt::Key_Period, true);  // no closing while the deck plays
  key(Qt::Key_Period, false);
  EXPECT_FALSE(info->Closed());
  key(Qt::Key_Minus, true);
  key(Qt::Key_Minus, false);
  ASSERT_TRUE(RunUntil([&] { return (Stream().GetState() & stStopped) != 0; }, 1000ms));
  EXPECT_EQ(info->edBpm->displayText(), "120.1");
  key(Qt::Key_Period, true);
  EXPECT_TRUE(info->Closed());
}

TEST_F(TappingTest, DraggingTheProgressBarJumpsThere) {
  const ShiftState left{Qt::NoModifier, Qt::LeftButton};
  LedGauge* bar = info->ledProgress;
  const int x = bar->width() / 2;
  emit bar->OnMouseDown(bar, MouseButton::Left, left, x, 2);
  emit bar->OnMouseMove(bar, left, x, 2);
  EXPECT_EQ(info->pnlStatus->Caption(), "TRACKING...");
  EXPECT_EQ(bar->Position(), 50);
  emit bar->OnMouseUp(bar, MouseButton::Left, left, x, 2);
  ASSERT_TRUE(RunUntil([&] { return (Stream().GetState() & stPlaying) != 0; }, 1000ms));
  EXPECT_NEAR(Stream().CurFrame(), Stream().Frames() / 2, Stream().Frames() / 20);
  // The right button never drags.
  emit bar->OnMouseDown(bar, MouseButton::Right, ShiftState{Qt::NoModifier, Qt::RightButton}, 1, 2);
  emit bar->OnMouseMove(bar, left, 1, 2);
  EXPECT_NE(info->pnlStatus->Caption(), "TRACKING...");
}

}  // namespace
}  // namespace vx::test
