// Rate conversion quality: sines played at +8 % and -8 % measured against a fitted sine, and
// continuity of the signal when the frequency changes during play.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <numbers>

#include "audio_rig.h"
#include "support/param_name.h"

namespace vx::audio {
namespace {

using testing::FillSine;
using testing::Format;
using testing::ManualRig;
using testing::Write;

// THD+N in dB of one channel: least-squares fit of a sine of the known frequency (with a DC
// term), residual power over the fitted sine's power.
double ThdPlusNoiseDb(const std::vector<float>& stereo, size_t first, size_t count, double hz) {
  double sxx = 0, syy = 0, sxy = 0, sx = 0, sy = 0, sxv = 0, syv = 0, sv = 0;
  const double w = 2 * std::numbers::pi * hz / 44100.0;
  for (size_t i = 0; i < count; ++i) {
    double x = std::sin(w * double(i)), y = std::cos(w * double(i));
    double v = stereo[2 * (first + i)];
    sxx += x * x, syy += y * y, sxy += x * y, sx += x, sy += y;
    sxv += x * v, syv += y * v, sv += v;
  }
  // Normal equations for v ~ a sin + b cos + c.
  const double n = double(count);
  double m[3][4] = {{sxx, sxy, sx, sxv}, {sxy, syy, sy, syv}, {sx, sy, n, sv}};
  for (int col = 0; col < 3; ++col) {
    for (int row = col + 1; row < 3; ++row) {
      double f = m[row][col] / m[col][col];
      for (int k = col; k < 4; ++k) m[row][k] -= f * m[col][k];
    }
  }
  double coef[3];
  for (int row = 2; row >= 0; --row) {
    double s = m[row][3];
    for (int k = row + 1; k < 3; ++k) s -= m[row][k] * coef[k];
    coef[row] = s / m[row][row];
  }
  double signal = 0, residual = 0;
  for (size_t i = 0; i < count; ++i) {
    double fit = coef[0] * std::sin(w * double(i)) + coef[1] * std::cos(w * double(i));
    double r = stereo[2 * (first + i)] - fit - coef[2];
    signal += fit * fit;
    residual += r * r;
  }
  return 10 * std::log10(residual / signal);
}

struct QualityCase {
  double toneHz;
  uint32_t frequency;  // +8 % = 47628, -8 % = 40572
};

void PrintTo(const QualityCase& c, std::ostream* os) {
  *os << c.toneHz << " Hz at " << c.frequency;
}

class RateConversion : public ::testing::TestWithParam<QualityCase> {};

// Measured on the float mix with a float source, so that the 16-bit quantisation of source
// and output (about -98 dB for a full-scale sine) does not hide the converter's own error.
TEST_P(RateConversion, SineStaysCleanAtEightPercentPitch) {
  const auto c = GetParam();
  ManualRig rig;
  rig.stream->setCapture(false, true);
  auto b = rig.make(Format(2, 32, 44100, kFormatFloat), 44100 * 8);
  FillSine(*b, c.toneHz, 0.5);
  b->setFrequency(c.frequency);
  b->play(0, 0, DSBPLAY_LOOPING);
  rig.stream->render(12288);
  const double outHz = c.toneHz * c.frequency / 44100.0;
  // Skip the start, where the converter has no history yet.
  double db = ThdPlusNoiseDb(rig.stream->capturedFloat(), 2048, 8192, outHz);
  std::printf("THD+N %.0f Hz at %u Hz: %.1f dB\n", c.toneHz, c.frequency, db);
  RecordProperty("thd_n_db", std::to_string(db));
  EXPECT_LE(db, -100.0);
}

INSTANTIATE_TEST_SUITE_P(Tones, RateConversion,
                         ::testing::Values(QualityCase{1000, 47628}, QualityCase{1000, 40572},
                                           QualityCase{12000, 47628}, QualityCase{12000, 40572}),
                         vx::test::ReadableParamName());

TEST(RateConversion16Bit, StaysNearTheQuantisationFloor) {
  ManualRig rig;
  rig.stream->setCapture(false, true);
  auto b = rig.make(Format(2, 16), 44100 * 4);
  FillSine(*b, 1000, 0.5);
  b->setFrequency(47628);
  b->play(0, 0, DSBPLAY_LOOPING);
  rig.stream->render(12288);
  double db = ThdPlusNoiseDb(rig.stream->capturedFloat(), 2048, 8192, 1080);
  std::printf("THD+N 16-bit source, 1000 Hz at 47628 Hz: %.1f dB\n", db);
  // A half-scale sine in 16 bits carries about -92 dB of quantisation noise already.
  EXPECT_LE(db, -88.0);
}

// Pitch moving through zero (conversion on, off, on) and across values must not break the
// waveform: no step larger than the sine's own steepest slope allows.
TEST(RateConversion16Bit, FrequencyChangesDuringPlayAreContinuous) {
  ManualRig rig(256);
  rig.stream->setCapture(false, true);
  auto b = rig.make(Format(2, 16), 44100 * 4 * 2);
  FillSine(*b, 1000, 0.5);
  b->play(0, 0, DSBPLAY_LOOPING);
  const uint32_t steps[] = {44100, 47628, 44100, 40572, 45000, 44100, 52000, 44100};
  for (uint32_t f : steps) {
    b->setFrequency(f);
    rig.stream->render(1024);
  }
  const auto& out = rig.stream->capturedFloat();
  const double maxSlope = 0.5 * 2 * std::numbers::pi * 1000 * (52000.0 / 44100) / 44100;
  double worst = 0;
  for (size_t i = 1; i < out.size() / 2; ++i)
    worst = std::max(worst, std::abs(double(out[2 * i]) - out[2 * i - 2]));
  EXPECT_LT(worst, maxSlope * 1.1);
  EXPECT_GT(worst, maxSlope * 0.8);  // the sine is really there
}

}  // namespace
}  // namespace vx::audio
