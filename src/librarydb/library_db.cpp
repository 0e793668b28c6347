#include "librarydb/library_db.h"

#include <sqlite3.h>

#include <chrono>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <vector>

#include "librarydb/analysis_blob.h"
#include "librarydb/db_schema.h"
#include "librarydb/sql.h"

namespace vx {
namespace {

// ReadRecord relies on this column order: index 0 is path, so the analysis fields start at first +
// 1. Changing this list means moving the offsets in ReadRecord with it.
constexpr const char* kColumns =
    "path, audio_hash, seconds, bpm, first_beat, beat_period, drifting, musical_key, "
    "key_strength, loudness_lufs, peak_dbtp, gain_db, details";

using sql::Exec;
using sql::Statement;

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
  // A stored key outside -1..23 is handed back as -1 rather than passed on.
  if (a.key.key < -1 || a.key.key > 23) a.key.key = -1;
  a.key.strength = sqlite3_column_double(s, first + 8);
  a.loudness.integratedLufs = sqlite3_column_double(s, first + 9);
  a.loudness.truePeakDbtp = sqlite3_column_double(s, first + 10);
  a.loudness.gainDb = sqlite3_column_double(s, first + 11);
  const auto* blob = static_cast<const char*>(sqlite3_column_blob(s, first + 12));
  const int size = sqlite3_column_bytes(s, first + 12);
  // A NULL blob comes back as a null pointer, so it is decoded as an empty view. ok then tells
  // whether the details decoded, and the callers drop the record when it is false.
  ok = DecodeAnalysisDetails(
      std::string_view(blob ? blob : "", blob ? static_cast<size_t>(size) : 0), a);
  return a;
}

}  // namespace

// Example: with VINYRA_LIBRARY_DB and XDG_DATA_HOME unset and HOME=/home/dj, the result is
// /home/dj/.local/share/Vinyra/library.db. With all three unset or empty, it is
// ./Vinyra/library.db, relative to the working directory.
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

std::string LibraryDb::Path() const {
  std::lock_guard<std::mutex> g(lock_);
  return path_;
}

bool LibraryDb::Open(const std::string& path) {
  // Close runs before lock_ is taken because Close takes the same non-recursive mutex itself;
  // holding it here first would deadlock.
  Close();
  std::lock_guard<std::mutex> g(lock_);
  path_ = path;
  message_.clear();
  std::error_code ec;
  const auto parent = std::filesystem::path(path).parent_path();
  // A failure to create the folder is ignored here and surfaces as an open failure with its own
  // reason.
  if (!parent.empty()) std::filesystem::create_directories(parent, ec);
  std::string why;
  Failure failure = OpenFile(path, why);
  // BackupIfDue is called only after a clean open, never for a file that was refused or damaged.
  if (failure == Failure::kNone) {
    BackupIfDue();
    return true;
  }
  const std::string notKept =
      " It was left as it is; the collection and analysis results are not available this "
      "session.";
  // Busy, newer and other failures leave the file untouched and return false with db_ null. Only
  // kDamaged falls through to the move-aside below.
  switch (failure) {
    case Failure::kBusy:
      message_ = "The library database " + path + " is locked by another program (" + why + ")." +
                 notKept + " Close the other program and start again.";
      return false;
    case Failure::kNewer:
      message_ = "The library database " + path + " was made by a newer version of Vinyra (" + why +
                 ")." + notKept;
      return false;
    case Failure::kDamaged:
      break;
    default:
      message_ = "The library database " + path + " cannot be used (" + why + ")." + notKept;
      return false;
  }
  // Not a database we can read: keep the file for whoever wants to look at it, and bring back
  // what the backups and the readable parts of it hold.
  const std::string aside = MoveAside(path);
  std::string fresh;
  // Opening the freed path creates an empty file and migrates it from version 0, so the new
  // database has the full current schema before Recover fills it.
  if (OpenFile(path, fresh) != Failure::kNone) {
    message_ = "The library database " + path + " was damaged (" + why + ") and kept as " + aside +
               "; a new one cannot be made (" + fresh + ")." + notKept;
    return false;
  }
  message_ = Recover(aside, why);
  // True even when little came back; the text Recover returns is what tells the DJ what was found.
  return true;
}

LibraryDb::Failure LibraryDb::OpenFile(const std::string& path, std::string& why) {
  why.clear();
  // Any connection left from an earlier attempt is closed first, so Open can call this twice: once
  // for the damaged file and once for the fresh one.
  if (db_) sqlite3_close_v2(db_);
  db_ = nullptr;
  auto classify = [](int code) {
    // Extended result codes keep the primary code in the low 8 bits, so SQLITE_BUSY_SNAPSHOT is
    // classed as busy and SQLITE_CORRUPT_VTAB as damaged.
    code &= 0xff;
    if (code == SQLITE_BUSY || code == SQLITE_LOCKED) return Failure::kBusy;
    if (code == SQLITE_CORRUPT || code == SQLITE_NOTADB) return Failure::kDamaged;
    return Failure::kOther;
  };
  sqlite3* db = nullptr;
  const int rc = sqlite3_open_v2(
      path.c_str(), &db,
      SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_FULLMUTEX | SQLITE_OPEN_URI,
      nullptr);
  if (rc != SQLITE_OK) {
    // sqlite3_open_v2 may return a handle even on failure. Its message is more specific than the
    // generic text for the code, and the handle must still be closed.
    why = db ? sqlite3_errmsg(db) : sqlite3_errstr(rc);
    sqlite3_close_v2(db);
    return classify(rc);
  }
  sqlite3_busy_timeout(db, busyMs_);
  db_ = db;
  Failure failure = Failure::kNone;
  // A damaged file shows here at the latest: the header, the schema or a page fails.
  {
    // Opening alone can succeed on a damaged file. quick_check reads the file now, so damage is
    // classed as kDamaged here rather than failing later queries.
    Statement check(db_, "PRAGMA quick_check");
    if (!check.ok() || check.Step() != SQLITE_ROW) {
      why = sqlite3_errmsg(db_);
      failure = classify(sqlite3_errcode(db_));
    } else if (check.Text(0) != "ok") {
      why = check.Text(0);
      failure = Failure::kDamaged;
    }
  }
  if (failure == Failure::kNone && !Exec(db_, "PRAGMA journal_mode=WAL", &why))
    failure = classify(sqlite3_errcode(db_));
  if (failure == Failure::kNone && !Exec(db_, "PRAGMA synchronous=NORMAL", &why))
    failure = classify(sqlite3_errcode(db_));
  if (failure == Failure::kNone && !Exec(db_, "PRAGMA foreign_keys=ON", &why))
    failure = classify(sqlite3_errcode(db_));
  // Migrate reports through why and failure, so its return value is not needed here.
  if (failure == Failure::kNone) Migrate(why, failure);
  // On any failure the connection is closed and db_ cleared, so a refused file leaves the object
  // closed.
  if (failure == Failure::kNone) return failure;
  sqlite3_close_v2(db_);
  db_ = nullptr;
  return failure;
}

// fail keeps a reason Exec already set, otherwise takes SQLite's current message. It then classes
// the error the same way OpenFile does.
bool LibraryDb::Migrate(std::string& why, Failure& failure) {
  auto fail = [&] {
    const int code = sqlite3_errcode(db_) & 0xff;
    if (why.empty()) why = sqlite3_errmsg(db_);
    failure = code == SQLITE_BUSY || code == SQLITE_LOCKED      ? Failure::kBusy
              : code == SQLITE_CORRUPT || code == SQLITE_NOTADB ? Failure::kDamaged
                                                                : Failure::kOther;
    return false;
  };
  int version = 0;
  {
    Statement v(db_, "PRAGMA user_version");
    if (v.Step() != SQLITE_ROW) return fail();
    version = static_cast<int>(v.Int(0));
  }
  // A file from a newer schema is refused rather than used, since its tables may not match what
  // this code reads and writes.
  if (version > kSchemaVersion) {
    why = "schema version " + std::to_string(version) + ", this one reads up to " +
          std::to_string(kSchemaVersion);
    failure = Failure::kNewer;
    return false;
  }
  // Example: a file at version 0 runs step 0 and sets user_version 1, then step 1 and sets 2. If
  // step 1 fails, the file stays at version 1 with step 0's tables kept.
  for (; version < kSchemaVersion; ++version) {
    // Each step and its version number commit together, so a kill mid-way leaves the old one.
    const std::string bump = "PRAGMA user_version=" + std::to_string(version + 1);
    const bool ok = sql::Transaction(db_, [&] {
      return Exec(db_, kSchemaSteps[version], &why) && Exec(db_, bump.c_str(), &why);
    });
    if (!ok) return fail();
  }
  return true;
}

bool LibraryDb::Store(const std::string& path, const analysis::TrackAnalysis& a) {
  std::lock_guard<std::mutex> g(lock_);
  if (!db_) return false;
  const std::string details = EncodeAnalysisDetails(a);
  // An empty encoding is refused before any write, so no row is ever stored with empty details.
  if (details.empty()) return false;
  return sql::Transaction(db_, [&] {
    bool ok = true;
    {
      // A record of the same audio whose file no longer exists belongs to this track now.
      Statement same(db_, "SELECT path FROM tracks WHERE audio_hash = ?1 AND path <> ?2");
      ok = same.ok();
      if (ok) {
        same.Bind(1, static_cast<int64_t>(a.audioHash));
        same.Bind(2, path);
        // Paths are gathered first and deleted only after the SELECT has finished stepping, so no
        // rows of the table are removed while the query over it is still running.
        std::vector<std::string> gone;
        while (same.Step() == SQLITE_ROW) {
          const auto* p = reinterpret_cast<const char*>(sqlite3_column_text(same.get(), 0));
          std::error_code ec;
          // exists with an error code returns false on error, so a path whose existence cannot be
          // checked is also treated as gone.
          if (p && !std::filesystem::exists(p, ec)) gone.emplace_back(p);
        }
        for (const auto& old : gone) {
          Statement drop(db_, "DELETE FROM tracks WHERE path = ?1");
          drop.Bind(1, old);
          // Once one delete fails, the short-circuit skips the rest and the whole change is
          // reported as failed.
          ok = ok && drop.ok() && drop.Step() == SQLITE_DONE;
        }
      }
    }
    if (ok) {
      // A path already stored is updated in place and keeps its row id; analysed_at is set to the
      // current time either way.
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
    return ok;
  });
}

// Returns nothing when the database is closed, when no row has this path, or when its details blob
// does not decode.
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

// The hash index is not unique, so when several rows share a hash only the first row SQLite
// returns is used. The hash is bound as its signed 64-bit bit pattern, the same way Store wrote
// it.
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

bool LibraryDb::Write(const std::function<bool(sqlite3*)>& change) {
  std::lock_guard<std::mutex> g(lock_);
  // Fails without calling change when the database is not open; otherwise change's result decides
  // whether sql::Transaction keeps the work.
  return db_ && sql::Transaction(db_, [&] { return change(db_); });
}

bool LibraryDb::CheckIntegrity() {
  std::lock_guard<std::mutex> g(lock_);
  if (!db_) return false;
  // integrity_check examines the whole file, more thoroughly than the quick_check run at open, and
  // answers with the single row ok when it finds nothing.
  Statement s(db_, "PRAGMA integrity_check");
  if (!s.ok() || s.Step() != SQLITE_ROW) return false;
  const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(s.get(), 0));
  return text && std::string(text) == "ok";
}

}  // namespace vx
