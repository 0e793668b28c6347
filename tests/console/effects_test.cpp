// The console's effect units: the panel drives the rack, the units run where they are assigned,
// keys and controller lamps reach them, and they come back after a restart. Writes the panel's
// picture for the README.
#include <gtest/gtest.h>

#include <QComboBox>
#include <QKeyEvent>
#include <thread>

#include "console_fixture.h"

namespace vx::test {
namespace {

constexpr int kSecondFrames = 44100;

class FxConsoleTest : public ConsoleTest {
 protected:
  TfrmMain& StartLoaded(int height = 768, int width = 1280) {
    Configure(1);
    const std::string a = Track("a.wav", SquareTrack(8 * kSecondFrames, 8000));
    Group({a});
    TfrmMain& m = Start({QString::fromStdString(a)}, height, width);
    EXPECT_TRUE(RunUntil([&] { return (m.PlayerA->State() & stStopped) != 0; }, 500ms));
    return m;
  }
  // Chooses an effect in a slot as the DJ does, from the slot's list.
  static void Choose(TfrmMain& m, int unit, int slot, const QString& id) {
    QComboBox* combo = m.Fx[unit].Effect[slot];
    const int index = combo->findData(id);
    ASSERT_GE(index, 0) << id.toStdString();
    combo->setCurrentIndex(index);
    emit combo->activated(index);
  }
  // Waits in real time, handling the window's events: a plugin is made on a thread of its own.
  static bool Settles(const std::function<bool()>& done) {
    const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!done() && std::chrono::steady_clock::now() < limit) {
      QCoreApplication::processEvents();
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return done();
  }
  static void Click(TfrmMain& m, SpeedButton* b) {
    b->SetDown(!b->Down());
    m.btnMixCtrlClick(b);
  }
  void Key(TfrmMain& m, QEvent::Type type, int key) {
    QKeyEvent e(type, key, Qt::NoModifier, QString(), false);
    QApplication::sendEvent(m.pnlMessage, &e);
  }
  void Press(TfrmMain& m, int key, int modifierKey = 0) {
    if (modifierKey) Key(m, QEvent::KeyPress, modifierKey);
    Key(m, QEvent::KeyPress, key);
    Key(m, QEvent::KeyRelease, key);
    if (modifierKey) Key(m, QEvent::KeyRelease, modifierKey);
  }
};

// A tape brake of one beat on the main mix: the main output falls silent within the beat after
// the switch; off again, the deck is heard.
TEST_F(FxConsoleTest, AUnitOnTheMainMixActsOnWhatIsHeard) {
  TfrmMain& m = StartLoaded();
  Choose(m, 1, 0, QStringLiteral("TapeBrake"));
  ASSERT_EQ(m.Effects().effectId(1, 0), "TapeBrake");
  std::string error;
  ASSERT_TRUE(m.Effects().setParam(1, 0, "time", 1, &error)) << error;
  Click(m, m.Fx[1].Assign[static_cast<int>(fx::Place::Main)]);
  EXPECT_TRUE(m.Effects().assigned(1, fx::Place::Main));
  m.sliderMixPlayerA->SetPosition(m.sliderMixPlayerA->Max());
  m.PlayerA->btnControlClick(m.PlayerA->btnControl);  // play
  clock->advance(1000ms);
  audio::ManualStream* out = Output(1);
  const size_t before = out->captured().size() / 2;
  EXPECT_GT(Level(out->captured(), before - 4410, before), 100);
  Click(m, m.Fx[1].On[0]);
  EXPECT_TRUE(m.Effects().on(1, 0));
  // A beat is half a second at the fixed tempo, at most a second at any the analysis may find.
  clock->advance(1200ms);
  const size_t braked = out->captured().size() / 2;
  EXPECT_EQ(Level(out->captured(), braked - 4410, braked), 0);
  Click(m, m.Fx[1].On[0]);
  clock->advance(300ms);
  const size_t after = out->captured().size() / 2;
  EXPECT_GT(Level(out->captured(), after - 4410, after), 100);
}

TEST_F(FxConsoleTest, KeysSwitchSlotsAssignAndTurnTheMetaKnob) {
  TfrmMain& m = StartLoaded();
  Choose(m, 0, 0, QStringLiteral("Echo"));
  Choose(m, 1, 2, QStringLiteral("Gate"));
  Press(m, Qt::Key_O);                           // unit 1, slot 1
  Press(m, Qt::Key_BracketRight);                // unit 2, slot 3
  Press(m, Qt::Key_P);                           // unit 1, slot 2: empty, nothing happens
  Press(m, Qt::Key_P, Qt::Key_Control);          // unit 1 on deck B
  Press(m, Qt::Key_BracketLeft, Qt::Key_Shift);  // unit 1 on the monitor
  const int meta = m.Fx[1].Meta->Value();
  Press(m, Qt::Key_Apostrophe, Qt::Key_Shift);  // unit 2's meta up
  EXPECT_TRUE(m.Effects().on(0, 0));
  EXPECT_TRUE(m.Effects().on(1, 2));
  EXPECT_FALSE(m.Effects().on(0, 1));
  EXPECT_TRUE(m.Effects().assigned(0, fx::Place::DeckB));
  EXPECT_TRUE(m.Effects().assigned(0, fx::Place::Monitor));
  EXPECT_FALSE(m.Effects().assigned(0, fx::Place::DeckA));
  EXPECT_EQ(m.Fx[1].Meta->Value(), meta + 5);
  EXPECT_DOUBLE_EQ(m.Effects().meta(1), (meta + 5) / 100.0);
  // The lamps of a controller follow the buttons.
  const auto names = TfrmMain::ControllerControls();
  for (const char* name : {"Fx1.On1", "Fx4.AssignMonitor", "Fx2.Meta", "Fx3.Mix"})
    EXPECT_NE(std::find(names.begin(), names.end(), name), names.end()) << name;
  EXPECT_EQ(m.LampLit("Fx1.On1"), true);
  EXPECT_EQ(m.LampLit("Fx1.On2"), false);
  EXPECT_EQ(m.LampLit("Fx1.AssignB"), true);
  EXPECT_EQ(m.LampLit("Fx9.On1"), std::nullopt);
}

// A plugin is made away from the window (it reads its files, the first one every installed
// plugin's): the choice returns before the plugin is in, it comes in once made, and a later
// choice for the slot wins over one still being made.
TEST_F(FxConsoleTest, APluginIsMadeAwayFromTheWindowAndTheLatestChoiceWins) {
  TfrmMain& m = StartLoaded();
  const std::string amp = "http://lv2plug.in/plugins/eg-amp";
  Click(m, m.Fx[0].Assign[0]);
  ASSERT_TRUE(m.SetFxEffect(0, 0, amp));
  EXPECT_EQ(m.Effects().effectId(0, 0), "") << "made on the window's thread";
  ASSERT_TRUE(Settles([&] { return m.Effects().effectId(0, 0) == amp; }));
  EXPECT_EQ(m.Fx[0].Effect[0]->currentData().toString().toStdString(), amp);
  ASSERT_NE(m.Effects().effectInfo(0, 0), nullptr);
  EXPECT_EQ(m.Effects().effectInfo(0, 0)->name, "Simple Amplifier");

  ASSERT_TRUE(m.SetFxEffect(0, 1, amp));
  ASSERT_TRUE(m.SetFxEffect(0, 1, "Echo"));
  EXPECT_EQ(m.Effects().effectId(0, 1), "Echo");
  ASSERT_TRUE(Settles([&] { return !m.FxMaking(); }));
  QCoreApplication::processEvents();
  EXPECT_EQ(m.Effects().effectId(0, 1), "Echo") << "the earlier choice came in late";
}

TEST_F(FxConsoleTest, UnitsComeBackAfterARestartWithTheirSwitchesOff) {
  {
    TfrmMain& m = StartLoaded();
    Choose(m, 2, 1, QStringLiteral("Reverb"));
    std::string error;
    ASSERT_TRUE(m.Effects().setParam(2, 1, "size", 4.5, &error)) << error;
    Click(m, m.Fx[2].Assign[0]);
    Click(m, m.Fx[2].On[1]);
    m.Fx[2].Mix->SetValue(40);
    Click(m, m.Fx[2].KeepDry);  // the mix crosses over
    EXPECT_FALSE(m.Effects().controls(2).keepDry());
    // A plugin that is not there is refused with its reason; the slot stays as it was.
    EXPECT_TRUE(m.SetFxEffect(2, 1, "http://example.invalid/none"));  // being made
    EXPECT_TRUE(Settles([&] { return m.MessageShown().contains(QStringLiteral("no LV2 plugin")); }))
        << m.MessageShown().toStdString();
    EXPECT_EQ(m.Effects().effectId(2, 1), "Reverb");
    dialogs.answers.push_back(QMessageBox::Yes);
    ASSERT_TRUE(m.FormClose());
    frm.reset();
  }
  // The settings as the console left them: nothing written over them here.
  TfrmMain& m = Start({QString::fromStdString(dir.file("a.wav"))});
  EXPECT_EQ(m.Effects().effectId(2, 1), "Reverb");
  EXPECT_FLOAT_EQ(m.Effects().param(2, 1, 0), 4.5f);
  EXPECT_TRUE(m.Effects().assigned(2, fx::Place::DeckA));
  EXPECT_TRUE(m.Fx[2].Assign[0]->Down());
  EXPECT_FALSE(m.Effects().on(2, 1));
  EXPECT_EQ(m.Fx[2].Mix->Value(), 40);
  EXPECT_NEAR(m.Effects().mix(2), 0.4, 1e-6);
  EXPECT_FALSE(m.Fx[2].KeepDry->Down());
  EXPECT_FALSE(m.Effects().controls(2).keepDry());
  EXPECT_TRUE(m.Effects().controls(1).keepDry());
  EXPECT_EQ(m.Fx[2].Effect[1]->currentData().toString(), QStringLiteral("Reverb"));
}

// Four units on a large screen, two on a laptop's; the README shows the large one's panel.
TEST_F(FxConsoleTest, FourUnitsOnALargeScreenAndThePanelsPicture) {
  {
    TfrmMain& m = StartLoaded(720, 1280);
    EXPECT_TRUE(m.Fx[1].Box->isVisibleTo(&m));
    EXPECT_FALSE(m.Fx[2].Box->isVisibleTo(&m));
    frm.reset();
  }
  TfrmMain& m = StartLoaded(1080, 1920);
  for (int u = 0; u < fx::kUnits; ++u) ASSERT_TRUE(m.Fx[u].Box->isVisibleTo(&m)) << u;
  const char* chains[fx::kUnits][fx::kSlots] = {{"Echo", "Filter", ""},
                                                {"Reverb", "Gate", "Tremolo"},
                                                {"BeatRepeat", "", "Bitcrusher"},
                                                {"Flanger", "Autopan", "TapeBrake"}};
  for (int u = 0; u < fx::kUnits; ++u)
    for (int s = 0; s < fx::kSlots; ++s)
      if (*chains[u][s]) Choose(m, u, s, QString::fromLatin1(chains[u][s]));
  Click(m, m.Fx[0].Assign[0]);
  Click(m, m.Fx[0].On[0]);
  Click(m, m.Fx[1].Assign[2]);
  Click(m, m.Fx[1].On[1]);
  Click(m, m.Fx[3].Assign[1]);
  m.Fx[0].Meta->SetValue(70);
  m.Fx[1].Mix->SetValue(60);
  m.show();
  const QImage image = m.pnlFx->grab().toImage();
  const QString file = QStringLiteral(VINYRA_SOURCE_DIR "/docs/effects.png");
  ASSERT_TRUE(image.save(file));
  EXPECT_EQ(QImage(file).width(), fx::kUnits * TfrmMain::kFxUnitWidth);
}

}  // namespace
}  // namespace vx::test
