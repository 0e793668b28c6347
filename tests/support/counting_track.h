// A stereo 16-bit test track whose samples never repeat within a few seconds (left counts up,
// right down), so any slip, gap or repetition in what is played shows.
#pragma once

#include <cstdint>
#include <vector>

namespace vx::test {

inline std::vector<int16_t> CountingTrack(int frames) {
  std::vector<int16_t> s(static_cast<size_t>(frames) * 2);
  for (int i = 0; i < frames; ++i) {
    const int v = (i % 60000) - 30000 + 1;
    s[static_cast<size_t>(2 * i)] = static_cast<int16_t>(v == 0 ? 1 : v);
    s[static_cast<size_t>(2 * i + 1)] = static_cast<int16_t>(v == 0 ? -1 : -v);
  }
  return s;
}

}  // namespace vx::test
