// The track source over MPEG and wave files: frame view, seeking with warm-up, the silent
// pre-roll, reverse reads, leading silence; and the wave reader's formats and conversions.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <fstream>

#include "engine/vxmpeg.h"
#include "mpeg_fixtures.h"

namespace vx::test {
namespace {

// Every generated wave file is also written into the fixture folder, next to the MPEG fixtures.
std::string P(const std::string& n) {
  return MpegFixtures::Get().Path(n);
}

// The defaults describe 16-bit stereo PCM at 44.1 kHz; subTag is read only when tag is 0xFFFE.
struct WaveLayout {
  uint16_t tag = 1;  // 1 PCM, 3 float, 0xFFFE extensible
  uint16_t subTag = 1;
  int channels = 2;
  uint32_t rate = 44100;
  int bits = 16;
  bool junkChunk = false;  // an unknown odd-sized chunk before "data"
};

// Both writers append little-endian bytes, as RIFF requires.
void Put16(std::vector<uint8_t>& d, uint16_t v) {
  d.push_back(uint8_t(v));
  d.push_back(uint8_t(v >> 8));
}
void Put32(std::vector<uint8_t>& d, uint32_t v) {
  for (int i = 0; i < 4; ++i) d.push_back(uint8_t(v >> (8 * i)));
}

// A wave file whose sample i of channel c holds value(i, c) in [-1, 1).
std::string MakeWave(const std::string& name, const WaveLayout& w, int frames,
                     double (*value)(int, int)) {
  // The RIFF size field is left at zero here and filled in once the whole file is built.
  std::vector<uint8_t> d = {'R', 'I', 'F', 'F', 0, 0, 0, 0, 'W', 'A', 'V', 'E'};
  const int bytes = w.bits / 8;
  d.insert(d.end(), {'f', 'm', 't', ' '});
  // The extensible fmt chunk is 16 bytes plus a 2-byte extension size plus 22 extension bytes, 40
  // in all.
  Put32(d, w.tag == 0xFFFE ? 40 : 16);
  Put16(d, w.tag);
  Put16(d, uint16_t(w.channels));
  Put32(d, w.rate);
  // Byte rate is rate × channels × bytes, e.g. 44100 × 2 × 2 = 176400 for the default layout.
  Put32(d, w.rate * w.channels * bytes);
  Put16(d, uint16_t(w.channels * bytes));
  Put16(d, uint16_t(w.bits));
  if (w.tag == 0xFFFE) {
    // This is the extension body: valid bits, a channel mask chosen by channel count, then a
    // sub-format whose first two bytes are subTag and whose other 14 bytes are fixed.
    Put16(d, 22);
    Put16(d, uint16_t(w.bits));
    Put32(d, w.channels == 2 ? 3 : 4);
    Put16(d, w.subTag);
    const uint8_t guidRest[14] = {0, 0, 0, 0, 0x10, 0, 0x80, 0, 0, 0xAA, 0, 0x38, 0x9B, 0x71};
    d.insert(d.end(), guidRest, guidRest + 14);
  }
  // A 3-byte chunk needs one pad byte, so the reader has to honour RIFF word alignment to find
  // "data".
  if (w.junkChunk) {
    d.insert(d.end(), {'j', 'u', 'n', 'k'});
    Put32(d, 3);
    d.insert(d.end(), {1, 2, 3, 0});  // odd size, one pad byte
  }
  d.insert(d.end(), {'d', 'a', 't', 'a'});
  Put32(d, uint32_t(frames * w.channels * bytes));
  for (int i = 0; i < frames; ++i) {
    for (int c = 0; c < w.channels; ++c) {
      const double v = value(i, c);
      // Float samples come either from plain tag 3 or from the extensible tag with subTag 3; both
      // paths store a 4-byte IEEE float.
      const bool isFloat = w.tag == 3 || (w.tag == 0xFFFE && w.subTag == 3);
      if (isFloat) {
        const float f = static_cast<float>(v);
        uint32_t u;
        std::memcpy(&u, &f, 4);
        Put32(d, u);
      } else if (w.bits == 8) {
        // 8-bit samples are unsigned around 128, e.g. v = -1000/1024 gives lround(-124.02) + 128 =
        // 4.
        d.push_back(uint8_t(std::lround(v * 127.0) + 128));
      } else {
        // Integer samples are scaled by 2^(bits-1) and written as the low bytes of the two's
        // complement, e.g. v = 0.5 at 24 bits gives 4194304.
        const int64_t full = std::llround(v * double(int64_t(1) << (w.bits - 1)));
        for (int b = 0; b < bytes; ++b) d.push_back(uint8_t(full >> (8 * b)));
      }
    }
  }
  // The RIFF size counts everything after the "RIFF" tag and the size field itself.
  const uint32_t riff = static_cast<uint32_t>(d.size() - 8);
  std::memcpy(d.data() + 4, &riff, 4);
  const std::string path = P(name);
  // The temporary stream is destroyed at the end of the statement, so the file is flushed and
  // closed before the path is returned.
  std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(d.data()), d.size());
  return path;
}

// Values run through 2000 steps of 37 centred on zero, so they stay within [-1000/1024, 999/1024];
// channel 1 is offset by 1000 so the two channels differ. For example, i = 0 and c = 0 give
// -1000/1024.
double Ramp(int i, int c) {
  return ((i * 37 + c * 1000) % 2000 - 1000) / 1024.0;
}

// Read takes and returns byte counts: the buffer is sized in samples and trimmed to the bytes
// actually returned, with a negative result treated as none.
std::vector<int16_t> ReadSamples(TMMWave& w, int count) {
  std::vector<int16_t> s(size_t(count) * w.PcmFormat().channels);
  const int n = w.Read(reinterpret_cast<uint8_t*>(s.data()), int(s.size() * 2));
  s.resize(std::max(0, n) / 2);
  return s;
}

class TrackSource : public ::testing::Test {
 protected:
  // If the MPEG fixtures could not be prepared, the assertion fails the whole suite before any
  // test runs.
  static void SetUpTestSuite() { ASSERT_TRUE(MpegFixtures::Get().ok); }
};

// Every accepted wave format comes out as 16-bit PCM with the file's own channel count and rate.
TEST_F(TrackSource, WaveReaderFormatsAreDeliveredAs16Bit) {
  struct Case {
    const char* name;
    WaveLayout layout;
  } cases[] = {
      {"w16s.wav", {1, 1, 2, 44100, 16, false}},
      {"w16m_junk.wav", {1, 1, 1, 22050, 16, true}},
      {"w24s.wav", {1, 1, 2, 48000, 24, false}},
      {"w32s.wav", {1, 1, 2, 44100, 32, false}},
      {"wf32.wav", {3, 3, 2, 44100, 32, false}},
      {"wext24.wav", {0xFFFE, 1, 2, 44100, 24, true}},
      {"wextf.wav", {0xFFFE, 3, 1, 32000, 32, false}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TMMWave w;
    w.SetFileName(MakeWave(c.name, c.layout, 1000, Ramp));
    w.Open();
    EXPECT_EQ(w.PcmFormat().bitsPerSample, 16);
    EXPECT_EQ(w.PcmFormat().channels, c.layout.channels);
    EXPECT_EQ(w.PcmFormat().samplesPerSec, c.layout.rate);
    EXPECT_EQ(w.PcmFormat().blockAlign, c.layout.channels * 2);
    EXPECT_EQ(w.LengthSamples(), 1000);
    const std::vector<int16_t> s = ReadSamples(w, 1000);
    ASSERT_EQ(s.size(), size_t(1000 * c.layout.channels));
    int maxErr = 0;
    for (int i = 0; i < 1000; ++i)
      for (int ch = 0; ch < c.layout.channels; ++ch)
        maxErr = std::max(maxErr, std::abs(s[i * c.layout.channels + ch] -
                                           int(std::lround(Ramp(i, ch) * 32768.0))));
    EXPECT_LE(maxErr, 1);
    // All 1000 frames were consumed, so a further read yields no samples.
    EXPECT_EQ(ReadSamples(w, 10).size(), 0u);  // at the end
  }
}

TEST_F(TrackSource, WaveReaderKeeps8BitAndRefusesOthers) {
  TMMWave w;
  w.SetFileName(MakeWave("w8.wav", {1, 1, 1, 11025, 8, false}, 500, Ramp));
  w.Open();
  EXPECT_EQ(w.PcmFormat().bitsPerSample, 8);
  uint8_t buf[600];
  // 8-bit data is delivered unconverted, so 500 mono frames fill only 500 of the 600 bytes.
  EXPECT_EQ(w.Read(buf, sizeof buf), 500);
  w.SetPosition(100);
  EXPECT_EQ(w.Position(), 100);

  // A 12-bit file, an MPEG file without RIFF, and a missing file all fail Open with EMMWaveError.
  TMMWave bad;
  bad.SetFileName(MakeWave("w12.wav", {1, 1, 2, 44100, 12, false}, 10, Ramp));
  EXPECT_THROW(bad.Open(), EMMWaveError);
  bad.SetFileName(P("cbr128.mp3"));
  EXPECT_THROW(bad.Open(), EMMWaveError);
  bad.SetFileName(P("missing.wav"));
  EXPECT_THROW(bad.Open(), EMMWaveError);
}

// Whole-track decode through the source, frame by frame.
std::vector<int16_t> DecodeAll(TVxMpegFile& f) {
  std::vector<int16_t> all;
  f.SeekFrame(0);
  std::vector<uint8_t> buf(4608);
  // Reads go one 4608-byte frame (2304 samples) at a time until a short read, so a partial last
  // frame is dropped; the 100000 cap keeps the loop bounded.
  for (int i = 0; i < 100000; ++i) {
    const int n = f.Read(buf.data(), 4608, false);
    if (n < 4608) break;
    const auto* s = reinterpret_cast<const int16_t*>(buf.data());
    all.insert(all.end(), s, s + n / 2);
  }
  return all;
}

TEST_F(TrackSource, SeekFrameGivesTheSamplesOfThatFrame) {
  for (const char* file : {"cbr128.mp3", "vbr.mp3", "joint_short.mp3"}) {
    SCOPED_TRACE(file);
    TVxMpegFile f;
    f.Open(P(file));
    ASSERT_FALSE(f.IsWave());
    const std::vector<int16_t> all = DecodeAll(f);
    for (int frame : {11, 37, 60, 100}) {
      SCOPED_TRACE(frame);
      f.SeekFrame(frame);
      EXPECT_EQ(f.CurrentFrame(), frame);
      // BytePos counts decoded output bytes, 4608 per frame, e.g. frame 37 is at 170496.
      EXPECT_EQ(f.BytePos, int64_t(frame) * 4608);
      std::vector<int16_t> got(2304 * 3);
      ASSERT_EQ(f.Read(reinterpret_cast<uint8_t*>(got.data()), 4608 * 3, false), 4608 * 3);
      EXPECT_TRUE(std::equal(got.begin(), got.end(), all.begin() + size_t(frame) * 2304));
    }
  }
}

TEST_F(TrackSource, SeekToEarlyFramesAfterWarmUp) {
  TVxMpegFile f;
  f.Open(P("cbr128.mp3"));
  const std::vector<int16_t> all = DecodeAll(f);
  // These targets lie close to the start, where fewer earlier frames exist to warm up the decoder.
  for (int frame : {1, 2, 5, 10}) {
    SCOPED_TRACE(frame);
    f.SeekFrame(frame);
    EXPECT_EQ(f.CurrentFrame(), frame);
    std::vector<int16_t> got(2304 * 2);
    ASSERT_EQ(f.Read(reinterpret_cast<uint8_t*>(got.data()), 4608 * 2, false), 4608 * 2);
    // With two warm-up frames (targets 2..10) the frame before the target may still lack its
    // bit-reservoir data and come out silent; the target then differs in the filter overlap
    // only, and from the next frame on the samples are exact.
    EXPECT_TRUE(std::equal(got.begin() + 2304, got.end(), all.begin() + size_t(frame + 1) * 2304));
  }
}

TEST_F(TrackSource, PrerollBeforeTheStartIsSilence) {
  TVxMpegFile f;
  f.Open(P("cbr128.mp3"));
  const std::vector<int16_t> all = DecodeAll(f);
  // A non-zero start value shows that a pre-roll seek leaves BytePos alone and that reads then add
  // to it.
  f.BytePos = 12345;
  f.SeekFrame(-100);
  EXPECT_EQ(f.BytePos, 12345);
  EXPECT_EQ(f.CurrentFrame(), -100);
  std::vector<uint8_t> buf(4608);
  // The 100 pre-roll reads are all zero bytes, and the frame counts up from -100 towards 0.
  for (int i = 0; i < 100; ++i) {
    ASSERT_EQ(f.Read(buf.data(), 4608, false), 4608);
    ASSERT_TRUE(std::all_of(buf.begin(), buf.end(), [](uint8_t b) { return b == 0; })) << i;
    EXPECT_EQ(f.CurrentFrame(), -99 + i);
  }
  ASSERT_EQ(f.Read(buf.data(), 4608, false), 4608);
  EXPECT_EQ(std::memcmp(buf.data(), all.data(), 4608), 0);
  // 101 reads of 4608 bytes move BytePos on from 12345.
  EXPECT_EQ(f.BytePos, 12345 + 101 * 4608);
  f.SeekFrame(-401);  // clamped to the earliest pre-roll frame
  EXPECT_EQ(f.CurrentFrame(), -400);
  const int frames = f.Frames();
  f.SeekFrame(5);
  f.SeekFrame(frames + 1);  // past the end: ignored
  EXPECT_EQ(f.CurrentFrame(), 5);
}

TEST_F(TrackSource, ReverseReadsStepBackTenFrames) {
  TVxMpegFile f;
  f.Open(P("cbr128.mp3"));
  const std::vector<int16_t> all = DecodeAll(f);
  f.SeekFrame(50);
  std::vector<int16_t> got(2304 * 10);
  // A reverse read from frame 50 fills the buffer with frames 40 to 49 in forward order.
  ASSERT_EQ(f.Read(reinterpret_cast<uint8_t*>(got.data()), 4608 * 10, true), 4608 * 10);
  // Frames 40..49 played forward; the position is back at 40.
  EXPECT_TRUE(std::equal(got.begin(), got.end(), all.begin() + 40 * 2304));
  EXPECT_EQ(f.CurrentFrame(), 40);
  // Ten frames back from -395 would be -405, below the earliest pre-roll frame of -400, and the
  // read returns nothing.
  f.SeekFrame(-395);
  EXPECT_EQ(f.Read(reinterpret_cast<uint8_t*>(got.data()), 4608, true), 0);
}

TEST_F(TrackSource, WaveFrameViewAndEnd) {
  // 2 s at 22.05 kHz, stereo: 26 ms pseudo-frames, byte steps of 2304 per frame.
  const std::string path = MakeWave("w22.wav", {1, 1, 2, 22050, 16, false}, 44100,
                                    [](int i, int) { return 0.5 * std::sin(i * 0.05); });
  TVxMpegFile f;
  f.Open(path);
  ASSERT_TRUE(f.IsWave());
  // Wave tracks are viewed as 26 ms frames: 2.0 / 0.026 = 76.9, which rounds to 77.
  EXPECT_EQ(f.Frames(), static_cast<int>(std::lround(2.0 / 0.026)));
  EXPECT_EQ(f.FrameTime(), 26);
  EXPECT_EQ(f.BitRate(), 0);
  EXPECT_EQ(f.VBR(), 0);
  f.SeekFrame(10);
  EXPECT_EQ(f.BytePos, 10 * 2304);
  EXPECT_EQ(f.CurrentFrame(), 10);
  // The wave position is in sample frames: lround(0.026 × 10 × 22050) = 5733.
  EXPECT_EQ(f.Wave.Position(), std::lround(0.026 * 10 * 22050));
  // The last read carries the track's own samples up to its last one.
  f.SeekFrame(f.Frames() - 1);
  std::vector<uint8_t> buf(20000, 0x55);
  const int n = f.Read(buf.data(), 20000, false);
  // The last frame starts at lround(0.026 × 76 × 22050) = 43571, so 529 frames × 4 bytes = 2116
  // bytes remain.
  ASSERT_EQ(n, (44100 - std::lround(0.026 * (f.Frames() - 1) * 22050)) * 4);
  // This decodes the left sample of the final frame as a little-endian int16.
  const int last = static_cast<int16_t>(buf[n - 4] | (buf[n - 3] << 8));
  EXPECT_NEAR(last, 0.5 * std::sin(44099 * 0.05) * 32767, 2);
  // A cue before the start: silence first, as for MPEG.
  f.SeekFrame(-3);
  EXPECT_EQ(f.CurrentFrame(), -3);
  // One 26 ms frame at 22.05 kHz stereo is lround(573.3) × 4 = 2292 bytes. The read takes three
  // silent pre-roll frames plus 8 track bytes, after which the frame is back at 0.
  const int frameBytes = static_cast<int>(std::lround(0.026 * 22050)) * 4;
  std::vector<uint8_t> pre(frameBytes * 3 + 8, 0x55);
  ASSERT_EQ(f.Read(pre.data(), int(pre.size()), false), int(pre.size()));
  EXPECT_TRUE(std::all_of(pre.begin(), pre.begin() + frameBytes * 3, [](uint8_t b) { return !b; }));
  EXPECT_EQ(f.CurrentFrame(), 0);
}

TEST_F(TrackSource, MpegInsideRiffPlaysThroughTheDecoder) {
  std::vector<uint8_t> mp3;
  {
    std::ifstream in(P("cbr128.mp3"), std::ios::binary);
    mp3.assign(std::istreambuf_iterator<char>(in), {});
  }
  // The RIFF wrapper uses format tag 85 and holds the raw MP3 bytes as its data chunk; its RIFF
  // size stays zero.
  std::vector<uint8_t> d = {'R', 'I', 'F', 'F', 0, 0, 0, 0, 'W', 'A', 'V', 'E', 'f', 'm', 't', ' '};
  Put32(d, 16);
  Put16(d, 85);
  Put16(d, 2);
  Put32(d, 44100);
  Put32(d, 16000);
  Put16(d, 1);
  Put16(d, 0);
  d.insert(d.end(), {'d', 'a', 't', 'a'});
  Put32(d, uint32_t(mp3.size()));
  d.insert(d.end(), mp3.begin(), mp3.end());
  std::ofstream(P("riff85.wav"), std::ios::binary)
      .write(reinterpret_cast<const char*>(d.data()), d.size());
  TVxMpegFile f;
  f.Open(P("riff85.wav"));
  // Format 85 sends the file through the MPEG decoder rather than the wave reader, yet the RIFF
  // fmt chunk still supplies WaveFormat.
  EXPECT_FALSE(f.IsWave());
  EXPECT_GT(f.Frames(), 100);
  ASSERT_NE(f.WaveFormat(), nullptr);
  EXPECT_EQ(f.WaveFormat()->channels, 2);
  EXPECT_EQ(f.FileName(), P("riff85.wav"));
}

TEST_F(TrackSource, LeadingSilenceStopsBehindTheFirstSound) {
  const std::string path = MakeWave("lead.wav", {1, 1, 2, 44100, 16, false}, 44100,
                                    [](int i, int) { return i < 4410 ? 0.0 : 0.25; });
  TVxMpegFile f;
  f.Open(path);
  const int n = f.LeadingSilence();
  // The silence is 4410 × 4 = 17640 bytes, a multiple of 24, so the result is 17640 + 24 = 17664:
  // the first 24-byte step past the silence.
  EXPECT_EQ(n, 4410 * 4 + 24 - (4410 * 4) % 24);
  EXPECT_EQ(f.BytePos, n);
  f.Rewind();
  EXPECT_EQ(f.BytePos, 0);
}

// Regression (found by fuzzing): a track that is silent to its end made LeadingSilence loop
// for ever, since past the end the MPEG decoder delivers 4 zero bytes per read.
TEST_F(TrackSource, LeadingSilenceOfASilentTrackEnds) {
  // 50 layer III frames (128 kbit/s, 44.1 kHz, stereo) with empty side information: silence.
  std::vector<uint8_t> data;
  // Each frame is a 4-byte header plus 413 zero bytes, 417 bytes in all, the layer III frame
  // length at these settings without padding.
  for (int i = 0; i < 50; ++i) {
    const uint8_t header[4] = {0xFF, 0xFB, 0x90, 0x00};
    data.insert(data.end(), header, header + 4);
    data.resize(data.size() + 413, 0);
  }
  const std::string path = P("silent.mp3");
  std::ofstream(path, std::ios::binary)
      .write(reinterpret_cast<const char*>(data.data()), std::streamsize(data.size()));
  TVxMpegFile f;
  f.Open(path);
  ASSERT_FALSE(f.IsWave());
  const int n = f.LeadingSilence();
  // The result is bounded to within a few frames of the track's end.
  EXPECT_GE(n, (f.Frames() - 1) * 4608);
  EXPECT_LE(n, (f.Frames() + 2) * 4608);
}

TEST_F(TrackSource, FailuresRaiseTheReadersExceptions) {
  TVxMpegFile f;
  // A failed Open leaves no wave format behind, and with an empty file name the track reports no
  // frames.
  EXPECT_THROW(f.Open(P("missing.mp3")), EMMWaveError);
  EXPECT_EQ(f.WaveFormat(), nullptr);
  f.SetFileName("");
  EXPECT_EQ(f.Frames(), 0);
}

}  // namespace
}  // namespace vx::test
