// EBU R 128 integrated loudness and true peak (libebur128), fed as the track is decoded.
#pragma once

#include <cstddef>
#include <cstdint>

#include "analysis/track_analysis.h"

#include <ebur128.h>

namespace vx::analysis {

class LoudnessMeter {
 public:
  LoudnessMeter(unsigned channels, unsigned long rate);
  ~LoudnessMeter();
  LoudnessMeter(const LoudnessMeter&) = delete;
  LoudnessMeter& operator=(const LoudnessMeter&) = delete;

  void Add(const int16_t* interleaved, size_t frames);
  // Fails (false) when the track is too quiet to measure.
  bool Result(double referenceLufs, Loudness& out) const;

 private:
  ebur128_state* state_;
  unsigned channels_;
};

}  // namespace vx::analysis
