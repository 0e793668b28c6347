/*
 * Checks LibraryDb, which keeps track analysis by file path and finds it again by audio hash, and
 * the blob codec that packs the analysis details. Sample builds a full analysis with a large
 * waveform, and ExpectSame compares it field by field, so a Store and Find round trip is checked
 * without an equality operator. The tests cover rename detection through FindByHash, the WAL mode
 * and schema version read through raw sqlite3, moving a damaged file aside, a writer killed
 * mid-loop, truncated or altered blobs, and how DefaultPath follows the environment.
 */
#include "librarydb/library_db.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sqlite3.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <thread>

#include "librarydb/analysis_blob.h"
#include "support/temp_dir.h"

namespace vx {
namespace {

using test::TempDir;

// Builds an analysis whose blob is large enough for the compression check and for the kill test to
// interrupt. Its 18150 waveform blocks cycle their first byte through 0..255, so a decode that
// shuffles or drops blocks fails the comparison.
analysis::TrackAnalysis Sample(uint64_t hash, double bpm) {
  analysis::TrackAnalysis a;
  a.seconds = 181.5;
  a.audioHash = hash;
  // The third value is 60/bpm, the seconds per beat; at 174.5 bpm that is about 0.344 s.
  a.grid = {bpm, 0.123, 60.0 / bpm, true, {0.123, 0.6, 1.1}};
  a.key = {21, 0.8};
  a.loudness = {-9.5, -0.4, -4.5};
  for (int i = 0; i < 18150; ++i)
    a.waveform.blocks.push_back({static_cast<uint8_t>(i % 256), 1, 2, 3});
  a.waveform.overview.assign(1000, {9, 8, 7, 6});
  return a;
}

// Doubles are compared exactly, so the blob must carry them unchanged. Only the key's first field
// and four of the grid's fields are checked.
void ExpectSame(const analysis::TrackAnalysis& a, const analysis::TrackAnalysis& b) {
  EXPECT_EQ(a.audioHash, b.audioHash);
  EXPECT_EQ(a.seconds, b.seconds);
  EXPECT_EQ(a.grid.bpm, b.grid.bpm);
  EXPECT_EQ(a.grid.firstBeat, b.grid.firstBeat);
  EXPECT_EQ(a.grid.drifting, b.grid.drifting);
  EXPECT_EQ(a.grid.beats, b.grid.beats);
  EXPECT_EQ(a.key.key, b.key.key);
  EXPECT_EQ(a.loudness.integratedLufs, b.loudness.integratedLufs);
  EXPECT_EQ(a.loudness.truePeakDbtp, b.loudness.truePeakDbtp);
  EXPECT_EQ(a.loudness.gainDb, b.loudness.gainDb);
  EXPECT_EQ(a.waveform.blocks, b.waveform.blocks);
  EXPECT_EQ(a.waveform.overview, b.waveform.overview);
}

TEST(LibraryDbTest, KeepsAnalysisAndFindsAMovedTrackByItsAudio) {
  TempDir dir;
  LibraryDb db;
  ASSERT_TRUE(db.Open(dir.file("sub/library.db")));
  EXPECT_EQ(db.Message(), "");
  const std::string first = dir.Write("a.mp3", "x"), moved = dir.file("b.mp3");
  const auto a = Sample(0xfedcba9876543210ull, 174.5);
  ASSERT_TRUE(db.Store(first, a));
  ExpectSame(*db.Find(first), a);
  EXPECT_FALSE(db.Find(moved));

  // After the rename only the hash still leads to the track, and FindByHash reports the stale
  // path. Storing under the new path then replaces the old row instead of adding a second one.
  std::filesystem::rename(first, moved);
  auto found = db.FindByHash(a.audioHash);
  ASSERT_TRUE(found);
  EXPECT_EQ(found->first, first);
  ASSERT_TRUE(db.Store(moved, a));
  EXPECT_FALSE(db.Find(first));
  ExpectSame(*db.Find(moved), a);
  EXPECT_EQ(db.FindByHash(a.audioHash)->first, moved);

  // A copy (both files exist) is a track of its own.
  const std::string copy = dir.Write("c.mp3", "x");
  ASSERT_TRUE(db.Store(copy, a));
  EXPECT_TRUE(db.Find(moved));
  EXPECT_TRUE(db.Find(copy));

  // The waveform summary is stored compressed.
  EXPECT_LT(EncodeAnalysisDetails(a).size(), a.waveform.blocks.size() * 4 / 2);
}

TEST(LibraryDbTest, SetsWalAndTheSchemaVersion) {
  TempDir dir;
  const std::string path = dir.file("library.db");
  {
    // Scoped so this connection is closed before the raw sqlite3 handle opens the file.
    LibraryDb db;
    ASSERT_TRUE(db.Open(path));
  }
  sqlite3* raw = nullptr;
  ASSERT_EQ(sqlite3_open(path.c_str(), &raw), SQLITE_OK);
  auto single = [&](const char* sql) {
    sqlite3_stmt* s = nullptr;
    sqlite3_prepare_v2(raw, sql, -1, &s, nullptr);
    std::string v = sqlite3_step(s) == SQLITE_ROW
                        ? reinterpret_cast<const char*>(sqlite3_column_text(s, 0))
                        : "";
    sqlite3_finalize(s);
    return v;
  };
  EXPECT_EQ(single("PRAGMA journal_mode"), "wal");
  EXPECT_EQ(single("PRAGMA user_version"), std::to_string(LibraryDb::kSchemaVersion));
  // A database of a newer program is left alone.
  sqlite3_exec(raw, "PRAGMA user_version=99", nullptr, nullptr, nullptr);
  sqlite3_close(raw);
  // Open must refuse version 99 without touching anything: the file stays and no backups folder
  // appears.
  LibraryDb db;
  EXPECT_FALSE(db.Open(path));
  EXPECT_NE(db.Message().find("newer"), std::string::npos);
  EXPECT_TRUE(std::filesystem::exists(path));
  EXPECT_FALSE(std::filesystem::exists(dir.file("backups")));
}

TEST(LibraryDbTest, KeepsADamagedFileAndSaysTheLibraryStartsEmpty) {
  TempDir dir;
  // 8192 bytes of the i*37+11 pattern give a file that is neither empty nor a readable database.
  std::string garbage(8192, '\0');
  for (size_t i = 0; i < garbage.size(); ++i) garbage[i] = static_cast<char>(i * 37 + 11);
  const std::string path = dir.Write("library.db", garbage);
  LibraryDb db;
  ASSERT_TRUE(db.Open(path));
  // Without a backup and with nothing readable, the DJ is told, not left to find out.
  EXPECT_NE(db.Message().find("starts empty"), std::string::npos) << db.Message();
  bool kept = false;
  // The original is expected beside the new database, under a name starting library.db.damaged-,
  // with its bytes unchanged.
  for (const auto& e : std::filesystem::directory_iterator(dir.path())) {
    if (e.path().filename().string().rfind("library.db.damaged-", 0) == 0)
      kept = TempDir::Read(e.path().string()) == garbage;
  }
  EXPECT_TRUE(kept);
  // The fresh database that replaced the damaged one must take writes and pass the integrity
  // check.
  EXPECT_TRUE(db.Store(dir.file("t.mp3"), Sample(1, 120)));
  EXPECT_TRUE(db.CheckIntegrity());
}

TEST(LibraryDbTest, SurvivesAKillWhileWriting) {
  TempDir dir;
  const std::string path = dir.file("library.db");
  {
    LibraryDb db;
    ASSERT_TRUE(db.Open(path));
  }
  // The child writes to 50 paths in an endless loop, so only the parent's SIGKILL can stop it.
  // Exit code 2 marks a failed open, which the WIFSIGNALED check then catches.
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    LibraryDb db;
    if (!db.Open(path)) _exit(2);
    for (uint64_t i = 0;; ++i)
      db.Store(dir.file("t" + std::to_string(i % 50)), Sample(i, 100 + i % 50));
  }
  // 700 ms lets the child finish some stores before it is killed at an arbitrary point.
  std::this_thread::sleep_for(std::chrono::milliseconds(700));
  ASSERT_EQ(kill(child, SIGKILL), 0);
  int status = 0;
  waitpid(child, &status, 0);
  ASSERT_TRUE(WIFSIGNALED(status)) << "the writer stopped by itself";

  LibraryDb db;
  ASSERT_TRUE(db.Open(path));
  EXPECT_EQ(db.Message(), "");  // nothing was moved aside
  EXPECT_TRUE(db.CheckIntegrity());
  // Every row that survives must be whole, with all 18150 blocks, and at least one row must
  // survive.
  int complete = 0;
  for (int i = 0; i < 50; ++i) {
    if (auto a = db.Find(dir.file("t" + std::to_string(i)))) {
      EXPECT_EQ(a->waveform.blocks.size(), 18150u);
      ++complete;
    }
  }
  EXPECT_GT(complete, 0);
}

TEST(AnalysisBlobTest, RefusesDamagedBytes) {
  const auto a = Sample(5, 128);
  const std::string blob = EncodeAnalysisDetails(a);
  analysis::TrackAnalysis back;
  ASSERT_TRUE(DecodeAnalysisDetails(blob, back));
  EXPECT_EQ(back.waveform.blocks, a.waveform.blocks);
  // Prefixes of 0, 5 and 12 bytes, half the blob and all but the last byte must each be refused.
  for (size_t cut : {size_t{0}, size_t{5}, size_t{12}, blob.size() / 2, blob.size() - 1}) {
    analysis::TrackAnalysis t;
    EXPECT_FALSE(DecodeAnalysisDetails(std::string_view(blob).substr(0, cut), t)) << cut;
  }
  std::string flipped = blob;
  // Changing one byte must be detected, and a failed decode must leave no partial waveform in the
  // output.
  flipped[20] = static_cast<char>(flipped[20] ^ 0x5a);
  analysis::TrackAnalysis t;
  EXPECT_FALSE(DecodeAnalysisDetails(flipped, t));
  EXPECT_TRUE(t.waveform.blocks.empty());
}

// The variables are tried in order: VINYRA_LIBRARY_DB as a full path, then XDG_DATA_HOME with
// Vinyra/library.db appended, then HOME with .local/share/Vinyra/library.db. Each one is unset
// before the next is tried.
TEST(LibraryDbTest, DefaultPathFollowsTheEnvironment) {
  setenv("VINYRA_LIBRARY_DB", "/tmp/x/lib.db", 1);
  EXPECT_EQ(LibraryDb::DefaultPath(), "/tmp/x/lib.db");
  unsetenv("VINYRA_LIBRARY_DB");
  setenv("XDG_DATA_HOME", "/tmp/data", 1);
  EXPECT_EQ(LibraryDb::DefaultPath(), "/tmp/data/Vinyra/library.db");
  unsetenv("XDG_DATA_HOME");
  setenv("HOME", "/home/dj", 1);
  EXPECT_EQ(LibraryDb::DefaultPath(), "/home/dj/.local/share/Vinyra/library.db");
}

}  // namespace
}  // namespace vx
