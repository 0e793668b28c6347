// The Auto pilot playing the Wait list unattended, checked in the rendered main output, and
// pitch matching between the decks.
#include <QListWidget>
#include <QMessageBox>
#include <QTimer>
#include <cmath>
#include <numbers>

#include "console/console_fixture.h"

namespace vx::test {
namespace {

constexpr int kSecondFrames = 44100;
constexpr int kToneHz[] = {400, 600, 800, 1000};
constexpr int kWindow = 2205;  // 50 ms: every tone above completes whole cycles in it

std::vector<int16_t> ToneTrack(int frames, int hz) {
  std::vector<int16_t> s(static_cast<size_t>(frames) * 2);
  for (int i = 0; i < frames; ++i) {
    const auto v = static_cast<int16_t>(
        std::lround(8000 * std::sin(2 * std::numbers::pi * hz * i / double(kSecondFrames))));
    s[static_cast<size_t>(2 * i)] = v;
    s[static_cast<size_t>(2 * i + 1)] = v;
  }
  return s;
}

// Amplitude of one frequency in a window of the left channel.
double ToneLevel(const std::vector<int16_t>& c, size_t from, int hz) {
  double re = 0, im = 0;
  for (int i = 0; i < kWindow; ++i) {
    const double x = c[2 * (from + static_cast<size_t>(i))];
    const double w = 2 * std::numbers::pi * hz * i / double(kSecondFrames);
    re += x * std::cos(w);
    im += x * std::sin(w);
  }
  return 2 * std::hypot(re, im) / kWindow;
}

// Where each tone is heard in the captured output: the windows in which it is present.
struct Heard {
  std::vector<std::vector<size_t>> windows;  // per tone, the window numbers
  double Start(int k) const { return windows[size_t(k)].front() * 0.05; }
  double End(int k) const { return (windows[size_t(k)].back() + 1) * 0.05; }
};

Heard Analyse(const std::vector<int16_t>& c) {
  Heard h;
  h.windows.resize(std::size(kToneHz));
  const size_t frames = c.size() / 2;
  for (size_t w = 0; (w + 1) * kWindow <= frames; ++w)
    for (size_t k = 0; k < std::size(kToneHz); ++k)
      if (ToneLevel(c, w * kWindow, kToneHz[k]) > 300) h.windows[k].push_back(w);
  return h;
}

class AutoPilotTest : public ConsoleTest {
 protected:
  // Four 20-second tracks of different tones, in the Wait list in that order.
  TfrmMain& StartWithWaitList(int pilotTime, int tracks = 4) {
    settings->WriteInteger(kAuto, kPilotTime, pilotTime);
    Configure(1);
    Group({});
    TfrmMain& m = Start();
    m.MainVolume->SetValue(100);
    m.sliderMixPlayerA->SetPosition(10000);
    m.sliderMixPlayerB->SetPosition(10000);
    for (int k = 0; k < tracks; ++k) AddEntry(m, Tone(k));
    return m;
  }
  std::string Tone(int k) {
    return Track("Tone" + std::to_string(k) + ".wav", ToneTrack(20 * kSecondFrames, kToneHz[k]));
  }
  static void AddEntry(TfrmMain& m, const std::string& path) {
    m.recordCase->lbWaitlist->addItem(
        QString::fromStdString("120.00;Artist;Title||" + path + "|||00000001"));
  }
  // The main output captured since `from` (interleaved samples).
  std::vector<int16_t> Since(size_t from) {
    return {Output(1)->captured().begin() + long(from), Output(1)->captured().end()};
  }
  // Every track heard once, whole (20 s) and without a break: nothing skipped or repeated.
  static void ExpectWhole(const Heard& h, int tracks) {
    for (int k = 0; k < tracks; ++k) {
      const auto& w = h.windows[size_t(k)];
      ASSERT_FALSE(w.empty()) << "track " << k << " never heard";
      EXPECT_NEAR(h.End(k) - h.Start(k), 20.0, 0.15) << k;
      EXPECT_EQ(w.size(), w.back() - w.front() + 1) << k;
      if (k > 0) {
        EXPECT_GT(h.Start(k), h.Start(k - 1)) << k;
      }
    }
  }
  static void Pilot(TfrmMain& m, bool down) {
    m.btnPilot->SetDown(down);
    m.btnMixCtrlClick(m.btnPilot);
  }
};

TEST_F(AutoPilotTest, OverlapStartsEachNextTrackFiveSecondsBeforeThePreviousEnds) {
  TfrmMain& m = StartWithWaitList(-5);
  const size_t from = Output(1)->captured().size();
  Pilot(m, true);
  ASSERT_TRUE(m.AutoPilotOn());
  clock->advance(std::chrono::seconds(20 * 4 - 3 * 5 + 4));
  const Heard h = Analyse(Since(from));
  ExpectWhole(h, 4);
  // The start comes on the first tick the remaining time reads 4 s.
  for (int k = 1; k < 4; ++k) EXPECT_NEAR(h.End(k - 1) - h.Start(k), 4.9, 0.2) << k;
  EXPECT_EQ(m.recordCase->lbWaitlist->count(), 0);
  EXPECT_TRUE(m.AutoPilotOn());
}

TEST_F(AutoPilotTest, PositivePilotTimeLeavesThatGapBetweenTracks) {
  TfrmMain& m = StartWithWaitList(3);
  const size_t from = Output(1)->captured().size();
  Pilot(m, true);
  clock->advance(std::chrono::seconds(20 * 4 + 3 * 3 + 6));
  const std::vector<int16_t> c = Since(from);
  const Heard h = Analyse(c);
  ExpectWhole(h, 4);
  for (int k = 0; k < 4; ++k) {
    if (k > 0) {
      // The idle time counts whole seconds on the clock's tick: between two and three of
      // them pass in silence before the next start.
      const double gap = h.Start(k) - h.End(k - 1);
      EXPECT_GE(gap, 1.9) << k;
      EXPECT_LE(gap, 3.2) << k;
      // Nothing at all in the gap.
      for (size_t f = size_t(h.End(k - 1) * kSecondFrames) + 2 * kWindow;
           f < size_t(h.Start(k) * kSecondFrames) - kWindow; ++f)
        ASSERT_EQ(c[2 * f], 0) << k << " at frame " << f;
    }
  }
}

TEST_F(AutoPilotTest, RefusedWhileBothDecksPlayAndTheButtonPopsUp) {
  TfrmMain& m = StartWithWaitList(-5, 2);
  m.PlayerA->LoadTrack(Tone(2));
  m.PlayerB->LoadTrack(Tone(3));
  ASSERT_TRUE(RunUntil([&] { return (m.PlayerB->State() & stStopped) != 0; }, 500ms));
  m.PlayerA->btnControlClick(m.PlayerA->btnControl);
  m.PlayerB->btnControlClick(m.PlayerB->btnControl);
  ASSERT_TRUE(RunUntil([&] { return (m.PlayerB->State() & stPlaying) != 0; }, 500ms));
  Pilot(m, true);
  EXPECT_FALSE(m.AutoPilotOn());
  EXPECT_FALSE(m.btnPilot->Down());
  EXPECT_FALSE(m.ledPilot->Lit());
  EXPECT_EQ(m.MessageShown(),
            QStringLiteral("You must stop one of the players before activating autopilot."));
  // With deck B stopped it goes on, watching deck A.
  m.PlayerB->btnControlClick(m.PlayerB->btnCue);
  ASSERT_TRUE(RunUntil([&] { return (m.PlayerB->State() & stStopped) != 0; }, 500ms));
  Pilot(m, true);
  EXPECT_TRUE(m.AutoPilotOn());
  EXPECT_TRUE(m.ledPilot->Lit());
  EXPECT_EQ(m.OnAirDeck(), 1);
  Pilot(m, false);
  EXPECT_FALSE(m.AutoPilotOn());
  EXPECT_EQ(m.OnAirDeck(), 0);
  EXPECT_EQ(m.PendingLoad(), 0);
}

TEST_F(AutoPilotTest, CountdownAndHandOverWaitForTheLastTenSecondsWithMinusTen) {
  TfrmMain& m = StartWithWaitList(-10, 3);
  const size_t from = Output(1)->captured().size();
  Pilot(m, true);
  ASSERT_TRUE(RunUntil([&] { return (m.PlayerA->State() & stPlaying) != 0; }, 1000ms));
  // The countdown runs from a remaining time below 30 s: 11 - R.
  ASSERT_TRUE(RunUntil(
      [&] {
        return m.MessageShown() == QStringLiteral("Auto pilot will start Player B in:4 Seconds");
      },
      20000ms));
  EXPECT_EQ(m.PlayerA->GetRemainingTime(), 15);
  // Remaining times of 10 s and more never start deck B.
  ASSERT_TRUE(RunUntil([&] { return m.PlayerA->GetRemainingTime() == 10; }, 20000ms));
  EXPECT_FALSE(m.PlayerB->State() & stPlaying);
  ASSERT_TRUE(RunUntil([&] { return (m.PlayerB->State() & stPlaying) != 0; }, 2000ms));
  EXPECT_EQ(m.OnAirDeck(), 2);
  clock->advance(8s);
  const Heard h = Analyse(Since(from));
  ASSERT_FALSE(h.windows[0].empty());
  ASSERT_FALSE(h.windows[1].empty());
  EXPECT_NEAR(h.End(0) - h.Start(1), 9.9, 0.2);
}

TEST_F(AutoPilotTest, EmptyWaitListLeavesTheLoadPendingUntilAnEntryArrives) {
  TfrmMain& m = StartWithWaitList(-5, 2);
  Pilot(m, true);
  // A then B; at B's start the list is empty, so deck A waits for an entry.
  ASSERT_TRUE(RunUntil([&] { return (m.PlayerB->State() & stPlaying) != 0; }, 20000ms));
  EXPECT_EQ(m.PendingLoad(), 1);
  ASSERT_TRUE(RunUntil([&] { return (m.PlayerA->State() & stStopped) != 0; }, 6000ms));
  clock->advance(1s);
  EXPECT_EQ(m.PendingLoad(), 1);
  // A missing file is announced and stays in the list; once it exists it is loaded.
  const std::string late = dir.file("Late.wav");
  AddEntry(m, late);
  clock->advance(300ms);
  EXPECT_EQ(m.recordCase->lbWaitlist->count(), 1);
  EXPECT_TRUE(m.MessageShown().startsWith(QStringLiteral("Insert media named:")));
  EXPECT_TRUE(WriteWav16(late, ToneTrack(20 * kSecondFrames, kToneHz[2])));
  ASSERT_TRUE(RunUntil([&] { return m.recordCase->lbWaitlist->count() == 0; }, 1000ms))
      << m.PlayerA->State() << " " << m.PlayerB->State() << " " << m.PendingLoad() << " "
      << m.AutoPilotOn() << " " << m.MessageShown().toStdString() << " " << m.MessagesWaiting();
  EXPECT_EQ(m.PendingLoad(), 0);
  // It is deck A's next track: it starts before deck B ends.
  ASSERT_TRUE(RunUntil([&] { return (m.PlayerA->State() & stPlaying) != 0; }, 20000ms));
  EXPECT_EQ(m.OnAirDeck(), 1);
}

TEST_F(AutoPilotTest, CueOnTheOnAirDeckHandsOverOrSwitchesThePilotOff) {
  TfrmMain& m = StartWithWaitList(-5, 3);
  Pilot(m, true);
  // During the overlap deck B is on air while deck A still plays: its Cue hands over to A.
  ASSERT_TRUE(RunUntil([&] { return m.OnAirDeck() == 2; }, 20000ms));
  ASSERT_TRUE(m.PlayerA->State() & stPlaying);
  m.PlayerB->btnControlClick(m.PlayerB->btnCue);
  EXPECT_TRUE(m.AutoPilotOn());
  EXPECT_EQ(m.OnAirDeck(), 1);
  // With deck B stopped, the Cue of deck A on air ends the unattended play.
  ASSERT_TRUE(RunUntil([&] { return (m.PlayerB->State() & stStopped) != 0; }, 1000ms));
  m.PlayerA->btnControlClick(m.PlayerA->btnCue);
  EXPECT_FALSE(m.AutoPilotOn());
  EXPECT_FALSE(m.btnPilot->Down());
}

TEST_F(AutoPilotTest, ClosingDuringAHandOversWaitEndsItCleanly) {
  TfrmMain& m = StartWithWaitList(-5, 3);
  Pilot(m, true);
  ASSERT_TRUE(RunUntil([&] { return m.PlayerA->GetRemainingTime() == 5; }, 20000ms));
  // The exit click arrives while the hand-over waits with messages running.
  dialogs.answers.push_back(QMessageBox::Yes);
  bool closedInWait = false;
  QTimer::singleShot(0, &m, [&] {
    closedInWait = (m.PlayerB->State() & stPlaying) != 0 && m.OnAirDeck() == 1;
    m.btnMixCtrlClick(m.btnExit);
  });
  ASSERT_TRUE(RunUntil([&] { return m.Closed(); }, 3000ms));
  EXPECT_TRUE(closedInWait);
  EXPECT_EQ(m.PlayerA, nullptr);
  clock->advance(5s);  // nothing ticks on a closed console
}

// Pitch matching: of the last two slider positions the one nearer the reference tempo stays.
TEST_F(AutoPilotTest, MatchPitchToTable) {
  StartWithWaitList(-5, 0);
  TfrmMain& m = *frm;
  m.PlayerA->LoadTrack(Tone(0));
  m.PlayerB->LoadTrack(Tone(1));
  ASSERT_TRUE(RunUntil([&] { return (m.PlayerB->State() & stStopped) != 0; }, 500ms));
  const int span = m.PlayerA->sliderPitch->Max();
  auto tempo = [](TfrmPlayer& d, double bpm) {
    d.SetBaseBpm(bpm);
    d.sliderPitch->SetPosition(1);
    d.sliderPitch->SetPosition(0);
  };
  struct Case {
    double reference, target;
    int position;  // target's slider afterwards
    double diff;   // |reference - target| afterwards, at most
  } cases[] = {
      {126, 120, 500, 0.00005},                           // target slower: up to the exact tempo
      {120, 120.5, -41, 0.0061},                          // faster by 0.5: steps of 1 only
      {100, 110, -909, 0.0011},                           // much faster: steps of 20, then of 1
      {120, 120, 0, 0},                                   // equal: nothing moves
      {0, 120, 0, 120},                                   // no reference tempo: nothing moves
      {120, 0, 0, 120},                                   // no target tempo: nothing moves
      {200, 100, span, 200 - 100 * (1 + span * 0.0001)},  // out of reach: the slider's end
  };
  for (const Case& c : cases) {
    tempo(*m.PlayerB, c.reference);
    tempo(*m.PlayerA, c.target);
    std::vector<int> moves;
    auto conn = QObject::connect(m.PlayerA->sliderPitch, &BitmapSlider::OnChange, [&](Control*) {
      moves.push_back(m.PlayerA->sliderPitch->Position());
    });
    m.btnMixCtrlClick(nullptr);  // nothing for an absent sender
    m.MatchPitch(m.PlayerA->btnAutopitch);
    QObject::disconnect(conn);
    EXPECT_EQ(m.PlayerA->sliderPitch->Position(), c.position) << c.reference << " " << c.target;
    EXPECT_LE(std::abs(m.PlayerB->GetDeckBpm() - m.PlayerA->GetDeckBpm()), c.diff + 1e-9)
        << c.reference << " " << c.target;
    if (std::abs(c.reference - c.target) <= 1 && c.reference != c.target) {
      for (size_t i = 1; i < moves.size(); ++i) EXPECT_EQ(std::abs(moves[i] - moves[i - 1]), 1);
    }
  }
  // Tag 0 (remote control) matches the stopped deck to the playing one.
  tempo(*m.PlayerA, 130);
  tempo(*m.PlayerB, 120);
  m.PlayerA->btnControlClick(m.PlayerA->btnControl);
  ASSERT_TRUE(RunUntil([&] { return (m.PlayerA->State() & stPlaying) != 0; }, 500ms));
  m.MatchPitch(nullptr);
  EXPECT_NEAR(m.PlayerB->GetDeckBpm(), 130, 0.007);
  EXPECT_EQ(m.PlayerA->sliderPitch->Position(), 0);
}

}  // namespace
}  // namespace vx::test
