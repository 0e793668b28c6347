/*
 * Measures integrated loudness through libebur128 and true peak through an oversampling meter of
 * its own, then derives the gain to a reference loudness. LoudnessMeter passes every block of
 * interleaved 16-bit samples to both. TruePeakMeter keeps the last kTaps-1 samples of each channel
 * between calls, so its filter runs without a seam across blocks. It also skips oversampling for
 * blocks that cannot raise the peak.
 */
#include "analysis/loudness.h"

#include <ebur128.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <new>
#include <numbers>

namespace vx::analysis {

TruePeakMeter::TruePeakMeter(unsigned channels, unsigned long rate)
    : channels_(channels), signal_(channels) {
  // 44.1 or 48 kHz oversample 4 times, 96 kHz twice, and 192 kHz not at all.
  const int factor = rate < 96000 ? 4 : (rate < 192000 ? 2 : 1);
  const int length = kTaps * factor;
  const double centre = (length - 1) / 2.0;
  std::vector<double> h(static_cast<size_t>(length));
  for (int n = 0; n < length; ++n) {
    const double t = (n - centre) / factor;
    const double sinc = t == 0 ? 1.0 : std::sin(std::numbers::pi * t) / (std::numbers::pi * t);
    // Spread over length+1 points, so no tap's window falls to zero.
    const double window = 0.5 + 0.5 * std::cos(2 * std::numbers::pi * (n - centre) / (length + 1));
    h[static_cast<size_t>(n)] = sinc * window;
  }
  phases_.resize(static_cast<size_t>(factor));
  for (int p = 0; p < factor; ++p) {
    // Tap k of phase p weighs the sample k places before the newest; each phase passes a
    // constant signal unchanged.
    double sum = 0, magnitude = 0;
    for (int k = 0; k < kTaps; ++k) sum += h[static_cast<size_t>(p + factor * k)];
    for (int k = 0; k < kTaps; ++k) {
      const double c = h[static_cast<size_t>(p + factor * k)] / sum;
      phases_[static_cast<size_t>(p)][static_cast<size_t>(kTaps - 1 - k)] = static_cast<float>(c);
      magnitude += std::fabs(c);
    }
    // The largest absolute tap sum of any phase bounds how far an interpolated value can exceed
    // the loudest input in its window. The small margin covers float rounding.
    bound_ = std::max(bound_, static_cast<float>(magnitude) * 1.0001f);
  }
  for (auto& s : signal_) s.assign(kTaps - 1, 0.0f);
}

void TruePeakMeter::Add(const int16_t* interleaved, size_t frames) {
  constexpr size_t kBlock = 256;
  for (unsigned c = 0; c < channels_; ++c) {
    auto& x = signal_[c];
    // The kept history stands before the new samples, so the first outputs see full windows.
    x.resize(kTaps - 1 + frames);
    for (size_t i = 0; i < frames; ++i)
      x[kTaps - 1 + i] = static_cast<float>(interleaved[i * channels_ + c]) * (1.0f / 32768.0f);
    for (size_t at = 0; at < frames; at += kBlock)
      Block(x.data() + kTaps - 1 + at, std::min(kBlock, frames - at));
    // The last kTaps-1 samples become the history for the next call.
    std::copy(x.end() - (kTaps - 1), x.end(), x.begin());
    x.resize(kTaps - 1);
  }
}

void TruePeakMeter::Block(const float* x, size_t frames) {
  float loudest = 0;
  for (const float* v = x - (kTaps - 1); v < x + frames; ++v) loudest = std::max(loudest, std::fabs(*v));
  peak_ = std::max(peak_, loudest);
  // If even the largest possible interpolated value cannot beat the current peak, or there is no
  // oversampling, the sample peak is the answer.
  if (loudest * bound_ <= peak_ || phases_.size() == 1) return;
  for (const auto& h : phases_) {
    float best = 0;
    for (size_t i = 0; i < frames; ++i) {
      const float* w = x + i - (kTaps - 1);
      float acc = 0;
      for (int k = 0; k < kTaps; ++k) acc += h[static_cast<size_t>(k)] * w[k];
      best = std::max(best, std::fabs(acc));
    }
    peak_ = std::max(peak_, best);
  }
}

LoudnessMeter::LoudnessMeter(unsigned channels, unsigned long rate)
    : state_(ebur128_init(channels, rate, EBUR128_MODE_I)), truePeak_(channels, rate) {
  if (!state_) throw std::bad_alloc();
}

LoudnessMeter::~LoudnessMeter() {
  ebur128_destroy(&state_);
}

void LoudnessMeter::Add(const int16_t* interleaved, size_t frames) {
  ebur128_add_frames_short(state_, interleaved, frames);
  truePeak_.Add(interleaved, frames);
}

bool LoudnessMeter::Result(double referenceLufs, Loudness& out) const {
  double lufs = 0;
  // On a libebur128 error or a non-finite loudness nothing is written to out.
  if (ebur128_loudness_global(state_, &lufs) != EBUR128_SUCCESS || !std::isfinite(lufs))
    return false;
  const double peak = truePeak_.Peak();
  out.integratedLufs = lufs;
  // Digital silence has a peak of 0 and reads as minus infinity dBTP.
  out.truePeakDbtp = peak > 0 ? 20 * std::log10(peak) : -std::numeric_limits<double>::infinity();
  // For example, a reference of -14 and a measured -9 LUFS give -5 dB.
  out.gainDb = referenceLufs - lufs;
  return true;
}

}  // namespace vx::analysis
