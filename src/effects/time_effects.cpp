// The effects that hold time: echo, reverb, beat repeat and tape brake.
#include <algorithm>
#include <array>
#include <cmath>

#include "effects/builtins.h"
#include "effects/dsp.h"

namespace vx::fx::builtin {
namespace {

// Repeats in beats, fed back and optionally crossed between the channels. A change of time
// (the DJ's, or the deck's tempo) crosses over from the old tap to the new one in a few
// milliseconds, well within one period, so the repeats move without a sweep of pitch.
class Echo final : public EffectBase {
 public:
  explicit Echo(const EffectInfo& info)
      : EffectBase(info), line_(static_cast<uint32_t>(kEchoMaxSeconds * kRate)) {}

  void reset() override {
    line_.clear();
    delay_ = next_ = 0;
    cross_ = 1;
    feedback_.reset();
    pingPong_.reset();
  }

  uint32_t tailFrames() const override {
    return static_cast<uint32_t>(std::max(delay_, next_)) + 1;
  }

  void process(float* io, uint32_t frames, const float* p, const BeatTime& beats) override {
    const double target =
        std::clamp(p[0] * dsp::FramesPerBeat(beats), 1.0, static_cast<double>(line_.capacity()));
    if (delay_ == 0) delay_ = next_ = target;
    feedback_.target(p[1]);
    pingPong_.target(p[2]);
    for (uint32_t i = 0; i < frames; ++i) {
      if (cross_ >= 1 && std::abs(target - delay_) > 1e-6) {
        next_ = target;
        cross_ = 0;
      }
      float l, r;
      line_.read(delay_, &l, &r);
      if (cross_ < 1) {
        float nl, nr;
        line_.read(next_, &nl, &nr);
        cross_ = std::min(1.0f, cross_ + kCrossStep);
        l += (nl - l) * cross_;
        r += (nr - r) * cross_;
        if (cross_ >= 1) delay_ = next_;
      }
      const float fb = feedback_.next(), pp = pingPong_.next();
      const float inL = io[2 * i], inR = io[2 * i + 1];
      // Ping-pong: the input enters on the left only, and each repeat changes sides.
      const float wl = inL + pp * 0.5f * (inR - inL) + fb * (l + pp * (r - l));
      const float wr = (1 - pp) * inR + fb * (r + pp * (l - r));
      line_.write(wl, wr);
      io[2 * i] = l;
      io[2 * i + 1] = r;
    }
  }

 private:
  static constexpr float kCrossStep = 1.0f / 64;
  dsp::DelayLine line_;
  double delay_ = 0, next_ = 0;
  float cross_ = 1;
  dsp::Smoothed feedback_, pingPong_;
};

// A feedback-delay reverb: eight damped combs per channel in parallel, then four all-passes.
// Each comb's feedback is set from the decay time, so the sound falls by 60 dB in `size`
// seconds whatever the comb's length; damping darkens the tail without changing that.
class Reverb final : public EffectBase {
 public:
  explicit Reverb(const EffectInfo& info) : EffectBase(info), pre_(kMaxPreFrames) {
    for (int c = 0; c < 2; ++c) {
      for (size_t i = 0; i < kCombs; ++i)
        combs_[c][i].data.assign(kCombLengths[i] + static_cast<uint32_t>(c) * kSpread, 0.0f);
      for (size_t i = 0; i < kAllpasses; ++i)
        allpasses_[c][i].data.assign(kAllpassLengths[i] + static_cast<uint32_t>(c) * kSpread, 0.0f);
    }
  }

  void reset() override {
    pre_.clear();
    for (auto& side : combs_)
      for (auto& comb : side) {
        std::fill(comb.data.begin(), comb.data.end(), 0.0f);
        comb.at = 0;
        comb.low = 0;
      }
    for (auto& side : allpasses_)
      for (auto& ap : side) {
        std::fill(ap.data.begin(), ap.data.end(), 0.0f);
        ap.at = 0;
      }
    size_ = -1;
    damping_.reset();
    preDelay_.reset();
  }

  uint32_t tailFrames() const override {
    uint32_t n = kMaxPreFrames + kSpread;
    for (uint32_t len : kCombLengths) n = std::max(n, len + kSpread);
    for (uint32_t len : kAllpassLengths) n += len + kSpread;
    return n + kMaxPreFrames;
  }

  void process(float* io, uint32_t frames, const float* p, const BeatTime&) override {
    if (p[0] != size_) {
      size_ = p[0];
      const double seconds = std::max(0.05, double{size_});
      for (int c = 0; c < 2; ++c)
        for (auto& comb : combs_[c])
          comb.feedback = static_cast<float>(
              std::pow(10.0, -3.0 * static_cast<double>(comb.data.size()) / (seconds * kRate)));
    }
    damping_.target(p[1] * 0.45f);
    preDelay_.target(std::clamp(p[2], 0.0f, 200.0f) * static_cast<float>(kRate) / 1000.0f);
    for (uint32_t i = 0; i < frames; ++i) {
      const float d = damping_.next(), pre = preDelay_.next();
      pre_.write(io[2 * i], io[2 * i + 1]);
      float in[2];
      pre_.read(std::max(1.0f, pre), &in[0], &in[1]);
      for (int c = 0; c < 2; ++c) {
        const float x = in[c] * kInputGain;
        float sum = 0;
        for (auto& comb : combs_[c]) {
          const float y = comb.data[comb.at];
          comb.low = y + d * (comb.low - y);  // one pole, unity at low frequencies
          comb.data[comb.at] = x + comb.feedback * comb.low;
          if (++comb.at == comb.data.size()) comb.at = 0;
          sum += y;
        }
        for (auto& ap : allpasses_[c]) {
          const float b = ap.data[ap.at];
          const float v = sum + kAllpassGain * b;
          ap.data[ap.at] = v;
          if (++ap.at == ap.data.size()) ap.at = 0;
          sum = b - kAllpassGain * v;
        }
        io[2 * i + static_cast<uint32_t>(c)] = sum;
      }
    }
  }

 private:
  static constexpr size_t kCombs = 8, kAllpasses = 4;
  static constexpr std::array<uint32_t, kCombs> kCombLengths = {1116, 1188, 1277, 1356,
                                                                1422, 1491, 1557, 1617};
  static constexpr std::array<uint32_t, kAllpasses> kAllpassLengths = {556, 441, 341, 225};
  static constexpr uint32_t kSpread = 23;  // the right channel's combs are a little longer
  static constexpr uint32_t kMaxPreFrames = 8832;
  static constexpr float kInputGain = 0.06f, kAllpassGain = 0.5f;
  struct Comb {
    std::vector<float> data;
    size_t at = 0;
    float low = 0, feedback = 0;
  };
  struct Allpass {
    std::vector<float> data;
    size_t at = 0;
  };
  dsp::DelayLine pre_;
  std::array<std::array<Comb, kCombs>, 2> combs_;
  std::array<std::array<Allpass, kAllpasses>, 2> allpasses_;
  float size_ = -1;
  dsp::Smoothed damping_, preDelay_{0.05};
};

// Grabs a slice of the music from the next beat on and plays it again and again. The slice's
// length is fixed when it is grabbed; each repeat starts at full level and fades out over its
// last millisecond, so the seam does not click.
class BeatRepeat final : public EffectBase {
 public:
  explicit BeatRepeat(const EffectInfo& info)
      : EffectBase(info),
        slice_(std::make_unique<float[]>(static_cast<size_t>(kRepeatMaxSeconds * kRate) * 2)) {}

  void reset() override {
    state_ = State::Waiting;
    wait_ = 0;
    at_ = length_ = 0;
  }

  void engage(const BeatTime& beats) override {
    reset();
    // On the grid the slice starts on the next beat; without it, at once.
    if (beats.phaseKnown) {
      const double toBeat = std::ceil(beats.beat - 1e-9) - beats.beat;
      wait_ = std::llround(toBeat * dsp::FramesPerBeat(beats));
    }
  }

  void process(float* io, uint32_t frames, const float* p, const BeatTime& beats) override {
    for (uint32_t i = 0; i < frames; ++i) {
      if (state_ == State::Waiting) {
        if (wait_ > 0) {
          --wait_;
          continue;
        }
        state_ = State::Grabbing;
        const double max = kRepeatMaxSeconds * kRate;
        length_ = static_cast<uint32_t>(std::clamp(std::llround(p[0] * dsp::FramesPerBeat(beats)),
                                                   16LL, static_cast<long long>(max)));
        at_ = 0;
      }
      if (state_ == State::Grabbing) {
        slice_[at_ * 2] = io[2 * i];
        slice_[at_ * 2 + 1] = io[2 * i + 1];
      } else {
        io[2 * i] = slice_[at_ * 2];
        io[2 * i + 1] = slice_[at_ * 2 + 1];
      }
      const float gain = std::min(1.0f, static_cast<float>(length_ - at_) / kSeamFrames);
      io[2 * i] *= gain;
      io[2 * i + 1] *= gain;
      if (++at_ == length_) {
        at_ = 0;
        state_ = State::Repeating;
      }
    }
  }

 private:
  static constexpr float kSeamFrames = 44;
  enum class State { Waiting, Grabbing, Repeating };
  std::unique_ptr<float[]> slice_;
  State state_ = State::Waiting;
  long long wait_ = 0;
  uint32_t at_ = 0, length_ = 0;
};

// Slows the music to a stop over its time in beats, as a turntable whose motor is switched
// off: the speed falls evenly, and the level with it, to silence at the end.
class TapeBrake final : public EffectBase {
 public:
  explicit TapeBrake(const EffectInfo& info)
      : EffectBase(info),
        capacity_(static_cast<uint32_t>(kBrakeMaxSeconds * kRate)),
        held_(std::make_unique<float[]>(static_cast<size_t>(capacity_) * 2)) {}

  void reset() override {
    written_ = 0;
    elapsed_ = 0;
    length_ = 0;
  }

  void engage(const BeatTime& beats) override {
    reset();
    pendingLength_ = true;
    (void)beats;
  }

  void process(float* io, uint32_t frames, const float* p, const BeatTime& beats) override {
    if (pendingLength_ || length_ == 0) {
      length_ = std::clamp(p[0] * dsp::FramesPerBeat(beats), 1.0, capacity_ * 2.0 - 4);
      pendingLength_ = false;
    }
    for (uint32_t i = 0; i < frames; ++i) {
      if (written_ < capacity_) {
        held_[written_ * 2] = io[2 * i];
        held_[written_ * 2 + 1] = io[2 * i + 1];
        ++written_;
      }
      const double t = elapsed_++;
      if (t >= length_) {
        io[2 * i] = io[2 * i + 1] = 0;
        continue;
      }
      const double speed = 1.0 - t / length_;
      const double x = t - t * t / (2 * length_);  // the distance travelled at that speed
      const auto whole = std::min(static_cast<uint32_t>(x), written_ - 1);
      const auto next = std::min(whole + 1, written_ - 1);
      const auto frac = static_cast<float>(x - whole);
      for (uint32_t c = 0; c < 2; ++c) {
        const float a = held_[whole * 2 + c], b = held_[next * 2 + c];
        io[2 * i + c] = (a + (b - a) * frac) * static_cast<float>(speed);
      }
    }
  }

 private:
  uint32_t capacity_;
  std::unique_ptr<float[]> held_;
  uint32_t written_ = 0;
  uint64_t elapsed_ = 0;
  double length_ = 0;
  bool pendingLength_ = true;
};

}  // namespace

std::unique_ptr<Effect> MakeEcho(const EffectInfo& info) {
  return std::make_unique<Echo>(info);
}
std::unique_ptr<Effect> MakeReverb(const EffectInfo& info) {
  return std::make_unique<Reverb>(info);
}
std::unique_ptr<Effect> MakeBeatRepeat(const EffectInfo& info) {
  return std::make_unique<BeatRepeat>(info);
}
std::unique_ptr<Effect> MakeTapeBrake(const EffectInfo& info) {
  return std::make_unique<TapeBrake>(info);
}

}  // namespace vx::fx::builtin
