// vxtool devices: the output devices as the configuration dialog lists them.
#include <cstdio>
#include <iostream>
#include <vector>

#include "app/vxtool.h"
#include "engine/vx_sound_device.h"

namespace vx::tool {

int Devices(const Args& args) {
  if (!args.empty()) {
    std::cerr << "usage: vxtool devices\n";
    return 2;
  }
  std::vector<audio::DeviceInfo> devices;
  try {
    // Through the engine's enumeration, so that the numbers are the ones the engine opens.
    int count = DSGetNumDevs();
    audio::SoundSystem::instance().enumerate(&devices);
    devices.resize(static_cast<size_t>(count));
  } catch (const EVXMMedia& e) {
    std::cerr << "vxtool: " << e.Message << "\n";
    return 1;
  }
  std::string defaultName = "(none)";
  for (const auto& d : devices) {
    if (d.isDefault) defaultName = d.name;
  }
  std::printf("%-4s %-40s %-28s %s\n", "Nr", "Name", "Host API", "Latency");
  std::printf("%-4d %-40s %-28s %s\n", 0, ("Default output: " + defaultName).c_str(), "", "");
  int nr = 0;
  for (const auto& d : devices) {
    std::printf("%-4d %-40s %-28s %.1f ms\n", ++nr, d.name.c_str(), d.hostApi.c_str(),
                d.defaultLatencySec * 1000.0);
  }
  return 0;
}

}  // namespace vx::tool
