// Playlist files in and out of the collection: M3U and M3U8 (one location a line, #EXTINF for
// length and title), PLS (FileN=, TitleN=, LengthN=) read; M3U8 and CSV written. Locations may
// be relative (to the playlist's folder), absolute, or file:// URLs; other URLs are skipped.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "librarydb/collection.h"

namespace vx {

struct PlaylistEntry {
  std::string path;   // absolute
  std::string title;  // from #EXTINF or TitleN, may be empty
  double seconds = -1;
};

struct PlaylistRead {
  std::vector<PlaylistEntry> entries;
  std::vector<std::string> skipped;  // lines or entries not understood, for the message
};

// `dir` is the playlist file's folder (for relative locations). Any text is accepted; a UTF-8
// byte-order mark is dropped; line ends may be \n, \r\n or \r.
PlaylistRead ReadM3u(std::string_view text, const std::string& dir);
PlaylistRead ReadPls(std::string_view text, const std::string& dir);
// By the file name's extension (.pls, else M3U).
PlaylistRead ReadPlaylistFile(const std::string& path, std::string& error);

// Reads a playlist file into a new playlist `name` of the collection, in order. A track not in
// the collection yet is read and added; one whose file is not there is added as missing (with
// the playlist's title), so that the playlist keeps its place and finds it when it comes.
struct PlaylistImport {
  int64_t listId = 0;
  int entries = 0, added = 0, missing = 0;
  std::vector<std::string> skipped;
  std::string error;
};
PlaylistImport ImportPlaylist(Collection& c, const std::string& file, const std::string& name);

std::string WriteM3u8(const std::vector<CollectionTrack>& tracks);
// A header line, then one line per track; fields quoted where they need it (RFC 4180).
std::string WriteCsv(const std::vector<CollectionTrack>& tracks,
                     const std::vector<int64_t>& playedAt = {});

}  // namespace vx
