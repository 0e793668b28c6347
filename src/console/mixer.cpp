// The mixer panel: faders, crossfader, level wheels, balances and cue switches.
#include <QLabel>

#include "config/settings_keys.h"
#include "console/main.h"
#include "console/mixer_curves.h"
#include "controls/theme.h"
#include "engine/soundengine.h"

namespace vx {
namespace {

// Builds a centred caption 14 pixels high in a 7-point font, owned by parent. BuildStrip keeps the
// returned label as the deck's auto-gain readout and sets its text later.
QLabel* Caption(QWidget* parent, const QString& text, int x, int y, int w) {
  auto* l = new QLabel(text, parent);
  l->setAlignment(Qt::AlignCenter);
  l->setGeometry(x, y, w, 14);
  QFont f = l->font();
  f.setPointSizeF(7);
  l->setFont(f);
  return l;
}

}  // namespace

void TfrmMain::BuildMixer() {
  pnlMixer = new Panel(this);
  pnlMixer->setObjectName(QStringLiteral("pnlMixer"));
  // The panel is the 640-pixel middle section plus one strip on each side. Strip A starts at x 0,
  // the middle at kStripWidth and strip B at kStripWidth + 640.
  pnlMixer->setFixedSize(640 + 2 * kStripWidth, kMixerHeight);
  // The mixer's own controls in the middle, each deck's channel strip on its side.
  auto* p = new QWidget(pnlMixer);
  p->setGeometry(kStripWidth, 0, 640, kMixerHeight);
  // pnlMixer must exist before these calls, because BuildStrip parents its widgets to pnlMixer
  // directly rather than to the middle widget p.
  BuildStrip(0, 0);
  BuildStrip(1, kStripWidth + 640);

  auto meter = [&](const char* name, int x, LevelMeter::Channel c) {
    auto* m = new LevelMeter(p);
    m->setObjectName(QString::fromLatin1(name));
    m->SetChannel(c);
    m->setGeometry(x, 10, 8, 128);
    return m;
  };
  levMainALeft = meter("levMainALeft", 10, LevelMeter::Channel::Left);
  levMainARight = meter("levMainARight", 20, LevelMeter::Channel::Right);
  levMainBLeft = meter("levMainBLeft", 612, LevelMeter::Channel::Left);
  levMainBRight = meter("levMainBRight", 622, LevelMeter::Channel::Right);

  // The deck faders run from 7000 at the bottom to 10000 at the top, the span VolumeCurve is
  // shaped for. A page step of 300 crosses the travel in ten steps and a line step of 30 in a
  // hundred. Tags 5 and 6 select deck A and deck B in sliderControlChange.
  auto fader = [&](const char* name, int tag, int x) {
    auto* s = new BitmapSlider(p, Qt::Vertical);
    s->setObjectName(QString::fromLatin1(name));
    s->SetTag(tag);
    s->SetRange(7000, 10000);
    s->SetPosition(7000);
    s->SetPageSize(300);
    s->SetLineSize(30);
    s->setGeometry(x, 10, 36, 128);
    return s;
  };
  sliderMixPlayerA = fader("sliderMixPlayerA", 5, 38);
  sliderMixPlayerB = fader("sliderMixPlayerB", 6, 566);
  // The gauges beside the faders show the percent that sliderControlChange computes with
  // GaugeLevel.
  auto gauge = [&](const char* name, int x) {
    auto* g = new LedGauge(p, Qt::Vertical);
    g->setObjectName(QString::fromLatin1(name));
    g->setGeometry(x, 10, 10, 128);
    return g;
  };
  ledSliderA = gauge("ledSliderA", 80);
  ledSliderB = gauge("ledSliderB", 550);

  // The cue switches carry tags 7 and 8. CueSwitch takes 7 as deck A and any other tag as deck B.
  swCue1 = MakeCue(p, "swCue1", 7, 100);
  swCue2 = MakeCue(p, "swCue2", 8, 494);
  ledCue1 = new LedLamp(p);
  ledCue1->setObjectName(QStringLiteral("ledCue1"));
  ledCue1->SetColor(theme::kLedAmber);
  ledCue1->setGeometry(122, 62, 14, 14);
  ledCue2 = new LedLamp(p);
  ledCue2->setObjectName(QStringLiteral("ledCue2"));
  ledCue2->SetColor(theme::kLedAmber);
  ledCue2->setGeometry(504, 62, 14, 14);
  // Both lamps start dark. The monitor branch of sliderControlChange feeds the monitor level only
  // to decks whose lamp is lit, and CueSwitch lights a lamp from its switch.
  for (LedLamp* l : {ledCue1, ledCue2}) l->SetLit(false);
  Caption(p, QStringLiteral("CUE A"), 96, 80, 60);
  Caption(p, QStringLiteral("CUE B"), 484, 80, 60);

  // The level wheels span 0..65535, the per-channel word range that BalancedVolume packs in work
  // mode 2. Tag 1 is the main level and tag 2 the monitor level.
  auto wheel = [&](const char* name, int tag, int x, const QString& text) {
    auto* w = new JogWheel(p);
    w->setObjectName(QString::fromLatin1(name));
    w->SetTag(tag);
    w->SetRange(0, 65535);
    w->SetValue(9);
    w->setGeometry(x, 8, 64, 64);
    Caption(p, text, x - 8, 72, 80);
    return w;
  };
  MainVolume = wheel("MainVolume", 1, 200, QStringLiteral("MAIN"));
  MonitorVolume = wheel("MonitorVolume", 2, 376, QStringLiteral("MONITOR"));

  // Balances run from -100 to 100 with 0 at the centre. Tag 4 belongs to the main output and tag 3
  // to the monitor; sliderControlChange pairs them with tags 1 and 2.
  auto balance = [&](const char* name, int tag, int x) {
    auto* s = new BitmapSlider(p, Qt::Horizontal);
    s->setObjectName(QString::fromLatin1(name));
    s->SetTag(tag);
    s->SetRange(-100, 100);
    s->SetPosition(0);
    s->setGeometry(x, 90, 110, 22);
    return s;
  };
  sliderMainBal = balance("sliderMainBal", 4, 172);
  sliderMonBal = balance("sliderMonBal", 3, 348);
  // The reset buttons carry tags 6, 5 and 9. They are plain SpeedButtons with the reset glyph and
  // a hint, wired like the other controls.
  auto reset = [&](const char* name, int tag, int x, int y, const QString& hint) {
    SpeedButton* b = new SpeedButton(p);
    b->setObjectName(QString::fromLatin1(name));
    b->SetTag(tag);
    b->SetGlyph(Glyph::Reset);
    b->SetHint(hint);
    b->setGeometry(x, y, 22, 22);
    return b;
  };
  btnRsMainBal = reset("btnRsMainBal", 6, 284, 90, QStringLiteral("Main balance to centre"));
  btnRsMonBal = reset("btnRsMonBal", 5, 460, 90, QStringLiteral("Monitor balance to centre"));
  Caption(p, QStringLiteral("BAL"), 172, 112, 110);
  Caption(p, QStringLiteral("BAL"), 348, 112, 110);

  // Positive crossfader positions point away from deck A and negative ones away from deck B. Tag 7
  // makes sliderControlChange recompute both faders, and the page step of 10 crosses the -100..100
  // travel in twenty steps.
  sliderCross = new BitmapSlider(p, Qt::Horizontal);
  sliderCross->setObjectName(QStringLiteral("sliderCross"));
  sliderCross->SetTag(7);
  sliderCross->SetRange(-100, 100);
  sliderCross->SetPosition(0);
  sliderCross->SetPageSize(10);
  sliderCross->setGeometry(250, 122, 140, 24);
  btnResetCross = reset("btnResetCross", 9, 394, 123, QStringLiteral("Crossfader to centre"));

  for (Control* c :
       std::initializer_list<Control*>{MainVolume, MonitorVolume, sliderMonBal, sliderMainBal,
                                       sliderMixPlayerA, sliderMixPlayerB, sliderCross})
    Wire(c);
  for (Control* c :
       std::initializer_list<Control*>{btnRsMonBal, btnRsMainBal, btnResetCross, swCue1, swCue2})
    Wire(c);
}

BitmapSwitch* TfrmMain::MakeCue(QWidget* parent, const char* name, int tag, int x) {
  auto* s = new BitmapSwitch(parent);
  s->setObjectName(QString::fromLatin1(name));
  s->SetTag(tag);
  s->SetGlyph(Glyph::Headphones);
  s->SetHint(QStringLiteral("Pre-listen on the monitor output"));
  s->setGeometry(x, 20, 40, 40);
  return s;
}

// Each strip has five knobs tagged kStripKnobTag + deck * 5 + kind, so sliderControlChange can
// recover the deck as (tag - kStripKnobTag) / 5. Deck B's filter (kind 4) gets offset 9, and 9 / 5
// = 1. The knobs sit 50 pixels apart starting at x + 10.
void TfrmMain::BuildStrip(int deck, int x) {
  auto* p = pnlMixer;
  StripWidgets& w = Strip[deck];
  const QString side = deck == 0 ? QStringLiteral("A") : QStringLiteral("B");
  auto knob = [&](const QString& name, int kind, int range, const QString& caption) {
    auto* k = new JogWheel(p);
    k->setObjectName(name + side);
    k->SetTag(kStripKnobTag + deck * 5 + kind);
    k->SetRange(-range, range);
    k->SetValue(0);
    k->setGeometry(x + 10 + kind * 50, 10, 40, 40);
    Caption(p, caption, x + 2 + kind * 50, 52, 56);
    Wire(k);
    return k;
  };
  // Gain runs from -120 to 120 in tenths of a dB, since ApplyStrip divides it by 10 (±12 dB). The
  // three bands and the filter run from -100 to 100; StripEqDb maps the bands and a division by
  // 100 maps the filter.
  w.Gain = knob(QStringLiteral("knobGain"), 0, 120, QStringLiteral("GAIN"));
  w.Eq[0] = knob(QStringLiteral("knobLow"), 1, 100, QStringLiteral("LOW"));
  w.Eq[1] = knob(QStringLiteral("knobMid"), 2, 100, QStringLiteral("MID"));
  w.Eq[2] = knob(QStringLiteral("knobHigh"), 3, 100, QStringLiteral("HIGH"));
  w.Filter = knob(QStringLiteral("knobFilter"), 4, 100, QStringLiteral("FILTER"));
  w.Gain->SetStep(5);  // half a dB per notch or key
  for (int band = 0; band < 3; ++band) {
    auto* b = new SpeedButton(p);
    b->setObjectName(
        QStringLiteral("btnKill%1%2").arg(QStringList{"Low", "Mid", "High"}[band], side));
    b->SetTag(kStripKillTag + deck * 3 + band);
    // Each kill button gets a group index of its own with all-up allowed. That makes it a latch
    // that a second press releases, independent of the other bands.
    b->SetGroupIndex(kStripKillTag + deck * 3 + band);
    b->SetAllowAllUp(true);
    b->SetCaption(QStringLiteral("KILL"));
    b->SetLedColor(theme::kLedRed);
    b->SetHint(QStringLiteral("Takes the band out"));
    b->setGeometry(x + 60 + band * 50, 70, 40, 20);
    Wire(b);
    w.Kill[band] = b;
  }
  // The auto-gain caption starts empty. ApplyStrip fills it only while auto gain is on and the
  // deck has a loudness value.
  w.AutoGain = Caption(p, QString(), x + 2, 72, 56);
  w.AutoGain->setObjectName(QStringLiteral("lblAutoGain") + side);
}

// Writes the auto-gain caption first, then pushes the knob values into the deck stream's strip
// controls. The caption is updated even when the deck has no stream.
void TfrmMain::ApplyStrip(int deck) {
  const StripWidgets& w = Strip[deck];
  // Without settings_, auto gain counts as off.
  const bool autoOn = settings_ && settings_->ReadBool(kGeneral, kAutoGain, kAutoGainDefault);
  const std::optional<double> loudness = autoOn ? autoGainDb_[deck] : std::nullopt;
  // A loudness of 2.0 reads "AUTO +2.0" and zero also gets a plus sign. A negative value keeps its
  // own minus sign, as in "AUTO -1.5".
  w.AutoGain->setText(loudness ? QStringLiteral("AUTO %1%2")
                                     .arg(*loudness >= 0 ? QStringLiteral("+") : QString())
                                     .arg(*loudness, 0, 'f', 1)
                               : QString());
  TfrmPlayer* d = Deck(deck);
  TVxSound* s = d ? d->Stream() : nullptr;
  if (!s) return;
  // The knobs are on the mixer panel; in the work modes without it (the mixing is done
  // elsewhere) the strip only levels the tracks.
  const bool knobs = WorkMode >= 1 && WorkMode <= 3;
  audio::StripControls& c = *s->Strip;
  // The auto-gain loudness is added to the knob gain: knob 60 and loudness -2.0 give 6.0 - 2.0 =
  // 4.0 dB. Outside modes 1..3, only the loudness is applied.
  c.setGainDb((knobs ? w.Gain->Value() / 10.0 : 0.0) + loudness.value_or(0.0));
  for (int band = 0; band < 3; ++band) {
    const auto b = static_cast<audio::StripBand>(band);
    c.setEqDb(b, knobs ? StripEqDb(w.Eq[band]->Value()) : 0.0);
    c.setKill(b, knobs && w.Kill[band]->Down());
  }
  c.setFilter(knobs ? w.Filter->Value() / 100.0 : 0.0);
}

// Deck indexes other than 0 and 1 are ignored. An empty gainDb clears the deck's loudness, and the
// strip is reapplied in either case.
void TfrmMain::SetDeckAutoGain(int deck, std::optional<double> gainDb) {
  if (deck < 0 || deck > 1) return;
  autoGainDb_[deck] = gainDb;
  ApplyStrip(deck);
}

// Flips the button and runs it through btnMixCtrlClick, the same handler a click on it reaches, so
// keyboard and MIDI kills take the mouse's path.
void TfrmMain::ToggleKill(int deck, int band) {
  SpeedButton* b = Strip[deck].Kill[band];
  b->SetDown(!b->Down());
  btnMixCtrlClick(b);
}

// Each key is the knob's base name plus "A" or "B". The knob order here must match
// WriteStripSettings and kStripKnobs (gain, low, mid, high, filter). settings_ must be set before
// this is called.
void TfrmMain::ReadStripSettings() {
  for (int deck = 0; deck < 2; ++deck) {
    const StripWidgets& w = Strip[deck];
    JogWheel* knobs[] = {w.Gain, w.Eq[0], w.Eq[1], w.Eq[2], w.Filter};
    for (size_t i = 0; i < std::size(knobs); ++i) {
      const std::string key = std::string(kStripKnobs[i]) + (deck == 0 ? "A" : "B");
      knobs[i]->SetValue(settings_->ReadInteger(kGeneral, key, kStripKnobDefault));
    }
  }
}

void TfrmMain::WriteStripSettings() {
  for (int deck = 0; deck < 2; ++deck) {
    const StripWidgets& w = Strip[deck];
    const JogWheel* knobs[] = {w.Gain, w.Eq[0], w.Eq[1], w.Eq[2], w.Filter};
    for (size_t i = 0; i < std::size(knobs); ++i) {
      const std::string key = std::string(kStripKnobs[i]) + (deck == 0 ? "A" : "B");
      settings_->WriteInteger(kGeneral, key, knobs[i]->Value());
    }
  }
}

// Ranges are tested before the single tags. Any tag at or above kFxTag goes to the effect knobs,
// then any tag at or above kStripKnobTag goes to a channel strip.
void TfrmMain::sliderControlChange(Control* Sender) {
  if (!Sender) return;
  // No track info reference to clear here: the window drops it itself when it closes
  // (ForgetTrackInfo), so it never outlives the deck's info button.
  const int tag = Sender->Tag();
  if (tag >= kFxTag) {
    FxKnobChange(Sender);
    return;
  }
  if (tag >= kStripKnobTag) {
    ApplyStrip((tag - kStripKnobTag) / 5);
    return;
  }
  // The crossfader changes both decks, so it re-enters this method once per fader, with their tags
  // 5 and 6.
  if (tag == 7) {
    sliderControlChange(sliderMixPlayerA);
    sliderControlChange(sliderMixPlayerB);
    return;
  }
  const int cross = sliderCross->Position();
  // Returns a deck's attenuation, and also stores its fader level and sets its gauge. Take an
  // unscaled fader at 8500 with the crossfader 40 away from the deck: the level is 1500 / 3000 =
  // 50 %, and the gauge shows 60 % of that, 30. CrossCurve(40) = 40 - 27 = 13, so v becomes 8500 -
  // 1105 = 7395, and VolumeCurve gives 7395 - 10000 - 616 = -3221. Facing the deck, the same fader
  // gives -1500.
  auto fader = [&](bool deckA, bool scaleByMain) {
    BitmapSlider* s = deckA ? sliderMixPlayerA : sliderMixPlayerB;
    const bool away = deckA ? cross > 0 : cross < 0;
    const int k = std::abs(cross);
    // In modes 1 and 3, the main wheel scales the fader value as a percent: position 9000 with the
    // wheel at 50 gives 4500. The level and gauge use the unscaled position.
    const int v = scaleByMain ? Nearest(s->Position() * MainVolume->Value() * 0.01) : s->Position();
    const int level = FaderLevel(s->Position(), s->Min(), s->Max());
    (deckA ? FaderLevelA : FaderLevelB) = level;
    (deckA ? ledSliderA : ledSliderB)->SetPosition(GaugeLevel(level, away, k));
    return FaderAttenuation(v, away, k);
  };
  auto stream = [&](bool deckA) -> TVxSound* {
    TfrmPlayer* d = deckA ? PlayerA.get() : PlayerB.get();
    return d ? d->Stream() : nullptr;
  };

  // In mode 2, main and monitor levels go to the output devices as packed channel volumes. Main
  // 65535 with balance 50 gives left 32768 (32767.5 rounded to even) and right 65535, packed as
  // 32768 + 65535 * 65536. The faders set channel 1 of the deck stream without the main wheel.
  // Work modes other than 1, 2 and 3 change nothing past the branches above.
  if (WorkMode == 2) {
    if (tag == 1 || tag == 4) {
      SetVolumeDevice(Volume1, BalancedVolume(MainVolume->Value(), sliderMainBal->Position()));
    } else if (tag == 2 || tag == 3) {
      SetVolumeDevice(Volume2, BalancedVolume(MonitorVolume->Value(), sliderMonBal->Position()));
    } else if (tag == 5 || tag == 6) {
      const bool a = tag == 5;
      const int att = fader(a, false);
      SetInfoSampler(false, a ? PlayerA.get() : PlayerB.get(), att);
      if (TVxSound* s = stream(a)) s->SetVolume(1, att);
    }
    return;
  }
  // In modes 1 and 3, the main wheel and balance are applied per stream, so a main change
  // re-enters this method for both faders. The monitor level goes to channel 2 of each cued deck
  // and to channel 1 of the case player while it is open.
  if (WorkMode == 1 || WorkMode == 3) {
    if (tag == 1 || tag == 4) {
      sliderControlChange(sliderMixPlayerA);
      sliderControlChange(sliderMixPlayerB);
    } else if (tag == 2 || tag == 3) {
      const int vol = VolumeCurve(MonitorVolume->Value());
      const int pan = sliderMonBal->Position();
      for (bool a : {true, false}) {
        if (!(a ? ledCue1 : ledCue2)->Lit()) continue;
        if (TVxSound* s = stream(a)) {
          s->SetVolume(2, vol);
          s->SetPan(2, pan);
        }
      }
      if (CasePlayer && !(CasePlayer->GetState() & stClosed)) {
        CasePlayer->SetVolume(1, vol);
        CasePlayer->SetPan(1, pan);
      }
      // The info sampler is heard on the monitor only while a cued deck's info button is down;
      // otherwise it gets -10000.
      const bool heard = (ledCue1->Lit() && PlayerA && PlayerA->playerbtnInfo->Down()) ||
                         (ledCue2->Lit() && PlayerB && PlayerB->playerbtnInfo->Down());
      SetInfoSampler(true, nullptr, heard ? vol : -10000,
                     WorkMode == 3 ? std::optional<int>(10000) : std::nullopt);
    } else if (tag == 5 || tag == 6) {
      const bool a = tag == 5;
      const int att = fader(a, true);
      SetInfoSampler(false, a ? PlayerA.get() : PlayerB.get(), att,
                     WorkMode == 3 ? std::optional<int>(-10000) : std::nullopt);
      if (TVxSound* s = stream(a)) {
        s->SetVolume(1, att);
        s->SetPan(1, sliderMainBal->Position());
      }
    }
  }
}

// The lamp is set before the monitor branch runs, because that branch only serves decks whose lamp
// is lit.
void TfrmMain::CueSwitch(int tag) {
  const bool a = tag == 7;
  BitmapSwitch* sw = a ? swCue1 : swCue2;
  (a ? ledCue1 : ledCue2)->SetLit(sw->Down());
  TfrmPlayer* d = a ? PlayerA.get() : PlayerB.get();
  TVxSound* s = d ? d->Stream() : nullptr;
  if (!sw->Down()) {
    // Switching cue off mutes the stream's monitor channel at -10000, the floor of the attenuation
    // scale, and mutes the info sampler with it.
    if (s) s->SetVolume(2, -10000);
    SetInfoSampler(true, d, -10000);
    return;
  }
  // In mode 2, the monitor channel opens fully at 0. The monitor level itself comes from
  // re-running the monitor branch. In modes 1 and 3 that branch also sets the info sampler, so the
  // sampler is opened here only in the other modes.
  if (WorkMode == 2 && s) s->SetVolume(2, 0);
  sliderControlChange(MonitorVolume);
  if (WorkMode != 1 && WorkMode != 3) SetInfoSampler(true, d, 0);
}

}  // namespace vx
