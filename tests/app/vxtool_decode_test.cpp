// vxtool decode as users run it: the output written as decoded must be exactly what the track
// source delivers, with WAV sizes that match the data.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "engine/codec_fixtures.h"
#include "engine/vxmpeg.h"
#include "mpeg_fixtures.h"
#include "support/temp_dir.h"

namespace vx {
namespace {

using test::TempDir;

int RunDecode(const std::string& args) {
  const std::string cmd = std::string("ASAN_OPTIONS=detect_leaks=0 ") + VXTOOL_PATH + " decode " +
                          args + " >/dev/null 2>&1";
  const int st = std::system(cmd.c_str());
  return WIFEXITED(st) ? WEXITSTATUS(st) : -1;
}

uint32_t Le32(const std::string& b, size_t at) {
  uint32_t v = 0;
  for (int i = 3; i >= 0; --i) v = (v << 8) | static_cast<uint8_t>(b[at + static_cast<size_t>(i)]);
  return v;
}

// The track through the track source in small reads, as the decks' fill routine reads it.
std::string ReadThroughSource(const std::string& path) {
  TVxMpegFile source;
  source.Open(path);
  source.SeekFrame(0);
  std::string pcm;
  uint8_t buf[288];
  for (;;) {
    const int n = source.Read(buf, sizeof buf, false);
    if (n <= 0) break;
    if (n < static_cast<int>(sizeof buf)) {
      if (!(n == 4 && buf[0] == 0 && buf[1] == 0 && buf[2] == 0 && buf[3] == 0))
        pcm.append(reinterpret_cast<const char*>(buf), static_cast<size_t>(n));
      break;
    }
    pcm.append(reinterpret_cast<const char*>(buf), static_cast<size_t>(n));
  }
  return pcm;
}

TEST(VxtoolDecode, WavAndRawHoldExactlyTheDecodedTrack) {
  const auto& fx = test::MpegFixtures::Get();
  ASSERT_TRUE(fx.ok);
  TempDir dir;
  for (const char* name : {"cbr128.mp3", "vbr.mp3", "mono.mp3"}) {
    SCOPED_TRACE(name);
    const std::string in = fx.Path(name);
    ASSERT_EQ(RunDecode("'" + in + "' -o '" + dir.file("o.wav") + "'"), 0);
    ASSERT_EQ(RunDecode("'" + in + "' --raw '" + dir.file("o.pcm") + "'"), 0);
    const std::string wav = TempDir::Read(dir.file("o.wav"));
    const std::string raw = TempDir::Read(dir.file("o.pcm"));
    const std::string expected = ReadThroughSource(in);
    ASSERT_GT(expected.size(), 100000u);
    ASSERT_EQ(wav.size(), 44 + expected.size());
    EXPECT_EQ(Le32(wav, 4), wav.size() - 8);
    EXPECT_EQ(Le32(wav, 40), expected.size());
    EXPECT_TRUE(wav.compare(44, std::string::npos, expected) == 0);
    EXPECT_TRUE(raw == expected);
  }
}

TEST(VxtoolDecode, FramesAndSeekCutTheOutput) {
  const auto& fx = test::MpegFixtures::Get();
  ASSERT_TRUE(fx.ok);
  TempDir dir;
  const std::string in = fx.Path("cbr128.mp3");
  const std::string whole = ReadThroughSource(in);
  const size_t frameBytes = 1152 * 4;
  ASSERT_EQ(RunDecode("'" + in + "' --raw '" + dir.file("a.pcm") + "' --frames 10"), 0);
  EXPECT_TRUE(TempDir::Read(dir.file("a.pcm")) == whole.substr(0, 10 * frameBytes));
  ASSERT_EQ(RunDecode("'" + in + "' --raw '" + dir.file("b.pcm") + "' --seek 20 --frames 5"), 0);
  const std::string b = TempDir::Read(dir.file("b.pcm"));
  EXPECT_EQ(b.size(), 5 * frameBytes);
  // A seek this far in warms up on earlier frames, so the samples are the straight decode's.
  EXPECT_TRUE(b == whole.substr(20 * frameBytes, 5 * frameBytes));
}

TEST(VxtoolDecode, CodecTracksGiveTheReferenceSamplesAndNameTheirFormat) {
  const auto& fx = test::CodecFixtures::Get();
  ASSERT_TRUE(fx.ok);
  TempDir dir;
  for (const test::CodecCase& c : test::CodecCases()) {
    SCOPED_TRACE(c.file);
    const std::string in = fx.Path(c.file);
    ASSERT_EQ(RunDecode("'" + in + "' --raw '" + dir.file("o.pcm") + "'"), 0);
    const std::string raw = TempDir::Read(dir.file("o.pcm"));
    ASSERT_EQ(raw.size(), size_t(c.frames) * 2 * size_t(c.channels));
    // The source silences the last 1160 bytes of each read (here a 26 ms slice) that ends
    // within 1160 samples of the end of the data: the last two slices may be touched.
    const std::vector<int16_t> ref = fx.Reference(c);
    const size_t slice = size_t(std::lround(0.026 * c.rate)) * 2 * size_t(c.channels);
    const size_t touched = 2 * slice + 1160;
    size_t differ = 0;
    for (size_t i = 0; 2 * i + touched < raw.size(); ++i)
      differ += int16_t(uint8_t(raw[2 * i]) | (uint8_t(raw[2 * i + 1]) << 8)) != ref[i];
    EXPECT_EQ(differ, 0u);
    FILE* p = popen(("ASAN_OPTIONS=detect_leaks=0 " + std::string(VXTOOL_PATH) + " decode '" + in +
                     "' 2>/dev/null")
                        .c_str(),
                    "r");
    ASSERT_NE(p, nullptr);
    char line[1024] = {};
    const bool got = std::fgets(line, sizeof line, p) != nullptr;
    pclose(p);
    ASSERT_TRUE(got);
    EXPECT_NE(std::string(line).find("\"format\": \"" + std::string(c.format) + "\""),
              std::string::npos)
        << line;
  }
}

TEST(VxtoolDecode, UnwritableOutputIsAnError) {
  const auto& fx = test::MpegFixtures::Get();
  ASSERT_TRUE(fx.ok);
  EXPECT_EQ(RunDecode("'" + fx.Path("cbr128.mp3") + "' -o /nonexistent-folder/x.wav"), 1);
}

}  // namespace
}  // namespace vx
