// Small helpers the parts of the deck window share (player*.cpp); not for use outside them.
#pragma once

#include <QString>
#include <cmath>
#include <string>

namespace vx::deck_parts {

// Rounds to the nearest integer, halves to even.
inline int Nearest(double v) {
  return static_cast<int>(std::nearbyint(v));
}

inline QString Q(const std::string& s) {
  return QString::fromStdString(s);
}

}  // namespace vx::deck_parts
