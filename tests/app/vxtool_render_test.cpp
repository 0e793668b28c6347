// vxtool render, run as users run it: a script in, WAV files and an event log out.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <fstream>

#include "render_fixtures.h"
#include "support/temp_dir.h"

namespace vx {
namespace {

using namespace test;  // the render fixtures

int RisingCrossings(const std::vector<int16_t>& s, size_t from, size_t to) {
  int n = 0;
  for (size_t i = from + 1; i < to && i < s.size(); ++i) n += (s[i - 1] < 0 && s[i] >= 0);
  return n;
}

TEST(VxtoolRenderTest, RendersEachDeviceAndLogsEvents) {
  TempDir dir;
  WriteToneWav(dir.file("a tone.wav"), 3, 1000);
  WriteToneWav(dir.file("b.wav"), 3, 500);
  dir.Write("set.txt",
            "# deck A to device 1, deck B to device 2\n"
            "mode 5\n"
            "0 A open a tone.wav\n"
            "0 B open b.wav\n"
            "0.5 A PlayPause\n"
            "0.5 A SetPitch 800   # +8 %\n"
            "1.0 B PlayPause\n"
            "1.2 B posplay 101\n"
            "end 3\n");
  std::string out;
  ASSERT_EQ(
      RunTool(dir.file("set.txt") + " -o " + dir.file("out") + " --log " + dir.file("log.txt"),
              &out),
      0)
      << out;
  const auto one = LeftChannel(dir.file("out-1.wav"));
  const auto two = LeftChannel(dir.file("out-2.wav"));
  // Outputs render whole periods of 512 frames.
  ASSERT_NEAR(static_cast<double>(one.size()), 3 * 44100, 512);
  ASSERT_EQ(two.size(), one.size());
  EXPECT_EQ(RisingCrossings(one, 0, 22000), 0) << "silent before A starts";
  EXPECT_NEAR(RisingCrossings(one, 44100, 88200), 1080, 2) << "A at +8 %";
  EXPECT_EQ(RisingCrossings(two, 0, 44000), 0);
  EXPECT_NEAR(RisingCrossings(two, 88200 - 2000, 132300 - 2000), 500, 2)
      << "B on the second device";

  const std::string log = TempDir::Read(dir.file("log.txt"));
  for (const char* line : {"0.0000 A result open 1\n", "0.0000 B state 18\n",
                           "0.5000 A state 262\n", "1.2000 B result posplay 0\n"}) {
    EXPECT_NE(log.find(line), std::string::npos) << line << "\n" << log;
  }
}

double Rms(const std::vector<int16_t>& s, size_t from, size_t to) {
  double e = 0;
  for (size_t i = from; i < to && i < s.size(); ++i) e += static_cast<double>(s[i]) * s[i];
  return std::sqrt(e / static_cast<double>(to - from));
}

// The deck's channel strip from a script: neutral settings leave the output as it is without
// them, sample for sample; set ones change the level of a 1 kHz tone as the stage should.
TEST(VxtoolRenderTest, ChannelStripCommandsReachTheDeck) {
  TempDir dir;
  WriteToneWav(dir.file("tone.wav"), 2, 1000);
  auto render = [&](const std::string& name, const std::string& strip) {
    dir.Write(name + ".txt", "0 A open tone.wav\n0.1 A PlayPause\n" + strip + "end 1.5\n");
    std::string out;
    EXPECT_EQ(RunTool(dir.file(name + ".txt") + " -o " + dir.file(name), &out), 0) << out;
    return LeftChannel(dir.file(name + "-1.wav"));
  };
  const auto plain = render("plain", "");
  EXPECT_EQ(render("neutral", "0.3 A Gain 0\n0.3 A Eq LOW 0\n0.3 A Kill MID 0\n0.3 A Filter 0\n"),
            plain);
  // A stage set for a while and put back: faded out to the plain output by 1.1 s.
  const auto back =
      render("back", "0.3 A Eq HIGH -10\n0.3 A Filter -0.5\n0.6 A Eq HIGH 0\n0.6 A Filter 0\n");
  ASSERT_EQ(back.size(), plain.size());
  EXPECT_TRUE(std::equal(back.begin() + 48510, back.end(), plain.begin() + 48510));
  EXPECT_FALSE(std::equal(back.begin(), back.end(), plain.begin()));
  struct Case {
    const char* name;
    const char* strip;
    double lowDb, highDb;  // level 0.8 s to 1.2 s against the plain output
  };
  const Case cases[] = {{"gain", "0.5 A Gain -6\n", -6.1, -5.9},
                        {"kill", "0.5 A Kill MID 1\n", -200, -40},
                        {"eq", "0.5 A Eq MID 6\n", 5.5, 6.1},
                        {"highpass", "0.5 A Filter 1\n", -200, -30},
                        {"lowpass", "0.5 A Filter -0.2\n", -1, 1.5}};
  const double reference = Rms(plain, 35280, 52920);
  for (const auto& c : cases) {
    const double db = 20 * std::log10(Rms(render(c.name, c.strip), 35280, 52920) / reference);
    EXPECT_GE(db, c.lowDb) << c.name;
    EXPECT_LE(db, c.highDb) << c.name;
  }
}

// Two click tracks of 120 and 126 BPM with unrelated first beats: after SYNC deck B's knocks
// fall within 1 ms of deck A's for five minutes while deck A's pitch swings by 4 % either way.
TEST(VxtoolRenderTest, SyncKeepsTheBeatsTogetherWhileTheOtherPitchMoves) {
  TempDir dir;
  WriteClickWav(dir.file("a.wav"), 320, 120, 0.37);
  WriteClickWav(dir.file("b.wav"), 320, 126, 0.81);
  std::string script =
      "mode 5\n0 A open a.wav\n0 B open b.wav\n0.5 A PlayPause\n"
      "1.3 B PlayPause\n3 B Sync\n";
  for (int step = 0; step <= 600; ++step) {
    const double t = 4 + step * 0.5;
    script += std::to_string(t) + " A SetPitch " +
              std::to_string(std::lround(400 * std::sin(2 * M_PI * (t - 4) / 100))) + "\n";
  }
  script += "end 310\n";
  dir.Write("sync.txt", script);
  std::string out;
  ASSERT_EQ(
      RunTool(dir.file("sync.txt") + " -o " + dir.file("out") + " --log " + dir.file("log"), &out),
      0)
      << out;
  const std::string log = TempDir::Read(dir.file("log"));
  for (const char* line :
       {"A analysis bpm 120.00\n", "B analysis bpm 126.00\n", "3.0000 B result Sync engaged\n"}) {
    EXPECT_NE(log.find(line), std::string::npos) << line << "\n" << log.substr(0, 2000);
  }
  const auto a = Onsets(LeftChannel(dir.file("out-1.wav")));
  const auto b = Onsets(LeftChannel(dir.file("out-2.wav")));
  size_t checked = 0, worst = 0;
  for (size_t t : a) {
    if (t < 20 * 44100 || t > 305 * 44100) continue;
    const auto next = std::lower_bound(b.begin(), b.end(), t);
    size_t d = next == b.end() ? SIZE_MAX : *next - t;
    if (next != b.begin()) d = std::min(d, t - *(next - 1));
    worst = std::max(worst, d);
    ++checked;
  }
  EXPECT_GT(checked, 560u);  // about 285 s at 115 to 125 BPM
  EXPECT_LE(worst, 44u) << "samples between the decks' knocks at worst";
  EXPECT_NEAR(static_cast<double>(b.size()), static_cast<double>(a.size()), 8);
}

// Key lock from a script, through the whole engine: at +8 % a 1 kHz tone keeps its pitch with
// either stretcher and rises by 8 % without, and the start is heard at the same time.
TEST(VxtoolRenderTest, KeyLockKeepsThePitchAndTheStart) {
  TempDir dir;
  WriteToneWav(dir.file("tone.wav"), 3, 1000);
  struct Case {
    const char* name;
    const char* lines;
    int crossings;  // rising zero crossings from 1 s to 2 s
  };
  const Case cases[] = {{"plain", "", 1080},
                        {"r3", "0 A KeyLock 1\n", 1000},
                        {"r2", "set KeyLock Engine R2\n0 A KeyLock 1\n", 1000}};
  long firstStart = -1;
  for (const auto& c : cases) {
    const std::string script = std::string(c.name) + ".txt";
    dir.Write(script, std::string(c.lines) +
                          "0 A open tone.wav\n0 A SetPitch 800\n0.5 A PlayPause\nend 2.2\n");
    std::string out;
    ASSERT_EQ(RunTool(dir.file(script) + " -o " + dir.file(c.name), &out), 0) << out;
    const auto left = LeftChannel(dir.file(std::string(c.name) + "-1.wav"));
    EXPECT_NEAR(RisingCrossings(left, 44100, 88200), c.crossings, 2) << c.name;
    const auto loud = std::find_if(left.begin(), left.end(), [](int16_t v) { return v > 2000; });
    ASSERT_NE(loud, left.end()) << c.name;
    const long start = loud - left.begin();
    if (firstStart < 0) firstStart = start;
    EXPECT_NEAR(static_cast<double>(start), static_cast<double>(firstStart), 0.005 * 44100)
        << c.name;
  }
}

TEST(VxtoolRenderTest, BadScriptsAreRefusedWithTheirLine) {
  TempDir dir;
  dir.Write("bad.txt", "mode 1\n0.5 C PlayPause\n");
  std::string out;
  EXPECT_EQ(RunTool(dir.file("bad.txt") + " -o " + dir.file("x"), &out), 2);
  EXPECT_NE(out.find("line 2"), std::string::npos) << out;
  dir.Write("bad2.txt", "1 A SetPitch fast\n");
  out.clear();
  EXPECT_EQ(RunTool(dir.file("bad2.txt") + " -o " + dir.file("x"), &out), 2);
  EXPECT_NE(out.find("line 1"), std::string::npos) << out;
  for (const char* line :
       {"1 A Eq BASS 3\n", "1 A Filter 2\n", "1 A Kill LOW on\n", "1 A KeyLock on\n"}) {
    dir.Write("bad3.txt", line);
    out.clear();
    EXPECT_EQ(RunTool(dir.file("bad3.txt") + " -o " + dir.file("x"), &out), 2) << line;
    EXPECT_NE(out.find("line 1"), std::string::npos) << out;
  }
  out.clear();
  EXPECT_EQ(RunTool(dir.file("missing.txt") + " -o " + dir.file("x"), &out), 1);
}

}  // namespace
}  // namespace vx
