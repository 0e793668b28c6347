// The codec readers behind the wave reader: every format decodes to the reference decoder's
// samples, whole and after seeks to random samples, with the track's own first and last
// samples; the track source names the format; bad files are refused with a reason or play
// what they hold, never crash or hang.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>

#include "codec_fixtures.h"
#include "engine/vxmpeg.h"

namespace vx::test {
namespace {

std::vector<int16_t> Samples(const uint8_t* bytes, int count) {
  std::vector<int16_t> s(static_cast<size_t>(count / 2));
  for (size_t i = 0; i < s.size(); ++i)
    s[i] = static_cast<int16_t>(bytes[2 * i] | (bytes[2 * i + 1] << 8));
  return s;
}

// Reads `frames` sample frames (fewer at the end) in reads of odd sizes.
std::vector<int16_t> ReadFrames(TMMWave& w, int64_t frames) {
  const int align = w.PcmFormat().blockAlign;
  std::vector<int16_t> out;
  std::vector<uint8_t> buf(7777 * 4);
  int guard = 0;
  while (static_cast<int64_t>(out.size()) < frames * w.PcmFormat().channels && ++guard < 100000) {
    const int64_t left = frames - static_cast<int64_t>(out.size()) / w.PcmFormat().channels;
    const int ask = static_cast<int>(std::min<int64_t>(left, 1000 + guard % 3 * 1777)) * align;
    const int n = w.Read(buf.data(), ask);
    if (n <= 0) break;
    const std::vector<int16_t> s = Samples(buf.data(), n);
    out.insert(out.end(), s.begin(), s.end());
  }
  return out;
}

int MaxDifference(const std::vector<int16_t>& got, const std::vector<int16_t>& want, size_t at) {
  int worst = 0;
  for (size_t i = 0; i < got.size() && at + i < want.size(); ++i)
    worst = std::max(worst, std::abs(int(got[i]) - int(want[at + i])));
  return worst;
}

class CodecReader : public ::testing::TestWithParam<CodecCase> {
 protected:
  static void SetUpTestSuite() { ASSERT_TRUE(CodecFixtures::Get().ok) << "fixture tools missing"; }
};

std::string CaseName(const ::testing::TestParamInfo<CodecCase>& info) {
  std::string n = info.param.file;
  std::replace(n.begin(), n.end(), '.', '_');
  return n;
}

// Lossless formats must match bit for bit. The lossy decoders here are the very libraries the
// reference tools use (libvorbis, libopus, FFmpeg's AAC decoder) and round the same way, so
// they match exactly too; the format's own tolerance of 1 LSB is not needed.
TEST_P(CodecReader, DecodesTheReferenceSamplesWithTheTracksOwnLength) {
  const CodecCase& c = GetParam();
  const std::vector<int16_t> ref = CodecFixtures::Get().Reference(c);
  TMMWave w;
  w.SetFileName(CodecFixtures::Get().Path(c.file));
  ASSERT_NO_THROW(w.Open());
  EXPECT_EQ(w.FormatName(), c.format);
  EXPECT_EQ(w.PcmFormat().samplesPerSec, c.rate);
  EXPECT_EQ(w.PcmFormat().channels, c.channels);
  EXPECT_EQ(w.PcmFormat().bitsPerSample, 16);
  // The source's length exactly: no encoder delay in front, no padding behind. (FFmpeg's own
  // command line keeps an M4A's end padding; its first samples are ours.)
  EXPECT_EQ(w.LengthSamples(), c.frames);
  const std::vector<int16_t> all = ReadFrames(w, c.frames + 5000);
  ASSERT_EQ(static_cast<int64_t>(all.size()), c.frames * c.channels);
  ASSERT_GE(ref.size(), all.size());
  EXPECT_EQ(MaxDifference(all, ref, 0), 0);
  uint8_t more[64];
  EXPECT_EQ(w.Read(more, sizeof more), 0);
}

TEST_P(CodecReader, SeeksToRandomSamplesExactly) {
  const CodecCase& c = GetParam();
  const std::vector<int16_t> ref = CodecFixtures::Get().Reference(c);
  TMMWave w;
  w.SetFileName(CodecFixtures::Get().Path(c.file));
  ASSERT_NO_THROW(w.Open());
  std::mt19937 rng(24);
  std::vector<int64_t> spots = {c.frames - 1, 0, c.frames - 700, 1, c.frames / 2};
  for (int i = 0; i < 16; ++i)
    spots.push_back(std::uniform_int_distribution<int64_t>(0, c.frames - 1)(rng));
  for (const int64_t at : spots) {
    w.SetPosition(at);
    const std::vector<int16_t> got = ReadFrames(w, 1500);
    const int64_t expect = std::min<int64_t>(1500, c.frames - at);
    ASSERT_EQ(static_cast<int64_t>(got.size()), expect * c.channels) << "at " << at;
    EXPECT_LE(MaxDifference(got, ref, static_cast<size_t>(at * c.channels)), c.seekTolerance)
        << "at " << at;
    EXPECT_EQ(w.Position(), at + expect);
  }
}

TEST_P(CodecReader, TrackSourcePlaysItAsAPcmTrackWithPseudoFrames) {
  const CodecCase& c = GetParam();
  TVxMpegFile src;
  ASSERT_NO_THROW(src.Open(CodecFixtures::Get().Path(c.file)));
  EXPECT_TRUE(src.IsWave());
  EXPECT_EQ(src.FormatName(), c.format);
  EXPECT_EQ(src.FrameTime(), 26);
  EXPECT_EQ(src.Frames(), static_cast<int>(std::nearbyint(double(c.frames) / c.rate / 0.026)));
  // A frame seek lands on the slice's first sample, which the reference has there too.
  const std::vector<int16_t> ref = CodecFixtures::Get().Reference(c);
  src.SeekFrame(10);
  std::vector<uint8_t> buf(4096);
  const int n = src.Read(buf.data(), static_cast<int>(buf.size()), false);
  ASSERT_EQ(n, 4096 - 4096 % (2 * c.channels));
  const int64_t first = std::llround(0.026 * 10 * c.rate) * c.channels;
  EXPECT_EQ(MaxDifference(Samples(buf.data(), n), ref, static_cast<size_t>(first)), 0);
}

// The deck and vxtool read a slice at a time until a short read; the last slice is partial
// (no fixture is a whole number of slices long) and must carry the track's last samples.
TEST_P(CodecReader, TrackSourceDeliversEverySampleToTheLast) {
  const CodecCase& c = GetParam();
  ASSERT_NE(c.frames % std::llround(0.026 * c.rate), 0);
  TVxMpegFile src;
  ASSERT_NO_THROW(src.Open(CodecFixtures::Get().Path(c.file)));
  const int slice = static_cast<int>(std::llround(0.026 * c.rate)) * 2 * c.channels;
  std::vector<uint8_t> buf(static_cast<size_t>(slice));
  std::vector<int16_t> all;
  for (int guard = 0; guard < 100000; ++guard) {
    const int n = src.Read(buf.data(), slice, false);
    if (n <= 0) break;
    const std::vector<int16_t> s = Samples(buf.data(), n);
    all.insert(all.end(), s.begin(), s.end());
    if (n < slice) break;
  }
  ASSERT_EQ(static_cast<int64_t>(all.size()), c.frames * c.channels);
  const std::vector<int16_t> ref = CodecFixtures::Get().Reference(c);
  EXPECT_EQ(MaxDifference(all, ref, 0), 0);
  // The tones run to the end: the last slice is sound, not silence.
  EXPECT_TRUE(std::any_of(all.end() - 4 * c.channels, all.end(), [](int16_t v) { return v; }));
}

INSTANTIATE_TEST_SUITE_P(Formats, CodecReader, ::testing::ValuesIn(CodecCases()), CaseName);

// ---- Bad input ----

std::vector<uint8_t> Bytes(const std::string& name) {
  return ReadAllBytes(CodecFixtures::Get().Path(name));
}

std::string Write(const std::string& name, const std::vector<uint8_t>& data) {
  const std::string path = CodecFixtures::Get().Scratch(name);
  std::ofstream(path, std::ios::binary)
      .write(reinterpret_cast<const char*>(data.data()), static_cast<std::streamsize>(data.size()));
  return path;
}

std::vector<uint8_t> Cut(std::vector<uint8_t> d, size_t n) {
  d.resize(std::min(n, d.size()));
  return d;
}

std::vector<uint8_t> Smear(std::vector<uint8_t> d, size_t from, size_t count) {
  for (size_t i = from; i < std::min(d.size(), from + count); ++i) d[i] = uint8_t(0x55 ^ i);
  return d;
}

// Offset of a four-character chunk or box name in the file.
size_t Find(const std::vector<uint8_t>& d, const char* tag) {
  const auto it = std::search(d.begin(), d.end(), tag, tag + 4);
  return static_cast<size_t>(it - d.begin());
}

std::vector<uint8_t> Patch(std::vector<uint8_t> d, size_t at, std::vector<uint8_t> bytes) {
  for (size_t i = 0; i < bytes.size() && at + i < d.size(); ++i) d[at + i] = bytes[i];
  return d;
}

struct BadCase {
  std::string name;
  std::vector<uint8_t> data;
  // The reason the open gives; nullptr when what is there plays; "" when either may happen.
  const char* refusal;
  const char* format = "";  // for files that play: the format they play as
};

TEST(CodecBadInput, RefusedWithAReasonOrPlayedToTheirEndNeverHung) {
  ASSERT_TRUE(CodecFixtures::Get().ok);
  const std::vector<uint8_t> flac = Bytes("tone.flac"), ogg = Bytes("tone.ogg"),
                             opus = Bytes("tone.opus"), aiff = Bytes("tone.aiff"),
                             m4a = Bytes("tone.m4a"), alac = Bytes("lossless.m4a");
  const size_t comm = Find(aiff, "COMM");
  const size_t moov = Find(m4a, "moov") - 4;
  const std::vector<BadCase> cases = {
      {"empty.flac", {}, "Not a supported audio file"},
      {"text.m4a",
       {'h', 'e', 'l', 'l', 'o', ' ', 'w', 'o', 'r', 'l', 'd', '\n', 'x'},
       "Not a supported audio file"},
      {"head.flac", Cut(flac, 20), "Damaged FLAC file"},
      {"head.ogg", Cut(ogg, 40), "Damaged Ogg file"},
      {"head.m4a", Cut(m4a, 40), "Damaged MP4 file"},
      {"part.flac", Cut(flac, flac.size() * 3 / 4), nullptr, "FLAC"},
      {"part.ogg", Cut(ogg, ogg.size() * 3 / 4), nullptr, "Ogg"},
      // libsndfile finds no length in an Opus stream cut short.
      {"part.opus", Cut(opus, opus.size() * 3 / 4), "Damaged Opus file"},
      {"part.aiff", Cut(aiff, aiff.size() * 3 / 4), nullptr, "AIFF"},
      // FFmpeg writes the sample table behind the audio: half a file has none.
      {"part.alac.m4a", Cut(alac, alac.size() * 3 / 4), "Damaged MP4 file"},
      {"smeared.flac", Smear(flac, flac.size() / 3, 3000), nullptr, "FLAC"},
      {"smeared.ogg", Smear(ogg, ogg.size() / 3, 3000), nullptr, "Ogg"},
      {"smeared.opus", Smear(opus, opus.size() / 3, 3000), nullptr, "Opus"},
      // The M4A's sample table (moov) follows the audio (mdat) as FFmpeg writes it.
      {"smeared.m4a", Smear(m4a, m4a.size() / 4, 3000), nullptr, "AAC"},
      {"zero-channels.aiff", Patch(aiff, comm + 8, {0, 0}), "channel"},
      // Headers whose size runs far past the file: refused or played, the library decides.
      {"huge-comm.aiff", Patch(aiff, comm + 4, {0x7F, 0xFF, 0xFF, 0xF0}), "", "AIFF"},
      {"huge-moov.m4a", Patch(m4a, moov, {0x7F, 0xFF, 0xFF, 0xF0}), "", "AAC"},
      // STREAMINFO's sample count (its low 32 bits at byte 22) lies: a dozen times the truth
      // plays what is there; four billion would overflow the cue positions.
      {"lying-length.flac", Patch(flac, 22, {0x00, 0x0F, 0xFF, 0xFF}), nullptr, "FLAC"},
      {"endless.flac", Patch(flac, 22, {0xFF, 0xFF, 0xFF, 0xFF}), "Track too long"},
      {"flac-named.mp3", flac, nullptr, "FLAC"},
      {"aiff-named.wav", aiff, nullptr, "AIFF"},
      {"opus-named.m4a", opus, nullptr, "Opus"},
  };
  for (const BadCase& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = Write(c.name, c.data);
    TVxMpegFile src;
    try {
      src.Open(path);
    } catch (const EMMWaveError& e) {
      EXPECT_NE(c.refusal, nullptr) << "refused: " << e.what();
      if (c.refusal) {
        EXPECT_NE(std::string(e.what()).find(c.refusal), std::string::npos) << e.what();
      }
      continue;
    } catch (const std::exception& e) {
      ADD_FAILURE() << "unexpected exception: " << e.what();
      continue;
    }
    if (c.refusal && *c.refusal) {
      ADD_FAILURE() << "opened although it should be refused";
      continue;
    }
    EXPECT_EQ(src.FormatName(), c.format);
    // Whatever is there plays to an end, forwards, from the middle and backwards.
    std::vector<uint8_t> buf(8192);
    int64_t total = 0;
    int reads = 0;
    for (int n;
         (n = src.Read(buf.data(), static_cast<int>(buf.size()), false)) > 0 && reads < 10000;
         ++reads)
      total += n;
    EXPECT_LT(reads, 10000);
    EXPECT_LE(total, int64_t(src.Wave.PcmFormat().avgBytesPerSec) * 3);
    src.SeekFrame(src.Frames() / 2);
    src.Read(buf.data(), static_cast<int>(buf.size()), true);
    src.SeekFrame(src.Frames());
    src.Read(buf.data(), static_cast<int>(buf.size()), false);
  }
}

TEST(CodecBadInput, MpegNamedAsFlacStillPlaysAsMpeg) {
  const std::string wav = CodecFixtures::Get().Path("tone.flac.src.wav");
  const std::string mp3 = CodecFixtures::Get().Scratch("renamed.flac");
  ASSERT_EQ(std::system(("lame --quiet -b 128 '" + wav + "' '" + mp3 + "'").c_str()), 0);
  TVxMpegFile src;
  ASSERT_NO_THROW(src.Open(mp3));
  EXPECT_FALSE(src.IsWave());
  EXPECT_EQ(src.FormatName(), "MPEG");
}

TEST(CodecBadInput, OtherChannelCountsAndRatesAreRefusedWithTheReason) {
  const CodecFixtures& fx = CodecFixtures::Get();
  const std::string six = fx.Scratch("six.flac"), fast = fx.Scratch("fast.flac"),
                    oggflac = fx.Scratch("oggflac.oga");
  ASSERT_EQ(std::system(("sox -n -r 44100 -c 6 -b 16 '" + six + "' synth 0.2 sine 440").c_str()),
            0);
  ASSERT_EQ(std::system(("sox -n -r 384000 -c 2 -b 16 '" + fast + "' synth 0.2 sine 440").c_str()),
            0);
  ASSERT_EQ(
      std::system(
          ("flac -s --ogg -f '" + fx.Path("tone.flac.src.wav") + "' -o '" + oggflac + "'").c_str()),
      0);
  const std::pair<std::string, const char*> cases[] = {
      {six, "Unsupported channel count: 6"},
      {fast, "Unsupported sample rate: 384000"},
      {oggflac, "Unsupported Ogg stream"},
  };
  for (const auto& [path, reason] : cases) {
    TVxMpegFile src;
    try {
      src.Open(path);
      ADD_FAILURE() << path << " opened";
    } catch (const EMMWaveError& e) {
      EXPECT_NE(std::string(e.what()).find(reason), std::string::npos) << e.what();
    }
  }
}

}  // namespace
}  // namespace vx::test
