/*
 * Walks each music folder depth-first with an explicit stack and compares each track file's size
 * and nanosecond modification time against a snapshot of the collection table read once at the
 * start. A file that matches costs one stat; any other is read with ReadTrackFile and written
 * through the collection in batches. Rows not seen by the end of the walk are first offered as the
 * source of a move to a newly added file with the same size and tags, then marked missing. The
 * snapshot map is shared by the walk, the batch flush and the final passes, which use its seen
 * flags to tell found, moved and vanished rows apart.
 */
#include "librarydb/scanner.h"

#include <dirent.h>
#include <sys/stat.h>

#include <cerrno>
#include <cmath>
#include <cstring>
#include <set>
#include <unordered_map>

#include "librarydb/sql.h"
#include "librarydb/track_file.h"

namespace vx {
namespace {

// One row of the collection as it stood before the scan, keyed by path in the snapshot map; seen
// is set when the walk finds that path, or when a move takes the row over.
struct Known {
  int64_t id = 0, size = 0, mtimeNs = 0;
  bool missing = false, seen = false;
  std::string folder, artist, title, album;
  double seconds = 0;
};

// Nanoseconds as one integer, e.g. 2 s and 5 ns give 2000000005; it is compared for equality with
// the stored mtime_ns, so both must use this same scale.
int64_t MtimeNs(const struct stat& st) {
  return static_cast<int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
}

// True only when path lies strictly inside dir: "/music/a.mp3" is under "/music", while
// "/music2/a.mp3" and "/music" itself are not, because the next character must be a slash.
bool Under(const std::string& path, const std::string& dir) {
  return path.size() > dir.size() && path.compare(0, dir.size(), dir) == 0 &&
         path[dir.size()] == '/';
}

// The same recording under another name: same size, same tags, same length.
bool SameTrack(const Known& k, const CollectionTrack& t) {
  // Size and all three tags must be equal exactly, but the lengths need only agree within half a
  // second, e.g. 241.2 and 241.6 match.
  return k.size == t.size && k.artist == t.artist && k.title == t.title && k.album == t.album &&
         std::fabs(k.seconds - t.seconds) < 0.5;
}

}  // namespace

ScanReport Scanner::Scan(std::vector<std::string> folders) {
  // Reset at the start so that a Cancel left over from an earlier scan does not stop this one.
  cancel_ = false;
  ScanReport report;
  if (folders.empty()) folders = collection_.Folders();
  // Trailing slashes are dropped so that Under and the paths built below compare alike; a lone "/"
  // is kept.
  for (auto& f : folders)
    while (f.size() > 1 && f.back() == '/') f.pop_back();

  // The snapshot is read in its own block, so the lock object ends before the walk and its file
  // reads begin.
  std::unordered_map<std::string, Known> known;
  {
    auto l = db_.Lock();
    sql::Statement s(l.db(),
                     "SELECT id, path, size, mtime_ns, missing, folder, artist, title, album, "
                     "seconds FROM collection");
    while (s.Step() == SQLITE_ROW) {
      Known k;
      k.id = s.Int(0);
      k.size = s.Int(2);
      k.mtimeNs = s.Int(3);
      k.missing = s.Int(4) != 0;
      k.folder = s.Text(5);
      k.artist = s.Text(6);
      k.title = s.Text(7);
      k.album = s.Text(8);
      k.seconds = s.Real(9);
      known.emplace(s.Text(1), std::move(k));
    }
  }

  std::vector<CollectionTrack> batch;
  std::vector<CollectionTrack> fresh;  // added this scan, perhaps moved from elsewhere
  std::vector<int64_t> returned;
  std::vector<std::string> unlisted;  // folders that could not be read: their tracks stay as is
  // Writes the batch, then keeps as fresh each track that has an id and whose path was not in the
  // snapshot; changed files that were already known are not fresh.
  auto flush = [&] {
    if (batch.empty()) return;
    collection_.PutTracks(batch);
    for (auto& t : batch)
      if (t.id && !known.count(t.path)) fresh.push_back(std::move(t));
    batch.clear();
  };

  for (const auto& root : folders) {
    // Kept per root, so the same directory reached from another root is walked again.
    std::set<std::pair<dev_t, ino_t>> visited;
    std::vector<std::string> stack{root};
    while (!stack.empty() && !cancel_) {
      const std::string dir = std::move(stack.back());
      stack.pop_back();
      struct stat ds {};
      if (::stat(dir.c_str(), &ds) != 0 || !S_ISDIR(ds.st_mode)) {
        report.problems.emplace_back(
            dir, std::string("the folder cannot be read: ") + std::strerror(errno));
        // A root that cannot be read is reported but not added to unlisted, so its rows are
        // treated below like those of vanished files.
        if (dir != root) unlisted.push_back(dir);
        continue;
      }
      // A symbolic link back up the tree is walked once.
      if (!visited.insert({ds.st_dev, ds.st_ino}).second) continue;
      DIR* d = ::opendir(dir.c_str());
      if (!d) {
        report.problems.emplace_back(
            dir, std::string("the folder cannot be listed: ") + std::strerror(errno));
        unlisted.push_back(dir);
        continue;
      }
      if (progress_) progress_(report.files, dir);
      // Checking cancel_ before each readdir ends the listing early and still reaches closedir.
      while (const dirent* e = cancel_ ? nullptr : ::readdir(d)) {
        if (e->d_name[0] == '.') continue;  // ".", "..", and hidden files and folders
        const std::string path = dir + "/" + e->d_name;
        if (e->d_type == DT_DIR) {
          stack.push_back(path);
          continue;
        }
        // DT_UNKNOWN comes from file systems that do not fill d_type; such entries and links are
        // resolved by the stat below.
        if (e->d_type != DT_REG && e->d_type != DT_LNK && e->d_type != DT_UNKNOWN) continue;
        const bool isTrack = IsTrackFileName(e->d_name);
        // A regular file with another extension is skipped without a stat; a link or an unknown
        // entry is still stat-ed, since it may be a directory.
        if (!isTrack && e->d_type == DT_REG) continue;
        struct stat st {};
        if (::stat(path.c_str(), &st) != 0) continue;  // gone meanwhile, or a dangling link
        if (S_ISDIR(st.st_mode)) {
          stack.push_back(path);
          continue;
        }
        if (!isTrack || !S_ISREG(st.st_mode)) continue;
        ++report.files;
        const int64_t mtime = MtimeNs(st);
        auto it = known.find(path);
        if (it != known.end()) {
          it->second.seen = true;
          // With the same size and mtime the tags are not read again; a row marked missing whose
          // file is back unchanged is only flagged as returned, not rewritten.
          if (it->second.size == st.st_size && it->second.mtimeNs == mtime) {
            if (it->second.missing)
              returned.push_back(it->second.id);
            else
              ++report.unchanged;
            continue;
          }
          ++report.changed;
        }
        CollectionTrack t;
        t.path = path;
        t.folder = root;
        t.size = st.st_size;
        t.mtimeNs = mtime;
        ReadTrackFile(t);
        // Compared with the exact text that ReadTrackFile sets when its own stat fails.
        if (t.unreadable == "the file cannot be found") {
          // Undoes the count made above; the row stays seen, so it is not marked missing either.
          if (it != known.end()) --report.changed;
          continue;  // vanished while being read: the next scan sees what became of it
        }
        if (!t.unreadable.empty()) report.problems.emplace_back(path, t.unreadable);
        if (it != known.end() && it->second.missing) returned.push_back(it->second.id);
        batch.push_back(std::move(t));
        // Writes every 256 tracks, so the batch stays bounded during long scans.
        if (batch.size() >= 256) flush();
        if (progress_ && report.files % 100 == 0) progress_(report.files, dir);
      }
      ::closedir(d);
    }
  }
  flush();
  report.cancelled = cancel_;
  // A cancelled walk is incomplete, so the move and missing passes are skipped.
  if (report.cancelled) return report;

  // Rows not seen: moved (a new file of the same size and tags), else missing.
  std::unordered_multimap<int64_t, std::pair<const std::string*, Known*>> gone;
  // Each row not seen goes into gone, keyed by size, unless it lies under a folder that could not
  // be listed.
  for (auto& [path, k] : known) {
    if (k.seen) continue;
    bool scanned = false;
    for (const auto& root : folders) scanned = scanned || Under(path, root);
    bool skipped = false;
    for (const auto& dir : unlisted) skipped = skipped || Under(path, dir);
    if (skipped) continue;
    if (!scanned) {
      // Of another folder: it counts as gone only when its file is.
      struct stat st {};
      // A row outside the scanned folders becomes a move candidate only when this scan added
      // something and its file no longer exists.
      if (fresh.empty() || ::stat(path.c_str(), &st) == 0) continue;
    }
    gone.emplace(k.size, std::make_pair(&path, &k));
  }
  std::vector<int64_t> missing;
  // Each fresh track takes over the first gone row of its size that SameTrack accepts; the search
  // stops at that row even when TakeOver fails.
  for (const auto& t : fresh) {
    auto [b, e] = gone.equal_range(t.size);
    for (auto it = b; it != e; ++it) {
      Known& k = *it->second.second;
      if (!SameTrack(k, t)) continue;
      if (collection_.TakeOver(k.id, t)) {
        ++report.moved;
        k.seen = true;
      }
      break;
    }
  }
  for (auto& [size, entry] : gone) {
    Known& k = *entry.second;
    if (k.seen || k.missing) continue;
    bool scanned = false;
    for (const auto& root : folders) scanned = scanned || Under(*entry.first, root);
    // Rows outside the scanned folders were only move candidates and are never marked missing
    // here; rows already missing are not marked again.
    if (scanned) missing.push_back(k.id);
  }
  // Moved files were first written by PutTracks as new rows, so they are taken out of the added
  // count.
  report.added = static_cast<int64_t>(fresh.size()) - report.moved;
  report.missing = static_cast<int64_t>(missing.size());
  report.returned = static_cast<int64_t>(returned.size());
  if (!missing.empty()) collection_.SetMissing(missing, true);
  if (!returned.empty()) collection_.SetMissing(returned, false);
  return report;
}

}  // namespace vx
