// EBU R 128 integrated loudness (libebur128) and true peak, fed as the track is decoded.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "analysis/track_analysis.h"

#include <ebur128.h>

namespace vx::analysis {

// The true peak as BS.1770 measures it: the largest magnitude of the signal oversampled four
// times (twice from 96 kHz on), by a windowed-sinc polyphase interpolator. libebur128 has one
// too, but it costs about a second per five-minute track, more than the whole analysis may;
// this one skips every block whose samples cannot reach the peak already found (an
// interpolated value is at most the phase's sum of magnitudes times the largest sample it is
// made from), which leaves the result exact.
class TruePeakMeter {
 public:
  static constexpr int kTaps = 12;  // input samples per interpolated value
  TruePeakMeter(unsigned channels, unsigned long rate);
  void Add(const int16_t* interleaved, size_t frames);
  double Peak() const { return peak_; }  // 1.0 = full scale
  int Factor() const { return static_cast<int>(phases_.size()); }

 private:
  void Block(const float* x, size_t frames);  // x[-(kTaps-1)] .. x[frames-1]

  unsigned channels_;
  std::vector<std::array<float, kTaps>> phases_;  // oldest sample's coefficient first
  float bound_ = 1.0f;                            // the largest sum of magnitudes of a phase
  float peak_ = 0.0f;
  std::vector<std::vector<float>> signal_;  // per channel: kTaps-1 samples of history, then new
};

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
  TruePeakMeter truePeak_;
};

}  // namespace vx::analysis
