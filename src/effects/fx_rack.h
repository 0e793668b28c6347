// The four effect units of the console and where they run. The rack keeps what the DJ set for
// each unit (effects, knobs, switches, assignment) and places one chain of the unit at every
// place it is assigned to, on every output that place plays on: a deck's channel (after its
// strip, so the monitor hears it too when the deck is cued) or the main or monitor mix.
// Threads: every call on the control side (the UI thread, or vxtool's render thread); effects
// are made and freed here, never in the callback.
#pragma once

#include <array>
#include <memory>
#include <string>
#include <vector>

#include "effects/effect.h"
#include "effects/unit.h"
#include "platform/audio/channel_strip.h"

namespace vx::audio {
class SoundOutput;
}

namespace vx::fx {

enum class Place { DeckA = 0, DeckB = 1, Main = 2, Monitor = 3 };
inline constexpr int kPlaces = 4;
// "A", "B", "MAIN", "MONITOR".
const char* PlaceName(Place place);
bool ParsePlace(const std::string& text, Place* place);

class FxRack {
 public:
  FxRack();
  ~FxRack();
  FxRack(const FxRack&) = delete;
  FxRack& operator=(const FxRack&) = delete;

  // Where a place plays: a deck's strip and the outputs its buffers are mixed on; for the mix
  // places no strip, the output(s) of that mix. The outputs must outlive the rack, or be taken
  // away here first (an empty list).
  void setPlace(Place place, std::shared_ptr<audio::StripControls> deck,
                std::vector<audio::SoundOutput*> outputs);
  // The deck whose beats time the unit where it runs on the mix (null: a fixed tempo).
  void setTempoDeck(int unit, std::shared_ptr<audio::StripControls> deck);

  // Puts an effect (a built-in name or a plugin's URI; empty: none) in a slot, its knobs at
  // their defaults (the main one at the meta knob's position). False with the reason, and the
  // slot as it was.
  bool setEffect(int unit, int slot, const std::string& id, std::string* error);

  // The same in two steps, for a caller that must not wait while a plugin reads its files:
  // make() on any thread, with chains() instances (one per place the unit plays at), then
  // install() on the control side. Instances missing when the unit has meanwhile been placed
  // more often are made by install().
  struct Made {
    std::string id;
    std::unique_ptr<Effect> prototype;  // the description; null for an empty slot or a failure
    std::vector<std::unique_ptr<Effect>> copies;
    std::string error;
  };
  static Made make(const std::string& id, size_t chains);
  size_t chains(int index) const { return unit(index).installed.size(); }
  bool install(int unit, int slot, Made made, std::string* error);
  const std::string& effectId(int unit, int slot) const;
  // The description of the slot's effect, or null when it is empty.
  const EffectInfo* effectInfo(int unit, int slot) const;
  bool setParam(int unit, int slot, const std::string& name, double value, std::string* error);
  float param(int unit, int slot, int index) const;
  void setOn(int unit, int slot, bool on);
  bool on(int unit, int slot) const;
  void setMix(int unit, double mix);
  double mix(int unit) const;
  // Moves each slot's main knob to `position` (0..1) of its range.
  void setMeta(int unit, double position);
  double meta(int unit) const;
  // Which knob the meta knob moves in a slot (an index of effectInfo()->params).
  void setMetaParam(int unit, int slot, int index);
  void setKeepDry(int unit, bool keep);
  void setCutTails(int unit, bool cut);
  void assign(int unit, Place place, bool on);
  bool assigned(int unit, Place place) const;
  // Every slot of every unit that is on and assigned somewhere with a place to play.
  bool anyRunning() const;

  const UnitControls& controls(int unit) const;

 private:
  struct Installed {
    audio::SoundOutput* output;
    const audio::StripControls* deck;  // null on the mix
    EffectChain* chain;                // owned by the output
  };
  struct Unit {
    std::shared_ptr<UnitControls> controls = std::make_shared<UnitControls>();
    std::array<std::string, kSlots> ids;
    std::array<std::unique_ptr<Effect>, kSlots> prototypes;  // their descriptions
    std::array<int, kSlots> metaParams{};
    std::array<bool, kPlaces> assigned{};
    std::shared_ptr<audio::StripControls> tempoDeck;
    double meta = 0.5;
    std::vector<Installed> installed;
  };
  struct Where {
    std::shared_ptr<audio::StripControls> deck;
    std::vector<audio::SoundOutput*> outputs;
  };
  Unit& unit(int index);
  const Unit& unit(int index) const;
  // Takes the unit's chains out of every output and places fresh ones where it is assigned.
  void reinstall(int index);
  void uninstall(Unit& u);
  void applyMeta(Unit& u, int slot);

  std::array<Unit, kUnits> units_;
  std::array<Where, kPlaces> places_;
};

}  // namespace vx::fx
