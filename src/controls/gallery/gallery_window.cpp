/*
 * Builds a fixed-size showcase window of the console's display controls: two decks, the mixer, LED
 * displays, gauge and button states, waveform scopes and a record case. Each panel comes from one
 * Build method at fixed coordinates. Pointers to the controls that animate are kept in decks_ and
 * the clock fields. DisplayTick synthesises a block of stereo samples per deck in FeedDeck, feeds
 * the meters, and moves the gauges and, if asked, the time fields. ClockTick blinks the colon and
 * shows the current time. Neither runs until StartAnimation starts the two timers.
 */
#include "controls/gallery/gallery_window.h"

#include <QLabel>
#include <QListWidget>
#include <QPainter>
#include <QTabBar>
#include <QTime>
#include <algorithm>
#include <cmath>

#include "controls/layout.h"
#include "controls/theme.h"

namespace vx {

using namespace layout;

GalleryWindow::GalleryWindow(QWidget* parent) : QWidget(parent) {
  setWindowTitle(QStringLiteral("Vinyra display controls"));
  setAutoFillBackground(true);
  QPalette pal = palette();
  pal.setColor(QPalette::Window, theme::kBody);
  setPalette(pal);
  // The panels sit inside this size at fixed positions. The decks are at y 52, the mixer row runs
  // from 392 to 644, the scopes from 652 to 782 and the record case from 790 to 956.
  setFixedSize(1200, 964);
  BuildTopBar();
  BuildDeck(0, 8, 52);
  BuildDeck(1, 608, 52);
  // BuildMixer must run before the readings below: it stores each deck's main-output meters, and
  // FeedDeck writes through them. Deck B's Reset comes after the 24 readings so that it clears
  // what they put on its meters.
  BuildMixer(8, 392);
  BuildDisplays(486, 392);
  BuildStates(794, 392);
  BuildScopes(8, 652);
  BuildRecordCase(8, 790);
  // A few readings so that the meters show a level and a held peak above it.
  for (int i = 0; i < 24; ++i) DisplayTick();
  // Deck B is stopped: its meters rest.
  for (LevelMeter* m : {decks_[1].left, decks_[1].right, decks_[1].mainLeft, decks_[1].mainRight})
    m->Reset();
  // The timers are only connected here. Until StartAnimation starts them, the window keeps the 24
  // readings above and the clock keeps its build-time values.
  connect(&displayTimer_, &QTimer::timeout, this, &GalleryWindow::DisplayTick);
  connect(&clockTimer_, &QTimer::timeout, this, &GalleryWindow::ClockTick);
}

void GalleryWindow::BuildTopBar() {
  auto* bar = Place(new Panel(this), 0, 0, 1200, 44);
  auto* name = Place(Label(bar, QStringLiteral("VINYRA"), theme::kAccent, false), 14, 8, 110, 28);
  name->SetAlignment(Qt::AlignLeft);
  Print(bar, QStringLiteral("Display controls"), 120, 16, 160);
  Window(bar, 548, 5, 104, 34);
  clockHour_ = Place(Bare(Number(bar, 2, false, 22, theme::kLedRed)), 554, 8, 40, 28);
  // A range of 0 to 100 holds every hour and minute that ClockTick writes.
  clockHour_->SetRange(0, 100);
  // The colon is a separate digit so that ClockTick can blink it by toggling its lit state.
  clockColon_ = Place(Digit(bar, QLatin1Char(':'), theme::kLedRed, false), 594, 8, 12, 28);
  clockMin_ = Place(Bare(Number(bar, 2, true, 30, theme::kLedRed)), 606, 8, 40, 28);
  clockMin_->SetRange(0, 100);
  auto* cfg = Place(Button<SpeedButton>(bar, Glyph::None, QStringLiteral("CFG"),
                                        QStringLiteral("Configuration"), 3),
                    1030, 9, 34, 26);
  // CFG forms group 1 of the top bar and allows all up, so each click toggles it. Groups are per
  // parent, so group 1 in other panels is a different group.
  cfg->SetGroupIndex(1);
  cfg->SetAllowAllUp(true);
  Place(Button<SpeedButton>(bar, Glyph::Info, QString(), QStringLiteral("About"), 4), 1067, 9, 34,
        26);
  auto* stby =
      Place(Button<SpeedButton>(bar, Glyph::Power, QString(), QStringLiteral("Standby"), 2), 1104,
            9, 34, 26);
  // Standby lights red while down. The lamp beside it starts dark.
  stby->SetLedColor(theme::kLedRed);
  auto* ledStby = Place(new LedLamp(bar), 1139, 4, 10, 10);
  ledStby->SetColor(theme::kLedRed);
  ledStby->SetLit(false);
  Place(Button<SpeedButton>(bar, Glyph::Close, QString(), QStringLiteral("Exit"), 1), 1152, 9, 34,
        26);
}

void GalleryWindow::BuildDeck(int index, int x, int y) {
  Deck& d = decks_[static_cast<size_t>(index)];
  // Index 0 is built as the playing deck and index 1 as the stopped one. Every value below picks
  // its playing or stopped variant from this flag.
  const bool playing = index == 0;
  auto* p =
      Place(new Panel(this, index == 0 ? QStringLiteral("Player A") : QStringLiteral("Player B")),
            x, y, 584, 332);
  d.panel = p;
  d.status = Place(Label(p, playing ? QStringLiteral("PLAYING") : QStringLiteral("STOPPED"),
                         playing ? theme::kLedGreen : theme::kLedAmber, true),
                   10, 20, 120, 24);
  d.bpm = Place(Label(p, playing ? QStringLiteral("BPM:128.40") : QStringLiteral("NOT LOADED!"),
                      theme::kLedAqua, true),
                136, 20, 130, 24);
  Place(Label(p, playing ? QStringLiteral("320 KBit") : QStringLiteral("0 KBit"), theme::kText,
              false),
        274, 23, 66, 18);
  Place(Label(p, playing ? QStringLiteral("44100 Smpls") : QStringLiteral("0 Smpls"), theme::kText,
              false),
        344, 23, 86, 18);
  auto* mode = Place(Label(p, QStringLiteral("STEREO"), theme::kLedGreen, false), 370, 100, 60, 18);
  mode->setEnabled(playing);
  auto* names = Place(Label(p,
                            playing ? QStringLiteral("Northern Lights  -  Aurora Drive")
                                    : QStringLiteral("Invalid Track"),
                            theme::kText, true),
                      10, 50, 420, 24);
  names->SetAlignment(Qt::AlignLeft);

  // Time: remaining and elapsed, minutes : seconds . hundredths.
  const QColor time = theme::kLedRed;
  Print(p, QStringLiteral("Remaining"), 10, 80);
  Window(p, 10, 94, 142, 42);
  // Minutes, seconds and hundredths are separate fields. The playing deck starts at 3:25.47
  // remaining and 01:58.12 elapsed. DisplayTick overwrites these only when time animation is on.
  d.remainMin = Place(Bare(Number(p, 2, false, playing ? 3 : 0, time)), 16, 99, 44, 32);
  Place(Digit(p, QLatin1Char(':'), time, false), 59, 99, 12, 32);
  d.remainSec = Place(Bare(Number(p, 2, true, playing ? 25 : 0, time)), 70, 99, 44, 32);
  d.remainHund = Place(Bare(Number(p, 2, true, playing ? 47 : 0, time)), 116, 107, 32, 24);
  Print(p, QStringLiteral("Elapsed"), 176, 80);
  Window(p, 176, 94, 152, 42);
  // Elapsed minutes are two single digits, tens and units. DisplayTick sets them from elapsed /
  // 6000 / 10 and elapsed / 6000 % 10.
  d.elapsedTens = Place(Digit(p, QLatin1Char('0'), time, false), 182, 99, 22, 32);
  d.elapsedUnits = Place(Digit(p, QLatin1Char(playing ? '1' : '0'), time, false), 202, 99, 22, 32);
  Place(Digit(p, QLatin1Char(':'), time, false), 224, 99, 12, 32);
  d.elapsedSec = Place(Bare(Number(p, 2, true, playing ? 58 : 0, time)), 235, 99, 44, 32);
  d.elapsedHund = Place(Bare(Number(p, 2, true, playing ? 12 : 0, time)), 281, 107, 32, 24);

  // Position: loop marks over the progress bar, the bar, the buffer gauge.
  d.progress = Place(new LedGauge(p), 10, 152, 420, 16);
  // DisplayTick moves the bar from here, starting deck A at 36.
  d.progress->SetPosition(playing ? 36 : 0);
  d.progress->SetHint(QStringLiteral("Left mouse btn=Set pos"));
  if (playing) {
    // Each mark is 10 px wide. The bar's left edge 10, plus the offset, minus 5 centres this mark
    // 170 px into the 420-px bar, and the second mark 290 px in.
    auto* mark = Place(new LedLamp(p), 10 + 170 - 5, 144, 10, 5);
    mark->SetShape(LedLamp::Shape::Bar);
    mark->SetColor(theme::clAqua);
    auto* mark2 = Place(new LedLamp(p), 10 + 290 - 5, 144, 10, 5);
    mark2->SetShape(LedLamp::Shape::Bar);
    mark2->SetColor(theme::clRed);
  }
  Print(p, QStringLiteral("Buffer"), 10, 174, 50);
  d.buffer = Place(new LedGauge(p), 56, 175, 160, 10);
  d.buffer->SetPosition(playing ? 80 : 100);

  // Cue lamps: odd numbers above, even below; current in red (empty) or aqua (set), idle in
  // navy (empty) or silver (set).
  Print(p, QStringLiteral("Cue"), 230, 174, 40);
  for (int n = 1; n <= 20; ++n) {
    auto* lamp = new LedLamp(p);
    // Two lamps per column: n = 1 gives col 0, row 0 at (262, 172), n = 2 gives col 0, row 1 at
    // (262, 188), and n = 20 gives col 9 at x = 415.
    const int col = (n - 1) / 2, row = (n - 1) % 2;
    lamp->setGeometry(262 + col * 17, 172 + row * 16, 14, 14);
    lamp->SetTag(n);
    // Deck A has cues 1 to 6 and 9 set, and its current cue 3 is set, so it is aqua. Deck B has
    // cues 1 and 2 set, and its current cue 5 is empty, so it is red.
    const bool set = playing ? n <= 6 || n == 9 : n <= 2;
    const bool current = n == (playing ? 3 : 5);
    lamp->SetColor(current ? (set ? theme::clAqua : theme::clRed)
                           : (set ? theme::clSilver : theme::clNavy));
    d.cueLamps[static_cast<size_t>(n - 1)] = lamp;
  }

  // Meters with their scale.
  d.left = Place(new LevelMeter(p), 446, 20, 10, 190);
  d.right = Place(new LevelMeter(p), 480, 20, 10, 190);
  d.right->SetChannel(LevelMeter::Channel::Right);
  Place(new LevelScale(p), 457, 20, 22, 190);
  Print(p, QStringLiteral("L"), 446, 212, 10, 12, Qt::AlignCenter);
  Print(p, QStringLiteral("R"), 480, 212, 10, 12, Qt::AlignCenter);

  // Pitch: slider and the three LED fields (sign, whole percent, hundredths).
  d.pitch = Place(new BitmapSlider(p), 520, 20, 48, 196);
  // The range is in hundredths of a percent, so ±800 is ±8 %. Deck A's -125 matches its fields:
  // sign "-", whole 1, hundredths 25.
  d.pitch->SetRange(-800, 800);
  d.pitch->SetPageSize(50);
  d.pitch->SetInverted(true);
  d.pitch->SetTickInterval(200);
  d.pitch->SetPosition(playing ? -125 : 0);
  d.pitch->setEnabled(playing);
  // +8 is printed at the bottom and -8 at the top, in line with the inverted slider.
  Print(p, QStringLiteral("+8"), 500, 200, 18, 12, Qt::AlignRight | Qt::AlignVCenter);
  Print(p, QStringLiteral("-8"), 500, 22, 18, 12, Qt::AlignRight | Qt::AlignVCenter);
  Print(p, QStringLiteral("Pitch %"), 500, 224, 78, 12, Qt::AlignCenter);
  const QColor pc = theme::kLedAmber;
  Window(p, 496, 238, 86, 32);
  auto* minus =
      Place(Digit(p, playing ? QLatin1Char('-') : QLatin1Char(' '), pc, false), 500, 242, 16, 24);
  auto* whole = Place(Bare(Number(p, 2, false, playing ? 1 : 0, pc)), 514, 242, 32, 24);
  auto* hund = Place(Bare(Number(p, 2, true, playing ? 25 : 0, pc)), 547, 242, 32, 24);
  for (SegmentDisplay* s :
       {static_cast<SegmentDisplay*>(minus), static_cast<SegmentDisplay*>(whole),
        static_cast<SegmentDisplay*>(hund)})
    s->setEnabled(playing);
  whole->SetPoint(true);

  // Transport: the two large buttons, then the speed buttons.
  auto* cue = Place(Button<BitmapButton>(p, Glyph::Cue, QString(), QStringLiteral("Cue/Stop"), 1),
                    10, 232, 70, 54);
  cue->SetLedColor(theme::kLedAmber);
  auto* play =
      Place(Button<BitmapButton>(p, Glyph::PlayPause, QString(), QStringLiteral("Play/Pause"), 2),
            86, 232, 70, 54);
  // Play/Pause is put down from code on the playing deck. This shows it pressed without raising
  // OnClick.
  play->SetDown(playing);
  cue->setEnabled(playing);
  play->setEnabled(playing);
  struct TransportButton {
    Glyph glyph;
    const char* hint;
    int tag;
  };
  // Each entry gives a glyph, a hint and the tag that handlers dispatch on. Info carries tag 0.
  const TransportButton transport[] = {{Glyph::Load, "Load track", 4},
                                       {Glyph::Previous, "Prev cue", 30},
                                       {Glyph::Next, "Next cue", 31},
                                       {Glyph::SeekRev, "Seek rev/Step Bpm", 32},
                                       {Glyph::SeekFwd, "Seek fwd/Step Bpm", 33},
                                       {Glyph::Loop, "Create/Activate/Deactivate loop", 10},
                                       {Glyph::Minus, "Bend down", 7},
                                       {Glyph::Plus, "Bend up", 8},
                                       {Glyph::Reset, "Reset pitch", 9},
                                       {Glyph::Info, "Show trackinfo", 0}};
  // Buttons 30 px wide placed 33 px apart leave 3-px gaps. The ten buttons span x 166 to 493.
  int bx = 166;
  for (const TransportButton& s : transport) {
    auto* b = Place(Button<SpeedButton>(p, s.glyph, QString(), QString::fromLatin1(s.hint), s.tag),
                    bx, 246, 30, 26);
    if (s.glyph == Glyph::Loop) {
      // Loop is alone in group 10000 and allows all up, so a click toggles it. It is down and lit
      // aqua on the playing deck.
      b->SetGroupIndex(10000);
      b->SetAllowAllUp(true);
      b->SetDown(playing);
      b->SetLedColor(theme::kLedAqua);
    }
    // On the stopped deck only Load stays enabled. On the playing deck only Info is disabled.
    if (!playing && s.glyph != Glyph::Load) b->setEnabled(false);
    if (playing && s.glyph == Glyph::Info) b->setEnabled(false);
    bx += 33;
  }
  Print(p, QStringLiteral("Load  Cue-  Cue+   Rev   Fwd   Loop  Bend-  Bend+  Reset  Info"), 166,
        276, 330);
  // MATCH is tagged 1 for deck A and 2 for deck B.
  auto* pilot = Place(Button<SpeedButton>(p, Glyph::None, QStringLiteral("MATCH"),
                                          QStringLiteral("Match pitch"), index + 1),
                      10, 296, 70, 24);
  pilot->setEnabled(playing);
}

void GalleryWindow::BuildMixer(int x, int y) {
  auto* p = Place(new Panel(this, QStringLiteral("Mixer")), x, y, 470, 252);
  // Channel faders with their level gauges.
  for (int i = 0; i < 2; ++i) {
    // The faders sit at x 14 and 106, each with its gauge 46 px to the right.
    const int fx = 14 + i * 92;
    auto* fader = Place(new BitmapSlider(p), fx, 22, 40, 180);
    // Deck A's fader stands at 9400 and deck B's at 7600, within 7000 to 10000.
    fader->SetRange(7000, 10000);
    fader->SetPageSize(300);
    fader->SetTickInterval(500);
    fader->SetTag(5 + i);
    fader->SetPosition(i == 0 ? 9400 : 7600);
    auto* gauge = Place(new LedGauge(p, Qt::Vertical), fx + 46, 26, 10, 172);
    gauge->SetPosition(i == 0 ? 80 : 20);
    Print(p, i == 0 ? QStringLiteral("Deck A") : QStringLiteral("Deck B"), fx, 206, 60);
  }
  // Crossfader.
  auto* cross = Place(new BitmapSlider(p, Qt::Horizontal), 14, 220, 150, 26);
  cross->SetRange(-100, 100);
  cross->SetTickInterval(50);
  cross->SetPageSize(10);
  cross->SetTag(7);
  cross->SetPosition(-20);
  // Volume wheels.
  auto* mainVol = Place(new JogWheel(p), 194, 24, 62, 62);
  mainVol->SetRange(70, 100);
  mainVol->SetValue(92);
  mainVol->SetTag(1);
  Print(p, QStringLiteral("Main"), 194, 88, 62, 12, Qt::AlignCenter);
  auto* monVol = Place(new JogWheel(p), 194, 108, 62, 62);
  monVol->SetRange(7000, 10000);
  monVol->SetValue(7600);
  monVol->SetTag(2);
  Print(p, QStringLiteral("Monitor"), 194, 172, 62, 12, Qt::AlignCenter);
  // The third wheel shows the disabled look. It gets no range of its own here.
  auto* offWheel = Place(new JogWheel(p), 204, 190, 42, 42);
  offWheel->SetValue(40);
  offWheel->setEnabled(false);
  // Cue switches and their lamps.
  for (int i = 0; i < 2; ++i) {
    // The switches carry tags 7 and 8. Switch A is down with its lamp lit, and B is up with its
    // lamp dark. The lamps are set by hand to match, since nothing here links a switch to its
    // lamp.
    auto* sw = Place(Button<BitmapSwitch>(p, Glyph::None, QString(), QStringLiteral("Cue"), 7 + i),
                     272 + i * 36, 40, 26, 44);
    sw->SetDown(i == 0);
    auto* lamp = Place(new LedLamp(p), 278 + i * 36, 22, 14, 14);
    lamp->SetColor(theme::kLedAmber);
    lamp->SetLit(i == 0);
    Print(p, i == 0 ? QStringLiteral("Cue A") : QStringLiteral("Cue B"), 268 + i * 36, 88, 36, 12,
          Qt::AlignCenter);
  }
  // The console's main-output meters, one pair per deck.
  Place(new LevelScale(p), 362, 22, 22, 210);
  // x 340 and 350 are deck A's left and right meters, and 386 and 396 are deck B's. The scale sits
  // between the pairs at 362.
  const int mx[] = {340, 350, 386, 396};
  for (int i = 0; i < 4; ++i) {
    auto* m = Place(new LevelMeter(p), mx[i], 22, 8, 210);
    m->SetChannel(i % 2 == 0 ? LevelMeter::Channel::Left : LevelMeter::Channel::Right);
    // i / 2 picks the deck and i % 2 the side. The conditional expression is an lvalue, so the
    // meter is stored straight into mainLeft or mainRight.
    Deck& d = decks_[static_cast<size_t>(i / 2)];
    (i % 2 == 0 ? d.mainLeft : d.mainRight) = m;
  }
  Print(p, QStringLiteral("A"), 340, 234, 18, 12, Qt::AlignCenter);
  Print(p, QStringLiteral("B"), 386, 234, 18, 12, Qt::AlignCenter);
  // The monitor balance is enabled and the main balance below it is disabled. Both run from -100
  // to 100 with a tick every 100.
  auto* balance = Place(new BitmapSlider(p, Qt::Horizontal), 272, 110, 80, 24);
  balance->SetRange(-100, 100);
  balance->SetTickInterval(100);
  Print(p, QStringLiteral("Mon bal"), 272, 136, 80, 12, Qt::AlignCenter);
  auto* balance2 = Place(new BitmapSlider(p, Qt::Horizontal), 272, 154, 80, 24);
  balance2->SetRange(-100, 100);
  balance2->SetTickInterval(100);
  balance2->setEnabled(false);
  Print(p, QStringLiteral("Main bal"), 272, 180, 64, 12, Qt::AlignCenter);
  Place(Button<SpeedButton>(p, Glyph::Reset, QString(), QStringLiteral("Centre"), 9), 178, 220, 30,
        24);
  Print(p, QStringLiteral("X-fade"), 212, 226, 50);
}

void GalleryWindow::BuildDisplays(int x, int y) {
  auto* p = Place(new Panel(this, QStringLiteral("LED displays")), x, y, 300, 252);
  Print(p, QStringLiteral("Tempo"), 10, 20);
  // The first cascade is given a value and the second none, to show both states side by side.
  auto* tempo = Place(new LedCascade(p), 10, 34, 110, 40);
  tempo->SetColor(theme::kLedGreen);
  tempo->SetValue(1284);
  Print(p, QStringLiteral("No tempo"), 130, 20);
  Place(new LedCascade(p), 130, 34, 110, 40)->SetColor(theme::kLedGreen);
  Print(p, QStringLiteral("Cue position"), 10, 80, 120);
  // Three number fields: a nine-digit field holding a negative value, a two-digit field, and a
  // disabled three-digit field.
  Place(Number(p, 9, true, -123456, theme::kLedAqua), 10, 94, 190, 30);
  Place(Number(p, 2, false, 7, theme::kLedAqua), 210, 94, 36, 30);
  auto* off = Place(Number(p, 3, false, 128, theme::kLedAqua), 252, 94, 40, 30);
  off->setEnabled(false);
  // Every LED colour, lit and dark.
  Print(p, QStringLiteral("Colours"), 10, 130);
  const QColor colours[] = {theme::kLedRed,   theme::kLedAmber, theme::kLedYellow,
                            theme::kLedGreen, theme::kLedAqua,  theme::kLedBlue};
  // Each colour shows an '8' with its point set, 28 px apart. The unlit '8' follows at x 178.
  for (int i = 0; i < 6; ++i) {
    auto* dg = Place(Digit(p, QLatin1Char('8'), colours[i]), 10 + i * 28, 144, 26, 36);
    dg->SetPoint(true);
  }
  auto* dark = Place(Digit(p, QLatin1Char('8'), theme::kLedRed), 10 + 6 * 28, 144, 26, 36);
  dark->SetLit(false);
  Print(p, QStringLiteral("dark"), 10 + 6 * 28, 180, 30);
  // Lamps in the named colours, lit and dark, and the LED labels.
  Print(p, QStringLiteral("Lamps"), 10, 196);
  const QColor lamps[] = {theme::clRed,    theme::clAqua,    theme::clNavy,
                          theme::clSilver, theme::kLedGreen, theme::kLedAmber};
  for (int i = 0; i < 6; ++i) {
    // Six colours, each shown twice: lit on the row at y 210 and dark on the row at y 228.
    for (int lit = 0; lit < 2; ++lit) {
      auto* l = Place(new LedLamp(p), 10 + i * 20, 210 + lit * 18, 15, 15);
      l->SetColor(lamps[i]);
      l->SetLit(lit == 0);
    }
  }
  Place(Label(p, QStringLiteral("STEREO"), theme::kLedGreen, true), 140, 208, 70, 18);
  auto* mono = Place(Label(p, QStringLiteral("MONO"), theme::kLedGreen, true), 214, 208, 70, 18);
  mono->SetLit(false);
  Place(Label(p, QStringLiteral("TRACKING..."), theme::kLedAmber, true), 140, 228, 144, 18);
}

void GalleryWindow::BuildStates(int x, int y) {
  auto* p = Place(new Panel(this, QStringLiteral("Gauges and buttons")), x, y, 398, 252);
  // The same four levels drive the horizontal gauges here and the vertical gauges below.
  const int levels[] = {0, 50, 70, 95};
  for (int i = 0; i < 4; ++i) {
    Print(p, QStringLiteral("%1 %").arg(levels[i]), 10, 24 + i * 20, 34, 12,
          Qt::AlignRight | Qt::AlignVCenter);
    Place(new LedGauge(p), 50, 22 + i * 20, 220, 16)->SetPosition(levels[i]);
  }
  Print(p, QStringLiteral("off"), 10, 104, 34, 12, Qt::AlignRight | Qt::AlignVCenter);
  auto* offGauge = Place(new LedGauge(p), 50, 102, 220, 16);
  offGauge->SetPosition(70);
  offGauge->setEnabled(false);
  for (int i = 0; i < 4; ++i) {
    // Vertical gauges 10 px wide, 16 px apart, from x 290 to 338.
    auto* v = Place(new LedGauge(p, Qt::Vertical), 290 + i * 16, 22, 10, 96);
    v->SetPosition(levels[i]);
  }
  // Button states: normal, held (pressed look), latched down, disabled.
  Print(p, QStringLiteral("Normal   Pressed   Down   Off"), 10, 126, 200);
  Place(Button<SpeedButton>(p, Glyph::None, QStringLiteral("LOAD"), QString(), 0), 10, 140, 44, 26);
  auto* pressed = Place(Button<SpeedButton>(p, Glyph::None, QStringLiteral("LOAD"), QString(), 0),
                        60, 140, 44, 26);
  // Down with no group gives the pushed-in look, since LooksPressed is true whenever the button is
  // Down.
  pressed->SetDown(true);
  pressed->SetLedColor(theme::kText);
  auto* down = Place(Button<SpeedButton>(p, Glyph::None, QStringLiteral("AUTO"), QString(), 0), 110,
                     140, 44, 26);
  // AUTO is alone in group 55 and allows all up, so a click can release it.
  down->SetGroupIndex(55);
  down->SetAllowAllUp(true);
  down->SetDown(true);
  auto* disabled = Place(Button<SpeedButton>(p, Glyph::None, QStringLiteral("LOAD"), QString(), 0),
                         160, 140, 44, 26);
  disabled->setEnabled(false);
  // A group: at most one of the three down.
  Print(p, QStringLiteral("Group"), 214, 126, 60);
  const char* names[] = {"PILOT", "PLAY", "SHFL"};
  // All three share group 1 of this panel and allow all up. Clicking PLAY while PILOT is down puts
  // PLAY down and releases PILOT. Clicking the down button again leaves all three up.
  for (int i = 0; i < 3; ++i) {
    auto* b =
        Place(Button<SpeedButton>(p, Glyph::None, QString::fromLatin1(names[i]), QString(), 30 + i),
              214 + i * 58, 140, 54, 26);
    b->SetGroupIndex(1);
    b->SetAllowAllUp(true);
    b->SetLedColor(theme::kLedGreen);
    if (i == 0) b->SetDown(true);
  }
  // Bitmap buttons and switches.
  Place(Button<BitmapButton>(p, Glyph::Play, QString(), QStringLiteral("Play"), 2), 10, 176, 62,
        50);
  auto* bDown = Place(Button<BitmapButton>(p, Glyph::Pause, QString(), QStringLiteral("Pause"), 2),
                      78, 176, 62, 50);
  // A bitmap button latched down from code.
  bDown->SetDown(true);
  auto* bOff = Place(Button<BitmapButton>(p, Glyph::Stop, QString(), QStringLiteral("Stop"), 1),
                     146, 176, 62, 50);
  bOff->setEnabled(false);
  // TAP is a caption-only bitmap button with tag 300. Its LED colour is red.
  auto* tap = Place(Button<BitmapButton>(p, Glyph::None, QStringLiteral("TAP"),
                                         QStringLiteral("Click for each beat"), 300),
                    214, 176, 62, 50);
  tap->SetLedColor(theme::kLedRed);
  for (int i = 0; i < 3; ++i) {
    auto* sw = Place(Button<BitmapSwitch>(p, Glyph::None, QString(), QString(), 0), 290 + i * 34,
                     176, 26, 50);
    // The middle switch is down, and the third shows the disabled look.
    sw->SetDown(i == 1);
    if (i == 2) sw->setEnabled(false);
  }
  Print(p, QStringLiteral("Up   Down   Off"), 290, 230, 110);
}

void GalleryWindow::BuildScopes(int x, int y) {
  auto* p = Place(new Panel(this, QStringLiteral("Cue waveform")), x, y, 1184, 130);
  for (int side = 0; side < 2; ++side) {
    // The left scope sits at x 10 and the right one at 600. Each has its spin controls 430 px to
    // its right.
    const int ox = 10 + side * 590;
    auto* scope = Place(new Oscilloscope(p), ox, 22, 420, 98);
    std::vector<int> points(1000);
    for (size_t i = 0; i < points.size(); ++i) {
      // A kick-like burst every 250 points over a quieter tone.
      const double t = static_cast<double>(i);
      // The envelope restarts every 250 points. At i = 0 it is 1, and at i = 40 it is about 0.37.
      const double env = std::exp(-std::fmod(t, 250.0) / 40.0);
      const double v = (0.75 * env + 0.18) * std::sin(t * 0.21) + 0.06 * std::sin(t * 1.7);
      // |v| is at most 0.93 + 0.06 = 0.99. Side 0 therefore stays within ±29700 around 0. Side 1
      // stays between about 19 and 237 around 128, inside the 8-bit range.
      points[i] = side == 0 ? static_cast<int>(v * 30000) : 128 + static_cast<int>(v * 110);
    }
    // Side 0 is 16-bit stereo at 44100 Hz with gain 0. Side 1 is 8-bit mono at 22050 Hz with gain
    // -1.
    scope->SetBits(side == 0 ? 16 : 8);
    scope->SetStereo(side == 0);
    scope->SetSampleRate(side == 0 ? 44100 : 22050);
    scope->SetGain(side == 0 ? 0 : -1);
    scope->SetPoints(std::move(points));
    // Gain and zoom spins with their LEDs.
    Print(p, QStringLiteral("Gain"), ox + 430, 22, 40);
    auto* gainLed =
        Place(Number(p, 2, false, scope->Gain(), theme::kLedAqua), ox + 430, 36, 40, 26);
    auto* gain = Place(new SpinButton(p), ox + 472, 36, 18, 26);
    gain->SetRange(Oscilloscope::kMinGain, Oscilloscope::kMaxGain);
    gain->SetValue(scope->Gain());
    gain->SetTag(side + 1);
    // The scope is the context object, so the connection goes away with the scope. Both updates
    // read the spin's value when the signal arrives.
    connect(gain, &SpinButton::OnChange, scope, [scope, gainLed, gain](Control*) {
      scope->SetGain(gain->Value());
      gainLed->SetValue(gain->Value());
    });
    Print(p, QStringLiteral("Zoom"), ox + 500, 22, 40);
    auto* zoomLed = Place(Number(p, 3, false, 128, theme::kLedAqua), ox + 500, 36, 46, 26);
    auto* zoom = Place(new SpinButton(p), ox + 548, 36, 18, 26);
    // Zoom steps by 8 from 8 to 128 and starts at the top. Its LED is built with 128 to match.
    zoom->SetRange(8, 128);
    zoom->SetIncrement(8);
    zoom->SetValue(128);
    connect(zoom, &SpinButton::OnChange, zoomLed,
            [zoomLed, zoom](Control*) { zoomLed->SetValue(zoom->Value()); });
    auto* test = Place(Button<SpeedButton>(p, Glyph::Headphones, QStringLiteral("TEST"),
                                           QStringLiteral("Test Cue"), 111 + side),
                       ox + 430, 72, 70, 26);
    // On the right side, Test and Zoom are disabled, but the gain spin stays enabled.
    if (side == 1) {
      test->setEnabled(false);
      zoom->setEnabled(false);
    }
  }
}

void GalleryWindow::BuildRecordCase(int x, int y) {
  auto* p = Place(new Panel(this, QStringLiteral("Record case")), x, y, 1184, 166);
  auto* tabs = Place(new QTabBar(p), 10, 20, 700, 24);
  tabs->setFont(theme::LabelFont(11));
  tabs->setDrawBase(false);
  tabs->setExpanding(false);
  // The notebook is given its tab bar before any page is added.
  auto* nb = Place(new TVxNotebook(p), 10, 44, 700, 114);
  nb->SetNoteBookTab(tabs);
  struct Entry {
    const char *bpm, *artist, *title, *version, *fifth;
  };
  const Entry house[] = {
      {"124.00", "Aurora Drive", "Northern Lights", "Extended", "Vinyl"},
      {"126.50", "Kim", "Rain", "Radio edit", "Live"},
      {"122.00", "The Lanterns", "Harbour Nights", "Club mix", "Promo"},
      {"128.00", "Mira Vale", "Glass Houses", "Original", ""},
      {"120.50", "Otto Brand", "Slow Motion", "Dub", "B-side"},
      {"125.00", "Sundial", "Copper Sky", "Edit", ""},
  };
  // Four pages are added, and the first tab is made current before the entries are added.
  for (const char* name : {"House", "Deep", "Warm-up", "Classics"})
    nb->AddPage(QString::fromLatin1(name));
  tabs->setCurrentIndex(0);
  for (const Entry& e : house) {
    // The arguments do not follow the Entry field order. They are bpm, artist, a fixed string, a
    // path built from the title (for example "/music/house/Rain.mp3"), the fifth field, the
    // version and the title.
    nb->AddEntry(
        QString::fromLatin1(e.bpm), QString::fromLatin1(e.artist), QStringLiteral("1A2B3C4D"),
        QStringLiteral("/music/house/%1.mp3").arg(QString::fromLatin1(e.title)),
        QString::fromLatin1(e.fifth), QString::fromLatin1(e.version), QString::fromLatin1(e.title));
  }
  // Selecting the first line and moving one down leaves the second line selected. The Position LED
  // below reads SelectedIndex after this.
  nb->SelectFirst();
  nb->MoveSelection(1);
  // Sort buttons: one radio group, BPM first.
  const char* sorts[] = {"BPM", "ARTIST", "TITLE", "VERSION", "COMMENT"};
  // The sort buttons form group 20001 without allowing all up, so clicking the button that is down
  // keeps it down. i is captured by value, so BPM sets key 0 and COMMENT key 4. Their tags are 14
  // to 18.
  for (int i = 0; i < 5; ++i) {
    auto* b =
        Place(Button<SpeedButton>(p, Glyph::None, QString::fromLatin1(sorts[i]), QString(), 14 + i),
              724 + i * 66, 22, 62, 24);
    b->SetGroupIndex(20001);
    b->SetLedColor(theme::kLedAqua);
    if (i == 0) b->SetDown(true);
    connect(b, &Control::OnClick, nb, [nb, i](Control*) { nb->SetSortKey(i); });
  }
  Print(p, QStringLiteral("Group"), 724, 56, 60);
  Place(Number(p, 4, false, 3, theme::kLedAqua), 724, 70, 70, 30);
  Print(p, QStringLiteral("Position"), 804, 56, 80);
  auto* pos = Place(Number(p, 5, false, nb->SelectedIndex(), theme::kLedAqua), 804, 70, 84, 30);
  // Keeps the Position LED in step with every later selection change.
  connect(nb, &TVxNotebook::OnListPosChange, pos, [pos](Control*, int at) { pos->SetValue(at); });
  auto* up = Place(Button<SpeedButton>(p, Glyph::Up, QString(), QStringLiteral("Up"), 10), 900, 72,
                   30, 26);
  auto* dn = Place(Button<SpeedButton>(p, Glyph::Down, QString(), QStringLiteral("Down"), 11), 934,
                   72, 30, 26);
  // Up moves the selection one line back and Down one line forward.
  connect(up, &Control::OnClick, nb, [nb](Control*) { nb->MoveSelection(-1); });
  connect(dn, &Control::OnClick, nb, [nb](Control*) { nb->MoveSelection(1); });
  auto* wait =
      Place(Button<SpeedButton>(p, Glyph::None, QStringLiteral("WAIT LIST"), QString(), 23), 980,
            72, 84, 26);
  // WAIT LIST and FIND share group 1 of this panel, so at most one of them is down. This group is
  // separate from the top bar's group 1 and from the group of three in the states panel.
  wait->SetGroupIndex(1);
  wait->SetAllowAllUp(true);
  auto* find = Place(Button<SpeedButton>(p, Glyph::None, QStringLiteral("FIND"), QString(), 24),
                     1068, 72, 60, 26);
  find->SetGroupIndex(1);
}

void GalleryWindow::FeedDeck(Deck& d, int deckIndex) {
  // 1000 frames of 16-bit stereo: a tone under a beat-like envelope, different per side.
  constexpr int kFrames = 1000;
  // block_ is reused on every call. It holds 2000 int16 values, interleaved as left, right per
  // frame.
  block_.resize(2 * kFrames);
  // beat is in [0, 1). Deck A gives 0 at tick 0, 0.43 at tick 1 and 0.29 at tick 3. Deck B is
  // offset by 0.21.
  const double beat = std::fmod(d.tick * 0.43 + deckIndex * 0.21, 1.0);
  // The envelope falls from 0.95 at beat 0 to about 0.255 as beat nears 1.
  const double envelope = 0.25 + 0.7 * std::exp(-beat * 5.0);
  // A rotating phasor instead of sin() per sample: the generator should cost nothing next to
  // the controls it feeds.
  static const double kCos = std::cos(2 * M_PI * 220.0 / 44100.0);
  // Both constants are computed once, on the first call. They rotate the phasor by 2π·220/44100 ≈
  // 0.0313 rad per sample, which gives a 220 Hz tone at 44.1 kHz.
  static const double kSin = std::sin(2 * M_PI * 220.0 / 44100.0);
  const double right = deckIndex == 0 ? 0.7 : 0.9;
  for (int i = 0; i < kFrames; ++i) {
    // The new cosine goes into a temporary because the new sine still needs the old cosine.
    const double c = d.cosine * kCos - d.sine * kSin;
    d.sine = d.sine * kCos + d.cosine * kSin;
    d.cosine = c;
    // The peak is 0.95 × 32000 = 30400, which fits in an int16.
    const double v = d.sine * envelope * 32000;
    block_[2 * static_cast<size_t>(i)] = static_cast<int16_t>(v);
    // The right channel is scaled to 0.7 on deck A and 0.9 on deck B, so the two meters differ.
    block_[2 * static_cast<size_t>(i) + 1] = static_cast<int16_t>(v * right);
  }
  // Keep the phasor on the unit circle despite rounding.
  const double norm = std::sqrt(d.sine * d.sine + d.cosine * d.cosine);
  // Rounding in the repeated rotation would otherwise let the amplitude slowly drift away from 1.
  d.sine /= norm;
  d.cosine /= norm;
  // 2000 samples of 2 bytes each give 4000 bytes.
  const size_t bytes = block_.size() * sizeof(int16_t);
  d.left->SetSamples(block_.data(), bytes);
  d.right->SetSamples(block_.data(), bytes);
  const int fader = deckIndex == 0 ? 80 : 55;
  d.mainLeft->SetSamples(block_.data(), bytes, fader);
  d.mainRight->SetSamples(block_.data(), bytes, fader);
  // The tick advances after feeding. It drives the beat phase, the gauges and the time fields.
  ++d.tick;
}

void GalleryWindow::DisplayTick() {
  for (int i = 0; i < 2; ++i) {
    Deck& d = decks_[static_cast<size_t>(i)];
    FeedDeck(d, i);
    // A four-minute track: the bar moves one percent every 2.4 s; the buffer breathes.
    d.progress->SetPosition(i == 0 ? 36 + d.tick / 48 % 64 : d.tick / 48 % 100);
    // 8·sin truncates toward zero, so the buffer stays between 82 and 98.
    d.buffer->SetPosition(90 + static_cast<int>(8 * std::sin(d.tick * 0.05)));
    if (animateTime_) {
      // Each tick adds 5 hundredths. At tick 0, elapsed is 11880, which reads 01:58.80, and
      // remaining is 12120, which reads 2:01.20.
      const int elapsed = 11880 + d.tick * 5;  // hundredths of a second
      // Elapsed passes 24000 after tick 2424. From then on remaining holds at 0 while elapsed
      // keeps counting.
      const int remaining = std::max(0, 24000 - elapsed);
      // Example: elapsed 11880 / 6000 = 1, giving tens 0 and units 1. 11880 / 100 % 60 = 58
      // seconds, and 11880 % 100 = 80 hundredths.
      d.elapsedTens->SetValue(elapsed / 6000 / 10);
      d.elapsedUnits->SetValue(elapsed / 6000 % 10);
      d.elapsedSec->SetValue(elapsed / 100 % 60);
      d.elapsedHund->SetValue(elapsed % 100);
      d.remainMin->SetValue(remaining / 6000);
      d.remainSec->SetValue(remaining / 100 % 60);
      d.remainHund->SetValue(remaining % 100);
    }
  }
}

void GalleryWindow::ClockTick() {
  // The colon flips on every tick, so it blinks with a period of two clock intervals.
  clockColon_->SetLit(!clockColon_->Lit());
  const QTime now = QTime::currentTime();
  // Hours and minutes come from the local time of day.
  clockHour_->SetValue(now.hour());
  clockMin_->SetValue(now.minute());
}

void GalleryWindow::StartAnimation(bool withTime) {
  // withTime gates only the elapsed and remaining fields. Meters and gauges animate either way.
  animateTime_ = withTime;
  // QTimer::start restarts a running timer, so a second call restarts both intervals.
  displayTimer_.start(kDisplayTickMs);
  clockTimer_.start(kClockTickMs);
}

}  // namespace vx
