/*
 * Checks the track record that loads and saves a fixed-size tail of stage, info and tag blocks
 * after a file's audio bytes. Tests call Load, change fields through the setters, Save, and then
 * either read the raw bytes back or load a fresh record to compare fields. Formats the record must
 * not write to, such as FLAC or Ogg, send their facts to a ".lnk" companion under the DataPath
 * setting and leave the track's bytes untouched. Error messages are caught through the swapped
 * reporter, and the sox, flac and lame tools build real encoded files at run time.
 */
#include "trackdata/mp3info.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <functional>

#include "platform/error_report.h"
#include "platform/settings_store.h"
#include "support/temp_dir.h"

namespace vx {
namespace {

using test::TempDir;

// Bytes that look like audio, with no tag-like text in them.
std::string Audio(size_t n) {
  // Each byte takes bits 16 to 22 of a linear congruential step, so every byte lies in 0..127, and
  // the fixed seed makes the content the same on every run.
  std::string s(n, '\0');
  uint32_t x = 12345;
  for (auto& c : s) {
    x = x * 1103515245 + 12345;
    c = static_cast<char>((x >> 16) & 0x7F);
  }
  return s;
}

// Captures what the record reports instead of showing a message box.
class ErrorCapture {
 public:
  // Installs a capturing reporter and keeps the previous one so the destructor can put it back.
  ErrorCapture() {
    old_ = SetErrorReporter([this](const std::string& m) { messages.push_back(m); });
  }
  // The fixture declares errors last, so it is destroyed first and the real reporter is back
  // before the settings and the temporary directory go away.
  ~ErrorCapture() { SetErrorReporter(old_); }
  std::vector<std::string> messages;

 private:
  ErrorReporter old_;
};

class Mp3InfoTest : public ::testing::Test {
 protected:
  TempDir dir;
  // The settings file lives in dir, which works only because dir is declared, and therefore built,
  // first.
  SettingsStore settings{dir.file("Vinyra.ini")};
  ErrorCapture errors;
};

TEST_F(Mp3InfoTest, FirstSaveAppendsTheTailAndLaterSavesNeverTouchTheAudio) {
  const std::string audio = Audio(5000);
  const std::string p = dir.Write("Kim - Rain.wav", audio);
  TVXMP3Info info(&settings);
  info.Load(p);
  // A fresh file without our blocks loads with every Has flag off and the category set to Other.
  EXPECT_FALSE(info.HasTag || info.HasInfo || info.HasStages);
  EXPECT_EQ(info.Category, kCategoryOther);
  EXPECT_EQ(info.FileName, p);

  info.SetText(ifTitle, "Rain");
  info.SetText(ifArtist, "Kim");
  info.SetValue(ifBpm, 11610);
  info.TrackId = 42;
  info.SetStageValue(1, ifStagePos, 4608);
  info.SetStageName(1, ifStageName, "Intro");
  info.SetStageValue(1, ifStageBpm, 11600);
  info.SetStageLock(1, ifStageLock, true);
  info.SetLocked(ifLocked, true);
  ASSERT_TRUE(info.Save());
  std::string after = TempDir::Read(p);
  // The first save appends exactly one tail and leaves the audio prefix byte for byte.
  ASSERT_EQ(after.size(), audio.size() + kFactsTailSize);
  EXPECT_EQ(after.substr(0, audio.size()), audio);

  ASSERT_TRUE(info.Save());
  // A second save finds its own tail and rewrites it in place, so the file is unchanged.
  EXPECT_EQ(TempDir::Read(p), after);

  // Every field at its widest, with characters that need converting.
  const std::string wide30 = "ÄÖÜäöüß€abcdefghijklmnopqrstuvwxyz";
  // wide30 is longer than 30 characters and starts with characters that must be converted to
  // single bytes on disk.
  for (TInfoField f : {ifTitle, ifArtist, ifAlbum, ifComment, ifVersion}) info.SetText(f, wide30);
  info.SetText(ifYear, "19999");
  info.SetText(ifStamp, "202612122230591234");
  for (int i = 1; i <= kStageCount; ++i) {
    info.SetStageValue(i, ifStagePos, -1);
    info.SetStageName(i, ifStageName, wide30);
    info.SetStageValue(i, ifStageBpm, INT32_MIN);
    info.SetStageLock(i, ifStageLock, true);
  }
  info.SetValue(ifCategory, 114);
  ASSERT_TRUE(info.Save());
  after = TempDir::Read(p);
  ASSERT_EQ(after.size(), audio.size() + kFactsTailSize);
  EXPECT_EQ(after.substr(0, audio.size()), audio);

  TVXMP3Info back(&settings);
  back.Load(p);
  EXPECT_TRUE(back.HasTag && back.HasInfo && back.HasStages);
  // Texts come back cut to 30 characters (8 converted plus 22 letters), the year to 4, and the
  // stamp to 15 digits.
  EXPECT_EQ(back.Title, "ÄÖÜäöüß€abcdefghijklmnopqrstuv");
  EXPECT_EQ(back.Year, "1999");
  EXPECT_EQ(back.Stamp, "202612122230591");
  EXPECT_EQ(back.TrackId, 42);
  // TrackNo reads back the same value that was saved as TrackId.
  EXPECT_EQ(back.TrackNo, 42);
  EXPECT_EQ(back.Bpm, 11610);
  EXPECT_EQ(back.Category, 114);
  EXPECT_TRUE(back.GetLocked(ifLocked));
  for (int i = 1; i <= kStageCount; ++i) {
    // Position -1 and INT32_MIN survive the round trip, so the stage fields keep the full signed
    // 32-bit range.
    EXPECT_EQ(back.GetStageValue(i, ifStagePos), -1);
    EXPECT_EQ(back.GetStageName(i, ifStageName), "ÄÖÜäöüß€abcdefghijklmnopqrstuv");
    EXPECT_EQ(back.GetStageValue(i, ifStageBpm), INT32_MIN);
    EXPECT_TRUE(back.GetStageLock(i, ifStageLock));
  }
  EXPECT_TRUE(errors.messages.empty());
}

TEST_F(Mp3InfoTest, ByteLayoutOfTheTail) {
  const std::string p = dir.Write("t.mp3", Audio(2000));
  TVXMP3Info info(&settings);
  info.Load(p);
  info.SetText(ifTitle, "Tïtle");
  info.SetText(ifYear, "1999");
  info.SetText(ifVersion, "Radio edit");
  info.SetValue(ifCategory, 17);
  info.TrackId = 0x01020304;
  info.SetStageValue(2, ifStagePos, 1000);
  info.SetStageName(2, ifStageName, "Drop");
  ASSERT_TRUE(info.Save());
  const std::string f = TempDir::Read(p);
  const std::string tail = f.substr(f.size() - kFactsTailSize);
  // The first stage slot carries its magic even though stage 1 was never set, so each slot is
  // written with a header.
  EXPECT_EQ(tail.substr(0, 6), "VXSTG0");
  EXPECT_EQ(tail.substr(48, 6), "VXSTG0");
  // Stage 2 begins at offset 48: its position, 1000, follows the 6-byte magic as four bytes with
  // the low byte first.
  EXPECT_EQ(tail.substr(48 + 6, 4), std::string("\xE8\x03\0\0", 4));
  EXPECT_EQ(tail.substr(48 + 14, 5), std::string("Drop\0", 5));  // zero-filled
  // The info block sits at offset 960, after 20 stage slots of 48 bytes.
  const std::string infoBlock = tail.substr(960, 67);
  // TrackId 0x01020304 follows the magic with the low byte first.
  EXPECT_EQ(infoBlock.substr(0, 10), std::string("VXTAG0\x04\x03\x02\x01", 10));
  EXPECT_EQ(infoBlock.substr(18, 30), "Radio edit" + std::string(20, ' '));  // space-filled
  // The 128-byte ID3v1-style tag starts at offset 1027, which is 960 + 67.
  const std::string tag = tail.substr(1027);
  EXPECT_EQ(tag.substr(0, 3), "TAG");
  EXPECT_EQ(tag.substr(3, 30), "T\xEFtle" + std::string(25, ' '));  // Windows-1252 on disk
  EXPECT_EQ(tag.substr(93, 4), "1999");
  // The last byte of the tag holds the category number.
  EXPECT_EQ(tag[127], 17);
}

TEST_F(Mp3InfoTest, ForeignTagKeepsItsTextsAndOwnBlocksGoBetweenAudioAndTag) {
  const std::string audio = Audio(3000);
  std::string tag(128, '\0');
  tag.replace(0, 3, "TAG");
  tag.replace(3, 9, "Some Song");
  tag.replace(33, 6, "Singer");
  tag.replace(93, 4, "1987");
  // A genre number outside the known list loads as the Other category.
  tag[127] = static_cast<char>(200);  // unknown genre
  const std::string p = dir.Write("foreign.mp3", audio + tag);
  TVXMP3Info info(&settings);
  info.Load(p);
  EXPECT_TRUE(info.HasTag);
  EXPECT_FALSE(info.HasInfo);
  EXPECT_EQ(info.Title, "Some Song");
  EXPECT_EQ(info.Artist, "Singer");
  EXPECT_EQ(info.Year, "1987");
  EXPECT_EQ(info.Category, kCategoryOther);
  ASSERT_TRUE(info.Save());
  const std::string f = TempDir::Read(p);
  ASSERT_EQ(f.size(), audio.size() + kFactsTailSize);
  EXPECT_EQ(f.substr(0, audio.size()), audio);
  // The foreign tag's texts are kept and the tag stays at the very end of the file.
  EXPECT_EQ(f.substr(f.size() - 128, 12), "TAGSome Song");
  // Our stage and info blocks are placed between the audio and the foreign tag.
  EXPECT_EQ(f.substr(audio.size(), 6), "VXSTG0");
}

TEST_F(Mp3InfoTest, StagesStopAtTheFirstDamagedBlock) {
  const std::string p = dir.Write("s.wav", Audio(4000));
  TVXMP3Info info(&settings);
  info.Load(p);
  for (int i = 1; i <= kStageCount; ++i) info.SetStageValue(i, ifStagePos, i * 100);
  ASSERT_TRUE(info.Save());
  std::string f = TempDir::Read(p);
  // Offset 6 * 48 in the tail is the first byte of the seventh stage slot's magic.
  f[f.size() - kFactsTailSize + 6 * 48] = 'X';  // magic of stage 7
  dir.Write("s.wav", f);
  TVXMP3Info back(&settings);
  back.Load(p);
  // HasStages stays true because the first six slots are intact.
  EXPECT_TRUE(back.HasStages);
  EXPECT_EQ(back.GetStageValue(6, ifStagePos), 600);
  // Every slot after the damaged one reads as zero, including the intact slots 8 to 20.
  for (int i = 7; i <= kStageCount; ++i) EXPECT_EQ(back.GetStageValue(i, ifStagePos), 0) << i;
}

TEST_F(Mp3InfoTest, EmptySlotsDropTheirNameButAutoMarksKeepTempoAndLock) {
  const std::string p = dir.Write("e.wav", Audio(2000));
  TVXMP3Info info(&settings);
  info.Load(p);
  // Slot 5 gets a name and a tempo but no position, so Save treats it as empty.
  info.SetStageName(5, ifStageName, "ghost");
  info.SetStageValue(5, ifStageBpm, 12000);
  info.SetStageValue(19, ifStageBpm, 12500);
  info.SetStageLock(19, ifStageLock, true);
  info.SetStageName(19, ifStageName, "{Autostart}");
  ASSERT_TRUE(info.Save());
  // Save also changes the in-memory record: the empty slot loses its name and tempo.
  EXPECT_EQ(info.GetStageName(5, ifStageName), "");  // cleared by the save
  EXPECT_EQ(info.GetStageValue(5, ifStageBpm), 0);
  const std::string f = TempDir::Read(p);
  EXPECT_EQ(f.find("ghost"), std::string::npos);
  // Slot 19 has position 0 and a name in braces: its tempo and lock are stored but its name is
  // not.
  EXPECT_EQ(f.find("{Autostart}"), std::string::npos);  // position 0: no name written
  TVXMP3Info back(&settings);
  back.Load(p);
  EXPECT_EQ(back.GetStageValue(19, ifStageBpm), 12500);
  EXPECT_TRUE(back.GetStageLock(19, ifStageLock));
  EXPECT_EQ(back.GetStageName(19, ifStageName), "");
}

TEST_F(Mp3InfoTest, SmallFilesHaveNoBlocksAndGrowByExactlyTheTail) {
  // The sizes sit at lengths of the blocks (one tag is 128, tag plus info is 195, all three blocks
  // are 1155). Audio bytes hold no magic, so no file of these sizes is taken as carrying blocks.
  for (size_t size : {0u, 10u, 128u, 195u, 1155u}) {
    const std::string audio = Audio(size);
    const std::string p = dir.Write("small.wav", audio);
    TVXMP3Info info(&settings);
    info.Load(p);
    EXPECT_FALSE(info.HasTag || info.HasInfo || info.HasStages) << size;
    info.SetText(ifTitle, "x");
    ASSERT_TRUE(info.Save()) << size;
    const std::string f = TempDir::Read(p);
    EXPECT_EQ(f.size(), size + kFactsTailSize) << size;
    EXPECT_EQ(f.substr(0, size), audio) << size;
  }
}

TEST_F(Mp3InfoTest, AFileThatIsOnlyATailKeepsItsStagesAndItsLength) {
  // An empty track makes the whole file one tail, with no audio before it.
  const std::string p = dir.Write("empty.mp3", "");
  {
    TVXMP3Info info(&settings);
    info.Load(p);
    info.SetText(ifTitle, "First");
    info.SetStageValue(2, ifStagePos, 9000);
    ASSERT_TRUE(info.Save());
  }
  ASSERT_EQ(TempDir::Read(p).size(), kFactsTailSize);
  // Two more load-and-save rounds show the tail is recognised at offset 0 and replaced rather than
  // appended again.
  for (int round = 0; round < 2; ++round) {
    TVXMP3Info info(&settings);
    info.Load(p);
    EXPECT_TRUE(info.HasStages) << round;
    EXPECT_EQ(info.Title, "First") << round;
    EXPECT_EQ(info.GetStageValue(2, ifStagePos), 9000) << round;
    ASSERT_TRUE(info.Save());
    EXPECT_EQ(TempDir::Read(p).size(), kFactsTailSize) << round;
  }
}

TEST_F(Mp3InfoTest, StaleFlagsNeverMakeASaveOverwriteAudio) {
  const std::string first = dir.Write("a.wav", Audio(3000));
  TVXMP3Info info(&settings);
  info.Load(first);
  ASSERT_TRUE(info.Save());
  // The file is replaced behind the record's back by one without our blocks.
  const std::string audio = Audio(2500);
  // The record still believes the file ends in its tail; Save must check the file again rather
  // than trust those flags.
  dir.Write("a.wav", audio);
  ASSERT_TRUE(info.Save());
  const std::string f = TempDir::Read(first);
  // The save appended a new tail instead of overwriting the last bytes of the new audio.
  EXPECT_EQ(f.size(), audio.size() + kFactsTailSize);
  EXPECT_EQ(f.substr(0, audio.size()), audio);
}

TEST_F(Mp3InfoTest, MissingFilesAreQuiet) {
  TVXMP3Info info(&settings);
  info.SetText(ifTitle, "kept");
  info.FileName = "/old/name.wav";
  info.Load(dir.file("missing.wav"));
  // Load clears the fields before it learns that the file is missing, but it keeps the old
  // FileName.
  EXPECT_EQ(info.Title, "");  // cleared before the existence check
  EXPECT_EQ(info.FileName, "/old/name.wav");
  // Saving without a loaded file fails quietly, with no error reported.
  EXPECT_FALSE(info.Save());
  EXPECT_TRUE(errors.messages.empty());
}

TEST_F(Mp3InfoTest, TextsAreCutToTheirWidthsAndStampsLoseSeparators) {
  TVXMP3Info info(&settings);
  info.SetText(ifComment, std::string(40, 'c'));
  EXPECT_EQ(info.Comment, std::string(30, 'c'));
  info.SetText(ifYear, "2026-12");
  EXPECT_EQ(info.Year, "2026");
  // The locale's separators are used because Stamp removes exactly these characters.
  const std::string d = LocaleDateSeparator(), t = LocaleTimeSeparator();
  info.SetText(ifStamp, "12" + d + "12" + d + "2026 22" + t + "30");
  // find with an empty string would match at 0, so a character that never occurs in the stamp is
  // searched for instead when a separator is empty.
  EXPECT_EQ(info.Stamp.find(d.empty() ? "\x01" : d), std::string::npos);
  EXPECT_EQ(info.Stamp.find(t.empty() ? "\x01" : t), std::string::npos);
  // Setters and getters called with a field of the wrong kind change nothing and return zero,
  // empty or false.
  info.SetText(ifCategory, "ignored");
  info.SetValue(ifTitle, 5);
  EXPECT_EQ(info.Category, kCategoryOther);
  EXPECT_EQ(info.GetStageValue(1, ifStageName), 0);
  EXPECT_EQ(info.GetStageName(1, ifStagePos), "");
  EXPECT_FALSE(info.GetLocked(ifStageLock));
}

TEST(BpmTextTest, TwoDecimalsPointAndPaddedToSix) {
  const std::pair<int32_t, const char*> cases[] = {
      {0, "000.00"}, {9999, "099.99"},     {11610, "116.10"}, {9850, "098.50"},
      {5, "000.05"}, {123456, "1.234.56"}, {-500, "0-5.00"}};
  // Values are in hundredths: 11610 prints as "116.10" and 5 as "000.05".
  for (auto [value, text] : cases) EXPECT_EQ(FormatBpm(value), text) << value;
  TVXMP3Info info;
  info.Stage(3).Bpm = 12840;
  std::string s;
  // StageBpmStr formats the tempo of the given stage into the caller's string the same way.
  info.StageBpmStr(3, s);
  EXPECT_EQ(s, "128.40");
}

TEST(GenreTableTest, HoldsTheId3ListInOrder) {
  EXPECT_EQ(kGenres[0], "Blues");
  EXPECT_EQ(kGenres[12], "Other");
  EXPECT_EQ(kGenres[80], "Folk");
  EXPECT_EQ(kGenres[114], "Folklore");
}

TEST_F(Mp3InfoTest, DamagedCompanionLinkIsReportedAndLoadKeepsTheOldFileName) {
  // A process running as root can still write a 0444 file, so the read-only path is tested only
  // for other users.
  if (::geteuid() != 0) {
    // A normal user meets read-only tracks directly.
    const std::string track = dir.Write("ro.mp3", Audio(500));
    ::chmod(track.c_str(), 0444);
    settings.WriteString("Directory", "DataPath", dir.path().string());
    // A companion link with garbage content makes Load report one error instead of reading it.
    dir.Write("ro.mp3.LNK", "damaged link");
    TVXMP3Info info(&settings);
    info.FileName = "before";
    info.Load(track);
    ASSERT_EQ(errors.messages.size(), 1u);
    // rfind with position 0 checks that the message starts with this prefix.
    EXPECT_EQ(errors.messages[0].rfind("Error reading trackinfo.\nError type:", 0), 0u);
    EXPECT_NE(errors.messages[0].find("\nFile damaged or truncated."), std::string::npos);
    EXPECT_EQ(info.FileName, "before");
  } else {
    GTEST_SKIP() << "root can write every file; the read-only path runs as 'nobody' in app_tests";
  }
}

// ---- Tracks whose files we never write, and tags of other programs ----

// Runs a shell command quietly; true when it succeeded.
bool Shell(const std::string& cmd) {
  // std::system returns 0 only when the shell command exited successfully; the output is
  // discarded.
  return std::system((cmd + " >/dev/null 2>&1").c_str()) == 0;
}

TEST_F(Mp3InfoTest, FlacFactsGoToTheCompanionAndTheFileKeepsItsBytes) {
  const std::string wav = dir.file("tone.wav");
  const std::string flac = dir.file("Kim - Rain.flac");
  // sox makes a 0.3-second sine tone that flac then encodes with Vorbis comments.
  ASSERT_TRUE(Shell("sox -n -r 44100 -c 2 -b 16 '" + wav + "' synth 0.3 sine 440"));
  ASSERT_TRUE(
      Shell("flac -s -T TITLE=Rain -T ARTIST=Kim -T ALBUM=Clouds -T DATE=1999 "
            "-T GENRE=Techno '" +
            wav + "' -o '" + flac + "'"));
  std::filesystem::create_directories(dir.file("data"));
  settings.WriteString("Directory", "DataPath", dir.file("data"));
  const std::string before = TempDir::Read(flac);
  // The hash and the full comparison below both show the FLAC file was never written to.
  const size_t checksum = std::hash<std::string>{}(before);

  TVXMP3Info info(&settings);
  info.Load(flac);
  // Nothing of ours yet: the file's own Vorbis comments fill the record.
  EXPECT_FALSE(info.HasTag || info.HasInfo);
  EXPECT_EQ(info.Title, "Rain");
  EXPECT_EQ(info.Artist, "Kim");
  EXPECT_EQ(info.Album, "Clouds");
  EXPECT_EQ(info.Year, "1999");
  EXPECT_EQ(info.Category, 18);  // "Techno"
  info.SetValue(ifBpm, 12850);
  info.SetStageValue(3, ifStagePos, 9216);
  info.SetStageName(3, ifStageName, "drop");
  ASSERT_TRUE(info.Save());
  // The first save creates the companion and the second finds it and rewrites it.
  ASSERT_TRUE(info.Save());  // the second save rewrites the companion in place

  const std::string after = TempDir::Read(flac);
  EXPECT_EQ(std::hash<std::string>{}(after), checksum);
  EXPECT_EQ(after, before);
  const std::string link = dir.file("data/Kim - Rain.flac.lnk");
  // After saving, FileName points at the companion named after the track with ".lnk" added, inside
  // DataPath.
  EXPECT_EQ(info.FileName, link);

  TVXMP3Info again(&settings);
  // Loading the FLAC again goes to the companion, so the tempo and stage saved there come back.
  again.Load(flac);
  EXPECT_EQ(again.FileName, link);
  EXPECT_EQ(again.Bpm, 12850);
  EXPECT_EQ(again.Title, "Rain");
  EXPECT_EQ(again.Category, 18);
  EXPECT_EQ(again.GetStageValue(3, ifStagePos), 9216);
  EXPECT_EQ(again.GetStageName(3, ifStageName), "drop");
  EXPECT_TRUE(errors.messages.empty());
}

TEST_F(Mp3InfoTest, EveryCodecContainerKeepsItsFactsApart) {
  settings.WriteString("Directory", "DataPath", dir.path().string());
  // Each entry gives a file name and its leading bytes; the rest of the file is the same 3000
  // audio bytes.
  const std::pair<const char*, std::string> heads[] = {
      {"a.flac", std::string("fLaC\0\0\0\x22", 8)},
      {"a.ogg", std::string("OggS\0\2", 6) + std::string(20, '\0') + '\1' + "\1vorbis"},
      {"a.opus", std::string("OggS\0\2", 6) + std::string(20, '\0') + '\1' + "OpusHead"},
      {"a.aiff", std::string("FORM\0\0\1\0AIFF", 12)},
      {"a.m4a", std::string("\0\0\0\x20"
                            "ftypM4A ",
                            12)},
      {"renamed.mp3", std::string("fLaC\0\0\0\x22", 8)},  // the first bytes decide, not the name
  };
  for (const auto& [name, head] : heads) {
    SCOPED_TRACE(name);
    const std::string content = head + Audio(3000);
    const std::string track = dir.Write(name, content);
    TVXMP3Info info(&settings);
    info.Load(track);
    info.SetText(ifTitle, "Mine");
    ASSERT_TRUE(info.Save());
    // The track's bytes stay as they were, whatever the container.
    EXPECT_EQ(TempDir::Read(track), content);
    // The companion name follows the file name, even when the extension does not match the
    // content.
    EXPECT_EQ(info.FileName, dir.file(std::string(name) + ".lnk"));
    TVXMP3Info again(&settings);
    again.Load(track);
    EXPECT_EQ(again.Title, "Mine");
  }
}

TEST_F(Mp3InfoTest, Id3v2TagsFillOnlyAnEmptyRecord) {
  const std::string wav = dir.file("tone.wav");
  const std::string mp3 = dir.file("tagged.mp3");
  ASSERT_TRUE(Shell("sox -n -r 44100 -c 2 -b 16 '" + wav + "' synth 0.3 sine 440"));
  ASSERT_TRUE(
      Shell("lame --quiet --id3v2-only --tt 'Long Night' --ta 'The Band' --tl 'Live' "
            "--ty 2004 --tg 'House' '" +
            wav + "' '" + mp3 + "'"));
  TVXMP3Info info(&settings);
  info.Load(mp3);
  EXPECT_FALSE(info.HasTag);
  EXPECT_EQ(info.Title, "Long Night");
  EXPECT_EQ(info.Artist, "The Band");
  EXPECT_EQ(info.Album, "Live");
  EXPECT_EQ(info.Year, "2004");
  EXPECT_EQ(info.Category, 35);  // "House"
  // Once the record is ours (an MP3 still carries it in its tail), the player's texts win.
  info.SetText(ifTitle, "Short Night");
  // Saving writes a tail with our tag into the MP3 itself.
  ASSERT_TRUE(info.Save());
  TVXMP3Info again(&settings);
  again.Load(mp3);
  // Now our own tag is read, and the title set in the record wins over the ID3v2 title.
  EXPECT_TRUE(again.HasTag);
  EXPECT_EQ(again.Title, "Short Night");
  EXPECT_EQ(again.Artist, "The Band");
}

}  // namespace
}  // namespace vx
