// Builds the waveform summary while the track is decoded: per 10 ms block the peak of the whole
// signal and of three bands split at 250 Hz and 2.5 kHz.
#pragma once

#include <cstddef>

#include "analysis/filters.h"
#include "analysis/track_analysis.h"

namespace vx::analysis {

class WaveformBuilder {
 public:
  explicit WaveformBuilder(double rate);
  // Mono samples, full scale 1.0.
  void Add(const float* mono, size_t n);
  WaveformSummary Finish();

 private:
  void EndBlock();

  size_t blockLength_;
  size_t inBlock_ = 0;
  float peak_[4] = {};
  Biquad low_, midHigh_, midLow_, high_;
  WaveformSummary summary_;
};

}  // namespace vx::analysis
