// An effect unit: three slots in series, each with an on switch, a dry/wet mix and the meta
// knob. UnitControls holds what the DJ sets, as atomics any thread writes; EffectChain is the
// unit's signal path at one place (a deck's channel or the mix) of one output, run by that
// output's callback only.
//
// A slot switched on fades in over 10 ms; an insert effect switched off fades out the same way,
// a send effect (echo, reverb) stops taking sound and rings out, unless the unit cuts tails.
// A chain with every slot off and silent is not run: the place then plays exactly what it would
// without the unit.
#pragma once

#include <array>
#include <atomic>
#include <memory>

#include "effects/effect.h"
#include "platform/audio/fx_stage.h"

namespace vx::fx {

inline constexpr int kUnits = 4;
inline constexpr int kSlots = 3;

class UnitControls {
 public:
  UnitControls();
  // Any thread.
  void setOn(int slot, bool on);
  bool on(int slot) const { return on_[Index(slot)].load(std::memory_order_relaxed); }
  void setParam(int slot, int param, float value);
  float param(int slot, int param) const {
    return params_[Index(slot)][static_cast<size_t>(param)].load(std::memory_order_relaxed);
  }
  // 0 (dry) .. 1 (the chain alone; with the dry kept, dry and the full chain).
  void setMix(double mix);
  float mix() const { return mix_.load(std::memory_order_relaxed); }
  // Dry+wet: echoes and reverbs are added to the music instead of taking its place.
  void setKeepDry(bool keep) { keepDry_.store(keep, std::memory_order_relaxed); }
  bool keepDry() const { return keepDry_.load(std::memory_order_relaxed); }
  // Switching a send effect off silences its tail at once instead of letting it ring.
  void setCutTails(bool cut) { cutTails_.store(cut, std::memory_order_relaxed); }
  bool cutTails() const { return cutTails_.load(std::memory_order_relaxed); }

 private:
  static size_t Index(int slot) { return static_cast<size_t>(slot); }
  std::array<std::atomic<bool>, kSlots> on_{};
  std::array<std::array<std::atomic<float>, kMaxParams>, kSlots> params_;
  std::atomic<float> mix_{1.0f};
  std::atomic<bool> keepDry_{true};
  std::atomic<bool> cutTails_{false};
};

class EffectChain final : public audio::FxStage {
 public:
  // `beatSource`: the deck that times the chain when it runs on the mix (null on a deck, or
  // for a fixed tempo); it must outlive the chain.
  EffectChain(std::shared_ptr<const UnitControls> controls,
              std::shared_ptr<const audio::DeckBeats> beatSource);

  // Control side, while the callback cannot run the chain (under its output's structure lock,
  // or before it is placed): puts `effect` in `slot` and returns the one that was there.
  std::unique_ptr<Effect> swapEffect(int slot, std::unique_ptr<Effect> effect);
  const Effect* effect(int slot) const { return slots_[static_cast<size_t>(slot)].effect.get(); }

  bool wanted() const override;
  void process(float* stereo, uint32_t frames, const audio::BeatTime& beats) override;
  const audio::DeckBeats* beatSource() const override { return beatSource_.get(); }

 private:
  struct Slot {
    std::unique_ptr<Effect> effect;
    bool active = false;  // running: on, fading or ringing
    float fade = 0;       // an insert's share, a send's input level
    float tail = 1;       // a send's output level (falls when tails are cut)
    uint64_t quiet = 0;   // frames in a row a send took and gave nothing audible
    std::array<float, kMaxParams> params{};
  };
  void runSlot(Slot& slot, int index, uint32_t frames, const audio::BeatTime& beats);

  std::shared_ptr<const UnitControls> controls_;
  std::shared_ptr<const audio::DeckBeats> beatSource_;
  std::array<Slot, kSlots> slots_;
  float mix_ = -1;
  double ownBeat_ = 0;  // the beat count kept while no phase is known
  float dry_[kMaxFrames * 2];
  float io_[kMaxFrames * 2];
  float work_[kMaxFrames * 2];
};

}  // namespace vx::fx
