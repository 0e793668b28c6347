// Test helpers for the effect units: a chain of given effects run over generated sound with a
// deck's beats that the test sets.
#pragma once

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "effects/effect.h"
#include "effects/unit.h"

namespace vx::fx::testing {

inline constexpr double kBpm = 123.7;
inline constexpr double kFramesPerBeat = 44100.0 * 60.0 / kBpm;

// One chain over its own controls, each slot's knobs at their defaults.
struct ChainRig {
  explicit ChainRig(const std::vector<std::string>& ids) {
    for (size_t s = 0; s < ids.size(); ++s) {
      auto effect = MakeBuiltin(ids[s]);
      EXPECT_NE(effect, nullptr) << ids[s];
      if (!effect) continue;
      const auto& params = effect->info().params;
      for (size_t p = 0; p < params.size(); ++p)
        controls->setParam(static_cast<int>(s), static_cast<int>(p), params[p].def);
      chain.swapEffect(static_cast<int>(s), std::move(effect));
    }
  }
  void set(int slot, const std::string& name, float value) {
    const int p = chain.effect(slot)->info().paramIndex(name);
    ASSERT_GE(p, 0) << name;
    controls->setParam(slot, p, value);
  }
  // Runs `in` (interleaved stereo) through the chain in steps of 256 frames, the beats counted
  // from `firstBeat` at its first frame; `framesPerBeat(frame)` may change on the way.
  template <class Tempo>
  std::vector<float> run(const std::vector<float>& in, double firstBeat, Tempo framesPerBeat) {
    std::vector<float> out = in;
    const size_t frames = in.size() / 2;
    beat = firstBeat;
    for (size_t at = 0; at < frames; at += 256) {
      const auto n = static_cast<uint32_t>(std::min<size_t>(256, frames - at));
      BeatTime beats;
      beats.framesPerBeat = framesPerBeat(at);
      beats.beat = beat;
      beats.phaseKnown = true;
      if (chain.wanted()) chain.process(out.data() + 2 * at, n, beats);
      beat += n / beats.framesPerBeat;
    }
    return out;
  }
  std::vector<float> run(const std::vector<float>& in, double firstBeat = 0) {
    return run(in, firstBeat, [](size_t) { return kFramesPerBeat; });
  }

  std::shared_ptr<UnitControls> controls = std::make_shared<UnitControls>();
  EffectChain chain{controls, nullptr};
  double beat = 0;
};

// Interleaved stereo: silence with a single sample of `level` at each of `at`.
inline std::vector<float> Impulses(size_t frames, const std::vector<size_t>& at,
                                   float level = 0.5f) {
  std::vector<float> v(frames * 2, 0.0f);
  for (size_t f : at) v[2 * f] = v[2 * f + 1] = level;
  return v;
}

// Interleaved stereo noise from a fixed seed, at about -12 dB.
inline std::vector<float> Noise(size_t frames, uint32_t seed = 1) {
  std::vector<float> v(frames * 2);
  for (float& x : v) {
    seed = seed * 1664525u + 1013904223u;
    x = (static_cast<float>(seed >> 8) / 16777216.0f - 0.5f) * 0.5f;
  }
  return v;
}

// The centre of the left channel's energy between two frames: where an impulse read between
// two samples lies.
inline double Centroid(const std::vector<float>& v, size_t from, size_t to) {
  double sum = 0, weighted = 0;
  for (size_t f = from; f < to && 2 * f < v.size(); ++f) {
    const double e = std::abs(v[2 * f]);
    sum += e;
    weighted += e * static_cast<double>(f);
  }
  return sum > 0 ? weighted / sum : -1;
}

}  // namespace vx::fx::testing
