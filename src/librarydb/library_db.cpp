#include "librarydb/library_db.h"

#include <sqlite3.h>

#include <chrono>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <vector>

#include "librarydb/analysis_blob.h"

namespace vx {
namespace {

// Schema steps: entry i brings a database from version i to version i + 1.
const char* const kMigrations[] = {
    R"sql(
      CREATE TABLE tracks (
        id INTEGER PRIMARY KEY,
        path TEXT NOT NULL UNIQUE,
        audio_hash INTEGER NOT NULL,
        analysed_at INTEGER NOT NULL,
        seconds REAL NOT NULL,
        bpm REAL NOT NULL,
        first_beat REAL NOT NULL,
        beat_period REAL NOT NULL,
        drifting INTEGER NOT NULL,
        musical_key INTEGER NOT NULL,
        key_strength REAL NOT NULL,
        loudness_lufs REAL NOT NULL,
        peak_dbtp REAL NOT NULL,
        gain_db REAL NOT NULL,
        details BLOB NOT NULL
      );
      CREATE INDEX tracks_by_hash ON tracks(audio_hash);
    )sql",
};
constexpr int kMigrationCount = sizeof kMigrations / sizeof kMigrations[0];
static_assert(kMigrationCount == LibraryDb::kSchemaVersion);

constexpr const char* kColumns =
    "path, audio_hash, seconds, bpm, first_beat, beat_period, drifting, musical_key, "
    "key_strength, loudness_lufs, peak_dbtp, gain_db, details";

// A prepared statement that finalises itself.
class Statement {
 public:
  Statement(sqlite3* db, const char* sql) {
    ok_ = sqlite3_prepare_v2(db, sql, -1, &s_, nullptr) == SQLITE_OK;
  }
  ~Statement() { sqlite3_finalize(s_); }
  Statement(const Statement&) = delete;
  Statement& operator=(const Statement&) = delete;
  bool ok() const { return ok_; }
  sqlite3_stmt* get() { return s_; }
  void Bind(int i, const std::string& text) {
    sqlite3_bind_text(s_, i, text.data(), static_cast<int>(text.size()), SQLITE_TRANSIENT);
  }
  void Bind(int i, int64_t v) { sqlite3_bind_int64(s_, i, v); }
  void Bind(int i, double v) { sqlite3_bind_double(s_, i, v); }
  void BindBlob(int i, const std::string& bytes) {
    sqlite3_bind_blob(s_, i, bytes.data(), static_cast<int>(bytes.size()), SQLITE_TRANSIENT);
  }
  int Step() { return sqlite3_step(s_); }

 private:
  sqlite3_stmt* s_ = nullptr;
  bool ok_ = false;
};

bool Exec(sqlite3* db, const char* sql, std::string* why = nullptr) {
  char* err = nullptr;
  const int rc = sqlite3_exec(db, sql, nullptr, nullptr, &err);
  if (rc != SQLITE_OK && why) *why = err ? err : sqlite3_errstr(rc);
  sqlite3_free(err);
  return rc == SQLITE_OK;
}

std::string Stamp() {
  const std::time_t t = std::time(nullptr);
  std::tm tm{};
  localtime_r(&t, &tm);
  char buf[32];
  std::strftime(buf, sizeof buf, "%Y%m%d-%H%M%S", &tm);
  return buf;
}

// Reads the columns in kColumns order, from `first` on.
analysis::TrackAnalysis ReadRecord(sqlite3_stmt* s, int first, bool& ok) {
  analysis::TrackAnalysis a;
  a.audioHash = static_cast<uint64_t>(sqlite3_column_int64(s, first + 1));
  a.seconds = sqlite3_column_double(s, first + 2);
  a.grid.bpm = sqlite3_column_double(s, first + 3);
  a.grid.firstBeat = sqlite3_column_double(s, first + 4);
  a.grid.period = sqlite3_column_double(s, first + 5);
  a.grid.drifting = sqlite3_column_int(s, first + 6) != 0;
  a.key.key = sqlite3_column_int(s, first + 7);
  if (a.key.key < -1 || a.key.key > 23) a.key.key = -1;
  a.key.strength = sqlite3_column_double(s, first + 8);
  a.loudness.integratedLufs = sqlite3_column_double(s, first + 9);
  a.loudness.truePeakDbtp = sqlite3_column_double(s, first + 10);
  a.loudness.gainDb = sqlite3_column_double(s, first + 11);
  const auto* blob = static_cast<const char*>(sqlite3_column_blob(s, first + 12));
  const int size = sqlite3_column_bytes(s, first + 12);
  ok = DecodeAnalysisDetails(
      std::string_view(blob ? blob : "", blob ? static_cast<size_t>(size) : 0), a);
  return a;
}

}  // namespace

std::string LibraryDb::DefaultPath() {
  if (const char* p = std::getenv("VINYRA_LIBRARY_DB"); p && *p) return p;
  std::string base = ".";
  if (const char* x = std::getenv("XDG_DATA_HOME"); x && *x)
    base = x;
  else if (const char* h = std::getenv("HOME"); h && *h)
    base = std::string(h) + "/.local/share";
  return base + "/Vinyra/library.db";
}

LibraryDb::~LibraryDb() {
  Close();
}

void LibraryDb::Close() {
  std::lock_guard<std::mutex> g(lock_);
  if (db_) sqlite3_close_v2(db_);
  db_ = nullptr;
}

bool LibraryDb::IsOpen() const {
  std::lock_guard<std::mutex> g(lock_);
  return db_ != nullptr;
}

std::string LibraryDb::Message() const {
  std::lock_guard<std::mutex> g(lock_);
  return message_;
}

bool LibraryDb::Open(const std::string& path) {
  Close();
  std::lock_guard<std::mutex> g(lock_);
  path_ = path;
  message_.clear();
  std::error_code ec;
  const auto parent = std::filesystem::path(path).parent_path();
  if (!parent.empty()) std::filesystem::create_directories(parent, ec);
  std::string why;
  bool damaged = false;
  if (OpenFile(path, why, damaged)) return true;
  if (!damaged) {
    // Busy, locked, not writable, or made by a newer program: the file is left as it is.
    message_ = "The library database " + path + " cannot be used (" + why +
               "); analysis results are not kept this session.";
    return false;
  }
  // Not a database we can read: keep the file for whoever wants to look at it, start afresh.
  MoveAside(path);
  const std::string first = why;
  if (OpenFile(path, why, damaged)) {
    message_ = "The library database " + path + " could not be read (" + first +
               "); it was moved aside and a new one was made. Tracks will be analysed again.";
    return true;
  }
  message_ = "The library database " + path + " cannot be used (" + why +
             "); analysis results are not kept this session.";
  return false;
}

bool LibraryDb::OpenFile(const std::string& path, std::string& why, bool& damaged) {
  why.clear();
  damaged = false;
  if (db_) sqlite3_close_v2(db_);
  db_ = nullptr;
  sqlite3* db = nullptr;
  const int rc =
      sqlite3_open_v2(path.c_str(), &db,
                      SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_FULLMUTEX, nullptr);
  if (rc != SQLITE_OK) {
    why = db ? sqlite3_errmsg(db) : sqlite3_errstr(rc);
    damaged = (rc & 0xff) == SQLITE_CORRUPT || (rc & 0xff) == SQLITE_NOTADB;
    sqlite3_close_v2(db);
    return false;
  }
  sqlite3_busy_timeout(db, 5000);
  db_ = db;
  // A damaged file shows here at the latest: the header, the schema or a page fails.
  {
    Statement check(db_, "PRAGMA quick_check");
    if (!check.ok() || check.Step() != SQLITE_ROW) {
      why = sqlite3_errmsg(db_);
    } else {
      const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(check.get(), 0));
      if (!text || std::string(text) != "ok") {
        why = text ? text : "integrity check failed";
        damaged = true;
      }
    }
  }
  if (why.empty()) Exec(db_, "PRAGMA journal_mode=WAL", &why);
  if (why.empty()) Exec(db_, "PRAGMA synchronous=NORMAL", &why);
  if (why.empty() && Migrate(why)) return true;
  const int code = sqlite3_errcode(db_) & 0xff;
  damaged = damaged || code == SQLITE_CORRUPT || code == SQLITE_NOTADB;
  sqlite3_close_v2(db_);
  db_ = nullptr;
  return false;
}

bool LibraryDb::Migrate(std::string& why) {
  int version = 0;
  {
    Statement v(db_, "PRAGMA user_version");
    if (!v.ok() || v.Step() != SQLITE_ROW) {
      why = sqlite3_errmsg(db_);
      return false;
    }
    version = sqlite3_column_int(v.get(), 0);
  }
  if (version > kSchemaVersion) {
    why = "made by a newer Vinyra, schema version " + std::to_string(version);
    return false;
  }
  for (; version < kSchemaVersion; ++version) {
    // Each step and its version number commit together, so a kill mid-way leaves the old one.
    if (!Exec(db_, "BEGIN IMMEDIATE", &why)) return false;
    const std::string bump = "PRAGMA user_version=" + std::to_string(version + 1);
    if (!Exec(db_, kMigrations[version], &why) || !Exec(db_, bump.c_str(), &why)) {
      Exec(db_, "ROLLBACK");
      return false;
    }
    if (!Exec(db_, "COMMIT", &why)) return false;
  }
  return true;
}

void LibraryDb::MoveAside(const std::string& path) {
  const std::string suffix = ".damaged-" + Stamp();
  std::error_code ec;
  for (const char* part : {"", "-wal", "-shm"}) {
    const std::string from = path + part;
    if (std::filesystem::exists(from, ec)) std::filesystem::rename(from, path + suffix + part, ec);
  }
}

bool LibraryDb::Store(const std::string& path, const analysis::TrackAnalysis& a) {
  std::lock_guard<std::mutex> g(lock_);
  if (!db_) return false;
  const std::string details = EncodeAnalysisDetails(a);
  if (details.empty()) return false;
  if (!Exec(db_, "BEGIN IMMEDIATE")) return false;
  bool ok = true;
  {
    // A record of the same audio whose file no longer exists belongs to this track now.
    Statement same(db_, "SELECT path FROM tracks WHERE audio_hash = ?1 AND path <> ?2");
    ok = same.ok();
    if (ok) {
      same.Bind(1, static_cast<int64_t>(a.audioHash));
      same.Bind(2, path);
      std::vector<std::string> gone;
      while (same.Step() == SQLITE_ROW) {
        const auto* p = reinterpret_cast<const char*>(sqlite3_column_text(same.get(), 0));
        std::error_code ec;
        if (p && !std::filesystem::exists(p, ec)) gone.emplace_back(p);
      }
      for (const auto& old : gone) {
        Statement drop(db_, "DELETE FROM tracks WHERE path = ?1");
        drop.Bind(1, old);
        ok = ok && drop.ok() && drop.Step() == SQLITE_DONE;
      }
    }
  }
  if (ok) {
    Statement put(db_,
                  "INSERT INTO tracks (path, audio_hash, analysed_at, seconds, bpm, first_beat, "
                  "beat_period, drifting, musical_key, key_strength, loudness_lufs, peak_dbtp, "
                  "gain_db, details) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12, "
                  "?13, ?14) ON CONFLICT(path) DO UPDATE SET audio_hash = excluded.audio_hash, "
                  "analysed_at = excluded.analysed_at, seconds = excluded.seconds, bpm = "
                  "excluded.bpm, first_beat = excluded.first_beat, beat_period = "
                  "excluded.beat_period, drifting = excluded.drifting, musical_key = "
                  "excluded.musical_key, key_strength = excluded.key_strength, loudness_lufs = "
                  "excluded.loudness_lufs, peak_dbtp = excluded.peak_dbtp, gain_db = "
                  "excluded.gain_db, details = excluded.details");
    ok = put.ok();
    if (ok) {
      put.Bind(1, path);
      put.Bind(2, static_cast<int64_t>(a.audioHash));
      put.Bind(3, static_cast<int64_t>(std::time(nullptr)));
      put.Bind(4, a.seconds);
      put.Bind(5, a.grid.bpm);
      put.Bind(6, a.grid.firstBeat);
      put.Bind(7, a.grid.period);
      put.Bind(8, int64_t{a.grid.drifting});
      put.Bind(9, int64_t{a.key.key});
      put.Bind(10, a.key.strength);
      put.Bind(11, a.loudness.integratedLufs);
      put.Bind(12, a.loudness.truePeakDbtp);
      put.Bind(13, a.loudness.gainDb);
      put.BindBlob(14, details);
      ok = put.Step() == SQLITE_DONE;
    }
  }
  if (!ok) {
    Exec(db_, "ROLLBACK");
    return false;
  }
  return Exec(db_, "COMMIT");
}

std::optional<analysis::TrackAnalysis> LibraryDb::Find(const std::string& path) {
  std::lock_guard<std::mutex> g(lock_);
  if (!db_) return std::nullopt;
  const std::string sql = std::string("SELECT ") + kColumns + " FROM tracks WHERE path = ?1";
  Statement s(db_, sql.c_str());
  if (!s.ok()) return std::nullopt;
  s.Bind(1, path);
  if (s.Step() != SQLITE_ROW) return std::nullopt;
  bool ok = false;
  auto a = ReadRecord(s.get(), 0, ok);
  if (!ok) return std::nullopt;
  return a;
}

std::optional<std::pair<std::string, analysis::TrackAnalysis>> LibraryDb::FindByHash(
    uint64_t hash) {
  std::lock_guard<std::mutex> g(lock_);
  if (!db_) return std::nullopt;
  const std::string sql = std::string("SELECT ") + kColumns + " FROM tracks WHERE audio_hash = ?1";
  Statement s(db_, sql.c_str());
  if (!s.ok()) return std::nullopt;
  s.Bind(1, static_cast<int64_t>(hash));
  if (s.Step() != SQLITE_ROW) return std::nullopt;
  bool ok = false;
  auto a = ReadRecord(s.get(), 0, ok);
  if (!ok) return std::nullopt;
  const auto* p = reinterpret_cast<const char*>(sqlite3_column_text(s.get(), 0));
  return std::make_pair(std::string(p ? p : ""), std::move(a));
}

bool LibraryDb::CheckIntegrity() {
  std::lock_guard<std::mutex> g(lock_);
  if (!db_) return false;
  Statement s(db_, "PRAGMA integrity_check");
  if (!s.ok() || s.Step() != SQLITE_ROW) return false;
  const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(s.get(), 0));
  return text && std::string(text) == "ok";
}

}  // namespace vx
