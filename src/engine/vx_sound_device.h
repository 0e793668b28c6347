// The engine's sound-device connection and its exception. TVxSoundDev is one open output
// connection on one device number (0 = the default output), created by the console and
// borrowed by every stream, which create their buffers on it. EVXMMedia is the exception the
// whole engine, the sampler, the device enumeration and the device test raise.
// Threads: created and destroyed on the UI thread.
#pragma once

#include <cstdint>
#include <exception>
#include <memory>
#include <string>
#include <string_view>

#include "platform/audio/sound_system.h"

namespace vx {

class EVXMMedia : public std::exception {
 public:
  // An application error: "Proc:" Proc, "Error:" Code, Text, one per line.
  static EVXMMedia CreateCode(std::string_view Proc, std::string_view Text, int Code);
  // A failed sound-layer call: "Proc:" Proc, then "Error:" followed by the result's name and
  // text when the result is a known one; cut to 255 characters. ErrorCode = Result.
  static EVXMMedia CreateDS(std::string_view Proc, int Result);

  const char* what() const noexcept override { return Message.c_str(); }

  std::string Message;  // UTF-8
  int ErrorCode = 0;
};

// Name and text lines of a sound-layer result ("DSERR_NODRIVER:\nNo sound driver is available
// for use"); empty for a result outside the table.
std::string DSErrorText(int Result);
// The first 255 characters (not bytes) of a UTF-8 text: the length limit of the engine's
// short strings.
std::string CutToShortString(std::string_view Text);

// Number of output devices (device numbers 1..N). Raises EVXMMedia, Proc "DSGetNumDevs".
int DSGetNumDevs();
// Identifier of device number Nr (1..N); empty (the default output) when Nr is out of range.
// Raises EVXMMedia, Proc "DSGetGuid".
std::string DSGetGuid(int Nr);
// Name of device number Nr (1..N), empty when out of range. Raises, Proc "DSGetName".
std::string DSGetName(int Nr);

class TVxSoundDev {
 public:
  // Output period used when the caller does not pass the configured one.
  static constexpr uint32_t kDefaultBufferFrames = 512;

  // Opens device DeviceNr with the given primary format. BufferFrames is the output period
  // (setting "General"/"AudioBufferFrames"); it applies when this connection opens the
  // device's output, while a connection already open on the device keeps its period.
  // Raises EVXMMedia on any failure.
  TVxSoundDev(const void* WindowHandle, uint16_t DeviceNr, uint16_t Channels, uint16_t Bits,
              int SampleRate, uint32_t BufferFrames = kDefaultBufferFrames);
  // Stops and releases the primary buffer, then the device object.
  ~TVxSoundDev();
  TVxSoundDev(const TVxSoundDev&) = delete;
  TVxSoundDev& operator=(const TVxSoundDev&) = delete;

  static constexpr const char* ClassName = "TVxSoundDev";

  std::unique_ptr<audio::SoundDevice> DirectSound;
  std::unique_ptr<audio::SoundBuffer> PrimaryBuffer;
};

}  // namespace vx
