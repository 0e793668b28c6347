#include "broadcast/stream_encoder.h"

#include <atomic>
#include <chrono>

namespace vx::broadcast {

std::unique_ptr<StreamEncoder> MakeEncoder(StreamFormat format, int bitrateKbps,
                                           const std::string& title, std::string& error) {
  switch (format) {
    case StreamFormat::Ogg:
      return MakeVorbisEncoder(bitrateKbps, title, error);
    case StreamFormat::Opus:
      return MakeOpusEncoder(bitrateKbps, title, error);
    case StreamFormat::Mp3:
      break;
  }
  return MakeMp3Encoder(bitrateKbps, error);
}

int NextOggSerial() {
  // Seeded from the clock so that two programs streaming to one server differ too.
  static std::atomic<uint32_t> next{static_cast<uint32_t>(
      std::chrono::steady_clock::now().time_since_epoch().count() & 0x7fffffff)};
  return static_cast<int>(next.fetch_add(0x9e3779b1u) & 0x7fffffff);
}

}  // namespace vx::broadcast
