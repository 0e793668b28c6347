// Key from the mono signal at about 11 kHz: spectral peaks (FFTW) folded into a pitch-class
// profile after a tuning estimate, matched against the major and minor key profiles of
// Krumhansl and Kessler.
#pragma once

#include <vector>

#include "analysis/track_analysis.h"

namespace vx::analysis {

KeyResult DetectKey(const std::vector<float>& mono, double rate);

// The pitch-class profile's best key; exposed for tests of the matching alone.
KeyResult MatchKey(const double (&chroma)[12]);

}  // namespace vx::analysis
