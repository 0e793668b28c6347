// The deck window's displays: the panel and its layout, the waveform, the state, times, levels
// and stage texts, and the position drag on the progress bar.
#include "deck/player.h"
#include "deck/player_parts.h"

#include <QGuiApplication>
#include <QScreen>
#include <algorithm>

#include "config/settings_keys.h"
#include "controls/layout.h"
#include "controls/theme.h"
#include "platform/settings_store.h"

namespace vx {

using deck_parts::Nearest;
using deck_parts::Q;
using layout::Button;
using layout::Label;
using layout::Place;
using layout::Print;
using layout::Window;

namespace {

// The deck's digits: no window of their own (they share one), limited to what they show.
LedNumber* Number(QWidget* parent, int digits, bool zeros, const QColor& color) {
  auto* n = layout::Bare(layout::Number(parent, digits, zeros, 0, color));
  // Two digits show 0..99; any other width shows 0..999.
  n->SetRange(0, digits == 2 ? 99 : 999);
  return n;
}

LedDigit* Digit(QWidget* parent, QChar c, const QColor& color) {
  return layout::Digit(parent, c, color, false);
}

}  // namespace

void TfrmPlayer::BuildPanel() {
  pnlPlayer = new Panel(this);
  wfView = new WaveformView(pnlPlayer);
  wfView->SetPositionSource(
      [this] { return Sound && (State() & stLoaded) ? Sound->ShownSeconds() : 0.0; });
  wfOverview = new WaveformOverview(pnlPlayer);
  // The overview tracks and jumps as the progress bar does, at the same fraction of the track.
  auto onBar = [this](int x) { return Nearest(wfOverview->FractionAt(x) * ledProgress->width()); };
  // The progress bar is passed as the sender, so the drag acts on it as if it had been pressed
  // directly.
  connect(wfOverview, &Control::OnMouseDown, this,
          [this, onBar](Control*, MouseButton b, ShiftState sh, int x, int y) {
            ledProgressMouseDown(ledProgress, b, sh, onBar(x), y);
          });
  connect(wfOverview, &Control::OnMouseMove, this,
          [this, onBar](Control*, ShiftState sh, int x, int y) {
            ledProgressMouseMove(ledProgress, sh, onBar(x), y);
          });
  connect(wfOverview, &Control::OnMouseUp, this,
          [this, onBar](Control*, MouseButton b, ShiftState sh, int x, int y) {
            ledProgressMouseUp(ledProgress, b, sh, onBar(x), y);
          });
  // Ticks at the display's rate; SetOwnWaveformTimer can turn it off when one timer serves both
  // decks.
  waveTimer_ = std::make_unique<UiTimer>([this] { WaveformTick(); }, WaveformInterval());
  waveTimer_->setEnabled(true);
  // The controls are laid out as under a caption 20 pixels high; the body starts below the
  // waveforms instead, so they move up by that much once built.
  body_ = new QWidget(pnlPlayer);
  QWidget* p = body_;
  // Zero-sized, so never seen: IsDeckA only tests whether playerA is visible.
  playerA = Place(new SpeedButton(p), 0, 0, 0, 0);
  PlayerB = Place(new SpeedButton(p), 0, 0, 0, 0);

  lblStatus = Place(Label(p, QStringLiteral("CLOSED"), theme::kLedGreen, true), 10, 20, 150, 24);
  lblBpm = Place(Label(p, QString(), theme::kLedAqua, true), 164, 20, 124, 24);
  lblKbit = Place(Label(p, QStringLiteral("0 Kbit"), theme::kText, false), 290, 23, 70, 18);
  lblSmpl = Place(Label(p, QStringLiteral("0 Smpls"), theme::kText, false), 360, 23, 80, 18);
  lblTrackname = Place(Label(p, QString(), theme::kText, true), 10, 50, 250, 24);
  lblTrackname->SetAlignment(Qt::AlignLeft | Qt::AlignVCenter);
  lblTrackname2 = Place(Label(p, QString(), theme::kText, true), 264, 50, 166, 24);
  lblTrackname2->SetAlignment(Qt::AlignLeft | Qt::AlignVCenter);
  ledMode = Place(Label(p, QStringLiteral("STEREO"), theme::kLedGreen, false), 370, 100, 60, 18);
  ledMode->setEnabled(false);
  lblAnalysis = Place(Label(p, QString(), theme::kLedAmber, false), 332, 118, 98, 18);
  lblAnalysis->SetAlignment(Qt::AlignRight | Qt::AlignVCenter);

  // Time: remaining and elapsed, minutes : seconds . hundredths.
  const QColor time = theme::kLedRed;
  Print(p, QStringLiteral("REMAINING"), 10, 80);
  Window(p, 10, 94, 142, 42);
  ledMin1 = Place(Number(p, 2, false, time), 16, 99, 44, 32);
  Place(Digit(p, QLatin1Char(':'), time), 59, 99, 12, 32);
  ledSec1 = Place(Number(p, 2, true, time), 70, 99, 44, 32);
  ledMSec1 = Place(Number(p, 2, true, time), 116, 107, 32, 24);
  Print(p, QStringLiteral("ELAPSED"), 176, 80);
  Window(p, 176, 94, 152, 42);
  ledMin2_1 = Place(Digit(p, QLatin1Char('0'), time), 182, 99, 22, 32);
  ledMin2_2 = Place(Digit(p, QLatin1Char('0'), time), 202, 99, 22, 32);
  Place(Digit(p, QLatin1Char(':'), time), 224, 99, 12, 32);
  ledSec2 = Place(Number(p, 2, true, time), 235, 99, 44, 32);
  ledMSec2 = Place(Number(p, 2, true, time), 281, 107, 32, 24);
  // Covers exactly the two time windows; showing it blanks the digits, which ShowLcd(false) does
  // while blinking.
  pnlLcd = Place(new Panel(p), 10, 94, 318, 42);
  pnlLcd->hide();

  // Position: loop marks over the progress bar, the bar, the buffer gauge.
  Panel1 = Place(new Panel(p), 10, 142, 420, 8);
  // The ten loop marks start hidden; ShowLoopMarks places and shows them.
  for (int i = 0; i < 10; ++i) {
    auto* mark = Place(new LedLamp(Panel1), 0, 1, 10, 6);
    mark->SetShape(LedLamp::Shape::Bar);
    mark->hide();
    ledL[static_cast<size_t>(i)] = mark;
  }
  ledProgress = Place(new LedGauge(p), 10, 152, 420, 16);
  ledProgress->SetHint(QStringLiteral("Left mouse btn=Set pos"));
  lblBuff = Print(p, QString(), 10, 174, 50);
  lblBuff->setText(QStringLiteral("Buffer"));
  levBuff = Place(new LedGauge(p), 56, 175, 160, 10);
  lblBuff->hide();
  levBuff->hide();

  // Cue lamps: odd numbers above, even below.
  Print(p, QStringLiteral("CUE"), 230, 174, 30);
  // Lamp 1 sits at (262,172) and lamp 2 below it at (262,188); lamp 19 is at (415,172). The tag is
  // the cue number that led1DblClick deletes.
  for (int n = 1; n <= 20; ++n) {
    auto* lamp = new LedLamp(p);
    const int col = (n - 1) / 2, row = (n - 1) % 2;
    lamp->setGeometry(262 + col * 17, 172 + row * 16, 14, 14);
    lamp->SetTag(n);
    connect(lamp, &Control::OnDblClick, this, [this](Control* s) { led1DblClick(s); });
    led[static_cast<size_t>(n - 1)] = lamp;
  }
  lblCueName = Place(Label(p, QString(), theme::kLedAmber, true), 262, 206, 168, 22);
  lblCueName->SetAlignment(Qt::AlignLeft | Qt::AlignVCenter);

  // Meters with their scale.
  levLeft = Place(new LevelMeter(p), 446, 20, 10, 190);
  levRight = Place(new LevelMeter(p), 480, 20, 10, 190);
  levRight->SetChannel(LevelMeter::Channel::Right);
  MMLevelScale1 = Place(new LevelScale(p), 457, 20, 22, 190);
  Print(p, QStringLiteral("L"), 446, 212, 10, 12, Qt::AlignCenter);
  Print(p, QStringLiteral("R"), 480, 212, 10, 12, Qt::AlignCenter);

  // Pitch: slider (minus at the top) and the three LED fields.
  sliderPitch = Place(new BitmapSlider(p), 520, 20, 48, 196);
  sliderPitch->SetRange(-5000, 5000);
  sliderPitch->SetPageSize(50);
  sliderPitch->SetInverted(true);
  sliderPitch->SetTickInterval(200);
  connect(sliderPitch, &BitmapSlider::OnChange, this, [this](Control* s) { sliderPitchChange(s); });
  lblMaxSpan = Print(p, QStringLiteral("+24"), 496, 200, 22, 12, Qt::AlignRight | Qt::AlignVCenter);
  lblMinSpan = Print(p, QStringLiteral("-24"), 496, 22, 22, 12, Qt::AlignRight | Qt::AlignVCenter);
  Print(p, QStringLiteral("PITCH %"), 500, 224, 78, 12, Qt::AlignCenter);
  const QColor pc = theme::kLedAmber;
  Window(p, 496, 238, 86, 32);
  ledMinus = Place(Digit(p, QLatin1Char(' '), pc), 500, 242, 16, 24);
  ledPitch = Place(Number(p, 2, false, pc), 514, 242, 32, 24);
  ledPitch->SetPoint(true);
  ledPitch2 = Place(Number(p, 2, true, pc), 547, 242, 32, 24);

  // Transport.
  btnCue = Place(Button<BitmapButton>(p, Glyph::Cue, QString(), QStringLiteral("Cue/Stop"), 1), 10,
                 232, 70, 54);
  btnCue->SetLedColor(theme::kLedAmber);
  btnControl =
      Place(Button<BitmapButton>(p, Glyph::PlayPause, QString(), QStringLiteral("Play/Pause"), 2),
            86, 232, 70, 54);
  struct Speed {
    SpeedButton** field;
    Glyph glyph;
    const char* hint;
    int tag;
  };
  // The tags select the action in btnControlClick; 32 and 33 also set StepCueBeat's direction.
  const Speed speed[] = {{&btnOpen, Glyph::Load, "Load track", 4},
                         {&btnPresetDn, Glyph::Previous, "Prev cue", 30},
                         {&btnPresetUp, Glyph::Next, "Next cue", 31},
                         {&btnSeekRew, Glyph::SeekRev, "Seek rev/Step Bpm", 32},
                         {&btnSeekFwd, Glyph::SeekFwd, "Seek fwd/Step Bpm", 33},
                         {&btnLoop, Glyph::Loop, "Create/Activate/Deactivate loop", 10},
                         {&btnBendDown, Glyph::Minus, "Bend down", 7},
                         {&btnBendUp, Glyph::Plus, "Bend up", 8},
                         {&btnResetPitch, Glyph::Reset, "Reset pitch", 9},
                         {&playerbtnInfo, Glyph::Info, "Show trackinfo", 0}};
  // The buttons are 33 pixels apart, so the tenth starts at 166 + 9 × 33 = 463 and ends at 493.
  int bx = 166;
  for (const Speed& s : speed) {
    *s.field = Place(Button<SpeedButton>(p, s.glyph, QString(), QString::fromLatin1(s.hint), s.tag),
                     bx, 246, 30, 26);
    bx += 33;
  }
  Print(p, QStringLiteral("LOAD  CUE-  CUE+   REV   FWD   LOOP  BEND-  BEND+  RESET  INFO"), 166,
        276, 330);
  btnLoop->SetLedColor(theme::kLedAqua);
  // Group 100 with all-up allowed makes INFO a toggle; ShowState reads the other deck's button to
  // keep only one down.
  playerbtnInfo->SetGroupIndex(100);
  playerbtnInfo->SetAllowAllUp(true);
  // Under the buffer gauge, left of the cue lamps: the deck stays as low as the transport.
  btnAutopitch = Place(Button<SpeedButton>(p, Glyph::None, QStringLiteral("MATCH"),
                                           QStringLiteral("Match pitch"), 0),
                       10, 198, 66, 24);
  btnSync = Place(Button<SpeedButton>(p, Glyph::None, QStringLiteral("SYNC"),
                                      QStringLiteral("Sync tempo and beats to the other deck"), 34),
                  80, 198, 66, 24);
  btnSync->SetLedColor(theme::kLedAqua);
  btnSync->SetGroupIndex(101);
  btnSync->SetAllowAllUp(true);
  btnKeyLock = Place(Button<SpeedButton>(p, Glyph::None, QStringLiteral("KEYLOCK"),
                                         QStringLiteral("Key lock"), 35),
                     150, 198, 74, 24);
  btnKeyLock->SetGroupIndex(135);
  btnKeyLock->SetAllowAllUp(true);

  // Clicks go to btnControlClick, and presses and releases of the hold buttons go to the mouse
  // handlers.
  for (ButtonBase* b :
       std::initializer_list<ButtonBase*>{btnCue, btnControl, btnOpen, btnResetPitch, btnLoop,
                                          btnPresetDn, btnPresetUp, btnSeekRew, btnSeekFwd}) {
    connect(b, &Control::OnClick, this, [this](Control* s) { btnControlClick(s); });
  }
  for (ButtonBase* b :
       std::initializer_list<ButtonBase*>{btnOpen, btnBendDown, btnBendUp, btnSeekRew, btnSeekFwd})
    ConnectHold(b);
  connect(btnAutopitch, &Control::OnClick, this, [this](Control* s) { btnAutopitchClick(s); });
  connect(btnSync, &Control::OnClick, this, [this](Control* s) { btnSyncClick(s); });
  // When sync lets go by itself, the button is lifted and the pitch and BPM readouts are redrawn.
  beatSync_.OnReleased = [this] {
    btnSync->SetDown(false);
    ShowPitch();
    ShowPitchedBpm();
  };
  connect(btnKeyLock, &Control::OnClick, this, [this](Control* s) { btnKeyLockClick(s); });
  connect(playerbtnInfo, &Control::OnClick, this, [this](Control* s) { playerbtnInfoClick(s); });
  connect(ledProgress, &Control::OnMouseDown, this,
          [this](Control* s, MouseButton b, ShiftState sh, int x, int y) {
            ledProgressMouseDown(s, b, sh, x, y);
          });
  connect(ledProgress, &Control::OnMouseMove, this,
          [this](Control* s, ShiftState sh, int x, int y) { ledProgressMouseMove(s, sh, x, y); });
  connect(ledProgress, &Control::OnMouseUp, this,
          [this](Control* s, MouseButton b, ShiftState sh, int x, int y) {
            ledProgressMouseUp(s, b, sh, x, y);
          });
  BuildBeatTools(p);
  // Runs after BuildBeatTools so its controls move too: lblStatus at y 20 ends at 0, the top of
  // the body.
  for (QWidget* w : body_->findChildren<QWidget*>(Qt::FindDirectChildrenOnly))
    w->move(w->x(), w->y() - kCaptionHeight);
}

void TfrmPlayer::ConnectHold(ButtonBase* button) {
  connect(button, &Control::OnMouseDown, this,
          [this](Control* s, MouseButton b, ShiftState sh, int x, int y) {
            btnControlMouseDown(s, b, sh, x, y);
          });
  connect(button, &Control::OnMouseUp, this,
          [this](Control* s, MouseButton b, ShiftState sh, int x, int y) {
            btnControlMouseUp(s, b, sh, x, y);
          });
}

std::chrono::milliseconds TfrmPlayer::WaveformInterval() {
  // As often as the screen shows a new picture, so the view moves without judder.
  const QScreen* screen = QGuiApplication::primaryScreen();
  // A missing or zero rate counts as 60 Hz.
  const double hz = screen && screen->refreshRate() > 0 ? screen->refreshRate() : 60.0;
  // 60 Hz gives 16 ms and 144 Hz gives 6 ms; 24 Hz would give 41 but is held to 33.
  return std::chrono::milliseconds(std::clamp(static_cast<int>(1000.0 / hz), 6, 33));
}

void TfrmPlayer::SetOwnWaveformTimer(bool on) {
  waveTimer_->setEnabled(on);
}

int TfrmPlayer::HeightFor(int viewHeight) {
  // With the default view of 72: 20 + 72 + 3 + 16 + 3 + 291 = 405 pixels.
  return kCaptionHeight + viewHeight + kWaveGap + kOverviewHeight + kWaveGap + kControlsHeight;
}

void TfrmPlayer::Arrange(int width, int viewHeight) {
  // The width is never below the controls' 584; at 1000 the body starts at (1000 - 584) / 2 = 208.
  width = std::max(width, kControlsWidth);
  viewHeight = std::max(viewHeight, 0);
  setFixedSize(width, HeightFor(viewHeight));
  pnlPlayer->setGeometry(0, 0, width, height());
  wfView->setGeometry(8, kCaptionHeight, width - 16, viewHeight);
  wfOverview->setGeometry(8, kCaptionHeight + viewHeight + kWaveGap, width - 16, kOverviewHeight);
  body_->setGeometry((width - kControlsWidth) / 2, height() - kControlsHeight, kControlsWidth,
                     kControlsHeight);
  lblBeats->setGeometry(width - 8 - 260, 1, 260, kCaptionHeight - 2);
  // Forgets the drawn overview column, so the next tick places the position again at the new
  // width.
  overviewColumn_ = -1;
}

void TfrmPlayer::ZoomWaveform(int steps) {
  // One ZoomIn or ZoomOut per step; 0 does nothing.
  for (; steps > 0; --steps) wfView->ZoomIn();
  for (; steps < 0; ++steps) wfView->ZoomOut();
}

double TfrmPlayer::CueSeconds(int n) const {
  return Sound ? Sound->CueSeconds(n) : 0.0;
}

void TfrmPlayer::ShowWaveform() {
  ApplyBeatGrid();
  // Reset so that an early return leaves no tempo recorded for the beat lines.
  waveBeatsBpm_ = -1;
  overviewColumn_ = -1;
  if (!analysis_ || analysis_->waveform.blocks.empty()) {
    wfView->SetTrack(nullptr);
    wfOverview->SetTrack(nullptr);
    // With an analysis but no blocks, the view shows NO WAVEFORM. A loaded track with no analysis
    // running shows NOT ANALYSED. Otherwise the view is blank, for example while the analysis
    // runs.
    QString why;
    if (analysis_)
      why = QStringLiteral("NO WAVEFORM");
    else if (Sound && (State() & stLoaded) && !AnalysisRunning())
      why = QStringLiteral("NOT ANALYSED");
    wfView->SetMessage(why);
    return;
  }
  auto track = std::make_shared<WaveformTrack>();
  track->blocks = analysis_->waveform.blocks;
  track->blockSeconds = analysis::WaveformSummary::kBlockMs * 0.001;
  track->overview = analysis_->waveform.overview;
  track->seconds = analysis_->seconds;
  const sync::Beats beats = DeckBeats();
  // A list of beats is drawn as given; otherwise a grid is built from the first beat and the
  // period.
  if (!beats.beats.empty()) {
    track->beats = beats.beats;
  } else if (beats.Known()) {
    // From the bar that holds the track's start (the analysed first beat starts a bar): its
    // first beats may lie before the start, where nothing is drawn.
    // Counted in phrases, so that the first beat drawn starts one too.
    track->barsPerPhrase = Sound ? Sound->BeatGrid.barsPerPhrase : 8;
    const int unit = track->beatsPerBar * track->barsPerPhrase;
    // With beatsPerBar 4 and barsPerPhrase 8 (unit 32), a first beat of 1.2 s and a period of 0.5
    // s: ceil(1.2 / 16) = 1, so first = -32 and drawing starts at -14.8 s, on a phrase start.
    const int first = -static_cast<int>(std::ceil(beats.firstBeat / (beats.period * unit))) * unit;
    for (int i = first; beats.firstBeat + i * beats.period < track->seconds; ++i)
      track->beats.push_back(beats.firstBeat + i * beats.period);
  }
  waveBeatsBpm_ = beats.bpm;
  wfView->SetMessage(QString());
  wfView->SetTrack(track);
  wfOverview->SetTrack(track);
}

void TfrmPlayer::ShowWaveMarks() {
  // Rebuilds the track whenever the deck's tempo differs from the one the beat lines were drawn
  // for.
  if (analysis_ && DeckBeats().bpm != waveBeatsBpm_) ShowWaveform();  // a tapped tempo
  WaveformMarks marks;
  for (int n = 1; n <= TVxSound::kCueCount; ++n)
    if (!Sound->CueIsEmpty(n)) marks.cues.emplace_back(n, CueSeconds(n));
  for (int k = 1; k <= TVxSound::kHotCues; ++k) marks.cueColors.push_back(HotCueColor(k));
  // Cue memories pair as odd and even: selecting 6 or 5 tests 5 and 6, and both names must start
  // with "{L" to show a loop.
  const int first = Sound->GetCueNr() % 2 == 1 ? Sound->GetCueNr() : Sound->GetCueNr() - 1;
  const TVXMP3Info& info = Sound->Info;
  if (first + 1 <= TVxSound::kCueCount &&
      info.GetStageName(first, ifStageName).rfind("{L", 0) == 0 &&
      info.GetStageName(first + 1, ifStageName).rfind("{L", 0) == 0) {
    marks.loopStart = CueSeconds(first);
    marks.loopEnd = CueSeconds(first + 1);
  }
  // A beat loop playing is the loop shown.
  if (const beats::Loop loop = Sound->ActiveLoop(); loop.Set() && Sound->SampleRate() > 0) {
    marks.loopStart = loop.start / Sound->SampleRate();
    marks.loopEnd = (loop.start + loop.length) / Sound->SampleRate();
  }
  // Pushed only on change, so a tick with unchanged marks repaints nothing.
  if (marks != wfView->Marks()) {
    wfView->SetMarks(marks);
    wfOverview->SetMarks(marks);
  }
}

bool TfrmPlayer::Moving() const {
  // A drag on the progress bar counts as moving, even on a stopped deck.
  return Sound && ((State() & (stPlaying | stSeekFwd | stSeekRev)) != 0 || Tracking);
}

void TfrmPlayer::WaveformTick() {
  if (!Sound || !(State() & stLoaded)) return;
  // The marks change only by the DJ's hand: looked at about ten times a second (each tick while
  // the deck stands, the console's ticks being ten a second then).
  if (waveTicks_++ % 6 == 0 || !Moving()) {
    ShowWaveMarks();
    ShowBeatTools();
  }
  ShowBeatCounter();
  wfView->FollowPosition();
  const double at = Sound->ShownSeconds();
  const double seconds = analysis_ ? analysis_->seconds : 0;
  // During a drag the drag itself sets the overview. A 180-second track at 45 s on a 400-pixel
  // overview gives column 100, and it is repainted only when the column changes.
  if (seconds > 0 && !Tracking) {
    const int column = static_cast<int>(at / seconds * wfOverview->width());
    if (column != overviewColumn_) {
      overviewColumn_ = column;
      wfOverview->SetPosition(at / seconds);
    }
  }
}

// ---------------------------------------------------------------------------------------------
// State and displays

void TfrmPlayer::ShowState(uint16_t s) {
  // The bits combine, so the caption can hold several words, such as "STOPPED (READY) ".
  host_.DeckStateChanged();
  QString t;
  if (s & stClosed) {
    t += QStringLiteral("CLOSED ");
    btnOpen->setEnabled(true);
    playerbtnInfo->setEnabled(false);
    ShowLcd(true);
  }
  if (s & stPlaying)
    t += host_.MixStartDown() ? QStringLiteral("PLAYING (AUTO) ") : QStringLiteral("PLAYING ");
  if (s & stPaused) {
    t += QStringLiteral("PAUSED ");
    playerbtnInfo->setEnabled(false);
    btnSeekRew->setEnabled(true);
    btnSeekFwd->setEnabled(true);
    ShowLcd(true);
    UpdateTransportButtons();
  }
  if (s & stStopped) {
    TfrmPlayer* other = host_.OtherDeck(*this);
    // INFO stays off while the other deck's INFO is down.
    playerbtnInfo->setEnabled(!(other && other->playerbtnInfo->Down()));
    host_.SetStandbyEnabled(!host_.AnyPlayerPlaying());
    t += QStringLiteral("STOPPED ");
    const bool locked = Locked();
    btnSeekFwd->setEnabled(!locked);
    // Seeking backwards also needs the ready bit.
    btnSeekRew->setEnabled(!locked && (s & stReady));
    btnOpen->setEnabled(true);
    levBuff->SetPosition(100);
    ShowLcd(true);
    UpdateTransportButtons();
    if (s & stReady)
      t += QStringLiteral("(READY) ");
    else if (Sound && Sound->AutoCue)
      t += QStringLiteral("(AUTO CUED) ");
  }
  if (s & stBending) t += QStringLiteral("BENDING ");
  if (s & stPlaying) {
    playerbtnInfo->setEnabled(false);
    btnOpen->setEnabled(false);
    host_.SetStandbyEnabled(false);
    if (!(s & stReady)) {
      levBuff->hide();
      lblBuff->hide();
    }
    UpdateTransportButtons();
  }
  // A seek shows plain wording only when neither fast nor fine is set.
  const bool fast = s & stFast, fine = s & stFine;
  if ((s & stSeekRev) && !fast && !fine) t += QStringLiteral("SEEKREVERSE ");
  if ((s & stSeekFwd) && !fast && !fine) t += QStringLiteral("SEEKFORWARD ");
  if ((s & stSeekRev) && fast) t += QStringLiteral("SEEKFASTREVERSE ");
  if ((s & stSeekFwd) && fast) t += QStringLiteral("SEEKFASTFORWARD ");
  if ((s & stSeekRev) && fine) t += QStringLiteral("SEEKFINEREVERSE ");
  if ((s & stSeekFwd) && fine) t += QStringLiteral("SEEKFINEFORWARD ");
  // EDIT means playing without the ready bit and without seeking.
  if ((s & stPlaying) && !(s & (stReady | stSeekRev | stSeekFwd))) t += QStringLiteral("(EDIT) ");
  if (s & stLooping) t += QStringLiteral(" (LOOPING)");
  if (s & stBusy) t += QStringLiteral("BUSY");
  lblStatus->SetCaption(t);
  // Painted at once rather than at the next event pass.
  lblStatus->repaint();
  if (s & stLoaded) ShowPitch();
}

void TfrmPlayer::ShowTimes(int RemainSec, int ElapsedSec) {
  ledMin1->SetValue(RemainSec / 60);
  ledSec1->SetValue(RemainSec % 60);
  ledMSec1->SetValue(0);
  // For 754 s elapsed: 12 minutes gives the digits 1 and 2, and the seconds show 34; hundredths
  // show 0.
  ledMin2_1->SetValue(ElapsedSec / 60 / 10);
  ledMin2_2->SetValue(ElapsedSec / 60 % 10);
  ledSec2->SetValue(ElapsedSec % 60);
  ledMSec2->SetValue(0);
}

void TfrmPlayer::ShowElapsed(int Min, int Sec, int Hundredths, int Percent) {
  ShowSyncedPitch();
  if (!Tracking) {
    // A negative second or hundredth puts '-' in the minutes' tens digit; the other digits show
    // absolute values.
    if (Sec < 0 || Hundredths < 0)
      ledMin2_1->SetChar(QLatin1Char('-'));
    else
      ledMin2_1->SetValue(Min / 10);
    ledMin2_2->SetValue(std::abs(Min % 10));
    ledSec2->SetValue(std::abs(Sec));
    ledMSec2->SetValue(std::abs(Hundredths));
    ledProgress->SetPosition(Percent);
  }
  // Ten steps per buffered second: 4 s gives 40.
  if (Sound) levBuff->SetPosition(Sound->BufferedSec * 10);
}

void TfrmPlayer::ShowRemaining(int Min, int Sec, int Hundredths, int) {
  // During a drag the drag writes the remaining time, and the cover stays off.
  if (Tracking) {
    ShowLcd(true);
    return;
  }
  ledMin1->SetValue(Min);
  ledSec1->SetValue(Sec);
  ledMSec1->SetValue(std::abs(Hundredths));
  // The settings cost a look at the file each: outside a playing track's last seconds they
  // matter only while the cover is up.
  const bool lastSeconds = (State() & stPlaying) && Min == 0 && Sec >= 1;
  if (!lastSeconds && pnlLcd->isHidden()) return;
  if (!host_.Settings().ReadBool(kGeneral, kLcdBlink, kLcdBlinkDefault)) return;
  const int window = host_.Settings().ReadInteger(kGeneral, kBlinkRemain, kBlinkRemainDefault);
  if (lastSeconds && Sec < window) {
    // The count runs 0..9: the cover goes up at 0 and down at 5, so one blink spans ten calls.
    BlinkCount = (BlinkCount + 1) % 10;
    if (BlinkCount == 0)
      ShowLcd(false);
    else if (BlinkCount == 5)
      ShowLcd(true);
  } else {
    ShowLcd(true);
  }
}

void TfrmPlayer::ShowLcd(bool On) {
  // On means the digits show, with the cover hidden.
  pnlLcd->setVisible(!On);
}

void TfrmPlayer::ResetMeters() {
  levLeft->Reset();
  levRight->Reset();
  // Also resets the console's main meters for this deck, where the host has them.
  for (bool left : {true, false})
    if (LevelMeter* m = host_.MainMeter(*this, left)) m->Reset();
}

void TfrmPlayer::ShowLevels(const uint8_t* Data) {
  // Meters drop unless data arrived while playing or paused.
  if (!Data || !Sound || !(State() & (stPlaying | stPaused))) {
    ResetMeters();
    return;
  }
  // A block alignment of 0 counts as 1; ScopeLength 1024 at alignment 4 gives 4096 bytes.
  const size_t bytes = size_t(Sound->ScopeLength) * std::max<uint16_t>(TrackFormat.blockAlign, 1);
  levLeft->SetSamples(Data, bytes);
  levRight->SetSamples(Data, bytes);
  // The main meters are scaled by this deck's fader percent; the deck's own meters are not.
  const int scale = host_.FaderPercent(*this);
  for (bool left : {true, false})
    if (LevelMeter* m = host_.MainMeter(*this, left)) m->SetSamples(Data, bytes, scale);
}

void TfrmPlayer::ShowStageText(const std::string& Text) {
  lblBpm->SetCaption(QStringLiteral("BPM:") + Q(Text));
}

// ---------------------------------------------------------------------------------------------
// Position drag

void TfrmPlayer::ledProgressMouseDown(Control* Sender, MouseButton Button, ShiftState Shift, int X,
                                      int Y) {
  // Only a plain left press, as Shift.LeftAlone() reports, on a playing or stopped deck that is
  // not paused.
  if (Button != MouseButton::Left || !Shift.LeftAlone() || !Sound) return;
  const uint16_t s = State();
  if ((s & stPaused) || !(s & (stPlaying | stStopped))) return;
  Tracking = true;
  // Moves at once, so a click without a drag still sets the shown position.
  ledProgressMouseMove(Sender, Shift, X, Y);
}

void TfrmPlayer::ledProgressMouseMove(Control*, ShiftState, int X, int) {
  if (!Tracking || !Sound) return;
  // The caption is set once per drag.
  if (!lblStatus->Caption().contains(QStringLiteral("TRACKING")))
    lblStatus->SetCaption(QStringLiteral("TRACKING..."));
  const int percent = ledProgress->PercentAt(X);
  ledProgress->SetPosition(percent);
  wfOverview->SetPosition(percent * 0.01);
  const int length = Sound->LengthSec();
  // A 240-second track at 25 % gives 60 s elapsed and 180 s remaining.
  const int elapsed = Nearest(length * percent * 0.01);
  ShowTimes(length - elapsed, elapsed);
}

void TfrmPlayer::ledProgressMouseUp(Control* Sender, MouseButton, ShiftState, int, int) {
  if (!Tracking) return;
  // Guards the sender in case it is destroyed before a queued command runs.
  QPointer<Control> sender(Sender);
  // Tracking stays true until the command runs, so elapsed updates cannot overwrite the dragged
  // display in the meantime.
  Run([this, sender] {
    // If the stream cannot play from the position, the bar and times go back to 0 and the state
    // caption is redrawn over "TRACKING...".
    if (Sound && !Sound->posplay(ledProgress->Position())) {
      ledProgress->SetPosition(0);
      ledProgressMouseMove(sender, {}, 0, 0);
      ShowState(State());
    }
    Tracking = false;
    levBuff->hide();
    lblBuff->hide();
  });
}

}  // namespace vx
