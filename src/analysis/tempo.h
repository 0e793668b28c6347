// Tempo and beat grid from the mono signal at about 11 kHz: the onset detection function and
// tempo tracker of the Queen Mary DSP library find the beats; our own stage fits one grid to
// the onsets nearest them, guards the tempo against half and double answers within the DJ range,
// sets the grid's phase on the strongest onsets and tells a drifting tempo from a steady one.
#pragma once

#include <atomic>
#include <optional>
#include <vector>

#include "analysis/track_analysis.h"

namespace vx::analysis {

struct OnsetSignals {
  std::vector<double> detection;  // tracker input, one value per `detectionStep` seconds
  double detectionStep = 0;
  size_t detectionHop = 0;  // samples
  double rate = 0;
  std::vector<float> rise;      // fine onset envelope (rise of the RMS level)
  std::vector<float> highRise;  // the same above 800 Hz: snares and claps, hardly kicks
  double riseStep = 0;          // seconds per value; value i belongs to time i * riseStep
  double rms = 0;               // level of the whole signal
};

OnsetSignals ComputeOnsets(const std::vector<float>& mono, double rate);

// The beat grid, or nothing when no steady beat is found. `soundStart` is the time the music
// becomes audible; the first beat is the first grid line from there.
std::optional<BeatGrid> FindBeatGrid(const OnsetSignals& onsets, const AnalysisSettings& settings,
                                     double soundStart, double duration);

}  // namespace vx::analysis
