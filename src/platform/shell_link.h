// Shell links (".lnk" files): our own reader and writer of the binary link format, enough to
// create a link with a target and a working directory, read back its target, and read links
// made on Windows that hold a local path. Other data in a link is skipped. Data may follow the
// link (the track facts of read-only tracks live there); the reader stops at the link's end.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace vx {

struct ShellLink {
  std::string target;      // the local path the link points to
  std::string workingDir;  // may be empty
  size_t linkSize = 0;     // bytes the link itself occupies from the start of the file
};

// Parses link data. Returns nullopt with a reason in `error` when the data is no link, is cut
// short, is inconsistent, or holds no local path.
std::optional<ShellLink> ParseShellLink(std::string_view data, std::string* error);

// Reads the link at `path`.
std::optional<ShellLink> ReadShellLink(const std::string& path, std::string* error);

// Link bytes pointing at `target` with working directory `workingDir`.
std::string BuildShellLink(std::string_view target, std::string_view workingDir);

// Creates (or replaces) the link file at `path`.
bool WriteShellLink(const std::string& path, std::string_view target, std::string_view workingDir,
                    std::string* error);

}  // namespace vx
