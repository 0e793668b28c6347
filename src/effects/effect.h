// An effect: the description of its knobs and the signal path of one instance. Instances are
// made and freed on the control side (their memory is taken then); the output callback only
// runs them. Built-in effects and hosted plugins look alike to the effect units.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "platform/audio/fx_stage.h"

namespace vx::fx {

using audio::BeatTime;

inline constexpr double kRate = 44100.0;
// The longest step the callback hands an effect at once.
inline constexpr uint32_t kMaxFrames = 256;
// Knobs an effect may show; a plugin's further controls stay at their defaults.
inline constexpr int kMaxParams = 16;
// A beat when the deck's tempo is not known (120 BPM).
inline constexpr double kFixedFramesPerBeat = kRate / 2.0;

struct ParamInfo {
  std::string name;   // the key used by scripts, settings and controllers
  std::string label;  // as the knob shows it
  float min = 0, max = 1, def = 0;
  // A time in beats chosen from these values (the knob steps through them); empty: continuous.
  std::vector<float> beatSteps;
  // Named values of an enumeration (a plugin's scale points).
  std::vector<std::pair<float, std::string>> choices;
  bool integer = false;
  bool logarithmic = false;

  // The value a knob position (0..1) stands for, and back.
  float valueAt(double position) const;
  double positionOf(float value) const;
  // The nearest value the knob can take (steps, choices, whole numbers, the range).
  float clampValue(double value) const;
};

struct EffectInfo {
  std::string id;     // a built-in name, or a plugin's URI
  std::string name;   // as the DJ sees it
  std::string maker;  // a plugin's author; empty for the built-ins
  std::vector<ParamInfo> params;
  int metaParam = 0;  // the knob the unit's meta knob moves
  // A send effect (echo, reverb): its output is the wet signal alone, and it rings on after it
  // is switched off.
  bool send = false;
  // Index of the knob named `name`, or -1.
  int paramIndex(const std::string& name) const;
};

class Effect {
 public:
  virtual ~Effect() = default;
  virtual const EffectInfo& info() const = 0;
  // Callback. Processes `frames` (at most kMaxFrames) interleaved stereo frames in place: an
  // insert effect replaces them by its output, a send effect by its wet signal. `params` holds
  // the knobs' values in the order of info().params; the effect smooths them itself.
  virtual void process(float* stereo, uint32_t frames, const float* params,
                       const BeatTime& beats) = 0;
  // Callback: forgets all sound, as a new instance. Allocates nothing.
  virtual void reset() = 0;
  // Callback: the slot was switched on at the first frame of the next step.
  virtual void engage(const BeatTime& beats) { (void)beats; }
  // Frames a send effect's tail may stay below hearing and still hold sound.
  virtual uint32_t tailFrames() const { return 0; }
};

// The built-in effects, by id: Echo, Reverb, Flanger, Phaser, Filter, Bitcrusher, Gate,
// BeatRepeat, TapeBrake, Autopan, Tremolo.
const std::vector<std::string>& BuiltinIds();
// The description of a built-in, or null.
const EffectInfo* BuiltinInfo(const std::string& id);
// A new instance of a built-in (control side: it allocates), or null for an unknown id.
std::unique_ptr<Effect> MakeBuiltin(const std::string& id);

// Flush-to-zero for the calling thread: a decaying tail must not turn denormal and slow down.
void FlushDenormals();

}  // namespace vx::fx
