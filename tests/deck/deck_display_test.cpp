// Displays: remaining-time blink, position drag, levels, the auto-start nudge, closing, and the
// picture of two decks for the documentation.
#include <QImage>
#include <set>

#include "controls/mouse.h"
#include "controls/theme.h"
#include "deck_fixture.h"

namespace vx::test {
namespace {

// Bytes of one second of the test tracks.
constexpr int kSecond = 176400;

TEST_F(DeckTest, RemainingTimeBlinksNearTheEndOnlyWhilePlaying) {
  deckA->LoadTrack(Track("blink.wav", 3));
  Click(*deckA, deckA->btnControl);
  // Blinking is turned on below 30 seconds remaining.
  host->settings.WriteBool("General", "LcdBlink", true);
  host->settings.WriteInteger("General", "BlinkRemain", 30);
  // Counts the events after which the cover panel pnlLcd is visible, that is, events on which the
  // time is hidden.
  auto hiddenDuring = [&](int sec, int events) {
    int hidden = 0;
    for (int i = 0; i < events; ++i) {
      deckA->ShowRemaining(0, sec, 0, 0);
      hidden += deckA->pnlLcd->isVisibleTo(deckA.get());
    }
    return hidden;
  };
  QString pattern;
  // Twenty events at 25 seconds remaining, inside the threshold.
  for (int i = 0; i < 20; ++i) {
    deckA->ShowRemaining(0, 25, 0, 0);
    pattern += deckA->pnlLcd->isVisibleTo(deckA.get()) ? QLatin1Char('1') : QLatin1Char('0');
  }
  EXPECT_EQ(pattern, QStringLiteral("00000000011111000001")) << "hidden 5 of every 10 events";
  // Above the threshold the cover stays down.
  EXPECT_EQ(hiddenDuring(35, 20), 0);
  // At zero seconds left nothing blinks either.
  EXPECT_EQ(hiddenDuring(0, 20), 0);
  EXPECT_EQ(deckA->ledSec1->Value(), 0);
  // Without blinking the cover keeps its state.
  hiddenDuring(25, 10);
  ASSERT_TRUE(deckA->pnlLcd->isVisibleTo(deckA.get()));
  host->settings.WriteBool("General", "LcdBlink", false);
  // With blinking off the raised cover stays up even above the threshold.
  EXPECT_EQ(hiddenDuring(35, 3), 3);
}

TEST_F(DeckTest, ProgressDragShowsTheTimeAndJumpsThere) {
  // A wave track's length counts whole 26 ms slices: 200.5 s of data make 200 whole seconds.
  deckA->LoadTrack(Track("long.wav", 200.5));
  ASSERT_EQ(deckA->Stream()->LengthSec(), 200);
  ASSERT_EQ(deckA->ledProgress->width(), 420);
  // Pressing the bar starts tracking and shows it in the status.
  Press(deckA->ledProgress, Qt::LeftButton, QPoint(100, 8));
  EXPECT_EQ(deckA->lblStatus->Caption(), QStringLiteral("TRACKING..."));
  // Released at 210 of 420 pixels: half the track, position 50.
  Move(deckA->ledProgress, Qt::LeftButton, QPoint(210, 8));
  Release(deckA->ledProgress, Qt::LeftButton, QPoint(210, 8));
  EXPECT_EQ(deckA->ledProgress->Position(), 50);
  // Half of 200 seconds leaves 100 seconds, shown as 1:40 remaining and 01:40 elapsed.
  EXPECT_EQ(deckA->ledMin1->Value(), 1);
  EXPECT_EQ(deckA->ledSec1->Value(), 40);
  EXPECT_EQ(deckA->ledMin2_1->Char(), QLatin1Char('0'));
  EXPECT_EQ(deckA->ledMin2_2->Char(), QLatin1Char('1'));
  EXPECT_EQ(deckA->ledSec2->Value(), 40);
  // 1 × 256 + 40, for the 1:40 remaining shown above.
  EXPECT_EQ(deckA->GetRemainingTime(), 256 + 40);
  // The jump leaves the deck playing.
  EXPECT_TRUE(deckA->State() & stPlaying);
  output->clearCapture();
  clock->advance(600ms);
  const auto heard = Heard();
  const auto first = std::find_if(heard.begin(), heard.end(), [](int i) { return i >= 0; });
  ASSERT_NE(first, heard.end());
  // The middle slice of the stream at 26 ms each, in output frames; what is heard first must lie
  // within a tenth of a second of it.
  const int middle = static_cast<int>(
      std::nearbyint(0.026 * std::nearbyint(deckA->Stream()->Frames() * 0.5) * 44100));
  EXPECT_NEAR(*first, middle, 44100 / 10) << "heard from the middle of the track";

  // Paused: a drag does nothing.
  Click(*deckA, deckA->btnControl);
  ASSERT_TRUE(deckA->State() & stPaused);
  const QString status = deckA->lblStatus->Caption();
  const int at = deckA->ledProgress->Position();
  // Pressing near the end while paused must change neither the status nor the position.
  Press(deckA->ledProgress, Qt::LeftButton, QPoint(400, 8));
  Release(deckA->ledProgress, Qt::LeftButton, QPoint(400, 8));
  EXPECT_EQ(deckA->lblStatus->Caption(), status);
  EXPECT_EQ(deckA->ledProgress->Position(), at);
  EXPECT_TRUE(deckA->State() & stPaused);
}

// A paused deck's loop goes round its pause point, but what the deck shows (its waveforms)
// stands on the point itself: moving with the loop made both views redraw at every frame.
TEST_F(DeckTest, APausedDeckShowsItsPausePointWhileItsLoopGoesRound) {
  deckA->LoadTrack(Track("pause.wav", 30));  // longer than the ring ahead: it can pause
  Click(*deckA, deckA->btnControl);
  // Pauses after 1.5 seconds of play; the pause point is stored as the current cue.
  clock->advance(1500ms);
  Click(*deckA, deckA->btnControl);
  ASSERT_TRUE(deckA->State() & stPaused);
  EXPECT_FALSE(deckA->Moving());
  TVxSound& s = *deckA->Stream();
  const double point = s.CueSeconds(s.GetCueNr());
  EXPECT_NEAR(point, 1.5, 0.5);
  std::set<double> played;
  // Forty steps of 25 ms: about one second of the loop.
  for (int i = 0; i < 40; ++i) {
    clock->advance(25ms);
    // The shown time stays exactly on the pause point while the played time moves.
    EXPECT_EQ(s.ShownSeconds(), point);
    played.insert(s.PlayedSeconds());
  }
  EXPECT_GT(played.size(), 10u) << "the loop goes round under a still display";
  Click(*deckA, deckA->btnControl);
  ASSERT_TRUE(deckA->State() & stPlaying);
  EXPECT_TRUE(deckA->Moving());
  clock->advance(200ms);
  // Once playing again, shown and played time agree and have moved past the pause point.
  EXPECT_EQ(s.ShownSeconds(), s.PlayedSeconds());
  EXPECT_GT(s.ShownSeconds(), point);
}

TEST_F(DeckTest, LevelsShowWhilePlayingAndRestOtherwise) {
  deckA->LoadTrack(Track("levels.wav", 4));
  Click(*deckA, deckA->btnControl);
  clock->advance(500ms);
  EXPECT_GT(deckA->levLeft->LevelPercent(), 0);
  EXPECT_GT(deckA->levRight->Peak(), 0.0);  // the right channel of the test track is faint
  EXPECT_GT(host->meters[0].LevelPercent(), 0);
  EXPECT_LT(host->meters[0].Peak(), deckA->levLeft->Peak()) << "scaled by the fader";
  // Host meters 0 and 1 are deck A's pair, 2 and 3 deck B's.
  EXPECT_EQ(host->meters[2].LevelPercent(), 0) << "deck B's pair stays quiet";
  // Cue stops the deck, so all of its levels fall to zero.
  Click(*deckA, deckA->btnCue);
  clock->advance(200ms);
  EXPECT_EQ(deckA->levLeft->LevelPercent(), 0);
  EXPECT_EQ(host->meters[0].LevelPercent(), 0);
  // A cue before the start shows a minus in the elapsed minutes.
  deckA->ShowElapsed(0, -2, -40, 0);
  EXPECT_EQ(deckA->ledMin2_1->Char(), QLatin1Char('-'));
  EXPECT_EQ(deckA->ledSec2->Value(), 2);
  // Two-digit minutes use both characters; the last argument sets the progress.
  deckA->ShowElapsed(12, 3, 4, 7);
  EXPECT_EQ(deckA->ledMin2_1->Char(), QLatin1Char('1'));
  EXPECT_EQ(deckA->ledMin2_2->Char(), QLatin1Char('2'));
  EXPECT_EQ(deckA->ledProgress->Position(), 7);
}

TEST_F(DeckTest, AutoStartStartsTheOtherDeckAndNudgesItsBend) {
  deckB->OpenDeck(device.get(), nullptr);
  const std::string path = Track("auto.wav", 10);
  deckA->LoadTrack(path);
  deckB->LoadTrack(path);
  std::vector<std::pair<uint16_t, Clock::Duration>> statesB;
  // Wraps deck B's state callback to record each state with the clock time, still passing it on to
  // the old handler.
  auto previous = deckB->Stream()->OnStateChange;
  deckB->Stream()->OnStateChange = [&, previous](uint16_t s) {
    statesB.emplace_back(s, Clock::current().now());
    previous(s);
  };
  // With the host's auto play off, the notice starts nothing.
  deckA->StageNotify(20, 1000);
  EXPECT_TRUE(deckB->State() & stStopped) << "Auto play is up: nothing";

  host->autoPlay = true;
  // With auto play on, deck B is started through its own button.
  deckA->StageNotify(20, 100);
  EXPECT_TRUE(deckB->State() & stPlaying) << "started by a click on its Play/Pause";
  EXPECT_TRUE(host->pressed.empty()) << "a small delta is not nudged";

  // A delta of 1000 presses Bend Up on deck B and releases it 400 ms later.
  deckA->StageNotify(20, 1000);
  ASSERT_EQ(host->pressed.size(), 2u);
  EXPECT_EQ(std::get<0>(host->pressed[0]), deckB->btnBendUp);
  EXPECT_TRUE(std::get<1>(host->pressed[0]));
  EXPECT_FALSE(std::get<1>(host->pressed[1]));
  EXPECT_EQ(std::get<2>(host->pressed[1]) - std::get<2>(host->pressed[0]), Clock::Duration(400ms));
  const auto bending = std::find_if(statesB.begin(), statesB.end(),
                                    [](const auto& e) { return (e.first & stBending) != 0; });
  ASSERT_NE(bending, statesB.end());
  // The bending state begins at the moment of the press.
  EXPECT_EQ(bending->second, std::get<2>(host->pressed[0]));
  // After the release the bend is over and the pitch is back at zero.
  EXPECT_FALSE(deckB->State() & stBending);
  EXPECT_EQ(deckB->Stream()->GetPitch(), 0);
}

TEST_F(DeckTest, CloseAndResetLeavesAClosedDeckWithoutStream) {
  deckA->LoadTrack(Track("close.wav", 3, [](TVXMP3Info& i) {
    i.Title = "T";
    i.SetStageValue(1, ifStagePos, kSecond);
  }));
  Click(*deckA, deckA->btnControl);
  clock->advance(300ms);
  // Stops, drops the stream and resets every display.
  deckA->CloseAndReset();
  EXPECT_EQ(deckA->Stream(), nullptr);
  EXPECT_EQ(deckA->lblStatus->Caption(), QStringLiteral("CLOSED "));
  EXPECT_EQ(deckA->lblTrackname->Caption(), QString());
  EXPECT_EQ(deckA->lblKbit->Caption(), QStringLiteral("0 KBit"));
  EXPECT_FALSE(deckA->btnControl->isEnabled());
  EXPECT_FALSE(deckA->pnlPlayer->isEnabled());
  // Every lamp shows empty.
  for (LedLamp* l : deckA->led) EXPECT_EQ(l->Color(), theme::clNavy);
  // Commands to a deck without a stream do nothing.
  Click(*deckA, deckA->btnControl);
  // Opening again without a stream leaves the deck closed.
  deckA->OpenDeck(device.get(), nullptr);
  EXPECT_EQ(deckA->lblStatus->Caption(), QStringLiteral("CLOSED "));
}

// Both decks side by side: A plays a track with a loop and lit cue lamps, B is closed.
TEST_F(DeckTest, WritesThePictureOfTwoDecks) {
  QWidget console;
  // Two decks with 8-pixel margins around and between them.
  console.setFixedSize(2 * deckA->width() + 24, deckA->height() + 16);
  QPalette pal = console.palette();
  pal.setColor(QPalette::Window, theme::kBody);
  console.setPalette(pal);
  console.setAutoFillBackground(true);
  deckA->setParent(&console);
  deckB->setParent(&console);
  deckA->move(8, 8);
  deckB->move(deckA->width() + 16, 8);
  deckB->OpenDeck(device.get(), nullptr);
  deckA->LoadTrack(Track("Aurora Drive - Northern Lights.wav", 40, [](TVXMP3Info& i) {
    i.Bpm = 12000;
    i.SetStageValue(1, ifStagePos, 6 * kSecond);
    i.SetStageValue(3, ifStagePos, 16 * kSecond);
    i.SetStageName(3, ifStageName, "Break");
    i.SetStageValue(4, ifStagePos, 24 * kSecond);
  }));
  Click(*deckA, deckA->btnCue);
  // Cue makes cue 1 READY, so the loop button can build the loop that the mark shows.
  Click(*deckA, deckA->btnLoop);
  deckA->sliderPitch->SetPosition(-125);
  Click(*deckA, deckA->btnControl);
  clock->advance(1500ms);
  console.show();
  const QImage image = console.grab().toImage();
  // Written into the source tree's docs folder, so each run replaces the picture.
  const QString file = QStringLiteral(VINYRA_SOURCE_DIR "/docs/deck.png");
  ASSERT_TRUE(image.save(file));
  EXPECT_EQ(QImage(file).size(), console.size());
  EXPECT_TRUE(deckA->ledL[0]->isVisibleTo(deckA.get()));
  // Takes the decks back out, since the console is destroyed at the end of the test and would
  // delete its children with it.
  deckA->setParent(nullptr);
  deckB->setParent(nullptr);
}

}  // namespace
}  // namespace vx::test
