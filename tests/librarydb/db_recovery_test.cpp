// What the DJ made in the library database survives kills, damage, old schemas and other
// programs holding the file.
#include <gtest/gtest.h>
#include <signal.h>
#include <sqlite3.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

#include "librarydb/analysis_blob.h"
#include "librarydb/collection.h"
#include "librarydb/library_db.h"
#include "support/temp_dir.h"

namespace vx {
namespace {

namespace fs = std::filesystem;
using test::TempDir;

// Builds n tracks with distinct paths under /music, artists cycling over seven names, and sizes
// 1000+i; ids are left for PutTracks to fill.
std::vector<CollectionTrack> Tracks(int n, const std::string& prefix) {
  std::vector<CollectionTrack> out;
  for (int i = 0; i < n; ++i) {
    CollectionTrack t;
    t.path = "/music/" + prefix + std::to_string(i) + ".mp3";
    t.folder = "/music";
    t.artist = "Artist " + std::to_string(i % 7);
    t.title = prefix + " title " + std::to_string(i);
    t.size = 1000 + i;
    out.push_back(t);
  }
  return out;
}

// An analysis whose hash and bpm vary per call; the beat period is 60/bpm, so 120 bpm gives 0.5 s.
analysis::TrackAnalysis Analysis(uint64_t hash, double bpm) {
  analysis::TrackAnalysis a;
  a.seconds = 200;
  a.audioHash = hash;
  a.grid = {bpm, 0.1, 60.0 / bpm, false, {0.1, 0.6}};
  a.key = {5, 0.7};
  a.loudness = {-8, -0.5, -6};
  // Values that do not compress, so that each record spans pages of its own.
  uint32_t x = static_cast<uint32_t>(hash) * 2654435761u + 1;
  for (int i = 0; i < 1500; ++i) {
    // A linear congruential step; each of the 1500 overview entries takes the four bytes of x.
    x = x * 1664525u + 1013904223u;
    a.waveform.overview.push_back({static_cast<uint8_t>(x >> 24), static_cast<uint8_t>(x >> 16),
                                   static_cast<uint8_t>(x >> 8), static_cast<uint8_t>(x)});
  }
  return a;
}

// A crate "Warm-up" of the first `n` tracks of a fresh collection at `path`.
std::vector<int64_t> MakeCrate(LibraryDb& db, int n, const std::string& name = "Warm-up") {
  Collection c(db);
  auto tracks = Tracks(n, name);
  EXPECT_TRUE(c.PutTracks(tracks));
  std::vector<int64_t> ids;
  for (const auto& t : tracks) ids.push_back(t.id);
  const int64_t crate = c.CreateList(ListKind::kCrate, name);
  EXPECT_GT(crate, 0);
  EXPECT_TRUE(c.AddToList(crate, ids));
  return ids;
}

// Returns 0 for a missing crate too, so an absent crate and an empty one look the same.
size_t CrateSize(LibraryDb& db, const std::string& name) {
  Collection c(db);
  auto list = c.FindList(ListKind::kCrate, name);
  return list ? c.ListTrackIds(list->id).size() : 0;
}

// Moves the file's modification time back, so the backup looks older than it is.
void Age(const std::string& file, std::chrono::hours by) {
  fs::last_write_time(file, fs::last_write_time(file) - by);
}

TEST(LibraryBackupTest, CopiesAtOpenAtMostDailyAndKeepsTheLastFew) {
  TempDir dir;
  const std::string path = dir.file("library.db");
  {
    LibraryDb db;
    ASSERT_TRUE(db.Open(path));
    EXPECT_TRUE(db.Backups().empty());  // nothing worth copying yet
    MakeCrate(db, 3);
  }
  LibraryDb db;
  ASSERT_TRUE(db.Open(path));
  // This Open copies because the first session left a crate behind.
  ASSERT_EQ(db.Backups().size(), 1u);
  // The copy is a whole database of its own, with the crate in it.
  {
    sqlite3* copy = nullptr;
    ASSERT_EQ(sqlite3_open_v2(db.Backups()[0].c_str(), &copy, SQLITE_OPEN_READONLY, nullptr),
              SQLITE_OK);
    sqlite3_stmt* s = nullptr;
    // Reads the copy directly with sqlite: three list entries, one per track in the crate.
    sqlite3_prepare_v2(copy, "SELECT count(*) FROM list_tracks", -1, &s, nullptr);
    ASSERT_EQ(sqlite3_step(s), SQLITE_ROW);
    EXPECT_EQ(sqlite3_column_int(s, 0), 3);
    sqlite3_finalize(s);
    sqlite3_close(copy);
  }
  db.Close();
  ASSERT_TRUE(db.Open(path));
  EXPECT_EQ(db.Backups().size(), 1u) << "a second copy within the day";
  // 25 hours is more than a day, so the next Open makes a new copy.
  Age(db.Backups()[0], std::chrono::hours(25));
  db.Close();
  ASSERT_TRUE(db.Open(path));
  EXPECT_EQ(db.Backups().size(), 2u);
  // BackupNow returns the copy's path, empty on failure. Two more than are kept, so the oldest
  // must be pruned.
  for (int i = 0; i < LibraryDb::kBackupsKept + 2; ++i) ASSERT_NE(db.BackupNow(), "");
  const auto kept = db.Backups();
  ASSERT_EQ(kept.size(), static_cast<size_t>(LibraryDb::kBackupsKept));
  // Newest first, and no partial copy left behind.
  EXPECT_GT(kept.front(), kept.back());
  // Only finished .db files remain in the backup directory.
  for (const auto& e : fs::directory_iterator(db.BackupDir()))
    EXPECT_EQ(e.path().extension(), ".db") << e.path();
}

TEST(LibraryBackupTest, RestoresTheNewestBackupWhenTheFileIsNoLongerADatabase) {
  TempDir dir;
  const std::string path = dir.file("library.db");
  std::string backup;
  {
    LibraryDb db;
    ASSERT_TRUE(db.Open(path));
    MakeCrate(db, 4);
    backup = db.BackupNow();
    ASSERT_NE(backup, "");
    // Written after the backup, so it is what the restore is expected to lose.
    MakeCrate(db, 2, "After the backup");
  }
  // The first pages overwritten: the header and the schema are gone.
  {
    std::fstream f(path, std::ios::in | std::ios::out | std::ios::binary);
    // 8192 bytes of one filler byte over the start of the file.
    const std::string junk(8192, '\x5a');
    f.write(junk.data(), static_cast<std::streamsize>(junk.size()));
  }
  LibraryDb db;
  ASSERT_TRUE(db.Open(path));
  const std::string m = db.Message();
  EXPECT_NE(m.find("damaged"), std::string::npos) << m;
  EXPECT_NE(m.find(backup), std::string::npos) << m;
  EXPECT_NE(m.find("changes since the backup are lost"), std::string::npos) << m;
  // The crate comes from the backup, with its four tracks.
  EXPECT_EQ(CrateSize(db, "Warm-up"), 4u);
  EXPECT_TRUE(db.CheckIntegrity());
  // The damaged file is kept beside it for whoever wants to look.
  bool kept = false;
  for (const auto& e : fs::directory_iterator(dir.path()))
    kept = kept || e.path().filename().string().rfind("library.db.damaged-", 0) == 0;
  EXPECT_TRUE(kept);
  // And the restored database is current and usable.
  Collection c(db);
  EXPECT_GT(c.CreateList(ListKind::kPlaylist, "Tonight"), 0);
}

TEST(LibraryBackupTest, ReadsBackTheRowsOfADamagedFileThatAreStillReadable) {
  TempDir dir;
  const std::string path = dir.file("library.db");
  std::vector<int64_t> ids;
  {
    LibraryDb db;
    ASSERT_TRUE(db.Open(path));
    // Analyses first, so that their pages lie before the collection's in the file.
    for (int i = 0; i < 300; ++i)
      ASSERT_TRUE(db.Store("/music/a" + std::to_string(i) + ".mp3", Analysis(i + 1, 120)));
    ids = MakeCrate(db, 50);
    Collection(db).SetRating(ids[7], 5);
    sqlite3* raw = nullptr;
    sqlite3_open(path.c_str(), &raw);
    // Moves the WAL into the main file and empties it, so the overwrite below hits the only copy
    // of the data.
    sqlite3_exec(raw, "PRAGMA wal_checkpoint(TRUNCATE)", nullptr, nullptr, nullptr);
    sqlite3_close(raw);
  }
  // No backup yet: the first Open had nothing to copy, so recovery has only the damaged file.
  ASSERT_FALSE(fs::exists(dir.file("backups")));
  // One page among the analyses overwritten.
  const auto size = fs::file_size(path);
  // At least 40 pages of 4096 bytes, so page 20 lies among the analyses written first.
  ASSERT_GT(size, 40u * 4096);
  {
    std::fstream f(path, std::ios::in | std::ios::out | std::ios::binary);
    // Assumes 4096-byte pages.
    f.seekp(20 * 4096);
    const std::string junk(4096, '\xa5');
    f.write(junk.data(), static_cast<std::streamsize>(junk.size()));
  }
  LibraryDb db;
  ASSERT_TRUE(db.Open(path));
  const std::string m = db.Message();
  EXPECT_NE(m.find("No backup could be read"), std::string::npos) << m;
  EXPECT_NE(m.find("read back from the damaged file"), std::string::npos) << m;
  // The collection pages were untouched, so all 50 entries and the rating come back.
  EXPECT_EQ(CrateSize(db, "Warm-up"), 50u);
  EXPECT_EQ(Collection(db).Track(ids[7])->rating, 5);
  int analyses = 0;
  for (int i = 0; i < 300; ++i)
    analyses += db.Find("/music/a" + std::to_string(i) + ".mp3") ? 1 : 0;
  // One overwritten page loses some analyses, but most of the 300 are read back.
  EXPECT_GT(analyses, 250);
  EXPECT_TRUE(db.CheckIntegrity());
}

TEST(LibraryBackupTest, LeavesADatabaseLockedByAnotherProgramAlone) {
  TempDir dir;
  const std::string path = dir.file("library.db");
  {
    LibraryDb db;
    ASSERT_TRUE(db.Open(path));
    MakeCrate(db, 2);
  }
  sqlite3* other = nullptr;
  ASSERT_EQ(sqlite3_open(path.c_str(), &other), SQLITE_OK);
  // Exclusive locking mode plus an open write transaction keeps the lock until ROLLBACK.
  ASSERT_EQ(sqlite3_exec(other,
                         "PRAGMA locking_mode=EXCLUSIVE; BEGIN EXCLUSIVE; UPDATE collection SET "
                         "rating = 1",
                         nullptr, nullptr, nullptr),
            SQLITE_OK);
  const auto before = fs::file_size(path);
  {
    LibraryDb db;
    // A short busy timeout so Open gives up quickly instead of waiting.
    db.SetBusyTimeoutMs(50);
    EXPECT_FALSE(db.Open(path));
    EXPECT_NE(db.Message().find("locked by another program"), std::string::npos) << db.Message();
  }
  sqlite3_exec(other, "ROLLBACK", nullptr, nullptr, nullptr);
  sqlite3_close(other);
  // Same size and no damaged- file: a locked file is neither written, replaced nor set aside.
  EXPECT_EQ(fs::file_size(path), before);
  for (const auto& e : fs::directory_iterator(dir.path()))
    EXPECT_EQ(e.path().filename().string().find("damaged"), std::string::npos);
  LibraryDb db;
  ASSERT_TRUE(db.Open(path));
  EXPECT_EQ(CrateSize(db, "Warm-up"), 2u);
}

TEST(LibraryBackupTest, MigratesAFirstVersionFileKeepingEveryAnalysis) {
  TempDir dir;
  const std::string path = dir.file("library.db");
  // A file as the first version left it: the analysis table only.
  sqlite3* raw = nullptr;
  ASSERT_EQ(sqlite3_open(path.c_str(), &raw), SQLITE_OK);
  // user_version 1 marks the first schema for migration.
  ASSERT_EQ(sqlite3_exec(raw,
                         "PRAGMA journal_mode=WAL; CREATE TABLE tracks (id INTEGER PRIMARY KEY, "
                         "path TEXT NOT NULL UNIQUE, audio_hash INTEGER NOT NULL, analysed_at "
                         "INTEGER NOT NULL, seconds REAL NOT NULL, bpm REAL NOT NULL, first_beat "
                         "REAL NOT NULL, beat_period REAL NOT NULL, drifting INTEGER NOT NULL, "
                         "musical_key INTEGER NOT NULL, key_strength REAL NOT NULL, loudness_lufs "
                         "REAL NOT NULL, peak_dbtp REAL NOT NULL, gain_db REAL NOT NULL, details "
                         "BLOB NOT NULL); CREATE INDEX tracks_by_hash ON tracks(audio_hash); "
                         "PRAGMA user_version=1;",
                         nullptr, nullptr, nullptr),
            SQLITE_OK);
  sqlite3_stmt* put = nullptr;
  // Every column but path, hash, bpm, period and details is fixed.
  sqlite3_prepare_v2(raw,
                     "INSERT INTO tracks VALUES (NULL, ?1, ?2, 0, 200, ?3, 0.1, ?4, 0, 5, 0.7, -8, "
                     "-0.5, -6, ?5)",
                     -1, &put, nullptr);
  for (int i = 0; i < 20; ++i) {
    const auto a = Analysis(1000 + i, 100 + i);
    const std::string blob = EncodeAnalysisDetails(a);
    const std::string p = "/music/old" + std::to_string(i) + ".flac";
    // Reset before rebinding for each row.
    sqlite3_reset(put);
    sqlite3_bind_text(put, 1, p.c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_bind_int64(put, 2, static_cast<sqlite3_int64>(a.audioHash));
    sqlite3_bind_double(put, 3, a.grid.bpm);
    sqlite3_bind_double(put, 4, a.grid.period);
    // SQLITE_TRANSIENT makes sqlite copy, since blob and p end with this iteration.
    sqlite3_bind_blob(put, 5, blob.data(), static_cast<int>(blob.size()), SQLITE_TRANSIENT);
    ASSERT_EQ(sqlite3_step(put), SQLITE_DONE);
  }
  sqlite3_finalize(put);
  sqlite3_close(raw);

  LibraryDb db;
  ASSERT_TRUE(db.Open(path));
  // A migration leaves no message.
  EXPECT_EQ(db.Message(), "");
  for (int i = 0; i < 20; ++i) {
    auto a = db.Find("/music/old" + std::to_string(i) + ".flac");
    ASSERT_TRUE(a) << i;
    EXPECT_EQ(a->grid.bpm, 100 + i);
    EXPECT_EQ(a->audioHash, 1000u + i);
    // The details blob survives migration whole, all 1500 entries.
    EXPECT_EQ(a->waveform.overview.size(), 1500u);
  }
  // The collection joins them.
  Collection c(db);
  auto tracks = Tracks(1, "old");
  tracks[0].path = "/music/old3.flac";
  // A path that already has an analysis: the track joins it, analysed with bpm 100+3.
  ASSERT_TRUE(c.PutTracks(tracks));
  const auto t = c.TrackByPath("/music/old3.flac");
  ASSERT_TRUE(t);
  EXPECT_TRUE(t->analysed);
  EXPECT_EQ(t->bpm, 103);
}

TEST(LibraryBackupTest, AKillWhileTheDjEditsListsLosesAtMostTheChangeInProgress) {
  TempDir dir;
  const std::string path = dir.file("library.db");
  std::vector<int64_t> ids;
  {
    LibraryDb db;
    ASSERT_TRUE(db.Open(path));
    ids = MakeCrate(db, 10);
  }
  // The child writes one byte once it has done enough changes.
  int pipefd[2];
  ASSERT_EQ(pipe(pipefd), 0);
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    close(pipefd[0]);
    LibraryDb db;
    // _exit keeps the child from running the parent's exit handlers and test machinery.
    if (!db.Open(path)) _exit(2);
    Collection c(db);
    const int64_t playlist = c.CreateList(ListKind::kPlaylist, "Set");
    // Never ends by itself; only the kill stops it.
    for (int round = 0;; ++round) {
      // Each change: ten tracks appended at once, then a crate made with them.
      c.AddToList(playlist, ids);
      c.AddToList(c.CreateList(ListKind::kCrate, "Crate " + std::to_string(round)), ids);
      // After round 20, 21 appends of ten are done; the (void)! cast drops write's result.
      if (round == 20) (void)!write(pipefd[1], "x", 1);
    }
  }
  close(pipefd[1]);
  char ready = 0;
  ASSERT_EQ(read(pipefd[0], &ready, 1), 1) << "the writer did not get going";
  close(pipefd[0]);
  ASSERT_EQ(kill(child, SIGKILL), 0);
  int status = 0;
  waitpid(child, &status, 0);
  // Signalled, not exited: the kill, not the child, ended it.
  ASSERT_TRUE(WIFSIGNALED(status)) << "the writer stopped by itself";

  LibraryDb db;
  ASSERT_TRUE(db.Open(path));
  EXPECT_EQ(db.Message(), "");
  EXPECT_TRUE(db.CheckIntegrity());
  Collection c(db);
  const auto playlist = c.FindList(ListKind::kPlaylist, "Set");
  ASSERT_TRUE(playlist);
  const auto entries = c.ListTrackIds(playlist->id);
  // 21 rounds of ten tracks.
  EXPECT_GE(entries.size(), 210u);
  // Each append adds ten at once, so a remainder would mean part of one was kept.
  EXPECT_EQ(entries.size() % ids.size(), 0u) << "a change was kept in part";
  for (const auto& crate : c.Lists(ListKind::kCrate))
    EXPECT_TRUE(crate.count == 0 || crate.count == 10) << crate.name << " " << crate.count;
  EXPECT_EQ(CrateSize(db, "Warm-up"), 10u);
}

}  // namespace
}  // namespace vx
