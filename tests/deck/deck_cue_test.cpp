// Cue memories: lamps, previous and next, beat steps, deleting, loops and their marks.
#include "controls/theme.h"
#include "deck_fixture.h"

namespace vx::test {
namespace {

// Splits a byte position into whole 4608-byte slices and an offset inside the last one, puts each
// slice at 26 ms of 44100 output frames (rounded), and adds a quarter of the shifted offset. For
// kSecond: 176400 / 4608 gives slice 38 and offset 1296; 0.026 × 38 × 44100 rounds to 43571; (1296
// + 23040) % 92160 / 4 is 6084; the index is 49655.
int AudibleIndex(int position) {
  const int frame = position / 4608, offset = position % 4608;
  return static_cast<int>(std::nearbyint(0.026 * frame * 44100)) + (offset + 23040) % 92160 / 4;
}

constexpr int kSecond = 176400;  // bytes of one second of the test tracks
// Half of kSecond, so four beats are two seconds of bytes.
constexpr int kBeat = 88200;     // one beat at 120.00 BPM

// Loads the facts afresh from the file, so the value checked is what the deck saved, not what its
// stream holds.
int StoredPos(const std::string& path, int n) {
  TVXMP3Info info;
  info.Load(path);
  return info.GetStageValue(n, ifStagePos);
}

// Reads the saved name from the file, like StoredPos.
std::string StoredName(const std::string& path, int n) {
  TVXMP3Info info;
  info.Load(path);
  return info.GetStageName(n, ifStageName);
}

// Lamp colours as the test reads them: aqua for the current set cue, silver for other set cues,
// navy for empty ones, red for the current cue when it is empty.
TEST_F(DeckTest, CueLampsFollowTheCurrentCueAndStopAtBothEnds) {
  deckA->LoadTrack(Track("lamps.wav", 4, [](TVXMP3Info& i) {
    i.SetStageValue(1, ifStagePos, kSecond);
    i.SetStageName(1, ifStageName, "Intro");
    i.SetStageValue(2, ifStagePos, 2 * kSecond);
  }));
  // Takes the 1-based cue number and indexes the 0-based lamp array.
  auto lamp = [&](int n) { return deckA->led[static_cast<size_t>(n - 1)]->Color(); };
  EXPECT_EQ(lamp(1), theme::clAqua);
  EXPECT_EQ(lamp(2), theme::clSilver);
  EXPECT_EQ(lamp(3), theme::clNavy);
  EXPECT_EQ(deckA->lblCueName->Caption(), QStringLiteral("1:Intro"));
  // Cue 1 is current after loading, so previous is the first edge.
  Click(*deckA, deckA->btnPresetDn);
  EXPECT_EQ(deckA->Stream()->GetCueNr(), 1) << "previous at 1 does nothing";
  Click(*deckA, deckA->btnPresetUp);
  EXPECT_EQ(lamp(1), theme::clSilver);
  EXPECT_EQ(lamp(2), theme::clAqua);
  EXPECT_EQ(deckA->lblCueName->Caption(), QStringLiteral("2:"));
  Click(*deckA, deckA->btnPresetUp);
  EXPECT_EQ(lamp(2), theme::clSilver);
  EXPECT_EQ(lamp(3), theme::clRed) << "current and empty";
  // Twenty more clicks from cue 3 would pass 20; the count stops there and the last lamp is red
  // because cue 20 is empty.
  for (int i = 0; i < 20; ++i) Click(*deckA, deckA->btnPresetUp);
  EXPECT_EQ(deckA->Stream()->GetCueNr(), 20) << "next at 20 does nothing";
  EXPECT_EQ(lamp(20), theme::clRed);
  EXPECT_EQ(lamp(19), theme::clNavy);
  // The stream does not move: Cue/Stop on an empty cue goes to the start.
  EXPECT_EQ(deckA->State(), stStopped | stLoaded);
}

TEST_F(DeckTest, BeatStepsCountToEightAndMoveTheCueByOneBeat) {
  // Cue 1 at five seconds, with room on both sides for eight beat steps.
  const std::string path = Track("steps.wav", 20, [](TVXMP3Info& i) {
    i.Bpm = 12000;
    i.SetStageValue(1, ifStagePos, 5 * kSecond);
  });
  deckA->LoadTrack(path);
  // Not READY: a click on the step buttons changes nothing.
  Click(*deckA, deckA->btnSeekFwd);
  EXPECT_EQ(deckA->lblCueName->Caption(), QStringLiteral("1:"));
  // Cue on a loaded, stopped deck goes to cue 1 and makes it READY, which the steps need.
  Click(*deckA, deckA->btnCue);
  ASSERT_EQ(deckA->State(), stStopped | stReady | stLoaded);

  // Each step rewrites cue 1 in the file and the label shows the running count.
  Click(*deckA, deckA->btnSeekFwd);
  EXPECT_EQ(deckA->lblCueName->Caption(), QStringLiteral("[+1 beat(s)]"));
  EXPECT_EQ(StoredPos(path, 1), 5 * kSecond + kBeat);
  EXPECT_EQ(deckA->State(), stStopped | stReady | stLoaded) << "back at the moved cue";
  for (int i = 0; i < 7; ++i) Click(*deckA, deckA->btnSeekFwd);
  EXPECT_EQ(deckA->lblCueName->Caption(), QStringLiteral("[+8 beat(s)]"));
  Click(*deckA, deckA->btnSeekFwd);
  EXPECT_EQ(deckA->lblCueName->Caption(), QStringLiteral("[+8 beat(s)]")) << "a ninth is ignored";
  EXPECT_EQ(StoredPos(path, 1), 5 * kSecond + 8 * kBeat);

  // Backwards starts a new count.
  Click(*deckA, deckA->btnSeekRew);
  EXPECT_EQ(deckA->lblCueName->Caption(), QStringLiteral("[-1 beat(s)]"));
  Click(*deckA, deckA->btnSeekRew);
  Click(*deckA, deckA->btnSeekRew);
  EXPECT_EQ(deckA->lblCueName->Caption(), QStringLiteral("[-3 beat(s)]"));
  // +8 then −3 leaves the cue five beats after where it started.
  EXPECT_EQ(StoredPos(path, 1), 5 * kSecond + 5 * kBeat);
  Click(*deckA, deckA->btnSeekFwd);
  EXPECT_EQ(deckA->lblCueName->Caption(), QStringLiteral("[+2 beat(s)]")) << "counts on from -3";
  for (int i = 0; i < 12; ++i) Click(*deckA, deckA->btnSeekRew);
  EXPECT_EQ(deckA->lblCueName->Caption(), QStringLiteral("[-8 beat(s)]"));
  // The count stops at −8, so from +6 the cue ends two beats before five seconds: 882000 + 529200
  // − 705600 = 705600 bytes, four seconds.
  EXPECT_EQ(StoredPos(path, 1), 5 * kSecond + 6 * kBeat - 8 * kBeat);
}

TEST_F(DeckTest, DeletingACueAsksFirstAndOnlyWhileStopped) {
  const std::string path = Track("delete.wav", 6, [](TVXMP3Info& i) {
    i.SetStageValue(1, ifStagePos, kSecond);
    i.SetStageValue(2, ifStagePos, 2 * kSecond);
    i.SetStageName(2, ifStageName, "Break");
    i.SetStageValue(2, ifStageBpm, 12500);
  });
  // Dialogs are scripted for this test only: each answer is used in turn and each request is
  // recorded.
  ScriptedDialogs dialogs;
  ScopedDialogs scope(&dialogs);
  deckA->LoadTrack(path);
  Click(*deckA, deckA->btnControl);
  clock->advance(100ms);
  // Double-clicking lamp 2 while playing is refused with a flash and opens no dialog.
  deckA->led1DblClick(deckA->led[1]);
  ASSERT_EQ(host->flashes.size(), 1u);
  EXPECT_EQ(host->flashes[0], QStringLiteral("Player must be stopped before deleting cue points."));
  EXPECT_TRUE(dialogs.requests.empty());

  Click(*deckA, deckA->btnCue);  // returns to cue 1: STOPPED and READY
  // Answering No keeps cue 2 saved as it was.
  dialogs.answers.push_back(QMessageBox::No);
  deckA->led1DblClick(deckA->led[1]);
  EXPECT_EQ(StoredPos(path, 2), 2 * kSecond);
  dialogs.answers.push_back(QMessageBox::Yes);
  deckA->led1DblClick(deckA->led[1]);
  ASSERT_EQ(dialogs.Texts("ask").size(), 2u);
  EXPECT_EQ(dialogs.Texts("ask")[1], QStringLiteral("Delete cue memory no:2 ?"));
  TVXMP3Info saved;
  saved.Load(path);
  // Position, BPM and name of cue 2 are all cleared; cue 1 is left as it was.
  EXPECT_EQ(saved.GetStageValue(2, ifStagePos), 0);
  EXPECT_EQ(saved.GetStageValue(2, ifStageBpm), 0);
  EXPECT_EQ(saved.GetStageName(2, ifStageName), "");
  EXPECT_EQ(saved.GetStageValue(1, ifStagePos), kSecond);
  EXPECT_TRUE(deckA->Stream()->CueIsEmpty(2));
  // Cue 2's lamp goes back to empty while cue 1 stays current.
  EXPECT_EQ(deckA->led[1]->Color(), theme::clNavy);
  EXPECT_EQ(deckA->led[0]->Color(), theme::clAqua);
  // An empty lamp asks nothing.
  deckA->led1DblClick(deckA->led[1]);
  // Still two requests: no third question was asked.
  EXPECT_EQ(dialogs.requests.size(), 2u);
}

TEST_F(DeckTest, CreateLoopOnOddAndEvenCuesBuildsFourBeatsAndMarksThem) {
  const std::string path = Track("loops.wav", 20, [](TVXMP3Info& i) {
    i.Bpm = 12000;
    i.SetStageValue(1, ifStagePos, kSecond);
    // Cue 4 is set and cue 3 is empty, so the even case has a free slot before it.
    i.SetStageValue(4, ifStagePos, 8 * kSecond);
  });
  deckA->LoadTrack(path);
  // The loop button needs the READY state that only Cue gives.
  EXPECT_FALSE(deckA->btnLoop->isEnabled()) << "not READY";
  Click(*deckA, deckA->btnCue);
  ASSERT_TRUE(deckA->btnLoop->isEnabled());
  // On odd cue 1 the loop begins on that cue and ends four beats later in cue 2, both named as
  // marks and saved.
  Click(*deckA, deckA->btnLoop);
  EXPECT_EQ(StoredName(path, 1), "{LB}");
  EXPECT_EQ(StoredName(path, 2), "{LE}");
  EXPECT_EQ(StoredPos(path, 1), kSecond);
  EXPECT_EQ(StoredPos(path, 2), kSecond + 4 * kBeat) << "two seconds later";
  EXPECT_EQ(deckA->Stream()->GetCueNr(), 1);
  EXPECT_EQ(deckA->State(), stStopped | stReady | stLoaded);
  LedLamp* mark1 = deckA->ledL[0];
  EXPECT_TRUE(mark1->isVisibleTo(deckA.get()));
  EXPECT_EQ(mark1->Color(), theme::clAqua);
  const TVxSound& s = *deckA->Stream();
  // The mark's x is Cues[2][1] as a share of the stream's frames over 420 pixels, less 5.
  EXPECT_EQ(mark1->x(),
            static_cast<int>(std::nearbyint(double(s.Cues[2][1]) / s.Frames() * 420)) - 5);

  // Even: the begin goes four beats before cue 4, on cue 3.
  Click(*deckA, deckA->btnPresetUp);
  Click(*deckA, deckA->btnPresetUp);
  Click(*deckA, deckA->btnPresetUp);
  Click(*deckA, deckA->btnCue);  // READY at cue 1: back to the start
  EXPECT_EQ(deckA->State(), stStopped | stLoaded);
  Click(*deckA, deckA->btnCue);  // then to cue 4
  ASSERT_EQ(deckA->State(), stStopped | stReady | stLoaded);
  Click(*deckA, deckA->btnLoop);
  EXPECT_EQ(StoredName(path, 3), "{LB}");
  EXPECT_EQ(StoredName(path, 4), "{LE}");
  // Four beats, two seconds, before eight seconds: six seconds.
  EXPECT_EQ(StoredPos(path, 3), 8 * kSecond - 4 * kBeat);
  EXPECT_EQ(StoredPos(path, 4), 8 * kSecond);
  EXPECT_EQ(deckA->Stream()->GetCueNr(), 4);
  EXPECT_TRUE(deckA->ledL[1]->isVisibleTo(deckA.get()));
  EXPECT_EQ(deckA->ledL[1]->Color(), theme::clRed) << "cue 3 is not the current one";
  // Cue 1 is no longer current either, so its mark turns red as well.
  EXPECT_EQ(mark1->Color(), theme::clRed);
}

// Ten seconds apart the pair gets a mark; eleven seconds apart it gets none.
TEST_F(DeckTest, LoopMarksOnlyForPairsUnderElevenSeconds) {
  for (int apart : {10, 11}) {
    const std::string path =
        Track("apart" + std::to_string(apart) + ".wav", 20, [apart](TVXMP3Info& i) {
          i.SetStageValue(1, ifStagePos, kSecond);
          i.SetStageName(1, ifStageName, "{LB}");
          i.SetStageValue(2, ifStagePos, (1 + apart) * kSecond);
          i.SetStageName(2, ifStageName, "{LE}");
        });
    deckA->LoadTrack(path);
    EXPECT_EQ(deckA->ledL[0]->isVisibleTo(deckA.get()), apart == 10) << apart;
  }
}

TEST_F(DeckTest, PlayedWithTheLoopButtonDownTheLoopRepeatsSampleExact) {
  const std::string path = Track("repeat.wav", 12, [](TVXMP3Info& i) {
    i.Bpm = 12000;
    i.SetStageValue(1, ifStagePos, kSecond);
  });
  deckA->LoadTrack(path);
  Click(*deckA, deckA->btnCue);
  Click(*deckA, deckA->btnLoop);  // creates the loop: stopped
  // Clears what was captured so far, so Heard() starts with this play.
  output->clearCapture();
  Click(*deckA, deckA->btnControl);
  ASSERT_TRUE(deckA->btnLoop->isEnabled());
  deckA->btnLoop->SetDown(true);  // what a click on the toggle button does before its handler
  // With the button already down, the click turns looping on instead of creating a loop.
  Click(*deckA, deckA->btnLoop);
  EXPECT_TRUE(deckA->Stream()->LoopOn);
  // Turning the loop on also switches the host's auto play off.
  EXPECT_FALSE(host->autoPlayEnabled);
  clock->advance(6000ms);
  EXPECT_TRUE(deckA->lblStatus->Caption().contains(QStringLiteral("(LOOPING)")));

  // The loop's ends as output frames, so they can be compared with what is heard.
  const int begin = AudibleIndex(kSecond), end = AudibleIndex(kSecond + 4 * kBeat);
  const int length = end - begin;
  EXPECT_NEAR(length, 2 * 44100, 44100 / 100) << "about two seconds";
  const auto heard = Heard();
  // Entries below zero carry no track frame; the check starts at the first one that does.
  const size_t first = static_cast<size_t>(
      std::find_if(heard.begin(), heard.end(), [](int i) { return i >= 0; }) - heard.begin());
  // Two and a half passes must be captured, so the check crosses two seams.
  ASSERT_LT(first + static_cast<size_t>(2 * length + length / 2), heard.size());
  // Each output frame must be the loop's frame in turn, with no frame lost or repeated at the
  // seams.
  for (int k = 0; k < 2 * length + length / 2; ++k)
    ASSERT_EQ(heard[first + static_cast<size_t>(k)], begin + k % length) << "output frame " << k;
}

}  // namespace
}  // namespace vx::test
