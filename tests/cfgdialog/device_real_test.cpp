// The sound-device test on real (software) devices through PortAudio: the test sound is
// captured exactly by an ALSA `file` PCM defined in the test's own ALSA configuration, and
// the whole report is produced on the JACK dummy server that scripts/test.sh starts.
#include <alsa/asoundlib.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <thread>

#include "cfgdialog/device_test.h"
#include "engine/vx_sound_device.h"
#include "fake_processor.h"
#include "platform/audio/sound_system.h"
#include "platform/clock.h"

// The sound libraries are built without frame pointers; the fast unwinder cannot walk
// through them, so their process-lifetime caches would show up as unattributed leaks.
extern "C" const char* __lsan_default_options() {
  return "fast_unwind_on_malloc=0";
}

namespace vx {
namespace {

using namespace std::chrono_literals;

// The device number (1-based, as the dialog lists devices) of the first device of a host
// API whose name matches (empty: any); 0 when there is none.
int FindDevice(const std::string& hostApi, const std::string& name) {
  std::vector<audio::DeviceInfo> all;
  if (audio::Failed(audio::SoundSystem::instance().enumerate(&all))) return 0;
  for (size_t i = 0; i < all.size(); ++i) {
    if (all[i].hostApi == hostApi && (name.empty() || all[i].name == name))
      return static_cast<int>(i) + 1;
  }
  return 0;
}

// A clock paced by an output that is not paced in real time (a file): a sleep lasts until
// the output has rendered that much sound, so the capture holds exactly the sound a real
// device would have played meanwhile.
class OutputPacedClock final : public Clock {
 public:
  explicit OutputPacedClock(audio::SoundOutput& output) : output_(output) {}
  Duration now() const override { return now_; }
  void sleepFor(Duration d) override {
    const uint64_t frames =
        static_cast<uint64_t>(std::chrono::duration<double>(d).count() * audio::kOutputRate);
    const uint64_t target = output_.counters().framesRendered + frames;
    const auto limit = std::chrono::steady_clock::now() + 30s;
    while (output_.counters().framesRendered < target && std::chrono::steady_clock::now() < limit) {
      std::this_thread::sleep_for(1ms);
    }
    now_ += d;
  }

 private:
  audio::SoundOutput& output_;
  Duration now_{0};
};

// The test's own ALSA configuration, in force for its lifetime only. ALSA keeps its parsed
// configuration for the whole process; dropping it and restoring the variable lets the tests
// that come after enumerate the machine's own devices again, in whatever order they run.
class ScopedAlsaConfig {
 public:
  explicit ScopedAlsaConfig(const std::filesystem::path& dir) : dir_(dir) {
    if (const char* old = std::getenv("ALSA_CONFIG_PATH")) previous_ = old;
    std::filesystem::create_directories(dir_);
  }
  ~ScopedAlsaConfig() {
    if (previous_)
      setenv("ALSA_CONFIG_PATH", previous_->c_str(), 1);
    else
      unsetenv("ALSA_CONFIG_PATH");
    snd_config_update_free_global();
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
  }
  ScopedAlsaConfig(const ScopedAlsaConfig&) = delete;
  ScopedAlsaConfig& operator=(const ScopedAlsaConfig&) = delete;
  void use(const std::filesystem::path& conf) {
    setenv("ALSA_CONFIG_PATH", conf.c_str(), 1);
    snd_config_update_free_global();
  }

 private:
  std::filesystem::path dir_;
  std::optional<std::string> previous_;
};

TEST(DeviceTestOnAlsaFile, TestSoundIsCaptured) {
  namespace fs = std::filesystem;
  fs::path dir = fs::path(VINYRA_BUILD_DIR) / ("cfg-alsa-file-" + std::to_string(::getpid()));
  ScopedAlsaConfig alsa(dir);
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
  alsa.use(dir / "asound.conf");
  auto& system = audio::SoundSystem::instance();
  system.selectBackend(audio::BackendKind::PortAudio);
  const int number = FindDevice("ALSA", "vxcapture");
  ASSERT_GT(number, 0) << "the test's ALSA configuration was not picked up";
  system.setMasterVolume(DSGetGuid(number), 0xFFFFFFFFu);

  std::vector<std::string> lines;
  bool passed = false;
  {
    // The test's own connection keeps the output, and so its pacing, in one piece.
    std::unique_ptr<audio::SoundDevice> hold;
    ASSERT_EQ(system.createDevice(DSGetGuid(number), 256, &hold), audio::DS_OK);
    OutputPacedClock paced(hold->output());
    Clock* previous = Clock::setCurrent(&paced);
    test::FakeProcessor cpu = test::FakeProcessor::PentiumII(0x10);
    DeviceTestSetup setup;
    setup.processor = &cpu;
    setup.addLine = [&](const std::string& l) { lines.push_back(l); };
    passed = RunDeviceTest(number, setup);
    Clock::setCurrent(previous);
  }
  ASSERT_TRUE(passed) << (lines.empty() ? "" : lines.back());
  auto has = [&](const char* line) {
    return std::find(lines.begin(), lines.end(), line) != lines.end();
  };
  EXPECT_TRUE(has("Name:vxcapture"));
  EXPECT_TRUE(has("Host API: ALSA"));
  EXPECT_TRUE(has("Device name: vxcapture"));
  EXPECT_TRUE(has("Period in frames: 256"));  // the period of the output already open

  std::ifstream in(raw, std::ios::binary);
  std::vector<char> bytes((std::istreambuf_iterator<char>(in)), {});
  std::vector<int16_t> pcm(bytes.size() / 2);
  std::memcpy(pcm.data(), bytes.data(), pcm.size() * 2);
  const size_t frames = pcm.size() / 2;
  size_t first = 0, last = 0;
  bool any = false;
  for (size_t i = 0; i < frames; ++i) {
    if (pcm[2 * i] != 0 || pcm[2 * i + 1] != 0) {
      if (!any) first = i;
      any = true;
      last = i;
    }
    ASSERT_EQ(pcm[2 * i], pcm[2 * i + 1])
        << "the mono sound is the same on both sides, frame " << i;
  }
  ASSERT_TRUE(any) << "nothing but silence was captured";
  // The sound's 2203 samples at 22050 Hz are about 4406 frames at 44100 Hz.
  const double burst = static_cast<double>(last - first + 1);
  EXPECT_NEAR(burst, 4406, 64);
  // It is the test tone: zero crossings give its pitch, and its peak is the sound's.
  int crossings = 0, peak = 0;
  for (size_t i = first + 1; i <= last; ++i) {
    if ((pcm[2 * i - 2] < 0) != (pcm[2 * i] < 0)) ++crossings;
    peak = std::max(peak, std::abs(static_cast<int>(pcm[2 * i])));
  }
  const double hz = crossings / 2.0 / (burst / 44100.0);
  std::printf("captured test sound: %.0f frames at 44100 Hz, %.1f Hz, peak %d\n", burst, hz, peak);
  EXPECT_NEAR(hz, kTestSoundToneHz, 15.0);
  EXPECT_NEAR(peak, 12000, 600);
  // Played once: after it, within the 400 ms, only silence.
  EXPECT_GE(frames - last, size_t{44100 * 300 / 1000});
}

// This machine's processor and system, the JACK dummy device: the report a user would send.
TEST(DeviceTestOnJack, FullReport) {
  const char* server = std::getenv("VINYRA_JACK_SERVER");
  if (!server || !*server) {
    GTEST_SKIP() << "no JACK server: scripts/test.sh starts `jackd -d dummy` when jackd can run";
  }
  auto& system = audio::SoundSystem::instance();
  system.selectBackend(audio::BackendKind::PortAudio);
  const int number = FindDevice("JACK Audio Connection Kit", "");
  ASSERT_GT(number, 0) << "PortAudio does not see the JACK server " << server;
  std::vector<std::string> lines;
  DeviceTestSetup setup;
  setup.addLine = [&](const std::string& l) { lines.push_back(l); };
  const auto t0 = std::chrono::steady_clock::now();
  const bool passed = RunDeviceTest(number, setup);
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  std::printf("---- report (%.2f s) ----\n", seconds);
  for (const auto& l : lines) std::printf("%s\n", l.c_str());
  std::printf("----\n");
  EXPECT_TRUE(passed);
  EXPECT_EQ(lines.back(), "All tests ok !");
  EXPECT_NE(std::find(lines.begin(), lines.end(), "Host API: JACK Audio Connection Kit"),
            lines.end());
}

}  // namespace
}  // namespace vx
