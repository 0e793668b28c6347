// A mixer channel strip: gain, a three-band isolator (low, mid, high, each with a kill) and a
// one-knob filter (low-pass to the left of centre, high-pass to the right).
//
// StripControls holds the knob values as atomics; any thread writes them and every output a
// deck plays on reads the same object. ChannelStrip is the signal path of one strip on one
// output: fixed-size state, run only by that output's callback, with every parameter change
// smoothed there so that no knob, kill or jump of a controller is heard as a click.
//
// The isolator splits with Linkwitz-Riley crossovers of 8th order (48 dB per octave) at
// 250 Hz and 2500 Hz: a kill then removes its band by far more than 40 dB in its middle, and
// the three bands at unity sum to an all-pass, flat in level. The low band passes the upper
// crossover's all-pass so that its phase matches the other two.
//
// A strip whose every stage is neutral is not run at all (the output mixes its buffers as
// before, bit for bit); a stage is faded in from and out to the dry signal.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>

#include "platform/audio/fx_stage.h"

namespace vx::audio {

enum class StripBand : int { Low = 0, Mid = 1, High = 2 };
inline constexpr int kStripBands = 3;

class StripControls {
 public:
  // Gain of the whole strip (trim and loudness together), clamped to +-kMaxGainDb.
  static constexpr double kMaxGainDb = 24.0;
  // Band levels: kEqMinDb and below is the kill level (silence), up to kEqMaxDb.
  static constexpr double kEqMinDb = -60.0;
  static constexpr double kEqMaxDb = 6.0;

  void setGainDb(double db);
  void setEqDb(StripBand band, double db);
  void setKill(StripBand band, bool on);
  // -1 (lowest low-pass) .. 0 (off) .. 1 (highest high-pass).
  void setFilter(double value);

  double gainDb() const { return gainDb_.load(std::memory_order_relaxed); }
  double eqDb(StripBand band) const {
    return eqDb_[static_cast<size_t>(band)].load(std::memory_order_relaxed);
  }
  bool kill(StripBand band) const {
    return kill_[static_cast<size_t>(band)].load(std::memory_order_relaxed);
  }
  double filter() const { return filter_.load(std::memory_order_relaxed); }

  // Every stage at its neutral setting.
  bool neutral() const;

  // Where the deck of this strip is in its beats: the effect units on its channel, and those
  // on the mix that follow this deck, are timed by it.
  DeckBeats& beats() { return beats_; }
  const DeckBeats& beats() const { return beats_; }

 private:
  std::atomic<float> gainDb_{0.0f};
  std::array<std::atomic<float>, kStripBands> eqDb_{};
  std::array<std::atomic<bool>, kStripBands> kill_{};
  std::atomic<float> filter_{0.0f};
  DeckBeats beats_;
};

// A state-variable filter section (trapezoidal integration: its state stays continuous when
// its coefficients change from one sample to the next, so cutoffs can move while it runs).
struct SvfCoefficients {
  float a1 = 0, a2 = 0, a3 = 0, k = 0;
  // fc in Hz at the output rate, q the section's quality.
  static SvfCoefficients Make(double fc, double q);
};

class ChannelStrip {
 public:
  ChannelStrip();

  // Whether the strip must run for the next block: a stage is set or still fading out.
  // False only when the output would equal the dry signal exactly.
  bool wanted(const StripControls& controls) const;
  // Processes `frames` interleaved stereo frames in place, moving every smoothed value
  // toward the controls as it goes. Allocates nothing.
  void process(const StripControls& controls, float* stereo, uint32_t frames);
  // Forgets every state and returns to the dry signal at once (for a strip that was not run).
  void reset();
  // For a strip that has heard only silence for a while: its filters' state is forgotten and
  // every setting taken as it is now, so that the next sound starts under the settings as a
  // sound starts from silence, neither faded in nor ringing with what went before.
  void rest(const StripControls& controls);

 private:
  // Filter state, left and right in the first two lanes of one vector: both channels run
  // through each filter in the same instructions.
  using Lanes = float __attribute__((vector_size(16)));
  struct Svf {
    Lanes ic1{}, ic2{};
  };
  struct Crossover {
    Svf first, lp2, lp3, lp4, hp2, hp3, hp4;
  };
  struct State {
    Crossover low, high;
    Svf allpass1, allpass2;
    Svf lowPass, highPass;
  };

  struct Targets {
    float gain = 1, band[kStripBands] = {1, 1, 1};
    bool eqSet = false;
    float knob = 0;
  };
  static Targets TargetsOf(const StripControls& controls);

  State state_{};
  // Smoothed values: gain, three band gains, the isolator's wet share, the filter knob and its
  // wet share.
  float gain_ = 1, bandGain_[kStripBands] = {1, 1, 1}, eqWet_ = 0, filterKnob_ = 0;
  bool eqRunning_ = false, filterRunning_ = false;
  SvfCoefficients lowQ1_, lowQ2_, highQ1_, highQ2_, lowPass_, highPass_;
};

}  // namespace vx::audio
