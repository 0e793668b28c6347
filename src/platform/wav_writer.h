// Writes 16-bit PCM samples as a canonical wave file (one "fmt " and one "data" chunk), for
// generated tracks: the deck's measuring program and tests.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace vx {

// Interleaved samples of `channels` channels at `rate` Hz. False when the file cannot be written.
bool WriteWav16(const std::string& path, const std::vector<int16_t>& samples, int rate = 44100,
                int channels = 2);

}  // namespace vx
