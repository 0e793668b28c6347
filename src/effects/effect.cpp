/*
 * Holds the table of built-in effects (id, name, knob descriptions, maker) and finds entries by
 * id. It also maps a knob's 0..1 position to a value and back. Lists of beat steps or choices snap
 * to an entry, and other knobs use a linear or logarithmic range. The table is a function-local
 * static built on first use. The EffectInfo handed to each maker lives in that table, so
 * references such as EffectBase's stay valid for the program's life.
 */
#include "effects/effect.h"

#include <algorithm>
#include <cmath>
#if defined(__SSE__) || defined(__x86_64__)
#include <xmmintrin.h>
// Only set where the SSE header is available; without it FlushDenormals does nothing.
#define VX_FX_HAVE_SSE 1
#endif

#include "effects/builtins.h"

namespace vx::fx {

// Non-finite positions count as 0. A list position picks index round(position × (n − 1)). For the
// eight rates, 0.5 gives round(3.5) = 4, the value 4. A log knob gives min × (max/min)^position:
// Reverb size at 0.5 is 0.2 × √50 ≈ 1.41.
float ParamInfo::valueAt(double position) const {
  position = std::clamp(std::isfinite(position) ? position : 0.0, 0.0, 1.0);
  auto pick = [&](size_t n) {
    return static_cast<size_t>(std::lround(position * static_cast<double>(n - 1)));
  };
  if (!beatSteps.empty()) return beatSteps[pick(beatSteps.size())];
  if (!choices.empty()) return choices[pick(choices.size())].first;
  double v = logarithmic && min > 0 ? min * std::pow(double{max} / min, position)
                                    : min + (double{max} - min) * position;
  return clampValue(v);
}

// Inverse of valueAt. For a list, it finds the index of the nearest entry and divides by size − 1.
// The Echo time 0.5 is index 6 of 14, giving 6/13 ≈ 0.46. A single entry or an empty range gives
// 0. Log scaling needs a positive value, otherwise the linear formula is used.
double ParamInfo::positionOf(float value) const {
  auto indexOf = [&](auto& list, auto valueOf) {
    size_t best = 0;
    for (size_t i = 1; i < list.size(); ++i)
      if (std::abs(valueOf(list[i]) - value) < std::abs(valueOf(list[best]) - value)) best = i;
    return list.size() > 1 ? static_cast<double>(best) / static_cast<double>(list.size() - 1) : 0;
  };
  if (!beatSteps.empty()) return indexOf(beatSteps, [](float v) { return v; });
  if (!choices.empty()) return indexOf(choices, [](const auto& c) { return c.first; });
  if (max <= min) return 0;
  if (logarithmic && min > 0 && value > 0)
    return std::clamp(std::log(value / min) / std::log(double{max} / min), 0.0, 1.0);
  return std::clamp((double{value} - min) / (double{max} - min), 0.0, 1.0);
}

// Non-finite input falls back to the default. Lists snap to the nearest entry, and on a tie the
// earlier one wins because the comparison is strict. Ranges are clamped, then rounded for integer
// knobs.
float ParamInfo::clampValue(double value) const {
  if (!std::isfinite(value)) return def;
  auto nearest = [&](auto& list, auto valueOf) {
    float best = valueOf(list[0]);
    for (const auto& item : list)
      if (std::abs(valueOf(item) - value) < std::abs(best - value)) best = valueOf(item);
    return best;
  };
  if (!beatSteps.empty()) return nearest(beatSteps, [](float v) { return v; });
  if (!choices.empty()) return nearest(choices, [](const auto& c) { return c.first; });
  value = std::clamp(value, double{min}, double{max});
  return static_cast<float>(integer ? std::round(value) : value);
}

// Linear search by name; -1 when no parameter has that key.
int EffectInfo::paramIndex(const std::string& key) const {
  for (size_t i = 0; i < params.size(); ++i)
    if (params[i].name == key) return static_cast<int>(i);
  return -1;
}

namespace {

ParamInfo Knob(std::string name, std::string label, float min, float max, float def,
               bool logarithmic = false) {
  ParamInfo p;
  p.name = std::move(name);
  p.label = std::move(label);
  p.min = min;
  p.max = max;
  p.def = def;
  p.logarithmic = logarithmic;
  return p;
}

// The range runs from the first to the last step, so steps must be non-empty. The same front/back
// range is set however the steps are ordered.
ParamInfo Beats(std::string name, std::string label, std::vector<float> steps, float def) {
  ParamInfo p = Knob(std::move(name), std::move(label), steps.front(), steps.back(), def);
  p.beatSteps = std::move(steps);
  return p;
}

struct Builtin {
  EffectInfo info;
  std::unique_ptr<Effect> (*make)(const EffectInfo&);
};

EffectInfo Info(std::string id, std::string name, std::vector<ParamInfo> params, int meta,
                bool send = false) {
  EffectInfo e;
  e.id = std::move(id);
  e.name = std::move(name);
  e.params = std::move(params);
  e.metaParam = meta;
  e.send = send;
  return e;
}

// The table is built once; later calls return the same static.
const std::vector<Builtin>& Builtins() {
  using namespace builtin;
  const std::vector<float> rates = {0.25f, 0.5f, 1, 2, 4, 8, 16, 32};
  const std::vector<float> short_ = {0.0625f, 0.125f, 0.25f, 0.5f, 1};
  static const std::vector<Builtin> table = {
      {Info("Echo", "Echo",
            {Beats("time", "Time",
                   {0.0625f, 0.125f, 0.1875f, 0.25f, 0.3333f, 0.375f, 0.5f, 0.6667f, 0.75f, 1, 1.5f,
                    2, 3, 4},
                   0.5f),
             Knob("feedback", "Feedback", 0, 0.95f, 0.5f), Knob("pingpong", "Ping-pong", 0, 1, 0)},
            1, true),
       MakeEcho},
      {Info("Reverb", "Reverb",
            {Knob("size", "Size", 0.2f, 10, 2, true), Knob("damping", "Damping", 0, 1, 0.3f),
             Knob("predelay", "Pre-delay", 0, 200, 10)},
            0, true),
       MakeReverb},
      {Info("Flanger", "Flanger",
            {Beats("rate", "Rate", rates, 4), Knob("depth", "Depth", 0, 1, 0.7f),
             Knob("feedback", "Feedback", -0.95f, 0.95f, 0.5f)},
            1),
       MakeFlanger},
      {Info("Phaser", "Phaser",
            {Beats("rate", "Rate", rates, 4), Knob("depth", "Depth", 0, 1, 0.8f),
             Knob("feedback", "Feedback", -0.9f, 0.9f, 0.4f)},
            1),
       MakePhaser},
      {Info("Filter", "Filter",
            {Knob("cutoff", "Low/High", -1, 1, -0.5f),
             Knob("resonance", "Resonance", 0.5f, 10, 1.5f, true)},
            0),
       MakeFilter},
      {Info("Bitcrusher", "Bitcrusher",
            {Knob("bits", "Bits", 1, 16, 8), Knob("downsample", "Downsample", 1, 32, 4, true)}, 0),
       MakeBitcrusher},
      {Info("Gate", "Gate",
            {Beats("period", "Period", short_, 0.25f), Knob("width", "Width", 0.05f, 0.95f, 0.5f),
             Knob("depth", "Depth", 0, 1, 1)},
            0),
       MakeGate},
      {Info("BeatRepeat", "Beat repeat",
            {Beats("size", "Size", {0.03125f, 0.0625f, 0.125f, 0.25f, 0.5f, 1}, 0.25f)}, 0),
       MakeBeatRepeat},
      {Info("TapeBrake", "Tape brake", {Beats("time", "Time", {1, 2, 3, 4, 6, 8}, 2)}, 0),
       MakeTapeBrake},
      {Info("Autopan", "Autopan",
            {Beats("rate", "Rate", {0.25f, 0.5f, 1, 2, 4, 8}, 1), Knob("depth", "Depth", 0, 1, 1)},
            1),
       MakeAutopan},
      {Info("Tremolo", "Tremolo",
            {Beats("rate", "Rate", short_, 0.25f), Knob("depth", "Depth", 0, 1, 1),
             Knob("shape", "Shape", 0, 1, 0.3f)},
            1),
       MakeTremolo},
  };
  return table;
}

}  // namespace

// Ids in table order, collected once on first call.
const std::vector<std::string>& BuiltinIds() {
  static const std::vector<std::string> ids = [] {
    std::vector<std::string> v;
    for (const auto& b : Builtins()) v.push_back(b.info.id);
    return v;
  }();
  return ids;
}

// Linear search; nullptr for an unknown id.
const EffectInfo* BuiltinInfo(const std::string& id) {
  for (const auto& b : Builtins())
    if (b.info.id == id) return &b.info;
  return nullptr;
}

// The maker receives the table's own EffectInfo, not a copy. Unknown ids give nullptr.
std::unique_ptr<Effect> MakeBuiltin(const std::string& id) {
  for (const auto& b : Builtins())
    if (b.info.id == id) return b.make(b.info);
  return nullptr;
}

// Sets the flush-to-zero and denormals-are-zero bits of MXCSR. The register is per thread, so this
// affects only the calling thread.
void FlushDenormals() {
#ifdef VX_FX_HAVE_SSE
  _mm_setcsr(_mm_getcsr() | 0x8040);
#endif
}

}  // namespace vx::fx
