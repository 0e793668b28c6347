/*
 * Keeps the DJ's collection in the library database. Every change runs inside db_.Write as a
 * callback that executes statements on the connection and returns true only when they all succeed.
 * Every read takes db_.Lock() and steps a Statement on l.db(). Track rows come from one shared
 * column list joined to the analysis table by path, and ReadTrack maps those columns by position.
 * List entries live in list_tracks keyed by list and position. A play on air adds a history row
 * and raises the play count in the same write.
 */
#include "librarydb/collection.h"

#include <sqlite3.h>

#include <ctime>

#include "librarydb/sql.h"

namespace vx {

using sql::Statement;

// ReadTrack reads these columns by index 0..30, so their order must not change. The last column
// tells whether the LEFT JOIN found an analysis row for the path.
const char* const kTrackColumns =
    "c.id, c.path, c.folder, c.size, c.mtime_ns, c.format, c.seconds, c.sample_rate, c.bit_rate, "
    "c.artist, c.title, c.album, c.album_artist, c.genre, c.composer, c.comment, c.year, "
    "c.track_number, c.has_cover, c.missing, c.unreadable, c.added_at, c.rating, c.colour, "
    "c.play_count, c.last_played, c.analysis_error, t.bpm, t.musical_key, t.loudness_lufs, "
    "t.id IS NOT NULL";

// A NULL text column becomes an empty string. Columns 27..29 are read only when column 30 reports
// a joined analysis row, so an unanalysed track keeps bpm 0, key -1 and loudness 0.
CollectionTrack ReadTrack(sqlite3_stmt* st) {
  auto text = [&](int i) {
    const auto* p = reinterpret_cast<const char*>(sqlite3_column_text(st, i));
    // The byte count is used instead of stopping at the first zero byte, so a text value that
    // holds zero bytes is kept whole.
    return p ? std::string(p, static_cast<size_t>(sqlite3_column_bytes(st, i))) : std::string();
  };
  auto i64 = [&](int i) { return sqlite3_column_int64(st, i); };
  auto i32 = [&](int i) { return sqlite3_column_int(st, i); };
  CollectionTrack t;
  t.id = i64(0);
  t.path = text(1);
  t.folder = text(2);
  t.size = i64(3);
  t.mtimeNs = i64(4);
  t.format = text(5);
  t.seconds = sqlite3_column_double(st, 6);
  t.sampleRate = i32(7);
  t.bitRate = i32(8);
  t.artist = text(9);
  t.title = text(10);
  t.album = text(11);
  t.albumArtist = text(12);
  t.genre = text(13);
  t.composer = text(14);
  t.comment = text(15);
  t.year = i32(16);
  t.trackNumber = i32(17);
  t.hasCover = i32(18) != 0;
  t.missing = i32(19) != 0;
  t.unreadable = text(20);
  t.addedAt = i64(21);
  t.rating = i32(22);
  t.colour = i32(23);
  t.playCount = i32(24);
  t.lastPlayed = i64(25);
  t.analysisError = text(26);
  t.analysed = i32(30) != 0;
  if (t.analysed) {
    t.bpm = sqlite3_column_double(st, 27);
    t.key = i32(28);
    t.loudnessLufs = sqlite3_column_double(st, 29);
  }
  return t;
}

// Example: a track with no title and the path "/music/a/Song.live.mp3" gives "Song.live". The dot
// > 0 test keeps a name such as ".intro" whole instead of leaving it empty.
std::string DisplayTitle(const CollectionTrack& t) {
  if (!t.title.empty()) return t.title;
  const size_t slash = t.path.rfind('/');
  std::string name = t.path.substr(slash == std::string::npos ? 0 : slash + 1);
  const size_t dot = name.rfind('.');
  if (dot != std::string::npos && dot > 0) name.resize(dot);
  return name;
}

namespace {

// The LEFT JOIN still returns a collection row that has no analysis. `where` is pasted into the
// SQL text, so callers pass fixed conditions that take their values through placeholders.
std::string TrackSelect(const char* where) {
  return std::string("SELECT ") + kTrackColumns +
         " FROM collection c LEFT JOIN tracks t ON t.path = c.path WHERE " + where;
}

// Success needs at least one changed row, so an id that matches nothing gives false.
bool Change(LibraryDb& db, const char* text, int64_t a, int64_t b) {
  return db.Write([&](sqlite3* c) {
    Statement s(c, text);
    s.Bind(1, a);
    s.Bind(2, b);
    return s.Done() && sqlite3_changes(c) > 0;
  });
}

// Adds or updates `tracks` by path inside the caller's transaction.
bool PutInto(sqlite3* db, std::vector<CollectionTrack>& tracks) {
  // The time is taken once, so every track in one call that has no addedAt gets the same added
  // time.
  const int64_t now = static_cast<int64_t>(std::time(nullptr));
  // On a path conflict only the file facts and tags are overwritten. Rating, colour, play count,
  // last played, added_at and analysis_error are not in the SET list, so they survive a rescan.
  // RETURNING gives the row id whether the row was inserted or updated.
  Statement put(db,
                "INSERT INTO collection (path, folder, size, mtime_ns, format, seconds, "
                "sample_rate, bit_rate, artist, title, album, album_artist, genre, composer, "
                "comment, year, track_number, has_cover, unreadable, added_at, missing) VALUES "
                "(?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12, ?13, ?14, ?15, ?16, ?17, "
                "?18, ?19, ?20, 0) ON CONFLICT(path) DO UPDATE SET folder = excluded.folder, "
                "size = excluded.size, mtime_ns = excluded.mtime_ns, format = excluded.format, "
                "seconds = excluded.seconds, sample_rate = excluded.sample_rate, bit_rate = "
                "excluded.bit_rate, artist = excluded.artist, title = excluded.title, album = "
                "excluded.album, album_artist = excluded.album_artist, genre = excluded.genre, "
                "composer = excluded.composer, comment = excluded.comment, year = "
                "excluded.year, track_number = excluded.track_number, has_cover = "
                "excluded.has_cover, unreadable = excluded.unreadable, missing = 0 "
                "RETURNING id");
  for (auto& t : tracks) {
    put.Reset();
    put.Bind(1, t.path);
    put.Bind(2, t.folder);
    put.Bind(3, t.size);
    put.Bind(4, t.mtimeNs);
    put.Bind(5, t.format);
    put.Bind(6, t.seconds);
    put.Bind(7, t.sampleRate);
    put.Bind(8, t.bitRate);
    put.Bind(9, t.artist);
    put.Bind(10, t.title);
    put.Bind(11, t.album);
    put.Bind(12, t.albumArtist);
    put.Bind(13, t.genre);
    put.Bind(14, t.composer);
    put.Bind(15, t.comment);
    put.Bind(16, t.year);
    put.Bind(17, t.trackNumber);
    put.Bind(18, int{t.hasCover});
    put.Bind(19, t.unreadable);
    put.Bind(20, t.addedAt ? t.addedAt : now);
    // The statement is stepped once for the RETURNING row and once more to DONE, so each write
    // completes before the next Reset. Any other result stops the loop with false and leaves the
    // transaction to the caller.
    if (put.Step() != SQLITE_ROW) return false;
    t.id = put.Int(0);
    t.missing = false;
    if (put.Step() != SQLITE_DONE) return false;
  }
  return true;
}

}  // namespace

bool Collection::AddFolder(const std::string& path) {
  // Trailing slashes are dropped, but a lone "/" is kept because the loop stops at one character.
  std::string p = path;
  while (p.size() > 1 && p.back() == '/') p.pop_back();
  return db_.Write([&](sqlite3* db) {
    Statement s(db, "INSERT OR IGNORE INTO folders (path, added_at) VALUES (?1, ?2)");
    s.Bind(1, p);
    s.Bind(2, static_cast<int64_t>(std::time(nullptr)));
    return s.Done();
  });
}

// Only the statement's success is checked, so removing a folder that is not stored still returns
// true.
bool Collection::RemoveFolder(const std::string& path) {
  return db_.Write([&](sqlite3* db) {
    Statement s(db, "DELETE FROM folders WHERE path = ?1");
    s.Bind(1, path);
    return s.Done();
  });
}

std::vector<std::string> Collection::Folders() {
  auto l = db_.Lock();
  std::vector<std::string> out;
  Statement s(l.db(), "SELECT path FROM folders ORDER BY path");
  while (s.Step() == SQLITE_ROW) out.push_back(s.Text(0));
  return out;
}

bool Collection::PutTracks(std::vector<CollectionTrack>& tracks) {
  return db_.Write([&](sqlite3* db) { return PutInto(db, tracks); });
}

// The statements are prepared first and run in order at the end. The subquery in the analysis
// update reads the old row's path before the collection row is given the new path.
bool Collection::TakeOver(int64_t oldId, const CollectionTrack& moved) {
  return db_.Write([&](sqlite3* db) {
    // The row just added for the new path goes; the old row, with all that refers to it, takes
    // the new path (and the analysis with it, unless the new path has one of its own).
    Statement drop(db,
                   "DELETE FROM collection WHERE id = ?1 AND id <> ?2 AND NOT EXISTS (SELECT 1 "
                   "FROM list_tracks WHERE track_id = ?1) AND NOT EXISTS (SELECT 1 FROM history "
                   "WHERE track_id = ?1)");
    // The row added for the new path is deleted only when it is not oldId itself and no list entry
    // or history row refers to it.
    drop.Bind(1, moved.id);
    drop.Bind(2, oldId);
    Statement analysis(db,
                       "UPDATE OR IGNORE tracks SET path = ?2 WHERE path = (SELECT path FROM "
                       "collection WHERE id = ?1)");
    analysis.Bind(1, oldId);
    analysis.Bind(2, moved.path);
    Statement path(db, "UPDATE collection SET path = ?2 WHERE id = ?1");
    path.Bind(1, oldId);
    path.Bind(2, moved.path);
    // Short-circuiting runs drop, analysis and path in that order, so sqlite3_changes counts the
    // path update: 0 means no row has oldId.
    if (!drop.Done() || !analysis.Done() || !path.Done() || sqlite3_changes(db) == 0) return false;
    std::vector<CollectionTrack> one{moved};
    // Putting `moved` again now hits the old row by path and writes the new tags there. The id
    // check confirms that the upsert landed on oldId and not on some other row.
    return PutInto(db, one) && one[0].id == oldId;
  });
}

// One statement is reused with Reset for every id. An id that matches nothing still counts as
// success, and the first failing step ends the transaction with false.
bool Collection::SetMissing(const std::vector<int64_t>& ids, bool missing) {
  return db_.Write([&](sqlite3* db) {
    Statement s(db, "UPDATE collection SET missing = ?2 WHERE id = ?1");
    for (const int64_t id : ids) {
      s.Reset();
      s.Bind(1, id);
      s.Bind(2, int{missing});
      if (!s.Done()) return false;
    }
    return true;
  });
}

bool Collection::MoveTrack(int64_t id, const std::string& newPath, const std::string& folder) {
  return db_.Write([&](sqlite3* db) {
    // The analysis is found by path: it moves too, unless the new path has one of its own.
    Statement analysis(db,
                       "UPDATE OR IGNORE tracks SET path = ?2 WHERE path = (SELECT path FROM "
                       "collection WHERE id = ?1)");
    // The analysis update must run before the collection update because its subquery finds the old
    // path through the collection row. In the other order it would look up the new path.
    analysis.Bind(1, id);
    analysis.Bind(2, newPath);
    Statement s(db, "UPDATE collection SET path = ?2, folder = ?3, missing = 0 WHERE id = ?1");
    s.Bind(1, id);
    s.Bind(2, newPath);
    s.Bind(3, folder);
    // sqlite3_changes here reflects the collection update, so an unknown id gives false even when
    // the analysis statement succeeded.
    return analysis.Done() && s.Done() && sqlite3_changes(db) > 0;
  });
}

std::optional<CollectionTrack> Collection::Track(int64_t id) {
  auto l = db_.Lock();
  Statement s(l.db(), TrackSelect("c.id = ?1"));
  s.Bind(1, id);
  if (s.Step() != SQLITE_ROW) return std::nullopt;
  return ReadTrack(s.get());
}

std::optional<CollectionTrack> Collection::TrackByPath(const std::string& path) {
  auto l = db_.Lock();
  Statement s(l.db(), TrackSelect("c.path = ?1"));
  s.Bind(1, path);
  if (s.Step() != SQLITE_ROW) return std::nullopt;
  return ReadTrack(s.get());
}

int64_t Collection::TrackCount(bool includingMissing) {
  auto l = db_.Lock();
  Statement s(l.db(), includingMissing ? "SELECT count(*) FROM collection"
                                       : "SELECT count(*) FROM collection WHERE missing = 0");
  // A failed count reads as 0.
  return s.Step() == SQLITE_ROW ? s.Int(0) : 0;
}

bool Collection::SetRating(int64_t id, int rating) {
  // A rating outside 0..5 is refused before the database is touched.
  if (rating < 0 || rating > 5) return false;
  return Change(db_, "UPDATE collection SET rating = ?2 WHERE id = ?1", id, rating);
}

bool Collection::SetColour(int64_t id, int colour) {
  // The accepted range is -1 (no colour) up to 0xffffff, a 24-bit RGB value.
  if (colour < -1 || colour > 0xffffff) return false;
  return Change(db_, "UPDATE collection SET colour = ?2 WHERE id = ?1", id, colour);
}

bool Collection::SetAnalysisError(int64_t id, const std::string& why) {
  return db_.Write([&](sqlite3* db) {
    Statement s(db, "UPDATE collection SET analysis_error = ?2 WHERE id = ?1");
    s.Bind(1, id);
    s.Bind(2, why);
    return s.Done() && sqlite3_changes(db) > 0;
  });
}

// An empty name returns 0 without writing anything. When the insert fails, id stays 0, which
// callers read as failure.
int64_t Collection::CreateList(ListKind kind, const std::string& name, const std::string& query) {
  if (name.empty()) return 0;
  int64_t id = 0;
  db_.Write([&](sqlite3* db) {
    Statement s(db, "INSERT INTO lists (kind, name, query, created_at) VALUES (?1, ?2, ?3, ?4)");
    s.Bind(1, static_cast<int>(kind));
    s.Bind(2, name);
    s.Bind(3, query);
    s.Bind(4, static_cast<int64_t>(std::time(nullptr)));
    if (!s.Done()) return false;
    id = sqlite3_last_insert_rowid(db);
    return true;
  });
  return id;
}

std::vector<TrackList> Collection::Lists(ListKind kind) {
  auto l = db_.Lock();
  std::vector<TrackList> out;
  Statement s(l.db(),
              "SELECT id, name, query, (SELECT count(*) FROM list_tracks WHERE list_id = lists.id) "
              "FROM lists WHERE kind = ?1 ORDER BY name COLLATE NOCASE");
  s.Bind(1, static_cast<int>(kind));
  while (s.Step() == SQLITE_ROW) out.push_back({s.Int(0), kind, s.Text(1), s.Text(2), s.Int(3)});
  return out;
}

std::optional<TrackList> Collection::FindList(ListKind kind, const std::string& name) {
  // This is a linear scan over every list of the kind, with an exact, case-sensitive comparison of
  // names.
  for (auto& list : Lists(kind))
    if (list.name == name) return list;
  return std::nullopt;
}

bool Collection::RenameList(int64_t listId, const std::string& name) {
  if (name.empty()) return false;
  return db_.Write([&](sqlite3* db) {
    Statement s(db, "UPDATE lists SET name = ?2 WHERE id = ?1");
    s.Bind(1, listId);
    s.Bind(2, name);
    return s.Done() && sqlite3_changes(db) > 0;
  });
}

bool Collection::DeleteList(int64_t listId) {
  // `?2 = ?2` is always true. It exists only so the second value that Change binds has a
  // placeholder. The call gives false when no list has the id.
  return Change(db_, "DELETE FROM lists WHERE id = ?1 AND ?2 = ?2", listId, 0);
}

bool Collection::AddToList(int64_t listId, const std::vector<int64_t>& trackIds) {
  return db_.Write([&](sqlite3* db) {
    Statement kind(db, "SELECT kind FROM lists WHERE id = ?1");
    kind.Bind(1, listId);
    if (kind.Step() != SQLITE_ROW) return false;
    const auto k = static_cast<ListKind>(kind.Int(0));
    // Smart crates are defined by their query alone, so adding tracks to one is refused.
    if (k == ListKind::kSmart) return false;
    // The new entries go after the highest position. Example: with positions 0..2 present, adding
    // two tracks gives positions 3 and 4. An empty list yields -1, so its first entry gets 0.
    Statement last(db, "SELECT coalesce(max(position), -1) FROM list_tracks WHERE list_id = ?1");
    last.Bind(1, listId);
    if (last.Step() != SQLITE_ROW) return false;
    int64_t position = last.Int(0);
    Statement in(db, "SELECT 1 FROM list_tracks WHERE list_id = ?1 AND track_id = ?2");
    Statement put(db, "INSERT INTO list_tracks (list_id, position, track_id) VALUES (?1, ?2, ?3)");
    for (const int64_t id : trackIds) {
      // The membership check runs after each insert, so an id that appears twice in trackIds is
      // also added to a crate only once. Playlists skip the check and keep repeats.
      if (k == ListKind::kCrate) {
        in.Reset();
        in.Bind(1, listId);
        in.Bind(2, id);
        if (in.Step() == SQLITE_ROW) continue;
      }
      put.Reset();
      put.Bind(1, listId);
      put.Bind(2, ++position);
      put.Bind(3, id);
      if (!put.Done()) return false;  // a track that is not in the collection
    }
    return true;
  });
}

bool Collection::RemoveFromList(int64_t listId, int position) {
  return db_.Write([&](sqlite3* db) {
    Statement del(db, "DELETE FROM list_tracks WHERE list_id = ?1 AND position = ?2");
    del.Bind(1, listId);
    del.Bind(2, position);
    if (!del.Done() || sqlite3_changes(db) == 0) return false;
    // Positions stay 0..n-1; shifted through negative numbers so the key never collides.
    Statement a(db,
                "UPDATE list_tracks SET position = -position WHERE list_id = ?1 AND position > ?2");
    Statement b(db,
                "UPDATE list_tracks SET position = -position - 1 WHERE list_id = ?1 AND "
                "position < 0");
    a.Bind(1, listId);
    a.Bind(2, position);
    b.Bind(1, listId);
    return a.Done() && b.Done();
  });
}

bool Collection::MoveInList(int64_t listId, int from, int to) {
  return db_.Write([&](sqlite3* db) {
    std::vector<int64_t> ids;
    {
      Statement s(db, "SELECT track_id FROM list_tracks WHERE list_id = ?1 ORDER BY position");
      s.Bind(1, listId);
      while (s.Step() == SQLITE_ROW) ids.push_back(s.Int(0));
    }
    const int n = static_cast<int>(ids.size());
    // An empty list has n = 0, so every call on it fails here.
    if (from < 0 || from >= n || to < 0 || to >= n) return false;
    const int64_t moved = ids[static_cast<size_t>(from)];
    // Example: [A,B,C,D] with from 0 and to 2 becomes [B,C,A,D]. Because every row is rewritten,
    // positions come out as 0..n-1 even if they had gaps before.
    ids.erase(ids.begin() + from);
    ids.insert(ids.begin() + to, moved);
    Statement del(db, "DELETE FROM list_tracks WHERE list_id = ?1");
    del.Bind(1, listId);
    if (!del.Done()) return false;
    Statement put(db, "INSERT INTO list_tracks (list_id, position, track_id) VALUES (?1, ?2, ?3)");
    for (int i = 0; i < n; ++i) {
      put.Reset();
      put.Bind(1, listId);
      put.Bind(2, i);
      put.Bind(3, ids[static_cast<size_t>(i)]);
      if (!put.Done()) return false;
    }
    return true;
  });
}

std::vector<int64_t> Collection::ListTrackIds(int64_t listId) {
  auto l = db_.Lock();
  std::vector<int64_t> out;
  Statement s(l.db(), "SELECT track_id FROM list_tracks WHERE list_id = ?1 ORDER BY position");
  s.Bind(1, listId);
  while (s.Step() == SQLITE_ROW) out.push_back(s.Int(0));
  return out;
}

// Returns 0 when the session row cannot be inserted.
int64_t Collection::StartSession(int64_t startedAt) {
  int64_t id = 0;
  db_.Write([&](sqlite3* db) {
    Statement s(db, "INSERT INTO sessions (started_at) VALUES (?1)");
    s.Bind(1, startedAt);
    if (!s.Done()) return false;
    id = sqlite3_last_insert_rowid(db);
    return true;
  });
  return id;
}

bool Collection::PlayedOnAir(int64_t sessionId, int64_t trackId, int deck, int64_t playedAt) {
  return db_.Write([&](sqlite3* db) {
    Statement put(db,
                  "INSERT INTO history (session_id, track_id, played_at, deck) VALUES (?1, ?2, "
                  "?3, ?4)");
    put.Bind(1, sessionId);
    put.Bind(2, trackId);
    put.Bind(3, playedAt);
    put.Bind(4, deck);
    if (!put.Done()) return false;
    Statement count(db,
                    "UPDATE collection SET play_count = play_count + 1, last_played = "
                    "max(last_played, ?2) WHERE id = ?1");
    count.Bind(1, trackId);
    count.Bind(2, playedAt);
    return count.Done();
  });
}

std::vector<int64_t> Collection::Sessions() {
  auto l = db_.Lock();
  std::vector<int64_t> out;
  // Sessions that start at the same time are ordered by id, newer first.
  Statement s(l.db(), "SELECT id FROM sessions ORDER BY started_at DESC, id DESC");
  while (s.Step() == SQLITE_ROW) out.push_back(s.Int(0));
  return out;
}

std::vector<HistoryEntry> Collection::SessionHistory(int64_t sessionId) {
  auto l = db_.Lock();
  std::vector<HistoryEntry> out;
  Statement s(l.db(),
              "SELECT track_id, played_at, deck FROM history WHERE session_id = ?1 ORDER BY "
              "played_at, id");
  s.Bind(1, sessionId);
  while (s.Step() == SQLITE_ROW)
    out.push_back({sessionId, s.Int(0), s.Int(1), static_cast<int>(s.Int(2))});
  return out;
}

}  // namespace vx
