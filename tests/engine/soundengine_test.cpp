// Playback scenarios of the stream on the Manual backend under the virtual clock: the rendered
// output is checked sample by sample against the track.
#include "engine/soundengine.h"

#include <gtest/gtest.h>

#include <cmath>
#include <fstream>

#include "platform/audio/manual_backend.h"
#include "platform/clock.h"
#include "platform/ini_file.h"
#include "support/temp_dir.h"

namespace vx {
namespace {

using namespace std::chrono_literals;
using audio::BackendKind;
using audio::ManualBackend;
using audio::SoundSystem;
using test::TempDir;

// Stereo 16-bit samples whose values never repeat within a few seconds (left counts up, right
// down), so any slip, gap or repetition shows.
std::vector<int16_t> CountingTrack(int frames) {
  std::vector<int16_t> s(static_cast<size_t>(frames) * 2);
  for (int i = 0; i < frames; ++i) {
    const int v = (i % 60000) - 30000 + 1;
    s[static_cast<size_t>(2 * i)] = static_cast<int16_t>(v == 0 ? 1 : v);
    s[static_cast<size_t>(2 * i + 1)] = static_cast<int16_t>(v == 0 ? -1 : -v);
  }
  return s;
}

std::vector<int16_t> Sine(int frames, double hz, double amplitude = 12000) {
  std::vector<int16_t> s(static_cast<size_t>(frames) * 2);
  for (int i = 0; i < frames; ++i) {
    const auto v =
        static_cast<int16_t>(std::lround(amplitude * std::sin(2 * M_PI * hz * i / 44100)));
    s[static_cast<size_t>(2 * i)] = v;
    s[static_cast<size_t>(2 * i + 1)] = v;
  }
  return s;
}

void WriteWav(const std::string& path, const std::vector<int16_t>& samples, int rate = 44100) {
  std::ofstream f(path, std::ios::binary);
  auto u32 = [&](uint32_t v) { f.write(reinterpret_cast<const char*>(&v), 4); };
  auto u16 = [&](uint16_t v) { f.write(reinterpret_cast<const char*>(&v), 2); };
  const uint32_t bytes = static_cast<uint32_t>(samples.size() * 2);
  f.write("RIFF", 4);
  u32(36 + bytes);
  f.write("WAVEfmt ", 8);
  u32(16);
  u16(1);
  u16(2);
  u32(static_cast<uint32_t>(rate));
  u32(static_cast<uint32_t>(rate * 4));
  u16(4);
  u16(16);
  f.write("data", 4);
  u32(bytes);
  f.write(reinterpret_cast<const char*>(samples.data()), bytes);
}

class StreamTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto& system = SoundSystem::instance();
    system.selectBackend(BackendKind::Manual);
    system.manual().setDeviceCount(2);
    system.setMasterVolume(ManualBackend::idOf(1), 0xFFFFFFFFu);
    system.setMasterVolume(ManualBackend::idOf(2), 0xFFFFFFFFu);
    device = std::make_unique<TVxSoundDev>(nullptr, 0, 2, 16, 44100, 512);
    output = system.manual().stream("");
    ASSERT_NE(output, nullptr);
    log = std::make_unique<IniFile>(dir.file("Vinyra_Errors.ini"));
    sound = std::make_unique<TVxSound>(device.get(), nullptr, log.get());
    sound->OnStateChange = [this](uint16_t s) { states.push_back(s); };
  }
  void TearDown() override {
    sound.reset();
    device.reset();
  }

  // Advances the virtual clock in 10 ms steps until `done` or the limit.
  bool RunUntil(const std::function<bool()>& done, std::chrono::milliseconds limit) {
    for (auto t = 0ms; t < limit; t += 10ms) {
      if (done()) return true;
      clock->advance(10ms);
    }
    return done();
  }

  // Index (in stereo frames) of the first non-silent output frame at or after `from`.
  size_t FirstSound(size_t from = 0) const {
    const auto& c = output->captured();
    for (size_t i = from; i < c.size() / 2; ++i) {
      if (c[2 * i] != 0 || c[2 * i + 1] != 0) return i;
    }
    return c.size() / 2;
  }

  ScopedVirtualClock clock;
  test::TempDir dir;
  std::unique_ptr<TVxSoundDev> device;
  audio::ManualStream* output = nullptr;
  std::unique_ptr<IniFile> log;
  std::unique_ptr<TVxSound> sound;
  std::vector<uint16_t> states;
};

TEST_F(StreamTest, TrackPlaysThroughToItsEndAndStopsPrefilledAtTheStart) {
  const int frames = 44100 * 3;
  auto track = CountingTrack(frames);
  const std::string path = dir.file("count.wav");
  WriteWav(path, track);
  // A wave track's last read ends in 1160 bytes of silence.
  std::fill(track.end() - 580, track.end(), 0);
  ASSERT_TRUE(sound->open(path));
  EXPECT_EQ(sound->GetState(), stStopped | stLoaded);
  EXPECT_EQ(sound->SampleRate(), 44100);

  output->clearCapture();
  sound->PlayPause();
  EXPECT_EQ(sound->GetState(), stLoaded | stPlaying | stReady);
  ASSERT_TRUE(RunUntil([&] { return sound->GetState() == (stStopped | stLoaded); }, 8000ms));
  clock->advance(200ms);

  const auto& out = output->captured();
  const size_t start = FirstSound();
  ASSERT_LT(start, 1024u) << "the start reacts within the output period";
  ASSERT_GE(out.size() / 2, start + frames);
  for (int i = 0; i < frames; ++i) {
    ASSERT_EQ(out[2 * (start + i)], track[2 * i]) << "frame " << i;
    ASSERT_EQ(out[2 * (start + i) + 1], track[2 * i + 1]) << "frame " << i;
  }
  EXPECT_EQ(FirstSound(start + frames - 290), out.size() / 2) << "silence after the last sample";
  EXPECT_EQ(sound->CurFrame(), 0);
  EXPECT_EQ(TempDir::Read(dir.file("Vinyra_Errors.ini")), "");
}

TEST_F(StreamTest, PitchMovesAToneAndBendRestoresItExactly) {
  const std::string path = dir.file("tone.wav");
  WriteWav(path, Sine(44100 * 4, 1000));
  ASSERT_TRUE(sound->open(path));
  sound->SetPitch(800);
  EXPECT_EQ(sound->GetPitch(), 800);
  sound->PlayPause();
  clock->advance(500ms);
  output->clearCapture();
  clock->advance(1000ms);
  // Count rising zero crossings over one second of output.
  const auto& out = output->captured();
  int crossings = 0;
  for (size_t i = 1; i < out.size() / 2; ++i) {
    if (out[2 * (i - 1)] < 0 && out[2 * i] >= 0) ++crossings;
  }
  EXPECT_NEAR(crossings, 1080, 2);

  sound->BendOn(250);
  EXPECT_TRUE(sound->GetState() & stBending);
  EXPECT_EQ(sound->GetPitch(), 1050);
  sound->BendOff(250);
  EXPECT_FALSE(sound->GetState() & stBending);
  EXPECT_EQ(sound->GetPitch(), 800);
  sound->SetPitch(5201);
  EXPECT_EQ(sound->GetPitch(), 800);
  sound->SetPitch(-5200);
  EXPECT_EQ(sound->GetPitch(), -5200);
}

TEST_F(StreamTest, RefusedOperationsAndMissingOrDamagedFiles) {
  EXPECT_FALSE(sound->open(dir.file("missing.wav")));
  EXPECT_EQ(sound->GetState(), stClosed);
  EXPECT_EQ(TempDir::Read(dir.file("Vinyra_Errors.ini")), "");
  sound->PlayPause();  // nothing loaded: refused
  EXPECT_EQ(sound->GetState(), stClosed);

  dir.Write("damaged.mp3", std::string(5000, '\x55'));
  EXPECT_FALSE(sound->open(dir.file("damaged.mp3")));
  EXPECT_EQ(sound->GetState(), stClosed);
  const auto keys = log->ReadSectionKeys("TVxSound.open");
  ASSERT_EQ(keys.size(), 1u);
  EXPECT_NE(keys[0].find(":damaged.mp3:"), std::string::npos) << keys[0];

  const std::string path = dir.file("a.wav");
  WriteWav(path, Sine(44100, 440));
  ASSERT_TRUE(sound->open(path));
  EXPECT_TRUE(sound->open(path)) << "opening the loaded track again just stops it";
  sound->PlayPause();
  const std::string other = dir.file("b.wav");
  WriteWav(other, Sine(44100, 880));
  EXPECT_FALSE(sound->open(other)) << "no other track while playing";
  EXPECT_FALSE(sound->posplay(101));
  EXPECT_FALSE(sound->posplay(100));
}

}  // namespace
}  // namespace vx
