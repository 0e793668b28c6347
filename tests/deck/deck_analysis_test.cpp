// Analysis on load: the deck asks the background service, shows progress and then the key and
// tempo, writes a measured tempo only into an empty, unlocked facts record, and never applies
// the answer for a track it no longer holds.
#include <QCoreApplication>

#include "analysis/test_tracks.h"
#include "config/settings_keys.h"
#include "controls/mouse.h"
#include "controls/theme.h"
#include "deck_fixture.h"
#include "librarydb/analysis_service.h"
#include "librarydb/library_db.h"
#include "platform/ui_thread.h"

namespace vx::test {
namespace {

class DeckAnalysisTest : public DeckTest {
 protected:
  void SetUp() override {
    DeckTest::SetUp();
    ASSERT_TRUE(db.Open(dir.file("library.db")));
    service = std::make_unique<AnalysisService>(db);
    host->analysis = service.get();
  }
  void TearDown() override {
    DeckTest::TearDown();  // the decks go first: they cancel what they asked for
    service.reset();
  }

  std::string BeatTrackFile(const std::string& name, double bpm, double seconds = 12) {
    BeatTrack t;
    t.bpm = bpm;
    t.seconds = seconds;
    t.tonic = 9;  // A minor: "8A"
    const std::string path = dir.file(name);
    EXPECT_TRUE(WriteStereoWav(path, RenderBeatTrack(t)));
    return path;
  }

  bool WaitForAnalysis(TfrmPlayer& deck) {
    return ProcessMessagesUntil([&] { return !deck.AnalysisRunning(); }, 120s);
  }

  LibraryDb db;
  std::unique_ptr<AnalysisService> service;
};

// Analysing leaves the track file as it was: the deck plays by the measured tempo all the same.
TEST_F(DeckAnalysisTest, LoadAnalysesWithoutWritingToTheTrack) {
  const std::string path = BeatTrackFile("beat.wav", 124);
  const std::string bytes = test::TempDir::Read(path);
  deckA->LoadTrack(path);
  ASSERT_TRUE(WaitForAnalysis(*deckA));
  ProcessMessages();
  EXPECT_EQ(deckA->lblBpm->Caption(), QStringLiteral("BPM:124.00"));
  EXPECT_DOUBLE_EQ(deckA->TrackTempo(), 124.0);
  EXPECT_TRUE(test::TempDir::Read(path) == bytes);
}

// With "Write analysed tempo into tracks" on, an empty tempo field takes the analysed tempo.
TEST_F(DeckAnalysisTest, LoadAnalysesThenShowsKeyAndWritesAnEmptyTempo) {
  host->settings.WriteBool(kAnalysis, kAnalysisWriteBpm, true);
  const std::string path = BeatTrackFile("beat.wav", 124);
  deckA->LoadTrack(path);
  EXPECT_TRUE(deckA->AnalysisRunning());
  EXPECT_TRUE(deckA->lblAnalysis->Caption().startsWith(QStringLiteral("ANALYSING")));
  ASSERT_TRUE(WaitForAnalysis(*deckA));

  ASSERT_TRUE(deckA->Analysis().has_value());
  EXPECT_NEAR(deckA->Analysis()->grid.bpm, 124.0, 0.05);
  EXPECT_EQ(deckA->lblAnalysis->Caption(), QStringLiteral("8A  A minor"));
  EXPECT_EQ(deckA->lblBpm->Caption(), QStringLiteral("BPM:124.00"));
  EXPECT_DOUBLE_EQ(deckA->TrackTempo(), 124.0);
  ASSERT_EQ(host->analysed.size(), 1u);
  EXPECT_EQ(host->analysed[0], deckA.get());
  TVXMP3Info info;
  info.Load(path);
  EXPECT_EQ(info.Bpm, 12400);

  // The stream saves its own copy of the facts with a cue point: the tempo must survive that.
  Click(*deckA, deckA->btnControl);
  RunUntil([&] { return (deckA->State() & stPlaying) != 0; }, 2s);
  Click(*deckA, deckA->btnCue);
  RunUntil([&] { return (deckA->State() & stPlaying) == 0; }, 2s);
  info.Load(path);
  EXPECT_EQ(info.Bpm, 12400);

  // Loaded again (on the other deck), the answer comes from the database at once.
  deckB->OpenDeck(device.get(), nullptr);
  deckB->LoadTrack(path);
  EXPECT_FALSE(deckB->AnalysisRunning());
  ASSERT_TRUE(deckB->Analysis().has_value());
  EXPECT_EQ(deckB->lblAnalysis->Caption(), QStringLiteral("8A  A minor"));
}

TEST_F(DeckAnalysisTest, TempoOfTheDjAndLockedRecordsStayOnFile) {
  struct Case {
    const char* name;
    int32_t bpm;
    bool locked;
    const char* shown;
    double tempo;
  };
  for (const Case& c : {Case{"typed.wav", 12812, false, "BPM:128.12", 128.12},
                        Case{"locked.wav", 0, true, "BPM:124.00", 124.0}}) {
    SCOPED_TRACE(c.name);
    const std::string path = BeatTrackFile(c.name, 124);
    TVXMP3Info info;
    info.Load(path);
    info.SetValue(ifBpm, c.bpm);
    info.SetLocked(ifLocked, c.locked);
    ASSERT_TRUE(info.Save());
    deckA->LoadTrack(path);
    ASSERT_TRUE(WaitForAnalysis(*deckA));
    ProcessMessages();
    EXPECT_EQ(deckA->lblBpm->Caption(), QString::fromLatin1(c.shown));
    EXPECT_DOUBLE_EQ(deckA->TrackTempo(), c.tempo);
    info.Load(path);
    EXPECT_EQ(info.Bpm, c.bpm);
  }
}

TEST_F(DeckAnalysisTest, AnswerForAnEarlierLoadIsDropped) {
  const std::string first = BeatTrackFile("first.wav", 100, 30);
  const std::string second = BeatTrackFile("second.wav", 140);
  deckA->LoadTrack(first);
  deckA->LoadTrack(second);
  ASSERT_TRUE(WaitForAnalysis(*deckA));
  // Whatever the worker still did for the first track lands nowhere.
  ASSERT_TRUE(ProcessMessagesUntil([&] { return service->Pending() == 0; }, 120s));
  ProcessMessages();
  ASSERT_TRUE(deckA->Analysis().has_value());
  EXPECT_NEAR(deckA->Analysis()->grid.bpm, 140.0, 0.05);
  EXPECT_EQ(host->analysed.size(), 1u);
  TVXMP3Info info;
  info.Load(first);
  EXPECT_EQ(info.Bpm, 0);
}

TEST_F(DeckAnalysisTest, TrackThatCannotBeAnalysedSaysWhy) {
  const std::string path = dir.file("silence.wav");
  ASSERT_TRUE(WriteStereoWav(path, std::vector<float>(44100 * 15, 0.0f)));
  deckA->LoadTrack(path);
  ASSERT_TRUE(WaitForAnalysis(*deckA));
  EXPECT_FALSE(deckA->Analysis().has_value());
  EXPECT_EQ(deckA->lblAnalysis->Caption(), QStringLiteral("SILENT"));
  EXPECT_TRUE(host->analysed.empty());
  EXPECT_EQ(deckA->wfView->Message(), QStringLiteral("NO WAVEFORM: SILENT"));
}

// The deck's waveforms: the beat lines of the analysed grid, the cue memories where they are
// heard, and a click on the overview jumps there as the progress bar does.
TEST_F(DeckAnalysisTest, WaveformsShowTheGridAndTheCuesAndTheOverviewJumps) {
  const std::string path = BeatTrackFile("grid.wav", 120, 20);  // beats at 0.5 s + k/2
  {
    TVXMP3Info info;
    info.Load(path);
    info.SetStageValue(3, ifStagePos, 176400 * 11 / 2);  // 5.5 s
    info.SetStageValue(5, ifStagePos, 176400 * 10);
    ASSERT_TRUE(info.Save());
  }
  deckA->LoadTrack(path);
  EXPECT_TRUE(deckA->wfView->Message().startsWith(QStringLiteral("ANALYSING")));
  ASSERT_TRUE(WaitForAnalysis(*deckA));
  clock->advance(200ms);  // the deck's display timer brings the marks
  EXPECT_TRUE(deckA->wfView->Message().isEmpty());
  std::map<int, double> cues(deckA->wfView->Marks().cues.begin(),
                             deckA->wfView->Marks().cues.end());
  ASSERT_TRUE(cues.count(3) && cues.count(5));
  // Where each is heard: a start splices in a little after the stored point.
  EXPECT_NEAR(cues[3], 5.5, 0.15);
  EXPECT_NEAR(cues[5] - cues[3], 4.5, 0.03);
  EXPECT_EQ(deckA->wfOverview->width(), deckA->wfView->width());

  // On the picture: 12 s across, so both marks and the beats between show.
  deckA->Arrange(TfrmPlayer::kControlsWidth, 80);
  deckA->ZoomWaveform(-1);
  ASSERT_NEAR(deckA->wfView->Zoom(), 12.0, 1e-9);
  const double at = deckA->Stream()->PlayedSeconds();
  const QImage image = deckA->wfView->grab().toImage();
  const int h = image.height();
  const int cue3 = deckA->wfView->XOf(cues[3], at);
  ASSERT_GT(cue3, 0);
  ASSERT_LT(cue3, image.width());
  EXPECT_EQ(QColor(image.pixel(cue3, h / 2)), TfrmPlayer::HotCueColor(3)) << "cue 3 is a pad";
  // Every beat line of the grid at its column: bars (every fourth from the first beat) run the
  // whole height, the other beats only at the edges.
  const double first = deckA->Analysis()->grid.firstBeat;
  EXPECT_NEAR(first, 0.5, 0.02);
  int checked = 0;
  for (int k = 0; first + k * 0.5 < at + 5.9; ++k) {
    const double t = first + k * 0.5;
    const int x = deckA->wfView->XOf(t, at);
    // Not where a cue's line and number box or the play position cover it.
    const bool covered = std::any_of(cues.begin(), cues.end(), [&](const auto& c) {
      const int cx = deckA->wfView->XOf(c.second, at);
      return x >= cx - 1 && x <= cx + 15;
    });
    if (covered || x <= 1 || x >= image.width() - 1 || std::abs(x - image.width() / 2) <= 1)
      continue;
    SCOPED_TRACE(t);
    // Phrases of eight bars from the first beat: a broad line of their own.
    if (k % 32 == 0) {
      EXPECT_EQ(QColor(image.pixel(x, h / 3)), waveform::kPhrase);
      EXPECT_EQ(QColor(image.pixel(x + 1, h / 3)), waveform::kPhrase);
      ++checked;
      continue;
    }
    const bool bar = k % 4 == 0;
    EXPECT_EQ(QColor(image.pixel(x, 1)), bar ? waveform::kBar : waveform::kBeat);
    if (bar) {
      EXPECT_EQ(QColor(image.pixel(x, h / 3)), waveform::kBar);
    }
    ++checked;
  }
  EXPECT_GE(checked, 8);

  // Played from cue 3, the first sound is the marker's.
  for (int i = 0; i < 4 && deckA->Stream()->GetCueNr() != 3; ++i) Click(*deckA, deckA->btnPresetUp);
  ASSERT_EQ(deckA->Stream()->GetCueNr(), 3);
  Click(*deckA, deckA->btnCue);
  Click(*deckA, deckA->btnControl);
  ASSERT_TRUE(deckA->State() & stPlaying);
  const double started = deckA->Stream()->PlayedSeconds();
  EXPECT_NEAR(started, cues[3], 0.03);

  // Three quarters along the overview: the deck plays from three quarters of the track.
  const int x = deckA->wfOverview->width() * 3 / 4;
  Press(deckA->wfOverview, Qt::LeftButton, QPoint(x, 8));
  Release(deckA->wfOverview, Qt::LeftButton, QPoint(x, 8));
  EXPECT_EQ(deckA->ledProgress->Position(), 75);
  EXPECT_TRUE(deckA->State() & stPlaying);
  clock->advance(500ms);
  EXPECT_NEAR(deckA->Stream()->PlayedSeconds(), 15.0 + 0.5, 0.6);
  deckA->WaveformTick();
  EXPECT_NEAR(deckA->wfOverview->Position(), deckA->Stream()->PlayedSeconds() / 20.0, 0.01);
}

// SYNC: deck B takes deck A's tempo and follows A's pitch; a deck without a tempo refuses with
// a message; moving B's own pitch lets go, and B keeps the DJ's pitch.
TEST_F(DeckAnalysisTest, SyncFollowsTheOtherDeckUntilItsOwnPitchMoves) {
  deckB->OpenDeck(device.get(), nullptr);
  const std::string silent = dir.file("silence.wav");
  ASSERT_TRUE(WriteStereoWav(silent, std::vector<float>(44100 * 15, 0.0f)));
  deckA->LoadTrack(BeatTrackFile("a.wav", 120));
  deckB->LoadTrack(silent);
  ASSERT_TRUE(WaitForAnalysis(*deckA));
  ASSERT_TRUE(WaitForAnalysis(*deckB));
  deckB->btnSyncClick(deckB->btnSync);
  EXPECT_FALSE(deckB->SyncOn());
  EXPECT_FALSE(deckB->btnSync->Down());
  ASSERT_FALSE(host->flashes.empty());
  EXPECT_EQ(host->flashes.back(),
            QStringLiteral("No tempo on this deck: tap it or let it be analysed."));

  deckB->LoadTrack(BeatTrackFile("b.wav", 126));
  ASSERT_TRUE(WaitForAnalysis(*deckB));
  deckB->btnSyncClick(deckB->btnSync);
  ASSERT_TRUE(deckB->SyncOn());
  EXPECT_TRUE(deckB->btnSync->Down());
  const double hz = 3.0 / 44100;  // the analysed periods, not the exact ones
  EXPECT_NEAR(deckB->Stream()->Speed(), 120.0 / 126, hz);
  EXPECT_EQ(deckB->sliderPitch->Position(), std::lround((120.0 / 126 - 1) * 10000));

  deckA->sliderPitch->SetPosition(400);
  RunUntil([] { return false; }, 50ms);
  EXPECT_NEAR(deckB->Stream()->Speed(), 120.0 * 1.04 / 126, hz);

  deckB->sliderPitch->SetPosition(-300);
  RunUntil([] { return false; }, 50ms);
  EXPECT_FALSE(deckB->SyncOn());
  EXPECT_FALSE(deckB->btnSync->Down());
  EXPECT_EQ(deckB->Stream()->GetPitch(), -300);

  // A new track on the leader lets the follower go as well.
  deckB->btnSyncClick(deckB->btnSync);
  ASSERT_TRUE(deckB->SyncOn());
  deckA->LoadTrack(BeatTrackFile("c.wav", 128));
  EXPECT_FALSE(deckB->SyncOn());
  ASSERT_TRUE(WaitForAnalysis(*deckA));
}

// Both decks' key lines turn green while the keys heard go together on the key wheel; a pitch
// that moves one deck's key a semitone away turns both back.
TEST_F(DeckAnalysisTest, KeyLinesShowWhenTheKeysGoTogether) {
  deckB->OpenDeck(device.get(), nullptr);
  deckA->LoadTrack(BeatTrackFile("a.wav", 120));
  deckB->LoadTrack(BeatTrackFile("b.wav", 124));
  ASSERT_TRUE(WaitForAnalysis(*deckA));
  ASSERT_TRUE(WaitForAnalysis(*deckB));
  ProcessMessages();
  EXPECT_EQ(deckA->lblAnalysis->Color(), theme::kLedGreen);
  EXPECT_EQ(deckB->lblAnalysis->Color(), theme::kLedGreen);
  deckB->sliderPitch->SetPosition(800);  // +1.3 semitones: A# minor against A minor
  ProcessMessages();
  EXPECT_EQ(deckB->lblAnalysis->Caption(), QStringLiteral("3A  +1.3"));
  EXPECT_EQ(deckA->lblAnalysis->Color(), theme::kLedAmber);
  EXPECT_EQ(deckB->lblAnalysis->Color(), theme::kLedAmber);
}

// The beat tools on the picture of a deck: a beat loop shaded, three hot cues in their
// colours on the waveform and their pads lit, bar lines and a phrase start, the bar counter.
TEST_F(DeckAnalysisTest, WritesThePictureOfADeckWithItsBeatTools) {
  const std::string path = BeatTrackFile("Copper Coast - Tidal Set.wav", 124, 40);
  deckA->LoadTrack(path);
  ASSERT_TRUE(WaitForAnalysis(*deckA));
  deckA->Arrange(TfrmPlayer::kControlsWidth, 90);
  deckA->ZoomWaveform(-2);  // 18 s across: the cues and the loop show together
  Click(*deckA, deckA->btnControl);
  ASSERT_TRUE(deckA->State() & stPlaying);
  const std::pair<std::chrono::milliseconds, int> pads[] = {{1400ms, 1}, {2600ms, 2}, {1000ms, 3}};
  for (const auto& [wait, pad] : pads) {
    clock->advance(wait);
    deckA->btnControlMouseDown(deckA->btnHotCue[static_cast<size_t>(pad - 1)], MouseButton::Left,
                               {}, 0, 0);
  }
  clock->advance(900ms);
  Click(*deckA, deckA->btnBeatLoop);
  clock->advance(2500ms);
  deckA->WaveformTick();
  ASSERT_TRUE(deckA->btnBeatLoop->Down());
  for (int k = 1; k <= 8; ++k) EXPECT_EQ(deckA->btnHotCue[size_t(k - 1)]->Down(), k <= 3) << k;
  const WaveformMarks& marks = deckA->wfView->Marks();
  EXPECT_NEAR(marks.loopEnd - marks.loopStart, 4 * 60 / 124.0, 1e-3);  // the analysed beat
  EXPECT_TRUE(deckA->lblBeats->Caption().startsWith(QStringLiteral("bar ")))
      << deckA->lblBeats->Caption().toStdString();
  const double at = deckA->Stream()->PlayedSeconds();
  const QImage view = deckA->wfView->grab().toImage();
  const int cue2 = deckA->wfView->XOf(deckA->Stream()->CueSeconds(2), at);
  ASSERT_GT(cue2, 0);
  ASSERT_LT(cue2, view.width());
  EXPECT_EQ(QColor(view.pixel(cue2, view.height() / 2)), TfrmPlayer::HotCueColor(2));
  QWidget frame;
  frame.setFixedSize(deckA->width() + 16, deckA->height() + 16);
  QPalette pal = frame.palette();
  pal.setColor(QPalette::Window, theme::kBody);
  frame.setPalette(pal);
  frame.setAutoFillBackground(true);
  deckA->setParent(&frame);
  deckA->move(8, 8);
  frame.show();
  const QImage image = frame.grab().toImage();
  const QString file = QStringLiteral(VINYRA_SOURCE_DIR "/docs/deck-beats.png");
  ASSERT_TRUE(image.save(file));
  EXPECT_EQ(QImage(file).size(), frame.size());
  deckA->setParent(nullptr);
}

}  // namespace
}  // namespace vx::test
