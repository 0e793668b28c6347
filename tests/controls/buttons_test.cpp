/*
 * Tests speed buttons, bitmap buttons and a bitmap switch by sending synthetic mouse events
 * through the helpers from mouse.h, then checking the signals raised and the down states. Recorder
 * connects to a button's click, mouse-down and mouse-up signals and logs each one as a string
 * naming the mouse button and the Tag, so a test can compare a whole sequence of events at once.
 * The ButtonGroup fixture builds three speed buttons in one group on one panel. Tests either click
 * them or call SetDown, then read every down state in creation order.
 */
#include <gtest/gtest.h>

#include <ostream>

#include <QWidget>
#include <memory>
#include <vector>

#include <QTest>
#include "controls/buttons.h"
#include "mouse.h"

#include "qt_env.h"

namespace vx {
namespace {

using test::ClickAt;
using test::Move;
using test::Press;
using test::Release;

// Lies inside every button size used here (36x24, 60x40, 26x40), so a press there counts as
// inside; (100, 100) is used as the outside point.
const QPoint kInside(10, 10);

// Keeps events in the order the signals arrive, as strings such as "down left 33" or "click 33",
// so a test can compare exact sequences.
struct Recorder {
  std::vector<std::string> events;
  void Attach(ButtonBase* b) {
    QObject::connect(b, &Control::OnClick,
                     [this](Control* s) { events.push_back("click " + std::to_string(s->Tag())); });
    QObject::connect(b, &Control::OnMouseDown,
                     [this](Control* s, MouseButton mb, ShiftState, int, int) {
                       events.push_back("down " + Name(mb) + " " + std::to_string(s->Tag()));
                     });
    QObject::connect(b, &Control::OnMouseUp,
                     [this](Control* s, MouseButton mb, ShiftState, int, int) {
                       events.push_back("up " + Name(mb) + " " + std::to_string(s->Tag()));
                     });
  }
  // Any button other than Left or Right maps to "middle", which matches the three parameter names
  // of MouseButtonReport.
  static std::string Name(MouseButton b) {
    return b == MouseButton::Left ? "left" : b == MouseButton::Right ? "right" : "middle";
  }
};

// panel_ is the Qt parent of each button and deletes them, so buttons_ only holds non-owning
// pointers.
class ButtonGroup : public ::testing::Test {
 protected:
  void SetUp() override {
    for (int i = 0; i < 3; ++i) {
      auto* b = new SpeedButton(&panel_);
      // The buttons sit at x 0, 40 and 80 and are 36 wide, so they never overlap and kInside hits
      // only the clicked one.
      b->setGeometry(i * 40, 0, 36, 24);
      // Tags 30, 31 and 32 tell the buttons apart.
      b->SetTag(30 + i);
      // A shared non-zero group index makes the three buttons mutually exclusive: at most one is
      // down.
      b->SetGroupIndex(1);
      buttons_.push_back(b);
    }
  }
  std::vector<bool> DownStates() const {
    std::vector<bool> v;
    for (auto* b : buttons_) v.push_back(b->Down());
    return v;
  }
  QWidget panel_;
  std::vector<SpeedButton*> buttons_;
};

TEST_F(ButtonGroup, AClickPutsItsButtonDownAndTheOthersUp) {
  ClickAt(buttons_[0], Qt::LeftButton, kInside);
  EXPECT_EQ(DownStates(), (std::vector<bool>{true, false, false}));
  ClickAt(buttons_[2], Qt::LeftButton, kInside);
  EXPECT_EQ(DownStates(), (std::vector<bool>{false, false, true}));
}

TEST_F(ButtonGroup, WithoutAllowAllUpTheDownButtonStaysDownWhenClickedAgain) {
  ClickAt(buttons_[1], Qt::LeftButton, kInside);
  ClickAt(buttons_[1], Qt::LeftButton, kInside);
  EXPECT_EQ(DownStates(), (std::vector<bool>{false, true, false}));
}

TEST_F(ButtonGroup, WithAllowAllUpASecondClickReleasesIt) {
  // Setting the flag on one member spreads it to the whole group, which the next check confirms on
  // buttons_[0].
  buttons_[2]->SetAllowAllUp(true);  // the whole group takes it
  EXPECT_TRUE(buttons_[0]->AllowAllUp());
  ClickAt(buttons_[1], Qt::LeftButton, kInside);
  ClickAt(buttons_[1], Qt::LeftButton, kInside);
  EXPECT_EQ(DownStates(), (std::vector<bool>{false, false, false}));
}

// other shares the panel but has group 2, and sameIndexOtherPanel has group 1 on a different
// parent, so neither may be released by the group-1 SetDown calls.
TEST_F(ButtonGroup, SettingDownFromCodeReleasesTheOthersOfTheGroupOnly) {
  auto* other = new SpeedButton(&panel_);
  other->SetGroupIndex(2);
  other->SetDown(true);
  QWidget elsewhere;
  auto* sameIndexOtherPanel = new SpeedButton(&elsewhere);
  sameIndexOtherPanel->SetGroupIndex(1);
  sameIndexOtherPanel->SetDown(true);

  buttons_[0]->SetDown(true);
  buttons_[1]->SetDown(true);
  EXPECT_EQ(DownStates(), (std::vector<bool>{false, true, false}));
  EXPECT_TRUE(other->Down());
  EXPECT_TRUE(sameIndexOtherPanel->Down());  // groups are per panel
}

// late goes down while ungrouped, and then joining group 1 keeps it down and releases buttons_[0];
// DownStates covers only the three fixture buttons.
TEST_F(ButtonGroup, JoiningAGroupWhileDownReleasesItsMembers) {
  buttons_[0]->SetDown(true);
  auto* late = new SpeedButton(&panel_);
  late->SetDown(true);  // plain button shown pressed
  late->SetGroupIndex(1);
  EXPECT_TRUE(late->Down());
  EXPECT_EQ(DownStates(), (std::vector<bool>{false, false, false}));
}

// With the default group index the button does not latch, so a click raises OnClick and leaves
// Down false.
TEST(Button, APlainButtonClicksWithoutStayingDown) {
  QWidget panel;
  SpeedButton b(&panel);
  b.resize(36, 24);
  int clicks = 0;
  QObject::connect(&b, &Control::OnClick, [&](Control*) { ++clicks; });
  ClickAt(&b, Qt::LeftButton, kInside);
  EXPECT_EQ(clicks, 1);
  EXPECT_FALSE(b.Down());
}

// Showing a button pressed without running its action, as the console does for keys and
// MIDI notes: group index := Tag and Down, later group index 0 and up. No click results.
TEST(Button, CanBeShownPressedAndReleasedWithoutAClick) {
  QWidget panel;
  SpeedButton b(&panel);
  b.SetTag(33);
  int clicks = 0;
  QObject::connect(&b, &Control::OnClick, [&](Control*) { ++clicks; });
  b.SetGroupIndex(b.Tag());
  b.SetDown(true);
  EXPECT_TRUE(b.LooksPressed());
  b.SetGroupIndex(0);
  b.SetDown(false);
  EXPECT_FALSE(b.LooksPressed());
  // A BitmapButton without a group also shows pressed from SetDown(true), and neither button
  // raises OnClick.
  BitmapButton bb(&panel);
  bb.SetDown(true);
  EXPECT_TRUE(bb.LooksPressed());
  bb.SetDown(false);
  EXPECT_FALSE(bb.Down());
  EXPECT_EQ(clicks, 0);
}

struct ButtonCase {
  Qt::MouseButton qt;
  const char* name;
};

// gtest calls this to print the parameter in failure messages.
void PrintTo(const ButtonCase& c, std::ostream* os) {
  *os << c.name;
}

class MouseButtonReport : public ::testing::TestWithParam<ButtonCase> {};

TEST_P(MouseButtonReport, DownAndUpCarryTheButtonAndOnlyLeftClicks) {
  QWidget panel;
  SpeedButton b(&panel);
  b.resize(36, 24);
  b.SetTag(4);
  Recorder r;
  r.Attach(&b);
  ClickAt(&b, GetParam().qt, kInside);
  const std::string n = GetParam().name;
  std::vector<std::string> expected = {"down " + n + " 4", "up " + n + " 4"};
  // Only the left button produces a click after the down/up pair.
  if (n == "left") expected.push_back("click 4");
  EXPECT_EQ(r.events, expected);
}

// The name generator makes the instances end in /left, /right and /middle.
INSTANTIATE_TEST_SUITE_P(Buttons, MouseButtonReport,
                         ::testing::Values(ButtonCase{Qt::LeftButton, "left"},
                                           ButtonCase{Qt::RightButton, "right"},
                                           ButtonCase{Qt::MiddleButton, "middle"}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(Button, ReportsTheKeysHeldWithTheMouseButton) {
  QWidget panel;
  SpeedButton b(&panel);
  b.resize(36, 24);
  ShiftState seen;
  MouseButton which = MouseButton::Left;
  QObject::connect(&b, &Control::OnMouseDown,
                   [&](Control*, MouseButton mb, ShiftState s, int, int) {
                     which = mb;
                     seen = s;
                   });
  // Only a press is sent; the handler captures the button and the ShiftState, whose keys hold the
  // modifier and whose buttons hold the pressed mouse button. LeftAlone is false because the right
  // button is down.
  Press(&b, Qt::RightButton, kInside, Qt::ShiftModifier);
  EXPECT_EQ(which, MouseButton::Right);
  EXPECT_EQ(seen.keys, Qt::ShiftModifier);
  EXPECT_TRUE(seen.buttons & Qt::RightButton);
  EXPECT_FALSE(seen.LeftAlone());
}

// A hold is a press now and a release later: mouse-down at once, nothing more until the
// release, then mouse-up and (inside the button) the click. Released outside: no click.
TEST(Button, HoldGivesMouseDownAtOnceAndTheClickOnlyOnRelease) {
  QWidget panel;
  SpeedButton b(&panel);
  b.resize(36, 24);
  b.SetTag(33);
  Recorder r;
  r.Attach(&b);
  Press(&b, Qt::LeftButton, kInside);
  EXPECT_EQ(r.events, (std::vector<std::string>{"down left 33"}));
  EXPECT_TRUE(b.LooksPressed());
  // While the button is held, moving outside makes it look released and moving back makes it look
  // pressed, without raising any events.
  Move(&b, Qt::LeftButton, QPoint(100, 100));
  EXPECT_FALSE(b.LooksPressed());  // dragged off: pops up
  Move(&b, Qt::LeftButton, kInside);
  EXPECT_TRUE(b.LooksPressed());
  Release(&b, Qt::LeftButton, kInside);
  EXPECT_EQ(r.events, (std::vector<std::string>{"down left 33", "up left 33", "click 33"}));

  // In the second hold the release happens outside, so mouse-up is still reported but no click
  // follows.
  r.events.clear();
  Press(&b, Qt::LeftButton, kInside);
  Move(&b, Qt::LeftButton, QPoint(100, 100));
  Release(&b, Qt::LeftButton, QPoint(100, 100));
  EXPECT_EQ(r.events, (std::vector<std::string>{"down left 33", "up left 33"}));
}

TEST(Button, ADisabledButtonRaisesNothing) {
  QWidget panel;
  panel.show();
  SpeedButton b(&panel);
  b.resize(36, 24);
  b.SetEnabled(false);
  Recorder r;
  r.Attach(&b);
  // The window system does not deliver mouse events to a disabled widget.
  QTest::mouseClick(&b, Qt::LeftButton, Qt::NoModifier, kInside);
  EXPECT_TRUE(r.events.empty());
  EXPECT_FALSE(b.Enabled());
}

// The sequence press, release, double-click, release mirrors what Qt sends for a double click. The
// double-click event acts as the second press, so each release inside counts as one click, giving
// 2.
TEST(Button, EachTapOfADoubleClickCounts) {
  QWidget panel;
  BitmapButton tap(&panel);
  tap.resize(60, 40);
  int clicks = 0;
  QObject::connect(&tap, &Control::OnClick, [&](Control*) { ++clicks; });
  Press(&tap, Qt::LeftButton, kInside);
  Release(&tap, Qt::LeftButton, kInside);
  test::Mouse(&tap, QEvent::MouseButtonDblClick, Qt::LeftButton, Qt::LeftButton, kInside);
  Release(&tap, Qt::LeftButton, kInside);
  EXPECT_EQ(clicks, 2);
}

TEST(Switch, FlipsBeforeTheClickIsReported) {
  QWidget panel;
  BitmapSwitch sw(&panel);
  sw.resize(26, 40);
  sw.SetTag(7);
  std::vector<bool> seen;
  // Reading Down inside the click handler shows the state has already flipped: the first click
  // gives true, the second gives false, and the right click neither flips the switch nor reports a
  // click.
  QObject::connect(&sw, &Control::OnClick, [&](Control*) { seen.push_back(sw.Down()); });
  ClickAt(&sw, Qt::LeftButton, kInside);
  ClickAt(&sw, Qt::LeftButton, kInside);
  ClickAt(&sw, Qt::RightButton, kInside);  // only the left button switches
  EXPECT_EQ(seen, (std::vector<bool>{true, false}));
  EXPECT_FALSE(sw.Down());
}

}  // namespace
}  // namespace vx
