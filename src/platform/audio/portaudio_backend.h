// The PortAudio backend: the real output devices (ALSA, JACK, OSS on Linux). Devices are the
// PortAudio output devices with at least two channels, in PortAudio's order; a device's
// identifier is "<host API>/<device name>" (with "#2", "#3" for repeated names), stable
// across runs as long as the devices stay. ALSA's and JACK's start-up messages are silenced.
#pragma once

#include "platform/audio/sound_system.h"

namespace vx::audio {

class PortAudioBackend final : public AudioBackend {
 public:
  DsResult enumerate(std::vector<DeviceInfo>* devices) override;
  DsResult openStream(const std::string& id, SoundOutput& output,
                      std::unique_ptr<OutputStream>* stream) override;
};

// Silences the sound libraries' diagnostic output (idempotent; done before every PortAudio
// start-up).
void SilenceSoundLibraries();

}  // namespace vx::audio
