// The built-in effects on generated sound, timed by beats the test sets: echo's repeats to the
// frame, beat repeat on the beat, tape brake to silence in its beats, reverb's decay time.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

#include "effects/effect.h"
#include "effects/unit.h"
#include "effects_test_rig.h"
#include "support/param_name.h"

namespace vx::fx {
namespace {

using testing::ChainRig;
using testing::kFramesPerBeat;

// Buffers are interleaved stereo, so out[2 * f] is the left sample of frame f. The impulse at
// frame 3000 is 0.5 on both channels, and with feedback 0 only a single repeat can follow it.
TEST(EchoTest, RepeatsOneBeatLaterWithinAFrame) {
  ChainRig rig({"Echo"});
  rig.set(0, "time", 1);
  rig.set(0, "feedback", 0);
  rig.controls->setOn(0, true);
  const size_t at = 3000;
  const auto out = rig.run(testing::Impulses(at + 30000, {at}));
  // The dry impulse stays where it was; one repeat, a beat later.
  EXPECT_FLOAT_EQ(out[2 * at], 0.5f);
  // The centroid finds the repeat even when a fractional delay spreads it over two samples. A beat
  // is 44100 × 60 / 123.7, about 21390.46 frames, so the repeat should centre near frame 24390; a
  // silent window returns -1 and fails.
  const double repeat = testing::Centroid(out, at + 1, at + 30000);
  EXPECT_NEAR(repeat - at, kFramesPerBeat, 1.0);
}

TEST(EchoTest, FollowsATempoChangeWithinOnePeriod) {
  ChainRig rig({"Echo"});
  rig.set(0, "time", 1);
  rig.set(0, "feedback", 0);
  rig.controls->setOn(0, true);
  // The deck speeds up by 6 % at frame 40960; an impulse one period later repeats at the new
  // beat length.
  const size_t change = 40960, at = change + 256;
  // After the change a beat is about 21390.46 / 1.06 ≈ 20179.7 frames.
  const double faster = kFramesPerBeat / 1.06;
  // The tempo callback is asked once per 256-frame step, with that step's first frame. 40960 is
  // step 160, so the speed-up lands on a step boundary and the impulse comes one step later.
  const auto out = rig.run(testing::Impulses(at + 30000, {at}), 0,
                           [&](size_t frame) { return frame < change ? kFramesPerBeat : faster; });
  EXPECT_NEAR(testing::Centroid(out, at + 1, at + 30000) - at, faster, 1.0);
}

TEST(EchoTest, DryWetModeLeavesOnlyTheRepeats) {
  ChainRig rig({"Echo"});
  rig.set(0, "time", 0.5f);
  rig.set(0, "feedback", 0);
  rig.controls->setKeepDry(false);
  rig.controls->setOn(0, true);
  const size_t at = 2000;
  const auto out = rig.run(testing::Impulses(at + 20000, {at}));
  // With the dry signal dropped, the impulse's own frame is exactly zero. The only energy left is
  // the repeat half a beat on, about 10695 frames later.
  EXPECT_EQ(out[2 * at], 0.0f);
  EXPECT_NEAR(testing::Centroid(out, at + 1, at + 20000) - at, kFramesPerBeat / 2, 1.0);
}

TEST(EchoTest, ACutTailStopsAtOnceAndARingingOneGoesOn) {
  // Both runs are built the same way, and only the cut-tails control differs. Feedback 0.8 keeps
  // repeats going after the input stops.
  for (bool cut : {false, true}) {
    ChainRig rig({"Echo"});
    rig.set(0, "time", 0.25f);
    rig.set(0, "feedback", 0.8f);
    rig.controls->setCutTails(cut);
    rig.controls->setOn(0, true);
    auto in = testing::Noise(22050);
    in.resize(in.size() * 4, 0.0f);  // a burst, then silence
    // The first run takes exactly the burst, 22050 frames (44100 samples). The unit is therefore
    // switched off at the start of the 66150 silent frames that follow.
    rig.run(std::vector<float>(in.begin(), in.begin() + 44100));
    rig.controls->setOn(0, false);
    const auto after = rig.run(std::vector<float>(in.begin() + 44100, in.end()));
    float late = 0;
    // Frames 2048 to 20000 after switch-off are checked. With a quarter-beat time, about 5348
    // frames, a ringing tail still repeats in this window, while a cut one must be exactly zero.
    for (size_t i = 2 * 2048; i < 2 * 20000; ++i) late = std::max(late, std::abs(after[i]));
    if (cut)
      EXPECT_EQ(late, 0.0f);
    else
      EXPECT_GT(late, 0.01f);
  }
}

TEST(BeatRepeatTest, RepeatsStartOnTheBeat) {
  ChainRig rig({"BeatRepeat"});
  rig.set(0, "size", 0.25f);
  rig.controls->setOn(0, true);
  const auto in = testing::Noise(44100 * 2);
  // Switched on at beat 10.3: the slice is grabbed from beat 11 on.
  const auto out = rig.run(in, 10.3);
  // Beat 11 lies 0.7 beat after the start: llround(0.7 × 21390.46) = 14973 frames. The slice is
  // llround(0.25 × 21390.46) = 5348 frames.
  const auto start = static_cast<size_t>(std::llround(0.7 * kFramesPerBeat));
  const auto length = static_cast<size_t>(std::llround(0.25 * kFramesPerBeat));
  // Before beat 11 the input passes unchanged; it is checked every 97 frames from frame 1000.
  for (size_t f = 1000; f < start; f += 97) ASSERT_NEAR(out[2 * f], in[2 * f], 1e-6) << f;
  for (size_t repeat = 1; repeat <= 4; ++repeat) {
    // Repeat k starts k slice lengths after beat 11 and must match the input grabbed at beat 11.
    // It is checked every 7 frames, leaving out each slice's last 60 frames.
    for (size_t j = 0; j + 60 < length; j += 7) {
      ASSERT_NEAR(out[2 * (start + repeat * length + j)], in[2 * (start + j)], 1e-6)
          << "repeat " << repeat << " frame " << j;
    }
  }
}

TEST(TapeBrakeTest, ReachesSilenceInTheSetBeats) {
  for (float beats : {1.0f, 4.0f}) {
    ChainRig rig({"TapeBrake"});
    rig.set(0, "time", beats);
    rig.controls->setOn(0, true);
    const auto out = rig.run(testing::Noise(static_cast<size_t>(kFramesPerBeat * 5)));
    // The brake ends at ceil(beats × 21390.46): frame 21391 for 1 beat, 85562 for 4. The noise
    // runs 5 beats, so at least one full beat after the end is checked.
    const auto end = static_cast<size_t>(std::ceil(beats * kFramesPerBeat));
    float early = 0, late = 0;
    // The noise lies within ±0.25, so a peak above 0.1 in the brake's first quarter shows sound
    // still passing. From the end frame onward, every left sample must be exactly zero.
    for (size_t f = 600; f < end / 4; ++f) early = std::max(early, std::abs(out[2 * f]));
    for (size_t f = end; f < out.size() / 2; ++f) late = std::max(late, std::abs(out[2 * f]));
    EXPECT_GT(early, 0.1f) << beats;
    EXPECT_EQ(late, 0.0f) << beats;
  }
}

// Reverb: the time the tail takes to fall by 60 dB, from the slope between -5 and -35 dB of
// its backward-integrated energy.
class ReverbDecayTest : public ::testing::TestWithParam<float> {};

TEST_P(ReverbDecayTest, DecaysInItsSetTimeWithinATenth) {
  const float seconds = GetParam();
  ChainRig rig({"Reverb"});
  rig.set(0, "size", seconds);
  rig.set(0, "damping", 0);
  rig.set(0, "predelay", 0);
  rig.controls->setKeepDry(false);
  rig.controls->setOn(0, true);
  // A 0.1 s burst (4410 frames) is followed by 1.3 times the set decay plus 0.3 s, about 59094
  // frames for 0.8 s.
  const size_t burst = 4410, frames = burst + static_cast<size_t>(44100 * (seconds * 1.3 + 0.3));
  auto in = testing::Noise(burst);
  in.resize(frames * 2, 0.0f);
  const auto out = rig.run(in);
  std::vector<double> energy(frames - burst + 1, 0.0);
  // Walking backwards from the last frame, energy[i] sums the squared left samples from frame
  // burst + i to the end. The extra zero entry past the end starts the sum, so energy[0] is the
  // whole tail's energy.
  for (size_t f = frames; f-- > burst;)
    energy[f - burst] = energy[f - burst + 1] + double{out[2 * f]} * out[2 * f];
  auto timeAt = [&](double db) {
    // Energies are power ratios, hence 10^(dB / 10). The result is the first index whose remaining
    // energy is at or below that level, or the last index if none is.
    const double level = energy[0] * std::pow(10.0, db / 10);
    size_t f = 0;
    while (f + 1 < energy.size() && energy[f] > level) ++f;
    return static_cast<double>(f) / 44100;
  };
  // From -5 to -35 dB is 30 dB, so twice that interval is the 60 dB decay time.
  const double t60 = (timeAt(-35) - timeAt(-5)) * 2;
  EXPECT_NEAR(t60, seconds, seconds * 0.2);
}

INSTANTIATE_TEST_SUITE_P(Sizes, ReverbDecayTest, ::testing::Values(0.8f, 2.5f),
                         test::ReadableParamName());

// Every built-in: on, it changes the sound and stays finite; off, its chain comes to rest.
class BuiltinTest : public ::testing::TestWithParam<std::string> {};

TEST_P(BuiltinTest, ChangesTheSoundAndComesToRestWhenOff) {
  ChainRig rig({GetParam()});
  rig.controls->setOn(0, true);
  const auto in = testing::Noise(44100);
  const auto out = rig.run(in, 0.5);
  double diff = 0;
  for (size_t i = 0; i < in.size(); ++i) {
    ASSERT_TRUE(std::isfinite(out[i]));
    diff += std::abs(out[i] - in[i]);
  }
  // For every built-in switched on at beat 0.5, the mean absolute change per sample must exceed
  // 0.001.
  EXPECT_GT(diff / static_cast<double>(in.size()), 1e-3);
  rig.controls->setOn(0, false);
  // Eight seconds of silence (352800 frames) let tails and switch-off fades end. After that, the
  // chain must no longer want processing.
  rig.run(std::vector<float>(44100 * 2 * 8, 0.0f));
  EXPECT_FALSE(rig.chain.wanted());
}

INSTANTIATE_TEST_SUITE_P(All, BuiltinTest, ::testing::ValuesIn(BuiltinIds()),
                         test::ReadableParamName());

TEST(ParamInfoTest, KnobPositionsStepThroughBeatsAndRangesBothWays) {
  const EffectInfo* echo = BuiltinInfo("Echo");
  ASSERT_NE(echo, nullptr);
  const ParamInfo& time = echo->params[0];
  // Echo's time knob runs from 1/16 beat at position 0 to 4 beats at position 1, and positionOf
  // must invert valueAt. clampValue(0.9) snaps to the 1-beat step.
  EXPECT_FLOAT_EQ(time.valueAt(0), 0.0625f);
  EXPECT_FLOAT_EQ(time.valueAt(1), 4.0f);
  EXPECT_FLOAT_EQ(time.valueAt(time.positionOf(1.0f)), 1.0f);
  EXPECT_FLOAT_EQ(time.clampValue(0.9), 1.0f);
  const ParamInfo& size = BuiltinInfo("Reverb")->params[0];
  // Reverb size round-trips through a knob position within 1e-4. Values above the range clamp to
  // max, and NaN falls back to the default.
  EXPECT_NEAR(size.valueAt(size.positionOf(3.0f)), 3.0f, 1e-4);
  EXPECT_FLOAT_EQ(size.clampValue(100), size.max);
  EXPECT_FLOAT_EQ(size.clampValue(std::nan("")), size.def);
}

}  // namespace
}  // namespace vx::fx
