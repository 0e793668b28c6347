// The library database: the DJ's collection (music folders, tracks and their tags, ratings,
// colours, crates, playlists, history) and the analysis results (tempo, grid, key, loudness,
// waveform summary) per track, found by path and, after a track was moved or renamed, by the
// hash of its decoded audio. SQLite in WAL mode; the schema carries a version and is migrated
// forward on open.
// What the DJ made here exists nowhere else, so every change is one transaction, a copy is kept
// (SQLite's online backup: at open when the newest is a day old, the last few kept), and a
// damaged file is moved aside and recovered from: the newest backup, then every row still
// readable in the damaged file, with a message saying so. A database that is locked or made by
// a newer program is left as it is.
// Threads: every call may come from any thread; calls are serialised on the one connection.
#pragma once

#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "analysis/track_analysis.h"

struct sqlite3;

namespace vx {

class LibraryDb {
 public:
  static constexpr int kSchemaVersion = 2;
  static constexpr int kBackupsKept = 5;
  static constexpr int64_t kBackupEverySeconds = 24 * 3600;

  // VINYRA_LIBRARY_DB, else $XDG_DATA_HOME/Vinyra/library.db (~/.local/share by default).
  static std::string DefaultPath();

  LibraryDb() = default;
  ~LibraryDb();
  LibraryDb(const LibraryDb&) = delete;
  LibraryDb& operator=(const LibraryDb&) = delete;

  // How long a call waits for another program's lock before it gives up (default 5 s).
  void SetBusyTimeoutMs(int ms) { busyMs_ = ms; }

  // Opens or creates the database at `path`. False only when no usable database could be
  // had; then lookups find nothing and stores do nothing. Message() tells what happened.
  bool Open(const std::string& path);
  void Close();
  bool IsOpen() const;
  std::string Message() const;
  std::string Path() const;

  // Keeps the analysis of the track at `path`; a record of the same audio whose file is gone
  // is taken over (the track was moved or renamed).
  bool Store(const std::string& path, const analysis::TrackAnalysis& a);
  std::optional<analysis::TrackAnalysis> Find(const std::string& path);
  // The record of the audio with this hash and the path it was stored under.
  std::optional<std::pair<std::string, analysis::TrackAnalysis>> FindByHash(uint64_t hash);
  // SQLite's own integrity check of the whole file.
  bool CheckIntegrity();

  // Backups: a copy of the whole database now, by SQLite's online backup (readers and the
  // program go on meanwhile), in BackupDir(); the oldest beyond kBackupsKept are removed.
  // Returns the new file, "" when none could be made (Message() says why).
  std::string BackupNow();
  std::string BackupDir() const;
  // Newest first.
  std::vector<std::string> Backups() const;

  // The connection under the database's lock, for the collection's own queries: one holder at
  // a time, from any thread. db() is null when the database is not open.
  class Locked {
   public:
    sqlite3* db() const { return db_; }

   private:
    friend class LibraryDb;
    Locked(std::mutex& m, sqlite3* db) : guard_(m), db_(db) {}
    std::unique_lock<std::mutex> guard_;
    sqlite3* db_;
  };
  Locked Lock() { return Locked(lock_, db_); }
  // Runs `change` under the lock as one transaction (all or nothing); false when the database
  // is not open or `change` returned false.
  bool Write(const std::function<bool(sqlite3*)>& change);

 private:
  enum class Failure { kNone, kBusy, kNewer, kDamaged, kOther };
  Failure OpenFile(const std::string& path, std::string& why);
  bool Migrate(std::string& why, Failure& failure);
  std::string MoveAside(const std::string& path);
  // After `damaged` was moved aside and a new file made at path_: the newest backup that opens,
  // then what rows can be read from `damaged`. Returns the message for the DJ.
  std::string Recover(const std::string& damaged, const std::string& why);
  std::string BackupLocked(std::string& why);
  void BackupIfDue();

  mutable std::mutex lock_;
  sqlite3* db_ = nullptr;
  std::string path_;
  std::string message_;
  int busyMs_ = 5000;
};

}  // namespace vx
