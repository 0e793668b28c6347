/*
 * Owns the process-wide sound system: it picks a backend, PortAudio unless VINYRA_AUDIO names null
 * or manual, and opens one shared SoundOutput per device for every SoundDevice that asks. Outputs
 * are held weakly, so one lives only as long as some device uses it. Master volumes live in
 * per-device slots that outlast the outputs reading them. Injected faults are one-shot results
 * that each checked call takes before doing its work, which lets callers force error paths.
 */
#include "platform/audio/sound_system.h"

#include <cstdlib>
#include <cstring>

#include "platform/audio/manual_backend.h"
#include "platform/audio/null_backend.h"
#include "platform/audio/portaudio_backend.h"

namespace vx::audio {

SoundDevice::~SoundDevice() = default;

const std::string& SoundDevice::deviceId() const {
  return output_->deviceId();
}

DsResult SoundDevice::setSpeakerConfig(uint32_t config) {
  // An injected fault, if any, is returned before the argument is checked.
  DsResult f = SoundSystem::instance().takeFault(Fault::SpeakerConfig);
  if (Failed(f)) return f;
  // Our outputs are stereo; other layouts are not offered.
  return (config & 0xFF) == DSSPEAKER_STEREO ? DS_OK : DSERR_UNSUPPORTED;
}

DsResult SoundDevice::setCooperativeLevel(const void*, uint32_t level) {
  DsResult f = SoundSystem::instance().takeFault(Fault::CooperativeLevel);
  if (Failed(f)) return f;
  // Accepts any level from DSSCL_NORMAL to DSSCL_WRITEPRIMARY inclusive.
  return level >= DSSCL_NORMAL && level <= DSSCL_WRITEPRIMARY ? DS_OK : DSERR_INVALIDPARAM;
}

DsResult SoundDevice::createSoundBuffer(const BufferDesc& desc,
                                        std::unique_ptr<SoundBuffer>* buffer) {
  if (!buffer) return DSERR_INVALIDPARAM;
  DsResult f = SoundSystem::instance().takeFault(Fault::CreateBuffer);
  if (Failed(f)) return f;
  // A primary buffer must give zero bytes and is not format-checked; a secondary buffer needs a
  // supported format and 4 to 0x0FFFFFFF bytes.
  const bool primary = (desc.flags & DSBCAPS_PRIMARYBUFFER) != 0;
  if (primary) {
    if (desc.bufferBytes != 0) return DSERR_INVALIDPARAM;
  } else {
    if (!desc.format.isSupported()) return DSERR_BADFORMAT;
    if (desc.bufferBytes < 4 || desc.bufferBytes > 0x0FFFFFFF) return DSERR_INVALIDPARAM;
  }
  // Every buffer of this device is tied to the device's shared output.
  buffer->reset(new SoundBuffer(output_, desc, primary));
  return DS_OK;
}

DsResult SoundDevice::getCaps(DeviceCaps* caps) {
  if (!caps) return DSERR_INVALIDPARAM;
  DsResult f = SoundSystem::instance().takeFault(Fault::GetCaps);
  if (Failed(f)) return f;
  *caps = DeviceCaps{};
  caps->flags = SoundSystem::instance().capsFlags();
  return DS_OK;
}

DsResult SoundDevice::setMasterVolume(uint32_t packed) {
  SoundSystem::instance().setMasterVolume(deviceId(), packed);
  return DS_OK;
}

DsResult SoundDevice::getMasterVolume(uint32_t* packed) const {
  if (!packed) return DSERR_INVALIDPARAM;
  *packed = SoundSystem::instance().masterVolume(deviceId());
  return DS_OK;
}

SoundSystem& SoundSystem::instance() {
  // The function-local static is built on first use, and that construction is thread-safe.
  static SoundSystem system;
  return system;
}

SoundSystem::SoundSystem()
    : kind_(BackendKind::PortAudio),
      portAudio_(std::make_unique<PortAudioBackend>()),
      null_(std::make_unique<NullBackend>()),
      manual_(std::make_unique<ManualBackend>()) {
  // An unknown or unset value keeps PortAudio.
  if (const char* env = std::getenv("VINYRA_AUDIO")) {
    if (!std::strcmp(env, "null")) kind_ = BackendKind::Null;
    if (!std::strcmp(env, "manual")) kind_ = BackendKind::Manual;
  }
}

void SoundSystem::selectBackend(BackendKind kind) {
  std::lock_guard lock(mutex_);
  kind_ = kind;
}

BackendKind SoundSystem::backendKind() const {
  std::lock_guard lock(mutex_);
  return kind_;
}

ManualBackend& SoundSystem::manual() {
  return *manual_;
}

// Reads kind_ without locking, so callers take mutex_ first, as enumerate and createDevice do.
AudioBackend& SoundSystem::backend() {
  switch (kind_) {
    case BackendKind::Null:
      return *null_;
    case BackendKind::Manual:
      return *manual_;
    case BackendKind::PortAudio:
      break;
  }
  return *portAudio_;
}

DsResult SoundSystem::enumerate(std::vector<DeviceInfo>* devices) {
  if (!devices) return DSERR_INVALIDPARAM;
  DsResult f = takeFault(Fault::Enumerate);
  if (Failed(f)) return f;
  AudioBackend* b;
  {
    // Only the backend choice is locked; the enumeration itself runs outside mutex_.
    std::lock_guard lock(mutex_);
    b = &backend();
  }
  return b->enumerate(devices);
}

DsResult SoundSystem::createDevice(const std::string& id, uint32_t periodFrames,
                                   std::unique_ptr<SoundDevice>* device) {
  if (!device) return DSERR_INVALIDPARAM;
  DsResult f = takeFault(Fault::CreateDevice);
  if (Failed(f)) return f;
  // periodFrames must be a power of two from 64 to 4096; for example, 300 is rejected because 300
  // & 299 is not zero.
  if (periodFrames < 64 || periodFrames > 4096 || (periodFrames & (periodFrames - 1)))
    return DSERR_INVALIDPARAM;
  AudioBackend* b;
  {
    std::lock_guard lock(mutex_);
    b = &backend();
  }
  // One output per device: "" means the default device, under its own identifier.
  std::string key = id;
  // If enumeration fails or no device is marked default, the key stays empty; with several marked,
  // the last one wins.
  if (key.empty()) {
    std::vector<DeviceInfo> all;
    if (!Failed(b->enumerate(&all))) {
      for (auto& d : all) {
        if (d.isDefault) key = d.id;
      }
    }
  }
  std::lock_guard lock(mutex_);
  // An expired or missing entry opens a new output; a live one is shared, and this call's
  // periodFrames is then not used.
  std::shared_ptr<SoundOutput> output = outputs_[key].lock();
  if (!output) {
    output = std::make_shared<SoundOutput>(key, periodFrames, volumeSlot(key));
    std::unique_ptr<OutputStream> stream;
    DsResult r = b->openStream(key, *output, &stream);
    // On a failed open or start, the new output is dropped and not stored in outputs_.
    if (Failed(r)) return r;
    r = stream->start();
    if (Failed(r)) return r;
    output->setStream(std::move(stream));
    // VINYRA_CALLBACK_STATS=path: the callback's figures for measuring scripts; a second
    // output reports to path.2, and so on.
    if (const char* path = std::getenv("VINYRA_CALLBACK_STATS"); path && *path) {
      std::string target = path;
      // The first reporting output writes to path itself, the second to path.2, and so on.
      if (++reportingOutputs_ > 1) target += '.' + std::to_string(reportingOutputs_);
      output->reportTo(std::move(target));
    }
    outputs_[key] = output;
  }
  device->reset(new SoundDevice(output));
  return DS_OK;
}

// Callers hold mutex_. The slot is created at full gain on first use, and because it is heap-held,
// its address stays valid as the map grows.
std::atomic<uint32_t>* SoundSystem::volumeSlot(const std::string& id) {
  auto& slot = volumes_[id];
  if (!slot) slot = std::make_unique<std::atomic<uint32_t>>(0xFFFFFFFFu);
  return slot.get();
}

void SoundSystem::setMasterVolume(const std::string& id, uint32_t packed) {
  std::lock_guard lock(mutex_);
  volumeSlot(id)->store(packed);
}

uint32_t SoundSystem::masterVolume(const std::string& id) {
  std::lock_guard lock(mutex_);
  return volumeSlot(id)->load();
}

void SoundSystem::injectFault(Fault fault, DsResult result) {
  std::lock_guard lock(mutex_);
  faults_[fault] = result;
}

DsResult SoundSystem::takeFault(Fault fault) {
  std::lock_guard lock(mutex_);
  auto it = faults_.find(fault);
  if (it == faults_.end()) return DS_OK;
  DsResult r = it->second;
  // A fault fires once: it is erased as it is returned.
  faults_.erase(it);
  return r;
}

}  // namespace vx::audio
