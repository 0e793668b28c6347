// The cue and loop editor: pairs shown from the record, sides and locks, the loop check,
// storing into the record and the stream, pictures and previews, the loop cut into slot 1,
// and the pictures of both panels.
#include <QImage>
#include <QPainter>
#include <cmath>
#include <cstdlib>
#include <filesystem>

#include "info_fixture.h"
#include "support/cue_convention.h"

namespace vx::test {
namespace {

constexpr int kSecond = 44100 * 4;  // bytes of one second of the 16-bit stereo track

class CuesTest : public InfoTest {
 protected:
  void SetUp() override {
    InfoTest::SetUp();
    path = TrackOf("Artist - Cues.wav", IndexTrack(44100 * 30), [](TVXMP3Info& i) {
      i.TrackId = 12;
      i.Title = "Cues";
      i.Artist = "Artist";
      i.Bpm = 12840;
      auto stage = [&](int n, int pos, const char* name, int bpm, bool lock) {
        i.SetStageValue(n, ifStagePos, pos);
        i.SetStageName(n, ifStageName, name);
        i.SetStageValue(n, ifStageBpm, bpm);
        i.SetStageLock(n, ifStageLock, lock);
      };
      stage(1, 2 * kSecond + 1000, "{L}Intro loop", 12840, false);
      stage(2, 4 * kSecond + 1000, "Loop end", 12840, false);
      stage(3, 1 * kSecond, "Far", 0, true);
      stage(4, 26 * kSecond, "Away", 0, false);
      stage(5, 3 * kSecond, "Only one", 0, false);
    });
    Load(path);
    Open();
    info->btnCues->SetDown(true);
    info->btnCuesClick(info->btnCues);
  }

  std::string path;
};

TEST_F(CuesTest, APairIsShownInFramesWithItsLoopCheck) {
  EXPECT_TRUE(info->pnlCueinfo->isVisibleTo(info.get()));
  EXPECT_FALSE(info->pnlTrackinfo->isVisibleTo(info.get()));
  EXPECT_EQ(info->ledCueNr->Value(), 1);
  EXPECT_EQ(info->lblNo1->Caption(), "1");
  EXPECT_EQ(info->lblNo2->Caption(), "2");
  EXPECT_EQ(info->spinStagepos1->Value(), 2 * kSecond + 1000);
  EXPECT_EQ(info->ledStagepos1->Value(), (2 * kSecond + 1000) / 4);
  EXPECT_EQ(info->ledStagepos2->Value(), (4 * kSecond + 1000) / 4);
  EXPECT_EQ(info->edCName1->text(), "{L}Intro loop");
  EXPECT_EQ(info->edBpm1->displayText(), "128.4");
  EXPECT_EQ(info->spinStagepos1->Increment(), 160);
  EXPECT_TRUE(info->btnLoad->Enabled());
  EXPECT_EQ(info->lblSmpStatus->Caption(), "LOOP CUES OK");
  EXPECT_EQ(info->oscCue1->Points().size(), 256u);

  // Pair 3: 25 seconds apart, and cue 3 is locked.
  info->spinCueNr->SetValue(3);
  EXPECT_EQ(info->lblNo2->Caption(), "4");
  EXPECT_FALSE(info->btnLoad->Enabled());
  EXPECT_EQ(info->lblSmpStatus->Caption(), "NO LOOP CUES");
  EXPECT_TRUE(info->cbLock1->isChecked());
  EXPECT_FALSE(info->edCName1->isEnabled());
  EXPECT_FALSE(info->spinStagepos1->isEnabled());
  EXPECT_TRUE(info->edCname2->isEnabled());
  info->cbLock1->setChecked(false);
  EXPECT_TRUE(info->edCName1->isEnabled());

  // Pair 5: cue 6 is empty, its side disabled and its picture blank.
  info->spinCueNr->SetValue(5);
  EXPECT_TRUE(info->oscCue1->isEnabled());
  EXPECT_FALSE(info->oscCue2->isEnabled());
  EXPECT_FALSE(info->edCname2->isEnabled());
  EXPECT_TRUE(info->oscCue2->Points().empty());
  EXPECT_EQ(info->lblSmpStatus->Caption(), "NO LOOP CUES");
}

TEST_F(CuesTest, SelectingAnotherPairStoresTheShownOneInTheRecordAndTheStream) {
  info->edCName1->setText("Drop");
  info->edBpm2->setText("130.2");
  const int moved = 5 * kSecond + 4 * 37;
  info->spinStagepos2->SetValue(moved);
  info->cbLock2->setChecked(true);
  info->spinCueNr->SetValue(3);

  const TVXMP3Info& rec = Stream().Info;
  EXPECT_EQ(rec.GetStageName(1, ifStageName), "Drop");
  EXPECT_EQ(rec.GetStageValue(2, ifStagePos), moved);
  EXPECT_EQ(rec.GetStageValue(2, ifStageBpm), 13020);
  EXPECT_TRUE(rec.GetStageLock(2, ifStageLock));
  const int F = Stream().BytesPerFrame();
  EXPECT_EQ(Stream().Cues[2][0], moved % F);
  EXPECT_EQ(Stream().Cues[2][1], moved / F);
  EXPECT_EQ(Stream().Cues[2][2], 0);

  // Closing the cue panel saves the record to the track.
  info->btnExitCuesClick(info->btnExitCues);
  EXPECT_TRUE(info->pnlTrackinfo->isVisibleTo(info.get()));
  TVXMP3Info stored;
  stored.Load(path);
  EXPECT_EQ(stored.GetStageName(1, ifStageName), "Drop");
  EXPECT_EQ(stored.GetStageValue(2, ifStagePos), moved);
}

TEST_F(CuesTest, TheLoopIsCutSampleExactAndRepeatsWithoutAGap) {
  info->btnControlClick(info->btnLoad);
  ASSERT_EQ(info->Sampler()->GetState(1), ssStopped);
  EXPECT_EQ(info->lblSmpStatus->Caption(), "STOPPED ");
  EXPECT_TRUE(info->btnTogglesample->Enabled());
  // The cut starts where the deck is heard starting from cue 1 and is as long as the pair.
  const int first = AudibleIndex(2 * kSecond + 1000);
  const int length = (2 * kSecond) / 4;

  output->clearCapture();
  info->btnTogglesample->SetDown(true);
  info->btnControlClick(info->btnTogglesample);
  EXPECT_EQ(info->lblSmpStatus->Caption(), "PLAYING ");
  EXPECT_FALSE(info->btnPlaysample->Enabled());
  EXPECT_FALSE(info->btnExitCues->Enabled());
  clock->advance(5500ms);
  const auto& out = output->captured();
  ASSERT_GT(out.size() / 2, static_cast<size_t>(length * 2 + 100));
  // The first frames rendered after the start belong to the loop, in order, wrapping.
  int bad = 0;
  for (int i = 0; i < length * 2 + 100; ++i) {
    const int want = first + i % length;
    if (FrameIndex(out[2 * static_cast<size_t>(i)], out[2 * static_cast<size_t>(i) + 1]) != want)
      ++bad;
  }
  EXPECT_EQ(bad, 0);
  info->btnTogglesample->SetDown(false);
  info->btnControlClick(info->btnTogglesample);
  EXPECT_EQ(info->Sampler()->GetState(1), ssStopped);
  EXPECT_TRUE(info->btnExitCues->Enabled());
}

TEST_F(CuesTest, APreviewPlaysFromTheCuePlace) {
  const ShiftState left{Qt::NoModifier, Qt::LeftButton};
  output->clearCapture();
  info->btnControlMouseDown(info->btnPlayCue2, MouseButton::Left, left, 0, 0);
  EXPECT_TRUE(info->CueTestBusy);
  clock->advance(100ms);
  info->btnControlMouseUp(info->btnPlayCue2, MouseButton::Left, left, 0, 0);
  EXPECT_FALSE(info->CueTestBusy);
  const auto& out = output->captured();
  ASSERT_GT(out.size(), 200u);
  EXPECT_EQ(FrameIndex(out[0], out[1]), AudibleIndex(4 * kSecond + 1000));
  EXPECT_EQ(FrameIndex(out[200], out[201]), AudibleIndex(4 * kSecond + 1000) + 100);
}

TEST_F(CuesTest, AFailedPictureReadAsksAndOnNoLeavesThePictureDisabled) {
  ScriptedDialogs dialogs;
  ScopedDialogs scoped(&dialogs);
  std::filesystem::rename(path, path + ".gone");
  dialogs.answers = {QMessageBox::Yes, QMessageBox::No};
  info->UpdateCueScope(info->oscCue1, info->spinStagepos1->Value(), 128);
  ASSERT_EQ(dialogs.requests.size(), 2u);
  EXPECT_EQ(dialogs.requests[0].text, "Could not update sample, try again ?");
  EXPECT_FALSE(info->oscCue1->isEnabled());
  info->oscCue1->repaint();
  info->oscCue1PostPaint(info->oscCue1);
  EXPECT_FALSE(info->btnPlayCue1->Enabled());
  std::filesystem::rename(path + ".gone", path);
}

// Music-like material for the pictures: a low drum every half second, a tick between.
std::vector<int16_t> Beats(int frames) {
  std::vector<int16_t> s(static_cast<size_t>(frames) * 2);
  for (int i = 0; i < frames; ++i) {
    const double t = (i % 22050) / 44100.0;
    const double h = (i % 11025) / 44100.0;
    const double v = 16000 * std::exp(-t * 9) * std::sin(2 * M_PI * 70 * t) +
                     5000 * std::exp(-h * 60) * std::sin(2 * M_PI * 3100 * h);
    s[2 * static_cast<size_t>(i)] = static_cast<int16_t>(v);
    s[2 * static_cast<size_t>(i) + 1] = static_cast<int16_t>(v * 0.8);
  }
  return s;
}

// The first output frame of `out` whose left sample is loud (the click), or -1.
int FirstClick(const std::vector<int16_t>& out) {
  for (size_t i = 0; i < out.size(); i += 2)
    if (std::abs(out[i]) > 12000) return static_cast<int>(i / 2);
  return -1;
}

// A quiet 20 s track with a click at 3 s, as a wave file or made into MPEG by lame (long
// enough that the deck is not near its end while it reads ahead).
class OnePointTest : public InfoTest, public ::testing::WithParamInterface<bool> {};

// A cue stored by pausing just before a click meets the click at the same distance from its
// start wherever it plays: from the deck, in the cue editor's preview and in the loop cut.
TEST_P(OnePointTest, ACuePausedBeforeAClickMeetsItOnTheDeckInThePreviewAndInTheCut) {
  std::vector<int16_t> samples(size_t(44100) * 20 * 2);
  uint32_t noise = 1;
  for (auto& v : samples) {
    noise = noise * 1664525u + 1013904223u;
    v = static_cast<int16_t>(int(noise >> 22) - 512);
  }
  for (int i = 0; i < 40; ++i)
    samples[2 * size_t(44100 * 3 + i)] = samples[2 * size_t(44100 * 3 + i) + 1] =
        static_cast<int16_t>(i % 2 ? -28000 : 28000);
  std::string path = TrackOf("click.wav", samples);
  if (GetParam()) {
    const std::string mp3 = dir.file("click.mp3");
    ASSERT_EQ(std::system(("lame --quiet -b 320 '" + path + "' '" + mp3 + "'").c_str()), 0);
    path = mp3;
  }
  Load(path);
  TVxSound& sound = Stream();
  sound.PlayPause();
  clock->advance(2900ms);
  sound.PlayPause();
  ASSERT_TRUE(sound.GetState() & stPaused);
  sound.stageplay();  // keeps the pause point in cue memory 1 of the facts
  const int stored = sound.Info.GetStageValue(1, ifStagePos);

  output->clearCapture();
  sound.PlayPause();
  clock->advance(1000ms);
  const int deck = FirstClick(output->captured());
  ASSERT_GT(deck, 0) << "the deck starts before the click";
  ASSERT_LT(deck, 44100 / 3) << "the pause was just before the click";
  sound.stop();

  sound.Info.SetStageValue(2, ifStagePos, stored + kSecond);
  Open();
  info->btnCues->SetDown(true);
  info->btnCuesClick(info->btnCues);
  ASSERT_EQ(info->spinStagepos1->Value(), stored);
  const ShiftState left{Qt::NoModifier, Qt::LeftButton};
  output->clearCapture();
  info->btnControlMouseDown(info->btnPlayCue1, MouseButton::Left, left, 0, 0);
  clock->advance(400ms);
  info->btnControlMouseUp(info->btnPlayCue1, MouseButton::Left, left, 0, 0);
  EXPECT_NEAR(FirstClick(output->captured()), deck, 1) << "preview";

  info->btnControlClick(info->btnLoad);
  ASSERT_EQ(info->Sampler()->GetState(1), ssStopped);
  output->clearCapture();
  info->btnTogglesample->SetDown(true);
  info->btnControlClick(info->btnTogglesample);
  clock->advance(500ms);
  EXPECT_NEAR(FirstClick(output->captured()), deck, 1) << "loop cut";
  info->btnTogglesample->SetDown(false);
  info->btnControlClick(info->btnTogglesample);
}

INSTANTIATE_TEST_SUITE_P(Tracks, OnePointTest, ::testing::Bool(),
                         [](const auto& info) { return info.param ? "Mpeg" : "Wave"; });

TEST_F(InfoTest, PicturesOfBothPanels) {
  Load(TrackOf("Quillon - Night drive.wav", Beats(44100 * 20), [](TVXMP3Info& i) {
    i.TrackId = 57;
    i.Title = "Night drive";
    i.Artist = "Quillon";
    i.Album = "Generated beats";
    i.Year = "2026";
    i.Comment = "Warm up";
    i.Version = "Club mix";
    i.Category = 31;
    i.SetStageValue(1, ifStagePos, 2 * kSecond + 4 * 2000);
    i.SetStageName(1, ifStageName, "{L}Drum loop");
    i.SetStageValue(1, ifStageBpm, 12000);
    i.SetStageValue(2, ifStagePos, 4 * kSecond + 4 * 2000);
    i.SetStageName(2, ifStageName, "Loop end");
    i.SetStageValue(2, ifStageBpm, 12000);
  }));
  Open();
  info->btnControlClick(info->btnControl);
  ASSERT_TRUE(RunUntil([&] { return (Stream().GetState() & stPlaying) != 0; }, 1000ms));
  for (int i = 0; i < 11; ++i) {
    if (i) clock->advance(500ms);
    info->btnTriggBpmClick(info->btnTriggBpm);
  }
  clock->advance(3100ms);
  info->show();
  const QImage facts = info->grab().toImage();
  EXPECT_EQ(info->pnlBpmStat->Caption(), "TICKING (ready)");
  info->btnControlClick(info->btnStop);
  ASSERT_TRUE(RunUntil([&] { return (Stream().GetState() & stStopped) != 0; }, 1000ms));
  info->btnCues->SetDown(true);
  info->btnCuesClick(info->btnCues);
  info->spinGain1->SetValue(2);
  info->spinZoom2->SetValue(64);
  info->btnControlClick(info->btnLoad);
  const QImage cues = info->grab().toImage();
  info->hide();
  const QString docs = QStringLiteral(VINYRA_SOURCE_DIR) + QStringLiteral("/docs/");
  ASSERT_TRUE(facts.save(docs + QStringLiteral("trackinfo.png")));
  ASSERT_TRUE(cues.save(docs + QStringLiteral("cueinfo.png")));
  EXPECT_EQ(cues.size(), QSize(396, 198));
}

}  // namespace
}  // namespace vx::test
