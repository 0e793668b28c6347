// vxtool midi: which MIDI system the program would use and the input ports it offers.
#include <cstdio>
#include <iostream>

#include "app/vxtool.h"
#include "midi/midiin.h"

namespace vx::tool {

int Midi(const Args& args) {
  if (!args.empty()) {
    std::cerr << "usage: vxtool midi\n";
    return 2;
  }
  std::string why;
  const MidiApi api = ChooseMidiApi(&why);
  std::printf("MIDI system: %s\n", MidiApiName(api).c_str());
  if (api == MidiApi::None) {
    std::printf("(%s)\n", why.c_str());
    return 0;
  }
  std::vector<std::string> ports;
  try {
    ports = MidiInputPorts(api);
  } catch (const EMidiInputError& e) {
    std::cerr << "vxtool: " << e.what() << "\n";
    return 1;
  }
  std::printf("%-4s %s\n", "Nr", "Input port");
  for (size_t i = 0; i < ports.size(); ++i) std::printf("%-4zu %s\n", i, ports[i].c_str());
  if (ports.empty()) std::printf("(no input ports)\n");
  return 0;
}

}  // namespace vx::tool
