// Small arithmetic the stream and its fill routine share: positions rounded the way the frame
// view rounds them, and distances in the rings.
#pragma once

#include <cmath>
#include <cstdint>

namespace vx::ring {

inline int Nearest(double x) {
  return static_cast<int>(std::nearbyint(x));
}

// Positive remainder: ring distances.
inline int RingMod(int64_t a, int64_t m) {
  if (m <= 0) return 0;
  int64_t r = a % m;
  return static_cast<int>(r < 0 ? r + m : r);
}

}  // namespace vx::ring
