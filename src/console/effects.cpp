// The effect units' panel: per unit its assignment, three slots (effect, on switch, main knob),
// the mix and the meta knob. The units themselves are the rack's (src/effects); this file
// shows them and remembers them.
#include <QComboBox>
#include <QCoreApplication>
#include <QLabel>
#include <QPointer>
#include <QStringList>
#include <optional>
#include <string_view>

#include "config/settings_keys.h"
#include "console/main.h"
#include "controls/theme.h"
#include "effects/lv2_host.h"
#include "engine/routing.h"
#include "engine/soundengine.h"

namespace vx {
namespace {

// Builds the effect units' panel and keeps its widgets, the rack behind Effects() and the stored
// settings in step. Each button and knob carries a tag from which the click and knob handlers
// recover the unit and item, and they pass the change on to the rack. ShowFxSlot reads the rack
// back into a slot's list, ON button and knob. Plugin effects (ids with ':') are made on a worker
// and installed later on the GUI thread, and a per-slot counter drops results that a later choice
// has overtaken. Controller names "FxN.REST" reach the same buttons and knobs, and
// ReadFxSettings/WriteFxSettings keep each unit's places, mix, meta, effects and parameter values.
constexpr int kFxOn = 0, kFxAssign = 3, kFxMix = 7, kFxMeta = 8, kFxKnob = 9, kFxKeepDry = 12;
// Indexed by place number, so the order must match kAssignNames and the fx::Place values that the
// loops cast p to.
const char* const kPlaceCaptions[fx::kPlaces] = {"A", "B", "MAIN", "MON"};

// A centred label 12 pixels high in a 7-point font. The parent widget owns it, and it is returned
// so that callers can name it.
QLabel* SmallCaption(QWidget* parent, const QString& text, int x, int y, int w) {
  auto* l = new QLabel(text, parent);
  l->setAlignment(Qt::AlignCenter);
  l->setGeometry(x, y, w, 12);
  QFont f = l->font();
  f.setPointSizeF(7);
  l->setFont(f);
  return l;
}

// The names controllers use: "Fx1.On1", "Fx1.AssignMain", "Fx1.Meta" ...
const char* const kAssignNames[fx::kPlaces] = {"AssignA", "AssignB", "AssignMain", "AssignMonitor"};

// The unit of a name "FxN.REST" and its REST, or nothing.
std::optional<std::pair<int, std::string_view>> FxName(std::string_view name) {
  // Only a single digit is read as the unit. "Fx2.Mix" gives unit 1 and "Mix". "Fx10.On1" fails
  // because name[3] is '0', and "Fx0.Mix" gives unit -1, which the next check refuses.
  if (name.size() < 5 || !name.starts_with("Fx") || name[3] != '.') return std::nullopt;
  const int unit = name[2] - '1';
  if (unit < 0 || unit >= fx::kUnits) return std::nullopt;
  return std::pair{unit, name.substr(4)};
}

// The settings keys of a unit, numbered from 1: UnitKey(0) is "Unit1" and UnitKey(2, "Mix") is
// "Unit3Mix".
std::string UnitKey(int unit, const std::string& rest = {}) {
  return "Unit" + std::to_string(unit + 1) + rest;
}

}  // namespace

// Makes each unit's box, kFxUnitWidth apart, with its four place buttons, one row per slot, D+W,
// MIX and META. The rack's mix and meta are set to the knob defaults so that both agree from the
// start. Each slot is shown as the rack holds it, and then the plugin listing is started.
void TfrmMain::BuildEffects() {
  pnlFx = new Panel(pnlRecordcase);
  pnlFx->setObjectName(QStringLiteral("pnlFx"));
  for (int u = 0; u < fx::kUnits; ++u) {
    FxWidgets& w = Fx[u];
    // Tags are kFxTag + unit * 16 + item. Items run On from 0, Assign from 3, Mix 7, Meta 8, Knob
    // from 9 and KeepDry 12, so each group's count must fit before the next item and below 16, or
    // the handlers would mistake one control for another.
    const int base = kFxTag + u * 16;
    w.Box = new Panel(pnlFx);
    w.Box->setObjectName(QStringLiteral("pnlFx%1").arg(u + 1));
    w.Box->setGeometry(u * kFxUnitWidth, 0, kFxUnitWidth - 4, kFxHeight);
    auto* title = SmallCaption(w.Box, QStringLiteral("FX %1").arg(u + 1), 2, 5, 30);
    title->setObjectName(QStringLiteral("lblFx%1").arg(u + 1));
    // The group index equals the tag, so no two buttons share a group and AllowAllUp lets each one
    // go up on its own.
    auto button = [&](const QString& name, int tag, const QString& caption, const QColor& led) {
      auto* b = new SpeedButton(w.Box);
      b->setObjectName(name);
      b->SetTag(tag);
      b->SetGroupIndex(tag);
      b->SetAllowAllUp(true);
      b->SetCaption(caption);
      b->SetLedColor(led);
      Wire(b);
      return b;
    };
    // A and B are 26 pixels wide at x 34 and 62, and MAIN and MON are 38 wide at 90 and 130 to fit
    // their longer captions.
    const int assignX[fx::kPlaces] = {34, 62, 90, 130}, assignW[fx::kPlaces] = {26, 26, 38, 38};
    for (int p = 0; p < fx::kPlaces; ++p) {
      w.Assign[p] =
          button(QStringLiteral("btnFx%1Assign%2").arg(u + 1).arg(kPlaceCaptions[p]),
                 base + kFxAssign + p, QString::fromLatin1(kPlaceCaptions[p]), theme::kLedAqua);
      w.Assign[p]->SetHint(QStringLiteral("Runs the unit on this deck or mix"));
      w.Assign[p]->setGeometry(assignX[p], 2, assignW[p], 18);
    }
    for (int s = 0; s < fx::kSlots; ++s) {
      // Slot rows are 32 pixels apart: slot 1 at y 24, slot 2 at 56, slot 3 at 88.
      const int y = 24 + s * 32;
      auto* combo = new QComboBox(w.Box);
      combo->setObjectName(QStringLiteral("cbFx%1Slot%2").arg(u + 1).arg(s + 1));
      combo->setGeometry(2, y, 116, 24);
      // Item 0 carries an empty id. Choosing it passes "" to SetFxEffect, and ShowFxSlot falls
      // back to it when the rack's id is not in the list.
      combo->addItem(QStringLiteral("-"), QString());
      for (const std::string& id : fx::BuiltinIds())
        combo->addItem(QString::fromStdString(fx::BuiltinInfo(id)->name),
                       QString::fromStdString(id));
      // activated fires only on a user's choice, so ShowFxSlot's setCurrentIndex does not loop
      // back here. When the effect is refused, the list returns to what the rack holds.
      connect(combo, &QComboBox::activated, this, [this, u, s, combo](int index) {
        if (!SetFxEffect(u, s, combo->itemData(index).toString().toStdString())) ShowFxSlot(u, s);
      });
      w.Effect[s] = combo;
      w.On[s] = button(QStringLiteral("btnFx%1On%2").arg(u + 1).arg(s + 1), base + kFxOn + s,
                       QStringLiteral("ON"), theme::kLedGreen);
      w.On[s]->setGeometry(122, y + 2, 30, 20);
      auto* knob = new JogWheel(w.Box);
      knob->setObjectName(QStringLiteral("knobFx%1Slot%2").arg(u + 1).arg(s + 1));
      knob->SetTag(base + kFxKnob + s);
      knob->SetRange(0, 100);
      knob->setGeometry(156, y, 28, 28);
      Wire(knob);
      w.Knob[s] = knob;
    }
    w.KeepDry = button(QStringLiteral("btnFx%1KeepDry").arg(u + 1), base + kFxKeepDry,
                       QStringLiteral("D+W"), theme::kLedAmber);
    w.KeepDry->SetHint(
        QStringLiteral("Echoes and reverbs are added to the music (off: MIX "
                       "crosses over from the music to them)"));
    w.KeepDry->setGeometry(188, 2, 42, 18);
    w.KeepDry->SetDown(true);
    // A 36-pixel knob with range 0..100 and its caption just below it.
    auto big = [&](const QString& name, int tag, int y, const QString& caption, int value) {
      auto* k = new JogWheel(w.Box);
      k->setObjectName(name);
      k->SetTag(tag);
      k->SetRange(0, 100);
      k->SetValue(value);
      k->setGeometry(192, y, 36, 36);
      SmallCaption(w.Box, caption, 186, y + 36, 48);
      Wire(k);
      return k;
    };
    w.Mix = big(QStringLiteral("knobFx%1Mix").arg(u + 1), base + kFxMix, 22, QStringLiteral("MIX"),
                kFxMixDefault);
    w.Meta = big(QStringLiteral("knobFx%1Meta").arg(u + 1), base + kFxMeta, 72,
                 QStringLiteral("META"), kFxMetaDefault);
    // Knob positions 0..100 map to 0.0..1.0, so 50 would be 0.5.
    Effects().setMix(u, kFxMixDefault / 100.0);
    Effects().setMeta(u, kFxMetaDefault / 100.0);
    for (int s = 0; s < fx::kSlots; ++s) ShowFxSlot(u, s);
  }
  ListFxPlugins();
}

void TfrmMain::ListFxPlugins() {
  // The plugins' descriptions are read from disk: on a thread of its own, the list arriving on
  // this one when it is ready.
  QPointer<TfrmMain> self(this);
  // Assigning to fxListing_ while it holds a joinable thread calls std::terminate, so this runs
  // once. The result is posted, queued, to the application object and so is handled on the GUI
  // thread.
  fxListing_ = std::thread([self] {
    auto plugins = std::make_shared<std::vector<fx::PluginListing>>(fx::ListLv2Plugins());
    QMetaObject::invokeMethod(
        QCoreApplication::instance(),
        [self, plugins] {
          // If the window is gone before the list arrives, nothing is touched.
          if (!self) return;
          for (FxWidgets& w : self->Fx)
            for (QComboBox* combo : w.Effect) {
              // Plugins go after the built-ins and each list keeps its selection. ShowFxSlot then
              // runs again, so a slot whose plugin was restored before the list came now finds its
              // entry instead of "-".
              const int current = combo->currentIndex();
              for (const auto& p : *plugins)
                combo->addItem(
                    QString::fromStdString(p.name + (p.maker.empty() ? "" : " (" + p.maker + ")")),
                    QString::fromStdString(p.uri));
              combo->setCurrentIndex(current);
            }
          for (int u = 0; u < fx::kUnits; ++u)
            for (int s = 0; s < fx::kSlots; ++s) self->ShowFxSlot(u, s);
        },
        Qt::QueuedConnection);
  });
}

// Per unit: On1..OnN, the four Assign names, then Mix and Meta unless lamps is set, since only
// buttons are listed then. Unit 1 gives "Fx1.On1" and so on up to "Fx1.AssignMonitor", "Fx1.Mix"
// and "Fx1.Meta".
std::vector<std::string> TfrmMain::FxControllerNames(bool lamps) {
  std::vector<std::string> names;
  for (int u = 0; u < fx::kUnits; ++u) {
    const std::string unit = "Fx" + std::to_string(u + 1) + ".";
    for (int s = 0; s < fx::kSlots; ++s) names.push_back(unit + "On" + std::to_string(s + 1));
    for (const char* a : kAssignNames) names.push_back(unit + a);
    if (!lamps) {
      names.push_back(unit + "Mix");
      names.push_back(unit + "Meta");
    }
  }
  return names;
}

// Only MIX and META are reachable by name, and the slot knobs are not.
JogWheel* TfrmMain::FxKnobNamed(std::string_view name) const {
  const auto n = FxName(name);
  if (!n) return nullptr;
  if (n->second == "Mix") return Fx[n->first].Mix;
  if (n->second == "Meta") return Fx[n->first].Meta;
  return nullptr;
}

// REST is compared with "On1".. up to the slot count and with the assign names, so "On0" or an
// unknown word gives nullptr.
SpeedButton* TfrmMain::FxButtonNamed(std::string_view name) const {
  const auto n = FxName(name);
  if (!n) return nullptr;
  const FxWidgets& w = Fx[n->first];
  for (int s = 0; s < fx::kSlots; ++s)
    if (n->second == "On" + std::to_string(s + 1)) return w.On[s];
  for (int p = 0; p < fx::kPlaces; ++p)
    if (n->second == kAssignNames[p]) return w.Assign[p];
  return nullptr;
}

// Returns true for any known button name, even a disabled one that is left as it is, so the caller
// treats the name as handled. An enabled button is toggled and passed on as a click would be.
bool TfrmMain::FxControllerPress(std::string_view name) {
  SpeedButton* b = FxButtonNamed(name);
  if (!b) return false;
  if (b->isEnabled()) {
    b->SetDown(!b->Down());
    btnMixCtrlClick(b);
  }
  return true;
}

// Every place loses its strip and outputs (nullptr and an empty list).
void TfrmMain::ReleaseFx() {
  for (int p = 0; p < fx::kPlaces; ++p) Effects().setPlace(static_cast<fx::Place>(p), nullptr, {});
}

// *listsLeft is always set, to 4 when the panel is missing or has no room. Four units show when
// the window is at least kFxFourUnitsWidth wide, otherwise two. The panel is centred in the case
// height and the lists start 2 pixels after the last shown unit.
void TfrmMain::LayoutEffects(int caseHeight, int* listsLeft) {
  *listsLeft = 4;
  if (!pnlFx) return;
  const int units = width() >= kFxFourUnitsWidth ? 4 : 2;
  const bool room = caseHeight >= kFxHeight + 4;
  pnlFx->setVisible(room);
  if (!room) return;
  pnlFx->setGeometry(4, (caseHeight - kFxHeight) / 2, units * kFxUnitWidth, kFxHeight);
  for (int u = 0; u < fx::kUnits; ++u) Fx[u].Box->setVisible(u < units);
  *listsLeft = 4 + units * kFxUnitWidth + 2;
}

// Bumping the counter voids any plugin still being made for this slot. Clearing pending lets a
// built-in choice replace a pending plugin in the settings. Ids without ':' (built-ins and the
// empty "-") are made here, and false means only that their install failed. A plugin returns true
// at once: its failure is reported later by InstallFx, and then runs only after a successful
// install.
bool TfrmMain::SetFxEffect(int unit, int slot, const std::string& id, std::function<void()> then) {
  const uint32_t choice = ++fxChoice_[unit][slot];
  fxPending_[unit][slot] = false;
  if (id.find(':') == std::string::npos) {
    // Built-in effects are made at once.
    if (!InstallFx(unit, slot, fx::FxRack::make(id, Effects().chains(unit)))) return false;
    if (then) then();
    return true;
  }
  // A std::async future blocks in its destructor until the task ends, so only finished ones are
  // dropped. The rest are kept so that this call never waits.
  std::erase_if(fxMaking_, [](const std::future<void>& f) {
    return f.wait_for(std::chrono::seconds(0)) == std::future_status::ready;
  });
  QPointer<TfrmMain> self(this);
  fxPending_[unit][slot] = true;
  // The chain count is read here on the GUI thread, and the worker gets only the copy.
  const size_t chains = Effects().chains(unit);
  fxMaking_.push_back(std::async(std::launch::async, [self, unit, slot, id, chains, choice, then] {
    auto made = std::make_shared<fx::FxRack::Made>(fx::FxRack::make(id, chains));
    QMetaObject::invokeMethod(
        QCoreApplication::instance(),
        [self, unit, slot, choice, made, then] {
          // A newer choice for the slot makes this result stale. For example, a plugin made as
          // choice 5 is dropped when the slot has since been set to a built-in as choice 6.
          if (!self || self->fxChoice_[unit][slot] != choice) return;
          self->fxPending_[unit][slot] = false;
          if (self->InstallFx(unit, slot, std::move(*made)) && then) then();
        },
        Qt::QueuedConnection);
  }));
  return true;
}

// True while any worker runs, including ones whose result will be dropped.
bool TfrmMain::FxMaking() const {
  return std::any_of(fxMaking_.begin(), fxMaking_.end(), [](const std::future<void>& f) {
    return f.wait_for(std::chrono::seconds(0)) != std::future_status::ready;
  });
}

// On failure the error is flashed and the slot re-shown. On success the META knob is applied again
// so that the new effect follows it.
bool TfrmMain::InstallFx(int unit, int slot, fx::FxRack::Made made) {
  std::string error;
  if (!Effects().install(unit, slot, std::move(made), &error)) {
    FlashMessage(QStringLiteral("FX %1: ").arg(unit + 1) + QString::fromStdString(error));
    ShowFxSlot(unit, slot);
    return false;
  }
  Effects().setMeta(unit, Fx[unit].Meta->Value() / 100.0);
  ShowFxSlot(unit, slot);
  return true;
}

// findData gives -1 for an id not in the list, so the list shows "-". ON is enabled only when an
// effect is there, and the knob only when it has parameters.
void TfrmMain::ShowFxSlot(int unit, int slot) {
  FxWidgets& w = Fx[unit];
  const std::string& id = Effects().effectId(unit, slot);
  const int index = w.Effect[slot]->findData(QString::fromStdString(id));
  w.Effect[slot]->setCurrentIndex(std::max(0, index));
  const fx::EffectInfo* info = Effects().effectInfo(unit, slot);
  w.Knob[slot]->setEnabled(info && !info->params.empty());
  w.On[slot]->setEnabled(info != nullptr);
  if (!info || info->params.empty()) {
    w.Knob[slot]->SetHint(QString());
    return;
  }
  // The knob follows the effect's meta parameter, clamped into range: metaParam 5 with three
  // parameters uses 2, and -1 uses 0.
  const int p = std::clamp(info->metaParam, 0, static_cast<int>(info->params.size()) - 1);
  const fx::ParamInfo& knob = info->params[static_cast<size_t>(p)];
  // Blocked so that showing the value does not fire FxKnobChange and write the parameter back. A
  // position of 0.255 shows as 26, since lround(25.5) is 26.
  const QSignalBlocker quiet(w.Knob[slot]);
  w.Knob[slot]->SetValue(
      static_cast<int>(std::lround(knob.positionOf(Effects().param(unit, slot, p)) * 100)));
  w.Knob[slot]->SetHint(QString::fromStdString(knob.label));
}

void TfrmMain::FxButtonClick(Control* sender) {
  // For example, tag kFxTag + 24 is unit 1, item 8 (META). A tag just below kFxTag gives unit 0
  // with a negative item, which matches no branch.
  const int unit = (sender->Tag() - kFxTag) / 16, item = (sender->Tag() - kFxTag) % 16;
  if (unit < 0 || unit >= fx::kUnits) return;
  auto* b = qobject_cast<SpeedButton*>(sender);
  if (!b) return;
  if (item >= kFxOn && item < kFxOn + fx::kSlots) {
    // The beats are taken afresh, so that an effect that starts on the beat starts on this one.
    for (TfrmPlayer* d : {PlayerA.get(), PlayerB.get()})
      if (d && d->Stream()) d->Stream()->AnchorBeats();
    // The tempo deck is set before the effect starts so that it follows the deck on air.
    ApplyFxTempoDeck();
    Effects().setOn(unit, item - kFxOn, b->Down());
  } else if (item >= kFxAssign && item < kFxAssign + fx::kPlaces) {
    ApplyFxTempoDeck();
    Effects().assign(unit, static_cast<fx::Place>(item - kFxAssign), b->Down());
  } else if (item == kFxKeepDry) {
    Effects().setKeepDry(unit, b->Down());
  }
}

void TfrmMain::FxKnobChange(Control* sender) {
  const int unit = (sender->Tag() - kFxTag) / 16, item = (sender->Tag() - kFxTag) % 16;
  auto* k = qobject_cast<JogWheel*>(sender);
  if (unit < 0 || unit >= fx::kUnits || !k) return;
  // 0..100 maps to 0.0..1.0.
  const double position = k->Value() / 100.0;
  if (item == kFxMix) {
    Effects().setMix(unit, position);
  } else if (item == kFxMeta) {
    Effects().setMeta(unit, position);
    // META moves the slot parameters, so the slot knobs are read again.
    for (int s = 0; s < fx::kSlots; ++s) ShowFxSlot(unit, s);
  } else if (item >= kFxKnob && item < kFxKnob + fx::kSlots) {
    const int slot = item - kFxKnob;
    const fx::EffectInfo* info = Effects().effectInfo(unit, slot);
    if (!info || info->params.empty()) return;
    // The same clamped meta parameter that ShowFxSlot shows, so the knob and the parameter stay
    // the same one. valueAt turns the position into the parameter's value, and errors are dropped.
    const auto p = static_cast<size_t>(
        std::clamp(info->metaParam, 0, static_cast<int>(info->params.size()) - 1));
    std::string ignored;
    Effects().setParam(unit, slot, info->params[p].name, info->params[p].valueAt(position),
                       &ignored);
  }
}

// A disabled ON (a slot with no effect) is left as it is.
void TfrmMain::ToggleFxOn(int unit, int slot) {
  SpeedButton* b = Fx[unit].On[slot];
  if (!b->isEnabled()) return;
  b->SetDown(!b->Down());
  btnMixCtrlClick(b);
}

// Not checked for enabled: in this file only ON buttons and knobs are ever disabled.
void TfrmMain::ToggleFxAssign(int unit, fx::Place place) {
  SpeedButton* b = Fx[unit].Assign[static_cast<int>(place)];
  b->SetDown(!b->Down());
  btnMixCtrlClick(b);
}

// Device numbers 1 and 2 name SoundDev1 and SoundDev2, and any other number or a device without
// DirectSound gives no output.
void TfrmMain::ApplyFxPlaces() {
  const Routing route = RouteForWorkMode(WorkMode);
  auto output = [&](int n) -> audio::SoundOutput* {
    TVxSoundDev* dev = n == 1 ? SoundDev1.get() : n == 2 ? SoundDev2.get() : nullptr;
    return dev && dev->DirectSound ? &dev->DirectSound->output() : nullptr;
  };
  for (int d = 0; d < 2; ++d) {
    TfrmPlayer* deck = Deck(d);
    TVxSound* s = deck ? deck->Stream() : nullptr;
    std::vector<audio::SoundOutput*> outs;
    // Main and monitor on the same device give one output, not two. A deck without a stream gets
    // no strip and no outputs.
    for (int n : {route.deck[d].mainDevice, route.deck[d].monitorDevice})
      if (auto* o = output(n); o && std::find(outs.begin(), outs.end(), o) == outs.end())
        outs.push_back(o);
    Effects().setPlace(d == 0 ? fx::Place::DeckA : fx::Place::DeckB, s ? s->Strip : nullptr,
                       s ? outs : std::vector<audio::SoundOutput*>{});
  }
  // MAIN and MON follow deck A's routing. MON gets nothing when it would be the same output as
  // MAIN, so that output is never given to both places.
  audio::SoundOutput* mainOut = output(route.deck[0].mainDevice);
  audio::SoundOutput* monitorOut = output(route.deck[0].monitorDevice);
  Effects().setPlace(fx::Place::Main, nullptr,
                     mainOut ? std::vector{mainOut} : std::vector<audio::SoundOutput*>{});
  Effects().setPlace(fx::Place::Monitor, nullptr,
                     monitorOut && monitorOut != mainOut ? std::vector{monitorOut}
                                                         : std::vector<audio::SoundOutput*>{});
  ApplyFxTempoDeck();
}

void TfrmMain::ApplyFxTempoDeck() {
  // On air: playing, and the higher fader of the two that play.
  int best = 0;
  bool playing[2] = {};
  for (int d = 0; d < 2; ++d) playing[d] = Deck(d) && (Deck(d)->State() & stPlaying);
  // Deck B wins only when it plays and A does not, or when its fader is higher. Ties and neither
  // playing give A, and every unit gets the same strip.
  if (playing[1] && (!playing[0] || FaderLevelB > FaderLevelA)) best = 1;
  TfrmPlayer* deck = Deck(best);
  TVxSound* s = deck ? deck->Stream() : nullptr;
  for (int u = 0; u < fx::kUnits; ++u) Effects().setTempoDeck(u, s ? s->Strip : nullptr);
}

void TfrmMain::ReadFxSettings() {
  for (int u = 0; u < fx::kUnits; ++u) {
    FxWidgets& w = Fx[u];
    // Places are stored as a comma list of PlaceName values, and each button and rack assignment
    // is set to whether its name is present.
    const QStringList places =
        QString::fromStdString(settings_->ReadString(kEffects, UnitKey(u), "")).split(u',');
    for (int p = 0; p < fx::kPlaces; ++p) {
      const bool on =
          places.contains(QString::fromLatin1(fx::PlaceName(static_cast<fx::Place>(p))));
      w.Assign[p]->SetDown(on);
      Effects().assign(u, static_cast<fx::Place>(p), on);
    }
    w.KeepDry->SetDown(settings_->ReadBool(kEffects, UnitKey(u, "KeepDry"), true));
    Effects().setKeepDry(u, w.KeepDry->Down());
    w.Mix->SetValue(settings_->ReadInteger(kEffects, UnitKey(u, "Mix"), kFxMixDefault));
    w.Meta->SetValue(settings_->ReadInteger(kEffects, UnitKey(u, "Meta"), kFxMetaDefault));
    for (int s = 0; s < fx::kSlots; ++s) {
      const std::string slot = "Slot" + std::to_string(s + 1);
      // An empty id leaves the slot as it is. Otherwise the stored values are applied after the
      // effect is installed (at once for a built-in), by parameter index. Values past the effect's
      // count or that fail to parse are skipped.
      const std::string id = settings_->ReadString(kEffects, UnitKey(u, slot), "");
      if (id.empty()) {
        ShowFxSlot(u, s);
        continue;
      }
      const QStringList knobs =
          QString::fromStdString(settings_->ReadString(kEffects, UnitKey(u, slot + "Knobs"), ""))
              .split(u',', Qt::SkipEmptyParts);
      // A plugin no longer installed leaves its slot empty (and says so); the rest comes back
      // as it was, a plugin once it is made.
      SetFxEffect(u, s, id, [this, u, s, knobs] {
        const fx::EffectInfo* info = Effects().effectInfo(u, s);
        std::string error;
        for (int p = 0; p < knobs.size() && info && p < static_cast<int>(info->params.size());
             ++p) {
          bool ok = false;
          const double v = knobs[p].toDouble(&ok);
          if (ok) Effects().setParam(u, s, info->params[static_cast<size_t>(p)].name, v, &error);
        }
        ShowFxSlot(u, s);
      });
    }
  }
}

void TfrmMain::WriteFxSettings() {
  for (int u = 0; u < fx::kUnits; ++u) {
    const FxWidgets& w = Fx[u];
    // Assigned places in place order, joined with commas, the form ReadFxSettings splits.
    std::string places;
    for (int p = 0; p < fx::kPlaces; ++p)
      if (Effects().assigned(u, static_cast<fx::Place>(p)))
        places +=
            (places.empty() ? "" : ",") + std::string(fx::PlaceName(static_cast<fx::Place>(p)));
    settings_->WriteString(kEffects, UnitKey(u), places);
    settings_->WriteBool(kEffects, UnitKey(u, "KeepDry"), w.KeepDry->Down());
    settings_->WriteInteger(kEffects, UnitKey(u, "Mix"), w.Mix->Value());
    settings_->WriteInteger(kEffects, UnitKey(u, "Meta"), w.Meta->Value());
    for (int s = 0; s < fx::kSlots; ++s) {
      // A slot whose plugin is still being made keeps what is stored (at start, the plugin
      // being brought back): the rack does not hold it yet.
      if (fxPending_[u][s]) continue;
      const std::string slot = "Slot" + std::to_string(s + 1);
      settings_->WriteString(kEffects, UnitKey(u, slot), Effects().effectId(u, s));
      // Every parameter's value in index order, with 7 significant digits. An empty slot writes an
      // empty id and an empty list.
      std::string knobs;
      if (const fx::EffectInfo* info = Effects().effectInfo(u, s))
        for (size_t p = 0; p < info->params.size(); ++p)
          knobs +=
              (p ? "," : "") +
              QString::number(Effects().param(u, s, static_cast<int>(p)), 'g', 7).toStdString();
      settings_->WriteString(kEffects, UnitKey(u, slot + "Knobs"), knobs);
    }
  }
}

}  // namespace vx
