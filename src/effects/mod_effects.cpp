// The effects that shape the sound as it passes: flanger, phaser, filter, bitcrusher, gate,
// autopan and tremolo. Their movements are cycles in beats, locked to the deck's beat count.
#include <algorithm>
#include <array>
#include <cmath>

#include "effects/builtins.h"
#include "effects/dsp.h"

namespace vx::fx::builtin {
namespace {

using dsp::CyclePhase;
using dsp::kTwoPi;

// A cosine from 0 (at the start of the cycle) to 1 (half way) and back.
float Swing(double phase) {
  // E.g. phase 0.25 gives 0.5; the whole numbers give 0.
  return static_cast<float>(0.5 - 0.5 * std::cos(kTwoPi * phase));
}

class Flanger final : public EffectBase {
 public:
  explicit Flanger(const EffectInfo& info) : EffectBase(info), line_(kMaxDelay + 8) {}
  void reset() override {
    line_.clear();
    depth_.reset();
    feedback_.reset();
    lastL_ = lastR_ = 0;
  }
  // p[0] is the cycle length handed to CyclePhase, p[1] the depth and p[2] the feedback.
  void process(float* io, uint32_t frames, const float* p, const BeatTime& beats) override {
    depth_.target(p[1]);
    feedback_.target(p[2]);
    for (uint32_t i = 0; i < frames; ++i) {
      const float sweep = Swing(CyclePhase(beats, i, p[0])) * depth_.next();
      const float fb = feedback_.next();
      const float inL = io[2 * i], inR = io[2 * i + 1];
      // The feedback is the previous frame's delayed output, added to what goes into the line.
      line_.write(inL + fb * lastL_, inR + fb * lastR_);
      // Delay in frames: sweep 0 reads 13 back, sweep 1 reads 220 back.
      line_.read(kMinDelay + sweep * (kMaxDelay - kMinDelay), &lastL_, &lastR_);
      // Dry plus wet could reach twice the input; 0.7 brings two equal signals to 1.4 times it.
      io[2 * i] = 0.7f * (inL + lastL_);
      io[2 * i + 1] = 0.7f * (inR + lastR_);
    }
  }

 private:
  static constexpr float kMinDelay = 13, kMaxDelay = 220;  // 0.3 ms to 5 ms
  dsp::DelayLine line_;
  dsp::Smoothed depth_, feedback_;
  float lastL_ = 0, lastR_ = 0;
};

// Six first-order all-passes whose corner sweeps from 200 Hz to 4 kHz; the channels sweep a
// quarter cycle apart.
class Phaser final : public EffectBase {
 public:
  explicit Phaser(const EffectInfo& info) : EffectBase(info) {}
  void reset() override {
    state_ = {};
    last_ = {};
    depth_.reset();
    feedback_.reset();
  }
  void process(float* io, uint32_t frames, const float* p, const BeatTime& beats) override {
    depth_.target(p[1]);
    feedback_.target(p[2]);
    std::array<float, 2> a{};
    for (uint32_t i = 0; i < frames; ++i) {
      const float depth = depth_.next(), fb = feedback_.next();
      // The corner moves slowly: it is worked out every few frames.
      if (i % kBlock == 0) {
        // The right channel's sweep runs a quarter cycle ahead of the left's; depth is the value
        // smoothed at this frame.
        const double phase = CyclePhase(beats, i, p[0]);
        for (uint32_t c = 0; c < 2; ++c) {
          const float sweep = Swing(phase + 0.25 * c) * depth;
          // Sweep 0 gives 200 Hz, sweep 1 gives 200 times 2 to the 4.3219, about 4 kHz.
          const double hz = 200.0 * std::exp2(4.3219 * static_cast<double>(sweep));
          const auto t = static_cast<float>(std::tan(std::numbers::pi * hz / kRate));
          // First-order all-pass coefficient: at hz = kRate / 4, t is 1 and a is 0.
          a[c] = (t - 1) / (t + 1);
        }
      }
      for (uint32_t c = 0; c < 2; ++c) {
        float x = io[2 * i + c] + fb * last_[c];
        for (auto& z : state_[c]) {
          // z holds each stage's memory between frames; the output of one stage feeds the next.
          const float y = a[c] * x + z;
          z = x - a[c] * y;
          x = y;
        }
        last_[c] = x;
        // Half dry and half the phased signal.
        io[2 * i + c] = 0.5f * (io[2 * i + c] + x);
      }
    }
  }

 private:
  static constexpr uint32_t kBlock = 16;
  std::array<std::array<float, 6>, 2> state_{};
  std::array<float, 2> last_{};
  dsp::Smoothed depth_, feedback_;
};

// One knob from low-pass (left) through open (centre) to high-pass (right), with resonance.
class Filter final : public EffectBase {
 public:
  explicit Filter(const EffectInfo& info) : EffectBase(info) {}
  void reset() override {
    svf_ = {};
    knob_.reset();
    q_.reset();
  }
  void process(float* io, uint32_t frames, const float* p, const BeatTime&) override {
    knob_.target(std::clamp(p[0], -1.0f, 1.0f));
    q_.target(std::max(0.5f, p[1]));
    // The smoothed values move every frame, but each block of 16 uses the value they reach at its
    // end.
    for (uint32_t i = 0; i < frames; i += kBlock) {
      const uint32_t n = std::min(kBlock, frames - i);
      float knob = 0, q = 0;
      for (uint32_t j = 0; j < n; ++j) {
        knob = knob_.next();
        q = q_.next();
      }
      // A dead zone round the centre: |knob| up to 0.01 passes the sound unchanged, 0.05 and
      // beyond filters fully, 0.03 gives half.
      const float amount = std::clamp((std::abs(knob) - 0.01f) / 0.04f, 0.0f, 1.0f);
      const double hz = knob < 0 ? 20000.0 * std::pow(2.0, 9.0 * knob)  // down to 39 Hz
                                 : 20.0 * std::pow(2.0, 9.5 * knob);    // up to 14.5 kHz
      // q is at least 0.5, so the damping k is at most 2.
      const float g = dsp::SvfG(hz), k = 1.0f / q;
      for (uint32_t j = i; j < i + n; ++j) {
        for (uint32_t c = 0; c < 2; ++c) {
          const auto out = svf_[c].run(io[2 * j + c], g, k);
          const float y = knob < 0 ? out.low : out.high;
          io[2 * j + c] += (y - io[2 * j + c]) * amount;
        }
      }
    }
  }

 private:
  static constexpr uint32_t kBlock = 16;
  std::array<dsp::Svf, 2> svf_{};
  dsp::Smoothed knob_{0.02}, q_;
};

class Bitcrusher final : public EffectBase {
 public:
  explicit Bitcrusher(const EffectInfo& info) : EffectBase(info) {}
  void reset() override {
    held_ = {};
    count_ = 0;
    bits_.reset();
  }
  void process(float* io, uint32_t frames, const float* p, const BeatTime&) override {
    // p[0] is the bit depth (1 to 16), p[1] how many frames each sample is held, which may be
    // fractional.
    bits_.target(std::clamp(p[0], 1.0f, 16.0f));
    const float every = std::clamp(p[1], 1.0f, 32.0f);
    for (uint32_t i = 0; i < frames; ++i) {
      // E.g. 8 bits gives 128 steps, and 0.3 becomes round(38.4) / 128 = 38 / 128.
      const float steps = std::exp2(bits_.next() - 1);
      count_ += 1;
      // With every = 1.5 the count runs 1, 2 (taken, 0.5), 1.5 (taken, 0), 1, so samples are taken
      // in a 2, 1 pattern; until the first one after reset the output is the held zero.
      if (count_ >= every) {
        count_ -= every;
        for (uint32_t c = 0; c < 2; ++c)
          held_[c] = std::round(std::clamp(io[2 * i + c], -1.0f, 1.0f) * steps) / steps;
      }
      io[2 * i] = held_[0];
      io[2 * i + 1] = held_[1];
    }
  }

 private:
  std::array<float, 2> held_{};
  float count_ = 0;
  dsp::Smoothed bits_;
};

// A level that moves toward 0 or 1 within about 1.5 ms, for gates that must not click.
class Edge {
 public:
  float toward(float target) {
    // At 1/64 per frame a full swing takes 64 frames, about 1.45 ms at 44.1 kHz.
    value_ += std::clamp(target - value_, -kStep, kStep);
    return value_;
  }
  // Starts open, so the sound is not faded in after a reset.
  void reset() { value_ = 1; }

 private:
  static constexpr float kStep = 1.0f / 64;
  float value_ = 1;
};

// Opens at the start of each period for `width` of it: the "trans" of a scratch mixer.
class Gate final : public EffectBase {
 public:
  explicit Gate(const EffectInfo& info) : EffectBase(info) {}
  void reset() override {
    edge_.reset();
    depth_.reset();
  }
  void process(float* io, uint32_t frames, const float* p, const BeatTime& beats) override {
    depth_.target(p[2]);
    for (uint32_t i = 0; i < frames; ++i) {
      // p[0] is the period and p[1] the open fraction of it: 0.25 opens the first quarter.
      const bool open = CyclePhase(beats, i, p[0]) < p[1];
      // Depth 0 leaves the gain at 1 whatever the edge; depth 1 with the edge closed gives
      // silence.
      const float gain = 1 - depth_.next() * (1 - edge_.toward(open ? 1.0f : 0.0f));
      io[2 * i] *= gain;
      io[2 * i + 1] *= gain;
    }
  }

 private:
  Edge edge_;
  dsp::Smoothed depth_;
};

class Autopan final : public EffectBase {
 public:
  explicit Autopan(const EffectInfo& info) : EffectBase(info) {}
  void reset() override { depth_.reset(); }
  void process(float* io, uint32_t frames, const float* p, const BeatTime& beats) override {
    depth_.target(p[1]);
    float left = 1, right = 1;
    for (uint32_t i = 0; i < frames; ++i) {
      const float depth = depth_.next();
      // The gains are worked out every 16 frames, with the depth smoothed at that frame.
      if (i % 16 == 0) {
        const double pan = depth * std::sin(kTwoPi * CyclePhase(beats, i, p[0]));
        // Equal power, unity in the centre.
        const double angle = (1 + pan) * std::numbers::pi / 4;
        left = static_cast<float>(std::cos(angle) * std::numbers::sqrt2);
        right = static_cast<float>(std::sin(angle) * std::numbers::sqrt2);
      }
      io[2 * i] *= left;
      io[2 * i + 1] *= right;
    }
  }

 private:
  dsp::Smoothed depth_;
};

class Tremolo final : public EffectBase {
 public:
  explicit Tremolo(const EffectInfo& info) : EffectBase(info) {}
  void reset() override {
    depth_.reset();
    shape_.reset();
  }
  void process(float* io, uint32_t frames, const float* p, const BeatTime& beats) override {
    depth_.target(p[1]);
    shape_.target(p[2]);
    for (uint32_t i = 0; i < frames; ++i) {
      // Loudest on the beat; the shape squares the wave off.
      const float wave = 1 - Swing(CyclePhase(beats, i, p[0]));
      // Shape 0 leaves the wave as it is; shape 1 steepens it ninefold, so wave 0.6 becomes 1.4
      // and is clamped to 1.
      const float squared = std::clamp(0.5f + (wave - 0.5f) * (1 + 8 * shape_.next()), 0.0f, 1.0f);
      const float gain = 1 - depth_.next() * (1 - squared);
      io[2 * i] *= gain;
      io[2 * i + 1] *= gain;
    }
  }

 private:
  dsp::Smoothed depth_, shape_;
};

}  // namespace

// Each factory allocates, so it is called on the control side.
std::unique_ptr<Effect> MakeFlanger(const EffectInfo& info) {
  return std::make_unique<Flanger>(info);
}
std::unique_ptr<Effect> MakePhaser(const EffectInfo& info) {
  return std::make_unique<Phaser>(info);
}
std::unique_ptr<Effect> MakeFilter(const EffectInfo& info) {
  return std::make_unique<Filter>(info);
}
std::unique_ptr<Effect> MakeBitcrusher(const EffectInfo& info) {
  return std::make_unique<Bitcrusher>(info);
}
std::unique_ptr<Effect> MakeGate(const EffectInfo& info) {
  return std::make_unique<Gate>(info);
}
std::unique_ptr<Effect> MakeAutopan(const EffectInfo& info) {
  return std::make_unique<Autopan>(info);
}
std::unique_ptr<Effect> MakeTremolo(const EffectInfo& info) {
  return std::make_unique<Tremolo>(info);
}

}  // namespace vx::fx::builtin
