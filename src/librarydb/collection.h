// The DJ's collection in the library database: music folders, one row per track file with its
// tags and what the DJ gave it (rating, colour), crates, playlists, smart crates and the history
// of what went on air. Rows are never deleted by a scan (a file that went away is marked
// missing), so lists and history keep their tracks through a removed drive.
// Every change is one transaction. Threads: any; calls are serialised by the database.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "librarydb/library_db.h"

struct sqlite3_stmt;

namespace vx {

struct CollectionTrack {
  int64_t id = 0;
  std::string path, folder;
  int64_t size = 0, mtimeNs = 0;
  std::string format;  // lower-case extension: "mp3", "flac", ...
  double seconds = 0;
  int sampleRate = 0, bitRate = 0;  // Hz, kbit/s
  std::string artist, title, album, albumArtist, genre, composer, comment;
  int year = 0, trackNumber = 0;
  bool hasCover = false;
  bool missing = false;
  std::string unreadable;  // why the file could not be read; empty when it could
  int64_t addedAt = 0;     // seconds since the epoch
  int rating = 0;          // 0..5
  int colour = -1;         // 0xRRGGBB, -1 for none
  int playCount = 0;
  int64_t lastPlayed = 0;
  std::string analysisError;
  // From the analysis, when there is one.
  double bpm = 0;
  int key = -1;  // 0..23 as analysis::KeyEstimate, -1 unknown
  double loudnessLufs = 0;
  bool analysed = false;
};

// The title, or the file's name without folder and extension when the tags have none.
std::string DisplayTitle(const CollectionTrack& t);

enum class ListKind { kCrate = 0, kPlaylist = 1, kSmart = 2 };

struct TrackList {
  int64_t id = 0;
  ListKind kind = ListKind::kCrate;
  std::string name, query;
  int64_t count = 0;
};

struct HistoryEntry {
  int64_t sessionId = 0, trackId = 0, playedAt = 0;
  int deck = 0;
};

class Collection {
 public:
  explicit Collection(LibraryDb& db) : db_(db) {}

  // Music folders (stored as given, without a trailing separator).
  bool AddFolder(const std::string& path);
  bool RemoveFolder(const std::string& path);  // its tracks stay (marked missing by a scan)
  std::vector<std::string> Folders();

  // Adds or updates tracks by path (file facts and tags only: what the DJ gave a track stays),
  // all in one transaction; sets each one's id. A track put is no longer missing.
  bool PutTracks(std::vector<CollectionTrack>& tracks);
  // A new file `moved` (already put, with its id) is the track `oldId` under a new name: the
  // old row takes the new path and the new tags, the row just added goes.
  bool TakeOver(int64_t oldId, const CollectionTrack& moved);
  // Marks tracks missing (their file is gone) or found again, in one transaction.
  bool SetMissing(const std::vector<int64_t>& ids, bool missing);
  // A known track's file was moved or renamed: the row follows, with all that refers to it.
  bool MoveTrack(int64_t id, const std::string& newPath, const std::string& folder);

  std::optional<CollectionTrack> Track(int64_t id);
  std::optional<CollectionTrack> TrackByPath(const std::string& path);
  int64_t TrackCount(bool includingMissing = true);
  bool SetRating(int64_t id, int rating);
  bool SetColour(int64_t id, int colour);
  bool SetAnalysisError(int64_t id, const std::string& why);

  // Lists. A crate holds a track at most once; a playlist in order, repeats allowed; a smart
  // crate holds only its query. Names are unique per kind. 0 when it cannot be made.
  int64_t CreateList(ListKind kind, const std::string& name, const std::string& query = "");
  std::optional<TrackList> FindList(ListKind kind, const std::string& name);
  std::vector<TrackList> Lists(ListKind kind);
  bool RenameList(int64_t listId, const std::string& name);
  bool DeleteList(int64_t listId);
  // Appends, all or none; to a crate only those not in it yet.
  bool AddToList(int64_t listId, const std::vector<int64_t>& trackIds);
  bool RemoveFromList(int64_t listId, int position);
  // Moves the entry at `from` so that it ends at `to` (playlists).
  bool MoveInList(int64_t listId, int from, int to);
  std::vector<int64_t> ListTrackIds(int64_t listId);

  // History: a session per run of the program (or per recording); each track that went on
  // air counts as played: play count and last played follow, in the same transaction.
  int64_t StartSession(int64_t startedAt);
  bool PlayedOnAir(int64_t sessionId, int64_t trackId, int deck, int64_t playedAt);
  std::vector<int64_t> Sessions();  // newest first
  std::vector<HistoryEntry> SessionHistory(int64_t sessionId);

 private:
  LibraryDb& db_;
};

// The columns ReadTrack expects, for queries that join the analysis ("c" the collection row,
// "t" the analysis row).
extern const char* const kTrackColumns;
CollectionTrack ReadTrack(sqlite3_stmt* s);

}  // namespace vx
