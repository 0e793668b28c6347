// Output routing per work mode: which device objects the console opens, which of them carry
// each deck's and the preview stream's main and monitor outputs, and the pans that a mode fixes.
// A pure table shared by the console (which builds the audio from it) and the tests.
#pragma once

#include <array>
#include <optional>

namespace vx {

inline constexpr int kWorkModeCount = 6;  // 1..6; 0 is "(Not configured)"

struct StreamRoute {
  bool exists = false;
  int mainDevice = 0;             // 1 or 2: index into Routing::deviceSetting; 0 = none
  int monitorDevice = 0;          // 0 = no monitor output
  std::optional<int> mainPan;     // fixed pan of the main output, when the mode fixes one
  std::optional<int> monitorPan;  // fixed pan of the monitor output
};

struct Routing {
  int workMode = 0;
  // Device objects to open, in order; each names the setting that gives its device number:
  // 1 = "General"/"Device1", 2 = "General"/"Device2". Unused entries are 0.
  std::array<int, 2> deviceSetting{};
  std::array<StreamRoute, 2> deck{};    // deck A, deck B
  StreamRoute preview;                  // the Record case preview stream
  bool mixerShown = false;              // the console's mixer panel drives the streams
  bool volumeDevicesFromMixer = false;  // level wheels drive the two devices' master volumes
};

// The routing of work mode 0..6; any other value routes like 0 (nothing opened).
Routing RouteForWorkMode(int workMode);

// Caption of a work mode as the configuration dialog lists it.
const char* WorkModeText(int workMode);

}  // namespace vx
