// The library database: analysis results (tempo, grid, key, loudness, waveform summary) per
// track, found by path and, after a track was moved or renamed, by the hash of its decoded
// audio. SQLite in WAL mode; the schema carries a version and is migrated forward on open.
// The database is a cache: a damaged or unreadable file is moved aside (kept with a
// ".damaged-<time>" suffix) and a new one made, with a message, so the program always goes on.
// Threads: every call may come from any thread; calls are serialised on the one connection.
#pragma once

#include <cstdint>
#include <mutex>
#include <optional>
#include <string>

#include "analysis/track_analysis.h"

struct sqlite3;

namespace vx {

class LibraryDb {
 public:
  static constexpr int kSchemaVersion = 1;

  // VINYRA_LIBRARY_DB, else $XDG_DATA_HOME/Vinyra/library.db (~/.local/share by default).
  static std::string DefaultPath();

  LibraryDb() = default;
  ~LibraryDb();
  LibraryDb(const LibraryDb&) = delete;
  LibraryDb& operator=(const LibraryDb&) = delete;

  // Opens or creates the database at `path`. False only when no usable database could be
  // had; then lookups find nothing and stores do nothing. Message() tells what happened.
  bool Open(const std::string& path);
  void Close();
  bool IsOpen() const;
  std::string Message() const;

  // Keeps the analysis of the track at `path`; a record of the same audio whose file is gone
  // is taken over (the track was moved or renamed).
  bool Store(const std::string& path, const analysis::TrackAnalysis& a);
  std::optional<analysis::TrackAnalysis> Find(const std::string& path);
  // The record of the audio with this hash and the path it was stored under.
  std::optional<std::pair<std::string, analysis::TrackAnalysis>> FindByHash(uint64_t hash);
  // SQLite's own integrity check of the whole file.
  bool CheckIntegrity();

 private:
  // `damaged`: the failure says the file is not a readable database (not that it is busy).
  bool OpenFile(const std::string& path, std::string& why, bool& damaged);
  bool Migrate(std::string& why);
  void MoveAside(const std::string& path);

  mutable std::mutex lock_;
  sqlite3* db_ = nullptr;
  std::string path_;
  std::string message_;
};

}  // namespace vx
