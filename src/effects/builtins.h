// The built-in effects' makers, for the table in effect.cpp.
#pragma once

#include <memory>

#include "effects/effect.h"

namespace vx::fx::builtin {

std::unique_ptr<Effect> MakeEcho(const EffectInfo& info);
std::unique_ptr<Effect> MakeReverb(const EffectInfo& info);
std::unique_ptr<Effect> MakeBeatRepeat(const EffectInfo& info);
std::unique_ptr<Effect> MakeTapeBrake(const EffectInfo& info);
std::unique_ptr<Effect> MakeFlanger(const EffectInfo& info);
std::unique_ptr<Effect> MakePhaser(const EffectInfo& info);
std::unique_ptr<Effect> MakeFilter(const EffectInfo& info);
std::unique_ptr<Effect> MakeBitcrusher(const EffectInfo& info);
std::unique_ptr<Effect> MakeGate(const EffectInfo& info);
std::unique_ptr<Effect> MakeAutopan(const EffectInfo& info);
std::unique_ptr<Effect> MakeTremolo(const EffectInfo& info);

// What every built-in shares: its description, from the table it was made from.
class EffectBase : public Effect {
 public:
  explicit EffectBase(const EffectInfo& info) : info_(info) {}
  const EffectInfo& info() const override { return info_; }

 private:
  const EffectInfo& info_;
};

// The knob limits the effects rely on.
inline constexpr double kEchoMaxSeconds = 5.9;
inline constexpr double kRepeatMaxSeconds = 2.0;
inline constexpr double kBrakeMaxSeconds = 11.0;

}  // namespace vx::fx::builtin
