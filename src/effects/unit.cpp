/*
 * Runs a unit's three slots in series on blocks of at most kMaxFrames frames, then blends the
 * chain's result with the untouched input by the mix knob. UnitControls stores each knob as a
 * relaxed atomic after its range and finiteness checks, and EffectChain reads the knobs once per
 * block for each slot. Each block is copied to dry_ and io_. Every slot reads io_, lets its effect
 * work on a copy in work_, and writes its result back to io_, so the next slot hears it. Slot
 * fades, send tails and the mix each move by at most kFadeStep per frame, so no switch or knob
 * jumps.
 */
#include "effects/unit.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "effects/dsp.h"

namespace vx::fx {

namespace {
// Slots fade in and out over 10 ms; the mix knob moves at most this fast too.
constexpr float kFadeStep = 1.0f / 441;
// Below this a send's input and output are taken as silence (-100 dB).
constexpr float kQuiet = 1e-5f;

// Steps value toward target by at most kFadeStep per call; for example, 0 reaches 1 after 441
// calls, the 10 ms above.
float Toward(float value, float target) {
  return value + std::clamp(target - value, -kFadeStep, kFadeStep);
}

// Largest absolute value among the n samples, or 0 when n is 0.
float Peak(const float* v, uint32_t n) {
  float peak = 0;
  for (uint32_t i = 0; i < n; ++i) peak = std::max(peak, std::abs(v[i]));
  return peak;
}
}  // namespace

UnitControls::UnitControls() {
  for (auto& slot : params_)
    for (auto& p : slot) p.store(0.0f, std::memory_order_relaxed);
}

void UnitControls::setOn(int slot, bool on) {
  if (slot < 0 || slot >= kSlots) return;
  on_[Index(slot)].store(on, std::memory_order_relaxed);
}

// Out-of-range slot or param indices and NaN or infinite values are dropped, and the stored value
// is left as it was.
void UnitControls::setParam(int slot, int param, float value) {
  if (slot < 0 || slot >= kSlots || param < 0 || param >= kMaxParams || !std::isfinite(value))
    return;
  params_[Index(slot)][static_cast<size_t>(param)].store(value, std::memory_order_relaxed);
}

// NaN and infinity are ignored; other values are clamped to 0..1 before storing, so 1.7 becomes 1.
void UnitControls::setMix(double mix) {
  if (!std::isfinite(mix)) return;
  mix_.store(static_cast<float>(std::clamp(mix, 0.0, 1.0)), std::memory_order_relaxed);
}

EffectChain::EffectChain(std::shared_ptr<const UnitControls> controls,
                         std::shared_ptr<const audio::DeckBeats> beatSource)
    : controls_(std::move(controls)), beatSource_(std::move(beatSource)) {}

// The slot restarts as inactive with zero fade, so the new effect is reset and engaged the next
// time runSlot finds the switch on.
std::unique_ptr<Effect> EffectChain::swapEffect(int slot, std::unique_ptr<Effect> effect) {
  Slot& s = slots_[static_cast<size_t>(slot)];
  std::swap(s.effect, effect);
  s.active = false;
  s.fade = 0;
  return effect;
}

// True while any slot holding an effect is switched on or is still active (fading or ringing);
// empty slots never count.
bool EffectChain::wanted() const {
  for (size_t i = 0; i < slots_.size(); ++i) {
    const Slot& s = slots_[i];
    if (s.effect && (s.active || controls_->on(static_cast<int>(i)))) return true;
  }
  return false;
}

void EffectChain::runSlot(Slot& slot, int index, uint32_t frames, const audio::BeatTime& beats) {
  Effect* effect = slot.effect.get();
  if (!effect) return;
  const bool on = controls_->on(index);
  // Only an inactive slot restarts. A slot that is still fading or ringing when it is switched
  // back on keeps its effect state and its current fade.
  if (on && !slot.active) {
    effect->reset();
    effect->engage(beats);
    slot.active = true;
    slot.fade = 0;
    slot.tail = 1;
    slot.quiet = 0;
  }
  if (!slot.active) return;
  const EffectInfo& info = effect->info();
  // Copies only as many knobs as the effect declares, capped at kMaxParams, so the effect sees
  // fixed values for the whole block.
  const size_t knobs = std::min<size_t>(info.params.size(), kMaxParams);
  for (size_t i = 0; i < knobs; ++i) slot.params[i] = controls_->param(index, static_cast<int>(i));
  const float target = on ? 1.0f : 0.0f;
  const uint32_t samples = frames * 2;

  // Insert: the effect works on a copy, and its output is crossfaded with the slot's input by
  // fade, so at fade 0 the input passes unchanged.
  if (!info.send) {
    std::memcpy(work_, io_, samples * sizeof(float));
    effect->process(work_, frames, slot.params.data(), beats);
    for (uint32_t i = 0; i < frames; ++i) {
      slot.fade = Toward(slot.fade, target);
      io_[2 * i] += (work_[2 * i] - io_[2 * i]) * slot.fade;
      io_[2 * i + 1] += (work_[2 * i + 1] - io_[2 * i + 1]) * slot.fade;
    }
    // The slot becomes inactive only once it has fully faded out, up to 441 frames after the
    // switch goes off.
    if (!on && slot.fade == 0) slot.active = false;
    return;
  }

  // A send: it takes the music at its input level and gives its wet signal back.
  const bool keepDry = controls_->keepDry();
  // The output level falls to zero only when the slot is off and tails are cut; otherwise it stays
  // at 1 or climbs back to 1.
  const float tailTarget = !on && controls_->cutTails() ? 0.0f : 1.0f;
  float fades[kMaxFrames];
  // The send's input is scaled by fade frame by frame, so switching off stops feeding the effect
  // while what it already holds rings on.
  for (uint32_t i = 0; i < frames; ++i) {
    slot.fade = Toward(slot.fade, target);
    fades[i] = slot.fade;
    work_[2 * i] = io_[2 * i] * slot.fade;
    work_[2 * i + 1] = io_[2 * i + 1] * slot.fade;
  }
  // Measured before process, which overwrites work_ in place.
  const float fed = Peak(work_, samples);
  effect->process(work_, frames, slot.params.data(), beats);
  for (uint32_t i = 0; i < frames; ++i) {
    slot.tail = Toward(slot.tail, tailTarget);
    // Without keepDry the dry share falls as the send fades in, so the wet signal replaces the
    // music; with keepDry the dry stays at 1.
    const float dry = keepDry ? 1.0f : 1.0f - fades[i];
    io_[2 * i] = io_[2 * i] * dry + work_[2 * i] * slot.tail;
    io_[2 * i + 1] = io_[2 * i + 1] * dry + work_[2 * i + 1] * slot.tail;
  }
  const float given = Peak(work_, samples);
  // Counts consecutive frames in blocks whose input and output peaks both stayed below kQuiet; any
  // audible block resets the count to 0.
  slot.quiet = fed < kQuiet && given < kQuiet ? slot.quiet + frames : 0;
  // A send stops once its input has faded out and either its output is cut or it has stayed silent
  // for longer than the tail the effect reports.
  if (!on && slot.fade == 0 && (slot.tail == 0 || slot.quiet > effect->tailFrames()))
    slot.active = false;
}

// Each block gets the beat at its own first frame: taken from the deck's phase when that is known,
// otherwise from ownBeat_ carried over from the previous block.
void EffectChain::process(float* stereo, uint32_t frames, const audio::BeatTime& beats) {
  FlushDenormals();
  for (uint32_t done = 0; done < frames;) {
    const uint32_t n = std::min(kMaxFrames, frames - done);
    audio::BeatTime at = beats;
    at.framesPerBeat = dsp::FramesPerBeat(beats);
    at.beat = beats.phaseKnown ? beats.beat + done / at.framesPerBeat : ownBeat_;
    float* io = stereo + 2 * done;
    std::memcpy(dry_, io, n * 2 * sizeof(float));
    std::memcpy(io_, io, n * 2 * sizeof(float));
    for (size_t s = 0; s < slots_.size(); ++s) runSlot(slots_[s], static_cast<int>(s), n, at);
    const float target = controls_->mix();
    // mix_ starts at -1, so the first block takes the knob value at once instead of fading up from
    // 0.
    if (mix_ < 0) mix_ = target;
    for (uint32_t i = 0; i < n; ++i) {
      mix_ = Toward(mix_, target);
      io[2 * i] = dry_[2 * i] * (1 - mix_) + io_[2 * i] * mix_;
      io[2 * i + 1] = dry_[2 * i + 1] * (1 - mix_) + io_[2 * i + 1] * mix_;
    }
    // Carries the beat count past this block, so the next block or the next call continues from
    // it.
    ownBeat_ = at.beat + n / at.framesPerBeat;
    done += n;
  }
}

}  // namespace vx::fx
