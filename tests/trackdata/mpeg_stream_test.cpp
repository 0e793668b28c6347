// The decoder's stream operations and component: stream facts, frame counting, seeking,
// reads past the end, channel modes, error codes, tags around the stream, damaged frames,
// and agreement with libmpg123 on files lame and twolame make at test time.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <thread>

#include "mpeg_fixtures.h"
#include "mpeg_test_util.h"
#include "trackdata/mmmpeg.h"

namespace vx::test {
namespace {

// Folder of the conformance data; its robustness subfolder feeds the damaged-stream test.
const std::string kConf = std::string(VINYRA_SOURCE_DIR) + "/tests/data/mpeg-conformance/";

// Decodes a whole file through the C-style stream API into interleaved 16-bit samples. The channel
// mode must be set before Start, since SetChannelMode returns -6 after it.
std::vector<int16_t> DecodeStream(const std::string& path, TChannelMode mode = cmBoth,
                                  int* channels = nullptr) {
  std::vector<int16_t> pcm;
  TMpegStream* s = mmmpeg::Create(nullptr, nullptr);
  mmmpeg::SetChannelMode(s, mode);
  if (mmmpeg::Open(s, path) == 0 && mmmpeg::Start(s) == 0) {
    if (channels) {
      TMpegInfo info;
      mmmpeg::GetInfo(s, info);
      *channels = (info.Mode != smSingleChannel && mmmpeg::ChannelMode(s) == cmBoth) ? 2 : 1;
    }
    uint8_t buf[4096];
    for (;;) {
      const int n = mmmpeg::Read(s, buf, sizeof buf);
      // After the end of the stream, Read returns four zero bytes on every call, so a read of
      // exactly four zero bytes ends the loop.
      if (n <= 0 || (n == 4 && std::all_of(buf, buf + 4, [](uint8_t b) { return !b; }))) break;
      const auto* p = reinterpret_cast<const int16_t*>(buf);
      // The bytes are taken as samples in host order; n / 2 is the count of 16-bit samples.
      pcm.insert(pcm.end(), p, p + n / 2);
    }
  }
  mmmpeg::Free(s);
  return pcm;
}

std::vector<uint8_t> FileBytes(const std::string& path) {
  return ReadAll(path);
}

void WriteFile(const std::string& path, const std::vector<uint8_t>& data) {
  std::ofstream(path, std::ios::binary)
      .write(reinterpret_cast<const char*>(data.data()), std::streamsize(data.size()));
}

// Opens a file only long enough to fetch its facts. EXPECT is used rather than ASSERT, so Free
// still runs when a call fails.
TMpegInfo InfoOf(const std::string& path) {
  TMpegInfo info;
  TMpegStream* s = mmmpeg::Create(nullptr, nullptr);
  EXPECT_EQ(mmmpeg::Open(s, path), 0) << path;
  EXPECT_EQ(mmmpeg::GetInfo(s, info), 0) << path;
  mmmpeg::Free(s);
  return info;
}

class MpegStream : public ::testing::Test {
 protected:
  // Every test needs the files that the fixture builds; the suite stops at once if building them
  // failed.
  static void SetUpTestSuite() { ASSERT_TRUE(MpegFixtures::Get().ok); }
  // Maps a bare file name to its path in the fixture folder, where tests also write their own
  // files.
  std::string P(const std::string& n) { return MpegFixtures::Get().Path(n); }
};

TEST_F(MpegStream, FactsOfGeneratedFiles) {
  struct Case {
    const char* file;
    int layer, version, sampleRate, playbackRate, bitRate;
    bool vbr;
    TSampleMode mode;
    int frameTime;
  } cases[] = {
      {"cbr128.mp3", 3, 1, 44100, 44100, 128, false, smJointStereo, 26},
      {"cbr320.mp3", 3, 1, 44100, 44100, 320, false, smJointStereo, 26},
      {"vbr.mp3", 3, 1, 44100, 44100, 0, true, smJointStereo, 26},
      {"mono.mp3", 3, 1, 44100, 44100, 64, false, smSingleChannel, 26},
      {"lsf22.mp3", 3, 0, 44100, 22050, 64, false, smJointStereo, 26},
      {"layer2.mp2", 2, 1, 44100, 44100, 192, false, smJointStereo, 26},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    const TMpegInfo i = InfoOf(P(c.file));
    EXPECT_EQ(i.Layer, c.layer);
    EXPECT_EQ(int(i.Version), c.version);
    EXPECT_EQ(i.SampleRate, c.sampleRate);
    EXPECT_EQ(i.PlaybackRate, c.playbackRate);
    // A bit rate of 0 in a case means the file is VBR and the rate is not checked.
    if (c.bitRate) {
      EXPECT_EQ(i.BitRate, c.bitRate);
    }
    EXPECT_EQ(i.VBR, c.vbr);
    // Only the single-channel file has its mode checked; the others accept any stereo mode.
    if (c.mode != smJointStereo) {
      EXPECT_EQ(i.Mode, c.mode);
    }
    EXPECT_EQ(i.FrameTimeMs, c.frameTime);
    // 3 seconds of audio: about 115 frames of 26 ms (layer III LSF: 576 samples at 22.05 kHz).
    EXPECT_NEAR(i.Frames, 116, 4);
    EXPECT_NEAR(i.TimeMs, 3050, 120);
  }
}

TEST_F(MpegStream, ConstantBitRateFrameCountUsesPaddedFrameSize) {
  const TMpegInfo i = InfoOf(P("cbr128.mp3"));
  const auto size = static_cast<int64_t>(std::filesystem::file_size(P("cbr128.mp3")));
  // 144 * 128000 / 44100 = 417 bytes without padding; the count divides by 418.
  EXPECT_EQ(i.Frames, size / 418);
}

#ifdef VX_HAVE_MPG123
// Our output against libmpg123's: the same frames, aligned by whole frames (libmpg123 does
// not output the "Info" frame that lame writes first; this decoder counts it as a frame).
TEST_F(MpegStream, AgreesWithLibmpg123) {
  const char* files[] = {"cbr128.mp3", "cbr320.mp3", "vbr.mp3",   "joint_short.mp3",
                         "mono.mp3",   "lsf22.mp3",  "layer2.mp2"};
  for (const char* f : files) {
    SCOPED_TRACE(f);
    int channels = 0;
    const std::vector<int16_t> ours = DecodeStream(P(f), cmBoth, &channels);
    int refChannels = 0;
    const std::vector<int16_t> ref = DecodeWithMpg123(P(f), &refChannels);
    ASSERT_FALSE(ours.empty());
    ASSERT_FALSE(ref.empty());
    ASSERT_EQ(channels, refChannels);
    const TMpegInfo info = InfoOf(P(f));
    // One frame in samples: 576 per channel for MPEG-2 layer III and 1152 otherwise, times the
    // channel count.
    const size_t frame = size_t(info.Layer == 3 && info.Version == v2LSF ? 576 : 1152) * channels;
    Diff best;
    best.rms = 1e9;
    // The outputs are compared with no shift and with ours shifted by one frame, and the shift
    // with the smaller RMS is kept.
    for (int shift = 0; shift <= 1; ++shift) {
      const size_t off = shift * frame;
      if (ours.size() <= off) continue;
      const size_t n = std::min(ours.size() - off, ref.size());
      const Diff d = Compare(ours.data() + off, ref.data(), n);
      if (d.rms < best.rms) best = d;
    }
    std::printf("MPG123 %-16s samples %8zu rms %.4f max %d\n", f, best.count, best.rms, best.max);
    EXPECT_LT(best.rms, 1.0);
    // At least 90% of the reference samples must have been compared, so a short overlap cannot
    // pass.
    EXPECT_GT(best.count, ref.size() * 9 / 10);
  }
}
#endif

TEST_F(MpegStream, SeekPositionsAtTheFrameAndClamps) {
  TMpegStream* s = mmmpeg::Create(nullptr, nullptr);
  ASSERT_EQ(mmmpeg::Open(s, P("cbr128.mp3")), 0);
  TMpegInfo info;
  ASSERT_EQ(mmmpeg::GetInfo(s, info), 0);
  ASSERT_EQ(mmmpeg::Start(s), 0);
  // A seek past the end clamps to the last frame and a negative seek clamps to 0, both without an
  // error.
  EXPECT_EQ(mmmpeg::Seek(s, 100000), 0);
  EXPECT_EQ(mmmpeg::Position(s), info.Frames - 1);
  EXPECT_EQ(mmmpeg::Seek(s, -5), 0);
  EXPECT_EQ(mmmpeg::Position(s), 0);
  // Reading a whole frame in 288-byte pieces moves the position by one.
  ASSERT_EQ(mmmpeg::Seek(s, 10), 0);
  uint8_t buf[288];
  // Sixteen reads of 288 bytes make 4608 bytes, one frame of 1152 stereo samples at 2 bytes each.
  for (int i = 0; i < 16; ++i) ASSERT_EQ(mmmpeg::Read(s, buf, sizeof buf), 288);
  EXPECT_EQ(mmmpeg::Position(s), 11);
  mmmpeg::Free(s);
}

TEST_F(MpegStream, SeekLandsOnTheSameSamplesAsDecodingThrough) {
  for (const char* f : {"cbr128.mp3", "vbr.mp3", "layer2.mp2"}) {
    SCOPED_TRACE(f);
    const std::vector<int16_t> whole = DecodeStream(P(f));
    TMpegStream* s = mmmpeg::Create(nullptr, nullptr);
    ASSERT_EQ(mmmpeg::Open(s, P(f)), 0);
    ASSERT_EQ(mmmpeg::Start(s), 0);
    // The seek lands four frames early, and those frames are left out of the comparison; from
    // frame 60 on the samples must match exactly.
    const int target = 60, warm = 4;
    ASSERT_EQ(mmmpeg::Seek(s, target - warm), 0);
    std::vector<int16_t> got(size_t(1152) * 2 * (warm + 5));
    int done = 0;
    // want counts bytes: two per 16-bit sample.
    const int want = static_cast<int>(got.size() * 2);
    while (done < want) {
      const int n = mmmpeg::Read(s, reinterpret_cast<uint8_t*>(got.data()) + done, want - done);
      ASSERT_GT(n, 0);
      done += n;
    }
    const size_t skip = size_t(1152) * 2 * warm;
    const size_t at = size_t(1152) * 2 * target;
    const Diff d = Compare(got.data() + skip, whole.data() + at, got.size() - skip);
    EXPECT_EQ(d.max, 0);
    mmmpeg::Free(s);
  }
}

TEST_F(MpegStream, ReadAfterTheEndGivesFourZeroBytesPerCall) {
  TMpegStream* s = mmmpeg::Create(nullptr, nullptr);
  ASSERT_EQ(mmmpeg::Open(s, P("mono.mp3")), 0);
  ASSERT_EQ(mmmpeg::Start(s), 0);
  std::vector<uint8_t> buf(1 << 20);
  // Reads of 4096 bytes continue until the first short read at the end of the stream.
  while (mmmpeg::Read(s, buf.data(), 4096) == 4096) {
  }
  for (int i = 0; i < 3; ++i) {
    std::memset(buf.data(), 0x55, 16);
    EXPECT_EQ(mmmpeg::Read(s, buf.data(), 4096), 4);
    // The four bytes returned are zero, and the 0x55 sentinel at byte 4 shows nothing past them
    // was written.
    EXPECT_EQ(buf[0] | buf[1] | buf[2] | buf[3], 0);
    EXPECT_EQ(buf[4], 0x55);
  }
  mmmpeg::Free(s);
}

TEST_F(MpegStream, ChannelModes) {
  int ch = 0;
  const std::vector<int16_t> both = DecodeStream(P("cbr128.mp3"), cmBoth, &ch);
  EXPECT_EQ(ch, 2);
  const std::vector<int16_t> left = DecodeStream(P("cbr128.mp3"), cmLeft, &ch);
  EXPECT_EQ(ch, 1);
  const std::vector<int16_t> right = DecodeStream(P("cbr128.mp3"), cmRight, &ch);
  const std::vector<int16_t> mix = DecodeStream(P("cbr128.mp3"), cmDownMix, &ch);
  ASSERT_EQ(left.size() * 2, both.size());
  ASSERT_EQ(right.size(), left.size());
  ASSERT_EQ(mix.size(), left.size());
  int maxL = 0, maxR = 0, maxM = 0;
  for (size_t i = 0; i < left.size(); ++i) {
    // Each single-channel output may differ by 1 from its channel in the stereo output.
    maxL = std::max(maxL, std::abs(left[i] - both[2 * i]));
    maxR = std::max(maxR, std::abs(right[i] - both[2 * i + 1]));
    // Twice the downmix must be within 3 of left plus right, which allows for rounding in the mix.
    maxM = std::max(maxM, std::abs(2 * mix[i] - both[2 * i] - both[2 * i + 1]));
  }
  EXPECT_LE(maxL, 1);
  EXPECT_LE(maxR, 1);
  EXPECT_LE(maxM, 3);
  // A single-channel stream decodes to one channel whatever the mode asks.
  DecodeStream(P("mono.mp3"), cmBoth, &ch);
  EXPECT_EQ(ch, 1);
}

TEST_F(MpegStream, ErrorCodesAndTexts) {
  // A null handle gives -2 for any operation.
  EXPECT_EQ(mmmpeg::Open(nullptr, "x"), -2);
  EXPECT_EQ(mmmpeg::Read(nullptr, nullptr, 0), -2);
  TMpegStream* s = mmmpeg::Create(nullptr, nullptr);
  TMpegInfo info;
  // GetInfo before a successful Open gives -4, the same code as a missing file.
  EXPECT_EQ(mmmpeg::GetInfo(s, info), -4);
  EXPECT_EQ(mmmpeg::Open(s, P("does-not-exist.mp3")), -4);
  WriteFile(P("text.txt"), std::vector<uint8_t>(5000, 'x'));
  // 5000 bytes of text hold no frame header: Open gives -5 and the stream has no frames.
  EXPECT_EQ(mmmpeg::Open(s, P("text.txt")), -5);
  EXPECT_TRUE(mmmpeg::HasNoFrames(s));
  ASSERT_EQ(mmmpeg::Open(s, P("cbr128.mp3")), 0);
  EXPECT_EQ(mmmpeg::Start(s), 0);
  // A second Start, and a channel-mode change after Start, both give -6.
  EXPECT_EQ(mmmpeg::Start(s), -6);
  EXPECT_EQ(mmmpeg::SetChannelMode(s, cmLeft), -6);
  mmmpeg::Free(s);
  const std::pair<int, const char*> texts[] = {
      {0, ""},
      {-1, "Initialization Error"},
      {-2, "Invalid Handle"},
      {-3, "Invalid param"},
      {-4, "File not found"},
      {-5, "No valid mpeg header found"},
      {-6, "File already open"},
      {-7, "Unable to open file"},
      {-8, "Unable to close file"},
      {-9, "Unable to read from file"},
      {-10, "Unable to set postion"},
      {-11, "Unknown error code"},
  };
  // Each code maps to its fixed text, and -11 is the last entry in the table.
  for (const auto& [code, text] : texts) EXPECT_STREQ(mmmpeg::ErrorText(code), text);
}

TEST_F(MpegStream, CallbackOnOpenAndClose) {
  struct Count {
    int calls = 0;
  } count;
  TMpegStream* s =
      mmmpeg::Create([](TMpegStream*, void* u) { ++static_cast<Count*>(u)->calls; }, &count);
  ASSERT_EQ(mmmpeg::Open(s, P("cbr128.mp3")), 0);
  // The callback fires once for the open.
  EXPECT_EQ(count.calls, 1);
  // Opening an empty name succeeds, fires the callback again, and leaves the stream with no
  // frames.
  ASSERT_EQ(mmmpeg::Open(s, ""), 0);
  EXPECT_EQ(count.calls, 2);
  EXPECT_TRUE(mmmpeg::HasNoFrames(s));
  mmmpeg::Free(s);
}

TEST_F(MpegStream, LayerOneIsRefused) {
  // Layer I frames (384 samples) of silence: 32 kbit/s at 44.1 kHz, 44 bytes each.
  std::vector<uint8_t> data;
  for (int i = 0; i < 40; ++i) {
    const uint8_t h[4] = {0xFF, 0xFF, 0x10, 0xC0};
    data.insert(data.end(), h, h + 4);
    data.resize(data.size() + 40, 0);
  }
  WriteFile(P("layer1.mp1"), data);
  // The component reports failures by throwing EMMMpegError with the stream's code and text.
  TMMMpeg m;
  try {
    m.SetFileName(P("layer1.mp1"));
    FAIL() << "layer I accepted";
  } catch (const EMMMpegError& e) {
    EXPECT_STREQ(e.what(), "No valid mpeg header found");
    EXPECT_EQ(e.ErrorCode, -5);
  }
  // IsMpegFile rejects the same file without throwing.
  EXPECT_FALSE(IsMpegFile(P("layer1.mp1")));
}

TEST_F(MpegStream, FirstFiftyFramesDecideConstantBitRate) {
  // 60 frames at 128 kbit/s followed by 192 kbit/s frames: constant bit rate by the rule.
  const std::string a = P("part128.mp3"), b = P("part192.mp3");
  // Both files are encoded from the same source at different fixed bit rates.
  ASSERT_EQ(std::system(("lame --quiet -t -b 128 '" + P("src.wav") + "' '" + a + "'").c_str()), 0);
  ASSERT_EQ(std::system(("lame --quiet -t -b 192 '" + P("src.wav") + "' '" + b + "'").c_str()), 0);
  std::vector<uint8_t> first = FileBytes(a), second = FileBytes(b);
  // Cut the first file after its 60th frame by walking the headers.
  size_t pos = 0;
  // Each header word is read from four bytes, high byte first, and its frame size gives the start
  // of the next frame.
  for (int f = 0; f < 60; ++f) {
    mpeg::THeader h;
    const uint32_t w = (uint32_t(first[pos]) << 24) | (first[pos + 1] << 16) |
                       (first[pos + 2] << 8) | first[pos + 3];
    ASSERT_TRUE(h.Parse(w));
    pos += h.FrameSize();
  }
  first.resize(pos);
  first.insert(first.end(), second.begin(), second.end());
  WriteFile(P("mixed.mp3"), first);
  const TMpegInfo info = InfoOf(P("mixed.mp3"));
  // Only the opening frames decide the rate, so the 192 kbit/s part does not make the file VBR.
  EXPECT_FALSE(info.VBR);
  EXPECT_EQ(info.BitRate, 128);
  // The frame count divides the whole file size by the first part's padded frame size of 418
  // bytes.
  EXPECT_EQ(info.Frames, static_cast<int>(first.size() / 418));
}

TEST_F(MpegStream, LeadingId3v2TagIsSkipped) {
  // A large tag (cover art) full of false sync words.
  std::vector<uint8_t> tag(20000, 0);
  // Pairs of 0xFF 0xFB every 7 bytes look like frame sync words.
  for (size_t i = 10; i < tag.size(); i += 7) {
    tag[i] = 0xFF;
    tag[i + 1] = 0xFB;
  }
  // The tag size leaves out the 10-byte header and is stored in four bytes of 7 bits each.
  const uint32_t size = static_cast<uint32_t>(tag.size() - 10);
  const uint8_t head[10] = {'I',
                            'D',
                            '3',
                            3,
                            0,
                            0,
                            uint8_t((size >> 21) & 0x7F),
                            uint8_t((size >> 14) & 0x7F),
                            uint8_t((size >> 7) & 0x7F),
                            uint8_t(size & 0x7F)};
  std::copy(head, head + 10, tag.begin());
  std::vector<uint8_t> data = FileBytes(P("cbr128.mp3"));
  data.insert(data.begin(), tag.begin(), tag.end());
  WriteFile(P("tagged_v2.mp3"), data);
  const TMpegInfo plain = InfoOf(P("cbr128.mp3")), tagged = InfoOf(P("tagged_v2.mp3"));
  EXPECT_EQ(tagged.Frames, plain.Frames);
  // Skipping the tag leaves the frame count and every decoded sample unchanged.
  EXPECT_EQ(DecodeStream(P("tagged_v2.mp3")), DecodeStream(P("cbr128.mp3")));
}

TEST_F(MpegStream, TrailingTagsAreNotAudio) {
  const std::vector<uint8_t> plain = FileBytes(P("cbr128.mp3"));
  std::vector<uint8_t> id3(128, ' ');
  std::memcpy(id3.data(), "TAG", 3);
  std::vector<uint8_t> info(67, ' ');
  std::memcpy(info.data(), "VXTAG0", 6);
  std::vector<uint8_t> stages(960, 0);
  // The stage area holds 20 slots of 48 bytes, each starting with its magic.
  for (int i = 0; i < 20; ++i) std::memcpy(stages.data() + 48 * i, "VXSTG0", 6);
  struct Case {
    const char* name;
    std::vector<uint8_t> tail;
  } cases[] = {
      {"tail_id3.mp3", id3},
      {"tail_info.mp3",
       [&] {
         auto t = info;
         t.insert(t.end(), id3.begin(), id3.end());
         return t;
       }()},
      {"tail_full.mp3",
       [&] {
         auto t = stages;
         t.insert(t.end(), info.begin(), info.end());
         t.insert(t.end(), id3.begin(), id3.end());
         return t;
       }()},
  };
  const TMpegInfo ref = InfoOf(P("cbr128.mp3"));
  const std::vector<int16_t> refPcm = DecodeStream(P("cbr128.mp3"));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<uint8_t> data = plain;
    data.insert(data.end(), c.tail.begin(), c.tail.end());
    WriteFile(P(c.name), data);
    // None of the tails adds frames or changes the decoded samples.
    EXPECT_EQ(InfoOf(P(c.name)).Frames, ref.Frames);
    EXPECT_EQ(DecodeStream(P(c.name)), refPcm);
  }
}

TEST_F(MpegStream, DamagedFramesDecodeOnOrGiveSilence) {
  // Frames with checksums: a flipped bit in the audio data keeps the frame's sound.
  ASSERT_EQ(std::system(("lame --quiet -p -b 128 '" + P("src.wav") + "' '" + P("crc.mp3") +
                         "' >/dev/null 2>&1")
                            .c_str()),
            0);
  std::vector<uint8_t> data = FileBytes(P("crc.mp3"));
  const std::vector<int16_t> clean = DecodeStream(P("crc.mp3"));
  // Find frame 40 and damage a byte in its side information's protected part.
  size_t pos = 0;
  mpeg::THeader h;
  // The loop stops on frame 40 without advancing past it, so pos is that frame's start and h is
  // its header.
  for (int f = 0; f <= 40; ++f) {
    const uint32_t w =
        (uint32_t(data[pos]) << 24) | (data[pos + 1] << 16) | (data[pos + 2] << 8) | data[pos + 3];
    ASSERT_TRUE(h.Parse(w));
    if (f < 40) pos += h.FrameSize();
  }
  ASSERT_TRUE(h.hasCrc);
  EXPECT_TRUE(mpeg::TFrameDecoder::CheckCrc(h, data.data() + pos, h.FrameSize()));
  std::vector<uint8_t> damaged = data;
  damaged[pos + 4] ^= 0x01;  // the checksum itself: the data is intact
  EXPECT_FALSE(mpeg::TFrameDecoder::CheckCrc(h, damaged.data() + pos, h.FrameSize()));
  WriteFile(P("crc_bad.mp3"), damaged);
  // A frame whose checksum alone is wrong decodes the same as the clean one.
  EXPECT_EQ(DecodeStream(P("crc_bad.mp3")), clean);

  // Side information that points past the part: silence for that frame, the rest decodes.
  std::vector<uint8_t> broken = data;
  // Bytes 6 to 22 of frame 40, just after the header and checksum, are filled with 0xFF.
  for (int i = 6; i < 6 + 17; ++i) broken[pos + i] = 0xFF;
  WriteFile(P("side_bad.mp3"), broken);
  const std::vector<int16_t> got = DecodeStream(P("side_bad.mp3"));
  // The broken frame still yields a full frame of output, so the total length is unchanged.
  ASSERT_EQ(got.size(), clean.size());
  const size_t frame = 2304;
  // frame is 1152 stereo samples; from frame 45 on, the next 20 frames must match exactly.
  const Diff after = Compare(got.data() + 45 * frame, clean.data() + 45 * frame, 20 * frame);
  EXPECT_EQ(after.max, 0);
}

TEST_F(MpegStream, RiffWaveWithMpegTagCountsAsMpeg) {
  // Builds a minimal RIFF WAVE file: a 16-byte fmt chunk with the given format tag, then a data
  // chunk of the payload. The RIFF size is left at zero and the data size uses only three bytes.
  auto riff = [](uint16_t tag, const std::vector<uint8_t>& payload) {
    std::vector<uint8_t> d = {'R', 'I', 'F', 'F', 0,   0,   0,  0, 'W', 'A',
                              'V', 'E', 'f', 'm', 't', ' ', 16, 0, 0,   0};
    const uint8_t fmt[16] = {
        uint8_t(tag), uint8_t(tag >> 8), 2, 0, 0x44, 0xAC, 0, 0, 0, 0, 0, 0, 1, 0, 0, 0};
    d.insert(d.end(), fmt, fmt + 16);
    const uint8_t data[8] = {'d',
                             'a',
                             't',
                             'a',
                             uint8_t(payload.size()),
                             uint8_t(payload.size() >> 8),
                             uint8_t(payload.size() >> 16),
                             0};
    d.insert(d.end(), data, data + 8);
    d.insert(d.end(), payload.begin(), payload.end());
    return d;
  };
  const std::vector<uint8_t> mp3 = FileBytes(P("cbr128.mp3"));
  WriteFile(P("wrapped85.wav"), riff(85, mp3));
  WriteFile(P("wrapped80.wav"), riff(80, mp3));
  WriteFile(P("pcm1.wav"), riff(1, std::vector<uint8_t>(4000, 0)));
  EXPECT_TRUE(IsMpegFile(P("wrapped85.wav")));
  EXPECT_TRUE(IsMpegFile(P("wrapped80.wav")));
  // A WAVE file with format tag 1 is rejected even though its header is the same.
  EXPECT_FALSE(IsMpegFile(P("pcm1.wav")));
  EXPECT_FALSE(IsMpegFile(P("src.wav")));
  EXPECT_FALSE(IsMpegFile(P("missing.mp3")));
  EXPECT_TRUE(IsMpegFile(P("cbr128.mp3")));
  // The wrapped stream decodes like the bare one.
  const std::vector<int16_t> bare = DecodeStream(P("cbr128.mp3"));
  const std::vector<int16_t> wrapped = DecodeStream(P("wrapped85.wav"));
  // The wrapped stream may be short by or differ in its last 2304 samples, one stereo frame, but
  // all samples before that must match.
  ASSERT_GE(wrapped.size(), bare.size() - 2304);
  EXPECT_TRUE(std::equal(bare.begin(), bare.begin() + (bare.size() - 2304), wrapped.begin()));
}

TEST_F(MpegStream, ComponentPropertiesAndPreroll) {
  TMMMpeg m;
  // Before any file is set the component reports version 1 and zero frames and bit rate.
  EXPECT_EQ(m.Version(), 1);
  EXPECT_EQ(m.Frames(), 0);
  EXPECT_EQ(m.BitRate(), 0);
  int changes = 0;
  // OnChange fires when a file is set and when the channel mode changes, as the counts below show.
  m.OnChange = [&] { ++changes; };
  m.SetFileName(P("cbr128.mp3"));
  EXPECT_EQ(changes, 1);
  EXPECT_EQ(m.Layer(), 3);
  EXPECT_EQ(m.BitRate(), 128);
  EXPECT_EQ(m.PlayBackRate(), 44100);
  EXPECT_EQ(m.PcmFormat().channels, 2);
  EXPECT_EQ(m.PcmFormat().bitsPerSample, 16);
  // Two channels of 2 bytes at 44.1 kHz give 176400 bytes per second.
  EXPECT_EQ(m.PcmFormat().avgBytesPerSec, 44100u * 4);
  m.SetChannelMode(cmDownMix);
  EXPECT_EQ(changes, 2);
  // Downmix reports one output channel.
  EXPECT_EQ(m.PcmFormat().channels, 1);
  m.SetChannelMode(cmBoth);
  m.Start();
  // Negative positions are lead-in frames: each read of 4608 bytes delivers silence and moves the
  // position up by one.
  m.SetPosition(-3);
  EXPECT_EQ(m.Position(), -3);
  std::vector<uint8_t> buf(4608 * 3 + 100, 0x55);
  ASSERT_EQ(m.Read(buf.data(), 4608), 4608);
  EXPECT_EQ(m.Position(), -2);
  // The 0x55 fill proves the lead-in frame was written as zeros.
  EXPECT_TRUE(std::all_of(buf.begin(), buf.begin() + 4608, [](uint8_t b) { return b == 0; }));
  // The two remaining lead-in frames plus 100 bytes reach position 0.
  ASSERT_EQ(m.Read(buf.data(), 4608 * 2 + 100), 4608 * 2 + 100);
  EXPECT_EQ(m.Position(), 0);
  m.SetFileName("");
  EXPECT_EQ(m.Frames(), 0);
  // Setting an empty name clears the file; a missing file throws instead.
  EXPECT_THROW(m.SetFileName(P("missing.mp3")), EMMMpegError);

  // The trailing-header routine sees every block of raw bytes the reader takes from the file.
  int64_t seen = 0;
  m.SetTrailingHeader([&](const uint8_t*, int bytes) { seen += bytes; });
  m.SetFileName(P("cbr128.mp3"));
  EXPECT_GT(seen, 0);
  // The total seen is bounded by four times the file size, so the reader does not pass the same
  // bytes to the routine many times over.
  EXPECT_LE(seen, static_cast<int64_t>(std::filesystem::file_size(P("cbr128.mp3"))) * 4);
}

// One thread reads while another seeks and asks for facts: every operation takes the stream's
// lock, so each read delivers whole samples of one position and nothing breaks.
TEST_F(MpegStream, ReadWhileAnotherThreadSeeks) {
  TMpegStream* s = mmmpeg::Create(nullptr, nullptr);
  ASSERT_EQ(mmmpeg::Open(s, P("vbr.mp3")), 0);
  ASSERT_EQ(mmmpeg::Start(s), 0);
  std::atomic<bool> done{false};
  std::thread reader([&] {
    std::vector<uint8_t> buf(4608);
    // Every one of 300 reads must return data while the other thread keeps seeking.
    for (int i = 0; i < 300; ++i) EXPECT_GT(mmmpeg::Read(s, buf.data(), 4608), 0);
    done = true;
  });
  int seeks = 0;
  while (!done) {
    // (seeks * 37) % 100 jumps across frames 0 to 99 in a scattered order.
    EXPECT_EQ(mmmpeg::Seek(s, (seeks * 37) % 100), 0);
    TMpegInfo info;
    EXPECT_EQ(mmmpeg::GetInfo(s, info), 0);
    EXPECT_GE(mmmpeg::Position(s), 0);
    ++seeks;
  }
  reader.join();
  EXPECT_GT(seeks, 0);
  mmmpeg::Free(s);
}

// A joint-stereo frame with intensity stereo between a long-block and a short-block channel
// cannot be stereo-processed: the decoder says so.
TEST(MpegFrames, IntensityStereoBetweenBlockTypesRaises) {
  std::vector<uint8_t> frame(417, 0);
  frame[0] = 0xFF;
  frame[1] = 0xFB;  // MPEG-1 layer III, no checksum
  frame[2] = 0x90;  // 128 kbit/s, 44.1 kHz
  frame[3] = 0x50;  // joint stereo, intensity stereo on
  // Side information starts at bit 32, after the 4-byte header.
  int64_t bit = 32;
  // Writes value into the frame most significant bit first, advancing bit; the frame was zeroed,
  // so only 1 bits need setting.
  auto put = [&](uint32_t value, int bits) {
    for (int i = bits - 1; i >= 0; --i, ++bit)
      if ((value >> i) & 1) frame[bit >> 3] |= uint8_t(0x80 >> (bit & 7));
  };
  put(0, 9);  // main_data_begin
  put(0, 3);
  put(0, 8);  // scfsi
  for (int gr = 0; gr < 2; ++gr) {
    for (int ch = 0; ch < 2; ++ch) {
      put(0, 12 + 9);  // part2_3_length, big_values
      put(0, 8 + 4);   // global_gain, scalefac_compress
      // Channel 0 uses long blocks while channel 1 switches to short blocks, which is the mix the
      // decoder must reject.
      if (ch == 0) {
        put(0, 1);           // long blocks
        put(0, 15 + 4 + 3);  // tables, region counts
      } else {
        put(1, 1);  // window switching
        put(2, 2);  // short blocks
        put(0, 1 + 10 + 9);
      }
      put(0, 3);
    }
  }
  mpeg::THeader h;
  ASSERT_TRUE(h.Parse(0xFFFB9050u));
  mpeg::TFrameDecoder dec;
  std::vector<int16_t> out(2304);
  int channels = 0;
  try {
    // The decoder must throw rather than return on this frame.
    dec.Decode(h, frame.data(), 417, cmBoth, out.data(), channels);
    FAIL() << "no error";
  } catch (const EMMMpegError& e) {
    EXPECT_STREQ(e.what(), "Error in Stereo processing");
  }
}

// Damaged, truncated and tagged streams decode without a crash, a hang or a sanitizer report.
TEST(MpegRobustness, DamagedStreamsDecodeSafely) {
  const std::string dir = kConf + "robustness";
  int files = 0;
  for (const auto& e : std::filesystem::directory_iterator(dir)) {
    const std::string p = e.path().string();
    // Only .bit and .mp3 files in the folder are decoded.
    if (p.size() < 4 || (p.substr(p.size() - 4) != ".bit" && p.substr(p.size() - 4) != ".mp3"))
      continue;
    SCOPED_TRACE(p);
    ++files;
    for (TChannelMode mode : {cmBoth, cmDownMix}) {
      try {
        // The only exception allowed is the stereo-processing error; any other exception fails the
        // test.
        const std::vector<int16_t> pcm = DecodeStream(p, mode);
        // The output size cap catches a decoder that loops or keeps producing data.
        EXPECT_LT(pcm.size(), size_t(20'000'000));
      } catch (const EMMMpegError& err) {
        EXPECT_STREQ(err.what(), "Error in Stereo processing");
      }
    }
    const FrameDecode d = DecodeFrames(p);
    // The frame count is capped for the same reason.
    EXPECT_LE(d.frames, 100000);
  }
  // More than 20 files must have been found, so an empty or missing folder cannot pass.
  EXPECT_GT(files, 20);
}

}  // namespace
}  // namespace vx::test
