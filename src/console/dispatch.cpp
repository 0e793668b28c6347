// The console's bars, the shared button handlers, standby, configuration mode, the Record
// case preview player and the window drag.
#include <QApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QListWidget>
#include <QMouseEvent>
#include <QSizeGrip>
#include <QStackedWidget>
#include <QTimer>

#include "config/settings_keys.h"
#include "console/about.h"
#include "console/main.h"
#include "console/mixer_curves.h"
#include "controls/dialogs.h"
#include "controls/theme.h"
#include "engine/soundengine.h"
#include "engine/vx_sound_device.h"
#include "platform/files.h"
#include "platform/shell_link.h"

namespace vx {
namespace {

const QString kTitle = QStringLiteral("Vinyra");

// Creates a SpeedButton on the parent with its object name, caption, tag and geometry; an empty
// hint is left unset. The tag is what btnMixCtrlClick and the mouse handlers switch on once Wire
// connects the button.
SpeedButton* Speed(QWidget* parent, const char* name, const QString& caption, int tag,
                   const QString& hint, QRect geometry) {
  auto* b = new SpeedButton(parent);
  b->setObjectName(QString::fromLatin1(name));
  b->SetCaption(caption);
  b->SetTag(tag);
  if (!hint.isEmpty()) b->SetHint(hint);
  b->setGeometry(geometry);
  return b;
}

// Lamps always start dark; the owning code lights them (Standby for ledStby, the Auto buttons for
// ledPilot and ledAuplay).
LedLamp* Lamp(QWidget* parent, const char* name, const QColor& color, QRect geometry) {
  auto* l = new LedLamp(parent);
  l->setObjectName(QString::fromLatin1(name));
  l->SetColor(color);
  l->SetLit(false);
  l->setGeometry(geometry);
  return l;
}

// Bold 13-point text with 3 pixels of letter spacing in the theme's accent colour. BuildTopBar
// installs the window's event filter on both plates, so they also act as the handles for dragging
// the frameless window.
QLabel* NamePlate(QWidget* parent, const char* name, const QString& text, QRect geometry) {
  auto* l = new QLabel(text, parent);
  l->setObjectName(QString::fromLatin1(name));
  QFont f = l->font();
  f.setBold(true);
  f.setPointSizeF(13);
  f.setLetterSpacing(QFont::AbsoluteSpacing, 3);
  l->setFont(f);
  QPalette pal = l->palette();
  pal.setColor(QPalette::WindowText, theme::kAccent);
  l->setPalette(pal);
  l->setGeometry(geometry);
  return l;
}

// Toggle buttons: down on one click, up on the next.
void Toggle(ButtonBase* b, int group) {
  // Every top-bar toggle gets a group number of its own (101 to 104). PILOT, PLAY and SHFL share
  // group 1 and MIX has group 2.
  b->SetGroupIndex(group);
  b->SetAllowAllUp(true);
}

}  // namespace

// Sliders and jog wheels only report value changes to sliderControlChange and return early, so
// they never get click or mouse handlers. Every other control sends click, press and release to
// the shared handlers, which branch on the control's tag.
void TfrmMain::Wire(Control* c) {
  if (auto* s = qobject_cast<BitmapSlider*>(c)) {
    connect(s, &BitmapSlider::OnChange, this, [this](Control* x) { sliderControlChange(x); });
    return;
  }
  if (auto* w = qobject_cast<JogWheel*>(c)) {
    connect(w, &JogWheel::OnChange, this, [this](Control* x) { sliderControlChange(x); });
    return;
  }
  connect(c, &Control::OnClick, this, [this](Control* x) { btnMixCtrlClick(x); });
  connect(c, &Control::OnMouseDown, this,
          [this](Control* x, MouseButton b, ShiftState s, int px, int py) {
            btnMixCtrlMouseDown(x, b, s, px, py);
          });
  connect(c, &Control::OnMouseUp, this,
          [this](Control* x, MouseButton b, ShiftState s, int px, int py) {
            btnMixCtrlMouseUp(x, b, s, px, py);
          });
}

// The offsets from the right edge used here must match the ones in LayoutBars, which repeats them
// on every resize. With w = 1200 the clock starts at x 910, CFG at 1030, the info button at 1067,
// standby at 1104 and exit at 1151.
void TfrmMain::BuildTopBar() {
  const int w = width();
  pnlTop = new Panel(this);
  pnlTop->setObjectName(QStringLiteral("pnlTop"));
  pnlTop->setGeometry(0, 0, w, kTopHeight);
  Image3 = NamePlate(pnlTop, "Image3", QStringLiteral("VINYRA"), QRect(12, 6, 220, 32));
  Image4 = NamePlate(pnlTop, "Image4", QStringLiteral("DJ PLAYER"), QRect(w / 2 - 60, 6, 200, 32));
  for (QLabel* l : {Image3, Image4}) l->installEventFilter(this);
  ledClkHour = new LedNumber(pnlTop);
  ledClkHour->setObjectName(QStringLiteral("ledClkHour"));
  // The range 0 to 100 covers both the 24-hour values and the 12-hour values 1 to 12 that
  // UpdateClock sets. Only the minutes pad with a leading zero.
  ledClkHour->SetRange(0, 100);
  ledClkHour->SetDigits(2);
  ledClkHour->setGeometry(w - 290, 8, 40, 28);
  ledClkColon = new LedDigit(pnlTop);
  ledClkColon->setObjectName(QStringLiteral("ledClkColon"));
  ledClkColon->SetChar(QLatin1Char(':'));
  ledClkColon->setGeometry(w - 250, 8, 14, 28);
  ledClkMin = new LedNumber(pnlTop);
  ledClkMin->setObjectName(QStringLiteral("ledClkMin"));
  ledClkMin->SetRange(0, 100);
  ledClkMin->SetDigits(2);
  ledClkMin->SetLeadingZeros(true);
  ledClkMin->setGeometry(w - 236, 8, 40, 28);
  btnCfg = Speed(pnlTop, "btnCfg", QStringLiteral("CFG"), 4, QStringLiteral("Configuration"),
                 QRect(w - 170, 8, 34, 28));
  Toggle(btnCfg, 101);
  btnInfo = Speed(pnlTop, "btnInfo", QString(), 3, QStringLiteral("About Vinyra"),
                  QRect(w - 170 + 37, 8, 34, 28));
  btnInfo->SetGlyph(Glyph::Info);
  btnStby = Speed(pnlTop, "btnStby", QString(), 2, QStringLiteral("Standby: only the top bar"),
                  QRect(w - 170 + 74, 8, 34, 28));
  btnStby->SetGlyph(Glyph::Power);
  Toggle(btnStby, 102);
  // The lamp sits on the button's top-right corner, one pixel inside its right edge, so the two
  // move together in LayoutBars.
  ledStby =
      Lamp(pnlTop, "ledStby", theme::kLedRed, QRect(btnStby->geometry().right() - 1, 4, 8, 8));
  btnExit = Speed(pnlTop, "btnExit", QString(), 1, QStringLiteral("Exit"),
                  QRect(btnStby->x() + 47, 8, 34, 28));
  btnExit->SetGlyph(Glyph::Close);
  for (Control* c : std::initializer_list<Control*>{btnCfg, btnInfo, btnStby, btnExit}) Wire(c);
  // The REC and AIR builders place their controls on pnlTop, so they must run after it exists;
  // both also read width() for their x.
  BuildRecordControls();
  BuildBroadcastControls();
}

// This runs before the bars are built too, so it returns until both panels exist; btnRec, the
// clock and the rest are assumed to exist once pnlTop and pnlBottom do.
void TfrmMain::LayoutBars() {
  // Everything on the bars keeps its distance to the window's edge (or middle).
  if (!pnlTop || !pnlBottom) return;
  const int w = width();
  pnlTop->setGeometry(0, 0, w, kTopHeight);
  Image4->move(w / 2 - 60, Image4->y());
  ledClkHour->move(w - 290, 8);
  ledClkColon->move(w - 250, 8);
  ledClkMin->move(w - 236, 8);
  btnCfg->move(w - 170, 8);
  btnInfo->move(w - 170 + 37, 8);
  btnStby->move(w - 170 + 74, 8);
  ledStby->move(btnStby->geometry().right() - 1, 4);
  btnExit->move(btnStby->x() + 47, 8);
  // REC keeps 438 pixels from the right edge, as in BuildRecordControls: at w = 1200 it sits at
  // 762 and its time label at 808.
  btnRec->move(w - 438, 8);
  ledRec->move(btnRec->geometry().right() - 1, 4);
  lblRec->move(w - 438 + 46, 12);
  // This places the AIR button, its time label and the per-stream lamps StartBroadcast created; it
  // does nothing until btnAir exists.
  LayoutBroadcastControls();
  pnlBottom->resize(w, kBottomHeight);
  pnlMessage->resize(w - 70, kBottomHeight - 6);
  ledMidi->move(w - 45, 7);
  // The grip keeps 2 pixels of margin in the bottom-right corner of the bottom bar whatever the
  // width.
  sizeGrip_->setGeometry(w - 18, kBottomHeight - 18, 16, 16);
}

void TfrmMain::BuildRecordControls() {
  // Between the name plate and the clock.
  const int x = width() - 438;
  btnRec = Speed(pnlTop, "btnRec", QStringLiteral("REC"), kRecTag,
                 QStringLiteral("Record the main output (Ctrl+R)"), QRect(x, 8, 40, 28));
  Toggle(btnRec, 103);
  ledRec = Lamp(pnlTop, "ledRec", theme::kLedRed, QRect(btnRec->geometry().right() - 1, 4, 8, 8));
  lblRec = new LedLabel(pnlTop);
  lblRec->setObjectName(QStringLiteral("lblRec"));
  lblRec->setGeometry(x + 46, 12, 96, 20);
  Wire(btnRec);
}

// kAirOffset fixes the x of AIR. The stream lamps StartBroadcast adds line up from x + 46 in
// 10-pixel steps at y 5, above the time label at y 16.
void TfrmMain::BuildBroadcastControls() {
  // Left of REC, with room for the lamps of the streams (broadcasting.cpp) and the time.
  const int x = width() - kAirOffset;
  btnAir = Speed(pnlTop, "btnAir", QStringLiteral("AIR"), kAirTag,
                 QStringLiteral("Stream the main output live (Ctrl+B)"), QRect(x, 8, 40, 28));
  Toggle(btnAir, 104);
  lblAir = new LedLabel(pnlTop);
  lblAir->setObjectName(QStringLiteral("lblAir"));
  lblAir->setGeometry(x + 46, 16, 62, 18);
  Wire(btnAir);
}

// The right-hand column starts 196 pixels from the edge and is 190 wide: Preview from y 4 to 122,
// Auto from y 126 to 212. CreateRecordCase fills the width that remains on the left (width − 206).
void TfrmMain::BuildRecordCaseRow() {
  pnlRecordcase = new Panel(this);
  pnlRecordcase->setObjectName(QStringLiteral("pnlRecordcase"));
  pnlRecordcase->setGeometry(0, 0, width(), kCaseMinHeight);
  // The Record case itself reads its group files through the settings store, which exists
  // only from FormActivate on; it is created there (CreateRecordCase).
  pnlCasePlayer = new Panel(pnlRecordcase, QStringLiteral("Preview"));
  pnlCasePlayer->setObjectName(QStringLiteral("pnlCasePlayer"));
  const int right = width() - 196;
  pnlCasePlayer->setGeometry(right, 4, 190, 118);
  auto* p = pnlCasePlayer;
  pnlCaseStatus = new LedLabel(p);
  pnlCaseStatus->setObjectName(QStringLiteral("pnlCaseStatus"));
  pnlCaseStatus->setGeometry(6, 20, 178, 20);
  ledCaseProgress = new LedGauge(p);
  ledCaseProgress->setObjectName(QStringLiteral("ledCaseProgress"));
  ledCaseProgress->SetHint(QStringLiteral("Left mouse btn=Set pos"));
  ledCaseProgress->setGeometry(6, 46, 178, 14);
  // Pressing on the gauge starts tracking, moving drags the shown position, and releasing seeks
  // the preview player there.
  connect(ledCaseProgress, &Control::OnMouseDown, this,
          [this](Control* c, MouseButton b, ShiftState s, int x, int y) {
            ledCaseProgressMouseDown(c, b, s, x, y);
          });
  connect(ledCaseProgress, &Control::OnMouseMove, this,
          [this](Control* c, ShiftState s, int x, int y) { ledCaseProgressMouseMove(c, s, x, y); });
  connect(ledCaseProgress, &Control::OnMouseUp, this,
          [this](Control* c, MouseButton b, ShiftState s, int x, int y) {
            ledCaseProgressMouseUp(c, b, s, x, y);
          });
  // Tags 19 and 20 act on click. Tags 21 and 22 act only on press and release, so searching lasts
  // while the button is held.
  btnCaseRev = Speed(p, "btnCaseRev", QString(), 21, QStringLiteral("Search back (right: fast)"),
                     QRect(6, 68, 40, 30));
  btnCaseRev->SetGlyph(Glyph::SeekRev);
  btnCasePlay = Speed(p, "btnCasePlay", QString(), 20,
                      QStringLiteral("Pre-listen the marked track"), QRect(50, 68, 40, 30));
  btnCasePlay->SetGlyph(Glyph::Play);
  btnCaseStop = Speed(p, "btnCaseStop", QString(), 19, QStringLiteral("Stop pre-listening"),
                      QRect(94, 68, 40, 30));
  btnCaseStop->SetGlyph(Glyph::Stop);
  btnCaseFwd = Speed(p, "btnCaseFwd", QString(), 22, QStringLiteral("Search ahead (right: fast)"),
                     QRect(138, 68, 40, 30));
  btnCaseFwd->SetGlyph(Glyph::SeekFwd);
  for (Control* c :
       std::initializer_list<Control*>{btnCaseRev, btnCasePlay, btnCaseStop, btnCaseFwd})
    Wire(c);
  // Closed state at the start: PLAY is enabled, while search and stop are disabled until the
  // preview plays.
  ShowCaseStatus(stClosed);

  pnlAuto = new Panel(pnlRecordcase, QStringLiteral("Auto"));
  pnlAuto->setObjectName(QStringLiteral("pnlAuto"));
  pnlAuto->setGeometry(right, 126, 190, 86);
  btnPilot = Speed(pnlAuto, "btnPilot", QStringLiteral("PILOT"), 30, QStringLiteral("Auto pilot"),
                   QRect(6, 22, 56, 26));
  btnAuplay = Speed(pnlAuto, "btnAuplay", QStringLiteral("PLAY"), 31, QStringLiteral("Auto play"),
                    QRect(66, 22, 56, 26));
  btnShfl = Speed(pnlAuto, "btnShfl", QStringLiteral("SHFL"), 32, QStringLiteral("Shuffle"),
                  QRect(126, 22, 56, 26));
  for (SpeedButton* b : {btnPilot, btnAuplay, btnShfl}) Toggle(b, 1);
  btnMixStart = Speed(pnlAuto, "btnMixStart", QStringLiteral("MIX"), 33,
                      QStringLiteral("Start the other deck"), QRect(6, 54, 56, 26));
  Toggle(btnMixStart, 2);
  // ledPilot and ledAuplay light for the Auto buttons; cases 31 and 32 of btnMixCtrlClick put them
  // out again.
  ledPilot = Lamp(pnlAuto, "ledPilot", theme::kLedGreen, QRect(70, 58, 12, 12));
  ledAuplay = Lamp(pnlAuto, "ledAuplay", theme::kLedGreen, QRect(90, 58, 12, 12));
  for (Control* c : std::initializer_list<Control*>{btnPilot, btnAuplay, btnShfl}) Wire(c);
}

void TfrmMain::BuildBottomBar() {
  pnlBottom = new Panel(this);
  pnlBottom->setObjectName(QStringLiteral("pnlBottom"));
  pnlBottom->setGeometry(0, 0, width(), kBottomHeight);
  pnlMessage = new LedLabel(pnlBottom);
  pnlMessage->setObjectName(QStringLiteral("pnlMessage"));
  pnlMessage->setGeometry(6, 3, width() - 70, kBottomHeight - 6);
  // The MIDI lamp keeps 45 pixels from the right edge, matching LayoutBars.
  ledMidi = Lamp(pnlBottom, "ledMidi", theme::kLedGreen, QRect(width() - 45, 7, 12, 12));
  // The window has no frame: the corner grip resizes it.
  sizeGrip_ = new QSizeGrip(pnlBottom);
  sizeGrip_->setObjectName(QStringLiteral("sizeGrip"));
  sizeGrip_->setGeometry(width() - 18, kBottomHeight - 18, 16, 16);
}

// Dereferences settings_, so it must not run before the settings store exists. The 206 pixels kept
// free on the right hold the Preview and Auto panels.
void TfrmMain::CreateRecordCase() {
  recordCase = new RecordCase(*settings_, *this, pnlRecordcase);
  recordCase->setObjectName(QStringLiteral("recordCase"));
  recordCase->SetEntryDragMime(QString::fromLatin1(TfrmPlayer::kListMime));
  recordCase->setGeometry(4, 4, width() - 206, pnlRecordcase->height() - 8);
  // The Record case runs its own clicks; the held right button pages through the lists here.
  for (SpeedButton* b : {recordCase->btnCaseUp, recordCase->btnCaseDn}) {
    connect(b, &Control::OnMouseDown, this,
            [this](Control* x, MouseButton m, ShiftState s, int px, int py) {
              btnMixCtrlMouseDown(x, m, s, px, py);
            });
    connect(b, &Control::OnMouseUp, this,
            [this](Control* x, MouseButton m, ShiftState s, int px, int py) {
              btnMixCtrlMouseUp(x, m, s, px, py);
            });
  }
}

// ---------------------------------------------------------------------------------------------
// Shared handlers

void TfrmMain::btnMixCtrlClick(Control* Sender) {
  if (!Sender) return;
  // Any tag at or above kFxTag goes to the effects handler and never reaches the switch, so the
  // switch's tags must stay below it.
  if (Sender->Tag() >= kFxTag) {
    FxButtonClick(Sender);
    return;
  }
  // No track info reference to clear here: the window drops it itself when it closes
  // (ForgetTrackInfo), so it never outlives the deck's info button.
  switch (Sender->Tag()) {
    case 1:
      // The window closes only when FormClose agrees.
      if (FormClose()) close();
      break;
    case 2:
      // Reads the button state after the click has already toggled it.
      Standby(btnStby->Down());
      break;
    case 3:
      CurrentDialogs().Tell(this, AboutTitle(), AboutText(), QMessageBox::Information);
      break;
    case kRecTag:
      RecClick();
      break;
    case kAirTag:
      AirClick();
      break;
    case 4:
      // Entering happens only when the button went down with no configuration form, and leaving
      // only when it went up with one. A stray click therefore never builds a second form or drops
      // a missing one. EnterConfiguration can still refuse and put the button back up.
      if (btnCfg->Down() && !frmCfg)
        EnterConfiguration();
      else if (!btnCfg->Down() && frmCfg)
        LeaveConfiguration();
      break;
    case 5:
      sliderMonBal->SetPosition(0);
      break;
    case 6:
      sliderMainBal->SetPosition(0);
      break;
    case 7:
    case 8:
      // Tags 7 and 8 share CueSwitch, which receives the tag itself to tell them apart.
      CueSwitch(Sender->Tag());
      break;
    case 9:
      sliderCross->SetPosition(0);
      break;
    case 10:
    case 11:
    case 12:
    case 13:
    case 14:
    case 15:
    case 16:
    case 17:
    case 18:
    case 23:
    case 24:
      // These tags belong to the record case's own buttons; before CreateRecordCase has run they
      // do nothing.
      if (recordCase) recordCase->btnCaseCtrlClick(Sender->Tag());
      break;
    case 19:
      // Goes through RunCase because the preview player's lock may be busy. The command checks
      // again that it is still playing when it finally runs.
      if (btnCaseStop->isEnabled())
        RunCase([this] {
          if (CasePlayer && (CasePlayer->GetState() & stPlaying)) CasePlayer->stop();
        });
      break;
    case 20:
      PreviewPlay();
      break;
    case 30:
      PilotClick();
      break;
    case kStripKillTag:
    case kStripKillTag + 1:
    case kStripKillTag + 2:
    case kStripKillTag + 3:
    case kStripKillTag + 4:
    case kStripKillTag + 5:
      // Three kill buttons per strip: the offset divided by 3 gives the strip, e.g. kStripKillTag
      // + 4 → 4 / 3 = strip 1.
      ApplyStrip((Sender->Tag() - kStripKillTag) / 3);
      break;
    case 31:
      // PLAY (31) and SHFL (32) only show a notice and put their button back up.
      if (btnAuplay->isEnabled()) {
        CurrentDialogs().Tell(this, kTitle, QStringLiteral("Diabled, comming later"),
                              QMessageBox::Information);
        btnAuplay->SetDown(false);
        ledAuplay->SetLit(false);
      }
      break;
    case 32:
      if (btnShfl->isEnabled()) {
        CurrentDialogs().Tell(this, kTitle, QStringLiteral("Diabled, comming later"),
                              QMessageBox::Information);
        btnShfl->SetDown(false);
        ledPilot->SetLit(false);
      }
      break;
    default:
      break;
  }
}

// A held right button on tags 10 and 11 pages by ten entries. With the wait list shown it sends
// PageUp or PageDown to the list and copies the current row, 1-based with 0 for none, into
// ledCasePos. Otherwise it moves the group selection by ten. The button is drawn pressed even
// without a record case, so the release in btnMixCtrlMouseUp always has something to undo.
void TfrmMain::btnMixCtrlMouseDown(Control* Sender, MouseButton Button, ShiftState, int, int) {
  if (!Sender) return;
  auto* b = qobject_cast<ButtonBase*>(Sender);
  const int tag = Sender->Tag();
  if ((tag == 10 || tag == 11) && Button == MouseButton::Right) {
    ShowButtonPressed(b, true);
    if (!recordCase) return;
    if (WaitListDown()) {
      QKeyEvent key(QEvent::KeyPress, tag == 10 ? Qt::Key_PageUp : Qt::Key_PageDown,
                    Qt::NoModifier);
      QApplication::sendEvent(recordCase->lbWaitlist, &key);
      const QListWidgetItem* item = recordCase->lbWaitlist->currentItem();
      recordCase->ledCasePos->SetValue(item ? recordCase->lbWaitlist->row(item) + 1 : 0);
    } else {
      recordCase->nbGroups->MoveSelection(tag == 10 ? -10 : 10);
    }
    return;
  }
  if (tag != 21 && tag != 22) return;
  // Search starts only on the enabled search buttons while the preview actually plays.
  if (!Sender->isEnabled() || !CasePlayer || !(CasePlayer->GetState() & stPlaying)) return;
  const bool fwd = tag == 22;
  // A right-button press is drawn pressed by hand here and released by hand in btnMixCtrlMouseUp.
  // A left button gives normal search, a right button fast search, and other buttons nothing.
  if (Button == MouseButton::Right) ShowButtonPressed(b, true);
  if (Button != MouseButton::Left && Button != MouseButton::Right) return;
  const bool fast = Button == MouseButton::Right;
  RunCase([this, fwd, fast] {
    if (!CasePlayer) return;
    if (fwd)
      fast ? CasePlayer->SeekFwdFastStart() : CasePlayer->SeekFwdStart();
    else
      fast ? CasePlayer->SeekRevFastStart() : CasePlayer->SeekRevStart();
  });
}

void TfrmMain::btnMixCtrlMouseUp(Control* Sender, MouseButton Button, ShiftState, int, int) {
  if (!Sender) return;
  auto* b = qobject_cast<ButtonBase*>(Sender);
  const int tag = Sender->Tag();
  if ((tag == 10 || tag == 11) && Button == MouseButton::Right) {
    ShowButtonPressed(b, false);
    return;
  }
  // The stop is queued on any release of tags 21 and 22, even when the press started no search.
  if (tag != 21 && tag != 22) return;
  RunCase([this, tag] {
    if (CasePlayer) tag == 22 ? CasePlayer->SeekFwdStop() : CasePlayer->SeekRevStop();
  });
  if (Button == MouseButton::Right) ShowButtonPressed(b, false);
}

// A deck whose loop button is down gets it lifted and its click handler run, so it leaves the loop
// exactly as on a user click. Loop marks and state are then redrawn on both decks either way.
void TfrmMain::CancelLoops() {
  for (TfrmPlayer* d : {PlayerA.get(), PlayerB.get()}) {
    if (!d) continue;
    if (d->btnLoop->Down()) {
      d->btnLoop->SetDown(false);
      d->btnControlClick(d->btnLoop);
    }
    d->ShowLoopMarks();
    d->ShowState(d->State());
  }
}

// ---------------------------------------------------------------------------------------------
// Standby and configuration mode

void TfrmMain::Standby(bool down) {
  // Standby fixes the window's height to the top bar's and marks the modules hidden. Leaving
  // standby hands the layout back to ArrangeModules.
  ledStby->SetLit(down);
  if (down) {
    modulesShown_ = false;
    setFixedHeight(pnlTop->height());
    return;
  }
  ArrangeModules();
}

// Refuses, with a message and the CFG button put back up, while auto mode is on or while any deck
// with a stream is neither stopped nor closed. Only after these checks are the modules hidden, the
// form created and the audio freed.
void TfrmMain::EnterConfiguration() {
  if (autoPilotOn_) {
    FlashMessage(QStringLiteral("You turn off auto mode before entering configuration."));
    btnCfg->SetDown(false);
    return;
  }
  for (TfrmPlayer* d : {PlayerA.get(), PlayerB.get()}) {
    if (d && d->Stream() && !(d->State() & (stStopped | stClosed))) {
      FlashMessage(QStringLiteral("You must stop both players before entering configuration."));
      btnCfg->SetDown(false);
      return;
    }
  }
  ledStby->SetLit(false);
  btnStby->setEnabled(false);
  for (QWidget* w : std::initializer_list<QWidget*>{PlayerA.get(), PlayerB.get(), pnlMixer,
                                                    pnlRecordcase, pnlBottom})
    if (w) w->hide();
  // From here on a non-null frmCfg is what case 4 reads as being in configuration mode.
  frmCfg = std::make_unique<TfrmCfg>(*settings_, this);
  keyHook_ = false;
  FreeAudio();
}

void TfrmMain::LeaveConfiguration() {
  // When saving fails, the form stays and nothing is rebuilt.
  if (!frmCfg->SaveSettings()) return;
  frmCfg.reset();
  // Each of the four rebuild steps may throw EVXMMedia. The error then goes to StartupFailure and
  // the function returns before the key hook and the standby button are restored.
  startupFailed_ = false;
  try {
    ReadSettings();
    ApplyMidiSettings();
    ArrangeModules();
    BuildAudio();
  } catch (const EVXMMedia& e) {
    StartupFailure(QStringLiteral("EVXMMedia"), QString::fromStdString(e.Message));
    return;
  }
  keyHook_ = true;
  ledStby->SetLit(false);
  btnStby->setEnabled(true);
  btnStby->SetDown(false);
  // Both volumes restart at half their maximum, kept inside their range: a maximum of 100 gives
  // 50.
  for (JogWheel* w : {MainVolume, MonitorVolume})
    w->SetValue(std::clamp(Nearest(w->Max() * 0.5), w->Min(), w->Max()));
}

// ---------------------------------------------------------------------------------------------
// Record case preview

void TfrmMain::PreviewPlay() {
  // The preview is refused while both decks play.
  if ((PlayerA && (PlayerA->State() & stPlaying)) && (PlayerB && (PlayerB->State() & stPlaying))) {
    FlashMessage(QStringLiteral("Both A && B player is playing, you must stop one of them."));
    return;
  }
  if (!btnCasePlay->isEnabled() || !CasePlayer) return;
  std::string file = recordCase->nbGroups->SelectedFileName().trimmed().toStdString();
  if (file.empty()) {
    FlashMessage(QStringLiteral("No track marked in record case."));
    return;
  }
  // mutable because a shortcut's target replaces the file name inside the command. Any failure
  // (unreadable shortcut, open, posplay) ends as CAN NOT LOAD on the status line. The .LNK test
  // ignores case because the extension is uppercased.
  RunCase([this, file]() mutable {
    if (!CasePlayer) return;
    try {
      if (QString::fromStdString(ExtractFileExt(file)).toUpper() == QStringLiteral(".LNK")) {
        std::string error;
        auto link = ReadShellLink(file, &error);
        if (!link) throw std::runtime_error(error);
        file = link->target;
      }
      if (!CasePlayer->open(file)) throw std::runtime_error("open");
      CasePlayer->SetVolume(1, VolumeCurve(MonitorVolume->Value()));
      // The preview is pre-listening: monitor level and balance (in mode 3 the monitor side).
      CasePlayer->SetPan(1, sliderMonBal->Position());
      // posplay takes the same position as the progress gauge, which ledCaseProgressMouseUp passes
      // in the range 0 to 100; 0 plays from the start.
      if (!CasePlayer->posplay(0)) throw std::runtime_error("posplay");
    } catch (const std::exception&) {
      pnlCaseStatus->SetCaption(QStringLiteral("CAN NOT LOAD"));
    }
  });
}

// Runs the command at once only when nothing is queued and the player's lock can be had without
// waiting, so the interface never blocks and a new command never overtakes older queued ones.
// Otherwise it queues the command, and caseDrainQueued_ keeps only one drain timer pending.
void TfrmMain::RunCase(std::function<void()> cmd) {
  if (!CasePlayer) return;
  if (caseDeferred_.empty()) {
    // try_to_lock never waits; the lock stays held for the whole command and is released when the
    // scope ends.
    std::unique_lock lock(CasePlayer->Lock, std::try_to_lock);
    if (lock.owns_lock()) {
      cmd();
      return;
    }
  }
  caseDeferred_.push_back(std::move(cmd));
  if (!caseDrainQueued_) {
    caseDrainQueued_ = true;
    QTimer::singleShot(1, this, [this] { DrainCase(); });
  }
}

// Runs the queued commands in order, each under the player's lock. When the lock is busy it tries
// again after 1 ms and keeps the rest queued. When the player has gone, all queued commands are
// dropped unrun.
void TfrmMain::DrainCase() {
  caseDrainQueued_ = false;
  while (!caseDeferred_.empty()) {
    if (!CasePlayer) {
      caseDeferred_.clear();
      return;
    }
    std::unique_lock lock(CasePlayer->Lock, std::try_to_lock);
    if (!lock.owns_lock()) {
      caseDrainQueued_ = true;
      QTimer::singleShot(1, this, [this] { DrainCase(); });
      return;
    }
    auto cmd = std::move(caseDeferred_.front());
    caseDeferred_.pop_front();
    cmd();
  }
}

// STOPPED replaces CLOSED, and the seek and BUSY words are appended after it. Playing without
// searching enables search and stop and disables PLAY. Stopped or closed resets the gauge and
// turns that around, while a search leaves the buttons as they were. Example: playing with
// stSeekFwd and stFast gives "SEEKFASTFWD ".
void TfrmMain::ShowCaseStatus(uint16_t State) {
  QString text = (State & stClosed) ? QStringLiteral("CLOSED ") : QString();
  if (State & stStopped) text = QStringLiteral("STOPPED ");
  if ((State & stPlaying) && !(State & stSeekRev) && !(State & stSeekFwd)) {
    text += QStringLiteral("PLAYING ");
    btnCaseRev->setEnabled(true);
    btnCaseFwd->setEnabled(true);
    btnCaseStop->setEnabled(true);
    btnCasePlay->setEnabled(false);
  }
  if (State & (stStopped | stClosed)) {
    ledCaseProgress->SetPosition(0);
    btnCasePlay->setEnabled(true);
    btnCaseRev->setEnabled(false);
    btnCaseFwd->setEnabled(false);
    btnCaseStop->setEnabled(false);
  }
  if ((State & stSeekRev) && !(State & stFast)) text += QStringLiteral("SEEKREV ");
  if ((State & stSeekFwd) && !(State & stFast)) text += QStringLiteral("SEEKFWD ");
  if ((State & stSeekRev) && (State & stFast)) text += QStringLiteral("SEEKFASTREV ");
  if ((State & stSeekFwd) && (State & stFast)) text += QStringLiteral("SEEKFASTFWD ");
  if (State & stBusy) text += QStringLiteral("BUSY");
  pnlCaseStatus->SetCaption(text);
}

void TfrmMain::SetCaseProgress(int Value) {
  // Progress reports are ignored while the user drags the gauge, so the player's position does not
  // fight the mouse.
  if (!CaseTracking) ledCaseProgress->SetPosition(Value);
}

void TfrmMain::ledCaseProgressMouseDown(Control* Sender, MouseButton Button, ShiftState Shift,
                                        int X, int Y) {
  // Tracking starts only with a plain left click while the preview plays or is stopped, not
  // paused; the gauge jumps straight to the clicked point.
  if (Button != MouseButton::Left || Shift.keys != Qt::NoModifier || !CasePlayer) return;
  const uint16_t s = CasePlayer->GetState();
  if ((s & stPaused) || !(s & (stPlaying | stStopped))) return;
  CaseTracking = true;
  ledCaseProgressMouseMove(Sender, Shift, X, Y);
}

void TfrmMain::ledCaseProgressMouseMove(Control*, ShiftState, int X, int) {
  if (!CaseTracking) return;
  if (!pnlCaseStatus->Caption().contains(QStringLiteral("TRACKING")))
    pnlCaseStatus->SetCaption(QStringLiteral("TRACKING..."));
  // The width floor of 1 avoids dividing by zero. A click at X 90 on a gauge 180 wide gives
  // position 50, and points outside clamp to 0 or 100.
  const int w = std::max(1, ledCaseProgress->width());
  ledCaseProgress->SetPosition(std::clamp(Nearest(double(X) / w * 100.0), 0, 100));
}

void TfrmMain::ledCaseProgressMouseUp(Control*, MouseButton, ShiftState, int, int) {
  if (!CaseTracking) return;
  const int at = ledCaseProgress->Position();
  // CaseTracking is cleared inside the queued command, so progress reports stay ignored until the
  // seek has really run. A failed seek returns the gauge to 0 and redraws the status.
  RunCase([this, at] {
    if (!CasePlayer || !CasePlayer->posplay(at)) {
      ledCaseProgress->SetPosition(0);
      if (CasePlayer) ShowCaseStatus(CasePlayer->GetState());
    }
    CaseTracking = false;
  });
  // With no player RunCase drops the command, so tracking has to end here instead.
  if (!CasePlayer) CaseTracking = false;
}

// ---------------------------------------------------------------------------------------------
// Window drag by the name plates

bool TfrmMain::eventFilter(QObject* watched, QEvent* e) {
  const bool mouse = e->type() == QEvent::MouseButtonPress || e->type() == QEvent::MouseMove ||
                     e->type() == QEvent::MouseButtonRelease;
  if (mouse && (watched == Image3 || watched == Image4)) {
    auto* m = static_cast<QMouseEvent*>(e);
    // DragOrigin is the press point in window coordinates: a press at (20, 10) on a plate at (12,
    // 6) gives (32, 16). A later global mouse position of (532, 216) then moves the window to
    // (500, 200).
    if (e->type() == QEvent::MouseButtonPress && m->button() == Qt::LeftButton) {
      DragOrigin = static_cast<QWidget*>(watched)->mapTo(this, m->position().toPoint());
      dragging_ = true;
      return true;
    }
    // Requires the left button alone: holding another button as well stops the move.
    if (e->type() == QEvent::MouseMove && dragging_ && m->buttons() == Qt::LeftButton) {
      move(m->globalPosition().toPoint() - DragOrigin);
      return true;
    }
    // The release is not consumed, so the plate still receives it after the drag ends.
    if (e->type() == QEvent::MouseButtonRelease) dragging_ = false;
  }
  if (e->type() == QEvent::MouseButtonDblClick && (watched == Image3 || watched == Image4)) {
    ToggleMaximised();
    return true;
  }
  return QWidget::eventFilter(watched, e);
}

}  // namespace vx
