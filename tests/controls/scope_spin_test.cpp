/*
 * Checks the oscilloscope's gain limits, its amplitude scale for 16-bit and 8-bit points, and its
 * post-paint signal. It then checks the spin button's clamped stepping over several ranges and its
 * arrow halves under the mouse.
 */
#include <gtest/gtest.h>

#include <ostream>

#include <QWidget>
#include <vector>

#include "controls/oscilloscope.h"
#include "controls/spin_button.h"
#include "mouse.h"
#include "paint_counter.h"
#include "qt_env.h"

namespace vx {
namespace {

// Gain is clamped to -9..9. At gain 0, 32768 maps to 1.0, so 16384 gives 0.5. At gain 2, 30000
// would exceed 1.0 and is capped there.
TEST(Oscilloscope, GainIsLimitedAndScalesThePicture) {
  Oscilloscope o;
  o.SetGain(12);
  EXPECT_EQ(o.Gain(), 9);
  o.SetGain(-20);
  EXPECT_EQ(o.Gain(), -9);
  o.SetGain(0);
  EXPECT_DOUBLE_EQ(o.Amplitude(16384), 0.5);
  EXPECT_DOUBLE_EQ(o.Amplitude(-16384), 0.5);  // mirrored: the sign does not matter
  o.SetGain(2);
  EXPECT_DOUBLE_EQ(o.Amplitude(8192), 0.5);  // two steps double the picture
  EXPECT_DOUBLE_EQ(o.Amplitude(30000), 1.0);
}

// Eight-bit samples centre on 128: 192 and 64 both lie 64 away, half of 128, hence 0.5.
TEST(Oscilloscope, EightBitPointsAreUnsignedAroundTheMiddle) {
  Oscilloscope o;
  o.SetBits(8);
  EXPECT_EQ(o.Bits(), 8);
  EXPECT_DOUBLE_EQ(o.Amplitude(128), 0.0);
  EXPECT_DOUBLE_EQ(o.Amplitude(192), 0.5);
  EXPECT_DOUBLE_EQ(o.Amplitude(64), 0.5);
  o.SetBits(12);  // only 8 and 16 exist
  EXPECT_EQ(o.Bits(), 16);
}

// Each repaint, whether from new points or a change of enabled state, is followed by exactly one
// OnPostPaint. The handler sees the enabled state current at that paint; the first show paints at
// least once.
TEST(Oscilloscope, RaisesPostPaintAfterEachPaint) {
  QWidget panel;
  Oscilloscope o(&panel);
  o.setGeometry(0, 0, 200, 80);
  int postPaints = 0;
  bool enabledSeen = false;
  QObject::connect(&o, &Oscilloscope::OnPostPaint, [&](Control* s) {
    ++postPaints;
    enabledSeen = s->Enabled();
  });
  panel.show();
  test::PaintCounter counter(&o);
  counter.Flush();
  const int before = postPaints;
  EXPECT_GE(before, 1);
  o.SetPoints(std::vector<int>(300, 1000));
  counter.Flush();
  EXPECT_EQ(postPaints, before + 1);
  EXPECT_TRUE(enabledSeen);
  o.SetEnabled(false);
  counter.Flush();
  EXPECT_EQ(postPaints, before + 2);
  EXPECT_FALSE(enabledSeen);
}

struct SpinCase {
  const char* name;
  int min, max, step, start;
  int upsThenValue;    // value after three steps up
  int downsThenValue;  // value after six steps down from there
};

void PrintTo(const SpinCase& c, std::ostream* os) {
  *os << c.name;
}

class SpinRanges : public ::testing::TestWithParam<SpinCase> {};

TEST_P(SpinRanges, StepWithinTheRange) {
  const SpinCase& c = GetParam();
  SpinButton s;
  s.SetRange(c.min, c.max);
  s.SetIncrement(c.step);
  s.SetValue(c.start);
  for (int i = 0; i < 3; ++i) s.StepUp();
  EXPECT_EQ(s.Value(), c.upsThenValue);
  for (int i = 0; i < 6; ++i) s.StepDown();
  EXPECT_EQ(s.Value(), c.downsThenValue);
}

// Traces: CueNr goes 17 to 19, clamps there, and six steps of 2 give 7. Gain goes -8 to -5, then
// -11 clamps to -9. StagePosTop clamps at the maximum and then steps 960 down from it, not from a
// multiple of 160.
INSTANTIATE_TEST_SUITE_P(Spin, SpinRanges,
                         ::testing::Values(SpinCase{"CueNr", 1, 19, 2, 17, 19, 7},
                                           SpinCase{"Bpm", -5000, 5000, 5, 4995, 5000, 4970},
                                           SpinCase{"Gain", -9, 9, 1, -8, -5, -9},
                                           SpinCase{"Zoom", 8, 128, 8, 128, 128, 80},
                                           SpinCase{"StagePos", -2000000, 499999999, 160, -1999900,
                                                    -1999420, -2000000},
                                           SpinCase{"StagePosTop", -2000000, 499999999, 160,
                                                    499999900, 499999999, 499999039}),
                         [](const auto& info) { return std::string(info.param.name); });

// A click on the upper half steps up and one on the lower half steps down, each by one increment:
// 64, 72, 64, 56. OnMouseUp is reported for each release.
TEST(SpinButton, PressingAnArrowStepsOnceAndReleasingIsReported) {
  QWidget panel;
  SpinButton s(&panel);
  s.setGeometry(0, 0, 20, 40);
  s.SetRange(8, 128);
  s.SetIncrement(8);
  s.SetValue(64);
  std::vector<int> changes;
  int ups = 0;
  QObject::connect(&s, &SpinButton::OnChange, [&](Control*) { changes.push_back(s.Value()); });
  QObject::connect(&s, &Control::OnMouseUp,
                   [&](Control*, MouseButton, ShiftState, int, int) { ++ups; });
  test::ClickAt(&s, Qt::LeftButton, QPoint(10, 5));   // upper half
  test::ClickAt(&s, Qt::LeftButton, QPoint(10, 35));  // lower half
  test::ClickAt(&s, Qt::LeftButton, QPoint(10, 35));
  EXPECT_EQ(changes, (std::vector<int>{72, 64, 56}));
  EXPECT_EQ(ups, 3);
}

}  // namespace
}  // namespace vx
