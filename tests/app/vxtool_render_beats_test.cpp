// The beat tools through the whole engine, on rendered audio: a click track at 174 BPM (a beat of
// 15 206.897 frames, so every seam is rounded) whose knocks each have their own level, so that
// each knock heard tells which beat of the track it is and which frame of the track it started
// on.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <map>
#include <sstream>

#include "engine/beat_rules.h"
#include "render_fixtures.h"
#include "support/temp_dir.h"

namespace vx {
namespace {

using namespace test;  // the render fixtures

constexpr double kBpm = 174;
constexpr double kFirst = 0.3;   // seconds
constexpr double kSeconds = 20;  // under 60 beats: every knock's level is its own
constexpr double kStep = 1.035;  // level ratio of neighbouring beats
constexpr int kKnockFrames = 2646;

double BeatFrames() {
  return 44100 * 60 / kBpm;
}

// Beat i knocks at 2500 * 1.035^i.
void WriteCodedClicks(const std::string& path) {
  const int frames = static_cast<int>(44100 * kSeconds);
  std::vector<int16_t> pcm(static_cast<size_t>(frames) * 2, 0);
  int i = 0;
  for (double beat = kFirst * 44100; beat < frames; beat += BeatFrames(), ++i) {
    const long at = std::lround(beat);
    const double level = 2500 * std::pow(kStep, i);
    for (int n = 0; n < kKnockFrames && at + n < frames; ++n) {
      const double t = n / 44100.0;
      const double v = level * std::exp(-t / 0.012) *
                       (0.6 * std::sin(2 * M_PI * 90 * t) + 0.4 * std::sin(2 * M_PI * 2500 * t));
      pcm[static_cast<size_t>(at + n) * 2] = pcm[static_cast<size_t>(at + n) * 2 + 1] =
          static_cast<int16_t>(std::lround(v));
    }
  }
  WriteWav(path, pcm);
}

struct Knock {
  int64_t frame;      // where the knock's first loud sample is
  double peak;        // its loudest sample
  int beat = -1;      // which beat of the track it is
  int64_t start = 0;  // the frame of the output on which that beat began
};

// The knocks of a 16-bit stereo WAV's left channel, read a piece at a time (a render of half an
// hour needs no memory for itself): the first sample at `threshold` after 50 ms of quiet.
std::vector<Knock> Knocks(const std::string& path, double threshold) {
  std::ifstream in(path, std::ios::binary);
  in.seekg(44);
  std::vector<Knock> knocks;
  std::vector<char> chunk(1 << 22);
  int64_t frame = 0, quiet = 0, peakLeft = 0;
  while (in) {
    in.read(chunk.data(), static_cast<std::streamsize>(chunk.size()));
    const auto got = static_cast<size_t>(in.gcount());
    for (size_t i = 0; i + 3 < got; i += 4, ++frame) {
      const int v = std::abs(static_cast<int16_t>(static_cast<uint8_t>(chunk[i]) |
                                                  (static_cast<uint8_t>(chunk[i + 1]) << 8)));
      if (peakLeft > 0) {
        knocks.back().peak = std::max<double>(knocks.back().peak, v);
        --peakLeft;
      }
      if (v >= threshold) {
        if (quiet >= 2205) {
          knocks.push_back({frame, double(v)});
          peakLeft = 400;
        }
        quiet = 0;
      } else {
        ++quiet;
      }
    }
  }
  return knocks;
}

// The track's beats: where each begins, and its knock's level.
struct Track {
  std::string path;
  std::vector<int64_t> starts;
  std::vector<Knock> knocks;

  // The knocks of an output, each told its beat and where that beat began. The deck plays at
  // its own volume (the output's first knock, the track's first beat, gives the scale), and a
  // louder knock crosses the threshold sooner: the track's knocks are found again at the scaled
  // threshold, so that the onset of a knock heard lies as far from its beat's start.
  std::vector<Knock> Heard(const std::string& output) const {
    std::vector<Knock> out = Knocks(output, 1500);
    EXPECT_FALSE(out.empty()) << output;
    if (out.empty()) return out;
    const double scale = out[0].peak / knocks[0].peak;
    const std::vector<Knock> scaled = Knocks(path, 1500 / scale);
    EXPECT_EQ(scaled.size(), starts.size());
    for (Knock& k : out) {
      double bestError = 1e9;
      for (size_t i = 0; i < scaled.size() && i < starts.size(); ++i) {
        const double e = std::abs(std::log(k.peak / (scale * scaled[i].peak)));
        if (e < bestError) {
          bestError = e;
          k.beat = static_cast<int>(i);
        }
      }
      EXPECT_LT(bestError, std::log(kStep) / 3) << "a knock of no beat at " << k.frame;
      const auto b = static_cast<size_t>(k.beat);
      k.start = k.frame - (scaled[b].frame - starts[b]);
    }
    return out;
  }
  // The output frame less the track frame it plays.
  int64_t Offset(const Knock& k) const { return k.start - starts[static_cast<size_t>(k.beat)]; }
};

struct Rendered {
  std::vector<Knock> out;  // first output
  std::vector<Knock> out2;
  std::string log;
  beats::Grid grid;  // deck A's, as the render logged it
};

class RenderBeatsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    track.path = dir.file("clicks.wav");
    WriteCodedClicks(track.path);
    track.knocks = Knocks(track.path, 1500);
    for (double beat = kFirst * 44100; beat < 44100 * kSeconds; beat += BeatFrames())
      track.starts.push_back(std::lround(beat));
    ASSERT_GE(track.starts.size(), 57u);
    ASSERT_EQ(track.knocks.size(), track.starts.size());
  }

  Rendered Render(const std::string& lines, double end, bool twoDecks = false) {
    Rendered r;
    // The grid is given, as a DJ corrects it: these are tests of the tools, not of the analysis.
    const std::string grid = " Grid " + std::to_string(kFirst) + " " + std::to_string(kBpm) + "\n";
    dir.Write("set.txt", std::string(twoDecks ? "mode 5\n0 B open clicks.wav\n0 B" + grid : "") +
                             "0 A open clicks.wav\n0 A" + grid + lines + "end " +
                             std::to_string(end) + "\n");
    std::string out;
    EXPECT_EQ(
        RunTool(dir.file("set.txt") + " -o " + dir.file("out") + " --log " + dir.file("log.txt"),
                &out),
        0)
        << out;
    r.log = TempDir::Read(dir.file("log.txt"));
    r.out = track.Heard(dir.file("out-1.wav"));
    if (twoDecks) r.out2 = track.Heard(dir.file("out-2.wav"));
    // The grid the deck counts: the one the script set after the analysis'.
    const size_t at = r.log.rfind("A grid frames ");
    EXPECT_NE(at, std::string::npos) << r.log;
    if (at != std::string::npos) {
      std::istringstream s(r.log.substr(at + 14));
      s >> r.grid.firstBeat >> r.grid.beatFrames;
      r.grid.downbeat = r.grid.firstBeat;
    }
    EXPECT_NEAR(r.grid.beatFrames, BeatFrames(), 1e-5);
    EXPECT_NEAR(r.grid.firstBeat, kFirst * 44100, 1e-5);
    return r;
  }

  void ExpectResult(const Rendered& r, const std::string& line) {
    EXPECT_NE(r.log.find(line), std::string::npos) << line << "\n" << r.log;
  }

  TempDir dir;
  Track track;
};

// A 4-beat loop set with quantize repeats a thousand times: every repetition's first knock
// is heard where the rounded seams put it, and the thousandth within a frame of the grid.
TEST_F(RenderBeatsTest, AFourBeatLoopRepeatsAThousandTimesOnTheGrid) {
  const double loopSeconds = 4 * 60 / kBpm;
  const Rendered r =
      Render("0.5 A PlayPause\n1 A Quantize 1\n2.1 A BeatLoop 4\n", 2.1 + 1002 * loopSeconds);
  ExpectResult(r, "A result BeatLoop 1");
  // The loop: four beats of the track, from the one at or before the point heard when it
  // was set, repeating from 3 s on.
  int first = 1000, last = -1;
  size_t looped = 0;
  for (const Knock& k : r.out) {
    if (k.frame < 3 * 44100) continue;
    const int beat = k.beat;
    ASSERT_GE(beat, 0) << "a knock of no beat at " << k.frame;
    first = std::min(first, beat);
    last = std::max(last, beat);
    ++looped;
  }
  ASSERT_GE(looped, 4000u);
  EXPECT_EQ(last - first, 3);
  // Each repetition's first knock, the first of them heard before the loop began.
  std::vector<int64_t> starts;
  for (const Knock& k : r.out)
    if (k.beat == first) starts.push_back(k.frame);
  ASSERT_GE(starts.size(), 1001u);
  const double startBeat = std::round(r.grid.BeatAt(double(track.starts[size_t(first)])));
  const beats::Loop loop{r.grid.FrameOf(startBeat), 4 * r.grid.beatFrames};
  int64_t worst = 0;
  for (size_t k = 1; k < starts.size(); ++k) {
    const int64_t heard = starts[k] - starts[0];
    const int64_t seams = loop.Seam(int64_t(k));
    worst = std::max(worst, std::abs(heard - seams));
    // On the exact grid: k loops of four fractional beats, within a frame.
    EXPECT_LE(std::abs(double(heard) - double(k) * loop.length), 1.0) << "repeat " << k;
  }
  EXPECT_EQ(worst, 0) << "frames between the seams heard and the seams of the rules";
  // Without the carry 1000 repeats would be 1000 * 0.588 frames off.
  EXPECT_NE(std::floor(loop.length), loop.length);
}

// Every knock heard between `from` and `to` (seconds of the output) follows the one before by a
// beat of the track, to the frame: nothing stumbled.
void ExpectEvenBeats(const std::vector<Knock>& out, double from, double to) {
  int checked = 0;
  for (size_t i = 1; i < out.size(); ++i) {
    if (out[i - 1].frame < from * 44100 || out[i].frame > to * 44100) continue;
    const int64_t gap = out[i].start - out[i - 1].start;
    EXPECT_LE(std::abs(double(gap) - BeatFrames()), 1.0) << "knock at " << out[i].frame;
    ++checked;
  }
  EXPECT_GE(checked, static_cast<int>((to - from) * kBpm / 60) - 2);
}

// Halving an 8-beat loop at its sixth beat keeps the half that plays: the beats go on to the
// eighth and back to the fifth, never off the beat.
TEST_F(RenderBeatsTest, HalvingAnEightBeatLoopAtBeatSixKeepsThePhase) {
  // Heard at 2.1 s: beat 3.8 of the track, so the loop holds beats 3 to 10; at 4.0 s the
  // loop plays its beat 6.3 (beat 9.3 of the track).
  const Rendered r =
      Render("0.5 A PlayPause\n1 A Quantize 1\n2.1 A BeatLoop 8\n4.0 A LoopHalve\n", 9);
  ExpectResult(r, "A result BeatLoop 1");
  ExpectResult(r, "A result LoopHalve 1");
  ExpectEvenBeats(r.out, 1, 9);
  std::map<int, int> heard;
  for (const Knock& k : r.out)
    if (k.frame > 4.6 * 44100) ++heard[k.beat];
  ASSERT_EQ(heard.size(), 4u);
  EXPECT_EQ(heard.begin()->first, 7);
  EXPECT_EQ(heard.rbegin()->first, 10);
}

// A roll of one beat held for 1.8 s: the beat repeats, and on release the track goes on at the
// frame it would have reached without the roll.
TEST_F(RenderBeatsTest, ARollReleasedReturnsToTheSlipPositionToTheFrame) {
  const Rendered r =
      Render("0.5 A PlayPause\n1 A Quantize 1\n2.1 A LoopRoll 1\n3.9 A LoopRollOff\n", 12);
  ExpectResult(r, "A result LoopRoll 1");
  ExpectResult(r, "A result LoopRollOff 1");
  std::vector<int64_t> before, after;
  std::map<int, int> rolled;
  for (const Knock& k : r.out) {
    const int64_t offset = track.Offset(k);
    if (k.frame < 2 * 44100) before.push_back(offset);
    if (k.frame > 4.3 * 44100) after.push_back(offset);
    if (k.frame > 2.4 * 44100 && k.frame < 3.8 * 44100) ++rolled[k.beat];
  }
  ASSERT_GE(before.size(), 3u);
  ASSERT_GE(after.size(), 20u);
  EXPECT_EQ(rolled.size(), 1u) << "one beat repeats while the roll is held";
  EXPECT_GE(rolled.begin()->second, 3);
  for (int64_t offset : after) EXPECT_EQ(offset, before.front());
}

// A jump of 32 beats lands 32 beats of the grid later, to the frame.
TEST_F(RenderBeatsTest, AJumpOfThirtyTwoBeatsIsExact) {
  const Rendered r = Render("0.5 A PlayPause\n2.1 A BeatJump 32\n", 6);
  ExpectResult(r, "A result BeatJump 1");
  std::vector<int64_t> before, after;
  for (const Knock& k : r.out) {
    const int64_t played = track.Offset(k);
    if (k.frame < 2 * 44100) before.push_back(played);
    if (k.frame > 2.4 * 44100) {
      after.push_back(played);
      EXPECT_GE(k.beat, 36);
    }
  }
  ASSERT_GE(before.size(), 3u);
  ASSERT_GE(after.size(), 8u);
  for (int64_t p : after) EXPECT_EQ(p, after.front());
  const double jumped = double(before.front() - after.front());
  EXPECT_LE(std::abs(jumped - 32 * r.grid.beatFrames), 0.5) << "frames jumped";
  ExpectEvenBeats(r.out, 1, 6);
}

// A hot cue set with quantize between two beats is on the nearer beat to the frame; going to
// it later keeps the beat going.
TEST_F(RenderBeatsTest, AQuantizedHotCueLandsOnTheBeat) {
  // At 2.25 s the track is at beat 4.2.
  const Rendered r =
      Render("0.5 A PlayPause\n1 A Quantize 1\n2.25 A HotCue 1 set\n5.13 A HotCue 1 go\n", 8);
  ExpectResult(r, "A result HotCue 1 go 1");
  const size_t at = r.log.find("A result HotCue 1 set 1 at ");
  ASSERT_NE(at, std::string::npos) << r.log;
  const int64_t cue = std::stoll(r.log.substr(at + 27));
  EXPECT_LE(std::abs(double(cue) - r.grid.FrameOf(4)), 0.5) << "on beat 4 of the grid";
  EXPECT_EQ(cue, track.starts[4]) << "where beat 4 of the track begins";
  ExpectEvenBeats(r.out, 1, 8);
  bool jumpedBack = false;
  for (size_t i = 1; i < r.out.size(); ++i) {
    const int now = r.out[i].beat, before = r.out[i - 1].beat;
    if (now < before) {
      jumpedBack = true;
      EXPECT_TRUE(now == 4 || now == 5) << now;
    }
  }
  EXPECT_TRUE(jumpedBack);
}

// With quantize a deck started while the other plays starts in its phase: their knocks within
// 1 ms of each other, though it was stopped a third of a beat out.
TEST_F(RenderBeatsTest, AQuantizedStartJoinsThePhaseOfTheDeckPlaying) {
  const Rendered r = Render("0.5 A PlayPause\n1 B Quantize 1\n3.37 B PlayPause\n", 10, true);
  std::vector<int64_t> a;
  for (const Knock& k : r.out) a.push_back(k.start);
  int checked = 0;
  int64_t worst = 0;
  for (const Knock& k : r.out2) {
    if (k.frame < 3.5 * 44100) continue;
    const int64_t b = k.start;
    const auto next = std::lower_bound(a.begin(), a.end(), b);
    int64_t d = next == a.end() ? INT64_MAX : *next - b;
    if (next != a.begin()) d = std::min(d, b - *(next - 1));
    worst = std::max(worst, d);
    ++checked;
  }
  EXPECT_GE(checked, 15);
  EXPECT_LE(worst, 44) << "frames between the decks' beats at worst";
}

TEST_F(RenderBeatsTest, BadBeatCommandsAreRefusedWithTheirLine) {
  for (const char* line : {"1 A BeatLoop 3\n", "1 A LoopRoll 0\n", "1 A BeatLoop 128\n",
                           "1 A HotCue 9 go\n", "1 A HotCue 1 jump\n", "1 A Quantize 2\n",
                           "1 A BeatJump x\n", "1 A Slip on\n", "1 A LoopMove 1/0\n"}) {
    dir.Write("bad.txt", line);
    std::string out;
    EXPECT_EQ(RunTool(dir.file("bad.txt") + " -o " + dir.file("x"), &out), 2) << line;
    EXPECT_NE(out.find("line 1"), std::string::npos) << out;
  }
}

}  // namespace
}  // namespace vx
