// TfrmInfo: the track information window of one deck. It edits the facts of the deck's loaded
// track (and its lock), measures the tempo by tapping against a metronome click played on the
// sampler, and edits the cue memories two at a time with waveform pictures, previews and the
// loop between them. While it is open it takes over the deck stream's state and time events;
// closing stores the facts, rewrites the track's group-file entries and gives the events back.
// Threads: everything runs on the user-interface thread; stream operations never wait for the
// stream's lock (a command that finds it taken is posted again).
#pragma once

#include <QPointer>
#include <QWidget>
#include <array>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "controls/buttons.h"
#include "controls/control.h"
#include "controls/gauge.h"
#include "controls/led.h"
#include "controls/oscilloscope.h"
#include "controls/panel.h"
#include "controls/spin_button.h"
#include "deck/deck_host.h"
#include "engine/soundengine.h"
#include "platform/clock.h"
#include "platform/ui_timer.h"
#include "sampler/vxsampler.h"

class QCheckBox;
class QComboBox;
class QLineEdit;

namespace vx {

class TfrmPlayer;

class TfrmInfo : public QWidget {
  Q_OBJECT

 public:
  static constexpr int kClickBytes = 4407;
  static constexpr int kClickBufferBytes = 88200;
  static const char* const kReadOnlyText;  // "Track locked by another user, is read only"

  // FormCreate: the deck's stream must exist (a track loaded).
  TfrmInfo(TfrmPlayer& deck, DeckHost& host, QWidget* parent = nullptr);
  // FormClose (events, hook and info buttons given back), then the group files.
  ~TfrmInfo() override;

  // Mask text of a tempo field to hundredths: "128.4" -> 12840, "   . " -> 0.
  static int ParseBpm(const QString& text);

  // Handlers.
  void infobtnInfoClick(Control* Sender);
  void btnResetinfoClick(Control* Sender);
  void btnCuesClick(Control* Sender);
  void btnExitCuesClick(Control* Sender);
  void btnTriggBpmClick(Control* Sender);
  void TimerTimer();
  void spinBpmChange(Control* Sender);
  void btnControlClick(Control* Sender);
  void btnControlMouseDown(Control* Sender, MouseButton Button, ShiftState Shift, int X, int Y);
  void btnControlMouseUp(Control* Sender, MouseButton Button, ShiftState Shift, int X, int Y);
  void spinCueNrChange(Control* Sender);
  void btnResetcueinfoClick(Control* Sender);
  void spinStagepos1Change(Control* Sender);
  void spinStagepos2Change(Control* Sender);
  void spinGain1Change(Control* Sender);
  void spinZoom1Change(Control* Sender);
  void oscCue1PostPaint(Control* Sender);
  void cbLock1Click();
  void cbLock2Click();
  void ShowInfoState(uint16_t NewState);
  void ShowInfoTime(int Min, int Sec, int Hundredths, int Percent);
  void EnableBpmControls(bool On);
  void ReapplyMixer();
  void UpdateCueScope(Oscilloscope* Scope, int Position, int Zoom);
  void CheckLoopCues();
  void SlotChange(int Slot, uint8_t State);
  // Closes the window (the deck's info button comes up and the console frees it).
  bool Closed() const { return closed_; }
  // Fired once the window is closed; the console frees it from the event loop.
  std::function<void()> OnClosed;

  TVxSampler* Sampler() const { return sampler_.get(); }
  const std::vector<uint8_t>& ClickBuffer() const { return clickBuffer_; }
  TfrmPlayer& Deck() const { return deck_; }

  // The panel the console places over the deck area, with the two panels inside it.
  Panel* pnlInfo;
  Panel* pnlTrackinfo;
  Panel* pnlCueinfo;

  // Facts.
  QLineEdit* edSongname;
  QLineEdit* edArtist;
  QLineEdit* edAlbum;
  QLineEdit* edYear;
  QLineEdit* edComment;
  QLineEdit* edVersion;
  QComboBox* cbCategory;
  QLineEdit* edBpm;
  QLineEdit* edId;
  QCheckBox* cbLocked;
  SpeedButton* infobtnInfo;
  SpeedButton* btnCues;
  SpeedButton* btnResetinfo;
  LedLabel* pnlStatus;
  LedGauge* ledProgress;
  LedLabel* infoPlayerA;
  LedLabel* infoPlayerB;
  LedLabel* cueinfoPlayerA;
  LedLabel* cueinfoPlayerB;

  // Tempo by tapping.
  SpeedButton* btnControl;
  SpeedButton* btnStop;
  SpeedButton* btnFastFwd;
  SpeedButton* btnFastRew;
  SpeedButton* btnTriggBpm;
  SpeedButton* btnHold;
  SpeedButton* btnBBendup;
  SpeedButton* btnBBenddn;
  SpinButton* spinBpm;
  LedDigit* D100;
  LedDigit* D10;
  LedDigit* D1;
  LedDigit* DPeriod;
  LedDigit* D01;
  LedLabel* pnlBpmStat;
  std::unique_ptr<UiTimer> Timer;

  // Cue editor.
  SpinButton* spinCueNr;
  LedNumber* ledCueNr;
  LedLabel* lblNo1;
  LedLabel* lblNo2;
  LedLabel* lblo1;
  LedLabel* lblo2;
  SpinButton* spinStagepos1;
  SpinButton* spinStagepos2;
  LedNumber* ledStagepos1;
  LedNumber* ledStagepos2;
  QLineEdit* edCName1;
  QLineEdit* edCname2;
  QLineEdit* edBpm1;
  QLineEdit* edBpm2;
  QCheckBox* cbLock1;
  QCheckBox* cbLock2;
  Oscilloscope* oscCue1;
  Oscilloscope* oscCue2;
  SpinButton* spinGain1;
  SpinButton* spinGain2;
  SpinButton* spinZoom1;
  SpinButton* spinZoom2;
  LedNumber* ledGain1;
  LedNumber* ledGain2;
  LedNumber* ledZoom1;
  LedNumber* ledZoom2;
  SpeedButton* btnPlayCue1;
  SpeedButton* btnPlayCue2;
  SpeedButton* btnLoad;
  SpeedButton* btnPlaysample;
  SpeedButton* btnTogglesample;
  SpeedButton* btnsHold;
  SpeedButton* btnSBend;
  SpeedButton* btnSBendDn;
  LedLabel* lblSmpStatus;
  LedLabel* pnlStatus2;
  SpeedButton* btnControl2;
  SpeedButton* btnStop2;
  SpeedButton* btnFastFwd2;
  SpeedButton* btnFastrew2;
  LedGauge* ledProgress2;
  SpeedButton* btnResetcueinfo;
  SpeedButton* btnExitCues;

  // Measurement state.
  Clock::Duration LastTap{0};
  bool HaveLastTap = false;
  int TapCount = 0;
  bool Complete = false;
  bool TickArmed = false;
  int TapSum = 0;
  int16_t IntervalBpm = 0;
  int16_t MeasuredBpm = 0;
  TWaveFormat TickFormat{1, 1, 22050, 44100, 2, 16};

  // Cue editor state.
  bool CueTestBusy = false;
  int CueOffset1 = 0;
  int CueOffset2 = 0;

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void BuildTrackPanel();
  void BuildCuePanel();
  void Wire(Control* c);
  // Runs cmd holding the stream's lock, or posts it again while the fill thread holds it.
  void RunLocked(std::function<void()> cmd);
  void WireProgress(LedGauge* bar);
  void ShowDigits(int tenths);
  QString DigitsText() const;
  void TakeTempo();
  void StorePair();
  void ShowPair();
  // The fields of the pair spinCueNr shows, from the track's record.
  void ShowPairFields();
  void SetSideEnabled(int side, bool on);
  int BytesPerSample() const;  // average bytes per second div sample rate
  int PositionStep() const;
  bool CuePanelShown() const;
  void CloseWindow();
  void UpdateGroupFiles();
  QString FactField(QLineEdit* e) const;
  bool HandleKey(int scanCode, bool down, bool autoRepeat);
  bool CueKey(int scanCode, bool down);
  void CueButtonClick(Control* Sender);
  void CueButtonDown(Control* Sender);
  void CueButtonUp(Control* Sender);
  void StepPosition(SpinButton* spin, bool up);

  TfrmPlayer& deck_;
  DeckHost& host_;
  TVxSound* sound_;
  std::unique_ptr<TVxSampler> sampler_;
  std::vector<uint8_t> clickBuffer_;
  bool Tracking = false;
  bool closed_ = false;
  bool readOnly_ = false;
  int lastKey_ = 0;
  bool slotDisplayOn_ = true;
};

}  // namespace vx
