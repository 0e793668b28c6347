// TfrmCfg, the configuration dialog: chooses the sound devices and their volume devices,
// tests each device (the sound-device test), sets the work mode and the general options, and
// writes them all to the settings store when the user leaves configuration mode with the
// console's "CFG" button. Its panel pnlCfg is what the console shows below its top bar while
// in configuration mode; the dialog's own window is never shown.
// Threads: UI thread only.
#pragma once

#include <QPointer>
#include <QWidget>
#include <functional>
#include <string>
#include <vector>

class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;
class QSpinBox;
class QStackedWidget;
class QTreeWidget;

namespace vx {

class BroadcastPage;

class Panel;
class ProcessorInfo;
class SettingsStore;
class SpeedButton;

// What the dialog needs of the console (which comes later in the dependency order).
class CfgConsole {
 public:
  virtual ~CfgConsole() = default;
  // Puts the configuration panel right below the console's top panel, as wide as it, and
  // makes the console as tall as the two panels together.
  virtual void PlaceConfigPanel(QWidget* panel) = 0;
  // Shows the "CFG" button pressed again: the console stays in configuration mode.
  virtual void PressCfgButton() = 0;
  // Both decks' displays back to their empty state.
  virtual void ResetDeckDisplays() = 0;
  // Start-up could not open the configured devices and forced configuration mode.
  virtual bool StartupFailed() const = 0;

  // The controller mapping of the open MIDI input, for the Midi page: every control and lamp
  // a mapping can bind, with its binding's message ("cc 1 8"; empty when unbound).
  struct ControllerItem {
    std::string control;
    bool lamp = false;
    std::string message;
  };
  virtual std::vector<ControllerItem> ControllerItems() { return {}; }
  // Learning: the next message the open input port receives binds the control (or lamp), the
  // mapping file is saved, and `learnt` runs (UI thread). Returns the reason it cannot
  // learn ("" when it is waiting for the message). One learning at a time; a new one or
  // CancelLearn ends the one before.
  virtual std::string LearnControl(const std::string& control, bool lamp,
                                   std::function<void()> learnt) {
    (void)control, (void)lamp, (void)learnt;
    return "no MIDI input";
  }
  virtual void CancelLearn() {}
  // Removes the binding and saves the mapping file.
  virtual void ClearControl(const std::string& control, bool lamp) { (void)control, (void)lamp; }
};

class TfrmCfg : public QWidget {
  Q_OBJECT

 public:
  // Runs FormCreate. Console may be null (the panel then stays inside the dialog).
  TfrmCfg(SettingsStore& Settings, CfgConsole* Console, QWidget* parent = nullptr);
  // FormDestroy: the panel goes with the dialog, wherever it was placed.
  ~TfrmCfg() override;

  // Validates and writes every setting of the dialog; false (after an error box) keeps the
  // console in configuration mode.
  bool SaveSettings();
  // The device test of device DeviceIndex into Memo; true when it passed.
  bool DoTest(QPlainTextEdit* Memo, int DeviceIndex);

  // Handlers.
  void cbModeChange();
  void btnCfgControlClick(QObject* Sender);
  void btnGenClick(QObject* Sender);
  void cbBlinkClick();
  void btnPathClick();
  void edDatapathExit();

  // Tests: the processor facts the device test reports (null: the real ones).
  void SetProcessorInfo(ProcessorInfo* info) { processor_ = info; }

  // Work-mode items and their explanations, index = stored value.
  static const QStringList& WorkModeItems();
  static const QStringList& WorkModeTexts();

  // Tested flags of sound devices 1 and 2.
  bool Tested1 = false;
  bool Tested2 = false;

  QPointer<Panel> pnlCfg;
  Panel* pnlDev1 = nullptr;
  Panel* pnlDev2 = nullptr;
  Panel* pnlMode = nullptr;
  Panel* pnlGen = nullptr;
  QComboBox* cbDev1 = nullptr;
  QComboBox* cbDev2 = nullptr;
  QComboBox* cbVol1 = nullptr;
  QComboBox* cbVol2 = nullptr;
  SpeedButton* btnstartTest1 = nullptr;
  SpeedButton* btnstartTest2 = nullptr;
  SpeedButton* btnCopyClp1 = nullptr;
  SpeedButton* btnCopyClp2 = nullptr;
  QPlainTextEdit* memstatus1 = nullptr;
  QPlainTextEdit* memstatus2 = nullptr;
  QComboBox* cbMode = nullptr;
  QPlainTextEdit* memInfo = nullptr;
  SpeedButton* btnGen[5] = {};
  QStackedWidget* nbGenSettings = nullptr;
  QWidget* pgIntf = nullptr;
  QWidget* pgFiles = nullptr;
  QWidget* pgAuto = nullptr;
  QWidget* pgMidi = nullptr;
  BroadcastPage* pgBroadcast = nullptr;  // the live streams
  // Edits with arrows: one control each (the edit and its arrows of the layout they come
  // from are the same value).
  QSpinBox* UpDown2 = nullptr;  // "Pitch span"
  QSpinBox* spBendLow = nullptr;
  QSpinBox* spBendNorm = nullptr;
  QSpinBox* spBendHigh = nullptr;
  QSpinBox* spSearchNorm = nullptr;
  QSpinBox* spSearchHigh = nullptr;
  QComboBox* cbModOrder = nullptr;
  QCheckBox* cb12Hour = nullptr;
  QCheckBox* cbBlink = nullptr;
  QSpinBox* spBlinkRem = nullptr;
  QLabel* edBlinkRem = nullptr;  // the seconds' caption beside the arrows
  QLineEdit* edDatapath = nullptr;
  SpeedButton* btnPath = nullptr;
  QComboBox* cbFnametype = nullptr;
  QLineEdit* edSepchar = nullptr;
  QSpinBox* spPilottime = nullptr;  // "Autopilot time"
  QCheckBox* cbAutocue = nullptr;
  QSpinBox* spMidich = nullptr;
  // The MIDI input port by name; the first entry (empty name) is the first port there is.
  QComboBox* cbMidiDevice = nullptr;
  // The MIDI output port for the controller's lamps; the first entry (empty name): the port
  // named as the input.
  QComboBox* cbMidiOutput = nullptr;
  // The controller mapping: control, lamp or not, message; "Learn" binds the selected one to
  // the next message the controller sends, "Clear" unbinds it.
  QTreeWidget* lvControllers = nullptr;
  QPushButton* btnLearn = nullptr;
  QPushButton* btnClearBinding = nullptr;
  QLabel* lblLearn = nullptr;
  void FillControllerList();
  void btnLearnClick();
  void btnClearBindingClick();
  QLabel* lblFooter = nullptr;

 private:
  void FormCreate();
  void BuildPanel();
  void FillDeviceLists();
  void LoadSettings();
  void Refuse(const QString& text);
  bool WriteAll();

  SettingsStore& settings_;
  CfgConsole* console_;
  ProcessorInfo* processor_ = nullptr;
  bool testing_ = false;
};

}  // namespace vx
