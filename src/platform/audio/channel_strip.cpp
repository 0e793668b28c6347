#include "platform/audio/channel_strip.h"

#include <algorithm>
#include <cmath>
#include <numbers>

#include "platform/audio/sound_types.h"

namespace vx::audio {

namespace {

constexpr double kLowCrossoverHz = 250.0;
constexpr double kHighCrossoverHz = 2500.0;
// The two sections of a 4th-order Butterworth filter; squared, they make the Linkwitz-Riley
// crossover of 8th order.
constexpr double kButterworthQ1 = 0.54119610014619701;
constexpr double kButterworthQ2 = 1.3065629648763766;

// Parameters move in blocks of this many frames and are interpolated inside each.
constexpr uint32_t kBlock = 16;
// Time constant of the knob smoothing, and how long a stage takes to fade in or out.
constexpr double kSmoothSeconds = 0.008;
constexpr double kFadeSeconds = 0.010;
const float kSmoothStep =
    static_cast<float>(1.0 - std::exp(-double{kBlock} / (kSmoothSeconds * kOutputRate)));
const float kFadeStep = static_cast<float>(double{kBlock} / (kFadeSeconds * kOutputRate));
// Closer than this, a smoothed value takes its target exactly (so that "settled" is exact).
constexpr float kSnap = 1e-5f;

// The filter knob: a dead zone around the centre, the width over which the filter fades in,
// and the cutoff ranges of the two sides.
constexpr double kFilterDeadZone = 0.01;
constexpr float kFilterFadeWidth = 0.05f;
constexpr double kLowPassTopHz = 16000.0, kLowPassBottomHz = 70.0;
constexpr double kHighPassBottomHz = 25.0, kHighPassTopHz = 8000.0;
constexpr double kFilterQ = 1.0;  // a little resonance at the cutoff
// The filter's cutoff moves more slowly than the gains: a resonance swept through a tone turns
// its phase, and a fast sweep is heard as a chirp.
constexpr double kFilterSmoothSeconds = 0.02;
const float kFilterSmoothStep =
    static_cast<float>(1.0 - std::exp(-double{kBlock} / (kFilterSmoothSeconds * kOutputRate)));

float DbToGain(double db) {
  return static_cast<float>(std::pow(10.0, db / 20.0));
}

void Approach(float& value, float target, float step = kSmoothStep) {
  value += (target - value) * step;
  if (std::abs(target - value) < kSnap) value = target;
}

}  // namespace

void StripControls::setGainDb(double db) {
  if (!std::isfinite(db)) db = 0;
  gainDb_.store(static_cast<float>(std::clamp(db, -kMaxGainDb, kMaxGainDb)),
                std::memory_order_relaxed);
}

void StripControls::setEqDb(StripBand band, double db) {
  if (std::isnan(db)) db = 0;
  eqDb_[static_cast<size_t>(band)].store(static_cast<float>(std::clamp(db, kEqMinDb, kEqMaxDb)),
                                         std::memory_order_relaxed);
}

void StripControls::setKill(StripBand band, bool on) {
  kill_[static_cast<size_t>(band)].store(on, std::memory_order_relaxed);
}

void StripControls::setFilter(double value) {
  if (!std::isfinite(value) || std::abs(value) < kFilterDeadZone) value = 0;
  filter_.store(static_cast<float>(std::clamp(value, -1.0, 1.0)), std::memory_order_relaxed);
}

bool StripControls::neutral() const {
  if (gainDb() != 0 || filter() != 0) return false;
  for (int b = 0; b < kStripBands; ++b) {
    if (eqDb(static_cast<StripBand>(b)) != 0 || kill(static_cast<StripBand>(b))) return false;
  }
  return true;
}

SvfCoefficients SvfCoefficients::Make(double fc, double q) {
  const double g = std::tan(std::numbers::pi * fc / kOutputRate);
  const double k = 1.0 / q;
  const double a1 = 1.0 / (1.0 + g * (g + k));
  SvfCoefficients c;
  c.a1 = static_cast<float>(a1);
  c.a2 = static_cast<float>(g * a1);
  c.a3 = static_cast<float>(g * g * a1);
  c.k = static_cast<float>(k);
  return c;
}

namespace {

template <typename V>
struct SvfOut {
  V bp, lp;
};

template <typename State, typename V>
inline SvfOut<V> Tick(const SvfCoefficients& c, State& s, V v0) {
  const V v3 = v0 - s.ic2;
  const V v1 = c.a1 * s.ic1 + c.a2 * v3;
  const V v2 = s.ic2 + c.a2 * s.ic1 + c.a3 * v3;
  s.ic1 = 2 * v1 - s.ic1;
  s.ic2 = 2 * v2 - s.ic2;
  return {v1, v2};
}

template <typename V>
inline V HighOf(const SvfCoefficients& c, V v0, SvfOut<V> o) {
  return v0 - c.k * o.bp - o.lp;
}

template <typename V>
inline V AllPassOf(const SvfCoefficients& c, V v0, SvfOut<V> o) {
  return v0 - 2 * c.k * o.bp;
}

}  // namespace

ChannelStrip::ChannelStrip()
    : lowQ1_(SvfCoefficients::Make(kLowCrossoverHz, kButterworthQ1)),
      lowQ2_(SvfCoefficients::Make(kLowCrossoverHz, kButterworthQ2)),
      highQ1_(SvfCoefficients::Make(kHighCrossoverHz, kButterworthQ1)),
      highQ2_(SvfCoefficients::Make(kHighCrossoverHz, kButterworthQ2)) {}

void ChannelStrip::reset() {
  state_ = {};
  gain_ = 1;
  std::fill(std::begin(bandGain_), std::end(bandGain_), 1.0f);
  eqWet_ = 0;
  filterKnob_ = 0;
  eqRunning_ = filterRunning_ = false;
}

bool ChannelStrip::wanted(const StripControls& controls) const {
  if (gain_ != 1 || eqWet_ != 0 || filterKnob_ != 0) return true;
  for (float b : bandGain_) {
    if (b != 1) return true;
  }
  return !controls.neutral();
}

namespace {

// Indices of the interpolated values of one block.
enum : int { kGain, kLow, kMid, kHigh, kEqWet, kFilterWet, kValues };

// One Linkwitz-Riley crossover of 8th order: two 4th-order Butterworth filters in a row on
// each side, the first section shared.
template <typename Crossover, typename V>
inline void Split(const SvfCoefficients& q1, const SvfCoefficients& q2, Crossover& x, V in, V* low,
                  V* high) {
  const SvfOut<V> a = Tick(q1, x.first, in);
  const V lp = Tick(q1, x.lp3, Tick(q2, x.lp2, a.lp).lp).lp;
  *low = Tick(q2, x.lp4, lp).lp;
  const V hpA = HighOf(q1, in, a);
  const V hpB = HighOf(q2, hpA, Tick(q2, x.hp2, hpA));
  const V hpC = HighOf(q1, hpB, Tick(q1, x.hp3, hpB));
  *high = HighOf(q2, hpC, Tick(q2, x.hp4, hpC));
}

template <bool Eq, bool Filter>
void Run(float* io, uint32_t n, const float* from, const float* to, const SvfCoefficients& l1,
         const SvfCoefficients& l2, const SvfCoefficients& h1, const SvfCoefficients& h2,
         const SvfCoefficients& fl, const SvfCoefficients& fh, auto& s) {
  float v[kValues], dv[kValues];
  for (int i = 0; i < kValues; ++i) {
    dv[i] = (to[i] - from[i]) / static_cast<float>(n);
    v[i] = from[i];
  }
  using V = decltype(s.lowPass.ic1);
  for (uint32_t j = 0; j < n; ++j) {
    for (int i = 0; i < kValues; ++i) v[i] += dv[i];
    const V x = {io[2 * j], io[2 * j + 1], 0, 0};
    V y = x;
    if constexpr (Eq) {
      V low, rest, mid, high;
      Split(l1, l2, s.low, x, &low, &rest);
      Split(h1, h2, s.high, rest, &mid, &high);
      // The low band through the high crossover's all-pass.
      const V p1 = AllPassOf(h1, low, Tick(h1, s.allpass1, low));
      const V lowAligned = AllPassOf(h2, p1, Tick(h2, s.allpass2, p1));
      const V wet = v[kLow] * lowAligned + v[kMid] * mid + v[kHigh] * high;
      y = x + v[kEqWet] * (wet - x);
    }
    y *= v[kGain];
    if constexpr (Filter) {
      // A low-pass and a high-pass in series, each resting at its far end while the other
      // one moves, so that crossing the centre switches nothing.
      const V lp = Tick(fl, s.lowPass, y).lp;
      const V hp = HighOf(fh, lp, Tick(fh, s.highPass, lp));
      y += v[kFilterWet] * (hp - y);
    }
    io[2 * j] = y[0];
    io[2 * j + 1] = y[1];
  }
}

}  // namespace

ChannelStrip::Targets ChannelStrip::TargetsOf(const StripControls& controls) {
  Targets t;
  t.gain = DbToGain(controls.gainDb());
  for (int b = 0; b < kStripBands; ++b) {
    const auto band = static_cast<StripBand>(b);
    const double db = controls.eqDb(band);
    t.band[b] = controls.kill(band) || db <= StripControls::kEqMinDb ? 0.0f : DbToGain(db);
    t.eqSet = t.eqSet || t.band[b] != 1;
  }
  t.knob = static_cast<float>(controls.filter());
  return t;
}

void ChannelStrip::rest(const StripControls& controls) {
  const Targets t = TargetsOf(controls);
  state_ = {};
  gain_ = t.gain;
  std::copy(std::begin(t.band), std::end(t.band), std::begin(bandGain_));
  eqWet_ = t.eqSet ? 1.0f : 0.0f;
  filterKnob_ = t.knob;
  eqRunning_ = filterRunning_ = false;
}

void ChannelStrip::process(const StripControls& controls, float* stereo, uint32_t frames) {
  const Targets t = TargetsOf(controls);
  const float gainTarget = t.gain;
  const float* bandTarget = t.band;
  const bool eqSet = t.eqSet;
  const float knobTarget = t.knob;

  for (uint32_t done = 0; done < frames;) {
    const uint32_t n = std::min(kBlock, frames - done);
    auto filterWet = [](float knob) { return std::min(1.0f, std::abs(knob) / kFilterFadeWidth); };
    const float from[kValues] = {gain_,        bandGain_[0], bandGain_[1],
                                 bandGain_[2], eqWet_,       filterWet(filterKnob_)};
    Approach(gain_, gainTarget);
    bool bandsAtUnity = true;
    for (int b = 0; b < kStripBands; ++b) {
      Approach(bandGain_[b], bandTarget[b]);
      bandsAtUnity = bandsAtUnity && bandGain_[b] == 1;
    }
    // The isolator fades in before its bands move and out only once they are back at unity,
    // so that its phase shift never appears or vanishes at once.
    if (eqSet) {
      eqWet_ = std::min(1.0f, eqWet_ + kFadeStep);
    } else if (bandsAtUnity) {
      eqWet_ = std::max(0.0f, eqWet_ - kFadeStep);
    }
    Approach(filterKnob_, knobTarget, kFilterSmoothStep);
    const float to[kValues] = {gain_,        bandGain_[0], bandGain_[1],
                               bandGain_[2], eqWet_,       filterWet(filterKnob_)};

    const bool eq = from[kEqWet] > 0 || to[kEqWet] > 0;
    if (eq && !eqRunning_) {
      state_.low = {};
      state_.high = {};
      state_.allpass1 = state_.allpass2 = {};
    }
    eqRunning_ = eq;
    const bool filter = from[kFilterWet] > 0 || to[kFilterWet] > 0;
    if (filter && !filterRunning_) {
      state_.lowPass = state_.highPass = {};
    }
    filterRunning_ = filter;
    if (filter) {
      const double left = std::max(0.0f, -filterKnob_), right = std::max(0.0f, filterKnob_);
      lowPass_ = SvfCoefficients::Make(
          kLowPassTopHz * std::pow(kLowPassBottomHz / kLowPassTopHz, left), kFilterQ);
      highPass_ = SvfCoefficients::Make(
          kHighPassBottomHz * std::pow(kHighPassTopHz / kHighPassBottomHz, right), kFilterQ);
    }

    float* io = stereo + size_t{done} * 2;
    if (eq && filter) {
      Run<true, true>(io, n, from, to, lowQ1_, lowQ2_, highQ1_, highQ2_, lowPass_, highPass_,
                      state_);
    } else if (eq) {
      Run<true, false>(io, n, from, to, lowQ1_, lowQ2_, highQ1_, highQ2_, lowPass_, highPass_,
                       state_);
    } else if (filter) {
      Run<false, true>(io, n, from, to, lowQ1_, lowQ2_, highQ1_, highQ2_, lowPass_, highPass_,
                       state_);
    } else {
      Run<false, false>(io, n, from, to, lowQ1_, lowQ2_, highQ1_, highQ2_, lowPass_, highPass_,
                        state_);
    }
    done += n;
  }
}

}  // namespace vx::audio
