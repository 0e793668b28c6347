/*
 * Writes a 16-bit PCM wave file: a 44-byte header (RIFF, a 16-byte "fmt " chunk, a "data" header),
 * then the samples as they lie in memory, each header field in host byte order.
 */
#include "platform/wav_writer.h"

#include <fstream>

namespace vx {

bool WriteWav16(const std::string& path, const std::vector<int16_t>& samples, int rate,
                int channels) {
  std::ofstream f(path, std::ios::binary);
  if (!f) return false;
  auto u32 = [&](uint32_t v) { f.write(reinterpret_cast<const char*>(&v), 4); };
  auto u16 = [&](uint16_t v) { f.write(reinterpret_cast<const char*>(&v), 2); };
  const auto bytes = static_cast<uint32_t>(samples.size() * 2);
  const auto align = static_cast<uint16_t>(channels * 2);
  f.write("RIFF", 4);
  // RIFF size counts all after this field: 4 ("WAVE") + 24 ("fmt " chunk) + 8 (data header) = 36,
  // plus the samples.
  u32(36 + bytes);
  f.write("WAVEfmt ", 8);
  u32(16);
  u16(1);
  u16(static_cast<uint16_t>(channels));
  u32(static_cast<uint32_t>(rate));
  u32(static_cast<uint32_t>(rate) * align);
  u16(align);
  u16(16);
  f.write("data", 4);
  u32(bytes);
  f.write(reinterpret_cast<const char*>(samples.data()), bytes);
  return static_cast<bool>(f.flush());
}

}  // namespace vx
