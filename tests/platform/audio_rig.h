// Test helpers for the sound layer: a device on the Manual backend and buffers filled from
// generated samples.
#pragma once

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <memory>
#include <numbers>
#include <vector>

#include "platform/audio/manual_backend.h"
#include "platform/audio/sound_system.h"

namespace vx::audio::testing {

inline constexpr uint32_t kAllControls = DSBCAPS_CTRLFREQUENCY | DSBCAPS_CTRLPAN |
                                         DSBCAPS_CTRLVOLUME | DSBCAPS_CTRLPOSITIONNOTIFY |
                                         DSBCAPS_GLOBALFOCUS | DSBCAPS_GETCURRENTPOSITION2;

inline PcmFormat Format(uint16_t channels, uint16_t bits, uint32_t rate = 44100,
                        uint16_t tag = kFormatPcm) {
  PcmFormat f;
  f.formatTag = tag;
  f.channels = channels;
  f.bitsPerSample = bits;
  f.sampleRate = rate;
  return f;
}

// A device object on the default Manual output, with period 512 and full master gain.
struct ManualRig {
  explicit ManualRig(uint32_t period = 512) {
    auto& system = SoundSystem::instance();
    system.selectBackend(BackendKind::Manual);
    system.manual().setDeviceCount(2);
    system.setMasterVolume(ManualBackend::idOf(1), 0xFFFFFFFFu);
    EXPECT_EQ(system.createDevice("", period, &device), DS_OK);
    stream = system.manual().stream("");
    EXPECT_NE(stream, nullptr);
  }

  std::unique_ptr<SoundBuffer> make(const PcmFormat& format, uint32_t bytes,
                                    uint32_t flags = kAllControls) {
    BufferDesc desc;
    desc.flags = flags;
    desc.bufferBytes = bytes;
    desc.format = format;
    std::unique_ptr<SoundBuffer> b;
    EXPECT_EQ(device->createSoundBuffer(desc, &b), DS_OK);
    return b;
  }

  // Renders and returns just the new frames (interleaved stereo).
  std::vector<int16_t> render(uint32_t frames) {
    size_t from = stream->captured().size();
    stream->render(frames);
    return std::vector<int16_t>(stream->captured().begin() + static_cast<long>(from),
                                stream->captured().end());
  }

  std::unique_ptr<SoundDevice> device;
  ManualStream* stream = nullptr;
};

inline void Write(SoundBuffer& b, uint32_t offset, const void* data, uint32_t bytes) {
  LockRegions r;
  ASSERT_EQ(b.lock(offset, bytes, &r), DS_OK);
  std::memcpy(r.ptr1, data, r.bytes1);
  if (r.bytes2) std::memcpy(r.ptr2, static_cast<const uint8_t*>(data) + r.bytes1, r.bytes2);
  ASSERT_EQ(b.unlock(r), DS_OK);
}

// Fills a whole 16-bit buffer with `value` in every sample.
inline void Fill16(SoundBuffer& b, int16_t value) {
  std::vector<int16_t> v(b.bufferBytes() / 2, value);
  Write(b, 0, v.data(), b.bufferBytes());
}

// Frame index in every sample: frame k holds k (left) and -k (right), for position checks.
inline void FillRamp16(SoundBuffer& b) {
  uint32_t frames = b.bufferBytes() / 4;
  std::vector<int16_t> v(frames * 2);
  for (uint32_t k = 0; k < frames; ++k) {
    v[2 * k] = static_cast<int16_t>(k);
    v[2 * k + 1] = static_cast<int16_t>(-static_cast<int32_t>(k));
  }
  Write(b, 0, v.data(), b.bufferBytes());
}

// Fills a buffer (16-bit or float, mono or stereo) with a sine of `hz` at the buffer's own
// rate and amplitude `amp`.
inline void FillSine(SoundBuffer& b, double hz, double amp) {
  const auto& f = b.format();
  uint32_t frames = b.bufferBytes() / f.blockAlign();
  std::vector<uint8_t> bytes(b.bufferBytes());
  for (uint32_t k = 0; k < frames; ++k) {
    double v = amp * std::sin(2 * std::numbers::pi * hz * k / f.sampleRate);
    for (int c = 0; c < f.channels; ++c) {
      uint8_t* p = bytes.data() + size_t{k} * f.blockAlign() + size_t(c) * f.bitsPerSample / 8;
      if (f.formatTag == kFormatFloat) {
        float s = static_cast<float>(v);
        std::memcpy(p, &s, 4);
      } else {
        int16_t s = static_cast<int16_t>(std::lrint(v * 32767.0));
        std::memcpy(p, &s, 2);
      }
    }
  }
  Write(b, 0, bytes.data(), b.bufferBytes());
}

}  // namespace vx::audio::testing
