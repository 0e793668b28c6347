/*
 * Tests the seven-segment LED controls: LedDigit segment patterns and dark state; LedNumber
 * formatting by digit count, leading zeros, range and dashes; LedCascade tempo with one decimal;
 * and LedLamp colour and double click. Repaint tests use PaintCounter to check that only the
 * changed cell or a real state change is redrawn. PitchFields combines two LedNumbers and a
 * LedDigit to split a signed pitch into whole percent, hundredths and sign, and a parameterized
 * suite checks the text each one shows.
 */
#include <gtest/gtest.h>

#include <ostream>

#include <QWidget>
#include <cstdlib>
#include <set>
#include <vector>

#include "controls/led.h"
#include "mouse.h"
#include "paint_counter.h"
#include "qt_env.h"
#include "support/param_name.h"

namespace vx {
namespace {

// The deck's three pitch fields for a pitch P in hundredths of a percent: whole percent,
// hundredths (two digits), and the sign digit.
struct PitchFields {
  QWidget panel;
  LedNumber whole{&panel};
  LedNumber hundredths{&panel};
  LedDigit sign{&panel};
  // whole shows a blank for a leading zero (" 8"), while hundredths pads with zero ("05").
  PitchFields() {
    whole.SetDigits(2);
    hundredths.SetDigits(2);
    hundredths.SetLeadingZeros(true);
  }
  // Integer division truncates toward zero, so -1250 gives -12 and -50, and abs turns them into 12
  // and 50; the sign comes from p itself, so -5 would show " 0", "05" and '-'.
  void Show(int p) {
    whole.SetValue(std::abs(p / 100));
    hundredths.SetValue(std::abs(p % 100));
    sign.SetChar(p < 0 ? QLatin1Char('-') : QLatin1Char(' '));
  }
};

struct PitchCase {
  int pitch;
  const char* whole;
  const char* hundredths;
  char sign;
};

void PrintTo(const PitchCase& c, std::ostream* os) {
  *os << "pitch " << c.pitch;
}

class PitchDigits : public ::testing::TestWithParam<PitchCase> {};

TEST_P(PitchDigits, ShowWholeHundredthsAndSign) {
  PitchFields f;
  f.Show(GetParam().pitch);
  EXPECT_EQ(f.whole.Text().toStdString(), GetParam().whole);
  EXPECT_EQ(f.hundredths.Text().toStdString(), GetParam().hundredths);
  EXPECT_EQ(f.sign.Char(), QLatin1Char(GetParam().sign));
}

INSTANTIATE_TEST_SUITE_P(Led, PitchDigits,
                         ::testing::Values(PitchCase{-1250, "12", "50", '-'},
                                           PitchCase{1234, "12", "34", ' '},
                                           PitchCase{5, " 0", "05", ' '},
                                           PitchCase{-800, " 8", "00", '-'},
                                           PitchCase{0, " 0", "00", ' '}),
                         vx::test::ReadableParamName());

// The test expects '-' to light only 0x40, a blank to light nothing, 8 to light all seven bits
// (0x7F), and 1 to light 0x06.
TEST(LedDigit, MinusLightsOnlyTheMiddleSegmentAndBlankNone) {
  QWidget panel;
  LedDigit d(&panel);
  d.SetChar(QLatin1Char('-'));
  EXPECT_EQ(d.CellSegments(0), 0x40);
  d.SetChar(QLatin1Char(' '));
  EXPECT_EQ(d.CellSegments(0), 0);
  d.SetValue(8);
  EXPECT_EQ(d.CellSegments(0), 0x7F);
  d.SetValue(1);
  EXPECT_EQ(d.CellSegments(0), 0x06);
}

// SegmentsFor is checked directly: all ten digit patterns must differ.
TEST(LedDigit, SegmentPatternsOfTheDigitsAreDistinct) {
  std::set<uint8_t> seen;
  for (char c = '0'; c <= '9'; ++c) seen.insert(SegmentsFor(QLatin1Char(c)));
  EXPECT_EQ(seen.size(), 10u);
  EXPECT_EQ(SegmentsFor(QLatin1Char('0')), 0x3F);  // everything but the middle bar
}

// SetLit(false) darkens the digit but keeps its character, so the text stays ":".
TEST(LedDigit, ADarkDigitKeepsItsContent) {
  QWidget panel;
  LedDigit colon(&panel);
  colon.SetChar(QLatin1Char(':'));
  colon.SetLit(false);
  EXPECT_FALSE(colon.Lit());
  EXPECT_EQ(colon.Text(), QStringLiteral(":"));
  colon.SetLit(true);
  EXPECT_TRUE(colon.Lit());
}

struct NumberCase {
  int digits;
  bool zeros;
  int value;
  const char* shown;
};

void PrintTo(const NumberCase& c, std::ostream* os) {
  *os << c.value << " on " << c.digits << " digits";
}

class NumberPanel : public ::testing::TestWithParam<NumberCase> {};

TEST_P(NumberPanel, ShowsTheValueOnItsDigits) {
  QWidget panel;
  LedNumber n(&panel);
  n.SetDigits(GetParam().digits);
  n.SetLeadingZeros(GetParam().zeros);
  n.SetValue(GetParam().value);
  EXPECT_EQ(n.Text().toStdString(), GetParam().shown);
}

// A negative value takes one cell for its sign, placed ahead of any leading zeros. A value too
// large for the digits shows all nines, so -25 on two digits without zeros becomes "-9".
INSTANTIATE_TEST_SUITE_P(
    Led, NumberPanel,
    ::testing::Values(NumberCase{2, true, 5, "05"},              // clock minutes
                      NumberCase{2, false, 7, " 7"},             // clock hour
                      NumberCase{2, true, 0, "00"},              // seconds at zero
                      NumberCase{9, true, 123456, "000123456"},  // cue position
                      NumberCase{9, true, -2000, "-00002000"},   // before the track's start
                      NumberCase{9, false, -2000, "    -2000"},
                      NumberCase{9, true, 1234567890, "999999999"},  // more than the digits hold
                      NumberCase{2, false, -25, "-9"}, NumberCase{3, false, 128, "128"}),
    vx::test::ReadableParamName());

// SetRange clamps -3 to 0. ShowDashes fills every cell with '-', and the next SetValue shows the
// number again.
TEST(LedNumber, KeepsToItsRange) {
  QWidget panel;
  LedNumber hour(&panel);
  hour.SetDigits(2);
  hour.SetRange(0, 100);
  hour.SetValue(-3);
  EXPECT_EQ(hour.Value(), 0);
  hour.SetValue(23);
  EXPECT_EQ(hour.Text(), QStringLiteral("23"));
  hour.ShowDashes();
  EXPECT_EQ(hour.Text(), QStringLiteral("--"));
  hour.SetValue(12);
  EXPECT_EQ(hour.Text(), QStringLiteral("12"));
}

struct TempoCase {
  int tenths;  // -1: no tempo
  const char* shown;
};

void PrintTo(const TempoCase& c, std::ostream* os) {
  *os << "tenths " << c.tenths;
}

class TempoDigits : public ::testing::TestWithParam<TempoCase> {};

// LedCascade here has three integer digits and one decimal, with the value in tenths.
// SetValue(555) first shows that ShowNoValue replaces an earlier value and clears HasValue. 3
// shows "  0.3" because the units digit is always drawn, and 20000 overflows to "999.9".
TEST_P(TempoDigits, ShowTheTempoWithOneDecimal) {
  QWidget panel;
  LedCascade tempo(&panel, 3, 1);
  tempo.SetValue(555);
  if (GetParam().tenths < 0)
    tempo.ShowNoValue();
  else
    tempo.SetValue(GetParam().tenths);
  EXPECT_EQ(tempo.Text().toStdString(), GetParam().shown);
  EXPECT_EQ(tempo.HasValue(), GetParam().tenths >= 0);
}

INSTANTIATE_TEST_SUITE_P(Led, TempoDigits,
                         ::testing::Values(TempoCase{1284, "128.4"}, TempoCase{-1, "---.-"},
                                           TempoCase{985, " 98.5"}, TempoCase{1200, "120.0"},
                                           TempoCase{1206, "120.6"}, TempoCase{3, "  0.3"},
                                           TempoCase{20000, "999.9"}),
                         vx::test::ReadableParamName());

// With four cells across 200 px each cell is about 50 wide. Setting the same value paints nothing,
// and 1234 to 1235 repaints only the last cell, which is right of the middle and narrower than a
// third of the width.
TEST(LedNumber, RepaintsOnlyTheDigitThatChanged) {
  QWidget panel;
  panel.resize(300, 60);
  LedNumber n(&panel);
  n.SetDigits(4);
  n.SetLeadingZeros(true);
  n.setGeometry(0, 0, 200, 50);
  n.SetValue(1234);
  panel.show();
  test::PaintCounter counter(&n);
  counter.Settle();
  n.SetValue(1234);
  counter.Flush();
  EXPECT_EQ(counter.paints, 0);
  n.SetValue(1235);
  counter.Flush();
  EXPECT_GE(counter.paints, 1);
  const QRect painted = counter.region.boundingRect();
  EXPECT_GT(painted.left(), n.width() / 2);  // only the last digit's cell
  EXPECT_LT(painted.width(), n.width() / 3);
}

// Setting the same colour paints nothing, and neither does SetLit(true), which the test expects on
// a new lamp. Only the change to cyan triggers a paint.
TEST(LedLamp, RepaintsOnlyWhenColourOrStateChanges) {
  QWidget panel;
  LedLamp lamp(&panel);
  lamp.setGeometry(0, 0, 14, 14);
  lamp.SetColor(QColor(Qt::red));
  panel.show();
  test::PaintCounter counter(&lamp);
  counter.Settle();
  lamp.SetColor(QColor(Qt::red));
  lamp.SetLit(true);
  counter.Flush();
  EXPECT_EQ(counter.paints, 0);
  lamp.SetColor(QColor(Qt::cyan));
  counter.Flush();
  EXPECT_EQ(counter.paints, 1);
  EXPECT_EQ(lamp.Color(), QColor(Qt::cyan));
}

}  // namespace
}  // namespace vx

namespace vx {
namespace {

// The cue lamps: a double click reports the lamp (its Tag is the cue number), a single click
// does not.
TEST(LedLamp, DoubleClickReportsTheLampWithItsTag) {
  QWidget panel;
  LedLamp lamp(&panel);
  lamp.setGeometry(0, 0, 14, 14);
  lamp.SetTag(7);
  lamp.SetHint(QStringLiteral("Cue 7"));
  std::vector<int> tags;
  QObject::connect(&lamp, &Control::OnDblClick, [&](Control* s) { tags.push_back(s->Tag()); });
  test::ClickAt(&lamp, Qt::LeftButton, QPoint(5, 5));
  EXPECT_TRUE(tags.empty());
  // A plain click raises no OnDblClick; the double-click event does, and it carries the lamp, so
  // the handler reads its Tag 7. SetHint also becomes the widget's tool tip.
  test::Mouse(&lamp, QEvent::MouseButtonDblClick, Qt::LeftButton, Qt::LeftButton, QPoint(5, 5));
  test::Release(&lamp, Qt::LeftButton, QPoint(5, 5));
  EXPECT_EQ(tags, (std::vector<int>{7}));
  EXPECT_EQ(lamp.toolTip(), QStringLiteral("Cue 7"));
}

}  // namespace
}  // namespace vx
