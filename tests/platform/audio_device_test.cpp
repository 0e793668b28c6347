// The PortAudio backend on real (software) devices: exact capture through an ALSA `file`
// PCM defined in the test's own ALSA configuration, and real-time pacing on a JACK dummy
// server that scripts/test.sh starts.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <numbers>
#include <thread>

#include "audio_rig.h"
#include "platform/audio/sound_system.h"
#include "support/jack_xruns.h"

// The sound libraries are built without frame pointers; the fast unwinder cannot walk
// through them, so their process-lifetime caches would show up as unattributed leaks.
extern "C" const char* __lsan_default_options() {
  return "fast_unwind_on_malloc=0";
}

namespace vx::audio {
namespace {

using namespace std::chrono_literals;
using testing::Format;
using testing::kAllControls;
using testing::Write;

const DeviceInfo* Find(const std::vector<DeviceInfo>& all, const std::string& hostApi,
                       const std::string& name) {
  for (const auto& d : all) {
    if (d.hostApi == hostApi && (name.empty() || d.name == name)) return &d;
  }
  return nullptr;
}

std::unique_ptr<SoundBuffer> Make(SoundDevice& dev, const PcmFormat& f, uint32_t bytes) {
  BufferDesc desc;
  desc.flags = kAllControls;
  desc.bufferBytes = bytes;
  desc.format = f;
  std::unique_ptr<SoundBuffer> b;
  EXPECT_EQ(dev.createSoundBuffer(desc, &b), DS_OK);
  return b;
}

bool WaitFor(const std::function<bool()>& done, std::chrono::seconds limit) {
  auto end = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(1ms);
  }
  return true;
}

TEST(PortAudioAlsaFile, CapturesExactlyWhatWasPlayed) {
  namespace fs = std::filesystem;
  fs::path dir = fs::path(VINYRA_BUILD_DIR) / ("alsa-file-test-" + std::to_string(::getpid()));
  fs::create_directories(dir);
  fs::path raw = dir / "out.raw";
  {
    // PortAudio skips "default" while it counts devices; without one its ALSA device list
    // trips an assertion when every PCM is usable.
    std::ofstream conf(dir / "asound.conf");
    conf << "pcm.vxnull { type null }\n"
         << "pcm.default { type null }\n"
         << "pcm.vxcapture {\n  type file\n  slave.pcm \"vxnull\"\n  file \"" << raw.string()
         << "\"\n  format \"raw\"\n}\n";
  }
  setenv("ALSA_CONFIG_PATH", (dir / "asound.conf").c_str(), 1);

  auto& system = SoundSystem::instance();
  system.selectBackend(BackendKind::PortAudio);
  std::vector<DeviceInfo> all;
  ASSERT_EQ(system.enumerate(&all), DS_OK);
  const DeviceInfo* capture = Find(all, "ALSA", "vxcapture");
  ASSERT_NE(capture, nullptr) << "the test's ALSA configuration was not picked up";
  EXPECT_EQ(capture->id, "ALSA/vxcapture");

  const uint32_t frames = 20000;
  std::vector<int16_t> pattern(frames * 2);
  for (uint32_t k = 0; k < frames; ++k) {
    pattern[2 * k] = static_cast<int16_t>(k % 30000 + 1);
    pattern[2 * k + 1] = static_cast<int16_t>(-static_cast<int32_t>(k % 20000) - 1);
  }
  {
    std::unique_ptr<SoundDevice> dev;
    ASSERT_EQ(system.createDevice(capture->id, 256, &dev), DS_OK);
    auto b = Make(*dev, Format(2, 16), frames * 4);
    Write(*b, 0, pattern.data(), frames * 4);
    uint64_t before = dev->output().counters().framesRendered;
    b->play(0, 0, 0);
    // The file device is not paced: stop after a counted number of frames.
    ASSERT_TRUE(WaitFor(
        [&] { return dev->output().counters().framesRendered > before + frames + 4096; }, 30s));
  }
  std::ifstream in(raw, std::ios::binary);
  std::vector<char> bytes((std::istreambuf_iterator<char>(in)), {});
  ASSERT_GE(bytes.size(), size_t{frames} * 4);
  std::vector<int16_t> pcm(bytes.size() / 2);
  std::memcpy(pcm.data(), bytes.data(), pcm.size() * 2);
  size_t first = 0;
  while (first < pcm.size() && pcm[first] == 0) ++first;
  ASSERT_EQ(first % 2, 0u) << "the first sound is not at a frame start";
  ASSERT_GE(pcm.size() - first, pattern.size());
  for (size_t i = 0; i < pattern.size(); ++i)
    ASSERT_EQ(pcm[first + i], pattern[i]) << "sample " << i;
  for (size_t i = first + pattern.size(); i < pcm.size(); ++i)
    ASSERT_EQ(pcm[i], 0) << "after the one-shot buffer ended, sample " << i;
  fs::remove_all(dir);
}

using test::XrunWatcher;

struct JackRun {
  double seconds = 0, advanced = 0, expected = 0, error = 0, longestMs = 0, perCallback = 0;
  uint64_t underruns = 0, overruns = 0, callbacks = 0, serverXruns = 0;
};

// Plays four looping stereo buffers at +8 % pitch for three seconds through the JACK device
// with 256-frame periods and compares the cursor's advance with the time that passed.
JackRun RunOnJack(const std::string& id) {
  JackRun run;
  XrunWatcher watcher;
  EXPECT_TRUE(watcher.watching());
  std::unique_ptr<SoundDevice> dev;
  EXPECT_EQ(SoundSystem::instance().createDevice(id, 256, &dev), DS_OK);
  if (!dev) return run;
  std::vector<std::unique_ptr<SoundBuffer>> buffers;
  const uint32_t frames = 88200;
  std::vector<int16_t> tone(frames * 2);
  for (uint32_t k = 0; k < frames; ++k) {
    tone[2 * k] = tone[2 * k + 1] =
        static_cast<int16_t>(4000 * std::sin(2 * std::numbers::pi * 440 * k / 44100.0));
  }
  for (int i = 0; i < 4; ++i) {
    buffers.push_back(Make(*dev, Format(2, 16), frames * 4));
    Write(*buffers.back(), 0, tone.data(), frames * 4);
    buffers.back()->setFrequency(47628);
    buffers.back()->setVolume(-1200);
  }
  std::this_thread::sleep_for(200ms);  // let the connection settle before measuring
  const auto start = dev->output().counters();
  for (auto& b : buffers) b->play(0, 0, DSBPLAY_LOOPING);
  const auto t0 = std::chrono::steady_clock::now();
  uint64_t advanced = 0;
  uint32_t last = 0;
  while (std::chrono::steady_clock::now() - t0 < 3s) {
    std::this_thread::sleep_for(20ms);
    uint32_t play = 0;
    buffers[0]->getCurrentPosition(&play, nullptr);
    play /= 4;
    advanced += (play + frames - last) % frames;
    last = play;
  }
  run.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  const auto end = dev->output().counters();
  run.serverXruns = watcher.xruns();
  for (auto& b : buffers) b->stop();
  run.advanced = static_cast<double>(advanced);
  run.expected = run.seconds * 47628;
  run.error = (run.advanced - run.expected) / run.expected;
  // Each callback moves the cursor by its period at the buffer's rate, however late the server
  // was in calling it.
  run.perCallback = run.advanced / std::max<double>(1, double(end.callbacks - start.callbacks));
  run.underruns = end.underruns - start.underruns;
  run.overruns = end.overruns - start.overruns;
  run.callbacks = end.callbacks - start.callbacks;
  run.longestMs = static_cast<double>(end.maxCallbackNs) / 1e6;
  return run;
}

TEST(PortAudioJack, PlaysInRealTimeWithoutUnderruns) {
  const char* server = std::getenv("VINYRA_JACK_SERVER");
  if (!server || !*server) {
    GTEST_SKIP() << "no JACK server: scripts/test.sh starts `jackd -d dummy` when jackd can run";
  }
  auto& system = SoundSystem::instance();
  system.selectBackend(BackendKind::PortAudio);
  std::vector<DeviceInfo> all;
  ASSERT_EQ(system.enumerate(&all), DS_OK);
  const DeviceInfo* jack = Find(all, "JACK Audio Connection Kit", "");
  ASSERT_NE(jack, nullptr) << "PortAudio does not see the JACK server " << server;

  // The dummy driver is paced by a timer thread of the JACK server; on a loaded machine that
  // thread itself wakes late now and then, which the server counts as an xrun and PortAudio
  // reports to every client as an underflow, and its late cycles make the cursor fall behind
  // the wall clock. So the server's own xruns are counted beside ours: every underflow must
  // be one the server had, no callback of ours may take longer than its period, and each
  // callback must move the cursor by exactly its period's frames. Where the server kept time,
  // the cursor keeps pace with the wall clock too.
  JackRun r = RunOnJack(jack->id);
  std::printf(
      "JACK run: %.3f s, cursor advanced %.0f frames (expected %.0f), pacing error %+.3f %%, "
      "underruns %llu, server xruns %llu, overran callbacks %llu, callbacks %llu, longest "
      "callback %.2f ms\n",
      r.seconds, r.advanced, r.expected, r.error * 100,
      static_cast<unsigned long long>(r.underruns), static_cast<unsigned long long>(r.serverXruns),
      static_cast<unsigned long long>(r.overruns), static_cast<unsigned long long>(r.callbacks),
      r.longestMs);
  EXPECT_GT(r.callbacks, 100u);
  EXPECT_LE(r.underruns, r.serverXruns);
  EXPECT_EQ(r.overruns, 0u);
  EXPECT_NEAR(r.perCallback, 256.0 * 47628 / 44100, 1.0);
  if (r.serverXruns == 0) {
    EXPECT_LT(std::abs(r.error), 0.01);
  }
}

}  // namespace
}  // namespace vx::audio
