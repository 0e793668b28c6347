// The facts panel: filling, numbering, storing on close, the group files by "Id=", and a
// track that cannot be written.
#include <unistd.h>

#include <sys/stat.h>

#include "config/settings_keys.h"
#include "info_fixture.h"
#include "library/group_file.h"
#include "platform/shell_link.h"

namespace vx::test {
namespace {

// Adds nothing to the info fixture; the facts tests share its deck A, monitor device and track
// helpers.
class FactsTest : public InfoTest {};

TEST(ParseBpmTest, MaskTextToHundredths) {
  struct Case {
    const char* text;
    int hundredths;
  };
  // Tempo text is read in tenths and returned in hundredths, so "128.4" gives 12840; blank places
  // in the mask count as zero, so "  5. " reads as 5.0 and gives 500, and the empty mask "   . "
  // gives 0.
  for (const Case c : {Case{"128.4", 12840}, Case{"120.6", 12060}, Case{"   . ", 0},
                       Case{" 98.0", 9800}, Case{"  5. ", 500}, Case{"000.0", 0}}) {
    EXPECT_EQ(TfrmInfo::ParseBpm(QString::fromLatin1(c.text)), c.hundredths) << c.text;
  }
}

TEST_F(FactsTest, FieldsShowTheRecordAndANewTrackTakesTheNextNumber) {
  // Seeds the id counter: a track without an id takes 57 on opening, and the counter moves on to
  // 58.
  host->settings.WriteInteger(kGeneral, kTrackIdNo, 57);
  const std::string path = TrackOf("Artist - Song.wav", IndexTrack(44100), [](TVXMP3Info& i) {
    i.Title = "Song";
    i.Artist = "Artist";
    i.Album = "Album";
    i.Year = "1999";
    i.Comment = "Comment";
    i.Version = "Club mix";
    // Category is stored as a number; 80 is expected to show as "Folk" in the combo.
    i.Category = 80;
    // Tempo is kept in hundredths and shown with one decimal: 12840 shows as "128.4".
    i.Bpm = 12840;
    i.SetLocked(ifLocked, true);
  });
  Load(path);
  Open();
  EXPECT_EQ(info->edSongname->text(), "Song");
  EXPECT_EQ(info->edArtist->text(), "Artist");
  EXPECT_EQ(info->edAlbum->text(), "Album");
  EXPECT_EQ(info->edYear->text(), "1999");
  EXPECT_EQ(info->edComment->text(), "Comment");
  EXPECT_EQ(info->edVersion->text(), "Club mix");
  EXPECT_EQ(info->cbCategory->currentText(), "Folk");
  EXPECT_EQ(info->edBpm->displayText(), "128.4");
  EXPECT_TRUE(info->cbLocked->isChecked());
  // The new id goes to the track file as soon as the window opens, before any close.
  EXPECT_EQ(info->edId->text(), "57");
  EXPECT_EQ(host->settings.ReadInteger(kGeneral, kTrackIdNo, 0), 58);
  TVXMP3Info stored;
  stored.Load(path);
  EXPECT_EQ(stored.TrackId, 57);
  // The window was opened over deck A, so only player A's panel is shown.
  EXPECT_TRUE(info->infoPlayerA->isVisibleTo(info.get()));
  EXPECT_FALSE(info->infoPlayerB->isVisibleTo(info.get()));
}

// Group files with entries of several tracks in several sections; the entries of track 57 get
// the new facts and keep their location, every other line stays as it was.
TEST_F(FactsTest, ClosingStoresTheFactsAndRewritesEveryGroupEntryOfTheTrack) {
  const std::string path = TrackOf("t.wav", IndexTrack(44100), [](TVXMP3Info& i) {
    i.TrackId = 57;
    i.Title = "Old";
  });
  // Everything before the first '|' is the facts part and the rest is the location; only the facts
  // part is expected to change.
  const std::string e57a = "100.00;Old artist;Old;v;c;Id=57;|t.wav||D:\\Music\\|||1234ABCD";
  const std::string e57b = "100.00;Old artist;Old;v;c;Id=57;|t.wav||/media/x/|||00000001";
  const std::string e5 = "090.00;Other;Other;;;Id=5;|o.wav||D:\\Music\\|||1234ABCD";
  // Id=570 must not be taken for Id=57, so matching has to stop at the full id.
  const std::string e570 = "090.00;Other;Other;;;Id=570;|p.wav||D:\\Music\\|||1234ABCD";
  // An entry without any facts, which has to stay untouched.
  const std::string plain = "/music/Artist - Title.wav|Artist - Title.wav||/music/|||00000002";
  ASSERT_TRUE(WriteGroupNames(host->settings, {QStringLiteral("House"), QStringLiteral("Pop")}));
  {
    IniFile g1(dir.file("House.ini"));
    g1.WriteString("Deep", "Track0", e5);
    g1.WriteString("Deep", "Track1", e57a);
    g1.WriteString("Deep", "Track2", plain);
    g1.WriteString("Acid", "Track0", e570);
    g1.WriteString("Acid", "Track1", e57b);
    IniFile g2(dir.file("Pop.ini"));
    g2.WriteString("All", "Track0", e57a);
    g2.WriteString("All", "Track2", e57a);  // after a gap: never read
  }
  Load(path);
  // Deck B is loaded so the test can check that its info button is disabled while the window is
  // open.
  deckB->OpenDeck(device.get(), monitor.get());
  deckB->LoadTrack(TrackOf("b.wav", IndexTrack(44100)));
  ASSERT_TRUE(RunUntil([&] { return (deckB->State() & stLoaded) != 0; }, 2000ms));
  Open();
  EXPECT_FALSE(deckB->playerbtnInfo->Enabled());
  info->edSongname->setText("New title");
  info->edArtist->setText("New artist");
  info->edVersion->setText("Radio edit");
  info->edComment->setText("Warm up");
  info->edBpm->setText("120.6");
  info->cbCategory->setCurrentIndex(5);
  info->cbLocked->setChecked(true);
  // Clicking the info button closes the window and stores the facts.
  info->infobtnInfoClick(info->infobtnInfo);
  EXPECT_TRUE(info->Closed());
  info.reset();

  TVXMP3Info stored;
  stored.Load(path);
  EXPECT_EQ(stored.Title, "New title");
  EXPECT_EQ(stored.Artist, "New artist");
  EXPECT_EQ(stored.Version, "Radio edit");
  EXPECT_EQ(stored.Comment, "Warm up");
  EXPECT_EQ(stored.Bpm, 12060);
  EXPECT_EQ(stored.Category, 5);
  EXPECT_TRUE(stored.GetLocked(ifLocked));
  EXPECT_EQ(stored.TrackId, 57);

  // On close the tempo is written with two decimals: 12060 becomes "120.60".
  const std::string facts = "120.60;New artist;New title;Radio edit;Warm up;Id=57;";
  IniFile g1(dir.file("House.ini"));
  IniFile g2(dir.file("Pop.ini"));
  EXPECT_EQ(g1.ReadString("Deep", "Track0", ""), e5);
  EXPECT_EQ(g1.ReadString("Deep", "Track1", ""), facts + e57a.substr(e57a.find('|')));
  EXPECT_EQ(g1.ReadString("Deep", "Track2", ""), plain);
  EXPECT_EQ(g1.ReadString("Acid", "Track0", ""), e570);
  EXPECT_EQ(g1.ReadString("Acid", "Track1", ""), facts + e57b.substr(e57b.find('|')));
  EXPECT_EQ(g2.ReadString("All", "Track0", ""), facts + e57a.substr(e57a.find('|')));
  // Track1 is missing in Pop's "All" section, so Track2 is never read and keeps its old facts.
  EXPECT_EQ(g2.ReadString("All", "Track2", ""), e57a);
  // The deck follows its stream again and shows the new facts.
  EXPECT_EQ(deckA->lblTrackname->Caption(), "New title");
  EXPECT_EQ(deckA->lblBpm->Caption(), "BPM:120.60");
  // The pitch readout scales the new tempo: +1 % of 120.6.
  deckA->sliderPitch->SetPosition(100);
  deckA->sliderPitchChange(deckA->sliderPitch);
  // A slider position of 100 is +1 %, so 120.6 × 1.01 = 121.806.
  EXPECT_NEAR(deckA->GetDeckBpm(), 121.806, 1e-3);
  // Once the window is gone, deck B's info button is enabled again and deck A's is released.
  EXPECT_TRUE(deckB->playerbtnInfo->Enabled());
  EXPECT_FALSE(deckA->playerbtnInfo->Down());
}

TEST_F(FactsTest, AnEmptyTempoFieldStoresNoTempo) {
  const std::string path = TrackOf("t.wav", IndexTrack(44100), [](TVXMP3Info& i) {
    i.TrackId = 3;
    i.Bpm = 12500;
  });
  Load(path);
  Open();
  info->edBpm->clear();
  // A cleared field shows the empty mask, which parses to 0, so the stored tempo is 0 instead of
  // the old 12500.
  EXPECT_EQ(info->edBpm->displayText(), "   . ");
  info->infobtnInfoClick(info->infobtnInfo);
  info.reset();
  TVXMP3Info stored;
  stored.Load(path);
  EXPECT_EQ(stored.Bpm, 0);
}

// A track this user cannot write, whose facts companion cannot be written either: it shows
// "-----", and closing leaves the track, its companion and the group files as they were. Root
// writes every file, so the window then runs as the unprivileged user.
TEST_F(FactsTest, AReadOnlyTrackIsShownButNothingIsStored) {
  const std::string path =
      TrackOf("ro.wav", IndexTrack(44100), [](TVXMP3Info& i) { i.Title = "Kept"; });
  const std::string link = dir.file("ro.wav.lnk");
  // A link companion beside the track, made read-only below together with the track.
  ASSERT_TRUE(WriteShellLink(link, path, dir.path().string(), nullptr));
  const std::string entry = "100.00;A;Kept;;;Id=0;|ro.wav||/x/|||00000001";
  ASSERT_TRUE(WriteGroupNames(host->settings, {QStringLiteral("G")}));
  IniFile(dir.file("G.ini")).WriteString("S", "Track0", entry);
  ::chmod(dir.path().c_str(), 0777);
  ::chmod(dir.file("G.ini").c_str(), 0666);
  ::chmod(path.c_str(), 0444);
  ::chmod(link.c_str(), 0444);
  // The snapshots are taken after the mode changes, so the final comparison covers every byte of
  // each file.
  const std::string trackBefore = TempDir::Read(path);
  const std::string linkBefore = TempDir::Read(link);
  const std::string groupBefore = TempDir::Read(dir.file("G.ini"));
  Load(path);

  // With root every write succeeds, so the effective user is changed while the window is open and
  // restored before the checks.
  const bool root = ::geteuid() == 0;
  if (root) {
    ASSERT_EQ(::seteuid(65534), 0);
  }
  Open();
  // No id is drawn for a track that cannot be written; the field shows dashes and cannot be
  // edited.
  EXPECT_EQ(info->edId->text(), "-----");
  EXPECT_TRUE(info->edId->isReadOnly());
  ASSERT_FALSE(host->flashes.empty());
  EXPECT_EQ(host->flashes.back(), "Track locked by another user, is read only");
  info->edSongname->setText("Changed");
  // The changed title must not reach the track, its link or the group file.
  info->infobtnInfoClick(info->infobtnInfo);
  info.reset();
  if (root) {
    ASSERT_EQ(::seteuid(0), 0);
  }

  EXPECT_EQ(TempDir::Read(path), trackBefore);
  EXPECT_EQ(TempDir::Read(link), linkBefore);
  EXPECT_EQ(TempDir::Read(dir.file("G.ini")), groupBefore);
  // The counter key is read with a default of 1; getting 1 back shows that no id was drawn.
  EXPECT_EQ(host->settings.ReadInteger(kGeneral, kTrackIdNo, 1), 1);
}

}  // namespace
}  // namespace vx::test
