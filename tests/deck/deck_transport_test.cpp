// Transport: Play/Pause and Cue/Stop heard in the output, seek holds, pitch and bends, and the
// Auto pilot bookkeeping of the two transport buttons.
#include <algorithm>

#include "controls/theme.h"
#include "deck_fixture.h"

namespace vx::test {
namespace {

// Track frame at which a stored cue position is heard: the data from the stored 26 ms slice on,
// started half an edit half later (the stream's splice convention for wave tracks).
int AudibleIndex(int position) {
  const int frame = position / 4608, offset = position % 4608;
  return static_cast<int>(std::nearbyint(0.026 * frame * 44100)) + (offset + 23040) % 92160 / 4;
}

// Index of the first heard track frame, and whether the next `count` frames follow it.
size_t FirstHeard(const std::vector<int>& heard) {
  return static_cast<size_t>(
      std::find_if(heard.begin(), heard.end(), [](int i) { return i >= 0; }) - heard.begin());
}

void ExpectContinuous(const std::vector<int>& heard, size_t from, int firstIndex, int count) {
  ASSERT_GE(heard.size(), from + static_cast<size_t>(count));
  for (int i = 0; i < count; ++i)
    ASSERT_EQ(heard[from + static_cast<size_t>(i)], firstIndex + i) << "output frame " << from + i;
}

TEST_F(DeckTest, PlayPausePlaysTheWholeTrackAndStopsAtItsEnd) {
  const int frames = 44100 * 2;
  deckA->LoadTrack(Track("play.wav", 2));
  output->clearCapture();
  Click(*deckA, deckA->btnControl);
  EXPECT_EQ(deckA->lblStatus->Caption(), QStringLiteral("PLAYING "));
  EXPECT_FALSE(deckA->btnOpen->isEnabled());
  EXPECT_FALSE(host->standbyEnabled);
  ASSERT_TRUE(RunUntil([&] { return deckA->State() == (stStopped | stLoaded); }, 6000ms));
  const auto heard = Heard();
  const size_t first = FirstHeard(heard);
  ASSERT_LT(first, 1024u);
  // The wave reader's last read ends in silence: all but its last 580 frames are heard.
  ExpectContinuous(heard, first, 0, frames - 580);
  EXPECT_EQ(deckA->lblStatus->Caption(), QStringLiteral("STOPPED "));
  EXPECT_TRUE(deckA->btnOpen->isEnabled());
  EXPECT_TRUE(host->standbyEnabled);
}

TEST_F(DeckTest, CueStopWhilePlayingReturnsToTheCueAndAgainToTheStart) {
  const int position = 10 * 4608 + 1000;
  deckA->LoadTrack(Track("cue.wav", 4, [&](TVXMP3Info& i) { i.Stage(1).Position = position; }));
  EXPECT_EQ(deckA->led[0]->Color(), theme::clAqua);
  Click(*deckA, deckA->btnControl);
  clock->advance(700ms);
  Click(*deckA, deckA->btnCue);
  EXPECT_EQ(deckA->State(), stStopped | stReady | stLoaded);
  EXPECT_EQ(deckA->lblStatus->Caption(), QStringLiteral("STOPPED (READY) "));
  EXPECT_TRUE(deckA->btnLoop->isEnabled() == false) << "no tempo: no loop";

  output->clearCapture();
  Click(*deckA, deckA->btnControl);
  EXPECT_EQ(deckA->lblStatus->Caption(), QStringLiteral("PLAYING "));
  EXPECT_TRUE(deckA->levBuff->isVisibleTo(deckA.get()));
  clock->advance(300ms);
  const auto heard = Heard();
  const size_t first = FirstHeard(heard);
  ASSERT_LT(first, 1024u);
  ExpectContinuous(heard, first, AudibleIndex(position), 4000);

  // Stopped at the cue (READY), Cue/Stop goes back to the start.
  Click(*deckA, deckA->btnCue);
  Click(*deckA, deckA->btnCue);
  EXPECT_EQ(deckA->State(), stStopped | stLoaded);
  EXPECT_EQ(host->mixStartReleases, 1);
  // An empty cue memory stops to the start as well.
  Click(*deckA, deckA->btnPresetUp);
  Click(*deckA, deckA->btnControl);
  clock->advance(200ms);
  Click(*deckA, deckA->btnCue);
  EXPECT_EQ(deckA->State(), stStopped | stLoaded);
  EXPECT_EQ(host->mixStartReleases, 2);
}

TEST_F(DeckTest, SeekForwardOnAStoppedDeckLeavesItPausedAtTheStart) {
  deckA->LoadTrack(Track("seek.wav", 5));
  deckA->btnControlMouseDown(deckA->btnSeekFwd, MouseButton::Left, {}, 0, 0);
  deckA->btnControlMouseUp(deckA->btnSeekFwd, MouseButton::Left, {}, 0, 0);
  EXPECT_TRUE(deckA->State() & stPaused);
  EXPECT_EQ(deckA->lblStatus->Caption(), QStringLiteral("PAUSED "));
  EXPECT_LE(deckA->Stream()->CurFrame(), 1);
  clock->advance(300ms);
  EXPECT_EQ(deckA->ledSec2->Value(), 0);
  EXPECT_EQ(deckA->ledMin2_2->Char(), QLatin1Char(0x30));
}

// How far into the track a held seek button gets in one second: paused, left is fine and right
// normal search; playing, left is normal and right fast search.
TEST_F(DeckTest, SeekHoldsWithLeftAndRightButtonsSearchAtTheirSpeeds) {
  const std::string path = Track("hold.wav", 30);
  struct Case {
    bool paused;
    MouseButton button;
    const char* status;
  };
  const Case cases[] = {{true, MouseButton::Left, "PAUSED SEEKFINEFORWARD "},
                        {true, MouseButton::Right, "PAUSED SEEKFORWARD "},
                        {false, MouseButton::Left, "PLAYING SEEKFORWARD "},
                        {false, MouseButton::Right, "PLAYING SEEKFASTFORWARD "}};
  std::vector<int> furthest;
  for (const Case& c : cases) {
    deckA->LoadTrack(path);  // the same track again: back to the start, stopped
    ASSERT_EQ(deckA->State(), stStopped | stLoaded);
    if (c.paused) {
      deckA->btnControlMouseDown(deckA->btnSeekFwd, MouseButton::Left, {}, 0, 0);
      deckA->btnControlMouseUp(deckA->btnSeekFwd, MouseButton::Left, {}, 0, 0);
    } else {
      Click(*deckA, deckA->btnControl);
    }
    clock->advance(200ms);
    output->clearCapture();
    host->pressed.clear();
    deckA->btnControlMouseDown(deckA->btnSeekFwd, c.button, {}, 0, 0);
    EXPECT_EQ(deckA->lblStatus->Caption(), QString::fromLatin1(c.status));
    clock->advance(1000ms);
    deckA->btnControlMouseUp(deckA->btnSeekFwd, c.button, {}, 0, 0);
    EXPECT_FALSE(deckA->State() & (stSeekFwd | stFast | stFine));
    const auto heard = Heard();
    furthest.push_back(*std::max_element(heard.begin(), heard.end()));
    // Only the right button shows the button pressed (and releases it).
    EXPECT_EQ(host->pressed.size(), c.button == MouseButton::Right ? 2u : 0u);
    Click(*deckA, deckA->btnCue);
  }
  EXPECT_LT(furthest[0], furthest[1]) << "paused: fine search is slower than normal search";
  EXPECT_LT(furthest[2], furthest[3]) << "playing: normal search is slower than fast search";
  EXPECT_GT(furthest[3], 44100 * 2) << "fast search runs well ahead of playback";
}

TEST_F(DeckTest, PitchSliderSpanAndTempoDisplay) {
  host->settings.WriteInteger("General", "PitchSpan", 8);
  deckB->OpenDeck(device.get(), nullptr);
  EXPECT_EQ(deckB->sliderPitch->Min(), -800);
  EXPECT_EQ(deckB->sliderPitch->Max(), 800);
  EXPECT_EQ(deckB->lblMaxSpan->text(), QStringLiteral("+8"));
  EXPECT_EQ(deckB->lblMinSpan->text(), QStringLiteral("-8"));
  // Without a track the slider goes back to 0.
  deckB->sliderPitch->SetPosition(300);
  EXPECT_EQ(deckB->sliderPitch->Position(), 0);

  deckA->LoadTrack(Track("tempo.wav", 2, [](TVXMP3Info& i) { i.Bpm = 12000; }));
  deckA->sliderPitch->SetPosition(250);
  EXPECT_EQ(deckA->Stream()->GetPitch(), 250);
  EXPECT_EQ(deckA->lblBpm->Caption(), QStringLiteral("BPM:123.0000"));
  EXPECT_DOUBLE_EQ(deckA->GetDeckBpm(), 123.0);
  deckA->sliderPitch->SetPosition(-1250);
  EXPECT_EQ(deckA->ledPitch->Value(), 12);
  EXPECT_EQ(deckA->ledPitch2->Value(), 50);
  EXPECT_EQ(deckA->ledMinus->Char(), QLatin1Char('-'));
  deckA->sliderPitch->SetPosition(1234);
  EXPECT_EQ(deckA->ledPitch->Value(), 12);
  EXPECT_EQ(deckA->ledPitch2->Value(), 34);
  EXPECT_EQ(deckA->ledMinus->Char(), QLatin1Char(' '));
  Click(*deckA, deckA->btnResetPitch);
  EXPECT_EQ(deckA->sliderPitch->Position(), 0);
  EXPECT_EQ(deckA->Stream()->GetPitch(), 0);
}

TEST_F(DeckTest, BendsRestoreThePitchAndTheSliderDoesNotReachTheStreamMeanwhile) {
  host->settings.WriteInteger("General", "BendNorm", 25);
  host->settings.WriteInteger("General", "BendHigh", 50);
  deckA->LoadTrack(Track("bend.wav", 10, [](TVXMP3Info& i) { i.Bpm = 12000; }));
  deckA->sliderPitch->SetPosition(300);
  Click(*deckA, deckA->btnControl);
  clock->advance(200ms);
  TVxSound& s = *deckA->Stream();

  deckA->btnControlMouseDown(deckA->btnBendUp, MouseButton::Left, {}, 0, 0);
  EXPECT_EQ(s.GetPitch(), 550);
  EXPECT_EQ(deckA->lblStatus->Caption(), QStringLiteral("PLAYING BENDING "));
  deckA->sliderPitch->SetPosition(100);
  EXPECT_EQ(s.GetPitch(), 550) << "the slider is ignored while bending";
  Click(*deckA, deckA->btnResetPitch);
  EXPECT_EQ(s.GetPitch(), 550) << "reset is ignored while bending";
  deckA->btnControlMouseUp(deckA->btnBendUp, MouseButton::Left, {}, 0, 0);
  EXPECT_EQ(s.GetPitch(), 300);
  EXPECT_FALSE(s.GetState() & stBending);

  host->pressed.clear();
  deckA->btnControlMouseDown(deckA->btnBendDown, MouseButton::Right, {}, 0, 0);
  EXPECT_EQ(s.GetPitch(), -200);
  EXPECT_TRUE(deckA->btnBendDown->Down());
  deckA->btnControlMouseUp(deckA->btnBendDown, MouseButton::Right, {}, 0, 0);
  EXPECT_EQ(s.GetPitch(), 300);
  EXPECT_FALSE(deckA->btnBendDown->Down());
  EXPECT_EQ(host->pressed.size(), 2u);

  deckA->btnControlMouseDown(deckA->btnBendUp, MouseButton::Middle, {}, 0, 0);
  EXPECT_EQ(s.GetPitch(), 300) << "the middle button does not bend";
  // A bend that would leave the pitch range is refused.
  s.SetPitch(5000);
  deckA->btnControlMouseDown(deckA->btnBendUp, MouseButton::Right, {}, 0, 0);
  EXPECT_EQ(s.GetPitch(), 5000);
  deckA->btnControlMouseUp(deckA->btnBendUp, MouseButton::Right, {}, 0, 0);
  EXPECT_EQ(s.GetPitch(), 5000);
}

TEST_F(DeckTest, AutoPilotHandsTheAirOverOnCueStopAndStopsOnPause) {
  deckB->OpenDeck(device.get(), nullptr);
  const std::string path = Track("air.wav", 6);
  deckA->LoadTrack(path);
  deckB->LoadTrack(path);
  host->autoPilot = true;
  host->onAir = 0;
  Click(*deckA, deckA->btnControl);
  EXPECT_EQ(host->onAir, 1) << "the first deck started becomes the one on air";
  clock->advance(200ms);
  // Deck B stopped: Cue/Stop on the deck on air switches the Auto pilot off.
  Click(*deckA, deckA->btnCue);
  EXPECT_FALSE(host->autoPilot);
  // Deck B playing: the air goes to deck B.
  host->autoPilot = true;
  host->onAir = 1;
  Click(*deckB, deckB->btnControl);
  Click(*deckA, deckA->btnControl);
  clock->advance(200ms);
  Click(*deckA, deckA->btnCue);
  EXPECT_TRUE(host->autoPilot);
  EXPECT_EQ(host->onAir, 2);
  // Pausing the deck on air switches the Auto pilot off.
  Click(*deckB, deckB->btnControl);
  EXPECT_TRUE(deckB->State() & stPaused);
  EXPECT_FALSE(host->autoPilot);
  EXPECT_EQ(host->onAir, 0);
}

}  // namespace
}  // namespace vx::test
