// Streaming WAV output: header sizes, the 4 GB limit, and Manual outputs written as rendered.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>

#include "audio_rig.h"
#include "platform/audio/wav_writer.h"
#include "support/temp_dir.h"

namespace vx::audio {
namespace {

// Reads four bytes from `at` as a little-endian unsigned value, working from byte at+3 down so
// that it ends up most significant; the bytes 44 AC 00 00 give 44100.
uint32_t Le32(const std::string& b, size_t at) {
  uint32_t v = 0;
  for (int i = 3; i >= 0; --i) v = (v << 8) | static_cast<uint8_t>(b[at + static_cast<size_t>(i)]);
  return v;
}

TEST(WavWriter, PatchesSizesOnCloseAndKeepsTheDataExact) {
  test::TempDir dir;
  const std::string path = dir.file("out.wav");
  WavWriter w;
  ASSERT_TRUE(w.Open(path, 1, 22050, 16));
  std::vector<int16_t> samples(3001);
  // Values run from -9000 at i = 0 up to 12000 at i = 3000, so each sample is distinct and none
  // wraps in int16.
  for (size_t i = 0; i < samples.size(); ++i) samples[i] = static_cast<int16_t>(i * 7 - 9000);
  // Written in uneven pieces, larger and smaller than the writer's block.
  ASSERT_TRUE(w.Write(samples.data(), 2));
  // One 2-byte sample first, then the other 3000, so the file must join both writes in order for
  // the memcmp below to hold.
  ASSERT_TRUE(w.Write(samples.data() + 1, (samples.size() - 1) * 2));
  ASSERT_TRUE(w.Close());

  const std::string bytes = test::TempDir::Read(path);
  // A 44-byte header, then the data bytes.
  ASSERT_EQ(bytes.size(), 44 + samples.size() * 2);
  EXPECT_EQ(bytes.substr(0, 4), "RIFF");
  // The RIFF size counts everything after its own 8 bytes: the 36 remaining header bytes plus the
  // data.
  EXPECT_EQ(Le32(bytes, 4), 36 + samples.size() * 2);
  EXPECT_EQ(Le32(bytes, 24), 22050u);  // sample rate
  // Rate times channels times bytes per sample: 22050 * 1 * 2.
  EXPECT_EQ(Le32(bytes, 28), 44100u);  // bytes per second, mono 16 bit
  EXPECT_EQ(bytes.substr(36, 4), "data");
  EXPECT_EQ(Le32(bytes, 40), samples.size() * 2);
  EXPECT_EQ(std::memcmp(bytes.data() + 44, samples.data(), samples.size() * 2), 0);
}

TEST(WavWriter, RawOutputHasNoHeader) {
  test::TempDir dir;
  WavWriter w;
  // With the final true, the file must equal the written bytes exactly.
  ASSERT_TRUE(w.Open(dir.file("out.pcm"), 2, 44100, 16, true));
  const char data[8] = {1, 2, 3, 4, 5, 6, 7, 8};
  ASSERT_TRUE(w.Write(data, sizeof data));
  ASSERT_TRUE(w.Close());
  EXPECT_EQ(test::TempDir::Read(dir.file("out.pcm")), std::string(data, sizeof data));
}

TEST(WavWriter, RefusesToPassTheSizeLimitAndLeavesAValidFile) {
  test::TempDir dir;
  const std::string path = dir.file("out.wav");
  WavWriter w;
  ASSERT_TRUE(w.Open(path, 2, 44100, 16));
  // With a 1000-byte limit, the first 600 bytes fit but a second 600 would make 1200, so it is
  // refused whole and nothing of it reaches the file.
  w.SetLimitForTest(1000);
  std::vector<char> block(600, 1);
  EXPECT_TRUE(w.Write(block.data(), block.size()));
  EXPECT_FALSE(w.Write(block.data(), block.size()));
  EXPECT_NE(w.Error().find("4 GB"), std::string::npos) << w.Error();
  EXPECT_FALSE(w.Close());  // the failure is reported again at the end
  const std::string bytes = test::TempDir::Read(path);
  ASSERT_EQ(bytes.size(), 44u + 600u);
  // After the refused write and a failed Close, the data size still reads 600.
  EXPECT_EQ(Le32(bytes, 40), 600u);
}

TEST(WavWriter, ReportsAFolderThatCannotBeWritten) {
  WavWriter w;
  EXPECT_FALSE(w.Open("/nonexistent-folder/x.wav", 2, 44100, 16));
  EXPECT_NE(w.Error().find("/nonexistent-folder/x.wav"), std::string::npos);
}

TEST(ManualStreamToWav, WritesEveryRenderedFrameAndKeepsNothingInMemory) {
  test::TempDir dir;
  testing::ManualRig rig;
  // 4 * 4410 bytes of 4-byte stereo frames, so the ramp repeats every 4410 frames.
  auto buffer = rig.make(testing::Format(2, 16), 4 * 4410);
  testing::FillRamp16(*buffer);
  ASSERT_EQ(buffer->play(0, 0, DSBPLAY_LOOPING), DS_OK);

  const std::string path = dir.file("out.wav");
  ASSERT_TRUE(rig.stream->streamToWav(path));
  // 3000 + 700 = 3700 frames of 4 bytes: the 14800 data bytes checked below.
  rig.stream->render(3000);
  rig.stream->render(700);
  EXPECT_TRUE(rig.stream->captured().empty());
  ASSERT_TRUE(rig.stream->finishWav());

  const std::string bytes = test::TempDir::Read(path);
  ASSERT_EQ(bytes.size(), 44u + 3700u * 4);
  EXPECT_EQ(Le32(bytes, 40), 3700u * 4);
  // The looping ramp (frame k holds k and -k), frame for frame.
  std::vector<int16_t> out(2 * 3700);
  // Copied into int16 storage rather than read in place from the string's bytes.
  std::memcpy(out.data(), bytes.data() + 44, out.size() * 2);
  for (size_t k = 0; k < 3700; ++k) {
    // With 3700 < 4410 frames the ramp never wraps here, so k % 4410 is just k.
    ASSERT_EQ(out[2 * k], static_cast<int16_t>(k % 4410)) << k;
    ASSERT_EQ(out[2 * k + 1], static_cast<int16_t>(-static_cast<int>(k % 4410))) << k;
  }
}

}  // namespace
}  // namespace vx::audio
