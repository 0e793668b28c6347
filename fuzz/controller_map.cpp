// Controller mapping files with arbitrary contents (they are copied between machines and edited
// by hand): reading never fails, what was read writes back and reads again the same without
// complaint, any message bytes decode or are learnt without harm, and a lamp's message is
// always a valid MIDI message of its channel.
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
  for (size_t i = 0; i + 3 <= size; i += 3) {
    (void)map.Feed(data[i], data[i + 1], data[i + 2]);
    const auto as = static_cast<vx::midi::ControllerMap::LearnAs>(data[i + 2] % 4);
    if (auto b = vx::midi::ControllerMap::Learn("X", as, data[i], data[i + 1], data[i + 2])) {
      map.Bind(*b);
      if (map.Find("X", vx::midi::IsLamp(b->kind)) == nullptr) std::abort();
    }
  }
  for (const vx::midi::Binding& b : map.Bindings()) {
    if (!vx::midi::IsLamp(b.kind)) continue;
    for (bool lit : {false, true}) {
      const auto m = vx::midi::ControllerMap::LampMessage(b, lit);
      if ((m[0] & 0x0F) != b.channel || m[0] < 0x80 || m[1] > 127 || m[2] > 127) std::abort();
    }
  }
  return 0;
}
