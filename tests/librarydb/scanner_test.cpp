/*
 * Exercises Scanner on real audio files. Seeds makes one short tone per format, once per process,
 * by running sox, lame and flac, and Track copies a seed to a path and writes its tags with
 * TagLib. ScannerTest opens a fresh LibraryDb and registers the Music folder with the Collection.
 * Each Scan builds a new Scanner, so a pass sees only the disk and the database. The tests check
 * tags across formats and nested folders, rescans that go by size and time, changed, moved,
 * missing and returned counts, bad files and links, and cancellation.
 */
#include "librarydb/scanner.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <taglib/fileref.h>
#include <taglib/tag.h>
#include <taglib/tpropertymap.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>

#include "librarydb/track_file.h"
#include "support/temp_dir.h"

namespace vx {
namespace {

namespace fs = std::filesystem;
using test::TempDir;

// One short tone per format, made once per test program with sox, lame and flac.
class Seeds {
 public:
  // A function-local static, so the fixtures are made on first use and kept for the whole run.
  // SetUp asserts ok, which turns false if any command fails.
  static const Seeds& Get() {
    static const Seeds s;
    return s;
  }
  std::string Path(const std::string& format) const { return dir_.file("seed." + format); }
  bool ok = true;

 private:
  Seeds() {
    const std::string d = dir_.path().string();
    // The mp3, flac and ogg files are all made from the wav the first command writes, so this
    // order matters. Paths are single-quoted for the shell.
    for (const std::string& cmd :
         {"sox -n -r 44100 -c 2 -b 16 '" + d + "/seed.wav' synth 1.5 sine 440 vol 0.3",
          "lame --quiet -b 128 '" + d + "/seed.wav' '" + d + "/seed.mp3'",
          "flac --silent '" + d + "/seed.wav' -o '" + d + "/seed.flac'",
          "sox '" + d + "/seed.wav' '" + d + "/seed.ogg'"}) {
      // Output is discarded; only the exit status counts.
      if (std::system((cmd + " >/dev/null 2>&1").c_str()) != 0) ok = false;
    }
  }
  // Lives as long as the static Seeds, so the seed files outlast every test.
  TempDir dir_;
};

struct Tags {
  std::string artist, title, album, genre;
  unsigned year = 0;
  std::string comment;
};

// A copy of the seed of `format` at `path`, tagged.
std::string Track(const std::string& path, const std::string& format, const Tags& tags) {
  // Parent folders are created first so nested paths work. overwrite_existing lets a test retag a
  // file by calling Track again on the same path.
  fs::create_directories(fs::path(path).parent_path());
  fs::copy_file(Seeds::Get().Path(format), path, fs::copy_options::overwrite_existing);
  TagLib::FileRef f(path.c_str());
  EXPECT_FALSE(f.isNull()) << path;
  // The check above has already failed; the untagged copy is returned so the caller can carry on.
  if (f.isNull()) return path;
  f.tag()->setArtist(TagLib::String(tags.artist, TagLib::String::UTF8));
  f.tag()->setTitle(TagLib::String(tags.title, TagLib::String::UTF8));
  f.tag()->setAlbum(TagLib::String(tags.album, TagLib::String::UTF8));
  f.tag()->setGenre(TagLib::String(tags.genre, TagLib::String::UTF8));
  f.tag()->setYear(tags.year);
  f.tag()->setComment(TagLib::String(tags.comment, TagLib::String::UTF8));
  EXPECT_TRUE(f.save()) << path;
  return path;
}

class ScannerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(Seeds::Get().ok) << "sox, lame and flac make the fixtures";
    ASSERT_TRUE(db_.Open(dir_.file("library.db")));
    music_ = dir_.file("Music");
    fs::create_directories(music_);
    // Given with a trailing slash, while tracks are later expected to have a folder equal to
    // music_ without one.
    ASSERT_TRUE(c_.AddFolder(music_ + "/"));
  }
  // A new Scanner per call, so nothing but db_ carries over between scans.
  ScanReport Scan() { return Scanner(db_).Scan(); }
  std::string M(const std::string& rel) const { return music_ + "/" + rel; }

  TempDir dir_;
  LibraryDb db_;
  // Declared after db_, so it is built from an already constructed database.
  Collection c_{db_};
  std::string music_;
};

TEST_F(ScannerTest, ReadsTheTagsAndPropertiesOfEachFormatInNestedFolders) {
  struct Case {
    const char* rel;
    const char* format;
    Tags tags;
  };
  const Case cases[] = {
      {"House/a.mp3", "mp3", {"Ana", "Deep One", "Nights", "House", 2019, ""}},
      {"House/Old/b.flac", "flac", {"Björk Tribute", "Hyperballad", "Covers", "Pop", 1996, ""}},
      {"c.ogg", "ogg", {"Cé", "Ogg Title", "", "Techno", 2024, "first take"}},
      {"Wave/d.wav", "wav", {"Dee", "Wave Title", "W", "", 0, ""}},
  };
  for (const auto& c : cases) Track(M(c.rel), c.format, c.tags);
  // Neither the text file nor anything under a dot folder may count: files and added must both be
  // 4.
  std::ofstream(M("House/notes.txt")) << "not music";
  Track(M(".hidden/e.mp3"), "mp3", {"Hidden", "", "", "", 0, ""});

  const ScanReport r = Scan();
  EXPECT_EQ(r.files, 4);
  EXPECT_EQ(r.added, 4);
  // The message is only evaluated when the check fails, so front() is not reached on an empty
  // list.
  EXPECT_TRUE(r.problems.empty()) << r.problems.front().first << ": " << r.problems.front().second;
  EXPECT_EQ(c_.TrackCount(), 4);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.rel);
    const auto t = c_.TrackByPath(M(c.rel));
    ASSERT_TRUE(t);
    EXPECT_EQ(t->artist, c.tags.artist);
    EXPECT_EQ(t->title, c.tags.title);
    EXPECT_EQ(t->album, c.tags.album);
    EXPECT_EQ(t->genre, c.tags.genre);
    EXPECT_EQ(t->year, static_cast<int>(c.tags.year));
    EXPECT_EQ(t->comment, c.tags.comment);
    EXPECT_EQ(t->format, c.format);
    EXPECT_EQ(t->folder, music_);
    // The seeds are 1.5 s at 44100 Hz, so every format must report about that.
    EXPECT_NEAR(t->seconds, 1.5, 0.1);
    EXPECT_EQ(t->sampleRate, 44100);
    EXPECT_GT(t->bitRate, 0);
    EXPECT_EQ(t->size, static_cast<int64_t>(fs::file_size(M(c.rel))));
    EXPECT_TRUE(t->unreadable.empty()) << t->unreadable;
  }
}

TEST_F(ScannerTest, ARescanOfUnchangedFilesGoesBySizeAndTimeAlone) {
  const std::string a = Track(M("a.mp3"), "mp3", {"A", "Before", "", "", 0, ""});
  Track(M("sub/b.flac"), "flac", {"B", "Bee", "", "", 0, ""});
  ASSERT_EQ(Scan().added, 2);

  // Same size and time, other bytes: a rescan does not open the file, so it does not notice.
  const auto when = fs::last_write_time(a);
  const auto size = fs::file_size(a);
  std::ofstream(a, std::ios::binary | std::ios::trunc) << std::string(size, 'x');
  fs::last_write_time(a, when);
  ScanReport r = Scan();
  EXPECT_EQ(r.files, 2);
  EXPECT_EQ(r.unchanged, 2);
  EXPECT_EQ(r.added + r.changed + r.moved + r.missing, 0);
  EXPECT_EQ(c_.TrackByPath(a)->title, "Before");

  // A new time: read again, and now found unreadable, with the reason, and not lost.
  fs::last_write_time(a, when + std::chrono::seconds(5));
  // Now the file is read, counted as changed and reported, and its row stays with a non-empty
  // reason.
  r = Scan();
  EXPECT_EQ(r.changed, 1);
  ASSERT_EQ(r.problems.size(), 1u);
  EXPECT_EQ(r.problems[0].first, a);
  EXPECT_NE(c_.TrackByPath(a)->unreadable, "");
}

TEST_F(ScannerTest, ChangedMovedMissingAndBackAgain) {
  const std::string a = Track(M("a.mp3"), "mp3", {"A", "Alpha", "X", "", 0, ""});
  const std::string b = Track(M("b.flac"), "flac", {"B", "Beta", "X", "", 0, ""});
  const std::string c = Track(M("c.ogg"), "ogg", {"C", "Gamma", "X", "", 0, ""});
  ASSERT_EQ(Scan().added, 3);
  const int64_t idA = c_.TrackByPath(a)->id, idB = c_.TrackByPath(b)->id;
  const int64_t idC = c_.TrackByPath(c)->id;
  const int64_t crate = c_.CreateList(ListKind::kCrate, "Peak");
  ASSERT_TRUE(c_.AddToList(crate, {idA, idB, idC}));
  ASSERT_TRUE(c_.SetRating(idB, 5));

  // Retagged; renamed into another folder; the third taken away.
  Track(a, "mp3", {"A", "Alpha (edit)", "X", "", 0, ""});
  // The time is pushed 3 s forward so this rescan sees a new time.
  fs::last_write_time(a, fs::last_write_time(a) + std::chrono::seconds(3));
  const std::string b2 = M("Moved/beta renamed.flac");
  fs::create_directories(M("Moved"));
  fs::rename(b, b2);
  // The new location is outside Music, so c.ogg leaves the scanned tree instead of moving within
  // it.
  const std::string kept = dir_.file("away.ogg");
  fs::rename(c, kept);
  // The moved file keeps its row, id, rating and crate place, and nothing is added. The taken file
  // stays in the crate, flagged missing, so the count is still 3.
  ScanReport r = Scan();
  EXPECT_EQ(r.changed, 1);
  EXPECT_EQ(r.moved, 1);
  EXPECT_EQ(r.added, 0);
  EXPECT_EQ(r.missing, 1);
  EXPECT_EQ(c_.Track(idA)->title, "Alpha (edit)");
  EXPECT_EQ(c_.Track(idB)->path, b2);
  EXPECT_EQ(c_.Track(idB)->rating, 5);
  EXPECT_FALSE(c_.TrackByPath(b));
  EXPECT_TRUE(c_.Track(idC)->missing);
  EXPECT_EQ(c_.ListTrackIds(crate), (std::vector<int64_t>{idA, idB, idC}));
  EXPECT_EQ(c_.TrackCount(), 3);

  // The file comes back: the same row, in its crate.
  fs::rename(kept, c);
  // The missing row is flagged present again and counted as returned, not added.
  r = Scan();
  EXPECT_EQ(r.returned, 1);
  EXPECT_EQ(r.missing + r.added, 0);
  EXPECT_FALSE(c_.Track(idC)->missing);
}

TEST_F(ScannerTest, BadInputIsListedOrSkippedAndNothingHangs) {
  Track(M("good.mp3"), "mp3", {"G", "Good", "", "", 0, ""});
  // The empty file and 5000 bytes of noise are expected to be the only two problems.
  std::ofstream(M("empty.mp3")).close();
  std::ofstream(M("noise.flac"), std::ios::binary) << std::string(5000, '\x42');
  fs::create_directories(M("loop"));
  fs::create_directory_symlink(music_, M("loop/back"));  // a loop up the tree
  fs::create_symlink(M("nowhere.mp3"), M("dangling.mp3"));
  const std::string odd = M(std::string("caf\xe9-\xff.mp3"));  // Latin-1, not UTF-8
  Track(odd, "mp3", {"Odd", "Name", "", "", 0, ""});
  const std::string huge = M("huge.mp3");
  Track(huge, "mp3", {"Huge", "Tag", "", "", 0, std::string(1 << 20, 'c')});

  const ScanReport r = Scan();
  EXPECT_EQ(r.files, 5);  // the loop is walked once, the dangling link is nothing
  std::map<std::string, std::string> problems(r.problems.begin(), r.problems.end());
  EXPECT_EQ(problems.size(), 2u);
  EXPECT_EQ(problems[M("empty.mp3")], "the file is empty");
  EXPECT_NE(problems[M("noise.flac")], "");
  EXPECT_EQ(c_.TrackByPath(odd)->title, "Name");
  const auto h = c_.TrackByPath(huge);
  ASSERT_TRUE(h);
  // The 1 MiB comment must be cut to exactly kMaxTagBytes.
  EXPECT_EQ(h->comment.size(), kMaxTagBytes);
  // A problem file still gets a row, with its reason stored.
  EXPECT_EQ(c_.TrackByPath(M("empty.mp3"))->unreadable, "the file is empty");

  // The music folder itself goes (a drive taken out): its tracks are marked, never deleted.
  fs::rename(music_, dir_.file("unplugged"));
  // With the folder gone, one problem is reported for the folder itself and all 5 rows are flagged
  // missing. TrackCount(false) leaves missing rows out, while the default call counts them.
  const ScanReport gone = Scan();
  ASSERT_EQ(gone.problems.size(), 1u);
  EXPECT_EQ(gone.problems[0].first, music_);
  EXPECT_EQ(gone.missing, 5);
  EXPECT_EQ(c_.TrackCount(false), 0);
  EXPECT_EQ(c_.TrackCount(), 5);
}

TEST_F(ScannerTest, ACancelledScanKeepsWhatItFoundAndMarksNothingMissing) {
  Track(M("one/a.mp3"), "mp3", {"A", "", "", "", 0, ""});
  Track(M("two/b.mp3"), "mp3", {"B", "", "", "", 0, ""});
  ASSERT_EQ(Scan().added, 2);
  // c.mp3 is new, so a cancelled pass may or may not have added it; the final count allows for
  // either.
  Track(M("one/c.mp3"), "mp3", {"C", "", "", "", 0, ""});
  Scanner s(db_);
  int folders = 0;
  // Stopped when the second folder is reached.
  s.SetProgress([&](int64_t, const std::string&) {
    // Cancel is called from inside the progress callback, on its third call.
    if (++folders == 3) s.Cancel();
  });
  const ScanReport r = s.Scan();
  EXPECT_TRUE(r.cancelled);
  EXPECT_EQ(r.missing, 0);
  // Rows the pass never reached stay present: the present count is the two earlier tracks plus
  // whatever this pass added.
  EXPECT_EQ(c_.TrackCount(false), 2 + r.added);
}

TEST(TrackFileTest, KnowsTheFormatsTheDecksPlay) {
  const std::pair<const char*, bool> cases[] = {
      {"a.mp3", true},      {"b.MP3", true}, {"c.FlAc", true},     {"d.opus", true},
      {"e.aiff", true},     {"f.m4a", true}, {"g.txt", false},     {"h", false},
      {"dir.mp3/x", false}, {".mp3", true},  {"i.wav.bak", false},
  };
  // Matching is by the last extension, case-insensitively. ".mp3" alone counts, while "dir.mp3/x"
  // and "i.wav.bak" do not.
  for (const auto& [name, yes] : cases) EXPECT_EQ(IsTrackFileName(name), yes) << name;
}

}  // namespace
}  // namespace vx
