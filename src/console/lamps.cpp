// A DJ controller's lamps: the mapping's lamp bindings follow the decks and the mixer through
// the MIDI output port. The states are polled on the UI thread: a handful of flags every
// kLampPoll, compared with what was last sent, so that nothing is sent twice and no handler
// that changes a state needs to know about lamps.
#include <QString>
#include <algorithm>
#include <array>
#include <charconv>

#include "config/settings_keys.h"
#include "console/main.h"

namespace vx {
namespace {

// What a deck's lamps show. A new lamp is one line here and its name in every mapping.
struct DeckLamp {
  std::string_view name;
  bool (*lit)(const TfrmMain& console, const TfrmPlayer& deck, int d);
};
const std::array<DeckLamp, 7> kDeckLamps{{
    {"Play",
     [](const TfrmMain&, const TfrmPlayer& p, int) { return (p.State() & stPlaying) != 0; }},
    // At a cue: paused (the pause loop sits on the cue) or stopped ready at a cue memory.
    {"Cue",
     [](const TfrmMain&, const TfrmPlayer& p, int) {
       const uint16_t s = p.State();
       return (s & stPaused) != 0 || ((s & stStopped) && (s & stReady));
     }},
    {"Loop", [](const TfrmMain&, const TfrmPlayer& p, int) { return p.btnLoop->Down(); }},
    {"Sync", [](const TfrmMain&, const TfrmPlayer& p, int) { return p.SyncOn(); }},
    {"KillLow",
     [](const TfrmMain& m, const TfrmPlayer&, int d) { return m.Strip[d].Kill[0]->Down(); }},
    {"KillMid",
     [](const TfrmMain& m, const TfrmPlayer&, int d) { return m.Strip[d].Kill[1]->Down(); }},
    {"KillHigh",
     [](const TfrmMain& m, const TfrmPlayer&, int d) { return m.Strip[d].Kill[2]->Down(); }},
}};
constexpr std::string_view kMemoryLamp = "Memory";  // Memory1 .. Memory20: the memory holds a cue
constexpr std::string_view kRecLamp = "Mixer.Rec";
constexpr std::string_view kAirLamp = "Mixer.Broadcast";

}  // namespace

std::vector<std::string> TfrmMain::ControllerLamps() {
  std::vector<std::string> names;
  for (const char* deck : {"DeckA.", "DeckB."}) {
    for (const DeckLamp& lamp : kDeckLamps) names.push_back(deck + std::string(lamp.name));
    for (int n = 1; n <= TVxSound::kCueCount; ++n)
      names.push_back(deck + std::string(kMemoryLamp) + std::to_string(n));
  }
  names.emplace_back(kRecLamp);
  for (std::string_view lamp : kAutoNames) names.emplace_back(lamp);
  for (std::string& fx : FxControllerNames(true)) names.push_back(std::move(fx));
  names.emplace_back(kAirLamp);
  return names;
}

std::optional<bool> TfrmMain::LampLit(std::string_view name) const {
  if (name == kRecLamp) return btnRec && btnRec->Down();
  for (int i = 0; i < kAutoButtons; ++i)
    if (name == kAutoNames[static_cast<size_t>(i)]) return AutoButton(i) && AutoButton(i)->Down();
  if (SpeedButton* fx = FxButtonNamed(name)) return fx->Down();
  if (name == kAirLamp) return btnAir && btnAir->Down();
  for (int d = 0; d < 2; ++d) {
    const std::string_view prefix = d == 0 ? "DeckA." : "DeckB.";
    if (!name.starts_with(prefix)) continue;
    TfrmPlayer* deck = Deck(d);
    if (!deck || !Strip[d].Kill[0]) return std::nullopt;
    const std::string_view lamp = name.substr(prefix.size());
    for (const DeckLamp& l : kDeckLamps)
      if (l.name == lamp) return l.lit(*this, *deck, d);
    if (lamp.starts_with(kMemoryLamp)) {
      int n = 0;
      const std::string_view digits = lamp.substr(kMemoryLamp.size());
      const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), n);
      if (ec != std::errc() || end != digits.data() + digits.size() || n < 1 ||
          n > TVxSound::kCueCount)
        return std::nullopt;
      return deck->Stream() && !deck->Stream()->CueIsEmpty(n);
    }
  }
  return std::nullopt;
}

void TfrmMain::OpenLamps() {
  CloseLamps();
  if (!MidiIn || !MidiIn->isOpen()) return;
  const bool any = std::any_of(controllerMap_.Bindings().begin(), controllerMap_.Bindings().end(),
                               [](const midi::Binding& b) { return midi::IsLamp(b.kind); });
  if (!any) return;  // a mapping without lamps sends nothing
  std::string port = settings_->ReadString(kMidi, kMidiOutput, "");
  if (port.empty()) port = MidiIn->portName();
  if (!MidiOut) MidiOut = std::make_unique<TMidiOutput>();
  try {
    MidiOut->Open(MidiIn->Api(), port);
  } catch (const EMidiInputError& e) {
    FlashMessage(QStringLiteral("MIDI lamps: ") + QString::fromStdString(e.what()));
    return;
  }
  if (!lampTimer_) lampTimer_ = std::make_unique<UiTimer>([this] { RefreshLamps(); }, kLampPoll);
  lampTimer_->setEnabled(true);
  RefreshLamps();  // nothing sent yet: the full state once
}

void TfrmMain::CloseLamps() {
  if (lampTimer_) lampTimer_->setEnabled(false);
  if (MidiOut && MidiOut->isOpen()) {
    // Dark lamps on a controller whose program has gone would claim a state nobody keeps.
    for (const midi::Binding& b : controllerMap_.Bindings()) {
      const auto sent = lampSent_.find(b.control);
      if (!midi::IsLamp(b.kind) || sent == lampSent_.end() || !sent->second) continue;
      const auto m = midi::ControllerMap::LampMessage(b, false);
      MidiOut->Send(m[0], m[1], m[2]);
    }
    MidiOut->Close();
  }
  lampSent_.clear();
}

void TfrmMain::RefreshLamps() {
  if (!MidiOut || !MidiOut->isOpen()) return;
  for (const midi::Binding& b : controllerMap_.Bindings()) {
    if (!midi::IsLamp(b.kind)) continue;
    const std::optional<bool> lit = LampLit(b.control);
    if (!lit) continue;
    const auto sent = lampSent_.find(b.control);
    if (sent != lampSent_.end() && sent->second == *lit) continue;
    const auto m = midi::ControllerMap::LampMessage(b, *lit);
    if (MidiOut->Send(m[0], m[1], m[2])) lampSent_[b.control] = *lit;
  }
}

}  // namespace vx
