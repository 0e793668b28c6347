/*
 * Builds and runs the console window. FormCreate checks the single-instance guard, then sizes the
 * window and builds its bars and timers. FormActivate reads the settings, opens the MIDI input and
 * the library database, and creates the decks and the Record case. It then either builds audio for
 * the work mode or, when the console is not yet configured, offers to enter configuration. Layout
 * stacks the top bar, decks, mixer and Record case in one of seven orders. Every teardown path
 * frees the streams before the devices they borrow.
 */
#include "console/main.h"

#include <QApplication>
#include <QCloseEvent>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QListWidget>
#include <QMouseEvent>
#include <QScreen>
#include <QStackedWidget>
#include <QTime>
#include <QTimer>
#include <QVBoxLayout>
#include <algorithm>
#include <array>
#include <thread>

#include "analysis/analysis_settings.h"
#include "analysis/bpm_facts.h"
#include "config/settings_keys.h"
#include "console/about.h"
#include "console/mixer_curves.h"
#include "controls/dialogs.h"
#include "controls/theme.h"
#include "engine/routing.h"
#include "engine/soundengine.h"
#include "engine/vx_sound_device.h"
#include "library/analyse_window.h"
#include "platform/audio/sound_system.h"
#include "platform/clock.h"
#include "trackinfo/trackinfo.h"

namespace vx {
namespace {

const QString kTitle = QStringLiteral("Vinyra");

}  // namespace

// ROnce reads the parameter's lockFolder, not options_. Members initialise in declaration order,
// so this holds only while ROnce is declared before options_, which takes the moved options.
TfrmMain::TfrmMain(Options options, QWidget* parent)
    : QWidget(parent), ROnce(options.lockFolder), options_(std::move(options)) {
  setObjectName(QStringLiteral("frmMain"));
  setWindowTitle(kTitle);
  setWindowFlags(Qt::Window | Qt::FramelessWindowHint);
  QPalette pal = palette();
  pal.setColor(QPalette::Window, theme::kBody);
  setPalette(pal);
  setAutoFillBackground(true);
  CurrentTime = [] { return QTime::currentTime(); };
}

TfrmMain::~TfrmMain() {
  // The frame timer goes first, because its tick reaches into PlayerA and PlayerB, which are freed
  // below.
  timWave_.reset();
  if (!closed_ && Activated) {
    // A console destroyed without a close (a test, or the session ending) still frees the
    // streams before the devices they borrow.
    frmInfo.reset();
    CasePlayer.reset();
    PlayerA.reset();
    PlayerB.reset();
    ReleaseFx();
    SoundDev1.reset();
    SoundDev2.reset();
  }
  // A still-running fxListing_ thread is joined here, before the console's members are destroyed.
  if (fxListing_.joinable()) fxListing_.join();
  fxMaking_.clear();  // waits for plugins still being made; their results find no console
  // StopAnalysis deletes the batch window before the analysis service and the database that the
  // window uses.
  StopAnalysis();
  delete splash_;
}

// A size given in the options wins. Otherwise the primary screen's available area is used, or 768
// when Qt reports no screen.
int TfrmMain::ScreenHeight() const {
  if (options_.screenHeight > 0) return options_.screenHeight;
  const QScreen* s = QGuiApplication::primaryScreen();
  return s ? s->availableGeometry().height() : 768;
}

int TfrmMain::ScreenWidth() const {
  if (options_.screenWidth > 0) return options_.screenWidth;
  const QScreen* s = QGuiApplication::primaryScreen();
  return s ? s->availableGeometry().width() : kMinWidth;
}

int TfrmMain::DeckWidth() const {
  return PlayerA ? PlayerA->width() : TfrmPlayer::kControlsWidth;
}
int TfrmMain::DeckHeight() const {
  return PlayerA ? PlayerA->height() : TfrmPlayer::HeightFor(TfrmPlayer::kDefaultViewHeight);
}

// Everything except the waveform views and the lists. HeightFor(0) is a deck without its view, and
// the mixer counts only while the work mode shows it.
int TfrmMain::FixedModulesHeight() const {
  return kTopHeight + TfrmPlayer::HeightFor(0) + kBottomHeight + (mixerShown_ ? kMixerHeight : 0);
}

// A 1080-pixel screen gives (1080 - 600) / 3 = 160, which the clamp then holds between
// kMinViewHeight and kMaxViewHeight.
int TfrmMain::DecksOnlyViewHeight() const {
  return std::clamp((ScreenHeight() - 600) / 3, kMinViewHeight, kMaxViewHeight);
}

// ---------------------------------------------------------------------------------------------
// Start-up

bool TfrmMain::FormCreate() {
  // A second instance never builds anything. The window shrinks to 5x5 just off-screen, and
  // terminated_ makes FormActivate and closeEvent pass it by.
  if (ROnce.DoIExist()) {
    move(-10, -10);
    setFixedSize(5, 5);
    terminated_ = true;
    return false;
  }
  // The screen's room, at least two decks wide; a size the DJ gave it comes with the settings.
  const int width = std::max(kMinWidth, ScreenWidth());
  normalHeight_ = ScreenHeight();
  setMinimumWidth(kMinWidth);
  resize(width, normalHeight_);
  move((ScreenWidth() - width) / 2, 0);
  if (options_.showSplash) ShowSplash(true);
  BuildTopBar();
  BuildMixer();
  BuildRecordCaseRow();
  BuildEffects();
  BuildBottomBar();
  timAuto = std::make_unique<UiTimer>([this] { timAutoTimer(); }, std::chrono::milliseconds(100));
  timAuto->setEnabled(true);
  messageTimer_ =
      std::make_unique<UiTimer>([this] { ShowNextMessage(); }, std::chrono::milliseconds(1000));
  return true;
}

// Showing an open splash or hiding a closed one does nothing, so the many hide calls on the
// start-up paths are harmless.
void TfrmMain::ShowSplash(bool on) {
  if (on && !splash_) {
    splash_ = CreateSplash(nullptr);
    splash_->show();
  } else if (!on && splash_) {
    delete splash_;
    splash_ = nullptr;
  }
}

void TfrmMain::FormActivate() {
  // The body runs once. Later activations, and a console marked terminated, return at once.
  if (Activated || terminated_) return;
  try {
    // A first argument of "debug" drops the splash at once; LoadCommandLineTracks skips that
    // argument too.
    if (!options_.arguments.isEmpty() && options_.arguments.front() == QStringLiteral("debug"))
      ShowSplash(false);
    keyHook_ = true;
    Starting = true;
    // Activated is set before anything here can throw, so a failed start still counts as
    // activated. closeEvent then goes through FormClose, and the destructor frees the streams
    // before the devices.
    Activated = true;
    settings_ = std::make_unique<SettingsStore>(
        options_.settingsPath.empty() ? SettingsStore::DefaultPath() : options_.settingsPath);
    // ReadSettings must come first, because later steps use the WorkMode, device numbers and
    // DataPathSetting it fills in: the error log path, the volume devices and BuildAudio.
    ReadSettings();
    RestoreWindowGeometry();
    ReadStripSettings();
    ReadFxSettings();
    // Opened here rather than at creation: the port is chosen by a setting.
    ReadMidiNoteMap();
    OpenMidiInput();
    errorLog_ = std::make_unique<IniFile>(DataPathSetting + "Vinyra_Errors.ini");
    OpenLibraryDb();
    // The system volumes are stored as they stand at start, so FormClose can put them back after
    // the mixer has moved them.
    if (auto v = VolumeDevice(Volume1)) settings_->WriteInteger(kGeneral, kMemMainVol, int32_t(*v));
    if (Volume2 != 0)
      if (auto v = VolumeDevice(Volume2))
        settings_->WriteInteger(kGeneral, kMemMonitorVol, int32_t(*v));
    // Both panels stay hidden until ArrangeModules places them, and stay hidden for good when the
    // work mode is 0.
    pnlMixer->hide();
    pnlRecordcase->hide();
    CreateDecks();
    CreateRecordCase();
    // The remote-control note map is read with the MIDI input (a later part of the console).
    recordCase->LoadGroupList();
    Starting = false;
    // WorkMode 0 means not yet configured. Only the top bar shows, and Cancel quits the
    // application with code 0. OK opens configuration by pressing the configuration button in
    // code.
    if (WorkMode != 0) {
      ArrangeModules();
      BuildAudio();
      LoadCommandLineTracks();
    } else {
      ShowSplash(false);
      setFixedHeight(kTopHeight);
      PlayerA->hide();
      PlayerB->hide();
      pnlBottom->hide();
      const auto answer = CurrentDialogs().Ask(
          this, kTitle,
          QStringLiteral("Before using Vinyra, you must configure it, click OK to proceed, cancel "
                         "to abort."),
          QMessageBox::Ok | QMessageBox::Cancel, QMessageBox::Ok);
      if (answer != QMessageBox::Ok) {
        terminated_ = true;
        QApplication::exit(0);
        return;
      }
      btnCfg->SetDown(true);
      btnMixCtrlClick(btnCfg);
    }
    if (recordCase->lbGroups->count() > 0) recordCase->SelectGroup(0);
    recordCase->nbRecCase->setCurrentWidget(recordCase->pgGroups);
  } catch (const EVXMMedia& e) {
    // Any start-up failure, from media or from elsewhere, lands in StartupFailure. That frees the
    // audio and falls back to configuration.
    StartupFailure(QStringLiteral("EVXMMedia"), QString::fromStdString(e.Message));
  } catch (const std::exception& e) {
    StartupFailure(QStringLiteral("Exception"), QString::fromUtf8(e.what()));
  }
  update();
  ShowSplash(false);
}

void TfrmMain::OpenLibraryDb() {
  // Whatever happens to the database, the program goes on: a damaged file is recovered from
  // (backup and readable rows), a locked or newer one left alone; the message line says which.
  libraryDb_ = std::make_unique<LibraryDb>();
  libraryDb_->Open(LibraryDb::DefaultPath());
  if (!libraryDb_->Message().empty()) FlashMessage(QString::fromStdString(libraryDb_->Message()));
  // The service is built on the database it is given, and StopAnalysis frees the two in the
  // reverse order.
  analysisService_ =
      std::make_unique<AnalysisService>(*libraryDb_, analysis::ReadAnalysisSettings(*settings_));
}

AnalysisService* TfrmMain::Analysis() {
  // Returns null either when there is no service or while analyse-on-load is switched off, so a
  // caller treats both cases alike.
  if (!analysisService_ || !settings_->ReadBool(kAnalysis, kAnalyseOnLoad, kAnalyseOnLoadDefault))
    return nullptr;
  return analysisService_.get();
}

void TfrmMain::DeckAnalysed(TfrmPlayer& deck) {
  const int d = &deck == PlayerA.get() ? 0 : 1;
  const auto& a = deck.Analysis();
  // Without an analysis, the auto gain is passed as nullopt rather than 0 dB.
  SetDeckAutoGain(d, a ? std::optional<double>(a->loudness.gainDb) : std::nullopt);
  // The effect units count this deck's beats.
  if (TVxSound* s = deck.Stream()) {
    const sync::Beats beats = deck.DeckBeats();
    s->Strip->beats().setGrid(beats.Known() ? beats.period : 0, beats.firstBeat);
  }
}

void TfrmMain::StartupFailure(const QString& className, const QString& message) {
  ShowSplash(false);
  // FreeAudio releases whatever audio was opened before the failure.
  startupFailed_ = true;
  Starting = false;
  FreeAudio();
  CurrentDialogs().Tell(this, kTitle,
                        QStringLiteral("Can not start program.\nError type:") + className +
                            QStringLiteral("\nError message:") + message +
                            QStringLiteral("\nProgram entering cfg mode."),
                        QMessageBox::Critical);
  // Configuration needs both the settings and the decks, so a failure before CreateDecks is only
  // reported.
  if (!settings_ || !PlayerA) return;  // nothing to configure with
  btnCfg->SetDown(true);
  btnMixCtrlClick(btnCfg);
}

void TfrmMain::ReadSettings() {
  auto& s = *settings_;
  WorkMode = s.ReadInteger(kGeneral, kWorkMode, kWorkModeDefault);
  MidiChannel = s.ReadInteger(kMidi, kChannel, kChannelDefault);
  DataPathSetting = s.DataPath();
  Device1 = s.ReadInteger(kGeneral, kDevice1, kDevice1Default);
  Device2 = s.ReadInteger(kGeneral, kDevice2, kDevice2Default);
  PitchSpan = s.ReadInteger(kGeneral, kPitchSpan, kPitchSpanDefault);
  Volume1 = s.ReadInteger(kGeneral, kVolume1, kVolume1Default);
  Volume2 = s.ReadInteger(kGeneral, kVolume2, kVolume2Default);
  BendLow = s.ReadInteger(kGeneral, kBendLow, kBendLowDefault);
  BendNorm = s.ReadInteger(kGeneral, kBendNorm, kBendNormDefault);
  BendHigh = s.ReadInteger(kGeneral, kBendHigh, kBendHighDefault);
}

// The system volume of a device is its master gain. Volume numbers count the devices from 1;
// 0 names none.
std::optional<uint32_t> TfrmMain::VolumeDevice(int volumeNr) const {
  if (volumeNr <= 0) return std::nullopt;
  const std::string id = DSGetGuid(volumeNr);
  if (id.empty()) return std::nullopt;
  return audio::SoundSystem::instance().masterVolume(id);
}

void TfrmMain::SetVolumeDevice(int volumeNr, uint32_t packed) {
  if (volumeNr <= 0) return;
  // This catches EVXMMedia around the device lookup; VolumeDevice has no such catch and leaves it
  // to its caller.
  try {
    const std::string id = DSGetGuid(volumeNr);
    if (!id.empty()) audio::SoundSystem::instance().setMasterVolume(id, packed);
  } catch (const EVXMMedia&) {
    // A device list that cannot be read leaves the volumes as they are.
  }
}

void TfrmMain::CreateDecks() {
  PlayerA = std::make_unique<TfrmPlayer>(TfrmPlayer::Side::A, *this, this);
  PlayerA->pnlPlayer->SetCaption(QStringLiteral("Player A"));
  PlayerA->btnAutopitch->SetHint(QStringLiteral("Match pitch to B"));
  // The tags 1 and 2 tell the two Autopitch buttons apart.
  PlayerA->btnAutopitch->SetTag(1);
  PlayerB = std::make_unique<TfrmPlayer>(TfrmPlayer::Side::B, *this, this);
  PlayerB->pnlPlayer->SetCaption(QStringLiteral("Player B"));
  PlayerB->btnAutopitch->SetHint(QStringLiteral("Match pitch to A"));
  PlayerB->btnAutopitch->SetTag(2);
  PlayerA->hide();
  PlayerB->hide();
  // The decks give up their own waveform timers. One shared timer ticks both, and PaceFrames sets
  // its pace.
  for (TfrmPlayer* d : {PlayerA.get(), PlayerB.get()}) d->SetOwnWaveformTimer(false);
  frameInterval_ = TfrmPlayer::WaveformInterval();
  timWave_ = std::make_unique<UiTimer>(
      [this] {
        // A close inside a wait (the Auto pilot's) frees the decks before this timer.
        for (TfrmPlayer* d : {PlayerA.get(), PlayerB.get()})
          if (d) d->WaveformTick();
        // The pace is re-checked after every tick, so the interval follows the decks' state within
        // one tick.
        PaceFrames();
      },
      frameInterval_);
  // The decks' display ticks (time, meters) run on its ticks, so each frame is one repaint.
  timWave_->driveFrames();
  timWave_->setEnabled(true);
}

void TfrmMain::PaceFrames() {
  if (!timWave_) return;
  // Standing decks (stopped, or paused on the loop of their pause point, which the views show
  // still) have nothing to move at the screen's rate: waking sixty times a second for them
  // cost more than all else the console does then. Their displays (the pause loop's meters)
  // run with the slow tick; a DJ's change of state speeds it up at once.
  constexpr auto kStandingInterval = std::chrono::milliseconds(100);
  bool moving = false;
  for (TfrmPlayer* d : {PlayerA.get(), PlayerB.get()}) moving = moving || (d && d->Moving());
  const auto interval = moving ? frameInterval_ : kStandingInterval;
  if (timWave_->interval() != interval) timWave_->setInterval(interval);
}

void TfrmMain::PlaceDecks(int y) {
  PlayerA->move(0, y);
  PlayerB->move(width() - PlayerA->width(), y);
  PlayerA->show();
  PlayerB->show();
}

void TfrmMain::ArrangeModules() {
  const int order = settings_->ReadInteger(kGeneral, kModuleOrder, kModuleOrderDefault);
  // A stored order outside 0..6 falls back to 0, so LayoutModules never indexes kOrders out of
  // range.
  moduleOrder_ = order >= 0 && order <= 6 ? order : 0;
  // Work modes 1 to 3 show the mixer. Order 6 shows the decks alone, without the Record case.
  mixerShown_ = WorkMode >= 1 && WorkMode <= 3;
  caseShown_ = moduleOrder_ != 6;
  modulesShown_ = true;
  pnlMixer->setVisible(false);
  pnlRecordcase->setVisible(false);
  pnlAuto->setVisible(caseShown_);
  // With the case shown, the window may grow freely and comes back at the remembered height, never
  // under the minimum. Without the case, the height is fixed to what the decks need.
  if (caseShown_) {
    // The Record case takes what the DJ makes of the height.
    setMinimumHeight(FixedModulesHeight() + kMinViewHeight + kCaseMinHeight);
    setMaximumHeight(QWIDGETSIZE_MAX);
    resize(width(), std::max(normalHeight_, minimumHeight()));
  } else {
    setFixedHeight(FixedModulesHeight() + DecksOnlyViewHeight());
  }
  LayoutModules();
}

void TfrmMain::LayoutModules() {
  LayoutBars();
  // Nothing is placed while a configuration panel holds the window, or before the decks and the
  // Record case exist.
  if (!modulesShown_ || !PlayerA || !PlayerB || !recordCase) return;
  const int w = width();
  int view = DecksOnlyViewHeight(), caseHeight = 0;
  if (caseShown_) {
    // The waveforms grow with the room up to a size that still reads at a glance; the lists
    // take the rest, and never less than a few lines.
    const int rest = height() - FixedModulesHeight();
    // Say rest is 600. The view takes 600 / 3 = 200 if the clamp allows it, and the lists take the
    // other 400. When that leaves the lists under kCaseMinHeight, the view gives up the difference
    // but keeps at least kMinViewHeight, and the lists still take kCaseMinHeight.
    view = std::clamp(rest / 3, kMinViewHeight, kMaxViewHeight);
    if (rest - view < kCaseMinHeight) view = std::max(kMinViewHeight, rest - kCaseMinHeight);
    caseHeight = std::max(kCaseMinHeight, rest - view);
  }
  // An odd width gives the extra pixel to B: 1025 pixels give A 512 and B 513.
  PlayerA->Arrange(w / 2, view);
  PlayerB->Arrange(w - w / 2, view);
  // The case panels are sized even when order 6 leaves them out, with a height of 0.
  LayoutCasePanels(caseHeight);
  enum Module { Decks, Mixer, Case };
  // Indexed by moduleOrder_, which ArrangeModules keeps within 0..6. Entry 6 places the decks
  // only.
  static const std::vector<Module> kOrders[] = {{Decks, Mixer, Case},
                                                {Decks, Case, Mixer},
                                                {Mixer, Decks, Case},
                                                {Mixer, Case, Decks},
                                                {Case, Decks, Mixer},
                                                {Case, Mixer, Decks},
                                                {Decks}};
  // Each module starts where the one before it ended, below the top bar, and the bottom bar
  // follows the last module.
  int y = pnlTop->height();
  for (Module m : kOrders[moduleOrder_]) {
    switch (m) {
      case Decks:
        PlaceDecks(y);
        y += DeckHeight();
        break;
      case Mixer:
        if (!mixerShown_) break;
        pnlMixer->move((w - pnlMixer->width()) / 2, y);
        pnlMixer->show();
        y += pnlMixer->height();
        break;
      case Case:
        pnlRecordcase->move(0, y);
        pnlRecordcase->show();
        y += pnlRecordcase->height();
        break;
    }
  }
  pnlBottom->move(0, y);
  pnlBottom->show();
}

void TfrmMain::LayoutCasePanels(int caseHeight) {
  const int w = width();
  pnlRecordcase->setGeometry(pnlRecordcase->x(), pnlRecordcase->y(), w, caseHeight);
  // The preview and the Auto pilot stand one above the other where the Record case is tall
  // enough, else side by side.
  const int box = pnlCasePlayer->width() + 6;
  // Stacking needs 4 px above, between and below the two boxes, plus the boxes' own heights.
  const bool stacked = caseHeight >= 4 + pnlCasePlayer->height() + 4 + pnlAuto->height() + 4;
  // With a 200-pixel preview, box is 206. On a 1400-pixel window, stacked boxes share x = 1194;
  // side by side, the preview sits at 988 and the Auto pilot at 1194.
  const int right = w - (stacked ? 1 : 2) * box;
  pnlCasePlayer->move(right, 4);
  pnlAuto->move(stacked ? right : right + box, stacked ? 8 + pnlCasePlayer->height() : 4);
  // The effect units stand left of the lists.
  int left = 4;
  // LayoutEffects moves left past the effect units. The lists then fill from there to 6 px short
  // of the boxes.
  LayoutEffects(caseHeight, &left);
  recordCase->setGeometry(left, 4, right - 6 - left, caseHeight - 8);
}

void TfrmMain::resizeEvent(QResizeEvent* e) {
  QWidget::resizeEvent(e);
  // The height the DJ chose, not the maximised one: that is what comes back after a restart.
  if (modulesShown_ && caseShown_ && !ledStby->Lit() && !isMaximized()) normalHeight_ = height();
  LayoutModules();
}

void TfrmMain::ToggleMaximised() {
  setWindowState(windowState() ^ Qt::WindowMaximized);
}

void TfrmMain::RestoreWindowGeometry() {
  // "x,y,width,height,maximised"; anything else keeps the screen's room.
  const QStringList parts =
      QString::fromStdString(settings_->ReadString(kGeneral, kWindowGeometry, "")).split(u',');
  // A value like "100,40,1600,900,1" restores the position, width, height and maximised state. Any
  // part that is missing or not a number leaves everything unchanged.
  if (parts.size() != 5) return;
  std::array<int, 5> v{};
  for (int i = 0; i < 5; ++i) {
    bool ok = false;
    v[static_cast<size_t>(i)] = parts[i].trimmed().toInt(&ok);
    if (!ok) return;
  }
  if (v[2] < kMinWidth || v[3] < kTopHeight || v[2] > 16384 || v[3] > 16384) return;
  // Only the height is remembered here; ArrangeModules later applies it.
  normalHeight_ = v[3];
  resize(v[2], height());
  move(v[0], v[1]);
  if (v[4] != 0) setWindowState(windowState() | Qt::WindowMaximized);
}

void TfrmMain::SaveWindowGeometry() {
  // A maximised window saves its restored geometry. normalHeight_ stands in for the height, so a
  // fixed or maximised height is not what comes back.
  const QRect r = isMaximized() ? normalGeometry() : geometry();
  if (r.width() < kMinWidth) return;
  settings_->WriteString(kGeneral, kWindowGeometry,
                         QStringLiteral("%1,%2,%3,%4,%5")
                             .arg(r.x())
                             .arg(r.y())
                             .arg(r.width())
                             .arg(normalHeight_ > 0 ? normalHeight_ : r.height())
                             .arg(isMaximized() ? 1 : 0)
                             .toStdString());
}

void TfrmMain::FreeAudio() {
  // Broadcast and recording stop before anything they feed goes, and the devices go last because
  // the streams borrow them.
  if (Broadcasting()) StopBroadcast();
  if (RecordingMix()) StopRecording();
  ReleaseFx();
  caseDeferred_.clear();
  CasePlayer.reset();
  if (PlayerA) PlayerA->CloseDeck();
  if (PlayerB) PlayerB->CloseDeck();
  SoundDev1.reset();
  SoundDev2.reset();
}

void TfrmMain::ApplyMixerSetA() {
  // Modes 1 and 3 use set A, which also sets Volume1's system volume. Set B, used by mode 2,
  // leaves the system volumes alone.
  SetVolumeDevice(Volume1, 0xFFFFFFFFu);
  sliderMonBal->setEnabled(true);
  sliderMainBal->setEnabled(true);
  btnRsMonBal->setEnabled(true);
  btnRsMainBal->setEnabled(true);
  MainVolume->SetRange(70, 100);
  MonitorVolume->SetRange(7000, 10000);
  sliderMonBal->SetRange(-2500, 2500);
  sliderMainBal->SetRange(-2500, 2500);
  sliderMonBal->SetPosition(0);
  sliderMainBal->SetPosition(0);
}

void TfrmMain::ApplyMixerSetB() {
  sliderMonBal->setEnabled(true);
  sliderMainBal->setEnabled(true);
  btnRsMonBal->setEnabled(true);
  btnRsMainBal->setEnabled(true);
  sliderMonBal->SetRange(-100, 100);
  sliderMainBal->SetRange(-100, 100);
  sliderMonBal->SetPosition(0);
  sliderMainBal->SetPosition(0);
  MainVolume->SetRange(0, 65535);
  MonitorVolume->SetRange(0, 65535);
}

void TfrmMain::BuildAudio() {
  // Freeing first lets this run again on a console that already has audio.
  FreeAudio();
  const Routing route = RouteForWorkMode(WorkMode);
  if (route.workMode == 0) return;
  const auto frames = static_cast<uint32_t>(
      settings_->ReadInteger(kGeneral, kAudioBufferFrames, kAudioBufferFramesDefault));
  auto open = [&](int setting) {
    // A device setting of 2 picks Device2; any other value picks Device1.
    const int nr = setting == 2 ? Device2 : Device1;
    return std::make_unique<TVxSoundDev>(nullptr, static_cast<uint16_t>(nr), 2, 16, 44100, frames);
  };
  SoundDev1 = open(route.deviceSetting[0]);
  SoundDev2 = open(route.deviceSetting[1]);
  // Device numbers 1 and 2 name the opened devices. Any other number leaves that deck side or the
  // preview without a device.
  auto dev = [&](int n) { return n == 1 ? SoundDev1.get() : n == 2 ? SoundDev2.get() : nullptr; };
  PlayerA->OpenDeck(dev(route.deck[0].mainDevice), dev(route.deck[0].monitorDevice));
  PlayerB->OpenDeck(dev(route.deck[1].mainDevice), dev(route.deck[1].monitorDevice));
  CasePlayer = std::make_unique<TVxSound>(dev(route.preview.mainDevice), nullptr, errorLog_.get(),
                                          settings_.get());
  if (WorkMode == 1 || WorkMode == 3) ApplyMixerSetA();
  if (WorkMode == 2) ApplyMixerSetB();
  // Work mode 3 gives the preview a pan of -10000, pins the two balances at opposite ends, and
  // disables them so they stay there.
  if (WorkMode == 3) {
    CasePlayer->SetPan(1, -10000);
    sliderMonBal->SetPosition(2500);
    sliderMainBal->SetPosition(-2500);
    for (QWidget* w :
         std::initializer_list<QWidget*>{sliderMonBal, sliderMainBal, btnRsMonBal, btnRsMainBal})
      w->setEnabled(false);
  }
  CasePlayer->OnStateChange = [this](uint16_t s) { ShowCaseStatus(s); };
  CasePlayer->OnTime = [this](int, int, int, int percent) { SetCaseProgress(percent); };
  const int searchNorm = settings_->ReadInteger(kGeneral, kSearchNorm, kSearchNormDefault);
  const int searchHigh = settings_->ReadInteger(kGeneral, kSearchHigh, kSearchHighDefault);
  CasePlayer->SearchNorm = searchNorm;
  CasePlayer->SearchHigh = searchHigh;
  ShowCaseStatus(CasePlayer->GetState());
  sliderMixPlayerA->SetPosition(sliderMixPlayerA->Min());
  sliderMixPlayerB->SetPosition(sliderMixPlayerB->Min());
  // The volumes start halfway. Set A's main range 70..100 gives 85, and set B's 0..65535 gives
  // 32767.5 before Nearest.
  MainVolume->SetValue(Nearest(MainVolume->Min() + (MainVolume->Max() - MainVolume->Min()) * 0.5));
  MonitorVolume->SetValue(
      Nearest(MonitorVolume->Min() + (MonitorVolume->Max() - MonitorVolume->Min()) * 0.5));
  // Calling the handlers pushes the start values and the cue switch states on to the audio, as a
  // change by the user would.
  sliderControlChange(MainVolume);
  sliderControlChange(MonitorVolume);
  btnMixCtrlClick(swCue1);
  btnMixCtrlClick(swCue2);
  for (TfrmPlayer* d : {PlayerA.get(), PlayerB.get()})
    for (QWidget* w : std::initializer_list<QWidget*>{d->btnOpen, d->btnControl, d->btnCue,
                                                      d->btnPresetUp, d->btnPresetDn})
      w->setEnabled(true);
  // The bottom bar is held at the window's bottom until the next LayoutModules moves it below the
  // last module.
  pnlBottom->move(0, height() - pnlBottom->height());
  const bool autoCue = settings_->ReadBool(kGeneral, kAutoCue, kAutoCueDefault);
  for (TfrmPlayer* d : {PlayerA.get(), PlayerB.get()}) {
    if (TVxSound* s = d->Stream()) {
      s->SearchNorm = searchNorm;
      s->SearchHigh = searchHigh;
      s->AutoCue = autoCue;
    }
  }
  ApplyStrip(0);
  ApplyStrip(1);
  ApplyFxPlaces();
}

void TfrmMain::LoadCommandLineTracks() {
  QStringList tracks = options_.arguments;
  // Up to two paths are used, the first for A and the second for B, after the optional "debug". A
  // deck without a stream ignores its path, and any further paths are ignored.
  if (!tracks.isEmpty() && tracks.front() == QStringLiteral("debug")) tracks.pop_front();
  if (tracks.size() > 0 && PlayerA->Stream()) PlayerA->LoadTrack(tracks[0].toStdString());
  if (tracks.size() > 1 && PlayerB->Stream()) PlayerB->LoadTrack(tracks[1].toStdString());
}

// ---------------------------------------------------------------------------------------------
// Shutdown

void TfrmMain::closeEvent(QCloseEvent* e) {
  // A console that is already closed, a losing second instance, or one never activated closes
  // without questions; otherwise FormClose decides.
  if (closed_ || terminated_ || !Activated || FormClose())
    e->accept();
  else
    e->ignore();
}

bool TfrmMain::FormClose() {
  // A second call after a successful close returns true at once, because closed_ is set last.
  if (closed_) return true;
  // A deck still in sync refuses the close outright, without a message.
  for (TfrmPlayer* d : {PlayerA.get(), PlayerB.get()})
    if (d && d->Stream() && d->Stream()->InSync) return false;
  // The key hook is off while the question is up, and comes back if the DJ answers no.
  keyHook_ = false;
  const QString question =
      RecordingMix()
          ? QStringLiteral("The mix is being recorded. Stop recording and exit Vinyra Dj Player ?")
          : QStringLiteral("Exit Vinyra Dj Player ?");
  if (!Starting && CurrentDialogs().Ask(this, kTitle, question, QMessageBox::Yes | QMessageBox::No,
                                        QMessageBox::No) != QMessageBox::Yes) {
    keyHook_ = true;
    return false;
  }
  // The file is finished before anything of the output goes.
  if (RecordingMix()) StopRecording();
  // Pressing the preview's stop, then the cue of each deck that is not stopped, stops playback
  // through the same handlers a user's clicks run.
  if (CasePlayer) btnMixCtrlClick(btnCaseStop);
  for (TfrmPlayer* d : {PlayerA.get(), PlayerB.get()}) {
    if (!d || !d->Stream() || (d->State() & stStopped)) continue;
    // The fill thread hands a track's end to this thread; give it the time to finish.
    if (d->Stream()->InSync) Clock::current().sleepFor(std::chrono::milliseconds(1000));
    d->btnControlClick(d->btnCue);
  }
  for (TfrmPlayer* d : {PlayerA.get(), PlayerB.get()})
    if (d && d->Stream() && d->Stream()->TickBuffer) {
      // The click buffer belongs to the stream's fill side too: release it under the lock.
      std::unique_lock lock(d->Stream()->Lock, std::try_to_lock);
      if (lock.owns_lock()) d->Stream()->TickBuffer.reset();
    }
  CloseMidiInput();
  errorLog_.reset();
  if (settings_) {
    // Settings are saved while the store and the decks still exist. The volumes go back to the
    // stored values: FormActivate's, or the defaults.
    WriteStripSettings();
    WriteFxSettings();
    SaveWindowGeometry();
    if (Volume1 != 0)
      SetVolumeDevice(Volume1, static_cast<uint32_t>(settings_->ReadInteger(kGeneral, kMemMainVol,
                                                                            kMemMainVolDefault)));
    if (Volume2 != 0)
      SetVolumeDevice(Volume2, static_cast<uint32_t>(settings_->ReadInteger(
                                   kGeneral, kMemMonitorVol, kMemMonitorVolDefault)));
  }
  // A close during the Auto pilot's wait runs inside timAuto's own tick: the timer then only
  // stops here and goes with the window.
  if (pilotWaiting_)
    timAuto->setEnabled(false);
  else
    timAuto.reset();
  messageTimer_.reset();
  frmCfg.reset();
  frmInfo.reset();
  caseDeferred_.clear();
  // The same order as in the destructor: streams, then effects, then the devices they borrow.
  CasePlayer.reset();
  PlayerA.reset();
  PlayerB.reset();
  ReleaseFx();
  SoundDev1.reset();
  SoundDev2.reset();
  StopAnalysis();
  closed_ = true;
  return true;
}

// ---------------------------------------------------------------------------------------------
// DeckHost and LibraryHost

std::string TfrmMain::DataPath() {
  return settings_->DataPath();
}

std::string TfrmMain::MediaName(const std::string& name) {
  // Looks the name up in the media-name section, and falls back to the name itself.
  return settings_->ReadString(kMediaName, name, name);
}

void TfrmMain::ShowButtonPressed(ButtonBase* button, bool down) {
  // Nothing happens when the button already shows the state, so there is no extra repaint.
  if (!button || button->Down() == down) return;
  if (down) {
    // While down, the button takes its tag as its group index; when released, the index goes back
    // to 0.
    button->SetGroupIndex(button->Tag());
    button->SetDown(true);
  } else {
    button->SetDown(false);
    button->SetGroupIndex(0);
  }
  button->repaint();
}

void TfrmMain::ShowBitmapButtonPressed(ButtonBase* Button, bool Down) {
  if (!Button || Button->Down() == Down) return;
  Button->SetDown(Down);
  Button->repaint();
}

void TfrmMain::ApplyMixControl(MixControl control) {
  switch (control) {
    case MixControl::sliderMixPlayerA:
      sliderControlChange(sliderMixPlayerA);
      break;
    case MixControl::sliderMixPlayerB:
      sliderControlChange(sliderMixPlayerB);
      break;
    case MixControl::MainVolume:
      sliderControlChange(MainVolume);
      break;
    case MixControl::MonitorVolume:
      sliderControlChange(MonitorVolume);
      break;
    case MixControl::swCue1:
      btnMixCtrlClick(swCue1);
      break;
    case MixControl::swCue2:
      btnMixCtrlClick(swCue2);
      break;
  }
}

TfrmPlayer* TfrmMain::OtherDeck(const TfrmPlayer& deck) {
  // Any deck other than PlayerA gets PlayerA, so PlayerB maps to PlayerA and PlayerA maps to
  // PlayerB.
  return &deck == PlayerA.get() ? PlayerB.get() : PlayerA.get();
}

bool TfrmMain::AnyPlayerPlaying() {
  for (TfrmPlayer* d : {PlayerA.get(), PlayerB.get()})
    if (d && (d->State() & stPlaying)) return true;
  return CasePlayer && (CasePlayer->GetState() & stPlaying);
}

void TfrmMain::SetStandbyEnabled(bool on) {
  btnStby->setEnabled(on);
}

void TfrmMain::SwitchAutoPilotOff() {
  autoPilotOn_ = false;
  btnPilot->SetDown(false);
  ledPilot->SetLit(false);
}

bool TfrmMain::AutoPlayDown() {
  return btnAuplay->Down();
}

void TfrmMain::SetAutoPlayEnabled(bool on) {
  btnAuplay->setEnabled(on);
  btnShfl->setEnabled(on);
}

bool TfrmMain::MixStartDown() {
  return btnMixStart->Down();
}

void TfrmMain::ReleaseMixStart() {
  // The auto-start button's own action belongs to the Auto pilot; released, it does nothing.
  btnMixStart->SetDown(false);
}

bool TfrmMain::WaitListDown() {
  return recordCase && recordCase->btnWaitList->Down();
}

std::optional<std::string> TfrmMain::SelectedWaitListEntry() {
  if (!recordCase) return std::nullopt;
  const QListWidgetItem* item = recordCase->lbWaitlist->currentItem();
  if (!item || !item->isSelected()) return std::nullopt;
  return item->text().toStdString();
}

void TfrmMain::DeleteSelectedWaitListEntry() {
  if (recordCase) recordCase->RemoveFromWaitList();
}

std::optional<std::string> TfrmMain::SelectedCaseEntry() {
  if (!recordCase) return std::nullopt;
  const RecordCase::Track t = recordCase->SelectedTrack();
  if (t.path.trimmed().isEmpty()) return std::nullopt;
  // A path "/a.mp3" with serial "7" gives "||/a.mp3|||7"; a blank path gives nothing.
  return (QStringLiteral("||") + t.path + QStringLiteral("|||") + t.serial).toStdString();
}

LevelMeter* TfrmMain::MainMeter(const TfrmPlayer& deck, bool left) {
  if (&deck == PlayerA.get()) return left ? levMainALeft : levMainARight;
  return left ? levMainBLeft : levMainBRight;
}

int TfrmMain::FaderPercent(const TfrmPlayer& deck) {
  return &deck == PlayerA.get() ? ledSliderA->Position() : ledSliderB->Position();
}

// The info window lies over the deck's panel; closing it (its own button or the deck's) frees
// it from the event loop, since the close runs inside one of its handlers.
void TfrmMain::ShowTrackInfo(TfrmPlayer& deck, bool show) {
  if (!show) {
    // Hiding acts only on an open window belonging to this deck, and goes through the window's own
    // button.
    if (frmInfo && &frmInfo->Deck() == &deck && !frmInfo->Closed())
      frmInfo->infobtnInfoClick(frmInfo->infobtnInfo);
    return;
  }
  // Only one window at a time, and only for a loaded stream. A refused show releases the deck's
  // info button.
  if (frmInfo || !deck.Stream() || !(deck.State() & stLoaded)) {
    deck.playerbtnInfo->SetDown(false);
    return;
  }
  frmInfo = std::make_unique<TfrmInfo>(deck, *this, this);
  frmInfo->move(deck.pnlPlayer->mapTo(this, QPoint(0, 0)));
  frmInfo->show();
  frmInfo->raise();
  btnCfg->SetEnabled(false);
  // The window handles its own keys while it is open; the console's table comes back after.
  DetachKeyHook();
  frmInfo->OnClosed = [this] {
    btnCfg->SetEnabled(true);
    AttachKeyHook();
    QTimer::singleShot(0, this, [this] { ForgetTrackInfo(); });
  };
}

void TfrmMain::ForgetTrackInfo() {
  if (frmInfo && frmInfo->Closed()) frmInfo.reset();
}

void TfrmMain::SetInfoSampler(bool monitorDevice, const TfrmPlayer* deck, int volume,
                              std::optional<int> pan) {
  // Only an open window is reached. A null deck matches any deck's window; a given deck must be
  // the window's own.
  if (!frmInfo || frmInfo->Closed() || (deck && &frmInfo->Deck() != deck)) return;
  TVxSampler* sampler = frmInfo->Sampler();
  if (!sampler) return;
  // Slots count from 1 to kSlots, and empty slots are skipped. The pan is left as it is when none
  // is given.
  for (int slot = 1; slot <= TVxSampler::kSlots; ++slot) {
    audio::SoundBuffer* b =
        monitorDevice ? sampler->MonitorBufferOf(slot) : sampler->MainBufferOf(slot);
    if (!b) continue;
    b->setVolume(volume);
    if (pan) b->setPan(*pan);
  }
}

bool TfrmMain::DeckOpenEnabled(int deck) const {
  const TfrmPlayer* d = Deck(deck);
  return d && d->btnOpen->isEnabled();
}

void TfrmMain::PressDeckOpen(int deck) {
  TfrmPlayer* d = Deck(deck);
  if (!d) return;
  // A right-button press and release on the deck's open button, as the mouse would give them.
  d->btnControlMouseDown(d->btnOpen, MouseButton::Right, {}, 0, 0);
  d->btnControlMouseUp(d->btnOpen, MouseButton::Right, {}, 0, 0);
}

void TfrmMain::TrackAnalysed(const std::string& path, const analysis::TrackAnalysis& a) {
  // A deck holding the track keeps its facts in memory and saves them again with its cue
  // points: the tempo goes in there, or that save would take it back out.
  bool held = false;
  for (TfrmPlayer* deck : {PlayerA.get(), PlayerB.get()})
    if (deck && deck->Stream() && deck->Stream()->Info.FileName == path) {
      deck->ApplyAnalysis(a);
      held = true;
    }
  // The BPM is written to the file only when no deck holds the track and the write-BPM setting is
  // on.
  if (!held && settings_ &&
      settings_->ReadBool(kAnalysis, kAnalysisWriteBpm, kAnalysisWriteBpmDefault))
    analysis::ApplyAnalysedBpm(path, a.grid.bpm, settings_.get());
}

void TfrmMain::StopAnalysis() {
  // The batch window cancels its tracks as it goes: before the service it talks to.
  if (recordCase) delete recordCase->AnalyseShown();
  if (recordCase) recordCase->ReleaseCollection();
  analysisService_.reset();
  libraryDb_.reset();
}

// ---------------------------------------------------------------------------------------------
// CfgConsole

void TfrmMain::PlaceConfigPanel(QWidget* panel) {
  panel->setParent(this);
  panel->move(0, pnlTop->height());
  panel->resize(width(), panel->sizeHint().height() > 0 ? panel->sizeHint().height() : 500);
  panel->show();
  // With modulesShown_ false, LayoutModules stops placing the modules and resizeEvent stops
  // remembering the height while the panel shows.
  modulesShown_ = false;
  setFixedHeight(pnlTop->height() + panel->height());
}

void TfrmMain::PressCfgButton() {
  btnCfg->SetDown(true);
}

void TfrmMain::ResetDeckDisplays() {
  for (TfrmPlayer* d : {PlayerA.get(), PlayerB.get()})
    if (d) d->CloseAndReset();
}

}  // namespace vx
