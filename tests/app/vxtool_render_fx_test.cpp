// The effect units through vxtool render and the whole engine: timed by the deck's analysed
// beats at its live speed, and out of the way to the sample when they do nothing.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>

#include "render_fixtures.h"

namespace vx {
namespace {

using namespace test;  // the render fixtures

constexpr double kBpm = 123.7;
constexpr double kBeatSeconds = 60.0 / kBpm;
constexpr double kFirstBeat = 0.25;

// The centre of the energy of a lone sound between two frames.
double EnergyCentre(const std::vector<int16_t>& s, size_t from, size_t to) {
  double sum = 0, weighted = 0;
  for (size_t i = from; i < to && i < s.size(); ++i) {
    const double e = static_cast<double>(s[i]) * s[i];
    sum += e;
    weighted += e * static_cast<double>(i);
  }
  return sum > 0 ? weighted / sum : -1;
}

// The loudest sample between two frames.
size_t Loudest(const std::vector<int16_t>& s, size_t from, size_t to) {
  size_t best = from;
  for (size_t i = from; i < to && i < s.size(); ++i)
    if (std::abs(s[i]) > std::abs(s[best])) best = i;
  return best;
}

struct Render {
  TempDir dir;
  std::string log;
  std::vector<int16_t> left;
  // Renders deck A playing a 123.7 BPM click track (with single-sample markers) from 0.5 s.
  bool run(const std::string& lines, double end, const std::vector<double>& markers = {}) {
    WriteClickWav(dir.file("clicks.wav"), 40, kBpm, kFirstBeat, 8000,
                  markers);  // long enough to analyse
    dir.Write("set.txt", "0 A open clicks.wav\n0.5 A PlayPause\n" + lines + "end " +
                             std::to_string(end) + "\n");
    std::string out;
    const int status =
        RunTool(dir.file("set.txt") + " -o " + dir.file("out") + " --log " + dir.file("log"), &out);
    EXPECT_EQ(status, 0) << out;
    log = TempDir::Read(dir.file("log"));
    left = LeftChannel(dir.file("out-1.wav"));
    return status == 0 && log.find("A analysis bpm 123.70") != std::string::npos;
  }
};

// Echo at one beat, no feedback: each marker is heard again one beat later at the deck's speed,
// within one frame; after a pitch change the next marker's repeat is at the new beat length.
TEST(RenderFxTest, EchoRepeatsOneBeatLaterAndFollowsTheTempo) {
  Render r;
  // Markers half way between beats, where the knocks have died away.
  const double before = kFirstBeat + 6.5 * kBeatSeconds, after = kFirstBeat + 16.5 * kBeatSeconds;
  ASSERT_TRUE(
      r.run("0.2 A Fx 1 1 Echo\n0.2 A FxParam 1 1 time 1\n0.2 A FxParam 1 1 feedback 0\n"
            "0.2 A FxAssign 1 A 1\n0.3 A FxOn 1 1 1\n7.9 A SetPitch 600\n",
            12, {before, after}))
      << r.log;
  const double speed = std::lround(44100 * 1.06) / 44100.0;  // whole hertz
  struct Case {
    double trackSeconds, speed, approxOutput;
  };
  const Case cases[] = {{before, 1.0, 0.5 + before}, {after, speed, 7.9 + (after - 7.4) / speed}};
  for (const Case& c : cases) {
    const auto guess = static_cast<size_t>(c.approxOutput * 44100);
    const size_t dry = Loudest(r.left, guess - 8000, guess + 8000);
    const double dryAt = EnergyCentre(r.left, dry - 40, dry + 40);
    const double beat = kBeatSeconds * 44100 / c.speed;
    const auto near = static_cast<size_t>(dryAt + beat);
    const size_t wet = Loudest(r.left, near - 200, near + 200);
    const double wetAt = EnergyCentre(r.left, wet - 40, wet + 40);
    EXPECT_NEAR(wetAt - dryAt, beat, 1.0) << "marker at " << c.trackSeconds << " s";
  }
}

// Units set up but every slot off, or on at mix 0, leave the output as it is without them.
TEST(RenderFxTest, EverySlotOffOrMixAtZeroIsTheDryOutputToTheSample) {
  const std::string setup =
      "0.2 A Fx 1 1 Echo\n0.2 A Fx 1 2 Reverb\n0.2 A Fx 2 1 Flanger\n0.2 A FxAssign 1 A 1\n"
      "0.2 A FxAssign 2 MAIN 1\n";
  Render plain, off, zero;
  ASSERT_TRUE(plain.run("", 4));
  ASSERT_TRUE(off.run(setup, 4));
  ASSERT_TRUE(zero.run(setup + "0.3 A FxMix 1 0\n0.3 A FxMix 2 0\n1 A FxOn 1 1 1\n"
                               "1 A FxOn 1 2 1\n1 A FxOn 2 1 1\n",
                       4));
  EXPECT_EQ(off.left, plain.left);
  EXPECT_EQ(zero.left, plain.left);
}

// Beat repeat of half a beat switched on between beats: from the next beat on the knock of
// that beat comes back every half beat, on the grid of the deck's beats.
TEST(RenderFxTest, BeatRepeatRepeatsFromTheNextBeat) {
  Render r;
  ASSERT_TRUE(
      r.run("0.2 A Fx 1 1 BeatRepeat\n0.2 A FxParam 1 1 size 0.5\n0.2 A FxAssign 1 A 1\n"
            "3.1 A FxOn 1 1 1\n",
            6))
      << r.log;
  const auto onsets = Onsets(r.left);
  // The knocks' grid in the output, from those heard before the unit came on.
  std::vector<size_t> plain;
  for (size_t t : onsets)
    if (t > 44100 && t < 3 * 44100) plain.push_back(t);
  ASSERT_GE(plain.size(), 3u);
  const double beat = kBeatSeconds * 44100;
  const double grid = static_cast<double>(plain.back());
  size_t repeats = 0;
  double worst = 0;
  for (size_t t : onsets) {
    if (t < 3.3 * 44100) continue;
    const double halves = (static_cast<double>(t) - grid) / (beat / 2);
    worst = std::max(worst, std::abs(halves - std::round(halves)) * beat / 2);
    ++repeats;
  }
  EXPECT_GE(repeats, 10u);  // 2.7 s of half beats
  EXPECT_LE(worst, 0.0005 * 44100) << "frames off the half-beat grid at worst";
}

// Tape brake over two beats: silence from two beats after it is switched on.
TEST(RenderFxTest, TapeBrakeIsSilentAfterItsBeats) {
  Render r;
  ASSERT_TRUE(
      r.run("0.2 A Fx 3 1 TapeBrake\n0.2 A FxParam 3 1 time 2\n0.2 A FxAssign 3 MAIN 1\n"
            "2 A FxOn 3 1 1\n",
            5))
      << r.log;
  const auto silentFrom = static_cast<size_t>((2 + 2 * kBeatSeconds + 0.03) * 44100);
  EXPECT_TRUE(std::all_of(r.left.begin() + static_cast<long>(silentFrom), r.left.end(),
                          [](int16_t v) { return v == 0; }));
  const auto braking = static_cast<size_t>((2 + 0.1) * 44100);
  EXPECT_GT(*std::max_element(r.left.begin() + static_cast<long>(braking),
                              r.left.begin() + static_cast<long>(braking + 22050)),
            1000);
}

TEST(RenderFxTest, BadEffectCommandsAreRefusedOrLogged) {
  TempDir dir;
  for (const char* line : {"1 A Fx 5 1 Echo\n", "1 A FxOn 1 4 1\n", "1 A FxAssign 1 C 1\n",
                           "1 A FxMix 1 2\n", "1 A FxParam 1 1 time soon\n"}) {
    dir.Write("bad.txt", line);
    std::string out;
    EXPECT_EQ(RunTool(dir.file("bad.txt") + " -o " + dir.file("x"), &out), 2) << line;
    EXPECT_NE(out.find("line 1"), std::string::npos) << out;
  }
  WriteToneWav(dir.file("tone.wav"), 1, 440);
  dir.Write("soft.txt",
            "0 A open tone.wav\n0 A Fx 1 1 Wobble\n0 A FxParam 1 1 time 1\n"
            "0 A Fx 1 2 http://example.invalid/none\nend 0.5\n");
  std::string out;
  ASSERT_EQ(
      RunTool(dir.file("soft.txt") + " -o " + dir.file("y") + " --log " + dir.file("log"), &out), 0)
      << out;
  const std::string log = TempDir::Read(dir.file("log"));
  for (const char* text : {"A error Fx no effect named 'Wobble'", "A error FxParam unit 1 slot 1",
                           "A error Fx no LV2 plugin http://example.invalid/none"})
    EXPECT_NE(log.find(text), std::string::npos) << text << "\n" << log;
}

}  // namespace
}  // namespace vx
