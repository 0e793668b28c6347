/*
 * Builds and runs the configuration panel: two sound-driver panels with device tests, a work-mode
 * choice with its explanation, and five general pages switched by speed buttons, the fifth being
 * the BroadcastPage. FormCreate builds the widgets, fills the device lists, loads stored values,
 * then syncs the controls that depend on them, so LoadSettings can select indexes in lists that
 * already exist. Several combos and buttons report to btnCfgControlClick, which branches on the
 * widget's tag. SaveSettings refuses while a test runs or the chosen devices lack a test, and
 * WriteAll stores every value, broadcast settings last.
 */
#include "cfgdialog/cfgu.h"

#include <QApplication>
#include <QCheckBox>
#include <QClipboard>
#include <QComboBox>
#include <QFileInfo>
#include <QFormLayout>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSpinBox>
#include <QStackedWidget>
#include <QTreeWidget>
#include <QVBoxLayout>

#include "cfgdialog/broadcast_page.h"
#include "cfgdialog/device_test.h"
#include "config/settings_keys.h"
#include "controls/buttons.h"
#include "controls/dialogs.h"
#include "controls/panel.h"
#include "engine/vx_sound_device.h"
#include "midi/midiin.h"
#include "midi/midiout.h"
#include "platform/settings_store.h"
#include "platform/ui_thread.h"

namespace vx {

namespace {

// Tags of the shared handler.
constexpr int kTagTest1 = 1;
// The second panel's tags are the first's plus ten, so the two sets never meet. The btnGen buttons
// reuse 0 to 4 as page numbers, but only btnGenClick reads those.
constexpr int kTagCopy1 = 3;
constexpr int kTagDev1 = 4;
constexpr int kTagTest2 = 11;
constexpr int kTagCopy2 = 13;
constexpr int kTagDev2 = 14;

// This is item 0 of every device and volume list, so index 0 means no device and device i sits at
// index i, matching DSGetName's numbering from 1.
const char* const kNone = "(None)";

// A Control keeps its own tag, and any other widget keeps it in the "Tag" property. A widget that
// was never tagged reads 0, because an absent property converts to 0, and a null sender reads -1.
int TagOf(QObject* o) {
  if (auto* c = qobject_cast<Control*>(o)) return c->Tag();
  return o ? o->property("Tag").toInt() : -1;
}

void SetTag(QWidget* w, int tag) {
  if (auto* c = qobject_cast<Control*>(w))
    c->SetTag(tag);
  else
    w->setProperty("Tag", tag);
}

QSpinBox* Spin(QWidget* parent, const char* name, int min, int max, int step = 1) {
  auto* s = new QSpinBox(parent);
  s->setObjectName(name);
  s->setRange(min, max);
  s->setSingleStep(step);
  return s;
}

// Both kinds of separator count, so a path typed with backslashes is not given a second separator.
bool EndsWithSeparator(const QString& s) {
  return s.endsWith(QLatin1Char('/')) || s.endsWith(QLatin1Char('\\'));
}

}  // namespace

// The index of an item is the stored work mode. 0 means not configured and SaveSettings refuses
// it, while 2 and 5 are the modes that need both drivers tested.
const QStringList& TfrmCfg::WorkModeItems() {
  static const QStringList items{
      "(Not configured)",
      "Stereo sw mixer main to driver 1, monitor to driver 1",
      "Stereo sw mixer main to driver 1, monitor to driver 2",
      "Mono sw mixer main to driver 1 left, monitor to driver 1 right",
      "Stereo player A & B to driver 1",
      "Stereo player A to driver 1, player B to driver 2",
      "Mono  player A to driver 1 left, player B to driver 1 right",
  };
  return items;
}

// The texts run parallel to WorkModeItems by index, and cbModeChange shows the text for the chosen
// mode.
const QStringList& TfrmCfg::WorkModeTexts() {
  static const QStringList texts{
      "A work mode must be selected before you can play any tracks",
      "Uses the bulit in software mixer and sends both the main and monitor sound to 1. "
      "Remember, using this mode and having monitor on for a player, the sound is put on top of "
      "it self, which gives distorsion, turn down monitor or switch off cue on the mixer to "
      "avoid it.(Recommended for test only)",
      "Uses the bulit in software mixer and sends the main to 1 and monitor to 2. This requires "
      "2 wave units, either by using 2 soundcards or a soundcards with 2 wave devices. Connect "
      "it to your PA and play. (Recomended for those not using a real mixer)",
      "Uses the bulit in software mixer and sends the main to 1, left channel and monitor to 1, "
      "right channel. You connect you PA to the left channel and your monitor to  the right "
      "channel. (Recomended for hobby use, and not for any professional use)",
      "Does not use the bulit in software mixer, and sends both Player A & B to 1. There is no "
      "way of controlling the volumes individually for the players, or any other volumes.  "
      "(Recommended for test only)",
      "Does not use the bulit in software mixer, and sends Player A to 1 and Player B to 2. This "
      "requires 2 wave units, either by using 2 soundcards or a soundcards with 2 wave devices. "
      "Connect it to your mixer and play. (Recomended for those using a real mixer)",
      "Does not use the bulit in software mixer, and sends Player A to 1, left channel and "
      "Player B to 1, right channel. You connect your mixers player A to the left channel and "
      "your mixers Player B to the right channel. (Recomended for hobby use, and not for any "
      "professional use)",
  };
  return texts;
}

TfrmCfg::TfrmCfg(SettingsStore& Settings, CfgConsole* Console, QWidget* parent)
    : QWidget(parent), settings_(Settings), console_(Console) {
  setObjectName("frmCfg");
  FormCreate();
}

TfrmCfg::~TfrmCfg() {
  // A learning still waiting would call back into the gone dialog.
  if (console_) console_->CancelLearn();
  // The console may hold the panel as its child; it belongs to the dialog all the same.
  delete pnlCfg.data();
}

// The two driver panels fill grid row 0. Work mode and the general pages share row 1, and the
// footer sits under the grid in the outer layout.
void TfrmCfg::BuildPanel() {
  pnlCfg = new Panel(this);
  pnlCfg->setObjectName("pnlCfg");
  auto* outer = new QVBoxLayout(pnlCfg);
  outer->setContentsMargins(8, 8, 8, 6);
  auto* grid = new QGridLayout;
  outer->addLayout(grid, 1);

  // The widgets are written through references, so one body fills either panel's set of members.
  // The top margin leaves room for the caption the panel draws itself.
  auto makeDevicePanel = [&](int n, Panel*& panel, QComboBox*& dev, QComboBox*& vol,
                             SpeedButton*& test, SpeedButton*& copy, QPlainTextEdit*& memo,
                             int tagDev, int tagTest, int tagCopy) {
    panel = new Panel(pnlCfg, QString("Sound driver %1").arg(n));
    panel->setObjectName(QString("pnlDev%1").arg(n));
    auto* l = new QGridLayout(panel);
    l->setContentsMargins(6, panel->TitleHeight() + 4, 6, 6);
    dev = new QComboBox(panel);
    dev->setObjectName(QString("cbDev%1").arg(n));
    SetTag(dev, tagDev);
    vol = new QComboBox(panel);
    vol->setObjectName(QString("cbVol%1").arg(n));
    SetTag(vol, kTagDev1);
    test = new SpeedButton(panel);
    test->setObjectName(QString("btnstartTest%1").arg(n));
    test->SetCaption("Start test");
    test->SetTag(tagTest);
    copy = new SpeedButton(panel);
    copy->setObjectName(QString("btnCopyClp%1").arg(n));
    copy->SetCaption("Results to clipboard");
    copy->SetTag(tagCopy);
    memo = new QPlainTextEdit(panel);
    memo->setObjectName(QString("memstatus%1").arg(n));
    memo->setReadOnly(true);
    memo->setLineWrapMode(QPlainTextEdit::NoWrap);
    l->addWidget(new QLabel("Sound device", panel), 0, 0);
    l->addWidget(dev, 0, 1, 1, 2);
    l->addWidget(new QLabel("Volume device", panel), 1, 0);
    l->addWidget(vol, 1, 1, 1, 2);
    l->addWidget(test, 2, 1);
    l->addWidget(copy, 2, 2);
    l->addWidget(memo, 3, 0, 1, 3);
    test->setMinimumSize(110, 24);
    copy->setMinimumSize(150, 24);
    memo->setMinimumSize(330, 220);
    // activated fires only on a user choice, not on setCurrentIndex. That is why FormCreate calls
    // btnCfgControlClick itself once the stored devices are selected.
    connect(dev, &QComboBox::activated, this, [this, dev] { btnCfgControlClick(dev); });
    connect(vol, &QComboBox::activated, this, [this, vol] { btnCfgControlClick(vol); });
    connect(test, &Control::OnClick, this, [this](Control* s) { btnCfgControlClick(s); });
    connect(copy, &Control::OnClick, this, [this](Control* s) { btnCfgControlClick(s); });
  };
  makeDevicePanel(1, pnlDev1, cbDev1, cbVol1, btnstartTest1, btnCopyClp1, memstatus1, kTagDev1,
                  kTagTest1, kTagCopy1);
  makeDevicePanel(2, pnlDev2, cbDev2, cbVol2, btnstartTest2, btnCopyClp2, memstatus2, kTagDev2,
                  kTagTest2, kTagCopy2);
  grid->addWidget(pnlDev1, 0, 0);
  grid->addWidget(pnlDev2, 0, 1);

  // Work mode.
  pnlMode = new Panel(pnlCfg, "Work mode");
  pnlMode->setObjectName("pnlMode");
  {
    auto* l = new QVBoxLayout(pnlMode);
    l->setContentsMargins(6, pnlMode->TitleHeight() + 4, 6, 6);
    cbMode = new QComboBox(pnlMode);
    cbMode->setObjectName("cbMode");
    cbMode->addItems(WorkModeItems());
    memInfo = new QPlainTextEdit(pnlMode);
    memInfo->setObjectName("memInfo");
    memInfo->setReadOnly(true);
    memInfo->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    memInfo->setMinimumHeight(110);
    l->addWidget(cbMode);
    l->addWidget(memInfo, 1);
    // A combo already at index 0 emits nothing when set to 0 again, so FormCreate calls
    // cbModeChange directly to show the first text.
    connect(cbMode, &QComboBox::currentIndexChanged, this, [this] { cbModeChange(); });
  }
  grid->addWidget(pnlMode, 1, 0);

  // General settings: four pages chosen by speed buttons.
  pnlGen = new Panel(pnlCfg, "General settings");
  pnlGen->setObjectName("pnlGen");
  {
    auto* l = new QVBoxLayout(pnlGen);
    l->setContentsMargins(6, pnlGen->TitleHeight() + 4, 6, 6);
    auto* buttons = new QHBoxLayout;
    // The last caption reads "Files & Path" on screen (the doubled ampersand of the layout
    // it comes from is an escape for one).
    const char* captions[5] = {"Interface", "Files & Path", "Automation", "Midi", "Broadcast"};
    // Each button's tag is the index of its page in nbGenSettings, so the pages must be added
    // below in the same order as the captions.
    for (int i = 0; i < 5; ++i) {
      btnGen[i] = new SpeedButton(pnlGen);
      btnGen[i]->setObjectName(QString("btnGen%1").arg(i));
      btnGen[i]->SetCaption(captions[i]);
      btnGen[i]->SetTag(i);
      btnGen[i]->SetGroupIndex(1);
      btnGen[i]->setMinimumSize(96, 22);
      buttons->addWidget(btnGen[i]);
      connect(btnGen[i], &Control::OnClick, this, [this](Control* s) { btnGenClick(s); });
    }
    buttons->addStretch(1);
    l->addLayout(buttons);
    nbGenSettings = new QStackedWidget(pnlGen);
    nbGenSettings->setObjectName("nbGenSettings");
    l->addWidget(nbGenSettings, 1);

    pgIntf = new QWidget(nbGenSettings);
    pgIntf->setObjectName("pgIntf");
    {
      auto* f = new QGridLayout(pgIntf);
      // The pitch span moves in steps of 4 between 4 and 52.
      UpDown2 = Spin(pgIntf, "UpDown2", 4, 52, 4);
      spBendLow = Spin(pgIntf, "spBendLow", 5, 999);
      spBendNorm = Spin(pgIntf, "spBendNorm", 5, 999);
      spBendHigh = Spin(pgIntf, "spBendHigh", 5, 999);
      spSearchNorm = Spin(pgIntf, "spSearchNorm", 0, 50);
      // The normal range stops at 50 and the high range starts at 51, so high search is always
      // faster than normal.
      spSearchHigh = Spin(pgIntf, "spSearchHigh", 51, 150);
      cbModOrder = new QComboBox(pgIntf);
      cbModOrder->setObjectName("cbModOrder");
      cbModOrder->addItems({"Players+Mixer+Recordcase", "Players+Recordcase+Mixer",
                            "Mixer+Players+Recordcase", "Mixer+Recordcase+Players",
                            "Recordcase+Players+Mixer", "Recordcase+Mixer+Players",
                            "Players only"});
      SetTag(cbModOrder, kTagDev1);
      connect(cbModOrder, &QComboBox::activated, this, [this] { btnCfgControlClick(cbModOrder); });
      cb12Hour = new QCheckBox("12 Hour clock", pgIntf);
      cb12Hour->setObjectName("cb12Hour");
      cbBlink = new QCheckBox("LCD blink on end", pgIntf);
      cbBlink->setObjectName("cbBlink");
      // clicked fires only on a user click, so FormCreate calls cbBlinkClick after loading to
      // enable or disable the remaining-seconds controls.
      connect(cbBlink, &QCheckBox::clicked, this, [this] { cbBlinkClick(); });
      spBlinkRem = Spin(pgIntf, "spBlinkRem", 5, 59);
      edBlinkRem = new QLabel("seconds before the end", pgIntf);
      edBlinkRem->setObjectName("edBlinkRem");
      f->addWidget(new QLabel("Pitch span", pgIntf), 0, 0);
      f->addWidget(UpDown2, 0, 1);
      f->addWidget(new QLabel("Bend low / normal / high", pgIntf), 1, 0);
      f->addWidget(spBendLow, 1, 1);
      f->addWidget(spBendNorm, 1, 2);
      f->addWidget(spBendHigh, 1, 3);
      f->addWidget(new QLabel("Search normal / high", pgIntf), 2, 0);
      f->addWidget(spSearchNorm, 2, 1);
      f->addWidget(spSearchHigh, 2, 2);
      f->addWidget(new QLabel("Module order", pgIntf), 3, 0);
      f->addWidget(cbModOrder, 3, 1, 1, 3);
      f->addWidget(cb12Hour, 4, 0);
      f->addWidget(cbBlink, 5, 0);
      f->addWidget(spBlinkRem, 5, 1);
      f->addWidget(edBlinkRem, 5, 2, 1, 2);
      f->setRowStretch(6, 1);
    }
    pgFiles = new QWidget(nbGenSettings);
    pgFiles->setObjectName("pgFiles");
    {
      auto* f = new QGridLayout(pgFiles);
      edDatapath = new QLineEdit(pgFiles);
      edDatapath->setObjectName("edDatapath");
      btnPath = new SpeedButton(pgFiles);
      btnPath->setObjectName("btnPath");
      btnPath->SetCaption("...");
      btnPath->setMinimumSize(28, 22);
      connect(btnPath, &Control::OnClick, this, [this] { btnPathClick(); });
      connect(edDatapath, &QLineEdit::editingFinished, this, [this] { edDatapathExit(); });
      cbFnametype = new QComboBox(pgFiles);
      cbFnametype->setObjectName("cbFnametype");
      cbFnametype->addItems(
          {"Artist (separation ch) Title.ext", "Title (separation ch) Artist.ext"});
      SetTag(cbFnametype, kTagDev1);
      connect(cbFnametype, &QComboBox::activated, this,
              [this] { btnCfgControlClick(cbFnametype); });
      edSepchar = new QLineEdit(pgFiles);
      edSepchar->setObjectName("edSepchar");
      // The separation character may be up to three characters long.
      edSepchar->setMaxLength(3);
      connect(edSepchar, &QLineEdit::editingFinished, this, [this] { edDatapathExit(); });
      f->addWidget(new QLabel("Data path", pgFiles), 0, 0);
      f->addWidget(edDatapath, 0, 1);
      f->addWidget(btnPath, 0, 2);
      f->addWidget(new QLabel("Filename type", pgFiles), 1, 0);
      f->addWidget(cbFnametype, 1, 1);
      f->addWidget(new QLabel("Separation char", pgFiles), 2, 0);
      f->addWidget(edSepchar, 2, 1);
      f->setRowStretch(3, 1);
    }
    pgAuto = new QWidget(nbGenSettings);
    pgAuto->setObjectName("pgAuto");
    {
      auto* f = new QGridLayout(pgAuto);
      spPilottime = Spin(pgAuto, "spPilottime", -30, 30);
      cbAutocue = new QCheckBox("Autocue on stop", pgAuto);
      cbAutocue->setObjectName("cbAutocue");
      f->addWidget(new QLabel("Autopilot time", pgAuto), 0, 0);
      f->addWidget(spPilottime, 0, 1);
      f->addWidget(cbAutocue, 1, 0);
      f->setRowStretch(2, 1);
      f->setColumnStretch(2, 1);
    }
    pgMidi = new QWidget(nbGenSettings);
    pgMidi->setObjectName("pgMidi");
    {
      auto* f = new QGridLayout(pgMidi);
      spMidich = Spin(pgMidi, "spMidich", 1, 16);
      f->addWidget(new QLabel("Midi channel", pgMidi), 0, 0);
      f->addWidget(spMidich, 0, 1);
      // Listing needs a MIDI system; without one only the stored name can be kept.
      auto ports = [&](const char* name, const QString& first,
                       std::vector<std::string> (*list)(MidiApi)) {
        auto* box = new QComboBox(pgMidi);
        box->setObjectName(name);
        // The first item carries empty data. WriteAll stores currentData, so choosing it stores an
        // empty port name. Each listed port keeps its name as data. If listing throws, only this
        // first item is left.
        box->addItem(first, QString());
        try {
          for (const auto& port : list(ChooseMidiApi()))
            box->addItem(QString::fromStdString(port), QString::fromStdString(port));
        } catch (const EMidiInputError&) {
        }
        return box;
      };
      cbMidiDevice = ports("cbMidiDevice", QStringLiteral("(first port)"), &MidiInputPorts);
      cbMidiOutput = ports("cbMidiOutput", QStringLiteral("(as the input)"), &MidiOutputPorts);
      f->addWidget(new QLabel("Midi input", pgMidi), 1, 0);
      f->addWidget(cbMidiDevice, 1, 1, 1, 2);
      f->addWidget(new QLabel("Midi lamps", pgMidi), 2, 0);
      f->addWidget(cbMidiOutput, 2, 1, 1, 2);
      // The controller mapping of the open input port.
      lvControllers = new QTreeWidget(pgMidi);
      lvControllers->setObjectName("lvControllers");
      lvControllers->setHeaderLabels({QStringLiteral("Control"), QStringLiteral("Message")});
      lvControllers->setRootIsDecorated(false);
      lvControllers->header()->setSectionResizeMode(0, QHeaderView::ResizeToContents);
      f->addWidget(lvControllers, 3, 0, 1, 3);
      auto* row = new QHBoxLayout();
      btnLearn = new QPushButton(QStringLiteral("Learn"), pgMidi);
      btnLearn->setObjectName("btnLearn");
      btnClearBinding = new QPushButton(QStringLiteral("Clear"), pgMidi);
      btnClearBinding->setObjectName("btnClearBinding");
      lblLearn = new QLabel(pgMidi);
      lblLearn->setObjectName("lblLearn");
      row->addWidget(btnLearn);
      row->addWidget(btnClearBinding);
      row->addWidget(lblLearn, 1);
      f->addLayout(row, 4, 0, 1, 3);
      connect(btnLearn, &QPushButton::clicked, this, [this] { btnLearnClick(); });
      connect(btnClearBinding, &QPushButton::clicked, this, [this] { btnClearBindingClick(); });
      f->setRowStretch(3, 1);
      f->setColumnStretch(2, 1);
    }
    // The order here makes the button tags 0 to 4 valid page indexes. SaveSettings relies on
    // btnGen[4] showing pgBroadcast.
    nbGenSettings->addWidget(pgIntf);
    nbGenSettings->addWidget(pgFiles);
    nbGenSettings->addWidget(pgAuto);
    nbGenSettings->addWidget(pgMidi);
    pgBroadcast = new BroadcastPage(nbGenSettings);
    nbGenSettings->addWidget(pgBroadcast);
  }
  grid->addWidget(pnlGen, 1, 1);

  lblFooter = new QLabel(
      "Click the \"CFG\" button at the top of the screen to exit and save "
      "settings ",
      pnlCfg);
  lblFooter->setObjectName("lblFooter");
  lblFooter->setAlignment(Qt::AlignCenter);
  outer->addWidget(lblFooter);
}

// All four lists get "(None)" first and then the same device names. With two devices, for example,
// each list holds three items, and the devices are at indexes 1 and 2. If listing throws, the
// error is shown and only "(None)" remains.
void TfrmCfg::FillDeviceLists() {
  for (QComboBox* c : {cbDev1, cbDev2, cbVol1, cbVol2}) {
    c->clear();
    c->addItem(kNone);
  }
  try {
    const int n = DSGetNumDevs();
    QStringList names;
    for (int i = 1; i <= n; ++i) names << QString::fromStdString(DSGetName(i));
    // The volume device of an output is that output's own master gain, so the volume lists
    // name the same devices.
    for (QComboBox* c : {cbDev1, cbDev2, cbVol1, cbVol2}) c->addItems(names);
  } catch (const EVXMMedia& e) {
    CurrentDialogs().Tell(
        this, "Error",
        QString("Error type:EVXMMedia\nError message:") + QString::fromStdString(e.Message),
        QMessageBox::Critical);
  }
}

// After a failed start the stored devices, volumes and mode are ignored and everything shows index
// 0, so both Tested flags come out false. index turns any stored value outside the list into 0.
// For example, device 3 stored with two devices present shows "(None)".
void TfrmCfg::LoadSettings() {
  const bool forced = console_ && console_->StartupFailed();
  auto index = [](QComboBox* c, int v) { c->setCurrentIndex(v >= 0 && v < c->count() ? v : 0); };
  const int dev1 = settings_.ReadInteger(kGeneral, kDevice1, kDevice1Default);
  const int dev2 = settings_.ReadInteger(kGeneral, kDevice2, kDevice2Default);
  index(cbDev1, forced ? 0 : dev1);
  index(cbDev2, forced ? 0 : dev2);
  // A fresh installation proposes each output's own gain as its volume device.
  index(cbVol1, forced ? 0 : settings_.ReadInteger(kGeneral, kVolume1, dev1));
  index(cbVol2, forced ? 0 : settings_.ReadInteger(kGeneral, kVolume2, dev2));
  index(cbMode, forced ? 0 : settings_.ReadInteger(kGeneral, kWorkMode, kWorkModeDefault));
  UpDown2->setValue(settings_.ReadInteger(kGeneral, kPitchSpan, kPitchSpanDefault));
  spBendLow->setValue(settings_.ReadInteger(kGeneral, kBendLow, kBendLowDefault));
  spBendNorm->setValue(settings_.ReadInteger(kGeneral, kBendNorm, kBendNormDefault));
  spBendHigh->setValue(settings_.ReadInteger(kGeneral, kBendHigh, kBendHighDefault));
  spSearchNorm->setValue(settings_.ReadInteger(kGeneral, kSearchNorm, kSearchNormDefault));
  spSearchHigh->setValue(settings_.ReadInteger(kGeneral, kSearchHigh, kSearchHighDefault));
  index(cbModOrder, settings_.ReadInteger(kGeneral, kModuleOrder, kModuleOrderDefault));
  index(cbFnametype, settings_.ReadInteger(kGeneral, kFilenameType, kFilenameTypeDefault));
  edSepchar->setText(QString::fromStdString(
      settings_.ReadString(kGeneral, kSepchar, std::string(kSepcharDefault))));
  cbAutocue->setChecked(settings_.ReadBool(kGeneral, kAutoCue, kAutoCueDefault));
  cbBlink->setChecked(settings_.ReadBool(kGeneral, kLcdBlink, kLcdBlinkDefault));
  spBlinkRem->setValue(settings_.ReadInteger(kGeneral, kBlinkRemain, kBlinkRemainDefault));
  cb12Hour->setChecked(settings_.ReadBool(kGeneral, k12HourClock, k12HourClockDefault));
  edDatapath->setText(QString::fromStdString(settings_.DataPath()));
  spMidich->setValue(settings_.ReadInteger(kMidi, kChannel, kChannelDefault));
  {
    // A port that is not there now (unplugged) stays chosen until another is picked.
    auto choose = [&](QComboBox* box, std::string_view key) {
      // A stored port that is not listed is appended with its name as both text and data, so
      // WriteAll writes it back unchanged unless the user picks another.
      const QString port = QString::fromStdString(settings_.ReadString(kMidi, key, ""));
      int at = box->findData(port);
      if (at < 0) {
        box->addItem(port, port);
        at = box->count() - 1;
      }
      box->setCurrentIndex(at);
    };
    choose(cbMidiDevice, kMidiDevice);
    choose(cbMidiOutput, kMidiOutput);
  }
  FillControllerList();
  spPilottime->setValue(settings_.ReadInteger(kAuto, kPilotTime, kPilotTimeDialogDefault));
  // The broadcast page reads its own part of the same store.
  pgBroadcast->Load(settings_);

  // A device counts as tested when it was configured (device and volume device set); a
  // device that is no longer there shows as "(None)" and is not.
  Tested1 = !forced && cbDev1->currentIndex() > 0 && cbVol1->currentIndex() > 0;
  Tested2 = !forced && cbDev2->currentIndex() > 0 && cbVol2->currentIndex() > 0;
}

// The order matters: the lists must exist and be filled before LoadSettings selects in them, and
// the enabling handlers below read what LoadSettings chose.
void TfrmCfg::FormCreate() {
  BuildPanel();
  FillDeviceLists();
  LoadSettings();
  cbModeChange();
  // These run the Dev branches so that the test and copy buttons match the loaded device, and a
  // device set to "(None)" clears its Tested flag.
  btnCfgControlClick(cbDev1);
  btnCfgControlClick(cbDev2);
  cbBlinkClick();
  // The Interface button is pressed and its page shown, so the stack and the button group agree
  // from the start.
  btnGen[0]->SetDown(true);
  btnGenClick(btnGen[0]);
  // "(None)" is not a device. For example, with one device the list has 2 items, so devices is 1:
  // panel 1 is enabled and panel 2 is not.
  const int devices = cbDev1->count() - 1;
  pnlDev1->setEnabled(devices >= 1);
  pnlDev2->setEnabled(devices > 1);
  if (console_) {
    console_->ResetDeckDisplays();
    console_->PlaceConfigPanel(pnlCfg);
  }
}

// With no current item the index is -1, which falls outside the texts and shows nothing.
void TfrmCfg::cbModeChange() {
  const int mode = cbMode->currentIndex();
  memInfo->setPlainText(mode >= 0 && mode < WorkModeTexts().size() ? WorkModeTexts()[mode]
                                                                   : QString());
}

void TfrmCfg::btnCfgControlClick(QObject* Sender) {
  switch (TagOf(Sender)) {
    case kTagTest1:
      // The running test lets the window handle clicks between its steps; a second test
      // meanwhile would run inside the first one.
      if (!testing_) Tested1 = DoTest(memstatus1, cbDev1->currentIndex());
      break;
    // selectAll before copy puts the whole memo on the clipboard, and the text is left selected.
    case kTagCopy1:
      memstatus1->selectAll();
      memstatus1->copy();
      break;
    // Choosing "(None)" disables the panel's buttons and drops the Tested flag, so SaveSettings
    // refuses until a device is chosen and tested.
    case kTagDev1: {
      const bool on = cbDev1->currentIndex() > 0;
      btnstartTest1->SetEnabled(on);
      btnCopyClp1->SetEnabled(on);
      if (!on) Tested1 = false;
      break;
    }
    case kTagTest2:
      if (!testing_) Tested2 = DoTest(memstatus2, cbDev2->currentIndex());
      break;
    case kTagCopy2:
      memstatus2->selectAll();
      memstatus2->copy();
      break;
    case kTagDev2: {
      const bool on = cbDev2->currentIndex() > 0;
      btnstartTest2->SetEnabled(on);
      btnCopyClp2->SetEnabled(on);
      if (!on) Tested2 = false;
      break;
    }
    default:
      break;
  }
}

// testing_ is set before the test and cleared after it. processMessages lets the window handle
// events between steps, so a click can reach btnCfgControlClick or SaveSettings in the middle of a
// run. The memo is cleared and then filled one line per call of addLine, and the return value is
// the test's verdict.
bool TfrmCfg::DoTest(QPlainTextEdit* Memo, int DeviceIndex) {
  if (testing_) return false;
  testing_ = true;
  Memo->clear();
  DeviceTestSetup setup;
  setup.settings = &settings_;
  setup.processor = processor_;
  setup.window = this;
  setup.addLine = [Memo](const std::string& line) {
    Memo->appendPlainText(QString::fromStdString(line));
  };
  setup.processMessages = [] { ProcessMessages(); };
  const bool ok = RunDeviceTest(DeviceIndex, setup);
  testing_ = false;
  return ok;
}

// An untagged sender reads 0 and selects the first page. A tag outside the stack, or -1 for a null
// sender, is ignored.
void TfrmCfg::btnGenClick(QObject* Sender) {
  const int page = TagOf(Sender);
  if (page >= 0 && page < nbGenSettings->count()) nbGenSettings->setCurrentIndex(page);
}

void TfrmCfg::cbBlinkClick() {
  const bool on = cbBlink->isChecked();
  edBlinkRem->setEnabled(on);
  spBlinkRem->setEnabled(on);
}

// The file dialog only serves to pick a folder: it proposes Playlist.txt in the current path, and
// only the folder of the chosen file is kept. For example, choosing /x/y/Playlist.txt gives /x/y/.
// Cancelling leaves the field unchanged.
void TfrmCfg::btnPathClick() {
  QString start = edDatapath->text();
  if (!start.isEmpty() && !EndsWithSeparator(start)) start += '/';
  const QString chosen = CurrentDialogs().OpenFile(this, "Choose path by clicking ok",
                                                   start + "Playlist.txt", QString());
  if (chosen.isEmpty()) return;
  QString folder = QFileInfo(chosen).path();
  if (!EndsWithSeparator(folder)) folder += '/';
  edDatapath->setText(folder);
}

// For example, "data" becomes "data/", while "data/" and "data\" stay as they are.
void TfrmCfg::edDatapathExit() {
  // An empty path stays empty: every data file is then relative to the current directory.
  const QString path = edDatapath->text();
  if (!path.isEmpty() && !EndsWithSeparator(path)) edDatapath->setText(path + '/');
}

// After the message the console's CFG button is pressed again, as SaveSettings does during a test,
// so configuration mode stays open.
void TfrmCfg::Refuse(const QString& text) {
  QApplication::beep();
  CurrentDialogs().Ask(this, "Error", text, QMessageBox::Cancel, QMessageBox::Cancel);
  if (console_) console_->PressCfgButton();
}

bool TfrmCfg::SaveSettings() {
  // A "CFG" click handled between the steps of a running test would destroy the dialog under
  // the test: configuration mode stays until the test has finished.
  if (testing_) {
    if (console_) console_->PressCfgButton();
    return false;
  }
  const int dev1 = cbDev1->currentIndex();
  const int dev2 = cbDev2->currentIndex();
  const int mode = cbMode->currentIndex();
  QString refusal;
  // Only the first rule that fails is reported. For example, device 1 set and tested, device 2 set
  // but untested, and mode 1 gives the third message. Mode 2 or 5 with no device 2 fails the last
  // rule, because Tested2 is then false.
  if (dev1 <= 0 && dev2 <= 0)
    refusal = "No wave device and/or No workmode selected.";
  else if (mode <= 0)
    refusal = "No wave device and/or No workmode selected.";
  else if (dev1 <= 0 || !Tested1)
    refusal = "Wave device 1 must be assigned and tested";
  else if (dev2 > 0 && !Tested2)
    refusal = "Wave device not tested, device must be tested";
  else if ((mode == 2 || mode == 5) && (!Tested1 || !Tested2))
    refusal = "Both wave devices must be tested in this workmode";
  // The broadcast entries are checked only once the devices pass. Check has already selected the
  // offending entry, and switching to the Broadcast page makes it visible.
  if (refusal.isEmpty()) {
    refusal = pgBroadcast->Check();
    if (!refusal.isEmpty()) {
      btnGen[4]->SetDown(true);
      btnGenClick(btnGen[4]);
    }
  }
  if (!refusal.isEmpty()) {
    Refuse(refusal);
    return false;
  }
  // The stored data path always ends with a separator, even when the field was not left.
  edDatapathExit();
  if (!WriteAll()) {
    // Nothing is lost: the dialog stays open with every value for another try.
    QApplication::beep();
    CurrentDialogs().Ask(
        this, "Error",
        "The settings could not be saved:\n" + QString::fromStdString(settings_.LastError()),
        QMessageBox::Cancel, QMessageBox::Cancel);
    if (console_) console_->PressCfgButton();
    return false;
  }
  return true;
}

// Each write is placed before "&& ok", so it still runs after an earlier failure; ok ends false if
// any write failed. Combos are stored by index, except the MIDI ports, which are stored by name.
bool TfrmCfg::WriteAll() {
  bool ok = true;
  auto i = [&](std::string_view section, std::string_view key, int v) {
    ok = settings_.WriteInteger(section, key, v) && ok;
  };
  auto b = [&](std::string_view key, bool v) { ok = settings_.WriteBool(kGeneral, key, v) && ok; };
  i(kGeneral, kDevice1, cbDev1->currentIndex());
  i(kGeneral, kDevice2, cbDev2->currentIndex());
  // The data path goes to the directory section rather than the general one.
  ok = settings_.WriteString(kDirectory, kDataPath, edDatapath->text().toStdString()) && ok;
  i(kGeneral, kWorkMode, cbMode->currentIndex());
  i(kMidi, kChannel, spMidich->value());
  ok = settings_.WriteString(kMidi, kMidiDevice,
                             cbMidiDevice->currentData().toString().toStdString()) &&
       ok;
  ok = settings_.WriteString(kMidi, kMidiOutput,
                             cbMidiOutput->currentData().toString().toStdString()) &&
       ok;
  i(kAuto, kPilotTime, spPilottime->value());
  i(kGeneral, kPitchSpan, UpDown2->value());
  i(kGeneral, kVolume1, cbVol1->currentIndex());
  i(kGeneral, kVolume2, cbVol2->currentIndex());
  i(kGeneral, kBendLow, spBendLow->value());
  i(kGeneral, kBendNorm, spBendNorm->value());
  i(kGeneral, kBendHigh, spBendHigh->value());
  i(kGeneral, kSearchNorm, spSearchNorm->value());
  i(kGeneral, kSearchHigh, spSearchHigh->value());
  i(kGeneral, kModuleOrder, cbModOrder->currentIndex());
  i(kGeneral, kFilenameType, cbFnametype->currentIndex());
  ok = settings_.WriteString(kGeneral, kSepchar, edSepchar->text().toStdString()) && ok;
  b(kAutoCue, cbAutocue->isChecked());
  b(kLcdBlink, cbBlink->isChecked());
  b(k12HourClock, cb12Hour->isChecked());
  i(kGeneral, kBlinkRemain, spBlinkRem->value());
  // The streams' passwords: the file is closed to other users before one is written.
  if (ok && !pgBroadcast->Save(settings_).empty()) ok = false;
  return ok;
}

// The selection is kept across the refill by comparing displayed text, lamp suffix included.
// Without a console the list stays empty.
void TfrmCfg::FillControllerList() {
  const QTreeWidgetItem* current = lvControllers->currentItem();
  const QString was = current ? current->text(0) : QString();
  lvControllers->clear();
  if (!console_) return;
  for (const CfgConsole::ControllerItem& c : console_->ControllerItems()) {
    auto* item = new QTreeWidgetItem(lvControllers);
    const QString name = QString::fromStdString(c.control);
    item->setText(0, c.lamp ? name + QStringLiteral(" (lamp)") : name);
    item->setText(1, QString::fromStdString(c.message));
    item->setData(0, Qt::UserRole, name);
    item->setData(0, Qt::UserRole + 1, c.lamp);
    if (item->text(0) == was) lvControllers->setCurrentItem(item);
  }
}

// LearnControl returns an empty string when learning has started, or a reason when it could not
// start. The callback refreshes the list and names the control once it has been learnt. The
// destructor cancels any learning still waiting, so the callback cannot outlive the dialog.
void TfrmCfg::btnLearnClick() {
  const QTreeWidgetItem* item = lvControllers->currentItem();
  if (!console_ || !item) {
    lblLearn->setText(QStringLiteral("Select a control first"));
    return;
  }
  const QString name = item->text(0);
  const std::string why =
      console_->LearnControl(item->data(0, Qt::UserRole).toString().toStdString(),
                             item->data(0, Qt::UserRole + 1).toBool(), [this, name] {
                               FillControllerList();
                               lblLearn->setText(name + QStringLiteral(" learnt"));
                             });
  lblLearn->setText(why.empty() ? QStringLiteral("Touch the control for ") + name
                                : QString::fromStdString(why));
}

// Any learning still waiting is cancelled before the binding is cleared. The list is then rebuilt
// from the console and the learn label emptied.
void TfrmCfg::btnClearBindingClick() {
  const QTreeWidgetItem* item = lvControllers->currentItem();
  if (!console_ || !item) return;
  console_->CancelLearn();
  console_->ClearControl(item->data(0, Qt::UserRole).toString().toStdString(),
                         item->data(0, Qt::UserRole + 1).toBool());
  FillControllerList();
  lblLearn->clear();
}

}  // namespace vx
