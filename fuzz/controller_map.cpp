// Controller mapping files with arbitrary contents (they are copied between machines and edited
// by hand): reading never fails, what was read writes back and reads again the same without
// complaint, and any message bytes decode without harm.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "midi/controller_map.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  vx::midi::ControllerMap map = vx::midi::ControllerMap::Parse(text);
  std::vector<std::string> errors;
  const vx::midi::ControllerMap again = vx::midi::ControllerMap::Parse(map.Serialise(), &errors);
  // Names with a '#' or spaces cannot come out of a parse, so the text form always reads back.
  if (!errors.empty() || again.Bindings() != map.Bindings()) std::abort();
  for (size_t i = 0; i + 3 <= size; i += 3) (void)map.Feed(data[i], data[i + 1], data[i + 2]);
  return 0;
}
