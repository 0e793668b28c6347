// The sound-device test run from the configuration dialog: a report, line by line, of the
// processor and system, then of every step of opening the chosen output device on our sound
// layer (device object, primary buffer, a short test sound played for 400 ms on a secondary
// buffer, release), ending in "All tests ok !" or the reason of the failure. The report is
// what a user sends for support, so its lines are fixed texts.
// Threads: UI thread; blocks it for about a second (the speed count and the test sound).
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <string>

#include "platform/audio/sound_types.h"

namespace vx {

class IniFile;
class ProcessorInfo;

// Size of the test sound: 16-bit mono at 22050 Hz, just under a tenth of a second.
inline constexpr uint32_t kTestSoundBytes = 4407;
inline constexpr uint32_t kTestSoundRate = 22050;
// The test sound: a 1 kHz tone burst with short fades; the odd last byte is silence.
const std::array<uint8_t, kTestSoundBytes>& TestSound();
inline constexpr double kTestSoundToneHz = 1000.0;

// Texts a caller may need to recognise.
inline constexpr const char* kTestAllOk = "All tests ok !";
inline constexpr const char* kTestOk = "Ok !";

struct DeviceTestSetup {
  // "General"/"ExclMode" and "General"/"AudioBufferFrames" are read from here (defaults
  // when null).
  const IniFile* settings = nullptr;
  // Processor and system facts; the real ones when null.
  ProcessorInfo* processor = nullptr;
  // The owner window of the cooperative level.
  const void* window = nullptr;
  // Receives every report line (without line ends), in order.
  std::function<void(const std::string&)> addLine;
  // Lets the window repaint between the first steps; may be empty.
  std::function<void()> processMessages;
  // Tests: the result the sound-layer call of device step `step` (1..14) is to give instead
  // of its own (DS_OK: the call runs). Step 1 counts as its identifier look-up; step 11's
  // play result is not tested, as on every device, so a fault there is ignored.
  std::function<audio::DsResult(int step)> fault;
};

// Runs the test of device DeviceIndex (0 = "(None)", n = n-th output device) and returns
// true only after "All tests ok !". Whatever happens, what it opened is released.
bool RunDeviceTest(int DeviceIndex, const DeviceTestSetup& setup);

// The period in frames the test and the engine open an output with: "General" /
// "AudioBufferFrames" when it is a power of two within range, else the default.
uint32_t ConfiguredBufferFrames(const IniFile* settings);

}  // namespace vx
