/*
 * Tests LedGauge colour thresholds, pointer-to-percent mapping, segment lighting and partial
 * repaints, and LevelMeter readings from PCM blocks with known peaks. Block builds interleaved
 * 16-bit stereo frames whose peaks are set by a single spike per channel, and Bytes turns a block
 * into the byte length that SetSamples takes. The repaint tests call PaintCounter's Settle before
 * a change and Flush after it, then read the number of paints and the repainted region. The
 * parameterized suites use PrintTo and ReadableParamName for readable case names.
 */
#include <gtest/gtest.h>

#include <ostream>

#include <QWidget>
#include <cmath>
#include <cstdint>
#include <vector>

#include "controls/gauge.h"
#include "controls/level_meter.h"
#include "controls/theme.h"
#include "mouse.h"
#include "paint_counter.h"
#include "qt_env.h"
#include "support/param_name.h"

namespace vx {
namespace {

// expected points at one of the theme's LED colour constants and is compared by value.
struct ColourCase {
  int percent;
  const QColor* expected;
};

void PrintTo(const ColourCase& c, std::ostream* os) {
  *os << c.percent << " %";
}

class GaugeColour : public ::testing::TestWithParam<ColourCase> {};

// The cases sit on both sides of each boundary: 64/65 switch green to amber and 89/90 switch amber
// to red.
TEST_P(GaugeColour, ChangesAt65And90) {
  LedGauge g;
  EXPECT_EQ(g.ColorAt(GetParam().percent), *GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(
    Gauge, GaugeColour,
    ::testing::Values(ColourCase{0, &theme::kLedGreen}, ColourCase{64, &theme::kLedGreen},
                      ColourCase{65, &theme::kLedAmber}, ColourCase{89, &theme::kLedAmber},
                      ColourCase{90, &theme::kLedRed}, ColourCase{100, &theme::kLedRed}),
    vx::test::ReadableParamName());

struct DragCase {
  int x;
  int percent;
};

void PrintTo(const DragCase& c, std::ostream* os) {
  *os << "x " << c.x;
}

class GaugeDrag : public ::testing::TestWithParam<DragCase> {};

// X / width x 100, rounded halves to even, not limited to the bar.
TEST_P(GaugeDrag, PointerToPercent) {
  LedGauge g;
  g.resize(200, 16);
  EXPECT_EQ(g.PercentAt(GetParam().x), GetParam().percent);
}

INSTANTIATE_TEST_SUITE_P(Gauge, GaugeDrag,
                         ::testing::Values(DragCase{0, 0}, DragCase{100, 50}, DragCase{200, 100},
                                           DragCase{1, 0},     // 0.5 -> 0
                                           DragCase{3, 2},     // 1.5 -> 2
                                           DragCase{5, 2},     // 2.5 -> 2
                                           DragCase{7, 4},     // 3.5 -> 4
                                           DragCase{131, 66},  // 65.5 -> 66
                                           DragCase{-20, -10}, DragCase{250, 125}),
                         vx::test::ReadableParamName());

// Position keeps the value as set, even outside 0 to 100, while LitSegments is clamped to 0
// through SegmentCount; 50 lights exactly half.
TEST(Gauge, AcceptsPositionsOutsideTheBarAndDrawsThemLimited) {
  LedGauge g;
  g.resize(204, 16);
  g.SetPosition(150);
  EXPECT_EQ(g.Position(), 150);
  EXPECT_EQ(g.LitSegments(), g.SegmentCount());
  g.SetPosition(-5);
  EXPECT_EQ(g.Position(), -5);
  EXPECT_EQ(g.LitSegments(), 0);
  g.SetPosition(50);
  EXPECT_EQ(g.LitSegments(), g.SegmentCount() / 2);
}

// On a vertical gauge PercentAt uses y measured from the top, so on a height of 100, y 25 maps to
// 75 and y 100 maps to 0.
TEST(Gauge, UprightGaugeCountsFromTheBottom) {
  LedGauge g(nullptr, Qt::Vertical);
  g.resize(10, 100);
  EXPECT_EQ(g.PercentAt(0, 100), 0);
  EXPECT_EQ(g.PercentAt(0, 25), 75);
}

// The mouse-down handler records only a left press with no other button or key held. x 20 gives
// 10, x 100 gives 50, and x 260 gives 130 because drag positions are not clamped; the up event
// reports that same 130.
TEST(Gauge, ReportsMouseDownMoveAndUpForADrag) {
  QWidget panel;
  LedGauge g(&panel);
  g.resize(200, 16);
  std::vector<int> downs, moves, ups;
  QObject::connect(&g, &Control::OnMouseDown,
                   [&](Control*, MouseButton b, ShiftState s, int x, int) {
                     if (b == MouseButton::Left && s.LeftAlone()) downs.push_back(g.PercentAt(x));
                   });
  QObject::connect(&g, &Control::OnMouseMove,
                   [&](Control*, ShiftState, int x, int) { moves.push_back(g.PercentAt(x)); });
  QObject::connect(&g, &Control::OnMouseUp, [&](Control*, MouseButton, ShiftState, int x, int) {
    ups.push_back(g.PercentAt(x));
  });
  test::Press(&g, Qt::LeftButton, QPoint(20, 8));
  test::Move(&g, Qt::LeftButton, QPoint(100, 8));
  test::Move(&g, Qt::LeftButton, QPoint(260, 8));  // beyond the end
  test::Release(&g, Qt::LeftButton, QPoint(260, 8));
  EXPECT_EQ(downs, (std::vector<int>{10}));
  EXPECT_EQ(moves, (std::vector<int>{50, 130}));
  EXPECT_EQ(ups, (std::vector<int>{130}));
}

// Segment counts follow the percent: 50 lights 20, 51 gives 20.4 and stays at 20 with no paint,
// and 53 gives 21.2, so 21 segments light and one segment about 5 px wide is repainted.
TEST(Gauge, RepaintsOnlyWhenTheLitSegmentsChange) {
  QWidget panel;
  LedGauge g(&panel);
  g.setGeometry(0, 0, 204, 16);  // 40 segments: 2.5 % each
  panel.show();
  test::PaintCounter counter(&g);
  counter.Settle();
  g.SetPosition(50);
  counter.Flush();
  EXPECT_EQ(counter.paints, 1);
  EXPECT_LE(counter.region.boundingRect().right(), g.width() / 2 + 2);  // the first half only
  counter.Settle();
  g.SetPosition(51);  // still 20 segments
  counter.Flush();
  EXPECT_EQ(counter.paints, 0);
  g.SetPosition(53);  // 21 segments
  counter.Flush();
  EXPECT_EQ(counter.paints, 1);
  EXPECT_LE(counter.region.boundingRect().width(), 6);  // one segment
}

// 16-bit stereo block: left channel peaks at `left`, right at `right`, frames beyond
// `frames` carry full scale.
std::vector<int16_t> Block(int frames, int16_t left, int16_t right, int extraFrames = 0) {
  std::vector<int16_t> b;
  for (int i = 0; i < frames; ++i) {
    const double s = std::sin(i * 0.1);
    b.push_back(static_cast<int16_t>(i == 17 ? -left : std::lround(s * left * 0.5)));
    b.push_back(static_cast<int16_t>(i == 400 ? right : std::lround(s * right * 0.5)));
  }
  for (int i = 0; i < extraFrames; ++i) {
    b.push_back(32767);
    b.push_back(32767);
  }
  return b;
}

// Gives the byte length of the block, which is what SetSamples expects.
size_t Bytes(const std::vector<int16_t>& b) {
  return b.size() * sizeof(int16_t);
}

// At 44100 Hz the meter reads 1000 frames, so the 200 full-scale frames after them must not count,
// or the peak would be 1.0. The left peak is 16384/32768 = 0.5, which is -6.02 dB and maps to (40
// - 6) / 40 = 85 %; the right peak is 0.25, which is -12.04 dB and maps to 70 %.
TEST(LevelMeter, ReadsThePeakOfItsChannelFromAKnownBlock) {
  LevelMeter left, right;
  right.SetChannel(LevelMeter::Channel::Right);
  const PcmFormat f = PcmFormat::Make(44100, 2, 16);
  left.SetFormat(f);
  right.SetFormat(f);
  EXPECT_EQ(left.SampleCount(), 1000);
  const auto block = Block(1000, 16384, 8192, 200);  // 200 loud frames after the reading
  left.SetSamples(block.data(), Bytes(block));
  right.SetSamples(block.data(), Bytes(block));
  EXPECT_DOUBLE_EQ(left.Peak(), 0.5);
  EXPECT_DOUBLE_EQ(right.Peak(), 0.25);
  EXPECT_NEAR(left.LevelDb(), -6.02, 0.01);
  EXPECT_NEAR(right.LevelDb(), -12.04, 0.01);
  EXPECT_EQ(left.LevelPercent(), LevelMeter::PercentForDb(-6.0206));
  EXPECT_EQ(left.LevelPercent(), 85);  // -6 dB on a 40 dB scale
  EXPECT_EQ(right.LevelPercent(), 70);
}

// The third argument scales by the fader, so 50 halves the 0.5 peak to 0.25. In the 8-bit mono
// block, 128 is silence: 192 reads as 64/128 = 0.5 and 96 as 32/128 = 0.25, so the peak is 0.5.
TEST(LevelMeter, ScalesByTheFaderAndReadsMonoAndEightBit) {
  LevelMeter m;
  m.SetFormat(PcmFormat::Make(44100, 2, 16));
  const auto block = Block(1000, 16384, 0);
  m.SetSamples(block.data(), Bytes(block), 50);
  EXPECT_DOUBLE_EQ(m.Peak(), 0.25);

  LevelMeter mono;
  mono.SetChannel(LevelMeter::Channel::Right);
  mono.SetFormat(PcmFormat::Make(22050, 1, 8));
  std::vector<uint8_t> bytes(1000, 128);
  bytes[10] = 128 + 64;
  bytes[20] = 128 - 32;
  mono.SetSamples(bytes.data(), bytes.size());
  EXPECT_DOUBLE_EQ(mono.Peak(), 0.5);  // a mono block feeds the right meter too
}

// A 16-bit stereo frame is 4 bytes, so the 6-byte block yields one frame and the 30000 is dropped.
// Once the format is set to 24-bit, SetSamples leaves the previous peak in place.
TEST(LevelMeter, IgnoresAPartialFrameAndAnUnusableFormat) {
  LevelMeter m;
  m.SetFormat(PcmFormat::Make(44100, 2, 16));
  std::vector<int16_t> block = {100, 100, 30000};  // the third value is half a frame
  m.SetSamples(block.data(), Bytes(block));
  EXPECT_NEAR(m.Peak(), 100 / 32768.0, 1e-12);
  PcmFormat odd = PcmFormat::Make(44100, 2, 24);
  m.SetFormat(odd);
  m.SetSamples(block.data(), Bytes(block));
  EXPECT_NEAR(m.Peak(), 100 / 32768.0, 1e-12);  // unchanged
}

// 328/32768 is about 0.01, or -40 dB, which is 0 %. The peak marker stays at 100 for kPeakHold
// quiet readings, then drops kPeakFall per reading, and Reset clears the peak, the level and the
// marker.
TEST(LevelMeter, PeakMarkerHoldsThenFallsBackAndResets) {
  LevelMeter m;
  m.SetFormat(PcmFormat::Make(44100, 2, 16));
  const auto loud = Block(1000, 32767, 32767);
  const auto quiet = Block(1000, 328, 328);  // -40 dB: the bottom of the scale
  m.SetSamples(loud.data(), Bytes(loud));
  EXPECT_EQ(m.PeakPercent(), 100);
  for (int i = 0; i < LevelMeter::kPeakHold; ++i) {
    m.SetSamples(quiet.data(), Bytes(quiet));
    EXPECT_EQ(m.PeakPercent(), 100) << "reading " << i;
  }
  EXPECT_EQ(m.LevelPercent(), 0);
  m.SetSamples(quiet.data(), Bytes(quiet));
  EXPECT_EQ(m.PeakPercent(), 100 - LevelMeter::kPeakFall);
  m.SetSamples(quiet.data(), Bytes(quiet));
  EXPECT_EQ(m.PeakPercent(), 100 - 2 * LevelMeter::kPeakFall);
  m.Reset();
  EXPECT_EQ(m.PeakPercent(), 0);
  EXPECT_EQ(m.LevelPercent(), 0);
  EXPECT_EQ(m.Peak(), 0.0);
}

// Feeding the same block again changes neither the level nor the held peak, so there is no paint.
// The louder block repaints one region less than a quarter of the 204 px height.
TEST(LevelMeter, RepaintsOnlyTheSegmentsThatChanged) {
  QWidget panel;
  LevelMeter m(&panel);
  m.setGeometry(0, 0, 10, 204);
  m.SetFormat(PcmFormat::Make(44100, 2, 16));
  panel.show();
  test::PaintCounter counter(&m);
  const auto block = Block(1000, 16384, 0);
  m.SetSamples(block.data(), Bytes(block));
  counter.Settle();
  m.SetSamples(block.data(), Bytes(block));  // same level, peak held: nothing to draw
  counter.Flush();
  EXPECT_EQ(counter.paints, 0);
  const auto louder = Block(1000, 20000, 0);
  m.SetSamples(louder.data(), Bytes(louder));
  counter.Flush();
  EXPECT_EQ(counter.paints, 1);
  EXPECT_LT(counter.region.boundingRect().height(), m.height() / 4);
}

}  // namespace
}  // namespace vx
