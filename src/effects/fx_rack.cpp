/*
 * Keeps what the DJ set for each unit and mirrors it into EffectChain stages that it hands to the
 * sound outputs through setFxStage. Every chain of a unit is built with that unit's shared
 * UnitControls, so knob, switch, mix and meta changes only write the controls and never touch a
 * chain. Changes of placement or tempo deck go through reinstall(), which takes every chain of the
 * unit out and builds fresh ones with new effect instances from the stored ids. A change of effect
 * goes through install(), which swaps the slot in each installed chain under that output's
 * structure lock. The prototypes exist only to answer questions about the slot's description.
 */
#include "effects/fx_rack.h"

#include <algorithm>
#include <cmath>
#include <mutex>

#include "effects/lv2_host.h"
#include "platform/audio/sound_output.h"

namespace vx::fx {

namespace {
// Returned by reference from effectId() for a bad slot, so it needs static storage rather than a
// temporary.
const std::string kNone;
}

// ParsePlace() matches against these exact strings; a value outside the enum gives "".
const char* PlaceName(Place place) {
  switch (place) {
    case Place::DeckA:
      return "A";
    case Place::DeckB:
      return "B";
    case Place::Main:
      return "MAIN";
    case Place::Monitor:
      return "MONITOR";
  }
  return "";
}

// Exact, case-sensitive match ("main" is not "MAIN"); on failure *place is left untouched.
bool ParsePlace(const std::string& text, Place* place) {
  for (int i = 0; i < kPlaces; ++i) {
    if (text == PlaceName(static_cast<Place>(i))) {
      *place = static_cast<Place>(i);
      return true;
    }
  }
  return false;
}

FxRack::FxRack() {
  // Every slot's meta knob starts at knob 0 until install() reads the effect's own metaParam.
  for (Unit& u : units_) u.metaParams.fill(0);
}

FxRack::~FxRack() {
  // Takes the chains out of the outputs, which therefore must still be alive when the rack is
  // destroyed.
  for (Unit& u : units_) uninstall(u);
}

FxRack::Unit& FxRack::unit(int index) {
  // A unit number out of range is clamped, so -1 addresses unit 0 and any number past the end
  // addresses the last unit.
  return units_[static_cast<size_t>(std::clamp(index, 0, kUnits - 1))];
}

const FxRack::Unit& FxRack::unit(int index) const {
  return units_[static_cast<size_t>(std::clamp(index, 0, kUnits - 1))];
}

void FxRack::uninstall(Unit& u) {
  for (const Installed& in : u.installed) {
    std::unique_ptr<audio::FxStage> none;
    // The unit's index is its position in units_, found from its address; passing an empty stage
    // asks the output to remove the unit's chain there.
    in.output->setFxStage(in.deck, static_cast<int>(&u - units_.data()), &none);
    // `none` now holds the chain that was there; it is freed here, outside the output's lock.
  }
  u.installed.clear();
}

// Every chain built here gets new effect instances, so echoes and other held sound are lost on
// each rebuild.
void FxRack::reinstall(int index) {
  Unit& u = unit(index);
  uninstall(u);
  for (int p = 0; p < kPlaces; ++p) {
    if (!u.assigned[static_cast<size_t>(p)]) continue;
    const Where& where = places_[static_cast<size_t>(p)];
    const bool onDeck = p == static_cast<int>(Place::DeckA) || p == static_cast<int>(Place::DeckB);
    // A deck place with no strip set has nowhere to run and is skipped; the mix places pass a null
    // deck.
    if (onDeck && !where.deck) continue;
    const audio::StripControls* deck = onDeck ? where.deck.get() : nullptr;
    std::shared_ptr<const audio::DeckBeats> beats;
    // Only the mix places get a tempo deck here; the aliasing shared_ptr keeps the deck alive
    // while pointing at its beats.
    if (!onDeck && u.tempoDeck) beats = {u.tempoDeck, &u.tempoDeck->beats()};
    for (audio::SoundOutput* output : where.outputs) {
      // One output may be listed by two places, e.g. Main and Monitor on the same output, both
      // with a null deck; only one chain goes there.
      const bool twice = std::any_of(u.installed.begin(), u.installed.end(), [&](const auto& in) {
        return in.output == output && in.deck == deck;
      });
      if (!output || twice) continue;
      auto chain = std::make_unique<EffectChain>(u.controls, beats);
      for (int s = 0; s < kSlots; ++s) {
        const std::string& id = u.ids[static_cast<size_t>(s)];
        std::string ignored;
        // A failure here only leaves this chain's slot empty; the id was checked when it was set.
        if (!id.empty()) chain->swapEffect(s, MakeEffect(id, &ignored));
      }
      // The pointer is taken before ownership moves to the output, so install() can still reach
      // the chain.
      EffectChain* raw = chain.get();
      std::unique_ptr<audio::FxStage> stage = std::move(chain);
      // Only recorded when the output accepted and took the chain (stage left empty); otherwise
      // whatever stage holds is freed at the end of the iteration.
      if (output->setFxStage(deck, index, &stage) && !stage)
        u.installed.push_back({output, deck, raw});
    }
  }
}

void FxRack::setPlace(Place place, std::shared_ptr<audio::StripControls> deck,
                      std::vector<audio::SoundOutput*> outputs) {
  Where& where = places_[static_cast<size_t>(place)];
  where.deck = std::move(deck);
  where.outputs = std::move(outputs);
  // Any unit may be assigned to this place, so all of them are rebuilt.
  for (int i = 0; i < kUnits; ++i) reinstall(i);
}

void FxRack::setTempoDeck(int index, std::shared_ptr<audio::StripControls> deck) {
  Unit& u = unit(index);
  // The same deck again would only rebuild the chains and cut their sound.
  if (u.tempoDeck == deck) return;
  u.tempoDeck = std::move(deck);
  // Only chains on the mix places are timed by the tempo deck, so units on decks alone need no
  // rebuild.
  if (u.assigned[static_cast<size_t>(Place::Main)] ||
      u.assigned[static_cast<size_t>(Place::Monitor)])
    reinstall(index);
}

bool FxRack::setEffect(int index, int slot, const std::string& id, std::string* error) {
  // The effect is made once per chain the unit has now, so install() normally allocates nothing
  // more.
  return install(index, slot, make(id, chains(index)), error);
}

// Touches no rack state, which lets it run on any thread; only the prototype's error is reported,
// and a failed copy is left null.
FxRack::Made FxRack::make(const std::string& id, size_t chains) {
  Made made;
  made.id = id;
  if (id.empty()) return made;
  made.prototype = MakeEffect(id, &made.error);
  if (!made.prototype) return made;
  for (size_t i = 0; i < chains; ++i) {
    std::string ignored;
    made.copies.push_back(MakeEffect(id, &ignored));
  }
  return made;
}

bool FxRack::install(int index, int slot, Made made, std::string* error) {
  // Both checks come before any change, so a failed call leaves the slot as it was.
  if (slot < 0 || slot >= kSlots) {
    *error = "a unit has slots 1 to " + std::to_string(kSlots);
    return false;
  }
  // An empty id clears the slot and is allowed with a null prototype.
  if (!made.id.empty() && !made.prototype) {
    *error = made.error;
    return false;
  }
  Unit& u = unit(index);
  const auto s = static_cast<size_t>(slot);
  // Each chain gets an instance of its own; the old one is freed after the swap.
  for (size_t i = 0; i < u.installed.size(); ++i) {
    const Installed& in = u.installed[i];
    std::string ignored;
    std::unique_ptr<Effect> effect;
    // Fewer copies than chains when the unit was placed more often after make(); the rest are made
    // here. An empty id leaves effect null, which empties the slot.
    if (i < made.copies.size())
      effect = std::move(made.copies[i]);
    else if (!made.id.empty())
      effect = MakeEffect(made.id, &ignored);
    {
      // Taken so the callback does not run the chain mid-swap; the old effect comes back in
      // `effect` and is freed at the end of the iteration, after the lock is released.
      std::lock_guard lock(in.output->structureLock());
      effect = in.chain->swapEffect(slot, std::move(effect));
    }
  }
  u.ids[s] = made.id;
  u.prototypes[s] = std::move(made.prototype);
  u.metaParams[s] = 0;
  // Defaults are written to the shared controls, so they reach every chain of the unit at once.
  if (const EffectInfo* info = effectInfo(index, slot)) {
    u.metaParams[s] = info->metaParam;
    for (size_t i = 0; i < info->params.size(); ++i)
      u.controls->setParam(slot, static_cast<int>(i), info->params[i].def);
  }
  return true;
}

const std::string& FxRack::effectId(int index, int slot) const {
  if (slot < 0 || slot >= kSlots) return kNone;
  return unit(index).ids[static_cast<size_t>(slot)];
}

const EffectInfo* FxRack::effectInfo(int index, int slot) const {
  if (slot < 0 || slot >= kSlots) return nullptr;
  const auto& p = unit(index).prototypes[static_cast<size_t>(slot)];
  return p ? &p->info() : nullptr;
}

bool FxRack::setParam(int index, int slot, const std::string& name, double value,
                      std::string* error) {
  // Checks in order: an effect in the slot, a knob of that name, a finite value; the error lists
  // the knob names, e.g. "Filter has no knob 'x' (...)".
  const EffectInfo* info = effectInfo(index, slot);
  if (!info) {
    *error = "unit " + std::to_string(index + 1) + " slot " + std::to_string(slot + 1) +
             " holds no effect";
    return false;
  }
  const int p = info->paramIndex(name);
  if (p < 0) {
    std::string names;
    for (const auto& k : info->params) names += (names.empty() ? "" : ", ") + k.name;
    *error = info->name + " has no knob '" + name + "' (" + (names.empty() ? "none" : names) + ")";
    return false;
  }
  if (!std::isfinite(value)) {
    *error = "not a number";
    return false;
  }
  // clampValue() snaps the value to the knob's steps, choices, whole numbers and range.
  unit(index).controls->setParam(slot, p, info->params[static_cast<size_t>(p)].clampValue(value));
  return true;
}

float FxRack::param(int index, int slot, int p) const {
  return unit(index).controls->param(slot, p);
}

void FxRack::setOn(int index, int slot, bool on) {
  unit(index).controls->setOn(slot, on);
}

bool FxRack::on(int index, int slot) const {
  // A bad slot answers false without asking the controls.
  return slot >= 0 && slot < kSlots && unit(index).controls->on(slot);
}

void FxRack::setMix(int index, double mix) {
  unit(index).controls->setMix(mix);
}

double FxRack::mix(int index) const {
  return unit(index).controls->mix();
}

// An empty slot or a meta knob index outside the effect's params is ignored; setMetaParam() does
// not check the index, so this does.
void FxRack::applyMeta(Unit& u, int slot) {
  const auto& prototype = u.prototypes[static_cast<size_t>(slot)];
  if (!prototype) return;
  const EffectInfo& info = prototype->info();
  const int p = u.metaParams[static_cast<size_t>(slot)];
  if (p < 0 || p >= static_cast<int>(info.params.size())) return;
  u.controls->setParam(slot, p, info.params[static_cast<size_t>(p)].valueAt(u.meta));
}

void FxRack::setMeta(int index, double position) {
  // NaN or infinity is ignored; 1.3 becomes 1, -0.2 becomes 0.
  if (!std::isfinite(position)) return;
  Unit& u = unit(index);
  u.meta = std::clamp(position, 0.0, 1.0);
  for (int s = 0; s < kSlots; ++s) applyMeta(u, s);
}

double FxRack::meta(int index) const {
  return unit(index).meta;
}

void FxRack::setMetaParam(int index, int slot, int p) {
  // Takes effect at the next setMeta(); the knob index is checked only when applied.
  if (slot < 0 || slot >= kSlots) return;
  unit(index).metaParams[static_cast<size_t>(slot)] = p;
}

void FxRack::setKeepDry(int index, bool keep) {
  unit(index).controls->setKeepDry(keep);
}

void FxRack::setCutTails(int index, bool cut) {
  unit(index).controls->setCutTails(cut);
}

void FxRack::assign(int index, Place place, bool on) {
  Unit& u = unit(index);
  bool& flag = u.assigned[static_cast<size_t>(place)];
  // No change, no rebuild, so running chains keep their sound.
  if (flag == on) return;
  flag = on;
  reinstall(index);
}

bool FxRack::assigned(int index, Place place) const {
  return unit(index).assigned[static_cast<size_t>(place)];
}

bool FxRack::anyRunning() const {
  for (const Unit& u : units_) {
    // A unit with no installed chain plays nowhere, whatever its switches say.
    if (u.installed.empty()) continue;
    for (int s = 0; s < kSlots; ++s)
      if (u.prototypes[static_cast<size_t>(s)] && u.controls->on(s)) return true;
  }
  return false;
}

const UnitControls& FxRack::controls(int index) const {
  return *unit(index).controls;
}

}  // namespace vx::fx
