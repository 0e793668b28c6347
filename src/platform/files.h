// File and path services the track library and the track facts rely on: path pieces that
// accept Windows ('\', ':') and POSIX ('/') separators, existence and write-access checks,
// atomic whole-file replacement, and the serial number and label of the volume holding a path.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace vx {

inline constexpr char kPathSeparator = '/';

// The file name without its directory: everything after the last '\', '/' or ':'.
std::string ExtractFileName(std::string_view path);
// The directory part including its final separator ("" when there is none).
std::string ExtractFilePath(std::string_view path);
// The extension with its dot (".mp3"), or "" when the file name has no dot.
std::string ExtractFileExt(std::string_view path);
// The path with one platform separator at its end (unchanged if it already ends in '/' or '\').
std::string IncludeTrailingSeparator(std::string_view path);
// Lower-case ASCII copy, for comparisons that ignore case.
std::string LowerAscii(std::string_view s);

bool FileExists(const std::string& path);
// True when the file exists but cannot be opened for writing by this user.
bool IsReadOnlyFile(const std::string& path);
// Finds "dir/name" whatever the case of its last `suffixLength` characters (an extension such
// as ".lnk" on a case-sensitive file system); exact match first. Empty when none exists.
std::string FindFileIgnoringSuffixCase(const std::string& path, size_t suffixLength);

// Replaces the whole file: writes a temporary file beside it, flushes it, then renames it over
// the target so that readers see either the old or the new content, never half a file.
bool WriteFileAtomically(const std::string& path, std::string_view data, std::string* error);

struct VolumeInfo {
  uint32_t serial = 0;  // shown as eight upper-case hexadecimal digits
  std::string label;
  std::string fsType;
};
// Volume facts of the file system that holds `path`; nullopt when the path does not exist.
std::optional<VolumeInfo> GetVolumeInfo(const std::string& path);
std::string FormatSerial(uint32_t serial);

}  // namespace vx
