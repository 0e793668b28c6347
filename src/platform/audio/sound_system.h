// Entry point of the software sound layer: backend selection, device enumeration, and device
// objects. A device object (SoundDevice) is one connection to an output device, what the
// engine's TVxSoundDev holds; buffers are created on it. Several device objects on one device
// share that device's output and are summed there.
//
// Backends: PortAudio (real devices), Null (no sound card: an output paced by a timer
// thread), Manual (tests and offline rendering: the output is rendered on demand on the
// calling thread, or by advancing a virtual clock, and kept for inspection).
#pragma once

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/audio/sound_buffer.h"
#include "platform/audio/sound_output.h"
#include "platform/audio/sound_types.h"

namespace vx::audio {

class ManualBackend;

enum class BackendKind { PortAudio, Null, Manual };

class AudioBackend {
 public:
  virtual ~AudioBackend() = default;
  // Output devices with at least two channels, in the backend's order.
  virtual DsResult enumerate(std::vector<DeviceInfo>* devices) = 0;
  // Opens (not yet starts) the stream of one device; id "" is the default output.
  virtual DsResult openStream(const std::string& id, SoundOutput& output,
                              std::unique_ptr<OutputStream>* stream) = 0;
};

// Calls the sound layer answers with a chosen failure once (tests of the error paths).
enum class Fault {
  CreateDevice,
  SpeakerConfig,
  CooperativeLevel,
  CreateBuffer,
  SetFormat,
  PlayPrimary,
  GetCaps,
  Enumerate,
};

class SoundDevice {
 public:
  ~SoundDevice();
  SoundDevice(const SoundDevice&) = delete;
  SoundDevice& operator=(const SoundDevice&) = delete;

  DsResult setSpeakerConfig(uint32_t config);
  // window: the owner window's handle (unused by our outputs); level: DSSCL_*.
  DsResult setCooperativeLevel(const void* window, uint32_t level);
  // DSBCAPS_PRIMARYBUFFER gives the device's primary buffer (format and play only).
  DsResult createSoundBuffer(const BufferDesc& desc, std::unique_ptr<SoundBuffer>* buffer);
  DsResult getCaps(DeviceCaps* caps);
  // The output's master gain, packed: low word left, high word right, 0..0xFFFF each.
  DsResult setMasterVolume(uint32_t packed);
  DsResult getMasterVolume(uint32_t* packed) const;

  const std::string& deviceId() const;
  SoundOutput& output() { return *output_; }

 private:
  friend class SoundSystem;
  explicit SoundDevice(std::shared_ptr<SoundOutput> output) : output_(std::move(output)) {}
  std::shared_ptr<SoundOutput> output_;
};

class SoundSystem {
 public:
  static SoundSystem& instance();

  // Backend for outputs opened from now on (outputs already open keep theirs). The initial
  // backend is PortAudio, or what the environment variable VINYRA_AUDIO names ("portaudio",
  // "null", "manual").
  void selectBackend(BackendKind kind);
  BackendKind backendKind() const;
  ManualBackend& manual();

  DsResult enumerate(std::vector<DeviceInfo>* devices);
  // Connects to device `id` ("" = the default output). The device's output is opened and
  // started with `periodFrames` frames per callback (a power of two, 64..4096) unless another
  // device object has it open already, in which case the running output is shared.
  DsResult createDevice(const std::string& id, uint32_t periodFrames,
                        std::unique_ptr<SoundDevice>* device);

  // The master gain of a device (by identifier, "" = default); kept while no output is open.
  void setMasterVolume(const std::string& id, uint32_t packed);
  uint32_t masterVolume(const std::string& id);

  // The next call of the given kind fails with `result` (once).
  void injectFault(Fault fault, DsResult result);
  DsResult takeFault(Fault fault);
  // Capability flags every device reports from now on (DSCAPS_EMULDRIVER to test refusal).
  void setCapsFlags(uint32_t flags) { capsFlags_ = flags; }
  uint32_t capsFlags() const { return capsFlags_; }

 private:
  SoundSystem();
  AudioBackend& backend();
  std::atomic<uint32_t>* volumeSlot(const std::string& id);

  mutable std::mutex mutex_;
  BackendKind kind_;
  std::unique_ptr<AudioBackend> portAudio_;
  std::unique_ptr<AudioBackend> null_;
  std::unique_ptr<ManualBackend> manual_;
  std::map<std::string, std::weak_ptr<SoundOutput>> outputs_;
  std::map<std::string, std::unique_ptr<std::atomic<uint32_t>>> volumes_;
  std::map<Fault, DsResult> faults_;
  std::atomic<uint32_t> capsFlags_{0};
  int reportingOutputs_ = 0;
};

}  // namespace vx::audio
