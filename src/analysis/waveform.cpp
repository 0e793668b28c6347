/*
 * Filters each mono sample into four signals (whole, below 250 Hz, 250 Hz to 2.5 kHz by chaining a
 * high-pass and a low-pass, above 2.5 kHz), tracks their peak magnitudes over blocks of about 10
 * ms, and turns each block into four 0..255 levels. Finish flushes a partial block and folds all
 * blocks into at most kOverviewPoints points, keeping the maximum of each band.
 */
#include "analysis/waveform.h"

#include <algorithm>
#include <cmath>

namespace vx::analysis {
namespace {

constexpr double kLowMid = 250.0;
constexpr double kMidHigh = 2500.0;

uint8_t Level(float peak) {
  return static_cast<uint8_t>(std::lround(std::clamp(peak, 0.0f, 1.0f) * 255.0f));
}

}  // namespace

// At 44100 Hz a block is 441 samples; the floor of 1 keeps EndBlock from never firing.
WaveformBuilder::WaveformBuilder(double rate)
    : blockLength_(std::max<size_t>(
          1, static_cast<size_t>(std::lround(rate * WaveformSummary::kBlockMs / 1000.0)))),
      low_(Biquad::kLowPass, rate, kLowMid),
      midHigh_(Biquad::kHighPass, rate, kLowMid),
      midLow_(Biquad::kLowPass, rate, kMidHigh),
      high_(Biquad::kHighPass, rate, kMidHigh) {}

void WaveformBuilder::Add(const float* mono, size_t n) {
  for (size_t i = 0; i < n; ++i) {
    const float x = mono[i];
    const float bands[4] = {x, low_.Process(x), midLow_.Process(midHigh_.Process(x)),
                            high_.Process(x)};
    for (int b = 0; b < 4; ++b) peak_[b] = std::max(peak_[b], std::fabs(bands[b]));
    if (++inBlock_ == blockLength_) EndBlock();
  }
}

void WaveformBuilder::EndBlock() {
  summary_.blocks.push_back({Level(peak_[0]), Level(peak_[1]), Level(peak_[2]), Level(peak_[3])});
  std::fill(std::begin(peak_), std::end(peak_), 0.0f);
  inBlock_ = 0;
}

WaveformSummary WaveformBuilder::Finish() {
  if (inBlock_ > 0) EndBlock();
  const size_t n = summary_.blocks.size();
  const size_t points = std::min<size_t>(n, WaveformSummary::kOverviewPoints);
  summary_.overview.assign(points, WaveformSummary::Point{});
  for (size_t i = 0; i < n; ++i) {
    // Block i goes to point i * points / n: with 2500 blocks and 1000 points, blocks 0 to 2 go to
    // point 0 and block 3 to point 1; no blocks give no points and no division.
    auto& p = summary_.overview[i * points / n];
    for (int b = 0; b < 4; ++b) p[b] = std::max(p[b], summary_.blocks[i][b]);
  }
  // The summary is moved out, so the builder is spent afterwards.
  return std::move(summary_);
}

}  // namespace vx::analysis
