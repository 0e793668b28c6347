// What a deck needs from the console that holds it. The console implements this; the deck
// never reaches into the console's window otherwise. Every call is made on the user-interface
// thread, from the deck's handlers, and must not wait for a stream's lock.
#pragma once

#include <QString>
#include <optional>
#include <string>

namespace vx {

class AnalysisService;
class ButtonBase;
class IniFile;
class LevelMeter;
class SettingsStore;
class TfrmPlayer;

// The console's mixer controls a deck re-applies after loading a track, by name.
enum class MixControl {
  sliderMixPlayerA,  // deck A's channel fader
  sliderMixPlayerB,  // deck B's channel fader
  MainVolume,
  MonitorVolume,
  swCue1,  // deck A's cue switch
  swCue2,  // deck B's cue switch
};

class DeckHost {
 public:
  virtual ~DeckHost() = default;

  // The settings store (read at every use, never cached) and the error log (may be null).
  virtual SettingsStore& Settings() = 0;
  virtual IniFile* ErrorLog() = 0;
  // The data path with its trailing separator (the open dialog's first folder).
  virtual std::string DataPath() = 0;
  // The stored name of a medium: "MediaName"/<name>, the name itself when none is stored.
  virtual std::string MediaName(const std::string& name) = 0;

  // A short message in the console's message panel for a second.
  virtual void FlashMessage(const QString& text) = 0;
  // Shows a button (of a deck or of the console) pressed or released without running it.
  virtual void ShowButtonPressed(ButtonBase* button, bool down) = 0;
  // Runs the console's mixer handler for one control (sliderControlChange / btnMixCtrlClick).
  virtual void ApplyMixControl(MixControl control) = 0;

  // The other deck (null while the console has only one).
  virtual TfrmPlayer* OtherDeck(const TfrmPlayer& deck) = 0;
  // True when a deck or the Record case preview is playing (the standby button then waits).
  virtual bool AnyPlayerPlaying() = 0;
  virtual void SetStandbyEnabled(bool on) = 0;  // btnStby

  // Auto pilot: AutoPilotOn, OnAirDeck (0 none, 1 deck A, 2 deck B), the Auto play button
  // (btnAuplay) and the auto-start button (btnMixStart).
  virtual bool AutoPilotOn() = 0;
  // AutoPilotOn false, btnPilot up, ledPilot off.
  virtual void SwitchAutoPilotOff() = 0;
  virtual int OnAirDeck() = 0;
  virtual void SetOnAirDeck(int deck) = 0;
  virtual bool AutoPlayDown() = 0;               // btnAuplay
  virtual void SetAutoPlayEnabled(bool on) = 0;  // btnAuplay and btnShfl together
  virtual bool MixStartDown() = 0;               // btnMixStart
  // Told at each change of the deck's state word, so that what paces the displays can follow
  // at once (a deck that starts must move on the next frame).
  virtual void DeckStateChanged() {}
  // Releases btnMixStart and runs its click handler.
  virtual void ReleaseMixStart() = 0;

  // Library: whether btnWaitList is down, the text of the selected Wait list and Record case
  // lines (none when nothing is selected; "...||path|||serial"), and removing the selected
  // Wait list line after its track was loaded.
  virtual bool WaitListDown() = 0;
  virtual std::optional<std::string> SelectedWaitListEntry() = 0;
  virtual void DeleteSelectedWaitListEntry() = 0;
  virtual std::optional<std::string> SelectedCaseEntry() = 0;

  // This deck's pair of the console's main-output meters (left, right; may be null) and the
  // deck's fader gauge in percent, which scales them.
  virtual LevelMeter* MainMeter(const TfrmPlayer& deck, bool left) = 0;
  virtual int FaderPercent(const TfrmPlayer& deck) = 0;

  // Pitch matching, with the deck's btnAutopitch as sender (its Tag names the deck).
  virtual void MatchPitch(ButtonBase* sender) = 0;
  // The track info window: opened when the deck's info button goes down, closed when it comes
  // up. Forget is called when neither deck's info button is down any more.
  virtual void ShowTrackInfo(TfrmPlayer& deck, bool show) = 0;
  virtual void ForgetTrackInfo() = 0;

  // Background analysis of loaded tracks; null when the console has none (then decks show no
  // analysis). DeckAnalysed follows when a deck's track analysis became known, and when a new
  // track cleared it (TfrmPlayer::Analysis() then holds nothing).
  virtual AnalysisService* Analysis() { return nullptr; }
  virtual void DeckAnalysed(TfrmPlayer& /*deck*/) {}
};

}  // namespace vx
