// The texts a track file's own tags carry (ID3v2, Vorbis comments, MP4 atoms, AIFF ID3 chunks),
// read with TagLib, for tracks whose facts record is still empty.
#pragma once

#include <optional>
#include <string>

namespace vx {

struct TFileTags {
  std::string title, artist, album, year;  // UTF-8, as the tag holds them
  int genre = -1;  // index into the ID3 version 1 genre list, -1 when none fits
};

// nullopt when the file has no tag TagLib can read, or the tag holds none of these texts.
std::optional<TFileTags> ReadFileTags(const std::string& fileName);

}  // namespace vx
