// TfrmMain: the console, the program's only window. It owns both decks, the sound devices of
// the configured work mode, the Record case with its preview player, the settings store and
// the error log; builds them up at start, takes them down at close, and switches to and from
// configuration mode. Its mixer turns fader, wheel and balance positions into the streams'
// volumes and pans; one shared click handler (btnMixCtrlClick) dispatches the console's buttons
// by Tag, as keys and remote control will. The decks, the Record case and the configuration
// dialog reach it through DeckHost, LibraryHost and CfgConsole.
// Threads: UI thread only; no handler waits for a stream's lock.
#pragma once

#include <QPoint>
#include <QStringList>
#include <QWidget>
#include <array>
#include <chrono>
#include <deque>
#include <functional>
#include <future>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include "broadcast/broadcaster.h"
#include "cfgdialog/cfgu.h"
#include "config/settings_keys.h"
#include "console/instance_guard.h"
#include "controls/buttons.h"
#include "controls/gauge.h"
#include "controls/jog_wheel.h"
#include "controls/led.h"
#include "controls/level_meter.h"
#include "controls/panel.h"
#include "controls/slider.h"
#include "deck/deck_host.h"
#include "deck/player.h"
#include "effects/fx_rack.h"
#include "engine/mix_recorder.h"
#include "library/library_host.h"
#include "library/record_case.h"
#include "librarydb/analysis_service.h"
#include "librarydb/library_db.h"
#include "midi/controller_map.h"
#include "midi/midiin.h"
#include "midi/midiout.h"
#include "platform/ini_file.h"
#include "platform/keyboard.h"
#include "platform/settings_store.h"
#include "platform/ui_timer.h"

class QLabel;
class QComboBox;
class QTime;

namespace vx {

class TVxSound;
class TVxSoundDev;
class TfrmInfo;

// The mapping file of a controller's port: only plain characters of the name are kept.
std::string ControllerMapPath(const std::string& dataPath, const std::string& port);

class TfrmMain : public QWidget, public DeckHost, public LibraryHost, public CfgConsole {
  Q_OBJECT

 public:
  struct Options {
    std::string settingsPath;  // empty: SettingsStore::DefaultPath()
    QStringList arguments;     // command-line parameters after the program name
    std::string lockFolder;    // empty: the guard's default place
    int screenHeight = 0;      // 0: the primary screen's
    int screenWidth = 0;
    bool showSplash = true;
    bool midiInput = true;  // false: no MIDI input is opened (tests without one)
  };

  explicit TfrmMain(Options options, QWidget* parent = nullptr);
  ~TfrmMain() override;

  // Start-up: FormCreate (false when another instance runs: the window stays 5 x 5 at
  // (-10,-10), nothing else is created and Terminated() is true), FormActivate once shown.
  bool FormCreate();
  void FormActivate();
  // True when the close went ahead (everything is torn down); false when refused.
  bool FormClose();
  bool Terminated() const { return terminated_; }
  bool Closed() const { return closed_; }

  void ReadSettings();
  void ArrangeModules();
  void BuildAudio();
  void ShowSplash(bool on);

  // Shared handlers.
  void btnMixCtrlClick(Control* Sender);
  void btnMixCtrlMouseDown(Control* Sender, MouseButton Button, ShiftState Shift, int X, int Y);
  void btnMixCtrlMouseUp(Control* Sender, MouseButton Button, ShiftState Shift, int X, int Y);
  void sliderControlChange(Control* Sender);
  void ShowBitmapButtonPressed(ButtonBase* Button, bool Down);
  void CancelLoops();
  void ShowCaseStatus(uint16_t State);
  void SetCaseProgress(int Value);
  void ledCaseProgressMouseDown(Control* Sender, MouseButton Button, ShiftState Shift, int X,
                                int Y);
  void ledCaseProgressMouseMove(Control* Sender, ShiftState Shift, int X, int Y);
  void ledCaseProgressMouseUp(Control* Sender, MouseButton Button, ShiftState Shift, int X, int Y);
  // One tick of timAuto (100 ms); the clock runs on every tenth.
  void timAutoTimer();
  void UpdateClock();
  // The time the clock shows; tests replace it.
  std::function<QTime()> CurrentTime;

  // The message panel's text now, and the messages still waiting their turn.
  QString MessageShown() const;
  size_t MessagesWaiting() const { return messages_.size(); }
  // Preview commands waiting for the preview stream's lock.
  size_t CaseCommandsWaiting() const { return caseDeferred_.size(); }

  // DeckHost.
  SettingsStore& Settings() override { return *settings_; }
  IniFile* ErrorLog() override { return errorLog_.get(); }
  std::string DataPath() override;
  std::string MediaName(const std::string& name) override;
  void FlashMessage(const QString& text) override;
  void ShowButtonPressed(ButtonBase* button, bool down) override;
  void ApplyMixControl(MixControl control) override;
  TfrmPlayer* OtherDeck(const TfrmPlayer& deck) override;
  bool AnyPlayerPlaying() override;
  void SetStandbyEnabled(bool on) override;
  bool AutoPilotOn() override { return autoPilotOn_; }
  void SwitchAutoPilotOff() override;
  int OnAirDeck() override { return onAirDeck_; }
  void SetOnAirDeck(int deck) override { onAirDeck_ = deck; }
  bool AutoPlayDown() override;
  void SetAutoPlayEnabled(bool on) override;
  bool MixStartDown() override;
  void DeckStateChanged() override { PaceFrames(); }
  // The interval of the frame tick that moves the waveforms (0 before the decks exist).
  std::chrono::milliseconds FrameTickInterval() const {
    return timWave_ ? timWave_->interval() : std::chrono::milliseconds(0);
  }
  void ReleaseMixStart() override;
  bool WaitListDown() override;
  std::optional<std::string> SelectedWaitListEntry() override;
  void DeleteSelectedWaitListEntry() override;
  std::optional<std::string> SelectedCaseEntry() override;
  LevelMeter* MainMeter(const TfrmPlayer& deck, bool left) override;
  int FaderPercent(const TfrmPlayer& deck) override;
  // Tag 1: deck A to B, Tag 2: deck B to A, no sender (Tag 0): the stopped deck to the playing.
  void MatchPitch(ButtonBase* sender) override;
  // Moves target's pitch slider until its tempo is nearest the reference's.
  void MatchPitchTo(TfrmPlayer& target, TfrmPlayer& reference);
  // The Auto pilot's button (btnPilot, Tag 30) after it went up or down.
  void PilotClick();
  int PendingLoad() const { return pendingLoad_; }
  int IdleSeconds() const { return idleSeconds_; }
  void ShowTrackInfo(TfrmPlayer& deck, bool show) override;
  void ForgetTrackInfo() override;
  // Null while the settings turn analysis on load off.
  AnalysisService* Analysis() override;
  // A deck's track analysis became known or was cleared: its loudness sets the auto-gain.
  void DeckAnalysed(TfrmPlayer& deck) override;

  // LibraryHost (FlashMessage above).
  void DetachKeyHook() override { keyHook_ = false; }
  void AttachKeyHook() override { keyHook_ = true; }
  bool DeckOpenEnabled(int deck) const override;
  void PressDeckOpen(int deck) override;
  AnalysisService* LibraryAnalysis() override { return analysisService_.get(); }
  LibraryDb* CollectionDb() override {
    return libraryDb_ && libraryDb_->IsOpen() ? libraryDb_.get() : nullptr;
  }
  void TrackAnalysed(const std::string& path, const analysis::TrackAnalysis& a) override;

  // CfgConsole.
  void PlaceConfigPanel(QWidget* panel) override;
  void PressCfgButton() override;
  void ResetDeckDisplays() override;
  bool StartupFailed() const override { return startupFailed_; }
  std::vector<ControllerItem> ControllerItems() override;
  std::string LearnControl(const std::string& control, bool lamp,
                           std::function<void()> learnt) override;
  void CancelLearn() override;
  void ClearControl(const std::string& control, bool lamp) override;

  // Remote control (remote.cpp). AppMessage sees every key event of the application while
  // the key hook is attached; MidiCtrlMidiInput drains MidiIn's queue into deck actions.
  struct MidiNotes {
    int PlayPause, Stop, Loop, SeekForward, SeekReverse, BendUp, BendDown, ResetPitch, IncPitch,
        DecPitch, KillLow, KillMid, KillHigh, Sync, KeyLock;
  };
  bool AppMessage(QObject* watched, QEvent* e);
  void MidiCtrlMidiInput(TMidiInput* Sender);
  // DJ controllers: the mapping of the open port (Controllers/<port>.map in the data path),
  // the control names it may use, and its messages; true when the mapping took the message.
  static std::vector<std::string> ControllerControls();
  void LoadControllerMap();
  bool ControllerInput(const TMyMidiEvent& ev);
  midi::ControllerMap controllerMap_;
  // The controller's lamps (lamps.cpp): the names a mapping may bind, what each shows now, and
  // the output port they are sent to. RefreshLamps runs on kLampPoll and sends only the lamps
  // whose state changed since they were last sent.
  static std::vector<std::string> ControllerLamps();
  std::optional<bool> LampLit(std::string_view name) const;
  void OpenLamps();
  void CloseLamps();
  void RefreshLamps();
  static constexpr std::chrono::milliseconds kLampPoll{50};
  std::unique_ptr<TMidiOutput> MidiOut;
  std::unique_ptr<UiTimer> lampTimer_;
  std::map<std::string, bool, std::less<>> lampSent_;
  // Learning (controller.cpp): LearnInput takes the input's messages first while a control
  // waits for one, and the LSB that follows a learnt MSB (which makes it a 14-bit binding).
  struct Learning {
    std::string control;
    bool lamp = false;
    std::function<void()> learnt;
  };
  std::optional<Learning> learning_;
  std::optional<Learning> learntMsb_;
  bool LearnInput(const TMyMidiEvent& ev);
  void SaveControllerMap();
  void ToggleKeyLock(TfrmPlayer& deck);
  void DeckNoteOn(TfrmPlayer& deck, const MidiNotes& notes, int note, int velocity);
  void DeckNoteOff(TfrmPlayer& deck, const MidiNotes& notes, int note);
  void ReadMidiNoteMap();
  void OpenMidiInput();
  void CloseMidiInput();
  // After the configuration: the note map again, and the input port reopened when the
  // "Midi input" choice changed.
  void ApplyMidiSettings();
  void CloseMidiPort();
  std::string midiPortChosen_;  // the setting the open port was chosen by
  std::unique_ptr<TMidiInput> MidiIn;
  MidiNotes MidiNoteMap[2] = {};
  int CalcSetPitchNote = 70;
  int HoldNotes[4] = {65, 67, 69, 71};
  bool HoldNoteDown = false;
  keys::KeyGate Keys;

  // Fields read by the tests and the later console parts.
  int Device1 = 0, Volume1 = 0, Device2 = 0, Volume2 = 0, WorkMode = 0;
  std::string DataPathSetting;
  int PitchSpan = 24, BendLow = 12, BendNorm = 25, BendHigh = 50, MidiChannel = 1;
  int FaderLevelA = 0, FaderLevelB = 0;
  bool Activated = false;
  bool Starting = false;
  bool CaseTracking = false;
  QPoint DragOrigin;

  // Before the decks: a deck cancels its analysis when it goes.
  std::unique_ptr<LibraryDb> libraryDb_;
  std::unique_ptr<AnalysisService> analysisService_;
  std::unique_ptr<TfrmPlayer> PlayerA;
  std::unique_ptr<TfrmPlayer> PlayerB;
  std::unique_ptr<TVxSoundDev> SoundDev1;
  std::unique_ptr<TVxSoundDev> SoundDev2;
  std::unique_ptr<TVxSound> CasePlayer;
  std::unique_ptr<TfrmCfg> frmCfg;
  // The track info window of one deck while its info button is down (at most one).
  std::unique_ptr<TfrmInfo> frmInfo;
  TLimitMe ROnce;
  bool KeyHookAttached() const { return keyHook_; }
  int ScreenHeight() const;

  // Top bar.
  Panel* pnlTop = nullptr;
  QLabel* Image3 = nullptr;  // the name plate, left
  QLabel* Image4 = nullptr;  // the name plate, right
  LedNumber* ledClkHour = nullptr;
  LedDigit* ledClkColon = nullptr;
  LedNumber* ledClkMin = nullptr;
  SpeedButton* btnCfg = nullptr;
  SpeedButton* btnInfo = nullptr;
  SpeedButton* btnStby = nullptr;
  LedLamp* ledStby = nullptr;
  SpeedButton* btnExit = nullptr;
  // Recording the mix of the main output (recording.cpp): the button, its lamp, and the
  // recording's elapsed time and file size.
  SpeedButton* btnRec = nullptr;
  LedLamp* ledRec = nullptr;
  LedLabel* lblRec = nullptr;
  // Starts or stops as btnRec's state says (its click, Ctrl+R, the MIDI note).
  void RecClick();
  bool RecordingMix() const { return recorder_ && recorder_->Recording(); }
  const MixRecorder* Recorder() const { return recorder_.get(); }
  int RecordNote = kRecordNoteDefault;
  // The Auto pilot's buttons by number (0 PILOT, 1 PLAY, 2 SHFL, 3 MIX), for the keys, notes,
  // controller functions and lamps that stand for them; AutoClick acts as a click on it.
  static constexpr int kAutoButtons = 4;
  // Their names as controller functions and as lamps (lit while the button is down).
  static constexpr std::array<std::string_view, kAutoButtons> kAutoNames{
      "Auto.Pilot", "Auto.Play", "Auto.Shuffle", "Auto.Mix"};
  SpeedButton* AutoButton(int i) const;
  void AutoClick(int i);
  int AutoNotes[kAutoButtons] = {kAutoNotes[0].note, kAutoNotes[1].note, kAutoNotes[2].note,
                                 kAutoNotes[3].note};
  // Live streams of the mix (broadcasting.cpp): the AIR button, a lamp per stream and the time
  // on air. AirClick starts or stops as btnAir's state says (its click, Ctrl+B, the MIDI note,
  // a controller's "Mixer.Broadcast").
  SpeedButton* btnAir = nullptr;
  std::vector<LedLamp*> ledAir;
  LedLabel* lblAir = nullptr;
  void AirClick();
  bool Broadcasting() const { return broadcaster_ && broadcaster_->active(); }
  const broadcast::Broadcaster* StreamBroadcaster() const { return broadcaster_.get(); }
  int BroadcastNote = kBroadcastNoteDefault;
  // What a deck has on air now (playing, its main channel above kOnAirFloor): the file and
  // the artist and title the deck shows (the file's name when it shows neither).
  struct OnAirTrack {
    std::string file, artist, title;
  };
  std::optional<OnAirTrack> TrackGoingOnAir(int d) const;
  // A deck's main channel counts as on air above this attenuation (1/100 dB): the faders'
  // bottom and a crossfader turned away are -60 dB and less.
  static constexpr int kOnAirFloor = -4000;

  // Mixer.
  Panel* pnlMixer = nullptr;
  JogWheel* MainVolume = nullptr;
  JogWheel* MonitorVolume = nullptr;
  BitmapSlider* sliderMonBal = nullptr;
  BitmapSlider* sliderMainBal = nullptr;
  BitmapSlider* sliderMixPlayerA = nullptr;
  BitmapSlider* sliderMixPlayerB = nullptr;
  BitmapSlider* sliderCross = nullptr;
  SpeedButton* btnRsMonBal = nullptr;
  SpeedButton* btnRsMainBal = nullptr;
  SpeedButton* btnResetCross = nullptr;
  BitmapSwitch* swCue1 = nullptr;
  BitmapSwitch* swCue2 = nullptr;
  LedLamp* ledCue1 = nullptr;
  LedLamp* ledCue2 = nullptr;
  LedGauge* ledSliderA = nullptr;
  LedGauge* ledSliderB = nullptr;
  LevelMeter* levMainALeft = nullptr;
  LevelMeter* levMainARight = nullptr;
  LevelMeter* levMainBLeft = nullptr;
  LevelMeter* levMainBRight = nullptr;
  // Each deck's channel strip, left of the mixer for deck A and right of it for deck B
  // (strip.cpp). Knob values: GAIN in tenths of a dB (-120..120), LOW, MID and HIGH as
  // positions -100 (kill) .. 0 (0 dB) .. 100 (+6 dB), FILTER -100 (low-pass) .. 100 (high-pass).
  struct StripWidgets {
    JogWheel* Gain = nullptr;
    JogWheel* Eq[3] = {};  // LOW, MID, HIGH
    JogWheel* Filter = nullptr;
    SpeedButton* Kill[3] = {};
    QLabel* AutoGain = nullptr;  // the loudness gain applied, when there is one
  };
  StripWidgets Strip[2];
  // The effect units (effects.cpp): a panel each, two on a laptop's width and four from
  // kFxFourUnitsWidth on, left of the Record case's lists. Knobs 0..100; a slot's knob moves
  // its effect's main knob over its range.
  struct FxWidgets {
    Panel* Box = nullptr;
    QComboBox* Effect[fx::kSlots] = {};
    SpeedButton* On[fx::kSlots] = {};
    JogWheel* Knob[fx::kSlots] = {};
    SpeedButton* Assign[fx::kPlaces] = {};  // A, B, MAIN, MONITOR
    JogWheel* Mix = nullptr;
    JogWheel* Meta = nullptr;
    SpeedButton* KeepDry = nullptr;  // D+W: echoes and reverbs added to the dry music
  };
  FxWidgets Fx[fx::kUnits];
  Panel* pnlFx = nullptr;
  fx::FxRack& Effects() { return *fxRack_; }
  static constexpr int kFxTag = 100;  // + unit * 16: slots' ON 0..2, assignment 3..6, MIX 7,
                                      // META 8, slots' knobs 9..11, D+W 12
  static constexpr int kFxUnitWidth = 236;
  static constexpr int kFxHeight = 122;
  static constexpr int kFxFourUnitsWidth = 1900;
  // Puts an effect (id, empty for none) in a unit's slot; a failure is told in the message line.
  // A plugin is made on a thread of its own (it reads its files, and the first one the whole
  // list of installed plugins) and put in when ready, `then` run after it; true here means
  // only that it is being made. A later choice for the slot overrides one still being made.
  bool SetFxEffect(int unit, int slot, const std::string& id, std::function<void()> then = nullptr);
  // Whether a plugin is still being made for some slot.
  bool FxMaking() const;
  // Switches a unit's slot, or its assignment to a place (keys, notes, controllers).
  void ToggleFxOn(int unit, int slot);
  void ToggleFxAssign(int unit, fx::Place place);
  // The analysed loudness gain of the track on a deck (0 = A, 1 = B): the gain that brings it
  // to the reference level, or nothing when it is not known. With the "AutoGain" setting on it
  // sets the deck's gain, and the GAIN knob trims on top.
  void SetDeckAutoGain(int deck, std::optional<double> gainDb);
  // Switches a band's kill of a deck's strip (keys and notes).
  void ToggleKill(int deck, int band);

  // Record case row: the library, the preview player and the Auto pilot buttons.
  Panel* pnlRecordcase = nullptr;
  RecordCase* recordCase = nullptr;
  Panel* pnlCasePlayer = nullptr;
  SpeedButton* btnCasePlay = nullptr;
  SpeedButton* btnCaseStop = nullptr;
  SpeedButton* btnCaseRev = nullptr;
  SpeedButton* btnCaseFwd = nullptr;
  LedLabel* pnlCaseStatus = nullptr;
  LedGauge* ledCaseProgress = nullptr;
  Panel* pnlAuto = nullptr;
  SpeedButton* btnPilot = nullptr;
  SpeedButton* btnAuplay = nullptr;
  SpeedButton* btnShfl = nullptr;
  SpeedButton* btnMixStart = nullptr;
  LedLamp* ledPilot = nullptr;
  LedLamp* ledAuplay = nullptr;

  // Bottom bar.
  Panel* pnlBottom = nullptr;
  LedLabel* pnlMessage = nullptr;
  LedLamp* ledMidi = nullptr;

  // Heights of the modules.
  static constexpr int kTopHeight = 44;
  static constexpr int kMixerHeight = 150;
  static constexpr int kStripWidth = 264;  // each deck's strip beside the mixer's middle
  // Tags of the strip knobs (deck * 5 + GAIN, LOW, MID, HIGH, FILTER) and kill buttons
  // (deck * 3 + LOW, MID, HIGH).
  static constexpr int kStripKnobTag = 40;
  static constexpr int kStripKillTag = 40;
  static constexpr int kRecTag = 50;      // the REC button
  static constexpr int kAirTag = 51;      // the AIR button
  static constexpr int kAirOffset = 552;  // AIR's distance to the right edge
  static constexpr int kBottomHeight = 26;
  // The console fits any screen from 1280 x 720: the controls keep their size, the decks'
  // waveforms and the Record case share the height that is left, the decks the width.
  static constexpr int kMinWidth = 2 * TfrmPlayer::kControlsWidth;
  static constexpr int kCaseMinHeight = 126;
  static constexpr int kMinViewHeight = 40;
  static constexpr int kMaxViewHeight = 200;
  int DeckWidth() const;
  int DeckHeight() const;
  // Places every module for the window's size (the window's resize runs it).
  void LayoutModules();

 protected:
  void closeEvent(QCloseEvent* e) override;
  void resizeEvent(QResizeEvent* e) override;
  bool eventFilter(QObject* watched, QEvent* e) override;

 private:
  // Volume (and pan) of the open track info window's sampler buffers on the main or the
  // monitor device, when that window belongs to `deck` (any deck when null).
  void SetInfoSampler(bool monitorDevice, const TfrmPlayer* deck, int volume,
                      std::optional<int> pan = std::nullopt);
  void BuildTopBar();
  void BuildMixer();
  void BuildRecordCaseRow();
  void BuildBottomBar();
  void BuildRecordControls();
  void BuildBroadcastControls();
  void LayoutBroadcastControls();
  void StartBroadcast();
  void StopBroadcast();
  void BroadcastTick();
  void StartRecording();
  void StopRecording();
  void RecordTick();
  void CreateDecks();
  void CreateRecordCase();
  BitmapSwitch* MakeCue(QWidget* parent, const char* name, int tag, int x);
  void BuildStrip(int deck, int x);
  // Sends a deck's strip knobs, kills and loudness gain to its stream.
  void ApplyStrip(int deck);
  void ReadStripSettings();
  void WriteStripSettings();
  void BuildEffects();
  void LayoutEffects(int caseHeight, int* listsLeft);
  void FxButtonClick(Control* sender);
  void FxKnobChange(Control* sender);
  // The places the units play at, from the decks' streams and the open devices.
  void ApplyFxPlaces();
  // The deck whose beats time the units on a mix: the one on air.
  void ApplyFxTempoDeck();
  void ShowFxSlot(int unit, int slot);
  void ReadFxSettings();
  void WriteFxSettings();
  void ListFxPlugins();
  // The units' functions for controllers: their names ("Fx1.On1", "Fx1.AssignA", "Fx1.Mix" ..;
  // the lamps are the buttons'), the knob or button a name stands for, and a press of a button.
  static std::vector<std::string> FxControllerNames(bool lamps);
  JogWheel* FxKnobNamed(std::string_view name) const;
  SpeedButton* FxButtonNamed(std::string_view name) const;
  bool FxControllerPress(std::string_view name);
  void FxKey(int scan, int mode);
  // Takes the units out of the outputs, before the devices go.
  void ReleaseFx();
  std::unique_ptr<fx::FxRack> fxRack_ = std::make_unique<fx::FxRack>();
  std::thread fxListing_;                    // reads the installed plugins' list
  std::vector<std::future<void>> fxMaking_;  // plugins being made for slots
  std::array<std::array<uint32_t, fx::kSlots>, fx::kUnits> fxChoice_{};  // the latest per slot
  std::array<std::array<bool, fx::kSlots>, fx::kUnits> fxPending_{};
  bool InstallFx(int unit, int slot, fx::FxRack::Made made);
  void Wire(Control* c);
  void StartupFailure(const QString& className, const QString& message);
  void OpenLibraryDb();
  void StopAnalysis();
  void EnterConfiguration();
  void LeaveConfiguration();
  void Standby(bool down);
  void PreviewPlay();
  // Runs cmd on the preview stream now, or, while its lock is taken (the fill thread may hold
  // it while it waits for this thread), queued behind earlier ones from the event loop.
  void RunCase(std::function<void()> cmd);
  void DrainCase();
  void CueSwitch(int tag);
  void ApplyMixerSetA();
  void ApplyMixerSetB();
  void FreeAudio();
  void ShowNextMessage();
  void LoadCommandLineTracks();
  int ScreenWidth() const;
  void LayoutBars();
  void LayoutCasePanels(int caseHeight);
  // Height of what is neither the waveforms nor the Record case.
  int FixedModulesHeight() const;
  // The waveforms' height when the decks alone take the screen's room (no Record case).
  int DecksOnlyViewHeight() const;
  void RestoreWindowGeometry();
  void SaveWindowGeometry();
  void ToggleMaximised();
  bool modulesShown_ = false;  // the modules are laid out (not standby or configuration)
  bool caseShown_ = true;      // the module order shows the Record case (the height is free)
  bool mixerShown_ = false;
  int moduleOrder_ = 0;
  int normalHeight_ = 0;  // the height the DJ gave the window with the Record case shown
  QWidget* sizeGrip_ = nullptr;
  TfrmPlayer* Deck(int i) const { return i == 0 ? PlayerA.get() : PlayerB.get(); }
  // A console control a controller's fader or knob moves, over its own integer range.
  struct Continuous {
    std::function<int()> get;
    std::function<void(int)> set;
    int min, max;
  };
  std::optional<Continuous> ContinuousControl(std::string_view name);
  std::map<std::string, midi::SoftTakeover, std::less<>> takeover_;
  std::map<std::string, int, std::less<>> lastSet_;  // what the controller last set, per control
  // Buttons that send control changes: whether each is held (above half), so that a press and
  // a release act once each.
  std::map<std::string, bool, std::less<>> ccButtonHeld_;
  void ControllerButton(const std::string& control, bool pressed);
  // Jog wheels on a playing deck: the bend held while the wheel turns, let go when no tick
  // came for kJogRest.
  static constexpr std::chrono::milliseconds kJogRest{80};
  void JogTurn(int deck, int steps);
  void JogStop(int deck);
  std::unique_ptr<UiTimer> jogTimer_[2];
  SpeedButton* jogBend_[2] = {};
  void SetVolumeDevice(int volumeNr, uint32_t packed);
  std::optional<uint32_t> VolumeDevice(int volumeNr) const;
  void PlaceDecks(int y);
  void ConsoleKeyDown(int scan);
  void ConsoleKeyUp(int scan);
  void DeckKeyDown(TfrmPlayer& deck, int function);
  void DeckKeyUp(TfrmPlayer& deck, int function);
  ButtonBase* autopitchShown_ = nullptr;
  int keyBend_[2] = {0, 0};  // signed amount of the bend a key began, per deck
  std::unique_ptr<QObject> keyFilter_;
  // Auto pilot.
  void PilotTick();
  bool WaitListEmpty() const;
  bool LoadNextEntry(TfrmPlayer& deck);
  void LoadOrWait(int deck);
  BitmapSlider* Fader(int deck) const;
  void SetFader(int deck, int position);
  void FaderUpWhenLow(int deck);
  void CopyFader(int from, int to);
  void PilotWait(std::chrono::milliseconds span);
  // Starts `next` while `playing` plays, synced to it when the setting and the tempos allow.
  void StartHandOver(TfrmPlayer& next);
  void ShowCountdown(int n, const QString& announcement);

  Options options_;
  std::unique_ptr<SettingsStore> settings_;
  std::unique_ptr<IniFile> errorLog_;
  std::unique_ptr<UiTimer> timAuto;
  std::unique_ptr<UiTimer> timWave_;  // both decks' waveforms, at the screen's rate
  std::chrono::milliseconds frameInterval_{16};
  // The frame tick runs at the screen's rate while a deck moves, and slowly while both stand.
  void PaceFrames();
  std::unique_ptr<UiTimer> messageTimer_;
  std::deque<QString> messages_;
  QWidget* splash_ = nullptr;
  int tickCount_ = 0;
  bool terminated_ = false;
  bool closed_ = false;
  bool startupFailed_ = false;
  bool keyHook_ = false;
  bool autoPilotOn_ = false;
  int onAirDeck_ = 0;
  std::optional<double> autoGainDb_[2];
  int pendingLoad_ = 0;
  int idleSeconds_ = 0;
  int lastCountdown_ = 0;
  bool pilotWaiting_ = false;  // inside a hand-over's wait, within a tick of timAuto
  bool inConfig_ = false;
  bool dragging_ = false;
  std::deque<std::function<void()>> caseDeferred_;
  std::unique_ptr<MixRecorder> recorder_;
  std::unique_ptr<UiTimer> recTimer_;
  std::string listed_[2];  // the track of each deck last put on the track list
  uint64_t overflowsShown_ = 0;
  uint64_t overflowsToldAt_ = 0;  // the recording's time (frames) when they were last told
  bool caseDrainQueued_ = false;
  std::unique_ptr<broadcast::Broadcaster> broadcaster_;
  std::unique_ptr<UiTimer> airTimer_;
  std::string airListed_[2];  // the track of each deck last announced
  std::vector<broadcast::StreamState> airShown_;
  uint64_t airTicks_ = 0;
  uint64_t airDropsShown_ = 0;
  int64_t airDropsToldMs_ = 0;
};

}  // namespace vx
