#include "analysis/loudness.h"

#include <ebur128.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <new>

namespace vx::analysis {

LoudnessMeter::LoudnessMeter(unsigned channels, unsigned long rate)
    : state_(ebur128_init(channels, rate, EBUR128_MODE_I | EBUR128_MODE_TRUE_PEAK)),
      channels_(channels) {
  if (!state_) throw std::bad_alloc();
}

LoudnessMeter::~LoudnessMeter() {
  ebur128_destroy(&state_);
}

void LoudnessMeter::Add(const int16_t* interleaved, size_t frames) {
  ebur128_add_frames_short(state_, interleaved, frames);
}

bool LoudnessMeter::Result(double referenceLufs, Loudness& out) const {
  double lufs = 0;
  if (ebur128_loudness_global(state_, &lufs) != EBUR128_SUCCESS || !std::isfinite(lufs))
    return false;
  double peak = 0;
  for (unsigned c = 0; c < channels_; ++c) {
    double p = 0;
    if (ebur128_true_peak(state_, c, &p) == EBUR128_SUCCESS) peak = std::max(peak, p);
  }
  out.integratedLufs = lufs;
  out.truePeakDbtp = peak > 0 ? 20 * std::log10(peak) : -std::numeric_limits<double>::infinity();
  out.gainDb = referenceLufs - lufs;
  return true;
}

}  // namespace vx::analysis
