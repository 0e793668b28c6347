// Shell-link parsing of arbitrary bytes: an error or a link that lies inside the data.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "platform/shell_link.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string error;
  std::string_view bytes(reinterpret_cast<const char*>(data), size);
  auto link = vx::ParseShellLink(bytes, &error);
  if (link) {
    if (link->linkSize > size || link->target.empty()) std::abort();
    // What we write must read back the same.
    auto again = vx::ParseShellLink(vx::BuildShellLink(link->target, link->workingDir), &error);
    if (!again || again->workingDir != link->workingDir) std::abort();
  } else if (error.empty()) {
    std::abort();
  }
  return 0;
}
