/*
 * Holds the database schema as SQL scripts, one per version step, plus the names of the tables
 * searched when a damaged file is recovered. The database code runs the scripts in order, starting
 * from the version the file already has. Step 0 creates the analysis table, keyed by path and
 * indexed by audio hash. Step 1 adds folders, the collection, lists with their ordered tracks,
 * sessions and play history. Each script may hold several statements.
 */
#include "librarydb/db_schema.h"

#include "librarydb/library_db.h"

namespace vx {

// Steps are only ever appended. A file at version i has run exactly steps 0 to i-1, so editing an
// existing step would leave older and newer files with different tables. A new step goes at the
// end, and LibraryDb::kSchemaVersion must be raised with it.
const char* const kSchemaSteps[] = {
    // 0 -> 1: analysis results, found by path or by the hash of the decoded audio.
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
    // 1 -> 2: the collection. Its rows are never deleted by a scan: a file that went away is
    // marked missing, so that what the DJ made with it (lists, history, rating) comes back with
    // the file. The analysis stays in `tracks`, joined by path.
    R"sql(
      CREATE TABLE folders (
        id INTEGER PRIMARY KEY,
        path TEXT NOT NULL UNIQUE,
        added_at INTEGER NOT NULL
      );
      CREATE TABLE collection (
        id INTEGER PRIMARY KEY,
        path TEXT NOT NULL UNIQUE,
        folder TEXT NOT NULL DEFAULT '',
        size INTEGER NOT NULL DEFAULT 0,
        mtime_ns INTEGER NOT NULL DEFAULT 0,
        format TEXT NOT NULL DEFAULT '',
        seconds REAL NOT NULL DEFAULT 0,
        sample_rate INTEGER NOT NULL DEFAULT 0,
        bit_rate INTEGER NOT NULL DEFAULT 0,
        artist TEXT NOT NULL DEFAULT '',
        title TEXT NOT NULL DEFAULT '',
        album TEXT NOT NULL DEFAULT '',
        album_artist TEXT NOT NULL DEFAULT '',
        genre TEXT NOT NULL DEFAULT '',
        composer TEXT NOT NULL DEFAULT '',
        comment TEXT NOT NULL DEFAULT '',
        year INTEGER NOT NULL DEFAULT 0,
        track_number INTEGER NOT NULL DEFAULT 0,
        has_cover INTEGER NOT NULL DEFAULT 0,
        missing INTEGER NOT NULL DEFAULT 0,
        unreadable TEXT NOT NULL DEFAULT '',
        added_at INTEGER NOT NULL DEFAULT 0,
        rating INTEGER NOT NULL DEFAULT 0,
        colour INTEGER NOT NULL DEFAULT -1,
        play_count INTEGER NOT NULL DEFAULT 0,
        last_played INTEGER NOT NULL DEFAULT 0,
        analysis_error TEXT NOT NULL DEFAULT ''
      );
      CREATE INDEX collection_by_size ON collection(size);
      CREATE INDEX collection_by_folder ON collection(folder);
      CREATE TABLE lists (
        id INTEGER PRIMARY KEY,
        kind INTEGER NOT NULL,
        name TEXT NOT NULL,
        query TEXT NOT NULL DEFAULT '',
        created_at INTEGER NOT NULL,
        UNIQUE(kind, name)
      );
      CREATE TABLE list_tracks (
        list_id INTEGER NOT NULL REFERENCES lists(id) ON DELETE CASCADE,
        position INTEGER NOT NULL,
        track_id INTEGER NOT NULL REFERENCES collection(id),
        PRIMARY KEY(list_id, position)
      );
      CREATE INDEX list_tracks_by_track ON list_tracks(track_id);
      CREATE TABLE sessions (
        id INTEGER PRIMARY KEY,
        started_at INTEGER NOT NULL
      );
      CREATE TABLE history (
        id INTEGER PRIMARY KEY,
        session_id INTEGER NOT NULL REFERENCES sessions(id),
        track_id INTEGER NOT NULL REFERENCES collection(id),
        played_at INTEGER NOT NULL,
        deck INTEGER NOT NULL DEFAULT 0
      );
      CREATE INDEX history_by_session ON history(session_id);
    )sql",
};
// The count is taken from the array, so it grows with each appended step and is never kept by
// hand.
const int kSchemaStepCount = sizeof kSchemaSteps / sizeof kSchemaSteps[0];
// Stops the build when the number of steps and the schema version differ, for example three steps
// while kSchemaVersion is still 2.
static_assert(sizeof kSchemaSteps / sizeof kSchemaSteps[0] == LibraryDb::kSchemaVersion);

// Parents come before the tables that reference them: lists before list_tracks, and collection and
// sessions before history. Copied rows then find what they point to while foreign keys are on.
const char* const kRecoverableTables[] = {"tracks",      "folders",  "collection", "lists",
                                          "list_tracks", "sessions", "history"};
const int kRecoverableTableCount = sizeof kRecoverableTables / sizeof kRecoverableTables[0];

}  // namespace vx
