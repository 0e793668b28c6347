// Where a stored cue position of a 44.1 kHz stereo 16-bit wave track is heard, written out
// independently of the code under test: the stored position names 26 ms slice
// (position div 4608) and an offset into it, and playing from it starts half an edit half
// (23040 bytes) after that point.
#pragma once

#include <cmath>

namespace vx::test {

// Sample-frame index of the track heard first when playing from stored position `stored`.
inline int AudibleIndex(int stored) {
  const int frame = stored / 4608, offset = stored % 4608;
  return static_cast<int>(std::nearbyint(0.026 * frame * 44100)) + (offset + 23040) % 92160 / 4;
}

}  // namespace vx::test
