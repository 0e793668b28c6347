// Small building blocks shared by the built-in effects: smoothed values, a stereo delay line
// read between samples, and the beat position of a frame within a step.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <memory>
#include <numbers>

#include "effects/effect.h"

namespace vx::fx::dsp {

inline constexpr double kTwoPi = 2.0 * std::numbers::pi;

// A knob value that follows its target with a time constant of `seconds`, per frame.
class Smoothed {
 public:
  explicit Smoothed(double seconds = 0.01)
      : step_(static_cast<float>(1.0 - std::exp(-1.0 / (seconds * kRate)))) {}
  // The first target is taken at once: a fresh instance does not sweep in from zero.
  void target(float value) {
    if (!started_) value_ = value;
    started_ = true;
    target_ = value;
  }
  float next() {
    value_ += (target_ - value_) * step_;
    return value_;
  }
  float value() const { return value_; }
  void reset() { started_ = false; }

 private:
  float step_;
  float value_ = 0, target_ = 0;
  bool started_ = false;
};

// The length of a beat in frames for this step (fixed when no tempo is known).
inline double FramesPerBeat(const BeatTime& beats) {
  return beats.framesPerBeat > 0 ? beats.framesPerBeat : kFixedFramesPerBeat;
}

// The phase (0..1) of a cycle `periodBeats` long at frame `i` of the step.
inline double CyclePhase(const BeatTime& beats, uint32_t i, double periodBeats) {
  const double beat = beats.beat + i / FramesPerBeat(beats);
  const double cycles = beat / periodBeats;
  return cycles - std::floor(cycles);
}

// Two channels of history, a power of two long, read at fractional delays.
class DelayLine {
 public:
  explicit DelayLine(uint32_t minFrames) {
    size_ = 1;
    while (size_ < minFrames + 4) size_ <<= 1;
    mask_ = size_ - 1;
    data_ = std::make_unique<float[]>(size_ * 2);
    clear();
  }
  void clear() { std::fill(data_.get(), data_.get() + size_ * 2, 0.0f); }
  uint32_t capacity() const { return size_ - 4; }
  void write(float left, float right) {
    data_[write_ * 2] = left;
    data_[write_ * 2 + 1] = right;
    write_ = (write_ + 1) & mask_;
  }
  // The frame written `delay` frames before the next write (1: the last one written).
  void read(double delay, float* left, float* right) const {
    delay = std::clamp(delay, 1.0, static_cast<double>(capacity()));
    const auto whole = static_cast<uint32_t>(delay);
    const auto frac = static_cast<float>(delay - whole);
    const uint32_t a = (write_ - whole) & mask_, b = (a - 1) & mask_;
    *left = data_[a * 2] + (data_[b * 2] - data_[a * 2]) * frac;
    *right = data_[a * 2 + 1] + (data_[b * 2 + 1] - data_[a * 2 + 1]) * frac;
  }

 private:
  std::unique_ptr<float[]> data_;
  uint32_t size_ = 0, mask_ = 0, write_ = 0;
};

// A state-variable filter (trapezoidal): low-, band- and high-pass of one input.
struct Svf {
  float ic1 = 0, ic2 = 0;
  struct Out {
    float low, band, high;
  };
  Out run(float x, float g, float k) {
    const float a1 = 1.0f / (1.0f + g * (g + k)), a2 = g * a1, a3 = g * a2;
    const float v3 = x - ic2;
    const float v1 = a1 * ic1 + a2 * v3;
    const float v2 = ic2 + a2 * ic1 + a3 * v3;
    ic1 = 2 * v1 - ic1;
    ic2 = 2 * v2 - ic2;
    return {v2, v1, x - k * v1 - v2};
  }
};

// The Svf's frequency warp for a cutoff in Hz.
inline float SvfG(double hz) {
  return static_cast<float>(std::tan(std::numbers::pi * std::min(hz, kRate * 0.49) / kRate));
}

}  // namespace vx::fx::dsp
