// DJ controllers: the mapping file of the open MIDI port and what its messages do. Faders and
// knobs move the console's own controls (so every effect of a mouse move follows), under soft
// takeover; buttons run the deck functions of the note map.
#include <QString>
#include <array>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "config/settings_keys.h"
#include "console/main.h"

namespace vx {
namespace {

// The deck functions a controller's buttons can run, by the names the note map's settings use.
struct DeckFunction {
  std::string_view name;
  int TfrmMain::MidiNotes::*note;
};
constexpr std::array<DeckFunction, 12> kDeckFunctions{{
    {kNotePlayPause.key, &TfrmMain::MidiNotes::PlayPause},
    {kNoteStop.key, &TfrmMain::MidiNotes::Stop},
    {kNoteLoop.key, &TfrmMain::MidiNotes::Loop},
    {kNoteSeekForward.key, &TfrmMain::MidiNotes::SeekForward},
    {kNoteSeekReverse.key, &TfrmMain::MidiNotes::SeekReverse},
    {kNoteBendUp.key, &TfrmMain::MidiNotes::BendUp},
    {kNoteBendDown.key, &TfrmMain::MidiNotes::BendDown},
    {kNoteResetPitch.key, &TfrmMain::MidiNotes::ResetPitch},
    {kNoteIncPitch.key, &TfrmMain::MidiNotes::IncPitch},
    {kNoteDecPitch.key, &TfrmMain::MidiNotes::DecPitch},
    {kNoteSync.key, &TfrmMain::MidiNotes::Sync},
    {kNoteKeyLock.key, &TfrmMain::MidiNotes::KeyLock},
}};

}  // namespace

std::string ControllerMapPath(const std::string& dataPath, const std::string& port) {
  // The port name comes from the MIDI system: only plain characters go into the file name, so
  // no name can point outside the folder.
  std::string name;
  for (char c : port) {
    const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                       c == '-' || c == '_' || c == '.' || c == ' ';
    name += plain ? c : '_';
  }
  if (name.empty() || name.find_first_not_of('.') == std::string::npos) name = "_" + name;
  return dataPath + "Controllers/" + name + ".map";
}

std::vector<std::string> TfrmMain::ControllerControls() {
  std::vector<std::string> names;
  for (const char* deck : {"DeckA.", "DeckB."}) {
    for (const char* knob : {"Pitch", "Jog", "Gain", "Low", "Mid", "High", "Filter"})
      names.push_back(deck + std::string(knob));
    for (const char* kill : {"KillLow", "KillMid", "KillHigh"})
      names.push_back(deck + std::string(kill));
    for (const DeckFunction& f : kDeckFunctions) names.push_back(deck + std::string(f.name));
  }
  for (const char* m : {"Mixer.FaderA", "Mixer.FaderB", "Mixer.Crossfader", "Mixer.MainVolume",
                        "Mixer.MonitorVolume", "Mixer.MainBalance", "Mixer.MonitorBalance"})
    names.emplace_back(m);
  for (std::string_view f : kAutoNames) names.emplace_back(f);
  for (std::string& fx : FxControllerNames(false)) names.push_back(std::move(fx));
  names.emplace_back("Mixer.Broadcast");
  return names;
}

void TfrmMain::LoadControllerMap() {
  controllerMap_ = midi::ControllerMap();
  takeover_.clear();
  if (!MidiIn || !MidiIn->isOpen()) return;
  const std::string path = ControllerMapPath(DataPathSetting, MidiIn->portName());
  std::ifstream in(path, std::ios::binary);
  if (!in) return;  // no mapping: the note map alone, as always
  std::ostringstream text;
  text << in.rdbuf();
  std::vector<std::string> errors;
  controllerMap_ = midi::ControllerMap::Parse(text.str(), &errors);
  if (!errors.empty())
    FlashMessage(QStringLiteral("Controller mapping: ") + QString::fromStdString(errors.front()));
}

void TfrmMain::SaveControllerMap() {
  if (!MidiIn || !MidiIn->isOpen()) return;
  const std::filesystem::path path = ControllerMapPath(DataPathSetting, MidiIn->portName());
  // Written aside and renamed over the old file: a failed write never costs the mapping.
  std::filesystem::path temp = path;
  temp += ".new";
  std::error_code ec;
  std::filesystem::create_directories(path.parent_path(), ec);
  bool ok = false;
  {
    std::ofstream out(temp, std::ios::binary | std::ios::trunc);
    out << controllerMap_.Serialise();
    out.flush();
    ok = static_cast<bool>(out);
  }
  if (ok) {
    std::filesystem::rename(temp, path, ec);
    ok = !ec;
  }
  if (!ok) {
    std::filesystem::remove(temp, ec);
    FlashMessage(QStringLiteral("Controller mapping not saved: ") +
                 QString::fromStdString(path.string()));
  }
}

std::vector<CfgConsole::ControllerItem> TfrmMain::ControllerItems() {
  std::vector<ControllerItem> items;
  for (bool lamp : {false, true})
    for (const std::string& name : lamp ? ControllerLamps() : ControllerControls()) {
      const midi::Binding* b = controllerMap_.Find(name, lamp);
      items.push_back({name, lamp, b ? midi::ControllerMap::MessageText(*b) : std::string()});
    }
  return items;
}

std::string TfrmMain::LearnControl(const std::string& control, bool lamp,
                                   std::function<void()> learnt) {
  learntMsb_.reset();
  learning_.reset();
  if (!MidiIn || !MidiIn->isOpen()) return "no MIDI input is open";
  learning_ = Learning{control, lamp, std::move(learnt)};
  return {};
}

void TfrmMain::CancelLearn() {
  learning_.reset();
  learntMsb_.reset();
}

void TfrmMain::ClearControl(const std::string& control, bool lamp) {
  const midi::Binding* b = controllerMap_.Find(control, lamp);
  if (!b) return;
  if (const auto sent = lampSent_.find(control); lamp && sent != lampSent_.end()) {
    // An unbound lamp is no longer kept: it goes dark rather than keep its last state.
    if (sent->second && MidiOut && MidiOut->isOpen()) {
      const auto m = midi::ControllerMap::LampMessage(*b, false);
      MidiOut->Send(m[0], m[1], m[2]);
    }
    lampSent_.erase(sent);
  }
  controllerMap_.Unbind(control, lamp);
  SaveControllerMap();
}

bool TfrmMain::LearnInput(const TMyMidiEvent& ev) {
  const uint8_t type = ev.Status & 0xF0;
  if (learntMsb_) {
    // A 14-bit fader sends its LSB right after the MSB: the binding becomes a 14-bit one.
    Learning msb = std::move(*learntMsb_);
    learntMsb_.reset();
    const midi::Binding* b = controllerMap_.Find(msb.control);
    if (b && b->kind == midi::Kind::ControlChange && type == 0xB0 &&
        (ev.Status & 0x0F) == b->channel && ev.Byte1 == b->number + 32) {
      midi::Binding fine = *b;
      fine.kind = midi::Kind::ControlChange14;
      controllerMap_.Bind(fine);
      SaveControllerMap();
      if (msb.learnt) msb.learnt();
      return true;
    }
  }
  if (!learning_) return false;
  // A release, a clock or a system message says nothing of which control was touched.
  const bool release = type == 0x80 || (type == 0x90 && ev.Byte2 == 0);
  if (release || ev.Status >= 0xF0) return true;
  using As = midi::ControllerMap::LearnAs;
  const As as = learning_->lamp                        ? As::Lamp
                : learning_->control.ends_with(".Jog") ? As::Relative
                                                       : As::Absolute;
  const auto binding =
      midi::ControllerMap::Learn(learning_->control, as, ev.Status, ev.Byte1, ev.Byte2);
  if (!binding) return true;  // a message this control cannot take: still waiting
  Learning done = std::move(*learning_);
  learning_.reset();
  controllerMap_.Bind(*binding);
  takeover_.erase(binding->control);
  lastSet_.erase(binding->control);
  if (binding->kind == midi::Kind::ControlChange && binding->number < 32) learntMsb_ = done;
  if (done.lamp) {
    lampSent_.erase(done.control);
    if (!MidiOut || !MidiOut->isOpen()) OpenLamps();  // the first lamp of this mapping
  }
  SaveControllerMap();
  if (done.learnt) done.learnt();
  return true;
}

std::optional<TfrmMain::Continuous> TfrmMain::ContinuousControl(std::string_view name) {
  auto slider = [](BitmapSlider* s) -> std::optional<Continuous> {
    if (!s) return std::nullopt;
    return Continuous{[s] { return s->Position(); }, [s](int v) { s->SetPosition(v); }, s->Min(),
                      s->Max()};
  };
  auto wheel = [](JogWheel* w) -> std::optional<Continuous> {
    if (!w) return std::nullopt;
    return Continuous{[w] { return w->Value(); }, [w](int v) { w->SetValue(v); }, w->Min(),
                      w->Max()};
  };
  if (name == "DeckA.Pitch") return PlayerA ? slider(PlayerA->sliderPitch) : std::nullopt;
  if (name == "DeckB.Pitch") return PlayerB ? slider(PlayerB->sliderPitch) : std::nullopt;
  for (int d = 0; d < 2; ++d) {
    const std::string_view prefix = d == 0 ? "DeckA." : "DeckB.";
    if (!name.starts_with(prefix)) continue;
    const std::string_view knob = name.substr(prefix.size());
    const StripWidgets& w = Strip[d];
    if (knob == "Gain") return wheel(w.Gain);
    if (knob == "Low") return wheel(w.Eq[0]);
    if (knob == "Mid") return wheel(w.Eq[1]);
    if (knob == "High") return wheel(w.Eq[2]);
    if (knob == "Filter") return wheel(w.Filter);
  }
  if (name == "Mixer.FaderA") return slider(sliderMixPlayerA);
  if (name == "Mixer.FaderB") return slider(sliderMixPlayerB);
  if (name == "Mixer.Crossfader") return slider(sliderCross);
  if (name == "Mixer.MainBalance") return slider(sliderMainBal);
  if (name == "Mixer.MonitorBalance") return slider(sliderMonBal);
  if (name == "Mixer.MainVolume") return wheel(MainVolume);
  if (name == "Mixer.MonitorVolume") return wheel(MonitorVolume);
  if (JogWheel* fx = FxKnobNamed(name)) return wheel(fx);
  return std::nullopt;
}

bool TfrmMain::ControllerInput(const TMyMidiEvent& ev) {
  const auto event = controllerMap_.Feed(ev.Status, ev.Byte1, ev.Byte2);
  if (!event) return false;
  using Type = midi::ControlEvent::Type;
  if (event->type == Type::Absolute) {
    const auto control = ContinuousControl(event->control);
    if (!control) {
      // A button bound to a control change (many controllers' buttons send them): above half
      // is pressed.
      bool& held = ccButtonHeld_[event->control];
      if (held != (event->value > 0.5)) {
        held = !held;
        ControllerButton(event->control, held);
      }
      return true;
    }
    if (control->max <= control->min) return true;
    const double span = control->max - control->min;
    const double screen = (control->get() - control->min) / span;
    auto& takeover = takeover_[event->control];
    // A control the mouse or the keys moved since must be caught again.
    if (auto last = lastSet_.find(event->control);
        last != lastSet_.end() && last->second != control->get())
      takeover.Release();
    if (const auto value = takeover.Move(event->value, screen)) {
      const int position = control->min + static_cast<int>(std::lround(*value * span));
      control->set(position);
      lastSet_[event->control] = control->get();
    }
    return true;
  }
  if (event->type == Type::Relative) {
    if (event->control == "DeckA.Jog") JogTurn(0, event->steps);
    if (event->control == "DeckB.Jog") JogTurn(1, event->steps);
    return true;
  }
  if (event->type == Type::Press || event->type == Type::Release)
    ControllerButton(event->control, event->type == Type::Press);
  return true;
}

void TfrmMain::ControllerButton(const std::string& control, bool pressed) {
  if (pressed && FxControllerPress(control)) return;
  if (pressed && control == "Mixer.Broadcast" && btnAir) {
    btnAir->SetDown(!btnAir->Down());
    btnMixCtrlClick(btnAir);
    return;
  }
  for (int i = 0; i < kAutoButtons; ++i)
    if (pressed && control == kAutoNames[static_cast<size_t>(i)]) AutoClick(i);
  for (int d = 0; d < 2; ++d) {
    const std::string prefix = d == 0 ? "DeckA." : "DeckB.";
    if (!control.starts_with(prefix)) continue;
    TfrmPlayer* deck = Deck(d);
    if (!deck || !deck->Stream()) return;
    const std::string_view function = std::string_view(control).substr(prefix.size());
    for (int band = 0; band < 3; ++band)
      if (pressed &&
          function == std::array<std::string_view, 3>{"KillLow", "KillMid", "KillHigh"}[band])
        ToggleKill(d, band);
    for (const DeckFunction& f : kDeckFunctions) {
      if (f.name != function) continue;
      const int note = MidiNoteMap[d].*f.note;
      if (pressed)
        DeckNoteOn(*deck, MidiNoteMap[d], note, 127);
      else
        DeckNoteOff(*deck, MidiNoteMap[d], note);
    }
  }
}

void TfrmMain::JogTurn(int d, int steps) {
  TfrmPlayer* deck = Deck(d);
  if (!deck || steps == 0) return;
  if (deck->State() & stPaused) {
    // Paused: each tick moves the position by one frame of the track, as the frame search
    // does, and the cue memory the pause stands on with it; a locked track or cue, which
    // disables the search buttons, holds the jog too.
    if (!deck->btnSeekFwd->isEnabled()) return;
    deck->Run([deck, steps] {
      if (deck->Stream()) deck->Stream()->StepFrames(steps);
    });
    return;
  }
  if (!(deck->State() & stPlaying)) return;
  // A turning wheel bends like a held bend button, in the way it turns, until it rests.
  SpeedButton* button = steps > 0 ? deck->btnBendUp : deck->btnBendDown;
  if (jogBend_[d] != button) {
    JogStop(d);
    ShowButtonPressed(button, true);
    deck->btnControlMouseDown(button, MouseButton::Left, {}, 0, 0);
    jogBend_[d] = button;
  }
  if (!jogTimer_[d]) jogTimer_[d] = std::make_unique<UiTimer>([this, d] { JogStop(d); }, kJogRest);
  jogTimer_[d]->setEnabled(true);  // counts from this tick
}

void TfrmMain::JogStop(int d) {
  if (jogTimer_[d]) jogTimer_[d]->setEnabled(false);
  SpeedButton* button = jogBend_[d];
  jogBend_[d] = nullptr;
  TfrmPlayer* deck = Deck(d);
  if (!button || !deck) return;
  deck->btnControlMouseUp(button, MouseButton::Left, {}, 0, 0);
  ShowButtonPressed(button, false);
}

}  // namespace vx
