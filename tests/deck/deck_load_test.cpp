// The deck's panel, loading tracks (names, format texts, failures, library and drops) and the
// status text.
#include <QDropEvent>
#include <QLabel>
#include <QMimeData>
#include <QUrl>

#include "controls/theme.h"
#include "deck_fixture.h"
#include "engine/codec_fixtures.h"
#include "mpeg_fixtures.h"
#include "platform/files.h"
#include "platform/shell_link.h"

namespace vx::test {
namespace {

// For each transport button, checks its tag, its hint and that it sits inside the player panel.
TEST_F(DeckTest, PanelCarriesTheTransportUnderItsTagsAndHints) {
  struct Expect {
    ButtonBase* button;
    int tag;
    const char* hint;
  };
  TfrmPlayer& d = *deckA;
  // Match pitch and the info button carry tag 0; the rest keep their own tag numbers.
  const Expect table[] = {{d.btnCue, 1, "Cue/Stop"},
                          {d.btnControl, 2, "Play/Pause"},
                          {d.btnOpen, 4, "Load track"},
                          {d.btnBendDown, 7, "Bend down"},
                          {d.btnBendUp, 8, "Bend up"},
                          {d.btnResetPitch, 9, "Reset pitch"},
                          {d.btnLoop, 10, "Create/Activate/Deactivate loop"},
                          {d.btnPresetDn, 30, "Prev cue"},
                          {d.btnPresetUp, 31, "Next cue"},
                          {d.btnSeekRew, 32, "Seek rev/Step Bpm"},
                          {d.btnSeekFwd, 33, "Seek fwd/Step Bpm"},
                          {d.btnAutopitch, 0, "Match pitch"},
                          {d.playerbtnInfo, 0, "Show trackinfo"}};
  for (const Expect& e : table) {
    EXPECT_EQ(e.button->Tag(), e.tag) << e.hint;
    EXPECT_EQ(e.button->Hint(), QString::fromLatin1(e.hint));
    EXPECT_TRUE(d.pnlPlayer->isAncestorOf(e.button)) << e.hint;
  }
  EXPECT_EQ(d.playerbtnInfo->GroupIndex(), 100);
  EXPECT_EQ(d.ledProgress->Hint(), QStringLiteral("Left mouse btn=Set pos"));
  // The 20 progress lamps are tagged 1 to 20 in order.
  for (int n = 1; n <= 20; ++n) EXPECT_EQ(d.led[static_cast<size_t>(n - 1)]->Tag(), n);
  EXPECT_TRUE(deckA->IsDeckA());
  EXPECT_FALSE(deckB->IsDeckA());
  // Opened without a track: closed, only the load button acts.
  EXPECT_EQ(d.lblStatus->Caption(), QStringLiteral("CLOSED "));
  EXPECT_TRUE(d.btnOpen->isEnabled());
  EXPECT_FALSE(d.btnControl->isEnabled());
  EXPECT_FALSE(d.playerbtnInfo->isEnabled());
  // Without a PitchSpan setting the span is 24, and the slider runs in hundredths: -24 gives
  // -2400.
  EXPECT_EQ(d.lblMaxSpan->text(), QStringLiteral("+24"));
  EXPECT_EQ(d.sliderPitch->Min(), -2400);
  // Deck B has no stream yet: its panel is disabled.
  EXPECT_FALSE(deckB->pnlPlayer->isEnabled());
}

TEST_F(DeckTest, NamesComeFromTheFactsOrTheFileName) {
  struct Case {
    std::string file;
    bool facts;
    QString title, artist, bpm;
  };
  // The facts record wins over the file name; an Artist - Title name is split; a name without the
  // separator becomes the artist with no title; a name with {A}..{D} fields supplies title, artist
  // and tempo.
  const Case cases[] = {
      {"x.wav", true, "Night Drive", "The Band", "BPM:120.00"},
      {"Some Artist - Some Title.wav", false, "Some Title", "Some Artist", "BPM:000.00"},
      {"Loose name.wav", false, "", "Loose name", "BPM:000.00"},
      {"1,{A}7,{B}128.50,{C}Tagged Title,{D}Tagged Artist,.wav", false, "Tagged Title",
       "Tagged Artist", "BPM:128.50"},
  };
  for (const Case& c : cases) {
    const std::string path = Track(c.file, 2,
                                   c.facts ? std::function<void(TVXMP3Info&)>([](TVXMP3Info& i) {
                                     i.Title = "Night Drive";
                                     i.Artist = "The Band";
                                     // Tempo is stored in hundredths: 12000 is shown as
                                     // BPM:120.00.
                                     i.Bpm = 12000;
                                   })
                                           : nullptr);
    // Each case reloads the same deck, replacing the previous track.
    deckA->LoadTrack(path);
    EXPECT_EQ(deckA->lblTrackname->Caption(), c.title) << c.file;
    EXPECT_EQ(deckA->lblTrackname2->Caption(), c.artist) << c.file;
    EXPECT_EQ(deckA->lblBpm->Caption(), c.bpm) << c.file;
    EXPECT_EQ(deckA->lblStatus->Caption(), QStringLiteral("STOPPED ")) << c.file;
    // Every load puts the deck on cue memory 1.
    EXPECT_EQ(deckA->lblCueName->Caption(), QStringLiteral("1:"));
  }
  // The tagged case is loaded last, so its 128.50 is the deck's tempo now.
  EXPECT_DOUBLE_EQ(deckA->GetDeckBpm(), 128.5);
  // Loading re-applies the mixer for deck A.
  ASSERT_GE(host->mix.size(), 5u);
  // Only the last five requests are compared, so earlier loads may add requests of their own.
  const std::vector<MixControl> last(host->mix.end() - 5, host->mix.end());
  EXPECT_EQ(last, (std::vector<MixControl>{MixControl::sliderMixPlayerA, MixControl::MainVolume,
                                           MixControl::MonitorVolume, MixControl::swCue1,
                                           MixControl::swCue2}));
}

TEST_F(DeckTest, FormatTextsForWaveMpegAndCodecTracks) {
  const auto& mpeg = MpegFixtures::Get();
  // The fixtures are built by external tools, and the test stops here if any is missing.
  ASSERT_TRUE(mpeg.ok) << "sox and lame make the MPEG fixtures";
  const auto& codec = CodecFixtures::Get();
  ASSERT_TRUE(codec.ok) << "flac, oggenc, opusenc and ffmpeg make the codec fixtures";
  struct Case {
    std::string path;
    QString kbit, smpl, mode;
  };
  // The wave track is written straight into the temporary directory; the others come from the
  // fixture folders.
  const Case cases[] = {{Track("w.wav", 1), "PCM Wave", "44100 Smpls", "STEREO"},
                        {mpeg.Path("cbr128.mp3"), "128 KBit", "44100 Smpls", "STEREO"},
                        {mpeg.Path("vbr.mp3"), "VBR KBit", "44100 Smpls", "STEREO"},
                        {mpeg.Path("mono.mp3"), "64 KBit", "44100 Smpls", "MONO"},
                        {codec.Path("tone.flac"), "FLAC", "44100 Smpls", "STEREO"},
                        {codec.Path("hires.flac"), "FLAC", "96000 Smpls", "STEREO"},
                        {codec.Path("tone.ogg"), "Ogg", "44100 Smpls", "STEREO"},
                        {codec.Path("tone.opus"), "Opus", "48000 Smpls", "STEREO"},
                        {codec.Path("tone.aiff"), "AIFF", "44100 Smpls", "STEREO"},
                        {codec.Path("mono48.m4a"), "AAC", "48000 Smpls", "MONO"},
                        {codec.Path("lossless.m4a"), "ALAC", "44100 Smpls", "STEREO"}};
  for (const Case& c : cases) {
    const std::string copy = dir.file(ExtractFileName(c.path));
    // Every track is loaded from the temporary directory; a file already there is not copied onto
    // itself.
    if (copy != c.path) std::filesystem::copy_file(c.path, copy);
    deckA->LoadTrack(copy);
    EXPECT_EQ(deckA->lblKbit->Caption(), c.kbit) << c.path;
    EXPECT_EQ(deckA->lblSmpl->Caption(), c.smpl) << c.path;
    EXPECT_EQ(deckA->ledMode->Caption(), c.mode) << c.path;
    EXPECT_TRUE(deckA->ledMode->isEnabled());
    EXPECT_TRUE(deckA->btnControl->isEnabled());
  }
}

TEST_F(DeckTest, DamagedTrackIsNotLoadedAndAMissingOneChangesNothing) {
  deckA->LoadTrack(Track("good.wav", 1));
  // Loaded after a good track, so an unchanged format text shows the missing file left the deck as
  // it was.
  deckA->LoadTrack(dir.file("missing.wav"));
  EXPECT_EQ(deckA->lblKbit->Caption(), QStringLiteral("PCM Wave")) << "a missing file does nothing";
  EXPECT_TRUE(deckA->btnControl->isEnabled());

  // A FLAC file whose header breaks off is refused like any other unplayable file.
  deckA->LoadTrack(dir.Write("damaged.flac", std::string("fLaC\0\0\0\x22", 8) + "\x12"));
  EXPECT_EQ(deckA->lblTrackname->Caption(), QStringLiteral("Error:Invalid Track"));
  // A good track goes in first, so the failed load below is seen clearing a loaded deck.
  deckA->LoadTrack(Track("good2.wav", 1));
  // 5000 identical bytes under an mp3 name.
  deckA->LoadTrack(dir.Write("damaged.mp3", std::string(5000, '\x55')));
  EXPECT_EQ(deckA->lblBpm->Caption(), QStringLiteral("NOT LOADED!"));
  EXPECT_EQ(deckA->lblTrackname->Caption(), QStringLiteral("Error:Invalid Track"));
  EXPECT_EQ(deckA->lblTrackname2->Caption(), QString());
  EXPECT_EQ(deckA->lblKbit->Caption(), QStringLiteral("0 KBit"));
  EXPECT_EQ(deckA->lblSmpl->Caption(), QStringLiteral("0 Smpls"));
  EXPECT_FALSE(deckA->ledMode->isEnabled());
  EXPECT_FALSE(deckA->btnControl->isEnabled());
  EXPECT_FALSE(deckA->btnCue->isEnabled());
  EXPECT_DOUBLE_EQ(deckA->GetDeckBpm(), 0.0);
  // A failed load also resets every progress lamp to navy.
  for (LedLamp* l : deckA->led) EXPECT_EQ(l->Color(), theme::clNavy);
}

TEST_F(DeckTest, ShortcutsLoadTheirTarget) {
  const std::string track = Track("Linked - Song.wav", 1);
  ASSERT_TRUE(WriteShellLink(dir.file("song.LNK"), track, dir.path().string(), nullptr));
  // The deck follows the shortcut, so the name comes from the target's file name, not the link's.
  deckA->LoadTrack(dir.file("song.LNK"));
  EXPECT_EQ(deckA->lblTrackname->Caption(), QStringLiteral("Song"));
  EXPECT_EQ(deckA->lblKbit->Caption(), QStringLiteral("PCM Wave"));
}

TEST_F(DeckTest, LibraryLoadsAndMissingMediaAreNamed) {
  const std::string track = Track("Wait - Listed.wav", 1);
  // Maps the media id used by the Record case entry further down to a readable name.
  host->settings.WriteString("MediaName", "0BADF00D", "Crate 7");
  // Right button on the load button with the Wait list shown: its entry is loaded and removed.
  host->waitListDown = true;
  // The track path sits between the double bars; the entry is consumed on the right button.
  host->waitEntry = "Listed;Wait||" + track + "|||1234ABCD";
  deckA->btnControlMouseDown(deckA->btnOpen, MouseButton::Right, {}, 0, 0);
  deckA->btnControlMouseUp(deckA->btnOpen, MouseButton::Right, {}, 0, 0);
  EXPECT_EQ(deckA->lblTrackname->Caption(), QStringLiteral("Listed"));
  EXPECT_EQ(host->waitDeletes, 1);
  // Right press and release are echoed to the console as one down and one up.
  ASSERT_EQ(host->pressed.size(), 2u);
  EXPECT_TRUE(std::get<1>(host->pressed[0]));
  EXPECT_FALSE(std::get<1>(host->pressed[1]));
  // Left button: nothing.
  host->waitEntry = "x||" + track + "|||1234ABCD";
  // The left button does not take the Wait list entry, so the delete count stays at 1.
  deckA->btnControlMouseDown(deckA->btnOpen, MouseButton::Left, {}, 0, 0);
  EXPECT_EQ(host->waitDeletes, 1);
  // Never while playing.
  host->waitEntry = "x||" + track + "|||1234ABCD";
  Click(*deckA, deckA->btnControl);
  // Loading from the Wait list is refused while the deck plays, and the entry is kept.
  deckA->LoadFromWaitList();
  EXPECT_EQ(host->waitDeletes, 1);
  EXPECT_TRUE(deckA->State() & stPlaying);
  deckA->FormClose();
  // Closing the form stops the deck but keeps its track loaded.
  EXPECT_EQ(deckA->State(), stStopped | stLoaded);
  // Record case entry on a medium that is not there.
  host->waitListDown = false;
  // The file is absent and its entry names media 0BADF00D, so the deck asks for Crate 7 instead of
  // loading.
  host->caseEntry = "x||" + dir.file("gone.wav") + "|||0BADF00D";
  deckA->btnControlMouseDown(deckA->btnOpen, MouseButton::Right, {}, 0, 0);
  ASSERT_EQ(host->flashes.size(), 1u);
  EXPECT_EQ(host->flashes[0], QStringLiteral("Insert media named:Crate 7"));
}

TEST_F(DeckTest, DropsLoadOneLocalFileOnly) {
  const std::string one = Track("Drop - One.wav", 1);
  const std::string two = Track("Drop - Two.wav", 1);
  auto drop = [&](QMimeData& mime) {
    // A drop is only sent when the enter event is accepted, as a real drag would do.
    QDragEnterEvent enter(QPoint(5, 5), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(deckA->lblTrackname, &enter);
    if (!enter.isAccepted()) return false;
    QDropEvent e(QPointF(5, 5), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(deckA->lblTrackname, &e);
    return e.isAccepted();
  };
  QMimeData both;
  both.setUrls({QUrl::fromLocalFile(QString::fromStdString(one)),
                QUrl::fromLocalFile(QString::fromStdString(two))});
  // Two files at once are refused already at enter, so nothing is loaded.
  EXPECT_FALSE(drop(both));
  EXPECT_EQ(deckA->lblTrackname->Caption(), QString());
  QMimeData single;
  single.setUrls({QUrl::fromLocalFile(QString::fromStdString(two))});
  EXPECT_TRUE(drop(single));
  EXPECT_EQ(deckA->lblTrackname->Caption(), QStringLiteral("Two"));
  // An entry dragged from the Record case loads the selected entry.
  host->caseEntry = "x||" + one + "|||00000001";
  QMimeData entry;
  // A list entry is dropped by mime type; the deck loads the console's selected case entry, not
  // the dropped data.
  entry.setData(QString::fromLatin1(TfrmPlayer::kListMime), "case");
  EXPECT_TRUE(drop(entry));
  EXPECT_EQ(deckA->lblTrackname->Caption(), QStringLiteral("One"));
  host->caseEntry.reset();
  // With no case entry selected, the same drop is refused.
  EXPECT_FALSE(drop(entry)) << "nothing selected: refused";
}

TEST_F(DeckTest, StatusTextFollowsTheStateWord) {
  deckA->LoadTrack(Track("s.wav", 2));
  struct Case {
    uint16_t state;
    bool autoStart;
    const char* text;
  };
  // Playing with stReady shows plain PLAYING; without it, (EDIT); the Mix start button adds
  // (AUTO); looping puts the text after two spaces and drops the trailing space.
  const Case cases[] = {
      {stClosed, false, "CLOSED "},
      {stLoaded | stStopped, false, "STOPPED "},
      {stLoaded | stStopped | stReady, false, "STOPPED (READY) "},
      {stLoaded | stPlaying | stReady, false, "PLAYING "},
      {stLoaded | stPlaying | stReady, true, "PLAYING (AUTO) "},
      {stLoaded | stPlaying, false, "PLAYING (EDIT) "},
      {stLoaded | stPaused, false, "PAUSED "},
      {stLoaded | stPlaying | stReady | stBending, false, "PLAYING BENDING "},
      {stLoaded | stPlaying | stSeekFwd, false, "PLAYING SEEKFORWARD "},
      {stLoaded | stPlaying | stSeekRev | stFast, false, "PLAYING SEEKFASTREVERSE "},
      {stLoaded | stPaused | stSeekFwd | stFine, false, "PAUSED SEEKFINEFORWARD "},
      {stLoaded | stPaused | stSeekRev, false, "PAUSED SEEKREVERSE "},
      {stLoaded | stPlaying | stSeekFwd | stFast, false, "PLAYING SEEKFASTFORWARD "},
      {stLoaded | stPlaying | stSeekRev | stFine, false, "PLAYING SEEKFINEREVERSE "},
      {stLoaded | stPlaying | stReady | stLooping, false, "PLAYING  (LOOPING)"},
      {stLoaded | stStopped | stBusy, false, "STOPPED BUSY"},
  };
  for (const Case& c : cases) {
    // Only the case flagged autoStart has Mix start down, which is where (AUTO) comes from.
    host->mixStart = c.autoStart;
    // ShowState is fed state words directly, so the deck's real state does not matter here.
    deckA->ShowState(c.state);
    EXPECT_EQ(deckA->lblStatus->Caption(), QString::fromLatin1(c.text)) << c.state;
  }
  // Auto cue is read from the stream, not the state word, when showing a stopped deck.
  deckA->Stream()->AutoCue = true;
  deckA->ShowState(stLoaded | stStopped);
  EXPECT_EQ(deckA->lblStatus->Caption(), QStringLiteral("STOPPED (AUTO CUED) "));
}

}  // namespace
}  // namespace vx::test

namespace vx::test {
namespace {

TEST_F(DeckTest, OpenDialogStartsInTheDataPathAndLoadsTheChosenTrack) {
  ScriptedDialogs dialogs;
  ScopedDialogs scope(&dialogs);
  // An empty name is the script's answer for a cancelled dialog.
  dialogs.files.push_back(QString());  // cancelled
  Click(*deckA, deckA->btnOpen);
  // Cancelling loads nothing, so the deck keeps its empty format text.
  EXPECT_EQ(deckA->lblKbit->Caption(), QStringLiteral("0 Kbit"));
  dialogs.files.push_back(QString::fromStdString(Track("Chosen - Track.WAV", 1)));
  Click(*deckA, deckA->btnOpen);
  EXPECT_EQ(deckA->lblTrackname->Caption(), QStringLiteral("Track"));
  ASSERT_EQ(dialogs.requests.size(), 2u);
  EXPECT_EQ(dialogs.requests[0].title, QStringLiteral("Open track"));
  // The filter offers both lower and upper case patterns for each type.
  for (const char* pattern : {"*.mp?", "*.MP?", "*.wav", "*.WAV"})
    EXPECT_TRUE(dialogs.requests[0].text.contains(QString::fromLatin1(pattern))) << pattern;
  EXPECT_EQ(deckA->dlgOpenInitialDir, QString::fromStdString(host->settings.DataPath()));
}

TEST_F(DeckTest, InfoButtonResetsThePitchAndAsksTheConsole) {
  deckA->LoadTrack(Track("info.wav", 2, [](TVXMP3Info& i) { i.Bpm = 12000; }));
  // A non-zero pitch first, so the reset on the info click can be seen.
  deckA->sliderPitch->SetPosition(400);
  ASSERT_TRUE(deckA->playerbtnInfo->isEnabled());
  deckA->playerbtnInfo->SetDown(true);
  // The click handler reads the button's down state to decide between show and hide.
  deckA->playerbtnInfoClick(deckA->playerbtnInfo);
  EXPECT_EQ(deckA->Stream()->GetPitch(), 0);
  EXPECT_EQ(deckA->sliderPitch->Position(), 0);
  EXPECT_EQ(host->infoShown, std::vector<bool>{true});
  deckA->playerbtnInfo->SetDown(false);
  deckA->playerbtnInfoClick(deckA->playerbtnInfo);
  EXPECT_EQ(host->infoShown, (std::vector<bool>{true, false}));
  // Neither info button down: a transport click lets the console forget its info window.
  const int forgotten = host->infoForgotten;
  // A transport click with the info button up asks the console to forget its info window once.
  Click(*deckA, deckA->btnPresetUp);
  EXPECT_EQ(host->infoForgotten, forgotten + 1);
  deckA->btnAutopitchClick(deckA->btnAutopitch);
  ASSERT_EQ(host->matched.size(), 1u);
  // Match pitch hands its own button to the console as sender.
  EXPECT_EQ(host->matched[0], deckA->btnAutopitch);
}

}  // namespace
}  // namespace vx::test
