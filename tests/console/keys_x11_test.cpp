// Keys as a real keyboard sends them: the console on the X11 (xcb) platform of an Xvfb server
// that scripts/test.sh starts (VINYRA_X11_DISPLAY), with xdotool pressing keys through the X
// server, so that the events carry native scan codes. Skips without the server or xdotool.
#include <gtest/gtest.h>

#include <QApplication>
#include <QProcess>
#include <QWindow>
#include <cstdlib>
#include <thread>

#include "console_fixture.h"
#include "platform/ui_thread.h"

namespace vx::test {
namespace {

bool HaveX11() {
  return QGuiApplication::platformName() == QStringLiteral("xcb");
}

class X11KeysTest : public ConsoleTest {
 protected:
  void SetUp() override {
    if (!HaveX11()) GTEST_SKIP() << "no X server: scripts/test.sh starts Xvfb when it can";
    if (QProcess::execute("xdotool", {"version"}) != 0) GTEST_SKIP() << "xdotool missing";
    ConsoleTest::SetUp();
  }

  TfrmMain& StartShown() {
    Configure(1);
    const std::string a = Track("a.wav", IndexTrack(3 * 44100));
    const std::string b = Track("b.wav", IndexTrack(3 * 44100));
    Group({a});
    TfrmMain& m = Start({QString::fromStdString(a), QString::fromStdString(b)});
    EXPECT_TRUE(RunUntil([&] { return (m.PlayerB->State() & stStopped) != 0; }, 500ms));
    m.show();
    m.activateWindow();
    EXPECT_TRUE(ProcessMessagesUntil(
        [&] { return m.isVisible() && m.windowHandle() && m.windowHandle()->isExposed(); }, 10s));
    const QString id = QString::number(m.winId());
    Xdo({"windowfocus", id});
    EXPECT_TRUE(ProcessMessagesUntil([&] { return m.isActiveWindow(); }, 10s));
    return m;
  }

  // Runs xdotool while the console keeps handling its events.
  void Xdo(const QStringList& args) {
    QProcess p;
    p.start("xdotool", args);
    ASSERT_TRUE(ProcessMessagesUntil([&] { return p.state() == QProcess::NotRunning; }, 20s));
    // The X server's events behind the last key reach the window in a moment.
    const auto until = std::chrono::steady_clock::now() + 300ms;
    ProcessMessagesUntil([&] { return std::chrono::steady_clock::now() >= until; }, 1s);
  }
};

TEST_F(X11KeysTest, RealKeyCodesDriveTheConsole) {
  TfrmMain& m = StartShown();
  // Holding Esc toggles standby once (X11 repeats it as release-press pairs); standby is
  // only offered while no deck plays, so this comes first.
  ASSERT_TRUE(m.btnStby->isEnabled());
  Xdo({"keydown", "Escape", "sleep", "1.2", "keyup", "Escape"});
  EXPECT_TRUE(m.btnStby->Down());
  Xdo({"key", "Escape"});
  EXPECT_FALSE(m.btnStby->Down());
  // F2 plays deck A.
  Xdo({"key", "F2"});
  EXPECT_TRUE(RunUntil([&] { return (m.PlayerA->State() & stPlaying) != 0; }, 200ms));
  // The key left of the right Shift ("/", scan 53) moves fader B whatever the layout says.
  m.sliderMixPlayerB->SetPosition(8000);
  Xdo({"key", "slash"});
  EXPECT_EQ(m.sliderMixPlayerB->Position(), 8050);
  // Shift then Ctrl keeps the Shift mode until Shift is released.
  Xdo({"keydown", "Shift_L"});
  EXPECT_EQ(m.Keys.KeyMode, 1);
  Xdo({"keydown", "Control_L"});
  EXPECT_EQ(m.Keys.KeyMode, 1);
  Xdo({"keyup", "Control_L", "keyup", "Shift_L"});
  EXPECT_EQ(m.Keys.KeyMode, 0);
  // Holding Z: every repeat of the X server moves fader A by the normal step.
  m.sliderMixPlayerA->SetPosition(7000);
  Xdo({"keydown", "z", "sleep", "1.2", "keyup", "z"});
  EXPECT_GT(m.sliderMixPlayerA->Position(), 7100) << "no auto-repeat seen";
  EXPECT_EQ((m.sliderMixPlayerA->Position() - 7000) % 50, 0);

  // With Esc held, F2 is not handled: deck A plays on.
  ASSERT_TRUE(m.PlayerA->State() & stPlaying);
  Xdo({"keydown", "Escape", "key", "F2", "keyup", "Escape"});
  EXPECT_TRUE(m.PlayerA->State() & stPlaying);
  // With F1 held, F2 is: cue (stops at the cue), then play again.
  Xdo({"keydown", "F1", "key", "F2", "keyup", "F1"});
  EXPECT_TRUE(RunUntil([&] { return (m.PlayerA->State() & stPlaying) != 0; }, 200ms));
  // A bend begun with Shift and ended after Shift's release ends.
  const int pitch = m.PlayerA->Stream()->GetPitch();
  Xdo({"keydown", "Shift_L", "keydown", "w"});
  EXPECT_EQ(m.PlayerA->Stream()->GetPitch(), pitch - m.BendLow);
  Xdo({"keyup", "Shift_L", "keyup", "w"});
  EXPECT_FALSE(m.PlayerA->State() & stBending);
  EXPECT_EQ(m.PlayerA->Stream()->GetPitch(), pitch);
}

}  // namespace
}  // namespace vx::test

int main(int argc, char** argv) {
  // The X server scripts/test.sh started; ctest's offscreen default is overridden here only.
  const char* display = std::getenv("VINYRA_X11_DISPLAY");
  if (display && *display) {
    qputenv("DISPLAY", display);
    qputenv("QT_QPA_PLATFORM", "xcb");
  } else {
    qputenv("QT_QPA_PLATFORM", "offscreen");  // never a user's desktop
  }
  ::testing::InitGoogleTest(&argc, argv);
  QApplication app(argc, argv);
  return RUN_ALL_TESTS();
}
