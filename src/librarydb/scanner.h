// The scan of the music folders into the collection. Incremental: a file whose size and
// modification time are those stored costs one stat; new files are read (tags, length, rate),
// changed ones read again, moved or renamed ones recognised by size and tags and their row moved
// (so its lists, history and rating follow), vanished ones marked missing, never deleted.
// Directory symbolic links are followed once (a loop is walked no further); a file that
// vanishes during the scan is skipped; one that cannot be read is kept with its reason.
// Threads: runs on the caller's thread (a worker, never the UI thread); Cancel() from any.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "librarydb/collection.h"

namespace vx {

struct ScanReport {
  int64_t files = 0;      // track files seen
  int64_t unchanged = 0;  // by their stat alone
  int64_t added = 0, changed = 0, moved = 0, missing = 0, returned = 0;
  // Files that could not be read (they are in the collection with the reason) and folders
  // that could not be listed.
  std::vector<std::pair<std::string, std::string>> problems;
  bool cancelled = false;
};

class Scanner {
 public:
  explicit Scanner(LibraryDb& db) : db_(db), collection_(db) {}

  // Called now and then with the files seen so far and the folder being read.
  void SetProgress(std::function<void(int64_t files, const std::string& folder)> progress) {
    progress_ = std::move(progress);
  }
  void Cancel() { cancel_ = true; }

  // Scans `folders` (all music folders when empty). What was found before a cancel is kept;
  // nothing is marked missing by a cancelled scan, since its walk was not complete.
  ScanReport Scan(std::vector<std::string> folders = {});

 private:
  LibraryDb& db_;
  Collection collection_;
  std::atomic<bool> cancel_{false};
  std::function<void(int64_t, const std::string&)> progress_;
};

}  // namespace vx
