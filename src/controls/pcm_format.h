// The PCM format description the level meters read their sample blocks with. The controls
// keep their own copy of it so that they need nothing from the engine; the deck copies the
// loaded track's format field by field.
#pragma once

#include <cstdint>

namespace vx {

struct PcmFormat {
  uint16_t formatTag = 1;  // 1 = integer PCM
  uint16_t channels = 2;
  uint32_t samplesPerSec = 44100;
  uint32_t avgBytesPerSec = 44100 * 4;
  uint16_t blockAlign = 4;
  uint16_t bitsPerSample = 16;

  static PcmFormat Make(uint32_t rate, uint16_t channels, uint16_t bits) {
    PcmFormat f;
    f.channels = channels;
    f.samplesPerSec = rate;
    f.bitsPerSample = bits;
    f.blockAlign = static_cast<uint16_t>(channels * (bits / 8));
    f.avgBytesPerSec = rate * f.blockAlign;
    return f;
  }
  bool operator==(const PcmFormat&) const = default;
};

}  // namespace vx
