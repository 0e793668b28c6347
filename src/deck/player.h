// The deck: one software turntable. It owns one playback stream and turns button presses,
// mouse holds and console commands into stream operations; the stream's events come back to
// ShowState and the display handlers. The console creates two (deck A and deck B) and embeds
// their panels `pnlPlayer`.
// Threads: everything here runs on the user-interface thread. Input handlers never wait for
// the stream's lock: the fill thread holds it while it has this thread run `stop` at the end
// of a track, so a handler that finds the lock taken queues itself and runs once it is free.
#pragma once

#include <QPointer>
#include <QWidget>
#include <array>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "analysis/track_analysis.h"
#include "controls/buttons.h"
#include "controls/control.h"
#include "controls/gauge.h"
#include "controls/led.h"
#include "controls/level_meter.h"
#include "controls/panel.h"
#include "controls/pcm_format.h"
#include "controls/slider.h"
#include "controls/waveform_view.h"
#include "deck/deck_host.h"
#include "engine/soundengine.h"
#include "sync/beat_sync.h"

class QLabel;

namespace vx {

class TVxSoundDev;

class TfrmPlayer : public QWidget {
  Q_OBJECT

 public:
  enum class Side { A, B };

  TfrmPlayer(Side side, DeckHost& host, QWidget* parent = nullptr);
  ~TfrmPlayer() override;  // FormDestroy

  bool IsDeckA() const { return playerA->isVisibleTo(pnlPlayer); }
  TVxSound* Stream() const { return Sound.get(); }
  uint16_t State() const { return Sound ? Sound->GetState() : uint16_t(stClosed); }

  // Operations the console calls.
  void OpenDeck(TVxSoundDev* MainDevice, TVxSoundDev* MonitorDevice);
  void CloseDeck();
  void CloseAndReset();
  void LoadTrack(const std::string& FileName);
  void LoadFromWaitList();
  void EnableTransport(bool On);
  void UpdateTransportButtons();
  double GetDeckBpm() const;
  // The track's own tempo the pitch readout scales (the track info window sets it on close).
  void SetBaseBpm(double Bpm) { BaseBpm = Bpm; }
  int GetRemainingTime() const;
  void FormClose();

  // Published handlers (the console calls them with the deck's controls as sender).
  void btnControlClick(Control* Sender);
  void btnControlMouseDown(Control* Sender, MouseButton Button, ShiftState Shift, int X, int Y);
  void btnControlMouseUp(Control* Sender, MouseButton Button, ShiftState Shift, int X, int Y);
  void btnAutopitchClick(Control* Sender);
  // SYNC: this deck follows the other deck's tempo and beats, or lets go.
  void btnSyncClick(Control* Sender);
  bool SyncOn() const { return beatSync_.Engaged(); }
  // Lets go of the other deck's beats (a new track there, or this deck's own).
  void ReleaseSync();
  // SYNC without a word: what the button does, the result told to the caller only.
  sync::SyncResult EngageSync();
  // The beats this deck counts (the facts' tempo or the analysed one, the analysed phase).
  sync::Beats DeckBeats() const;
  const TVxSound* SyncLeader() const { return beatSync_.Leader(); }
  // KEYLOCK: the pitch changes the tempo only; remembered per deck in the settings.
  void btnKeyLockClick(Control* Sender);
  void playerbtnInfoClick(Control* Sender);
  void sliderPitchChange(Control* Sender);
  void led1DblClick(Control* Sender);
  void ledProgressMouseDown(Control* Sender, MouseButton Button, ShiftState Shift, int X, int Y);
  void ledProgressMouseMove(Control* Sender, ShiftState Shift, int X, int Y);
  void ledProgressMouseUp(Control* Sender, MouseButton Button, ShiftState Shift, int X, int Y);

  // The stream's events.
  void ShowState(uint16_t NewState);
  void ShowElapsed(int Min, int Sec, int Hundredths, int Percent);
  void ShowRemaining(int Min, int Sec, int Hundredths, int Percent);
  void ShowLevels(const uint8_t* Data);
  void ShowStageText(const std::string& Text);
  void StageNotify(int StageId, int Delta);

  // Displays.
  void ShowPitch();
  void ShowLcd(bool On);
  void SetCueLed(int N, bool Idle);
  void ShowLoopMarks();
  void StepCueBeat(Control* Sender);
  void CreateLoop();

  // The beat tools (player_loops.cpp): QUANT and SLIP switches, the beat loop with its size
  // (halve, double), the roll while held, beat jumps by the loop's size, and eight hot cue pads
  // on the first cue memories (a click sets an empty pad and plays from a set one; a right
  // click clears it). Tags 40 to 47 and 51 to 58; btnControlClick runs them.
  static constexpr int kTagQuantize = 40, kTagSlip = 41, kTagHalve = 42, kTagDouble = 43,
                       kTagBeatLoop = 44, kTagRoll = 45, kTagJumpBack = 46, kTagJumpFwd = 47,
                       kTagHotCue = 51;
  void BeatToolClick(int Tag);
  void ShowBeatTools();
  // "bar 17.3, 4 bars to the phrase" at the point heard; empty without a grid.
  void ShowBeatCounter();
  double LoopSize() const { return loopSize_; }
  // Pad K's colour (1..8), on the pad's lamp and its mark on the waveforms.
  static QColor HotCueColor(int K);
  SpeedButton* btnQuantize;
  SpeedButton* btnSlip;
  SpeedButton* btnLoopHalve;
  SpeedButton* btnLoopDouble;
  SpeedButton* btnBeatLoop;
  SpeedButton* btnRoll;
  SpeedButton* btnJumpBack;
  SpeedButton* btnJumpFwd;
  LedLabel* lblLoopSize;
  std::array<SpeedButton*, TVxSound::kHotCues> btnHotCue{};
  LedLabel* lblBeats;

  // Size in the console: the controls keep theirs, centred; the waveforms take the width and
  // the height above them (`viewHeight` is the scrolling view's).
  void Arrange(int width, int viewHeight);
  static int HeightFor(int viewHeight);
  static constexpr int kControlsWidth = 584;
  // The beat tools' row ends 2 pixels above: with the mixer and the Record case the console
  // still fits a screen 720 pixels high.
  static constexpr int kControlsHeight = 291;
  static constexpr int kDefaultViewHeight = 72;
  static constexpr int kCaptionHeight = 20;
  static constexpr int kOverviewHeight = 16;
  static constexpr int kWaveGap = 3;
  // Zooms the scrolling waveform in (steps > 0) or out.
  void ZoomWaveform(int steps);
  // A track time in seconds of the decoded audio: the play position, a cue memory's.
  double CueSeconds(int n) const;
  // Brings the waveforms up to date (marks, beats, position); the repaint timer runs it.
  // Whether what the deck shows moves by itself: playing, searching, or its position dragged.
  bool Moving() const;
  void WaveformTick();
  static std::chrono::milliseconds WaveformInterval();
  // Off where one timer ticks both decks: their views then repaint in one pass of the window
  // (each pass costs a round trip to the display server).
  void SetOwnWaveformTimer(bool on);

  // The panel and its controls (names as the console, keys and MIDI refer to them).
  Panel* pnlPlayer;
  SpeedButton* playerA;
  SpeedButton* PlayerB;
  BitmapButton* btnCue;
  BitmapButton* btnControl;
  SpeedButton* btnOpen;
  SpeedButton* btnBendDown;
  SpeedButton* btnBendUp;
  SpeedButton* btnResetPitch;
  SpeedButton* btnLoop;
  SpeedButton* btnPresetDn;
  SpeedButton* btnPresetUp;
  SpeedButton* btnSeekRew;
  SpeedButton* btnSeekFwd;
  SpeedButton* btnAutopitch;
  SpeedButton* btnSync;
  SpeedButton* btnKeyLock;
  SpeedButton* playerbtnInfo;
  BitmapSlider* sliderPitch;
  QLabel* lblMaxSpan;
  QLabel* lblMinSpan;
  LedNumber* ledPitch;
  LedNumber* ledPitch2;
  LedDigit* ledMinus;
  LedGauge* ledProgress;
  Panel* Panel1;
  std::array<LedLamp*, 20> led{};   // led1 .. led20
  std::array<LedLamp*, 10> ledL{};  // ledL1 .. ledL10
  LedLabel* lblStatus;
  LedLabel* lblBpm;
  LedLabel* lblTrackname;
  LedLabel* lblTrackname2;
  LedLabel* lblCueName;
  LedLabel* lblKbit;
  LedLabel* lblSmpl;
  LedLabel* ledMode;
  LedGauge* levBuff;
  QLabel* lblBuff;
  LedNumber* ledMin1;
  LedNumber* ledSec1;
  LedNumber* ledMSec1;
  LedDigit* ledMin2_1;
  LedDigit* ledMin2_2;
  LedNumber* ledSec2;
  LedNumber* ledMSec2;
  Panel* pnlLcd;
  LevelMeter* levLeft;
  LevelMeter* levRight;
  LevelScale* MMLevelScale1;
  WaveformView* wfView;
  WaveformOverview* wfOverview;

  // The open dialog's settings.
  static const QString kOpenTitle;
  static const QString kOpenFilter;
  // MIME type of an entry dragged from the console's lists; the data names the list
  // ("waitlist" or "case").
  static const char* const kListMime;
  QString dlgOpenInitialDir;

  // Runs cmd now while holding the stream's lock, or queues it when the lock is taken (or
  // earlier commands wait), so that the UI thread never blocks on the fill thread.
  void Run(std::function<void()> cmd);

  // Commands queued because the stream's lock was taken (for tests and diagnostics).
  size_t PendingCommands() const { return deferred_.size(); }

  // The loaded track's analysis once it is known (from the library database or measured in
  // the background after the load); nothing while it runs, failed, or no track is loaded.
  const std::optional<analysis::TrackAnalysis>& Analysis() const { return analysis_; }
  bool AnalysisRunning() const { return analysisTicket_ != 0; }
  // Takes the analysis of the loaded track (the deck's own, or one made elsewhere, such as the
  // Record case's): shows it, and fills an empty, unlocked tempo of the stream's facts.
  void ApplyAnalysis(const analysis::TrackAnalysis& result);
  // The track's tempo as the deck counts it: the facts' BPM when set, else the analysed one.
  double TrackTempo() const;
  // The analysis line: key and wheel code (with key lock off, the key as the pitch shifts it
  // and the shift in semitones), progress while it runs, or why it failed.
  LedLabel* lblAnalysis;
  void ShowKey(bool andOther = true);
  // The key as heard (shifted by the pitch unless key lock holds it); -1 when unknown.
  int PlayedKey() const;

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void BuildPanel();
  void DrainDeferred();
  // Runs cmd counted as running (commands it starts run at once, in its lock).
  void RunNested(const std::function<void()>& cmd);

  void CueStop();
  void PlayPauseClick();
  void ReturnToCue();
  void StopToStart();
  void OpenClick();
  void LoadFromCase();
  void SelectCue(int M);
  void ResetPitch();
  void LoopClick();
  void StageNameAndStore(int N, const char* Name);
  bool TrackLocked() const;
  bool CueLocked(int N) const;
  bool Locked() const;
  void ShowCueName();
  void ClearTrackDisplay();
  void ShowTimes(int RemainSec, int ElapsedSec);
  void SeekHold(int Tag, MouseButton Button, bool Forward);
  void ResetMeters();
  void NudgeOther(TfrmPlayer& other, int Delta);
  int TrackBpm() const { return Sound ? Sound->Info.Bpm : 0; }
  int AvgBytesPerSec() const;
  void StartAnalysis(const std::string& file);
  void StopAnalysis();
  void ShowBpm();
  void ShowPitchedBpm();
  void ShowSyncedPitch();
  void LetGoOfThisTrack();
  void ShowWaveform();
  void ShowWaveMarks();
  void BuildBeatTools(QWidget* body);
  // Presses and releases of `button` go to btnControlMouseDown and btnControlMouseUp.
  void ConnectHold(ButtonBase* button);
  // The stream counts the beats the deck counts (DeckBeats) and keeps QUANT's setting.
  void ApplyBeatGrid();
  void RollHold(bool down);

  DeckHost& host_;
  std::unique_ptr<TVxSound> Sound;
  bool Tracking = false;
  double BaseBpm = 0;
  int BlinkCount = 0;
  PcmFormat TrackFormat;

  // One per load: the worker's messages for an older load (or a closed deck) find it dead.
  struct AnalysisLoad {
    TfrmPlayer* deck;
  };
  std::shared_ptr<AnalysisLoad> analysisLoad_;
  uint64_t analysisTicket_ = 0;
  std::optional<analysis::TrackAnalysis> analysis_;
  sync::BeatSync beatSync_;
  bool showingSyncPitch_ = false;  // the slider follows sync: not the DJ's move
  // The controls' own widget inside the panel, centred under the waveforms.
  QWidget* body_ = nullptr;
  // Repaints the scrolling view while its position moves (at the display's rate).
  std::unique_ptr<UiTimer> waveTimer_;
  double waveBeatsBpm_ = -1;  // tempo the view's beat lines were drawn for
  int overviewColumn_ = -1;
  unsigned waveTicks_ = 0;

  double loopSize_ = 4;  // beats, 1/32 to 64
  QString beatText_;

  std::deque<std::function<void()>> deferred_;
  bool drainQueued_ = false;
  int running_ = 0;  // nesting of Run: commands inside a running command run at once
};

}  // namespace vx
