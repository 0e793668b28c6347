// The collection's search language, from whatever a DJ types: parsing never crashes or hangs,
// the SQL it writes always prepares against the real schema with one bound value per mark, and
// the database finds exactly the tracks the query matches in memory.
#include <sqlite3.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <set>
#include <string_view>

#include "librarydb/collection.h"
#include "librarydb/track_query.h"

namespace {

vx::LibraryDb& Db() {
  static vx::LibraryDb* db = [] {
    auto* d = new vx::LibraryDb;
    if (!d->Open(":memory:")) std::abort();
    vx::Collection c(*d);
    std::vector<vx::CollectionTrack> tracks(4);
    const char* titles[] = {"Deep One", "100% Pure", "a_b \"quoted\"", "Ünïcode"};
    for (size_t i = 0; i < tracks.size(); ++i) {
      tracks[i].path = "/m/" + std::to_string(i) + ".mp3";
      tracks[i].title = titles[i];
      tracks[i].artist = i % 2 ? "Ana" : "Bob";
      tracks[i].year = 1990 + static_cast<int>(i) * 10;
    }
    if (!c.PutTracks(tracks)) std::abort();
    for (size_t i = 0; i < 2; ++i) {
      vx::analysis::TrackAnalysis a;
      a.audioHash = i + 1;
      a.grid.bpm = 120 + 5.5 * static_cast<double>(i);
      a.key.key = static_cast<int>(i) * 7;
      if (!d->Store(tracks[i].path, a)) std::abort();
    }
    return d;
  }();
  return *db;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 4096) return 0;
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const vx::TrackQuery q = vx::TrackQuery::Parse(text);
  const auto marks = static_cast<size_t>(std::count(q.Sql().begin(), q.Sql().end(), '?'));
  if (marks != q.Params().size()) std::abort();
  vx::LibraryDb& db = Db();
  {
    auto l = db.Lock();
    sqlite3_stmt* s = nullptr;
    const std::string sql =
        "SELECT 1 FROM collection c LEFT JOIN tracks t ON t.path = c.path WHERE " + q.Sql();
    if (sqlite3_prepare_v2(l.db(), sql.c_str(), -1, &s, nullptr) != SQLITE_OK) std::abort();
    sqlite3_finalize(s);
  }
  const auto all = vx::FindTracks(db, vx::TrackQuery::Parse(""));
  std::set<int64_t> matched, found;
  for (const auto& t : all)
    if (q.Matches(t)) matched.insert(t.id);
  for (const auto& t : vx::FindTracks(db, q)) found.insert(t.id);
  if (matched != found) std::abort();
  return 0;
}
