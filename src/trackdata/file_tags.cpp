// TagLib's reading of a file's tags, narrowed to what the facts record holds.
#include "trackdata/file_tags.h"

#include <taglib/fileref.h>
#include <taglib/id3v1genres.h>
#include <taglib/tag.h>

#include "trackdata/mp3info.h"

namespace vx {

std::optional<TFileTags> ReadFileTags(const std::string& fileName) {
  // Only the tag is wanted: no audio properties, which for some formats means a scan.
  TagLib::FileRef ref(fileName.c_str(), false);
  if (ref.isNull() || !ref.tag() || ref.tag()->isEmpty()) return std::nullopt;
  const TagLib::Tag& tag = *ref.tag();
  TFileTags t;
  t.title = tag.title().to8Bit(true);
  t.artist = tag.artist().to8Bit(true);
  t.album = tag.album().to8Bit(true);
  if (tag.year() > 0 && tag.year() < 10000) t.year = std::to_string(tag.year());
  // TagLib names ID3v2 genres such as "(17)" by the list too, so a name is all there is to map.
  const int index = TagLib::ID3v1::genreIndex(tag.genre());
  if (index >= 0 && index < kGenreCount) t.genre = index;
  if (t.title.empty() && t.artist.empty() && t.album.empty() && t.year.empty() && t.genre < 0)
    return std::nullopt;
  return t;
}

}  // namespace vx
