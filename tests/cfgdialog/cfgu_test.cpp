// The configuration dialog offscreen on the Manual backend: what it loads, its handlers, the
// refusals of SaveSettings and the keys it writes, and its picture for the README.
#include "cfgdialog/cfgu.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <QApplication>
#include <QCheckBox>
#include <QClipboard>
#include <QComboBox>
#include <QDir>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QScrollBar>
#include <QSpinBox>
#include <QStackedWidget>
#include <QTest>

#include "cfgdialog/broadcast_page.h"
#include "cfgdialog/processor_facts.h"
#include "config/settings_keys.h"
#include "controls/buttons.h"
#include "controls/mouse.h"
#include "controls/panel.h"
#include "controls/qt_env.h"
#include "fake_processor.h"
#include "platform/audio/manual_backend.h"
#include "platform/audio/sound_system.h"
#include "platform/clock.h"
#include "platform/settings_store.h"
#include "support/scripted_dialogs.h"
#include "support/temp_dir.h"

namespace vx {
namespace {

class RecordingConsole : public CfgConsole {
 public:
  void PlaceConfigPanel(QWidget* panel) override {
    placed = panel;
    panel->setParent(&host);
  }
  void PressCfgButton() override { ++cfgPressed; }
  void ResetDeckDisplays() override { ++resets; }
  bool StartupFailed() const override { return startupFailed; }

  QWidget host;
  QWidget* placed = nullptr;
  int cfgPressed = 0;
  int resets = 0;
  bool startupFailed = false;
};

class CfgTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto& system = audio::SoundSystem::instance();
    system.selectBackend(audio::BackendKind::Manual);
    system.manual().setDeviceCount(2);
    system.setCapsFlags(0);
  }
  void TearDown() override { audio::SoundSystem::instance().manual().setDeviceCount(2); }

  std::unique_ptr<TfrmCfg> Open() {
    auto dlg = std::make_unique<TfrmCfg>(settings, &console);
    dlg->SetProcessorInfo(&cpu);
    return dlg;
  }
  // What a user's choice in a list does: the item changes, then the list's handler runs.
  static void Choose(QComboBox* c, int index) {
    c->setCurrentIndex(index);
    emit c->activated(index);
  }
  static void Click(QWidget* button) {
    test::ClickAt(button, Qt::LeftButton, button->rect().center());
  }
  static QStringList Items(QComboBox* c) {
    QStringList out;
    for (int i = 0; i < c->count(); ++i) out << c->itemText(i);
    return out;
  }

  test::TempDir dir;
  SettingsStore settings{dir.file("Vinyra.ini")};
  RecordingConsole console;
  test::FakeProcessor cpu = test::FakeProcessor::PentiumII(0x00808011u);
  test::ScriptedDialogs dialogs;
  ScopedDialogs scoped{&dialogs};
  ScopedVirtualClock clock;
};

TEST_F(CfgTest, FreshInstallationShowsTheDefaults) {
  auto dlg = Open();
  const QStringList devices{"(None)", "Manual 1", "Manual 2"};
  for (QComboBox* c : {dlg->cbDev1, dlg->cbDev2, dlg->cbVol1, dlg->cbVol2}) {
    EXPECT_EQ(Items(c), devices) << c->objectName().toStdString();
    EXPECT_EQ(c->currentIndex(), 0);
  }
  EXPECT_EQ(dlg->cbMode->currentIndex(), 0);
  EXPECT_EQ(dlg->memInfo->toPlainText(),
            "A work mode must be selected before you can play any tracks");
  EXPECT_FALSE(dlg->Tested1);
  EXPECT_FALSE(dlg->Tested2);
  EXPECT_FALSE(dlg->btnstartTest1->Enabled());
  EXPECT_FALSE(dlg->btnCopyClp2->Enabled());
  EXPECT_EQ(dlg->UpDown2->value(), 24);
  EXPECT_EQ(dlg->spBendLow->value(), 12);
  EXPECT_EQ(dlg->spBendNorm->value(), 25);
  EXPECT_EQ(dlg->spBendHigh->value(), 50);
  EXPECT_EQ(dlg->spSearchNorm->value(), 50);
  EXPECT_EQ(dlg->spSearchHigh->value(), 90);
  EXPECT_EQ(dlg->cbModOrder->currentText(), "Players+Mixer+Recordcase");
  EXPECT_EQ(dlg->cbFnametype->currentText(), "Artist (separation ch) Title.ext");
  EXPECT_EQ(dlg->edSepchar->text(), " - ");
  EXPECT_TRUE(dlg->cbBlink->isChecked());
  EXPECT_TRUE(dlg->spBlinkRem->isEnabled());
  EXPECT_EQ(dlg->spBlinkRem->value(), 30);
  EXPECT_FALSE(dlg->cb12Hour->isChecked());
  EXPECT_FALSE(dlg->cbAutocue->isChecked());
  EXPECT_EQ(dlg->spMidich->value(), 1);
  EXPECT_EQ(dlg->spPilottime->value(), -2);
  EXPECT_EQ(dlg->edDatapath->text(), QDir::currentPath() + "/");
  EXPECT_EQ(dlg->nbGenSettings->currentWidget(), dlg->pgIntf);
  EXPECT_TRUE(dlg->btnGen[0]->Down());
  EXPECT_EQ(dlg->lblFooter->text(),
            "Click the \"CFG\" button at the top of the screen to exit and save settings ");
  // The console got the panel and cleared its decks.
  EXPECT_EQ(console.placed, dlg->pnlCfg.data());
  EXPECT_EQ(dlg->pnlCfg->parentWidget(), &console.host);
  EXPECT_EQ(console.resets, 1);
  // Creating the dialog writes nothing.
  EXPECT_TRUE(settings.ReadSections().empty());
}

TEST_F(CfgTest, DevicePanelsFollowTheNumberOfDevices) {
  const std::pair<int, std::pair<bool, bool>> cases[] = {
      {0, {false, false}}, {1, {true, false}}, {2, {true, true}}, {3, {true, true}}};
  for (auto [count, enabled] : cases) {
    SCOPED_TRACE(count);
    audio::SoundSystem::instance().manual().setDeviceCount(count);
    auto dlg = Open();
    EXPECT_EQ(dlg->cbDev1->count(), count + 1);
    EXPECT_EQ(dlg->cbVol2->count(), count + 1);
    EXPECT_EQ(dlg->pnlDev1->isEnabled(), enabled.first);
    EXPECT_EQ(dlg->pnlDev2->isEnabled(), enabled.second);
  }
  // Without devices only "(None)" can be chosen: saving fails at the first refusal.
  audio::SoundSystem::instance().manual().setDeviceCount(0);
  auto dlg = Open();
  dlg->cbMode->setCurrentIndex(1);
  dialogs.answers.push_back(QMessageBox::Cancel);
  EXPECT_FALSE(dlg->SaveSettings());
  EXPECT_EQ(dialogs.Texts("ask"),
            std::vector<QString>{"No wave device and/or No workmode selected."});
}

TEST_F(CfgTest, EnumerationErrorIsShownAndLeavesOnlyNone) {
  audio::SoundSystem::instance().injectFault(audio::Fault::Enumerate, audio::DSERR_NODRIVER);
  auto dlg = Open();
  EXPECT_EQ(Items(dlg->cbDev1), QStringList{"(None)"});
  ASSERT_EQ(dialogs.Texts("tell").size(), 1u);
  EXPECT_EQ(dialogs.Texts("tell")[0],
            "Error type:EVXMMedia\nError message:Proc:DSGetNumDevs\nError:DSERR_NODRIVER:\n"
            "No sound driver is available for use");
}

TEST_F(CfgTest, WorkModeTextFollowsTheChoice) {
  auto dlg = Open();
  ASSERT_EQ(dlg->cbMode->count(), 7);
  EXPECT_EQ(dlg->cbMode->itemText(5), "Stereo player A to driver 1, player B to driver 2");
  EXPECT_EQ(dlg->cbMode->itemText(6),
            "Mono  player A to driver 1 left, player B to driver 1 right");
  for (int mode = 0; mode < 7; ++mode) {
    dlg->cbMode->setCurrentIndex(mode);
    EXPECT_EQ(dlg->memInfo->toPlainText(), TfrmCfg::WorkModeTexts()[mode]);
  }
  EXPECT_TRUE(dlg->memInfo->toPlainText().startsWith(
      "Does not use the bulit in software mixer, and sends Player A to 1, left channel"));
}

TEST_F(CfgTest, ConfiguredDevicesCountAsTested) {
  struct Case {
    int dev, vol;
    bool tested;
  };
  const Case cases[] = {{1, 1, true}, {2, 1, true}, {1, 0, false}, {0, 2, false}, {7, 1, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.dev) + "/" + std::to_string(c.vol));
    settings.WriteInteger(kGeneral, kDevice1, c.dev);
    settings.WriteInteger(kGeneral, kVolume1, c.vol);
    settings.WriteInteger(kGeneral, kDevice2, c.dev);
    settings.WriteInteger(kGeneral, kVolume2, c.vol);
    auto dlg = Open();
    EXPECT_EQ(dlg->Tested1, c.tested);
    EXPECT_EQ(dlg->Tested2, c.tested);
    // A device that is no longer there shows as "(None)".
    EXPECT_EQ(dlg->cbDev1->currentIndex(), c.dev <= 2 ? c.dev : 0);
    EXPECT_EQ(dlg->btnstartTest1->Enabled(), c.dev == 1 || c.dev == 2);
  }
}

TEST_F(CfgTest, VolumeDeviceProposesTheSoundDevice) {
  settings.WriteInteger(kGeneral, kDevice1, 2);
  settings.WriteInteger(kGeneral, kDevice2, 1);
  auto dlg = Open();
  EXPECT_EQ(dlg->cbVol1->currentIndex(), 2);
  EXPECT_EQ(dlg->cbVol2->currentIndex(), 1);
  EXPECT_TRUE(dlg->Tested1);
}

TEST_F(CfgTest, StartupFailureClearsDevicesModeAndFlags) {
  settings.WriteInteger(kGeneral, kDevice1, 1);
  settings.WriteInteger(kGeneral, kVolume1, 1);
  settings.WriteInteger(kGeneral, kDevice2, 2);
  settings.WriteInteger(kGeneral, kVolume2, 2);
  settings.WriteInteger(kGeneral, kWorkMode, 2);
  settings.WriteInteger(kGeneral, kPitchSpan, 8);
  console.startupFailed = true;
  auto dlg = Open();
  for (QComboBox* c : {dlg->cbDev1, dlg->cbDev2, dlg->cbVol1, dlg->cbVol2, dlg->cbMode})
    EXPECT_EQ(c->currentIndex(), 0) << c->objectName().toStdString();
  EXPECT_FALSE(dlg->Tested1);
  EXPECT_FALSE(dlg->Tested2);
  EXPECT_EQ(dlg->UpDown2->value(), 8);  // the other settings are loaded as usual
}

// A tested device keeps its flag when another device is chosen; "(None)" clears it and
// disables its buttons.
TEST_F(CfgTest, TestedFlagKeptOnAnotherDeviceClearedByNone) {
  auto dlg = Open();
  Choose(dlg->cbDev1, 1);
  EXPECT_TRUE(dlg->btnstartTest1->Enabled());
  EXPECT_TRUE(dlg->btnCopyClp1->Enabled());
  EXPECT_FALSE(dlg->Tested1);
  Click(dlg->btnstartTest1);
  EXPECT_TRUE(dlg->Tested1);
  EXPECT_EQ(dlg->memstatus1->toPlainText().split('\n').last(), "All tests ok !");
  Choose(dlg->cbDev1, 2);
  EXPECT_TRUE(dlg->Tested1);
  Choose(dlg->cbDev1, 0);
  EXPECT_FALSE(dlg->Tested1);
  EXPECT_FALSE(dlg->btnstartTest1->Enabled());
  EXPECT_FALSE(dlg->btnCopyClp1->Enabled());

  // Device 2 the same way, through its own tags.
  Choose(dlg->cbDev2, 2);
  Click(dlg->btnstartTest2);
  EXPECT_TRUE(dlg->Tested2);
  EXPECT_EQ(dlg->memstatus2->toPlainText().split('\n')[10], "--Getting GUID and name for device:2");
  Choose(dlg->cbDev2, 0);
  EXPECT_FALSE(dlg->Tested2);
  // A disabled button is not clicked; the handler itself tests "(None)" as the routine does.
  Click(dlg->btnstartTest2);
  EXPECT_NE(dlg->memstatus2->toPlainText(), "No driver selected\nTest failed!");
  dlg->btnCfgControlClick(dlg->btnstartTest2);
  EXPECT_EQ(dlg->memstatus2->toPlainText(), "No driver selected\nTest failed!");
  EXPECT_FALSE(dlg->Tested2);
}

// Clicks handled while a test repaints between its steps: neither a second test nor leaving
// configuration mode may run inside it.
TEST_F(CfgTest, NothingRunsInsideARunningTest) {
  settings.WriteInteger(kGeneral, kDevice2, 2);
  settings.WriteInteger(kGeneral, kVolume2, 2);
  settings.WriteInteger(kGeneral, kWorkMode, 1);
  auto dlg = Open();
  Choose(dlg->cbDev1, 1);
  ASSERT_TRUE(dlg->Tested2);
  bool savedDuring = true;
  QMetaObject::invokeMethod(
      dlg.get(),
      [&] {
        Click(dlg->btnstartTest2);
        savedDuring = dlg->SaveSettings();
      },
      Qt::QueuedConnection);
  Click(dlg->btnstartTest1);
  EXPECT_TRUE(dlg->Tested1);
  EXPECT_TRUE(dlg->Tested2);
  EXPECT_TRUE(dlg->memstatus2->toPlainText().isEmpty());
  EXPECT_FALSE(savedDuring);
  EXPECT_EQ(console.cfgPressed, 1);
  EXPECT_EQ(settings.ReadInteger(kGeneral, kDevice1, -1), -1);
  // Afterwards the save goes through.
  EXPECT_TRUE(dlg->SaveSettings());
  EXPECT_EQ(settings.ReadInteger(kGeneral, kDevice1, -1), 1);
}

TEST_F(CfgTest, FailedTestClearsTheFlag) {
  settings.WriteInteger(kGeneral, kDevice1, 1);
  settings.WriteInteger(kGeneral, kVolume1, 1);
  auto dlg = Open();
  ASSERT_TRUE(dlg->Tested1);
  audio::SoundSystem::instance().setCapsFlags(audio::DSCAPS_EMULDRIVER);
  Click(dlg->btnstartTest1);
  audio::SoundSystem::instance().setCapsFlags(0);
  EXPECT_FALSE(dlg->Tested1);
  EXPECT_TRUE(dlg->memstatus1->toPlainText().endsWith(
      "This program require a minimum of some directsound support and this can not be found."));
}

TEST_F(CfgTest, ResultsGoToTheClipboardAndStayInTheMemo) {
  auto dlg = Open();
  Choose(dlg->cbDev1, 1);
  Click(dlg->btnstartTest1);
  const QString report = dlg->memstatus1->toPlainText();
  QApplication::clipboard()->clear();
  Click(dlg->btnCopyClp1);
  EXPECT_EQ(QApplication::clipboard()->text(), report);
  EXPECT_EQ(dlg->memstatus1->toPlainText(), report);

  Choose(dlg->cbDev2, 2);
  Click(dlg->btnstartTest2);
  Click(dlg->btnCopyClp2);
  EXPECT_EQ(QApplication::clipboard()->text(), dlg->memstatus2->toPlainText());
  EXPECT_NE(QApplication::clipboard()->text(), report);
}

TEST_F(CfgTest, SpeedButtonsChooseThePage) {
  auto dlg = Open();
  QWidget* pages[] = {dlg->pgIntf, dlg->pgFiles, dlg->pgAuto, dlg->pgMidi};
  const char* captions[] = {"Interface", "Files & Path", "Automation", "Midi"};
  for (int i : {2, 1, 3, 0}) {
    Click(dlg->btnGen[i]);
    EXPECT_EQ(dlg->nbGenSettings->currentWidget(), pages[i]);
    EXPECT_EQ(dlg->btnGen[i]->Caption(), captions[i]);
    EXPECT_TRUE(dlg->btnGen[i]->Down());
  }
}

TEST_F(CfgTest, BlinkSecondsOnlyWithBlink) {
  settings.WriteBool(kGeneral, kLcdBlink, false);
  auto dlg = Open();
  EXPECT_FALSE(dlg->spBlinkRem->isEnabled());
  EXPECT_FALSE(dlg->edBlinkRem->isEnabled());
  dlg->cbBlink->click();
  EXPECT_TRUE(dlg->spBlinkRem->isEnabled());
  EXPECT_TRUE(dlg->edBlinkRem->isEnabled());
  dlg->cbBlink->click();
  EXPECT_FALSE(dlg->spBlinkRem->isEnabled());
}

TEST_F(CfgTest, DataPathGainsASeparatorWhenLeft) {
  auto dlg = Open();
  const std::pair<QString, QString> cases[] = {
      {"/music/data", "/music/data/"},
      {"/music/data/", "/music/data/"},
      {"D:\\Vinyra\\", "D:\\Vinyra\\"},  // a Windows-made path already ends with one
      {"", ""},                          // empty: data files relative to the current folder
      {"data", "data/"},
  };
  for (const auto& [typed, shown] : cases) {
    dlg->edDatapath->setText(typed);
    emit dlg->edDatapath->editingFinished();
    EXPECT_EQ(dlg->edDatapath->text(), shown) << typed.toStdString();
  }
  // Leaving the separator field applies the same rule to the data path.
  dlg->edDatapath->setText("/srv/dj");
  emit dlg->edSepchar->editingFinished();
  EXPECT_EQ(dlg->edDatapath->text(), "/srv/dj/");
}

TEST_F(CfgTest, PathButtonTakesTheFolderOfTheChosenFile) {
  settings.WriteString(kDirectory, kDataPath, "/old/place/");
  auto dlg = Open();
  dialogs.files.push_back("/new/place/Playlist.txt");
  Click(dlg->btnPath);
  ASSERT_EQ(dialogs.requests.size(), 1u);
  EXPECT_EQ(dialogs.requests[0].kind, "open");
  EXPECT_EQ(dialogs.requests[0].title, "Choose path by clicking ok");
  EXPECT_EQ(dlg->edDatapath->text(), "/new/place/");
  // Cancel keeps the path.
  Click(dlg->btnPath);
  EXPECT_EQ(dlg->edDatapath->text(), "/new/place/");
}

struct SaveCase {
  int dev1, dev2, mode;
  bool tested1, tested2;
  const char* refusal;  // nullptr: saved
};

// The refusals in their order: the first that applies is the one shown.
TEST_F(CfgTest, SaveSettingsRefusals) {
  const SaveCase cases[] = {
      {0, 0, 1, false, false, "No wave device and/or No workmode selected."},
      {0, 0, 0, false, false, "No wave device and/or No workmode selected."},
      {1, 0, 0, true, false, "No wave device and/or No workmode selected."},
      {0, 2, 4, false, true, "Wave device 1 must be assigned and tested"},
      {1, 0, 1, false, false, "Wave device 1 must be assigned and tested"},
      {1, 2, 1, true, false, "Wave device not tested, device must be tested"},
      {1, 2, 5, false, false, "Wave device 1 must be assigned and tested"},
      {1, 0, 5, true, false, "Both wave devices must be tested in this workmode"},
      {1, 0, 2, true, false, "Both wave devices must be tested in this workmode"},
      {1, 2, 5, true, true, nullptr},
      {1, 0, 1, true, false, nullptr},
      {2, 1, 2, true, true, nullptr},
      {1, 0, 6, true, false, nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.dev1) + "," + std::to_string(c.dev2) + " mode " +
                 std::to_string(c.mode) + " tested " + std::to_string(c.tested1) +
                 std::to_string(c.tested2));
    std::filesystem::remove(settings.FileName());
    auto dlg = Open();
    dlg->cbDev1->setCurrentIndex(c.dev1);
    dlg->cbDev2->setCurrentIndex(c.dev2);
    dlg->cbMode->setCurrentIndex(c.mode);
    dlg->Tested1 = c.tested1;
    dlg->Tested2 = c.tested2;
    dialogs.requests.clear();
    console.cfgPressed = 0;
    if (c.refusal) dialogs.answers.push_back(QMessageBox::Cancel);
    const bool saved = dlg->SaveSettings();
    EXPECT_EQ(saved, c.refusal == nullptr);
    if (c.refusal) {
      ASSERT_EQ(dialogs.requests.size(), 1u);
      EXPECT_EQ(dialogs.requests[0].kind, "ask");
      EXPECT_EQ(dialogs.requests[0].title, "Error");
      EXPECT_EQ(dialogs.requests[0].text, c.refusal);
      EXPECT_EQ(console.cfgPressed, 1);
      EXPECT_FALSE(std::filesystem::exists(settings.FileName())) << "a refusal writes nothing";
    } else {
      EXPECT_TRUE(dialogs.requests.empty());
      EXPECT_EQ(console.cfgPressed, 0);
      EXPECT_EQ(settings.ReadInteger(kGeneral, kWorkMode, -1), c.mode);
      EXPECT_EQ(settings.ReadInteger(kGeneral, kDevice1, -1), c.dev1);
      EXPECT_EQ(settings.ReadInteger(kGeneral, kDevice2, -1), c.dev2);
    }
  }
}

TEST_F(CfgTest, SaveSettingsWritesEveryKey) {
  audio::SoundSystem::instance().manual().setDeviceCount(3);
  auto dlg = Open();
  Choose(dlg->cbDev1, 3);
  Choose(dlg->cbDev2, 1);
  dlg->Tested1 = dlg->Tested2 = true;
  Choose(dlg->cbVol1, 2);
  Choose(dlg->cbVol2, 3);
  dlg->cbMode->setCurrentIndex(5);
  dlg->spMidich->setValue(9);
  dlg->spPilottime->setValue(-17);
  dlg->UpDown2->setValue(44);
  dlg->spBendLow->setValue(7);
  dlg->spBendNorm->setValue(33);
  dlg->spBendHigh->setValue(81);
  dlg->spSearchNorm->setValue(12);
  dlg->spSearchHigh->setValue(140);
  Choose(dlg->cbModOrder, 6);
  Choose(dlg->cbFnametype, 1);
  dlg->edSepchar->setText("_#_x");  // at most three characters
  dlg->cbAutocue->setChecked(true);
  dlg->cbBlink->setChecked(false);
  dlg->cb12Hour->setChecked(true);
  dlg->spBlinkRem->setValue(45);
  dlg->edDatapath->setText("/home/dj/vinyra");  // never left: saved with its separator
  ASSERT_TRUE(dlg->SaveSettings());

  struct Key {
    std::string_view section, key;
    const char* value;
  };
  const Key keys[] = {
      {kGeneral, kDevice1, "3"},
      {kGeneral, kDevice2, "1"},
      {kDirectory, kDataPath, "/home/dj/vinyra/"},
      {kGeneral, kWorkMode, "5"},
      {kMidi, kChannel, "9"},
      {kAuto, kPilotTime, "-17"},
      {kGeneral, "Pitchspan", "44"},
      {kGeneral, kVolume1, "2"},
      {kGeneral, kVolume2, "3"},
      {kGeneral, kBendLow, "7"},
      {kGeneral, kBendNorm, "33"},
      {kGeneral, kBendHigh, "81"},
      {kGeneral, kSearchNorm, "12"},
      {kGeneral, kSearchHigh, "140"},
      {kGeneral, kModuleOrder, "6"},
      {kGeneral, kFilenameType, "1"},
      {kGeneral, kSepchar, "_#_"},
      {kGeneral, kAutoCue, "1"},
      {kGeneral, kLcdBlink, "0"},
      {kGeneral, k12HourClock, "1"},
      {kGeneral, kBlinkRemain, "45"},
      {kMidi, kMidiDevice, ""},
      {kMidi, kMidiOutput, ""},
      {kBroadcast, kBroadcastTemplate, "$artist - $title"},
      {kBroadcast, kBroadcastRetryMax, "16"},
      {kBroadcast, kBroadcastRetryAttempts, "0"},
  };
  for (const auto& k : keys)
    EXPECT_EQ(settings.ReadString(k.section, k.key, "(absent)"), k.value) << k.key;
  // Exactly these keys: the dialog writes nothing else.
  size_t written = 0;
  for (const auto& s : settings.ReadSections()) written += settings.ReadSectionKeys(s).size();
  EXPECT_EQ(written, std::size(keys));

  // The next dialog shows what was saved.
  auto again = Open();
  EXPECT_EQ(again->cbDev1->currentIndex(), 3);
  EXPECT_EQ(again->cbVol2->currentIndex(), 3);
  EXPECT_EQ(again->cbMode->currentIndex(), 5);
  EXPECT_EQ(again->spPilottime->value(), -17);
  EXPECT_EQ(again->edSepchar->text(), "_#_");
  EXPECT_FALSE(again->cbBlink->isChecked());
  EXPECT_TRUE(again->Tested1 && again->Tested2);
}

TEST_F(CfgTest, UnwritableStoreKeepsConfigurationMode) {
  auto dlg = Open();
  Choose(dlg->cbDev1, 1);
  dlg->Tested1 = true;
  dlg->cbMode->setCurrentIndex(1);
  // The store's folder is a file: nothing can be written there.
  const std::string blocked = dir.Write("blocked", "x");
  SettingsStore unwritable(blocked + "/Vinyra.ini");
  TfrmCfg other(unwritable, &console);
  other.SetProcessorInfo(&cpu);
  Choose(other.cbDev1, 1);
  other.Tested1 = true;
  other.cbMode->setCurrentIndex(1);
  dialogs.answers.push_back(QMessageBox::Cancel);
  EXPECT_FALSE(other.SaveSettings());
  ASSERT_EQ(dialogs.Texts("ask").size(), 1u);
  EXPECT_TRUE(dialogs.Texts("ask")[0].startsWith("The settings could not be saved:"));
  EXPECT_EQ(console.cfgPressed, 1);
  EXPECT_TRUE(dlg->SaveSettings());
}

// The dialog with a finished report on both devices, written to docs/ for the README.
TEST_F(CfgTest, WritesItsPicture) {
  settings.WriteInteger(kGeneral, kWorkMode, 2);
  auto dlg = Open();
  dlg->SetProcessorInfo(nullptr);  // this machine's own processor lines
  Choose(dlg->cbDev1, 1);
  Choose(dlg->cbVol1, 1);
  Click(dlg->btnstartTest1);
  ASSERT_TRUE(dlg->Tested1);
  Choose(dlg->cbDev2, 2);
  Choose(dlg->cbVol2, 2);
  Click(dlg->btnstartTest2);
  ASSERT_TRUE(dlg->Tested2);
  console.host.resize(900, 700);
  dlg->pnlCfg->resize(dlg->pnlCfg->sizeHint().expandedTo(QSize(900, 640)));
  console.host.show();
  // Device 1 shows its device steps from the start, with the lines of this platform (the
  // processor lines above them change from run to run with the measured speed).
  const int steps = static_cast<int>(
      dlg->memstatus1->toPlainText().split('\n').indexOf("--Getting GUID and name for device:1"));
  ASSERT_GT(steps, 0);
  dlg->memstatus1->verticalScrollBar()->setValue(steps);
  const QImage image = dlg->pnlCfg->grab().toImage();
  const QString path = QStringLiteral(VINYRA_SOURCE_DIR) + "/docs/config.png";
  QDir().mkpath(QStringLiteral(VINYRA_SOURCE_DIR) + "/docs");
  ASSERT_TRUE(image.save(path)) << path.toStdString();
  EXPECT_EQ(QImage(path).size(), dlg->pnlCfg->size());
}

TEST_F(CfgTest, MidiInputPortIsKeptByNameEvenWhenAbsent) {
  settings.WriteString(kMidi, kMidiDevice, "keys:out");
  auto dlg = Open();
  // Not plugged in now: still listed and chosen, and written back unchanged.
  EXPECT_EQ(dlg->cbMidiDevice->currentText(), "keys:out");
  Choose(dlg->cbDev1, 1);
  Choose(dlg->cbVol1, 1);
  dlg->Tested1 = dlg->Tested2 = true;
  dlg->cbMode->setCurrentIndex(4);
  ASSERT_TRUE(dlg->SaveSettings());
  EXPECT_EQ(settings.ReadString(kMidi, kMidiDevice, "(absent)"), "keys:out");
  // The first entry stands for the first port there is: an empty name.
  Choose(dlg->cbMidiDevice, 0);
  ASSERT_TRUE(dlg->SaveSettings());
  EXPECT_EQ(settings.ReadString(kMidi, kMidiDevice, "(absent)"), "");
}

// The Broadcast page: streams added and filled in here are saved and come back, the password
// never shows, the settings file is closed to other users, and an incomplete stream is refused.
TEST_F(CfgTest, BroadcastPageKeepsTheStreamsAndNeverShowsThePassword) {
  auto dlg = Open();
  Click(dlg->btnGen[4]);
  BroadcastPage& page = *dlg->pgBroadcast;
  EXPECT_FALSE(page.edHost->isEnabled());  // nothing to edit before a stream is added
  page.AddConnection();
  ASSERT_EQ(page.Settings().connections.size(), 1u);
  page.edLabel->clear();
  QTest::keyClicks(page.edLabel, "Club night");
  page.edHost->clear();
  QTest::keyClicks(page.edHost, "radio.example");
  page.edMount->clear();
  QTest::keyClicks(page.edMount, "/club.opus");
  QTest::keyClicks(page.edPassword, "s3cret");
  page.cbFormat->setCurrentIndex(2);
  page.spBitrate->setValue(128);
  QTest::keyClicks(page.edGenre, "House");
  EXPECT_EQ(page.edPassword->echoMode(), QLineEdit::Password);
  EXPECT_FALSE(page.edPassword->displayText().contains("s3cret"));
  EXPECT_EQ(page.lbStreams->item(0)->text(), QStringLiteral("Club night  (opus 128)"));

  // A second stream without a password cannot be saved; the page shows it.
  page.AddConnection();
  EXPECT_TRUE(page.edPassword->text().isEmpty());
  page.Select(0);
  EXPECT_EQ(page.edPassword->text(), QStringLiteral("s3cret"));
  EXPECT_TRUE(page.Check().contains("password"));
  EXPECT_EQ(page.lbStreams->currentRow(), 1);
  page.RemoveConnection();
  EXPECT_EQ(page.Check(), QString());

  console.host.resize(900, 700);
  dlg->pnlCfg->resize(dlg->pnlCfg->sizeHint().expandedTo(QSize(900, 640)));
  console.host.show();
  page.Select(0);
  EXPECT_TRUE(dlg->pnlCfg->grab().toImage().save(QStringLiteral(VINYRA_SOURCE_DIR) +
                                                 "/docs/broadcast-settings.png"));

  ASSERT_EQ(page.Save(settings), "");
  struct stat st {};
  ASSERT_EQ(::stat(settings.FileName().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  auto again = Open();
  const auto& back = again->pgBroadcast->Settings();
  ASSERT_EQ(back.connections.size(), 1u);
  EXPECT_EQ(back.connections[0].label, "Club night");
  EXPECT_EQ(back.connections[0].host, "radio.example");
  EXPECT_EQ(back.connections[0].mount, "/club.opus");
  EXPECT_EQ(back.connections[0].password, "s3cret");
  EXPECT_EQ(back.connections[0].format, broadcast::StreamFormat::Opus);
  EXPECT_EQ(back.connections[0].genre, "House");
}

}  // namespace
}  // namespace vx
