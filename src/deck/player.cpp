#include "deck/player.h"

#include <QDragEnterEvent>
#include <QDropEvent>
#include <QGuiApplication>
#include <QLabel>
#include <QMimeData>
#include <QScreen>
#include <QTimer>
#include <QUrl>
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <thread>

#include "analysis/bpm_facts.h"
#include "config/settings_keys.h"
#include "controls/dialogs.h"
#include "controls/layout.h"
#include "controls/theme.h"
#include "engine/vx_sound_device.h"
#include "librarydb/analysis_service.h"
#include "platform/clock.h"
#include "platform/files.h"
#include "platform/settings_store.h"
#include "platform/shell_link.h"
#include "platform/ui_thread.h"
#include "trackdata/filename_scheme.h"

namespace vx {

using layout::Button;
using layout::Label;
using layout::Place;
using layout::Print;
using layout::Window;

const QString TfrmPlayer::kOpenTitle = QStringLiteral("Open track");
// File names are case-sensitive here, so both spellings of every extension are listed.
const QString TfrmPlayer::kOpenFilter = QStringLiteral(
    "audio files (*.mp? *.MP? *.wav *.WAV *.flac *.FLAC *.ogg *.OGG *.oga *.OGA "
    "*.opus *.OPUS *.aif *.AIF *.aiff *.AIFF *.aifc *.AIFC *.m4a *.M4A *.mp4 *.MP4);;"
    "mpeg files (*.mp? *.MP?);;wav files (*.wav *.WAV)");
const char* const TfrmPlayer::kListMime = "application/x-vinyra-list-entry";

namespace {

// Rounds to the nearest integer, halves to even.
int Nearest(double v) {
  return static_cast<int>(std::nearbyint(v));
}

// The deck's digits: no window of their own (they share one), limited to what they show.
LedNumber* Number(QWidget* parent, int digits, bool zeros, const QColor& color) {
  auto* n = layout::Bare(layout::Number(parent, digits, zeros, 0, color));
  n->SetRange(0, digits == 2 ? 99 : 999);
  return n;
}

LedDigit* Digit(QWidget* parent, QChar c, const QColor& color) {
  return layout::Digit(parent, c, color, false);
}

QString Q(const std::string& s) {
  return QString::fromStdString(s);
}

// The track path and the medium of a library line: the text between "||" and "|||", and the
// text after "|||".
bool SplitLibraryLine(const std::string& line, std::string& path, std::string& media) {
  const size_t end = line.find("|||");
  if (end == std::string::npos) return false;
  const size_t start = line.rfind("||", end == 0 ? 0 : end - 1);
  if (start == std::string::npos || start + 2 > end) return false;
  path = line.substr(start + 2, end - start - 2);
  media = line.substr(end + 3);
  return true;
}

// The message an engine exception shows on the deck: its second line.
std::string SecondLine(const std::string& message) {
  const size_t a = message.find('\n');
  if (a == std::string::npos) return {};
  const size_t b = message.find('\n', a + 1);
  return message.substr(a + 1, b == std::string::npos ? std::string::npos : b - a - 1);
}

EVXMMedia LoadError(const std::string& text) {
  EVXMMedia e;
  e.Message = "Proc:Load\nError:" + text;
  return e;
}

// The setting that remembers a deck's key lock.
std::string KeyLockSetting(bool deckA) {
  return std::string(kKeyLockOn) + (deckA ? "A" : "B");
}

}  // namespace

TfrmPlayer::TfrmPlayer(Side side, DeckHost& host, QWidget* parent) : QWidget(parent), host_(host) {
  BuildPanel();
  Arrange(kControlsWidth, kDefaultViewHeight);
  pnlPlayer->SetCaption(side == Side::A ? QStringLiteral("Player A") : QStringLiteral("Player B"));
  playerA->setVisible(side == Side::A);
  PlayerB->setVisible(side == Side::B);
  for (QWidget* w : {static_cast<QWidget*>(lblBpm), static_cast<QWidget*>(lblTrackname),
                     static_cast<QWidget*>(lblTrackname2), static_cast<QWidget*>(lblCueName)}) {
    w->setAcceptDrops(true);
    w->installEventFilter(this);
  }
  EnableTransport(false);
  // Until a track enables them; the transport does not cover these.
  for (QWidget* w : {static_cast<QWidget*>(btnSeekRew), static_cast<QWidget*>(btnSeekFwd),
                     static_cast<QWidget*>(btnLoop), static_cast<QWidget*>(playerbtnInfo)})
    w->setEnabled(false);
  pnlPlayer->setEnabled(false);
  for (int n = 1; n <= 20; ++n) SetCueLed(n, true);
}

TfrmPlayer::~TfrmPlayer() {
  for (QWidget* w : {static_cast<QWidget*>(lblBpm), static_cast<QWidget*>(lblTrackname),
                     static_cast<QWidget*>(lblTrackname2), static_cast<QWidget*>(lblCueName)})
    w->removeEventFilter(this);
  // The console is going too: the other deck may be gone already, so it is not asked.
  beatSync_.Release();
  StopAnalysis();
  analysis_.reset();
  Sound.reset();
}

void TfrmPlayer::BuildPanel() {
  pnlPlayer = new Panel(this);
  wfView = new WaveformView(pnlPlayer);
  wfView->SetPositionSource(
      [this] { return Sound && (State() & stLoaded) ? Sound->ShownSeconds() : 0.0; });
  wfOverview = new WaveformOverview(pnlPlayer);
  // The overview tracks and jumps as the progress bar does, at the same fraction of the track.
  auto onBar = [this](int x) { return Nearest(wfOverview->FractionAt(x) * ledProgress->width()); };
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
  waveTimer_ = std::make_unique<UiTimer>([this] { WaveformTick(); }, WaveformInterval());
  waveTimer_->setEnabled(true);
  // The controls are laid out as under a caption 20 pixels high; the body starts below the
  // waveforms instead, so they move up by that much once built.
  body_ = new QWidget(pnlPlayer);
  QWidget* p = body_;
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
  pnlLcd = Place(new Panel(p), 10, 94, 318, 42);
  pnlLcd->hide();

  // Position: loop marks over the progress bar, the bar, the buffer gauge.
  Panel1 = Place(new Panel(p), 10, 142, 420, 8);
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
  int bx = 166;
  for (const Speed& s : speed) {
    *s.field = Place(Button<SpeedButton>(p, s.glyph, QString(), QString::fromLatin1(s.hint), s.tag),
                     bx, 246, 30, 26);
    bx += 33;
  }
  Print(p, QStringLiteral("LOAD  CUE-  CUE+   REV   FWD   LOOP  BEND-  BEND+  RESET  INFO"), 166,
        276, 330);
  btnLoop->SetLedColor(theme::kLedAqua);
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

  for (ButtonBase* b :
       std::initializer_list<ButtonBase*>{btnCue, btnControl, btnOpen, btnResetPitch, btnLoop,
                                          btnPresetDn, btnPresetUp, btnSeekRew, btnSeekFwd}) {
    connect(b, &Control::OnClick, this, [this](Control* s) { btnControlClick(s); });
  }
  for (ButtonBase* b : std::initializer_list<ButtonBase*>{btnOpen, btnBendDown, btnBendUp,
                                                          btnSeekRew, btnSeekFwd}) {
    connect(b, &Control::OnMouseDown, this,
            [this](Control* s, MouseButton b, ShiftState sh, int x, int y) {
              btnControlMouseDown(s, b, sh, x, y);
            });
    connect(b, &Control::OnMouseUp, this,
            [this](Control* s, MouseButton b, ShiftState sh, int x, int y) {
              btnControlMouseUp(s, b, sh, x, y);
            });
  }
  connect(btnAutopitch, &Control::OnClick, this, [this](Control* s) { btnAutopitchClick(s); });
  connect(btnSync, &Control::OnClick, this, [this](Control* s) { btnSyncClick(s); });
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
  for (QWidget* w : body_->findChildren<QWidget*>(Qt::FindDirectChildrenOnly))
    w->move(w->x(), w->y() - kCaptionHeight);
}

std::chrono::milliseconds TfrmPlayer::WaveformInterval() {
  // As often as the screen shows a new picture, so the view moves without judder.
  const QScreen* screen = QGuiApplication::primaryScreen();
  const double hz = screen && screen->refreshRate() > 0 ? screen->refreshRate() : 60.0;
  return std::chrono::milliseconds(std::clamp(static_cast<int>(1000.0 / hz), 6, 33));
}

void TfrmPlayer::SetOwnWaveformTimer(bool on) {
  waveTimer_->setEnabled(on);
}

int TfrmPlayer::HeightFor(int viewHeight) {
  return kCaptionHeight + viewHeight + kWaveGap + kOverviewHeight + kWaveGap + kControlsHeight;
}

void TfrmPlayer::Arrange(int width, int viewHeight) {
  width = std::max(width, kControlsWidth);
  viewHeight = std::max(viewHeight, 0);
  setFixedSize(width, HeightFor(viewHeight));
  pnlPlayer->setGeometry(0, 0, width, height());
  wfView->setGeometry(8, kCaptionHeight, width - 16, viewHeight);
  wfOverview->setGeometry(8, kCaptionHeight + viewHeight + kWaveGap, width - 16, kOverviewHeight);
  body_->setGeometry((width - kControlsWidth) / 2, height() - kControlsHeight, kControlsWidth,
                     kControlsHeight);
  overviewColumn_ = -1;
}

void TfrmPlayer::ZoomWaveform(int steps) {
  for (; steps > 0; --steps) wfView->ZoomIn();
  for (; steps < 0; ++steps) wfView->ZoomOut();
}

double TfrmPlayer::CueSeconds(int n) const {
  return Sound ? Sound->CueSeconds(n) : 0.0;
}

void TfrmPlayer::ShowWaveform() {
  waveBeatsBpm_ = -1;
  overviewColumn_ = -1;
  if (!analysis_ || analysis_->waveform.blocks.empty()) {
    wfView->SetTrack(nullptr);
    wfOverview->SetTrack(nullptr);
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
  if (!beats.beats.empty()) {
    track->beats = beats.beats;
  } else if (beats.Known()) {
    // From the bar that holds the track's start (the analysed first beat starts a bar): its
    // first beats may lie before the start, where nothing is drawn.
    const int bars =
        static_cast<int>(std::ceil(beats.firstBeat / (beats.period * track->beatsPerBar)));
    const int first = -bars * track->beatsPerBar;
    for (int i = first; beats.firstBeat + i * beats.period < track->seconds; ++i)
      track->beats.push_back(beats.firstBeat + i * beats.period);
  }
  waveBeatsBpm_ = beats.bpm;
  wfView->SetMessage(QString());
  wfView->SetTrack(track);
  wfOverview->SetTrack(track);
}

void TfrmPlayer::ShowWaveMarks() {
  if (analysis_ && DeckBeats().bpm != waveBeatsBpm_) ShowWaveform();  // a tapped tempo
  WaveformMarks marks;
  for (int n = 1; n <= TVxSound::kCueCount; ++n)
    if (!Sound->CueIsEmpty(n)) marks.cues.emplace_back(n, CueSeconds(n));
  const int first = Sound->GetCueNr() % 2 == 1 ? Sound->GetCueNr() : Sound->GetCueNr() - 1;
  const TVXMP3Info& info = Sound->Info;
  if (first + 1 <= TVxSound::kCueCount &&
      info.GetStageName(first, ifStageName).rfind("{L", 0) == 0 &&
      info.GetStageName(first + 1, ifStageName).rfind("{L", 0) == 0) {
    marks.loopStart = CueSeconds(first);
    marks.loopEnd = CueSeconds(first + 1);
  }
  if (marks != wfView->Marks()) {
    wfView->SetMarks(marks);
    wfOverview->SetMarks(marks);
  }
}

bool TfrmPlayer::Moving() const {
  return Sound && ((State() & (stPlaying | stSeekFwd | stSeekRev)) != 0 || Tracking);
}

void TfrmPlayer::WaveformTick() {
  if (!Sound || !(State() & stLoaded)) return;
  // The marks change only by the DJ's hand: looked at about ten times a second.
  if (waveTicks_++ % 6 == 0) ShowWaveMarks();
  wfView->FollowPosition();
  const double at = Sound->ShownSeconds();
  const double seconds = analysis_ ? analysis_->seconds : 0;
  if (seconds > 0 && !Tracking) {
    const int column = static_cast<int>(at / seconds * wfOverview->width());
    if (column != overviewColumn_) {
      overviewColumn_ = column;
      wfOverview->SetPosition(at / seconds);
    }
  }
}

// ---------------------------------------------------------------------------------------------
// Commands and the stream's lock

void TfrmPlayer::Run(std::function<void()> cmd) {
  if (!Sound) {
    cmd();
    return;
  }
  // A command that arrives while earlier ones wait goes behind them, so order is kept.
  if (running_ == 0 && !deferred_.empty()) {
    deferred_.push_back(std::move(cmd));
    return;
  }
  std::unique_lock lock(Sound->Lock, std::try_to_lock);
  if (!lock.owns_lock()) {
    deferred_.push_back(std::move(cmd));
    if (!drainQueued_) {
      drainQueued_ = true;
      QTimer::singleShot(1, this, [this] { DrainDeferred(); });
    }
    return;
  }
  RunNested(cmd);
}

void TfrmPlayer::RunNested(const std::function<void()>& cmd) {
  ++running_;
  try {
    cmd();
  } catch (...) {
    --running_;
    throw;
  }
  --running_;
}

void TfrmPlayer::DrainDeferred() {
  drainQueued_ = false;
  while (!deferred_.empty()) {
    std::unique_lock<ReentrantLock> lock;
    if (Sound) {
      lock = std::unique_lock(Sound->Lock, std::try_to_lock);
      if (!lock.owns_lock()) {
        drainQueued_ = true;
        QTimer::singleShot(1, this, [this] { DrainDeferred(); });
        return;
      }
    }
    auto cmd = std::move(deferred_.front());
    deferred_.pop_front();
    RunNested(cmd);
  }
}

// ---------------------------------------------------------------------------------------------
// Opening, closing, loading

void TfrmPlayer::OpenDeck(TVxSoundDev* MainDevice, TVxSoundDev* MonitorDevice) {
  CloseDeck();
  Sound =
      std::make_unique<TVxSound>(MainDevice, MonitorDevice, host_.ErrorLog(), &host_.Settings());
  Sound->OnStateChange = [this](uint16_t s) { ShowState(s); };
  Sound->OnTime = [this](int m, int s, int h, int p) { ShowElapsed(m, s, h, p); };
  Sound->OnRemain = [this](int m, int s, int h, int p) { ShowRemaining(m, s, h, p); };
  Sound->OnScope = [this](const uint8_t* d) { ShowLevels(d); };
  Sound->OnStage = [this](const std::string& t) { ShowStageText(t); };
  // Installed before the first track so that the stage the first load arms reports here.
  Sound->OnNotify = [this](int id, int delta) { StageNotify(id, delta); };
  Sound->ScopeLength = levLeft->SampleCount();
  const bool keyLock =
      host_.Settings().ReadBool(kKeyLock, KeyLockSetting(IsDeckA()), kKeyLockOnDefault);
  btnKeyLock->SetDown(keyLock);
  Sound->SetKeyLock(keyLock);
  pnlPlayer->setEnabled(true);
  const int span = host_.Settings().ReadInteger(kGeneral, kPitchSpan, kPitchSpanDefault);
  sliderPitch->SetRange(-span * 100, span * 100);
  lblMaxSpan->setText(QStringLiteral("+%1").arg(span));
  lblMinSpan->setText(QStringLiteral("-%1").arg(span));
  ShowState(Sound->GetState());
}

void TfrmPlayer::CloseDeck() {
  LetGoOfThisTrack();
  StopAnalysis();
  analysis_.reset();
  pnlPlayer->setEnabled(false);
  Sound.reset();
}

void TfrmPlayer::CloseAndReset() {
  if (!Sound) return;
  btnControlClick(btnCue);
  ClearTrackDisplay();
  lblKbit->SetCaption(QStringLiteral("0 KBit"));
  lblTrackname->SetCaption(QString());
  lblTrackname2->SetCaption(QString());
  sliderPitch->SetPosition(0);
  lblStatus->SetCaption(QStringLiteral("CLOSED "));
  playerbtnInfo->setEnabled(false);
  // The fill thread may hold the lock right now; the stream is freed next anyway.
  if (std::unique_lock lock(Sound->Lock, std::try_to_lock); lock.owns_lock()) Sound->CueNr = 0;
  CloseDeck();
  for (int n = 1; n <= 20; ++n) SetCueLed(n, true);
  EnableTransport(false);
}

void TfrmPlayer::FormClose() {
  Run([this] {
    if (Sound) Sound->stop();
  });
}

void TfrmPlayer::ClearTrackDisplay() {
  EnableTransport(false);
  ledMode->setEnabled(false);
  lblKbit->SetCaption(QStringLiteral("0 KBit"));
  lblSmpl->SetCaption(QStringLiteral("0 Smpls"));
  lblBpm->SetCaption(QString());
  lblCueName->SetCaption(QString());
  StopAnalysis();
  analysis_.reset();
  lblAnalysis->SetCaption(QString());
  ShowWaveform();
  wfView->SetMessage(QString());
  ShowTimes(0, 0);
  levBuff->hide();
  lblBuff->hide();
  for (int n = 1; n <= 20; ++n) SetCueLed(n, true);
}

void TfrmPlayer::LoadTrack(const std::string& FileName) {
  if (!FileExists(FileName)) return;
  LetGoOfThisTrack();
  Run([this, FileName] {
    if (!Sound) return;
    std::string file = FileName;
    try {
      if (QString::fromStdString(ExtractFileExt(file)).toUpper() == QStringLiteral(".LNK")) {
        std::string error;
        auto link = ReadShellLink(file, &error);
        if (!link) throw LoadError(error);
        file = link->target;
      }
      if (!Sound->open(file)) throw LoadError("Invalid Track");
      Sound->OnNotify = [this](int id, int delta) { StageNotify(id, delta); };
      const TWaveFormat* f = Sound->Source.WaveFormat();
      if (!f) throw LoadError("Invalid Track");
      TrackFormat.formatTag = f->formatTag;
      TrackFormat.channels = f->channels;
      TrackFormat.samplesPerSec = f->samplesPerSec;
      TrackFormat.avgBytesPerSec = f->avgBytesPerSec;
      TrackFormat.blockAlign = f->blockAlign;
      TrackFormat.bitsPerSample = f->bitsPerSample;
      levLeft->SetFormat(TrackFormat);
      levRight->SetFormat(TrackFormat);
      for (bool left : {true, false})
        if (LevelMeter* m = host_.MainMeter(*this, left)) m->SetFormat(TrackFormat);
      ledMode->SetCaption(f->channels == 2 ? QStringLiteral("STEREO") : QStringLiteral("MONO"));
      if (Sound->Source.Wave.IsCodec())
        lblKbit->SetCaption(Q(Sound->Source.FormatName()));
      else if (Sound->Source.IsWave())
        lblKbit->SetCaption(QStringLiteral("PCM Wave"));
      else if (Sound->Source.VBR())
        lblKbit->SetCaption(QStringLiteral("VBR KBit"));
      else
        lblKbit->SetCaption(QStringLiteral("%1 KBit").arg(Sound->BitRate()));
      lblSmpl->SetCaption(QStringLiteral("%1 Smpls").arg(Sound->SampleRate()));
      ledMode->setEnabled(true);

      std::string bpm;
      Sound->Info.BpmStr(bpm);
      lblBpm->SetCaption(QStringLiteral("BPM:") + Q(bpm));
      BaseBpm = Sound->Info.Bpm * 0.01;
      lblTrackname->SetCaption(Q(Sound->Info.Title));
      lblTrackname2->SetCaption(Q(Sound->Info.Artist));
      if (Sound->Info.Title.empty() && Sound->Info.Artist.empty()) {
        if (IsTaggedName(file)) {
          lblBpm->SetCaption(QStringLiteral("BPM:") + Q(GetNameField(file, "{B}")));
          lblTrackname->SetCaption(Q(GetNameField(file, "{C}")));
          lblTrackname2->SetCaption(Q(GetNameField(file, "{D}")));
        } else {
          std::string artist, title;
          SplitTrackName(host_.Settings(), file, artist, title);
          const std::string sep =
              host_.Settings().ReadString(kGeneral, kSepchar, std::string(kSepcharDefault));
          if (sep.empty() || ExtractFileName(file).find(sep) == std::string::npos) {
            // SplitTrackName gives such a name as the title; the deck shows it as the artist.
            lblTrackname->SetCaption(QString());
            lblTrackname2->SetCaption(Q(title));
          } else {
            lblTrackname->SetCaption(Q(title));
            lblTrackname2->SetCaption(Q(artist));
          }
        }
      }

      Sound->SetCueNr(1);
      ShowCueName();
      sliderPitch->SetPosition(0);
      SetCueLed(1, false);
      for (int n = 2; n <= 20; ++n) SetCueLed(n, true);

      EnableTransport(true);
      sliderPitch->setEnabled(true);
      const bool seek = !TrackLocked() && !CueLocked(1);
      btnSeekFwd->setEnabled(seek);
      btnSeekRew->setEnabled(seek);

      const bool a = IsDeckA();
      host_.ApplyMixControl(a ? MixControl::sliderMixPlayerA : MixControl::sliderMixPlayerB);
      if (host_.Settings().ReadInteger(kGeneral, kWorkMode, kWorkModeDefault) == 6)
        Sound->SetPan(1, a ? -10000 : 10000);
      host_.ApplyMixControl(MixControl::MainVolume);
      host_.ApplyMixControl(MixControl::MonitorVolume);
      host_.ApplyMixControl(MixControl::swCue1);
      host_.ApplyMixControl(MixControl::swCue2);
      StartAnalysis(file);
    } catch (const std::exception& e) {
      ClearTrackDisplay();
      const auto* media = dynamic_cast<const EVXMMedia*>(&e);
      lblTrackname->SetCaption(Q(media ? SecondLine(media->Message) : std::string(e.what())));
      lblBpm->SetCaption(QStringLiteral("NOT LOADED!"));
      lblTrackname2->SetCaption(QString());
    }
  });
}

void TfrmPlayer::LoadFromWaitList() {
  const auto line = host_.SelectedWaitListEntry();
  if (!line || (State() & stPlaying)) return;
  std::string path, media;
  if (!SplitLibraryLine(*line, path, media)) return;
  if (FileExists(path)) {
    LoadTrack(path);
    host_.DeleteSelectedWaitListEntry();
  } else {
    host_.FlashMessage(QStringLiteral("Insert media named:") + Q(host_.MediaName(media)));
  }
}

void TfrmPlayer::LoadFromCase() {
  const auto line = host_.SelectedCaseEntry();
  if (!line) return;
  std::string path, media;
  if (!SplitLibraryLine(*line, path, media)) return;
  if (FileExists(path))
    LoadTrack(path);
  else
    host_.FlashMessage(QStringLiteral("Insert media named:") + Q(host_.MediaName(media)));
}

void TfrmPlayer::OpenClick() {
  if (dlgOpenInitialDir.isEmpty()) dlgOpenInitialDir = Q(host_.DataPath());
  const QString file = CurrentDialogs().OpenFile(this, kOpenTitle, dlgOpenInitialDir, kOpenFilter);
  if (!file.isEmpty()) LoadTrack(file.toStdString());
}

void TfrmPlayer::EnableTransport(bool On) {
  for (QWidget* w : std::initializer_list<QWidget*>{btnAutopitch, btnSync, btnControl, btnCue,
                                                    btnBendDown, btnBendUp, btnResetPitch,
                                                    sliderPitch, btnPresetDn, btnPresetUp})
    w->setEnabled(On);
}

bool TfrmPlayer::TrackLocked() const {
  return Sound && Sound->Info.GetLocked(ifLocked);
}

bool TfrmPlayer::CueLocked(int N) const {
  return Sound && N >= 1 && N <= 20 && Sound->Info.GetStageLock(N, ifStageLock);
}

bool TfrmPlayer::Locked() const {
  return TrackLocked() || (Sound && CueLocked(Sound->GetCueNr()));
}

void TfrmPlayer::UpdateTransportButtons() {
  if (!Sound) return;
  const uint16_t s = State();
  const bool locked = Locked();
  const bool tempo = TrackBpm() != 0;
  btnSeekFwd->setEnabled(!locked);
  btnSeekRew->setEnabled(!locked);
  if (s & (stPaused | stPlaying)) {
    btnControl->SetDown(false);
    btnControl->setEnabled(!locked);
    btnLoop->setEnabled(tempo && (s & stReady) && !(s & stPaused));
    btnLoop->SetGroupIndex(10000);
    btnLoop->SetAllowAllUp(true);
  }
  if (!(s & (stClosed | stStopped))) {
    Sound->LoopOn = btnLoop->Down();
    return;
  }
  btnLoop->SetDown(false);
  btnLoop->SetGroupIndex(0);
  btnLoop->setEnabled(false);
  btnControl->SetDown(false);
  btnControl->setEnabled(true);
  if (s & stReady) {
    if (tempo && !TrackLocked()) {
      const int n = Sound->GetCueNr();
      const int partner = n % 2 == 1 ? n + 1 : n - 1;
      btnLoop->setEnabled(!CueLocked(n) && !CueLocked(partner));
    }
  } else {
    btnSeekRew->setEnabled(false);
  }
  Sound->LoopOn = btnLoop->Down();
}

// ---------------------------------------------------------------------------------------------
// Analysis

void TfrmPlayer::StartAnalysis(const std::string& file) {
  StopAnalysis();
  analysis_.reset();
  lblAnalysis->SetCaption(QString());
  ShowWaveform();
  host_.DeckAnalysed(*this);  // nothing known of the new track yet
  AnalysisService* service = host_.Analysis();
  if (!service) return;
  // A track analysed before answers at once from the database (one indexed row).
  if (auto known = service->Known(file)) {
    ApplyAnalysis(*known);
    return;
  }
  auto load = std::make_shared<AnalysisLoad>(AnalysisLoad{this});
  analysisLoad_ = load;
  lblAnalysis->SetCaption(QStringLiteral("ANALYSING"));
  wfView->SetMessage(QStringLiteral("ANALYSING"));
  // The worker's calls come on its own thread; each one only queues work for this thread,
  // where `load` tells whether this deck and this load are still there. Progress is passed on
  // in whole percent only, so the queue sees at most a hundred of them.
  AnalysisService::Callbacks callbacks;
  callbacks.progress = [load, last = -1](double fraction) mutable {
    const int percent = std::clamp(static_cast<int>(fraction * 100.0), 0, 100);
    if (percent == last) return;
    last = percent;
    PostToUiThread([load, percent] {
      if (TfrmPlayer* deck = load->deck) {
        deck->lblAnalysis->SetCaption(QStringLiteral("ANALYSING %1%").arg(percent));
        deck->wfView->SetMessage(QStringLiteral("ANALYSING %1%").arg(percent));
      }
    });
  };
  callbacks.done = [load](const analysis::TrackAnalysis& result) {
    PostToUiThread([load, result] {
      if (TfrmPlayer* deck = load->deck) {
        deck->analysisTicket_ = 0;
        deck->ApplyAnalysis(result);
      }
    });
  };
  callbacks.failed = [load](const std::string& reason) {
    PostToUiThread([load, reason] {
      if (TfrmPlayer* deck = load->deck) {
        deck->analysisTicket_ = 0;
        deck->lblAnalysis->SetCaption(Q(reason).toUpper());
        deck->wfView->SetMessage(QStringLiteral("NO WAVEFORM: %1").arg(Q(reason).toUpper()));
      }
    });
  };
  analysisTicket_ = service->Request(file, std::move(callbacks), true);
}

void TfrmPlayer::StopAnalysis() {
  if (analysisLoad_) analysisLoad_->deck = nullptr;
  analysisLoad_.reset();
  if (analysisTicket_ != 0)
    if (AnalysisService* service = host_.Analysis()) service->Cancel(analysisTicket_);
  analysisTicket_ = 0;
}

int TfrmPlayer::PlayedKey() const {
  if (!analysis_ || analysis_->key.key < 0) return -1;
  const bool locked = !Sound || Sound->GetKeyLock();
  const double shift = locked ? 0.0 : 12 * std::log2(1 + Sound->GetPitch() * 0.0001);
  return analysis::ShiftKey(analysis_->key.key, static_cast<int>(std::lround(shift)));
}

void TfrmPlayer::ShowKey(bool andOther) {
  // The other deck's line tells whether its key still goes with this one's.
  TfrmPlayer* other = host_.OtherDeck(*this);
  if (andOther && other) other->ShowKey(false);
  lblAnalysis->SetColor(theme::kLedAmber);
  if (!analysis_) return;  // the line shows the analysis's progress or failure meanwhile
  const int key = analysis_->key.key;
  if (key < 0) {
    lblAnalysis->SetCaption(QStringLiteral("NO KEY"));
    return;
  }
  const bool locked = !Sound || Sound->GetKeyLock();
  const double shift = locked ? 0.0 : 12 * std::log2(1 + Sound->GetPitch() * 0.0001);
  lblAnalysis->SetCaption(Q(analysis::KeyCaption(key, shift)));
  const int theirs = other ? other->PlayedKey() : -1;
  if (theirs >= 0 && analysis::KeysCompatible(PlayedKey(), theirs))
    lblAnalysis->SetColor(theme::kLedGreen);
}

void TfrmPlayer::ApplyAnalysis(const analysis::TrackAnalysis& result) {
  if (!Sound) return;
  analysis_ = result;
  ShowKey();
  ShowWaveform();
  if (result.grid.bpm > 0 && TrackBpm() == 0) {
    // The facts are the stream's: edit them where the stream may be saving its cue points.
    const bool write =
        host_.Settings().ReadBool(kAnalysis, kAnalysisWriteBpm, kAnalysisWriteBpmDefault);
    Run([this, write, bpm = result.grid.bpm] {
      if (!Sound || TrackBpm() != 0) return;
      if (write) analysis::ApplyAnalysedBpm(Sound->Info, bpm);
      // A record without a tempo on file (not written, or locked) still plays by the one the
      // analysis measured.
      BaseBpm = TrackBpm() != 0 ? TrackBpm() * 0.01 : std::round(bpm * 100.0) * 0.01;
      ShowBpm();
    });
  }
  host_.DeckAnalysed(*this);
}

double TfrmPlayer::TrackTempo() const {
  if (TrackBpm() != 0) return TrackBpm() * 0.01;
  return analysis_ ? std::round(analysis_->grid.bpm * 100.0) * 0.01 : 0.0;
}

void TfrmPlayer::ShowBpm() {
  if (sliderPitch->Position() == 0)
    lblBpm->SetCaption(QStringLiteral("BPM:") +
                       Q(FormatBpm(static_cast<int32_t>(std::lround(BaseBpm * 100.0)))));
  else
    ShowPitchedBpm();
}

void TfrmPlayer::ShowPitchedBpm() {
  const double t = BaseBpm + sliderPitch->Position() * 0.0001 * BaseBpm;
  lblBpm->SetCaption(QStringLiteral("BPM:") +
                     QString::asprintf("%3.4f", t).replace(QLatin1Char(','), QLatin1Char('.')));
}

double TfrmPlayer::GetDeckBpm() const {
  bool ok = false;
  const double v = lblBpm->Caption().mid(4, 8).trimmed().toDouble(&ok);
  return ok ? v : 0.0;
}

int TfrmPlayer::GetRemainingTime() const {
  return ledMin1->Value() * 256 + ledSec1->Value();
}

// ---------------------------------------------------------------------------------------------
// Buttons

void TfrmPlayer::btnControlClick(Control* Sender) {
  if (!Sender) return;
  TfrmPlayer* other = host_.OtherDeck(*this);
  if (!playerbtnInfo->Down() && !(other && other->playerbtnInfo->Down())) host_.ForgetTrackInfo();
  const int tag = Sender->Tag();
  if (tag == 4) {
    // The dialog waits for the user: never with the stream's lock held.
    OpenClick();
    return;
  }
  QPointer<Control> sender(Sender);
  Run([this, sender, tag] {
    if (!Sound) return;
    switch (tag) {
      case 1:
        CueStop();
        break;
      case 2:
        PlayPauseClick();
        break;
      case 9:
        ResetPitch();
        break;
      case 10:
        LoopClick();
        break;
      case 30:
        if (Sound->GetCueNr() > 1) SelectCue(Sound->GetCueNr() - 1);
        break;
      case 31:
        if (Sound->GetCueNr() < 20) SelectCue(Sound->GetCueNr() + 1);
        break;
      case 32:
      case 33:
        if (sender) StepCueBeat(sender);
        break;
      default:
        break;
    }
  });
}

void TfrmPlayer::CueStop() {
  if (host_.AutoPilotOn()) {
    const bool a = IsDeckA();
    if (host_.OnAirDeck() == (a ? 1 : 2)) {
      TfrmPlayer* other = host_.OtherDeck(*this);
      if (!other || (other->State() & stStopped))
        host_.SwitchAutoPilotOff();
      else
        host_.SetOnAirDeck(a ? 2 : 1);
    }
  }
  const uint16_t s = State();
  bool choice = false, toStart = false;
  if (s & stPlaying)
    choice = true;
  else if (s & stPaused)
    choice = !(s & stReady);
  else if (s & stStopped)
    (s & stReady) ? toStart = true : choice = true;
  if (choice) {
    if (Sound->CueIsEmpty(Sound->GetCueNr()))
      toStart = true;
    else
      ReturnToCue();
  }
  if (toStart) StopToStart();
}

void TfrmPlayer::ReturnToCue() {
  const int n = Sound->GetCueNr();
  Sound->stageplay();
  SetCueLed(n, false);
  btnSeekRew->setEnabled(!TrackLocked() && !CueLocked(n));
  if (Sound->GetCue(2) < 0) {
    Sound->CreateHelpTick(Sound->Info.Bpm);
    host_.ApplyMixControl(MixControl::MonitorVolume);
  }
}

void TfrmPlayer::StopToStart() {
  if (!(State() & stReady) && Sound->EndReached) return;
  Sound->stop();
  SetCueLed(Sound->GetCueNr(), false);
  host_.ReleaseMixStart();
  UpdateTransportButtons();
}

void TfrmPlayer::PlayPauseClick() {
  if (State() & stClosed) return;
  if (Sound->TickBuffer) host_.ApplyMixControl(MixControl::MonitorVolume);
  Sound->PlayPause();
  if (host_.AutoPilotOn()) {
    const int me = IsDeckA() ? 1 : 2;
    if ((State() & stPaused) && host_.OnAirDeck() == me) {
      host_.SwitchAutoPilotOff();
      host_.SetOnAirDeck(0);
    } else if (host_.OnAirDeck() == 0) {
      host_.SetOnAirDeck(me);
    }
  }
  const bool ready = (State() & stReady) != 0;
  levBuff->setVisible(ready);
  lblBuff->setVisible(ready);
  ShowCueName();
  host_.SetAutoPlayEnabled(true);
}

void TfrmPlayer::btnControlMouseDown(Control* Sender, MouseButton Button, ShiftState, int, int) {
  if (!Sender) return;
  const int tag = Sender->Tag();
  auto* button = qobject_cast<ButtonBase*>(Sender);
  if (tag == 4) {
    if (Button != MouseButton::Right) return;
    host_.ShowButtonPressed(btnOpen, true);
    if (host_.WaitListDown())
      LoadFromWaitList();
    else
      LoadFromCase();
    return;
  }
  QPointer<ButtonBase> sender(button);
  Run([this, sender, tag, Button] {
    if (!Sound || !sender) return;
    if (tag == 7 || tag == 8) {
      if (Button == MouseButton::Middle) return;
      const bool high = Button == MouseButton::Right;
      const int amount =
          10 * (high ? host_.Settings().ReadInteger(kGeneral, kBendHigh, kBendHighDefault)
                     : host_.Settings().ReadInteger(kGeneral, kBendNorm, kBendNormDefault));
      if (high) host_.ShowButtonPressed(sender, true);
      Sound->BendOn(tag == 8 ? amount : -amount);
    } else if (tag == 32 || tag == 33) {
      SeekHold(tag, Button, tag == 33);
    }
  });
}

void TfrmPlayer::SeekHold(int Tag, MouseButton Button, bool Forward) {
  SpeedButton* b = Forward ? btnSeekFwd : btnSeekRew;
  if (!b->isEnabled()) return;
  const uint16_t s = State();
  const bool right = Button == MouseButton::Right;
  if (Tag == 33 && (s & stStopped) && !(s & stReady)) {
    // From the start in edit mode, then paused there: the next holds seek from the beginning.
    Sound->posplay(0);
    btnControlClick(btnControl);
    return;
  }
  if (s & stStopped) return;
  if (right) host_.ShowButtonPressed(b, true);
  if (s & stPaused) {
    if (Forward)
      right ? Sound->SeekFwdStart() : Sound->SeekFwdFineStart();
    else
      right ? Sound->SeekRevStart() : Sound->SeekRevFineStart();
    return;
  }
  if (s & stReady) Sound->posplay(ledProgress->Position());
  if (Forward)
    right ? Sound->SeekFwdFastStart() : Sound->SeekFwdStart();
  else
    right ? Sound->SeekRevFastStart() : Sound->SeekRevStart();
}

void TfrmPlayer::btnControlMouseUp(Control* Sender, MouseButton Button, ShiftState, int, int) {
  if (!Sender) return;
  const int tag = Sender->Tag();
  auto* button = qobject_cast<ButtonBase*>(Sender);
  if (tag == 4) {
    if (Button == MouseButton::Right) host_.ShowButtonPressed(btnOpen, false);
    return;
  }
  QPointer<ButtonBase> sender(button);
  Run([this, sender, tag, Button] {
    if (!sender) return;
    const bool right = Button == MouseButton::Right;
    if (tag == 7 || tag == 8) {
      if (Button == MouseButton::Middle) return;
      const int amount =
          10 * (right ? host_.Settings().ReadInteger(kGeneral, kBendHigh, kBendHighDefault)
                      : host_.Settings().ReadInteger(kGeneral, kBendNorm, kBendNormDefault));
      if (Sound) Sound->BendOff(tag == 8 ? amount : -amount);
      if (right) host_.ShowButtonPressed(sender, false);
    } else if (tag == 32 || tag == 33) {
      if (Sound) tag == 33 ? Sound->SeekFwdStop() : Sound->SeekRevStop();
      if (right) host_.ShowButtonPressed(sender, false);
    }
  });
}

void TfrmPlayer::btnKeyLockClick(Control*) {
  const bool on = btnKeyLock->Down();
  host_.Settings().WriteBool(kKeyLock, KeyLockSetting(IsDeckA()), on);
  Run([this, on] {
    if (!Sound) return;
    Sound->SetKeyLock(on);
    ShowKey();
  });
}

void TfrmPlayer::btnAutopitchClick(Control*) {
  host_.MatchPitch(btnAutopitch);
}

sync::Beats TfrmPlayer::DeckBeats() const {
  return sync::BeatsOf(analysis_ ? &analysis_->grid : nullptr, TrackBpm() * 0.01);
}

void TfrmPlayer::LetGoOfThisTrack() {
  // Beats counted on this track mean nothing on the next: neither deck stays synced to them.
  ReleaseSync();
  TfrmPlayer* other = host_.OtherDeck(*this);
  if (other && Sound && other->SyncLeader() == Sound.get()) other->ReleaseSync();
}

void TfrmPlayer::ReleaseSync() {
  if (!beatSync_.Engaged()) return;
  beatSync_.Release();
  btnSync->SetDown(false);
}

void TfrmPlayer::btnSyncClick(Control*) {
  if (beatSync_.Engaged()) {
    ReleaseSync();
    return;
  }
  switch (EngageSync()) {
    case sync::SyncResult::Engaged:
      break;
    case sync::SyncResult::NoTempo:
      host_.FlashMessage(QStringLiteral("No tempo on this deck: tap it or let it be analysed."));
      break;
    case sync::SyncResult::LeaderNoTempo:
      host_.FlashMessage(QStringLiteral("No tempo on the other deck to sync to."));
      break;
    case sync::SyncResult::OutOfRange:
      host_.FlashMessage(QStringLiteral("The other deck's tempo is beyond the pitch span."));
      break;
    case sync::SyncResult::NotLoaded:
      host_.FlashMessage(QStringLiteral("Load a track on both decks to sync."));
      break;
  }
}

sync::SyncResult TfrmPlayer::EngageSync() {
  btnSync->SetDown(false);
  TfrmPlayer* other = host_.OtherDeck(*this);
  if (!Sound || !other || !other->Stream() || (State() & stClosed) || (other->State() & stClosed))
    return sync::SyncResult::NotLoaded;
  // Two decks following each other would chase nothing: the other one lets go.
  if (other->SyncLeader() == Sound.get()) other->ReleaseSync();
  const double span = sliderPitch->Max() * 0.0001;
  const auto result =
      beatSync_.Engage(*other->Stream(), other->DeckBeats(), *Sound, DeckBeats(), span);
  if (result == sync::SyncResult::Engaged) {
    btnSync->SetDown(true);
    ShowSyncedPitch();
  }
  return result;
}

void TfrmPlayer::ShowSyncedPitch() {
  if (!beatSync_.Engaged() || !Sound) return;
  showingSyncPitch_ = true;
  sliderPitch->SetPosition(Sound->GetPitch());
  showingSyncPitch_ = false;
  ShowPitch();
  ShowPitchedBpm();
}

void TfrmPlayer::playerbtnInfoClick(Control*) {
  if (!playerbtnInfo->Down()) {
    host_.ShowTrackInfo(*this, false);
    return;
  }
  btnControlClick(btnResetPitch);
  try {
    host_.ShowTrackInfo(*this, true);
  } catch (const std::exception& e) {
    const char* kind = dynamic_cast<const EVXMMedia*>(&e) ? "EVXMMedia" : "Exception";
    CurrentDialogs().Tell(this, QStringLiteral("Vinyra"),
                          QStringLiteral("Error opening trackinfo.\nError type:") +
                              QString::fromLatin1(kind) + QStringLiteral("\nError message:") +
                              QString::fromStdString(e.what()),
                          QMessageBox::Critical);
  }
}

// ---------------------------------------------------------------------------------------------
// Pitch and bend

void TfrmPlayer::sliderPitchChange(Control*) {
  if (showingSyncPitch_) return;
  Run([this] {
    const uint16_t s = State();
    if (s & stBending) return;
    if (!Sound || !(s & stLoaded)) {
      sliderPitch->SetPosition(0);
      return;
    }
    const int pitch = sliderPitch->Position();
    Sound->SetPitch(pitch);
    ShowPitch();
    ShowPitchedBpm();
  });
}

void TfrmPlayer::ShowPitch() {
  const int p = Sound ? Sound->GetPitch() : 0;
  ledPitch->SetValue(std::abs(p / 100));
  double whole = 0;
  ledPitch2->SetValue(std::abs(Nearest(std::modf(p * 0.01, &whole) * 100)));
  ledMinus->SetChar(p < 0 ? QLatin1Char('-') : QLatin1Char(' '));
  ShowKey();
}

void TfrmPlayer::ResetPitch() {
  const uint16_t s = State();
  if (!(s & stLoaded) || (s & stBending)) return;
  sliderPitch->SetPosition(0);
  Sound->SetPitch(0);
}

// ---------------------------------------------------------------------------------------------
// Cue memories and loops

void TfrmPlayer::ShowCueName() {
  if (!Sound) return;
  const int n = Sound->GetCueNr();
  if (n < 1 || n > 20) return;
  lblCueName->SetCaption(QStringLiteral("%1:").arg(n) +
                         Q(Sound->Info.GetStageName(n, ifStageName)));
}

void TfrmPlayer::SetCueLed(int N, bool Idle) {
  if (N < 1 || N > 20) return;
  const bool empty = !Sound || Sound->CueIsEmpty(N);
  LedLamp* lamp = led[static_cast<size_t>(N - 1)];
  if (Idle)
    lamp->SetColor(empty ? theme::clNavy : theme::clSilver);
  else
    lamp->SetColor(empty ? theme::clRed : theme::clAqua);
  ShowLoopMarks();
}

void TfrmPlayer::SelectCue(int M) {
  Sound->SetCueNr(M);
  if (Sound->GetCueNr() != M) return;
  if (M == 1) {
    SetCueLed(1, false);
    SetCueLed(2, true);
  } else if (M == 20) {
    SetCueLed(19, true);
    SetCueLed(20, false);
  } else {
    SetCueLed(M - 1, true);
    SetCueLed(M + 1, true);
    SetCueLed(M, false);
  }
  ShowCueName();
  UpdateTransportButtons();
}

void TfrmPlayer::led1DblClick(Control* Sender) {
  if (!Sender || !Sound) return;
  const int n = Sender->Tag();
  if (Sound->CueIsEmpty(n)) return;
  if (!(State() & stStopped)) {
    host_.FlashMessage(QStringLiteral("Player must be stopped before deleting cue points."));
    return;
  }
  // The question waits for the user: asked before the stream's lock is taken.
  const auto answer = CurrentDialogs().Ask(this, QStringLiteral("Vinyra"),
                                           QStringLiteral("Delete cue memory no:%1 ?").arg(n),
                                           QMessageBox::Yes | QMessageBox::No, QMessageBox::No);
  if (answer == QMessageBox::No) return;
  Run([this, n] {
    if (!Sound || !(State() & stStopped)) return;
    Sound->Cues[static_cast<size_t>(n)] = {0, 0, 0};
    Sound->Info.SetStageValue(n, ifStagePos, 0);
    Sound->Info.SetStageValue(n, ifStageBpm, 0);
    Sound->Info.SetStageName(n, ifStageName, "");
    Sound->Info.SetStageLock(n, ifStageLock, false);
    if (!Sound->Info.Save())
      host_.FlashMessage(QStringLiteral("Cue memory no:%1 could not be saved.").arg(n));
    SetCueLed(n, true);
    SetCueLed(Sound->GetCueNr(), false);
    try {
      Sound->SetNotifications();
    } catch (const std::exception& e) {
      if (IniFile* log = host_.ErrorLog())
        log->WriteString("TfrmPlayer.led1DblClick", "", e.what());
    }
  });
}

int TfrmPlayer::AvgBytesPerSec() const {
  const TWaveFormat* f = Sound ? Sound->Source.WaveFormat() : nullptr;
  return f && f->avgBytesPerSec ? static_cast<int>(f->avgBytesPerSec) : 176400;
}

void TfrmPlayer::StepCueBeat(Control* Sender) {
  if (!Sound || !Sender || !Sender->isEnabled()) return;
  const uint16_t s = State();
  if (!(s & stStopped) || !(s & stReady) || TrackBpm() == 0) return;
  const int tag = Sender->Tag();
  const QString text = lblCueName->Caption();
  const int counted = text.mid(1, 2).toInt();
  int k;
  if (tag == 32) {
    k = text.contains(QStringLiteral("[-")) ? counted - 1 : -1;
  } else {
    k = text.contains(QLatin1Char('[')) ? counted + 1 : 1;
  }
  if (k > 8 || k < -8) return;
  lblCueName->SetCaption((tag == 32 ? QStringLiteral("[-") : QStringLiteral("[+")) +
                         QString::number(std::abs(k)) + QStringLiteral(" beat(s)]"));
  // One beat in bytes of the decoded track, moved as whole stream frames plus a remainder.
  const int64_t beat = Nearest(double(AvgBytesPerSec()) * 6000.0 / TrackBpm());
  const int unit = Sound->BytesPerFrame();
  if (unit <= 0) return;
  int64_t at = int64_t(Sound->GetCue(2)) * unit + Sound->GetCue(1);
  at += tag == 32 ? -beat : beat;
  int64_t frame = at / unit;
  int64_t offset = at % unit;
  if (offset < 0) {
    offset += unit;
    --frame;
  }
  Sound->SetCue(2, static_cast<int>(frame));
  Sound->SetCue(1, static_cast<int>(offset));
  Sound->CueChanged = true;
  Sound->stageplay();
  Sound->CreateHelpTick(TrackBpm());
  ShowLoopMarks();
}

void TfrmPlayer::StageNameAndStore(int N, const char* Name) {
  Sound->Info.SetStageName(N, ifStageName, Name);
  Sound->CueChanged = true;
  Sound->stageplay();
}

void TfrmPlayer::CreateLoop() {
  const int n = Sound->GetCueNr();
  if (n % 2 == 1) {
    const int part2 = Sound->GetCue(2), part1 = Sound->GetCue(1);
    StageNameAndStore(n, "{LB}");
    btnControlClick(btnPresetUp);
    if (Sound->GetCueNr() != n + 1) return;
    Sound->SetCue(2, part2);
    Sound->SetCue(1, part1);
    for (int i = 0; i < 4; ++i) btnControlClick(btnSeekFwd);
    StageNameAndStore(n + 1, "{LE}");
    btnControlClick(btnPresetDn);
  } else {
    StageNameAndStore(n, "{LE}");
    btnControlClick(btnPresetDn);
    if (Sound->GetCueNr() != n - 1) return;
    const auto& end = Sound->Cues[static_cast<size_t>(n)];
    Sound->SetCue(2, end[1]);
    Sound->SetCue(1, end[0]);
    for (int i = 0; i < 4; ++i) btnControlClick(btnSeekRew);
    StageNameAndStore(n - 1, "{LB}");
    btnControlClick(btnPresetUp);
  }
  Sound->stageplay();
}

void TfrmPlayer::LoopClick() {
  if (!btnLoop->isEnabled()) return;
  if (State() & stStopped) {
    CreateLoop();
  } else {
    Sound->LoopOn = btnLoop->Down();
    host_.SetAutoPlayEnabled(false);
  }
  UpdateTransportButtons();
}

void TfrmPlayer::ShowLoopMarks() {
  const bool open = Sound && (State() & stLoaded) && Sound->Frames() > 0;
  for (int i = 0; i < 10; ++i) {
    LedLamp* mark = ledL[static_cast<size_t>(i)];
    const int n = 2 * i + 1;
    bool loop = false;
    if (open) {
      const TVXMP3Info& info = Sound->Info;
      const int length =
          (info.GetStageValue(n + 1, ifStagePos) - info.GetStageValue(n, ifStagePos)) /
          AvgBytesPerSec();
      loop = info.GetStageName(n, ifStageName).rfind("{L", 0) == 0 &&
             info.GetStageName(n + 1, ifStageName).rfind("{L", 0) == 0 && length <= 10;
      if (loop) {
        const int x = Nearest(double(Sound->Cues[static_cast<size_t>(n + 1)][1]) / Sound->Frames() *
                              ledProgress->width()) -
                      5;
        mark->move(x, mark->y());
        mark->SetColor(n == Sound->GetCueNr() ? theme::clAqua : theme::clRed);
      }
    }
    mark->setVisible(loop);
  }
}

// ---------------------------------------------------------------------------------------------
// State and displays

void TfrmPlayer::ShowState(uint16_t s) {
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
    playerbtnInfo->setEnabled(!(other && other->playerbtnInfo->Down()));
    host_.SetStandbyEnabled(!host_.AnyPlayerPlaying());
    t += QStringLiteral("STOPPED ");
    const bool locked = Locked();
    btnSeekFwd->setEnabled(!locked);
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
  const bool fast = s & stFast, fine = s & stFine;
  if ((s & stSeekRev) && !fast && !fine) t += QStringLiteral("SEEKREVERSE ");
  if ((s & stSeekFwd) && !fast && !fine) t += QStringLiteral("SEEKFORWARD ");
  if ((s & stSeekRev) && fast) t += QStringLiteral("SEEKFASTREVERSE ");
  if ((s & stSeekFwd) && fast) t += QStringLiteral("SEEKFASTFORWARD ");
  if ((s & stSeekRev) && fine) t += QStringLiteral("SEEKFINEREVERSE ");
  if ((s & stSeekFwd) && fine) t += QStringLiteral("SEEKFINEFORWARD ");
  if ((s & stPlaying) && !(s & (stReady | stSeekRev | stSeekFwd))) t += QStringLiteral("(EDIT) ");
  if (s & stLooping) t += QStringLiteral(" (LOOPING)");
  if (s & stBusy) t += QStringLiteral("BUSY");
  lblStatus->SetCaption(t);
  lblStatus->repaint();
  if (s & stLoaded) ShowPitch();
}

void TfrmPlayer::ShowTimes(int RemainSec, int ElapsedSec) {
  ledMin1->SetValue(RemainSec / 60);
  ledSec1->SetValue(RemainSec % 60);
  ledMSec1->SetValue(0);
  ledMin2_1->SetValue(ElapsedSec / 60 / 10);
  ledMin2_2->SetValue(ElapsedSec / 60 % 10);
  ledSec2->SetValue(ElapsedSec % 60);
  ledMSec2->SetValue(0);
}

void TfrmPlayer::ShowElapsed(int Min, int Sec, int Hundredths, int Percent) {
  ShowSyncedPitch();
  if (!Tracking) {
    if (Sec < 0 || Hundredths < 0)
      ledMin2_1->SetChar(QLatin1Char('-'));
    else
      ledMin2_1->SetValue(Min / 10);
    ledMin2_2->SetValue(std::abs(Min % 10));
    ledSec2->SetValue(std::abs(Sec));
    ledMSec2->SetValue(std::abs(Hundredths));
    ledProgress->SetPosition(Percent);
  }
  if (Sound) levBuff->SetPosition(Sound->BufferedSec * 10);
}

void TfrmPlayer::ShowRemaining(int Min, int Sec, int Hundredths, int) {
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
  pnlLcd->setVisible(!On);
}

void TfrmPlayer::ResetMeters() {
  levLeft->Reset();
  levRight->Reset();
  for (bool left : {true, false})
    if (LevelMeter* m = host_.MainMeter(*this, left)) m->Reset();
}

void TfrmPlayer::ShowLevels(const uint8_t* Data) {
  if (!Data || !Sound || !(State() & (stPlaying | stPaused))) {
    ResetMeters();
    return;
  }
  const size_t bytes = size_t(Sound->ScopeLength) * std::max<uint16_t>(TrackFormat.blockAlign, 1);
  levLeft->SetSamples(Data, bytes);
  levRight->SetSamples(Data, bytes);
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
  if (Button != MouseButton::Left || !Shift.LeftAlone() || !Sound) return;
  const uint16_t s = State();
  if ((s & stPaused) || !(s & (stPlaying | stStopped))) return;
  Tracking = true;
  ledProgressMouseMove(Sender, Shift, X, Y);
}

void TfrmPlayer::ledProgressMouseMove(Control*, ShiftState, int X, int) {
  if (!Tracking || !Sound) return;
  if (!lblStatus->Caption().contains(QStringLiteral("TRACKING")))
    lblStatus->SetCaption(QStringLiteral("TRACKING..."));
  const int percent = ledProgress->PercentAt(X);
  ledProgress->SetPosition(percent);
  wfOverview->SetPosition(percent * 0.01);
  const int length = Sound->LengthSec();
  const int elapsed = Nearest(length * percent * 0.01);
  ShowTimes(length - elapsed, elapsed);
}

void TfrmPlayer::ledProgressMouseUp(Control* Sender, MouseButton, ShiftState, int, int) {
  if (!Tracking) return;
  QPointer<Control> sender(Sender);
  Run([this, sender] {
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

// ---------------------------------------------------------------------------------------------
// The auto-start mark

void TfrmPlayer::StageNotify(int StageId, int Delta) {
  if (StageId != 20 || !host_.AutoPlayDown()) return;
  QPointer<TfrmPlayer> other(host_.OtherDeck(*this));
  if (!other) return;
  if (other->State() & stStopped) other->btnControlClick(other->btnControl);
  if (std::abs(Delta) >= 200) NudgeOther(*other, Delta);
}

void TfrmPlayer::NudgeOther(TfrmPlayer& deck, int Delta) {
  QPointer<TfrmPlayer> other(&deck);
  QPointer<SpeedButton> button(Delta > 0 ? deck.btnBendUp : deck.btnBendDown);
  host_.ShowButtonPressed(button, true);
  other->btnControlMouseDown(button, MouseButton::Left, {}, 0, 0);
  // Held while the UI goes on: other events are handled meanwhile.
  Clock& clock = Clock::current();
  const auto until = clock.now() + std::chrono::milliseconds(Delta / 5 + 200);
  while (clock.now() < until) {
    ProcessMessages();
    if (clock.isVirtual())
      clock.sleepFor(std::chrono::milliseconds(10));
    else
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  if (!other || !button) return;
  other->btnControlMouseUp(button, MouseButton::Left, {}, 0, 0);
  host_.ShowButtonPressed(button, false);
}

// ---------------------------------------------------------------------------------------------
// Drops

bool TfrmPlayer::eventFilter(QObject* watched, QEvent* event) {
  const QEvent::Type type = event->type();
  if (type != QEvent::DragEnter && type != QEvent::DragMove && type != QEvent::Drop)
    return QWidget::eventFilter(watched, event);
  auto* drop = static_cast<QDropEvent*>(event);
  const QMimeData* mime = drop->mimeData();
  std::string file;
  bool list = false;
  if (btnOpen->isEnabled() && mime) {
    if (mime->hasUrls() && mime->urls().size() == 1 && mime->urls().front().isLocalFile()) {
      file = mime->urls().front().toLocalFile().toStdString();
    } else if (mime->hasFormat(QString::fromLatin1(kListMime))) {
      const QByteArray from = mime->data(QString::fromLatin1(kListMime));
      list = from == "waitlist" ? host_.SelectedWaitListEntry().has_value()
                                : host_.SelectedCaseEntry().has_value();
    }
  }
  if (file.empty() && !list) {
    drop->ignore();
    return true;
  }
  drop->acceptProposedAction();
  if (type == QEvent::Drop) {
    if (!file.empty()) {
      LoadTrack(file);
    } else {
      btnControlMouseDown(btnOpen, MouseButton::Right, {}, 0, 0);
      btnControlMouseUp(btnOpen, MouseButton::Right, {}, 0, 0);
    }
  }
  return true;
}

}  // namespace vx
