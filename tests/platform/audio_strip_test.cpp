// The channel strip: the isolator's bands sum flat and each kill removes its band, knobs and
// kills move without steps larger than the signal's own, and a neutral strip leaves the mix
// bit for bit as it is without one.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <memory>
#include <numbers>
#include <vector>

#include "audio_rig.h"
#include "platform/audio/channel_strip.h"

namespace vx::audio {
namespace {

using testing::Format;
using testing::ManualRig;
using testing::Write;

constexpr double kRate = 44100.0;

// Stereo frames of the strip's output for a mono signal on both channels; the strip first
// settles for `settle` frames of silence under the same controls.
std::vector<float> Process(ChannelStrip& strip, const StripControls& c,
                           const std::vector<float>& in, uint32_t settle = 22050) {
  std::vector<float> quiet(size_t{settle} * 2, 0.0f);
  strip.process(c, quiet.data(), settle);
  std::vector<float> io(in.size() * 2);
  for (size_t i = 0; i < in.size(); ++i) io[2 * i] = io[2 * i + 1] = in[i];
  strip.process(c, io.data(), static_cast<uint32_t>(in.size()));
  return io;
}

// The left channel's impulse response with the given band kills (the rest at 0 dB).
std::vector<float> Impulse(bool killLow, bool killMid, bool killHigh) {
  StripControls c;
  c.setKill(StripBand::Low, killLow);
  c.setKill(StripBand::Mid, killMid);
  c.setKill(StripBand::High, killHigh);
  ChannelStrip strip;
  std::vector<float> in(32768, 0.0f);
  in[0] = 1.0f;
  auto out = Process(strip, c, in);
  std::vector<float> left(in.size());
  for (size_t i = 0; i < left.size(); ++i) left[i] = out[2 * i];
  return left;
}

double Magnitude(const std::vector<float>& h, double hz) {
  std::complex<double> sum = 0;
  const double w = 2 * std::numbers::pi * hz / kRate;
  for (size_t n = 0; n < h.size(); ++n) sum += double{h[n]} * std::polar(1.0, -w * double(n));
  return std::abs(sum);
}

// Energy of a response over a third of an octave around `hz`.
double BandEnergy(const std::vector<float>& h, double hz) {
  double e = 0;
  for (int i = -4; i <= 4; ++i) e += std::pow(Magnitude(h, hz * std::pow(2.0, i / 24.0)), 2);
  return e;
}

TEST(ChannelStrip, BandsAtUnitySumFlat) {
  const auto low = Impulse(false, true, true);
  const auto mid = Impulse(true, false, true);
  const auto high = Impulse(true, true, false);
  std::vector<float> sum(low.size());
  for (size_t i = 0; i < sum.size(); ++i) sum[i] = low[i] + mid[i] + high[i];
  for (double hz = 20; hz <= 20000; hz *= std::pow(2.0, 1.0 / 6)) {
    EXPECT_NEAR(20 * std::log10(Magnitude(sum, hz)), 0.0, 0.1) << hz << " Hz";
  }
}

TEST(ChannelStrip, EachKillTakesItsBandDownByFortyDecibels) {
  const auto all = Impulse(false, false, false);
  struct Case {
    bool low, mid, high;
    double middleHz;
  };
  const Case cases[] = {
      {true, false, false, 70}, {false, true, false, 790}, {false, false, true, 7000}};
  for (const auto& c : cases) {
    const auto killed = Impulse(c.low, c.mid, c.high);
    const double db = 10 * std::log10(BandEnergy(killed, c.middleHz) / BandEnergy(all, c.middleHz));
    EXPECT_LT(db, -40.0) << c.middleHz << " Hz";
    // The other bands stay where they were.
    for (double other : {70.0, 790.0, 7000.0}) {
      if (other == c.middleHz) continue;
      EXPECT_NEAR(10 * std::log10(BandEnergy(killed, other) / BandEnergy(all, other)), 0.0, 0.5)
          << c.middleHz << " killed, at " << other << " Hz";
    }
  }
}

// A knob or kill moved from one setting to another in 10 ms while a tone plays: the output
// steps from one sample to the next by no more than it does with the control held somewhere on
// the way, give or take the 20 % that a filter swept through the tone adds by turning its
// phase. A change that is not smoothed steps by several times that.
TEST(ChannelStrip, MovingAControlGivesNoStepLargerThanTheSignals) {
  struct Case {
    const char* name;
    double toneHz;
    void (*set)(StripControls&, double t);  // t from 0 to 1 along the move
    int steps;                              // control changes within 10 ms
  };
  const Case cases[] = {
      {"gain", 1000, [](StripControls& c, double t) { c.setGainDb(-12 + 24 * t); }, 10},
      {"low", 100, [](StripControls& c, double t) { c.setEqDb(StripBand::Low, -60 + 66 * t); }, 10},
      {"mid", 790, [](StripControls& c, double t) { c.setEqDb(StripBand::Mid, 6 - 66 * t); }, 10},
      {"high", 6000, [](StripControls& c, double t) { c.setEqDb(StripBand::High, -60 + 66 * t); },
       10},
      {"kill", 100, [](StripControls& c, double t) { c.setKill(StripBand::Low, t < 0.5); }, 1},
      {"filter", 1000, [](StripControls& c, double t) { c.setFilter(-1 + 2 * t); }, 10},
  };
  // Steps are compared from 90 ms after the tone starts, when every filter has settled.
  auto maxStep = [](const std::vector<float>& v) {
    float m = 0;
    for (size_t i = 2 * 4000; i < v.size(); i += 2) m = std::max(m, std::abs(v[i] - v[i - 2]));
    return m;
  };
  const size_t frames = 22050;
  std::vector<float> tone(frames);
  for (const auto& c : cases) {
    for (size_t i = 0; i < frames; ++i) {
      tone[i] =
          0.5f * static_cast<float>(std::sin(2 * std::numbers::pi * c.toneHz * double(i) / kRate));
    }
    // The signal's own steps: the control held still at points along the way.
    float own = 0;
    for (int k = 0; k <= 20; ++k) {
      StripControls held;
      c.set(held, k / 20.0);
      ChannelStrip strip;
      own = std::max(own, maxStep(Process(strip, held, tone)));
    }
    StripControls moving;
    c.set(moving, 0);
    ChannelStrip strip;
    std::vector<float> quiet(22050 * 2, 0.0f);
    strip.process(moving, quiet.data(), 22050);
    std::vector<float> io(frames * 2);
    for (size_t i = 0; i < frames; ++i) io[2 * i] = io[2 * i + 1] = tone[i];
    // Held for a while, then moved over 10 ms (441 frames) in a number of control changes.
    const uint32_t start = 4410, slice = 441 / static_cast<uint32_t>(c.steps);
    strip.process(moving, io.data(), start);
    uint32_t at = start;
    for (int s = 1; s <= c.steps; ++s) {
      c.set(moving, static_cast<double>(s) / c.steps);
      strip.process(moving, io.data() + size_t{at} * 2, slice);
      at += slice;
    }
    strip.process(moving, io.data() + size_t{at} * 2, static_cast<uint32_t>(frames) - at);
    EXPECT_LE(maxStep(io), own * 1.2f) << c.name;
  }
}

// The same music through the mixer without a strip, with a neutral strip, and with a strip
// that was set and then brought back to neutral.
TEST(ChannelStrip, NeutralStripLeavesTheMixBitExact) {
  const uint32_t bytes = 176400;
  std::vector<int16_t> music(bytes / 2);
  for (size_t k = 0; k < music.size() / 2; ++k) {
    const double t = static_cast<double>(k) / kRate;
    music[2 * k] = static_cast<int16_t>(9000 * std::sin(2 * std::numbers::pi * 220 * t) +
                                        2000 * std::sin(2 * std::numbers::pi * 5000 * t));
    music[2 * k + 1] = static_cast<int16_t>(7000 * std::sin(2 * std::numbers::pi * 330 * t));
  }
  auto render = [&](int mode) {
    ManualRig rig;
    auto controls = std::make_shared<StripControls>();
    std::vector<std::unique_ptr<SoundBuffer>> buffers;
    for (int i = 0; i < 2; ++i) {
      auto b = rig.make(Format(2, 16), bytes);
      Write(*b, 0, music.data(), bytes);
      b->setFrequency(i == 0 ? 44100 : 47628);
      b->setVolume(-300 * i);
      b->setCurrentPosition(static_cast<uint32_t>(i) * 40000);
      if (mode > 0) b->setStrip(controls);
      b->play(0, 0, DSBPLAY_LOOPING);
      buffers.push_back(std::move(b));
    }
    auto other = rig.make(Format(2, 16), bytes);  // a buffer of no deck: never on a strip
    Write(*other, 0, music.data(), bytes);
    other->play(0, 0, DSBPLAY_LOOPING);
    if (mode == 2) {
      controls->setEqDb(StripBand::Mid, -20);
      controls->setFilter(0.4);
      controls->setGainDb(3);
    }
    rig.render(8192);
    controls->setEqDb(StripBand::Mid, 0);
    controls->setFilter(0);
    controls->setGainDb(0);
    rig.render(22050);  // settles and fades out
    return rig.render(16384);
  };
  const auto plain = render(0);
  EXPECT_EQ(render(1), plain);
  EXPECT_EQ(render(2), plain);
}

}  // namespace
}  // namespace vx::audio
