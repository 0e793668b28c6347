// The Null backend: one output device that plays into nothing, paced in real time by its own
// thread, so the program runs without a sound card.
#pragma once

#include "platform/audio/sound_system.h"

namespace vx::audio {

class NullBackend final : public AudioBackend {
 public:
  DsResult enumerate(std::vector<DeviceInfo>* devices) override;
  DsResult openStream(const std::string& id, SoundOutput& output,
                      std::unique_ptr<OutputStream>* stream) override;
  static constexpr const char* kId = "Null/Null output";
};

}  // namespace vx::audio
