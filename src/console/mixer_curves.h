// The mixer's arithmetic: fader and wheel positions to attenuations (1/100 dB, -10000..0),
// the crossfader's reduction of the far deck, and the fader gauges. Pure functions shared by
// the console and its tests.
#pragma once

#include <algorithm>
#include <cmath>

#include "platform/audio/channel_strip.h"

namespace vx {

// Rounds to the nearest integer, halves to even (the rounding of every computed control value).
inline int Nearest(double x) {
  return static_cast<int>(std::nearbyint(x));
}

// A fader or wheel value (nominally 7000..10000) as attenuation. The lower the value, the
// steeper the curve; below 7020 a fixed 3000 is taken off, so the very bottom is not silence.
inline int VolumeCurve(int x) {
  int d = 0;
  if (x < 8500) d = x / 40;
  if (x < 8000) d = x / 16;
  if (x < 7500) d = x / 12;
  if (x < 7300) d = x / 8;
  if (x < 7100) d = x / 4;
  if (x < 7050) d = x / 2;
  if (x < 7020) d = 3000;
  const int r = x - 10000 - d;
  return r < -10000 ? -10000 : r;
}

// Percent by which the deck on the far side of a crossfader offset k (>= 0) is reduced.
inline int CrossCurve(int k) {
  const int r = k <= 100 ? k - Nearest(k * 2.0 / 3.0) : k;
  return r < 0 ? 0 : r;
}

// Attenuation of a deck from its fader value v and the crossfader position: `away` is true
// when the crossfader points away from the deck, k its absolute offset.
inline int FaderAttenuation(int v, bool away, int k) {
  if (away) return VolumeCurve(v - Nearest(v * CrossCurve(k) * 0.01));
  return VolumeCurve(v);
}

// A fader's travel in percent.
inline int FaderLevel(int position, int min, int max) {
  if (max == min) return 0;
  return Nearest(static_cast<double>(position - min) / (max - min) * 100.0);
}

// What a deck's gauge shows for its fader level.
inline int GaugeLevel(int faderLevel, bool away, int k) {
  return away ? Nearest((100 - k) * 0.01 * faderLevel) : faderLevel;
}

// The two channel volumes (0..65535 each) of a level and a balance of -100..100, packed as
// the sound layer's master gain: left in the low word, right in the high word.
inline unsigned BalancedVolume(int level, int balance) {
  int left = level, right = level;
  if (balance < 0) right = Nearest(right * (1 - std::abs(balance) * 0.01));
  if (balance > 0) left = Nearest(left * (1 - balance * 0.01));
  return static_cast<unsigned>(left) + static_cast<unsigned>(right) * 65536u;
}

// A strip's band knob position (-100 .. 0 .. 100) in dB: +6 dB at the right stop; to the left
// the level falls with the square of the travel left (-12 dB half way), to the kill level at
// the stop.
inline double StripEqDb(int position) {
  if (position >= 0) return audio::StripControls::kEqMaxDb * position / 100.0;
  const double rest = 1.0 + position / 100.0;
  if (rest <= 0) return audio::StripControls::kEqMinDb;
  return std::max(audio::StripControls::kEqMinDb, 40.0 * std::log10(rest));
}

}  // namespace vx
