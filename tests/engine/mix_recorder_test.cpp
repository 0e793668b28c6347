// MixRecorder: the file holds exactly what the output sent to its device; a write that fails
// (disk full, file deleted) or a folder that cannot be made stops the recording with a message,
// leaves a file a decoder reads to its end, and the output plays on. The track lists.
#include "engine/mix_recorder.h"

#include <gtest/gtest.h>
#include <sndfile.h>
#include <sys/resource.h>

#include <csignal>
#include <filesystem>
#include <random>

#include "../support/temp_dir.h"
#include "platform/audio/manual_backend.h"
#include "platform/audio/sound_system.h"
#include "platform/clock.h"

namespace vx {
namespace {

using namespace std::chrono_literals;
using namespace audio;

// The Manual output under a virtual clock, playing a looped noise buffer at 48 kHz (so the
// mixer converts) with volume, pan and a master gain below full: what the device gets is
// far from the buffer's own samples.
struct PlayingOutput {
  PlayingOutput() {
    auto& system = SoundSystem::instance();
    system.selectBackend(BackendKind::Manual);
    system.manual().setDeviceCount(2);
    system.setMasterVolume(ManualBackend::idOf(1), 0xB000C000u);
    EXPECT_EQ(system.createDevice("", 512, &device), DS_OK);
    stream = system.manual().stream("");
    BufferDesc desc;
    desc.flags = DSBCAPS_CTRLVOLUME | DSBCAPS_CTRLPAN | DSBCAPS_CTRLFREQUENCY;
    desc.bufferBytes = 48000 * 4;
    desc.format.sampleRate = 48000;
    EXPECT_EQ(device->createSoundBuffer(desc, &buffer), DS_OK);
    LockRegions r;
    EXPECT_EQ(buffer->lock(0, 0, &r, DSBLOCK_ENTIREBUFFER), DS_OK);
    std::mt19937 random(7);
    auto* s = static_cast<int16_t*>(r.ptr1);
    for (uint32_t i = 0; i < r.bytes1 / 2; ++i)
      s[i] = static_cast<int16_t>(static_cast<int>(random() % 60000) - 30000);
    buffer->unlock(r);
    buffer->setVolume(-300);
    buffer->setPan(1500);
    buffer->play(0, 0, DSBPLAY_LOOPING);
  }
  ~PlayingOutput() {
    buffer.reset();
    device.reset();
  }
  ScopedVirtualClock clock;
  std::unique_ptr<SoundDevice> device;
  std::unique_ptr<SoundBuffer> buffer;
  ManualStream* stream = nullptr;
};

std::vector<int16_t> Decode(const std::string& path, sf_count_t* headerFrames = nullptr) {
  SF_INFO info{};
  SNDFILE* f = sf_open(path.c_str(), SFM_READ, &info);
  EXPECT_NE(f, nullptr) << sf_strerror(nullptr);
  if (!f) return {};
  EXPECT_EQ(info.channels, 2);
  EXPECT_EQ(info.samplerate, 44100);
  if (headerFrames) *headerFrames = info.frames;
  std::vector<int16_t> all;
  std::vector<int16_t> block(8192 * 2);
  sf_count_t n;
  while ((n = sf_readf_short(f, block.data(), 8192)) > 0)
    all.insert(all.end(), block.begin(), block.begin() + n * 2);
  EXPECT_EQ(sf_error(f), SF_ERR_NO_ERROR);
  sf_close(f);
  return all;
}

class Recording : public ::testing::TestWithParam<RecordFormat> {};

TEST_P(Recording, HoldsExactlyWhatTheDeviceGot) {
  test::TempDir dir;
  PlayingOutput out;
  out.clock->advance(200ms);
  out.stream->clearCapture();
  MixRecorder rec;
  const std::string folder = dir.file("Recordings");  // made on the way
  ASSERT_EQ(rec.Start(out.device->output(), folder, "2026-05-01 21-00-00", GetParam()), "");
  out.clock->advance(1500ms);
  rec.AddTrack("Artist One", "First \"Song\"");
  out.clock->advance(2000ms);
  EXPECT_GT(rec.FileBytes(), 0u);
  rec.AddTrack("", "Untitled");
  out.clock->advance(700ms);
  ASSERT_EQ(rec.Stop(), "");
  const std::vector<int16_t>& sent = out.stream->captured();
  ASSERT_GT(sent.size(), 4u * 44100 * 2);

  sf_count_t headerFrames = 0;
  const std::vector<int16_t> recorded = Decode(rec.Path(), &headerFrames);
  EXPECT_EQ(headerFrames * 2, static_cast<sf_count_t>(recorded.size()));
  EXPECT_EQ(rec.ElapsedFrames() * 2, sent.size());
  EXPECT_EQ(rec.Overflows(), 0u);
  ASSERT_EQ(recorded.size(), sent.size());
  EXPECT_TRUE(recorded == sent);

  // A second recording in the same second gets a name of its own.
  ASSERT_EQ(rec.Start(out.device->output(), folder, "2026-05-01 21-00-00", GetParam()), "");
  const std::string first = dir.file("Recordings/2026-05-01 21-00-00") +
                            (GetParam() == RecordFormat::Wav ? ".wav" : ".flac");
  EXPECT_NE(rec.Path(), first);
  rec.Stop();

  // The lists of the first: the tracks at the times they went on air.
  const std::string stem = dir.file("Recordings/2026-05-01 21-00-00");
  const std::string cue = test::TempDir::Read(stem + ".cue");
  EXPECT_NE(cue.find("FILE \"" + std::filesystem::path(first).filename().string() + "\" WAVE"),
            std::string::npos)
      << cue;
  // 1.5 s into the recording, to the output's period (11.6 ms): 00:01 and 37..38 of 75.
  EXPECT_NE(cue.find("TRACK 01 AUDIO\n    TITLE \"First 'Song'\"\n    PERFORMER \"Artist One\"\n"
                     "    INDEX 01 00:01:3"),
            std::string::npos)
      << cue;
  EXPECT_NE(
      cue.find("TRACK 02 AUDIO\n    TITLE \"Untitled\"\n    PERFORMER \"\"\n    INDEX 01 00:03:3"),
      std::string::npos)
      << cue;
  EXPECT_EQ(test::TempDir::Read(stem + ".txt"),
            "01  00:00:01  Artist One - First \"Song\"\n02  00:00:03  Untitled\n");
}

INSTANTIATE_TEST_SUITE_P(Formats, Recording,
                         ::testing::Values(RecordFormat::Flac, RecordFormat::Wav));

TEST(RecordingTrackList, TimesPastAnHourAndTheCueFrame) {
  const std::vector<ListedTrack> tracks = {
      {uint64_t{44100} * 3725 + 44100 / 75 * 74 + 1, "A", "B"}};
  EXPECT_EQ(CueSheet("x.flac", tracks),
            "FILE \"x.flac\" WAVE\n  TRACK 01 AUDIO\n    TITLE \"B\"\n    PERFORMER \"A\"\n"
            "    INDEX 01 62:05:74\n");
  EXPECT_EQ(PlainTrackList(tracks), "01  01:02:05  A - B\n");
}

TEST(RecordingFailure, AFolderThatCannotBeMadeIsReported) {
  test::TempDir dir;
  PlayingOutput out;
  const std::string blocker = dir.Write("plain-file", "x");
  MixRecorder rec;
  const std::string message =
      rec.Start(out.device->output(), blocker + "/Recordings", "set", RecordFormat::Flac);
  EXPECT_EQ(message, "Cannot record: the folder " + blocker + "/Recordings cannot be created.");
  EXPECT_FALSE(rec.Recording());
  const uint64_t before = out.stream->framesRendered();
  out.clock->advance(100ms);
  EXPECT_GT(out.stream->framesRendered(), before);
}

// Lifts a file size limit (the stand-in for a full disk) when the test ends.
struct FileSizeLimit {
  explicit FileSizeLimit(rlim_t bytes) {
    getrlimit(RLIMIT_FSIZE, &saved);
    previous = std::signal(SIGXFSZ, SIG_IGN);
    rlimit limit = saved;
    limit.rlim_cur = bytes;
    setrlimit(RLIMIT_FSIZE, &limit);
  }
  ~FileSizeLimit() {
    setrlimit(RLIMIT_FSIZE, &saved);
    std::signal(SIGXFSZ, previous);
  }
  rlimit saved{};
  void (*previous)(int) = nullptr;
};

class RecordingFailure : public ::testing::TestWithParam<RecordFormat> {};

TEST_P(RecordingFailure, ADiskFullStopsWithAFileValidToThere) {
  test::TempDir dir;
  PlayingOutput out;
  out.stream->clearCapture();
  MixRecorder rec;
  ASSERT_EQ(rec.Start(out.device->output(), dir.path().string(), "full", GetParam()), "");
  {
    FileSizeLimit limit(300002);  // 44-byte header: the limit splits a frame
    out.clock->advance(5s);
    EXPECT_TRUE(rec.Failed());
  }
  const uint64_t rendered = out.stream->framesRendered();
  out.clock->advance(500ms);
  EXPECT_NEAR(double(out.stream->framesRendered() - rendered), 22050.0, 512.0);  // music goes on
  EXPECT_EQ(rec.Stop(), "Recording stopped: the disk is full.");

  sf_count_t headerFrames = 0;
  const std::vector<int16_t> recorded = Decode(rec.Path(), &headerFrames);
  ASSERT_GT(recorded.size(), 20000u);
  EXPECT_LE(std::filesystem::file_size(rec.Path()), 300002u);
  if (GetParam() == RecordFormat::Wav) {
    EXPECT_EQ(headerFrames * 2, static_cast<sf_count_t>(recorded.size()));
    EXPECT_EQ(std::filesystem::file_size(rec.Path()), 44 + recorded.size() * 2);
  }
  const std::vector<int16_t>& sent = out.stream->captured();
  EXPECT_TRUE(std::equal(recorded.begin(), recorded.end(), sent.begin()));
}

TEST_P(RecordingFailure, ADeletedFileStopsTheRecording) {
  test::TempDir dir;
  PlayingOutput out;
  MixRecorder rec;
  ASSERT_EQ(rec.Start(out.device->output(), dir.path().string(), "gone", GetParam()), "");
  out.clock->advance(300ms);
  EXPECT_FALSE(rec.Failed());
  std::filesystem::remove(rec.Path());
  out.clock->advance(300ms);
  EXPECT_TRUE(rec.Failed());
  const uint64_t written = rec.FramesWritten();
  out.clock->advance(300ms);
  EXPECT_EQ(rec.FramesWritten(), written);
  EXPECT_EQ(rec.Stop(), "Recording stopped: its file was deleted.");
}

INSTANTIATE_TEST_SUITE_P(Formats, RecordingFailure,
                         ::testing::Values(RecordFormat::Flac, RecordFormat::Wav));

}  // namespace
}  // namespace vx
