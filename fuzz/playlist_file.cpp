// Playlist files from anywhere (M3U, M3U8, PLS): reading never crashes, and every entry it
// gives is an absolute path.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "librarydb/playlist_file.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  for (const auto& r : {vx::ReadM3u(text, "/music"), vx::ReadPls(text, "/music")}) {
    for (const auto& e : r.entries)
      if (e.path.empty() || e.path[0] != '/') std::abort();
  }
  return 0;
}
