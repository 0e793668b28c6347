/*
 * Splits a track's file name, without its directory, into artist and title by the separator and
 * order read from the settings, or takes single fields from names of the form "1,{A}...,{B}...,".
 * Text after the first dot of a part is dropped, and surrounding blanks and control characters are
 * trimmed.
 */
#include "trackdata/filename_scheme.h"

#include "config/settings_keys.h"
#include "platform/files.h"
#include "platform/ini_file.h"

namespace vx {
namespace {

// Trims blanks and control characters, as the string trim of the original platform does.
std::string Trim(std::string_view s) {
  while (!s.empty() && static_cast<unsigned char>(s.front()) <= ' ') s.remove_prefix(1);
  while (!s.empty() && static_cast<unsigned char>(s.back()) <= ' ') s.remove_suffix(1);
  return std::string(s);
}

std::string_view BeforeFirstDot(std::string_view s) {
  // Example: "Artist - Title.mp3" with separator " - " and order 0 gives artist "Artist" and title
  // "Title".
  size_t dot = s.find('.');
  // A name without any '.' gives an empty part: the cut is at the first dot, which is missing.
  return dot == std::string_view::npos ? std::string_view() : s.substr(0, dot);
}

}  // namespace

void SplitTrackName(const IniFile& settings, std::string_view fileName, std::string& artist,
                    std::string& title) {
  const std::string name = ExtractFileName(fileName);
  const std::string sep = settings.ReadString(kGeneral, kSepchar, kSepcharDefault);
  const int32_t type = settings.ReadInteger(kGeneral, kFilenameType, kFilenameTypeDefault);

  // An empty separator is treated as not found: the whole name before its first dot becomes the
  // title.
  size_t at = sep.empty() ? std::string::npos : name.find(sep);
  if (at == std::string::npos) {
    title = Trim(BeforeFirstDot(name));
    artist.clear();
    return;
  }
  std::string first = Trim(std::string_view(name).substr(0, at));
  std::string second = Trim(BeforeFirstDot(std::string_view(name).substr(at + sep.size())));
  // Order 0 puts the artist first; any other value puts the title first.
  if (type == 0) {
    artist = std::move(first);
    title = std::move(second);
  } else {
    title = std::move(first);
    artist = std::move(second);
  }
}

std::string GetNameField(std::string_view fileName, std::string_view tag) {
  const std::string name = ExtractFileName(fileName);
  size_t at = tag.empty() ? std::string::npos : name.find(tag);
  if (at == std::string::npos) return {};
  std::string_view rest = std::string_view(name).substr(at);
  size_t comma = rest.find(',');
  if (comma != std::string_view::npos) rest = rest.substr(0, comma);
  // Skips three characters, the length of tags such as "{A}": "{A}Artist,{B}..." gives "Artist"; a
  // bare tag gives "".
  return rest.size() > 3 ? std::string(rest.substr(3)) : std::string();
}

bool IsTaggedName(std::string_view fileName) {
  // Searching only at position 0 makes this a prefix test.
  return ExtractFileName(fileName).rfind("1,{A}", 0) == 0;
}

}  // namespace vx
