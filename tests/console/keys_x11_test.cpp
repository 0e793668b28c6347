// Keys as a real keyboard sends them: the console on the X11 (xcb) platform of an Xvfb server
// that scripts/test.sh starts (VINYRA_X11_DISPLAY), with xdotool pressing keys through the X
// server, so that the events carry native scan codes. Skips without the server or xdotool.
#include <gtest/gtest.h>

#include <QApplication>
#include <QKeyEvent>
#include <QProcess>
#include <QWindow>
#include <cstdlib>
#include <thread>

#include "console_fixture.h"
#include "platform/ui_thread.h"

namespace vx::test {
namespace {

// Counts the key releases of one Qt key the application sees.
class ReleaseCounter : public QObject {
 public:
  explicit ReleaseCounter(int key) : key_(key) {}
  bool eventFilter(QObject*, QEvent* e) override {
    if (e->type() == QEvent::KeyRelease && static_cast<QKeyEvent*>(e)->key() == key_) ++count;
    return false;
  }
  int count = 0;

 private:
  int key_;
};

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
    // The X server's input focus, not only Qt's idea of the active window.
    EXPECT_TRUE(ProcessMessagesUntil(
        [&] {
          QProcess p;
          p.start("xdotool", {"getwindowfocus"});
          p.waitForFinished(5000);
          return p.readAllStandardOutput().trimmed() == id.toUtf8();
        },
        10s));
    EXPECT_TRUE(ProcessMessagesUntil([&] { return m.isActiveWindow(); }, 10s));
    // Keys reach the console from here on: a key of no use to it has made the round trip.
    ReleaseCounter space(Qt::Key_Space);
    qApp->installEventFilter(&space);
    Xdo({"key", "space"});
    EXPECT_TRUE(ProcessMessagesUntil([&] { return space.count > 0; }, 10s));
    qApp->removeEventFilter(&space);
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
  // Esc toggles standby (offered only while no deck plays, so this comes first). Holding it
  // is left to the offscreen tests: on a loaded machine Qt may take an X11 auto-repeat's
  // release for a real one when the repeated press has not arrived yet.
  ASSERT_TRUE(m.btnStby->isEnabled());
  Xdo({"key", "Escape"});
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
