// Backups of the library database and recovery of a damaged one.
#include <sqlite3.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <filesystem>

#include "librarydb/db_schema.h"
#include "librarydb/library_db.h"
#include "librarydb/sql.h"

namespace vx {
namespace {

namespace fs = std::filesystem;
using sql::Exec;
using sql::Statement;

std::string Stamp() {
  const std::time_t t = std::time(nullptr);
  std::tm tm{};
  gmtime_r(&t, &tm);
  char buf[32];
  std::strftime(buf, sizeof buf, "%Y%m%d-%H%M%S", &tm);
  return buf;
}

// Copies the whole of `from` into `to` (both open) by SQLite's online backup.
bool CopyDatabase(sqlite3* from, sqlite3* to, std::string& why) {
  sqlite3_backup* b = sqlite3_backup_init(to, "main", from, "main");
  if (!b) {
    why = sqlite3_errmsg(to);
    return false;
  }
  // All pages in one step: the source is small enough, and a step that sees the source change
  // restarts by itself.
  const int rc = sqlite3_backup_step(b, -1);
  sqlite3_backup_finish(b);
  if (rc != SQLITE_DONE) {
    why = sqlite3_errstr(rc);
    return false;
  }
  return true;
}

// A file name as an SQLite URI, so that it can be opened read-only by ATTACH.
std::string FileUri(const std::string& path) {
  std::string uri = "file:";
  for (const unsigned char c : path) {
    if (c == '%' || c == '?' || c == '#' || c < 0x20) {
      char hex[4];
      std::snprintf(hex, sizeof hex, "%%%02X", c);
      uri += hex;
    } else {
      uri += static_cast<char>(c);
    }
  }
  return uri;
}

int ColumnCount(sqlite3* db, const std::string& schema, const std::string& table) {
  // Table names come from our own list; the schema name is "main" or "damaged".
  Statement s(db, "SELECT count(*) FROM pragma_table_info(?1, ?2)");
  s.Bind(1, table);
  s.Bind(2, schema);
  return s.Step() == SQLITE_ROW ? static_cast<int>(s.Int(0)) : 0;
}

}  // namespace

std::string LibraryDb::BackupDir() const {
  return (fs::path(path_).parent_path() / "backups").string();
}

std::vector<std::string> LibraryDb::Backups() const {
  std::vector<std::string> found;
  const std::string prefix = fs::path(path_).stem().string() + "-";
  std::error_code ec;
  for (fs::directory_iterator it(BackupDir(), ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().string();
    if (name.rfind(prefix, 0) == 0 && it->path().extension() == ".db")
      found.push_back(it->path().string());
  }
  // The names hold the time (UTC) and a counter, so they sort by age.
  std::sort(found.rbegin(), found.rend());
  return found;
}

std::string LibraryDb::BackupNow() {
  std::lock_guard<std::mutex> g(lock_);
  std::string why;
  std::string made = BackupLocked(why);
  if (made.empty()) message_ = "No backup of the library database could be made (" + why + ").";
  return made;
}

std::string LibraryDb::BackupLocked(std::string& why) {
  if (!db_) {
    why = "the database is not open";
    return "";
  }
  std::error_code ec;
  fs::create_directories(BackupDir(), ec);
  const std::string base =
      (fs::path(BackupDir()) / (fs::path(path_).stem().string() + "-" + Stamp())).string();
  std::string target;
  for (int n = 0; n < 100 && target.empty(); ++n) {
    char count[8];
    std::snprintf(count, sizeof count, "-%02d.db", n);
    if (!fs::exists(base + count, ec)) target = base + count;
  }
  if (target.empty()) {
    why = "too many backups this second";
    return "";
  }
  // Written under another name and renamed when complete: a kill mid-way never leaves a
  // partial file that looks like the newest backup.
  const std::string partial = target + ".partial";
  sqlite3* out = nullptr;
  bool ok = sqlite3_open_v2(partial.c_str(), &out, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE,
                            nullptr) == SQLITE_OK;
  if (!ok) why = out ? sqlite3_errmsg(out) : "cannot create " + partial;
  ok = ok && CopyDatabase(db_, out, why);
  // A backup is one self-contained file.
  ok = ok && Exec(out, "PRAGMA journal_mode=DELETE", &why);
  sqlite3_close_v2(out);
  if (ok) fs::rename(partial, target, ec);
  if (!ok || ec) {
    if (ec) why = ec.message();
    fs::remove(partial, ec);
    return "";
  }
  const auto all = Backups();
  for (size_t i = kBackupsKept; i < all.size(); ++i) fs::remove(all[i], ec);
  return target;
}

void LibraryDb::BackupIfDue() {
  // An empty database holds nothing worth a copy, and a copy of it would hide older ones.
  const std::string rows =
      sql::Single(db_,
                  "SELECT (SELECT count(*) FROM tracks) + (SELECT count(*) FROM collection) + "
                  "(SELECT count(*) FROM lists) + (SELECT count(*) FROM history)");
  if (rows.empty() || rows == "0") return;
  const auto all = Backups();
  std::error_code ec;
  if (!all.empty()) {
    const auto when = fs::last_write_time(all.front(), ec);
    const auto age = fs::file_time_type::clock::now() - when;
    if (!ec && age < std::chrono::seconds(kBackupEverySeconds)) return;
  }
  std::string why;
  if (BackupLocked(why).empty())
    message_ = "No backup of the library database could be made (" + why + ").";
}

std::string LibraryDb::MoveAside(const std::string& path) {
  const std::string aside = path + ".damaged-" + Stamp();
  std::error_code ec;
  for (const char* part : {"", "-wal", "-shm"}) {
    const std::string from = path + part;
    if (fs::exists(from, ec)) fs::rename(from, aside + part, ec);
  }
  return aside;
}

std::string LibraryDb::Recover(const std::string& damaged, const std::string& why) {
  std::string restored;
  for (const auto& backup : Backups()) {
    sqlite3* in = nullptr;
    std::string ignored;
    const bool opened =
        sqlite3_open_v2(backup.c_str(), &in, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK &&
        sql::Single(in, "PRAGMA quick_check") == "ok";
    const bool copied = opened && CopyDatabase(in, db_, ignored);
    sqlite3_close_v2(in);
    if (copied) {
      restored = backup;
      break;
    }
  }
  // The backup may be of an older schema; and it brought its own journal mode.
  std::string stepWhy;
  Failure failure = Failure::kNone;
  Exec(db_, "PRAGMA journal_mode=WAL");
  Migrate(stepWhy, failure);

  // Then every row of ours that the damaged file still gives, over the backup's: they are newer.
  // Row by row, by rowid, so that a damaged page loses only the rows on it.
  int64_t read = 0;
  const std::string attach = "ATTACH DATABASE ?1 AS damaged";
  {
    Statement a(db_, attach);
    a.Bind(1, FileUri(damaged) + "?mode=ro");
    a.Step();
  }
  // A plain BEGIN: an immediate one would ask for a write lock on the read-only file too.
  Exec(db_, "BEGIN");
  {
    for (int t = 0; t < kRecoverableTableCount; ++t) {
      const std::string table = kRecoverableTables[t];
      const int columns = ColumnCount(db_, "main", table);
      if (columns == 0 || ColumnCount(db_, "damaged", table) != columns) continue;
      std::string marks;
      for (int c = 0; c < columns; ++c) marks += c ? ",?" : "?";
      Statement ids(db_, "SELECT rowid FROM damaged." + table + " ORDER BY rowid");
      Statement row(db_, "SELECT * FROM damaged." + table + " WHERE rowid = ?1");
      Statement put(db_, "INSERT OR REPLACE INTO main." + table + " VALUES (" + marks + ")");
      while (ids.Step() == SQLITE_ROW) {
        row.Reset();
        row.Bind(1, ids.Int(0));
        if (row.Step() != SQLITE_ROW) continue;
        put.Reset();
        for (int c = 0; c < columns; ++c)
          sqlite3_bind_value(put.get(), c + 1, sqlite3_column_value(row.get(), c));
        if (put.Done()) ++read;
      }
    }
  }
  Exec(db_, "COMMIT");
  Exec(db_, "DETACH DATABASE damaged");

  std::string text = "The library database " + path_ + " was damaged (" + why +
                     "); the damaged file is kept as " + damaged + ". ";
  if (!restored.empty())
    text += "The collection was restored from the backup " + restored;
  else
    text += "No backup could be read";
  if (read > 0)
    text += (restored.empty() ? ", but " : ", and ") + std::to_string(read) +
            " entries were read back from the damaged file.";
  else if (!restored.empty())
    text +=
        "; nothing more could be read from the damaged file: changes since the backup are "
        "lost.";
  else
    text += " and nothing could be read from the damaged file: the library starts empty.";
  return text;
}

}  // namespace vx
