/*
 * Drives the bitmap slider and the jog wheel through setters, keys, the mouse wheel and drags. It
 * checks that values stay in range and that OnChange fires only on a real change. Events are sent
 * straight to the widget, so each test controls the exact geometry and state.
 */
#include <gtest/gtest.h>

#include <ostream>

#include <QKeyEvent>
#include <QTest>
#include <QWheelEvent>
#include <QWidget>
#include <vector>

#include "controls/jog_wheel.h"
#include "controls/slider.h"
#include "mouse.h"
#include "qt_env.h"
#include "support/param_name.h"

namespace vx {
namespace {

// Each notch is 120 units of vertical angle delta, one standard wheel click, sent at the widget's
// centre.
void Wheel(QWidget* w, int notches) {
  const QPointF pos(w->width() / 2.0, w->height() / 2.0);
  QWheelEvent e(pos, w->mapToGlobal(pos), QPoint(), QPoint(0, 120 * notches), Qt::NoButton,
                Qt::NoModifier, Qt::NoScrollPhase, false);
  QApplication::sendEvent(w, &e);
}

void Key(QWidget* w, int key) {
  QKeyEvent e(QEvent::KeyPress, key, Qt::NoModifier);
  QApplication::sendEvent(w, &e);
}

struct Changes {
  std::vector<int> values;
};

TEST(Slider, LimitsThePositionAndReportsEachChangeOnce) {
  BitmapSlider s;
  s.SetRange(-5000, 5000);
  Changes c;
  QObject::connect(&s, &BitmapSlider::OnChange, [&](Control* sender) {
    c.values.push_back(static_cast<BitmapSlider*>(sender)->Position());
  });
  // Repeating a value emits nothing; 9000 and -9000 clamp to 5000 and -5000, each with its own
  // event.
  s.SetPosition(1200);
  s.SetPosition(1200);  // no change, no event
  s.SetPosition(9000);
  s.SetPosition(-9000);
  EXPECT_EQ(c.values, (std::vector<int>{1200, 5000, -5000}));
  // Narrowing the range moves the position inside it, with an event.
  s.SetRange(-800, 800);
  EXPECT_EQ(s.Position(), -800);
  EXPECT_EQ(c.values.back(), -800);
}

struct KeyCase {
  int key;
  bool inverted;
  int expected;
};

void PrintTo(const KeyCase& c, std::ostream* os) {
  *os << "key " << c.key << (c.inverted ? " inverted" : "");
}

class SliderKeys : public ::testing::TestWithParam<KeyCase> {};

// Up and Down move by one, PageUp and PageDown by the page size of 50, and Home and End to the
// range ends; inverted, the up keys lower the position.
TEST_P(SliderKeys, StepByLineAndPage) {
  BitmapSlider s;
  s.SetRange(-800, 800);
  s.SetPageSize(50);
  s.SetInverted(GetParam().inverted);
  s.SetPosition(100);
  Key(&s, GetParam().key);
  EXPECT_EQ(s.Position(), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(
    Slider, SliderKeys,
    ::testing::Values(KeyCase{Qt::Key_Up, false, 101}, KeyCase{Qt::Key_Down, false, 99},
                      KeyCase{Qt::Key_PageUp, false, 150}, KeyCase{Qt::Key_PageDown, false, 50},
                      KeyCase{Qt::Key_Home, false, -800}, KeyCase{Qt::Key_End, false, 800},
                      // Minus at the top: the up key follows the cap upwards.
                      KeyCase{Qt::Key_Up, true, 99}, KeyCase{Qt::Key_PageUp, true, 50}),
    vx::test::ReadableParamName());

// With line size 3, two notches give 6; five more would reach 21 and stop at 10; one notch back
// gives 7.
TEST(Slider, WheelStepsAndStopsAtTheEnds) {
  BitmapSlider s;
  s.resize(34, 150);
  s.SetRange(0, 10);
  s.SetLineSize(3);
  Wheel(&s, 2);
  EXPECT_EQ(s.Position(), 6);
  Wheel(&s, 5);
  EXPECT_EQ(s.Position(), 10);
  Wheel(&s, -1);
  EXPECT_EQ(s.Position(), 7);
}

TEST(Slider, DraggingTheCapFollowsThePointerAndPressingBesideItPages) {
  QWidget panel;
  BitmapSlider s(&panel);  // upright, maximum at the top
  s.setGeometry(0, 0, 40, 222);
  s.SetRange(0, 100);
  s.SetPageSize(10);
  s.SetPosition(50);
  // The cap is 22 px high (40 * 11 / 20), so the travel is 222 - 22 - 2 = 198 px from y = 12.
  const int capY = 12 + 99;
  // Pressing on the cap grabs it; moving up 99 px, half the 198 px travel, adds half of the 0..100
  // range to 50.
  test::Press(&s, Qt::LeftButton, QPoint(20, capY));
  test::Move(&s, Qt::LeftButton, QPoint(20, capY - 99));  // half the travel up
  EXPECT_EQ(s.Position(), 100);
  test::Move(&s, Qt::LeftButton, QPoint(20, capY + 500));  // far below the end
  EXPECT_EQ(s.Position(), 0);
  test::Release(&s, Qt::LeftButton, QPoint(20, capY + 500));
  // The cap now sits at the bottom, so y 20 lies above it and pages up by 10 from 0.
  test::ClickAt(&s, Qt::LeftButton, QPoint(20, 20));  // above the cap (now at the bottom)
  EXPECT_EQ(s.Position(), 10);
}

TEST(JogWheel, LimitsItsValueAndReportsChanges) {
  JogWheel w;
  w.SetRange(70, 100);
  std::vector<int> seen;
  QObject::connect(&w, &JogWheel::OnChange,
                   [&](Control* s) { seen.push_back(static_cast<JogWheel*>(s)->Value()); });
  // 85 twice reports once; 120 and 0 clamp to 100 and 70.
  w.SetValue(85);
  w.SetValue(85);
  w.SetValue(120);
  w.SetValue(0);
  EXPECT_EQ(seen, (std::vector<int>{85, 100, 70}));
}

TEST(JogWheel, MouseWheelStepsByTheStep) {
  JogWheel w;
  w.resize(56, 56);
  w.SetRange(0, 65535);
  // The default step is a fiftieth of the range, 1310 here; with step 1000, five notches back from
  // 3000 would give -2000, clamped to 0.
  EXPECT_EQ(w.Step(), 65535 / 50);
  w.SetStep(1000);
  Wheel(&w, 3);
  EXPECT_EQ(w.Value(), 3000);
  Wheel(&w, -5);
  EXPECT_EQ(w.Value(), 0);
}

TEST(JogWheel, DraggingUpTurnsItUpInProportion) {
  QWidget panel;
  JogWheel w(&panel);
  w.resize(56, 56);
  w.SetRange(7000, 10000);
  w.SetValue(7000);
  // Dragging up half of kDragSpan adds half the 3000 range, giving 8500; three spans clamp to
  // 10000, and moves after release change nothing.
  test::Press(&w, Qt::LeftButton, QPoint(28, 50));
  test::Move(&w, Qt::LeftButton, QPoint(28, 50 - JogWheel::kDragSpan / 2));
  EXPECT_EQ(w.Value(), 8500);
  test::Move(&w, Qt::LeftButton, QPoint(28, 50 - 3 * JogWheel::kDragSpan));
  EXPECT_EQ(w.Value(), 10000);
  test::Release(&w, Qt::LeftButton, QPoint(28, 0));
  test::Move(&w, Qt::NoButton, QPoint(28, 50));  // no longer dragging
  EXPECT_EQ(w.Value(), 10000);
}

}  // namespace
}  // namespace vx
