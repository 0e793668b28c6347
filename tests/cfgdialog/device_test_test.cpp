// The sound-device test on the Manual backend with the virtual clock: every report line in
// order, each step's failure, the processor lines, and the test sound in the output.
#include "cfgdialog/device_test.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>

#include "cfgdialog/processor_facts.h"
#include "config/settings_keys.h"
#include "engine/vx_sound_device.h"
#include "fake_processor.h"
#include "platform/audio/manual_backend.h"
#include "platform/audio/sound_system.h"
#include "platform/clock.h"
#include "platform/settings_store.h"
#include "support/temp_dir.h"

namespace vx {
namespace {

using audio::DsResult;
using Lines = std::vector<std::string>;

class DeviceTestTest : public ::testing::Test {
 protected:
  // Each test starts on the Manual backend with two devices, so indices 1 and 2 are valid and 3
  // lies beyond them, and with no caps flags, so no driver looks emulated.
  void SetUp() override {
    auto& system = audio::SoundSystem::instance();
    system.selectBackend(audio::BackendKind::Manual);
    system.manual().setDeviceCount(2);
    system.setCapsFlags(0);
  }
  // The sound system is one shared instance, so the caps flags set by EmulatedDriverIsRefused are
  // reset here and do not carry into the next test.
  void TearDown() override { audio::SoundSystem::instance().setCapsFlags(0); }

  // The report collects into lines, cleared first so each call sees only its own run. The fault
  // callback gets each step's number, and its result stands for that step's call. An empty
  // callback injects nothing.
  bool Run(int index, std::function<DsResult(int)> fault = {}) {
    lines.clear();
    DeviceTestSetup setup;
    setup.settings = &settings;
    setup.processor = &cpu;
    setup.addLine = [this](const std::string& l) { lines.push_back(l); };
    // Message processing is only counted, so a test can check that the device test yields to the
    // interface during a run without pumping any events.
    setup.processMessages = [this] { ++repaints; };
    setup.fault = std::move(fault);
    return RunDeviceTest(index, setup);
  }

  test::TempDir dir;
  // The settings file lives in the fixture's temporary directory, so values written by one test
  // are gone in the next.
  SettingsStore settings{dir.file("Vinyra.ini")};
  // The fake reports family 6 model 5 and 1'000'000'000 ticks per 500 ms, which the passing report
  // shows as "CPU Speed:2000 MHz".
  test::FakeProcessor cpu = test::FakeProcessor::PentiumII(0x00808011u);
  // Time moves only through this virtual clock, so a passing run's 400 ms of play ends the clock
  // at exactly 400 ms.
  ScopedVirtualClock clock;
  Lines lines;
  int repaints = 0;
};

// The whole report of a passing device, line for line.
Lines PassingReport(const std::string& exclLine) {
  // The entry at position 1 is taken as device 2's. Its latency in seconds is rounded to whole
  // milliseconds, so 0.0116 s reads "12 ms".
  std::vector<audio::DeviceInfo> all;
  audio::SoundSystem::instance().enumerate(&all);
  const long latencyMs = std::lround(all.at(1).defaultLatencySec * 1000);
  return {
      "CPU :Pentium II (5)",
      "CPU Speed:2000 MHz",
      "features:",
      " CPU has MMX extension",
      " CMOV instruction supported",
      " reserved (36bit-addressing & 2MB-paging)",
      " time stamp counter TSC supported",
      " floating-point unit (FPU)",
      "End of Cpu info.",
      "Operating system: Linux 6.1.0",
      "--Getting GUID and name for device:2",
      "Name:Manual 2",
      "Ok !",
      "--Initializing directx",
      "Ok !",
      "--Getting info about soundcard and driver",
      "Ok !",
      "Found the following driver info:",
      " NOT MS certified",
      " Onboard memory on device:0",
      " Onboard memory transfer rate in KB:0",
      " CPU mix overhead in %:0",
      "End of card/driver info.",
      "Host API: Manual",
      "Device name: Manual 2",
      "Default latency: " + std::to_string(latencyMs) + " ms",
      "Period in frames: 256",
      "--Setting cooperativelevel",
      exclLine,
      "Ok !",
      "--Creating primary buffer",
      "Ok !",
      "--Setting audioformat",
      "Ok !",
      "--Starting primary buffer",
      "Ok !",
      "--Creating secondary buffer",
      "Ok !",
      "--Locking buffer for test sound transfer",
      "Ok !",
      "--UnLocking buffer after test sound transfer",
      "Ok !",
      "--Playing test sound",
      "Ok !",
      "--Closing secondery soundbuffer",
      "Ok !",
      "--Closing primary soundbuffer",
      "Ok !",
      "--Closing device",
      "All tests ok !",
  };
}

// Storing 256 frames makes the "Period in frames" line read 256 instead of the default 512.
TEST_F(DeviceTestTest, PassingDeviceGivesEveryLineInOrder) {
  settings.WriteInteger(kGeneral, kAudioBufferFrames, 256);
  EXPECT_TRUE(Run(2));
  // No exclusive-mode key was written, so exclusive mode is what an absent key gives.
  EXPECT_EQ(lines, PassingReport("DSSCL_EXCLUSIVE  mode"));
  EXPECT_EQ(cpu.counted, 1);
  EXPECT_GE(repaints, 3);
  // The test sound plays for 400 ms of the program's clock.
  EXPECT_EQ(clock->now(), std::chrono::milliseconds(400));
}

// Writing 0 changes only the cooperative-level line. Every other line of the report stays the
// same.
TEST_F(DeviceTestTest, PriorityModeWhenExclusiveModeIsOff) {
  settings.WriteInteger(kGeneral, kAudioBufferFrames, 256);
  settings.WriteInteger(kGeneral, kExclMode, 0);
  EXPECT_TRUE(Run(2));
  EXPECT_EQ(lines, PassingReport("DSSCL_PRIORITY  mode"));
}

// Index 0 fails before the processor part of the report, so the speed is never measured.
TEST_F(DeviceTestTest, NoDeviceGivesTwoLines) {
  EXPECT_FALSE(Run(0));
  EXPECT_EQ(lines, (Lines{"No driver selected", "Test failed!"}));
  EXPECT_EQ(cpu.counted, 0);
}

// Gives the last n lines, or all of them when there are fewer. The cast makes the iterator offset
// signed.
Lines Tail(const Lines& all, size_t n) {
  return Lines(all.end() - static_cast<long>(std::min(n, all.size())), all.end());
}

// Going past the two devices fails in step 1 with the program's own error number and text instead
// of a media error name.
TEST_F(DeviceTestTest, IndexBeyondTheDevicesFailsInTheFirstStep) {
  EXPECT_FALSE(Run(3));
  EXPECT_EQ(Tail(lines, 6),
            (Lines{"--Getting GUID and name for device:3", "Test failed, for the following reason:",
                   "Can not find GUID number, reinstall DirectX or check drivers",
                   "ERROR:Proc:DoTest(1)", "Error:10001", "Can not find device"}));
}

// A failure at each step ends the report with that step's pending text and the media error
// of the failed call; the steps before it show "Ok !" and nothing after it runs.
TEST_F(DeviceTestTest, FailureAtEachStepGivesThatStepsText) {
  // The step is the number the fault callback sees and the one that appears in "DoTest(n)". Step
  // 4's heading is the mode line, because that line follows the cooperative-level heading.
  struct Case {
    int step;
    const char* heading;
    const char* pending;
  };
  // Step 11, playing, is left out here. It is checked after the loop because its failure does not
  // end the test.
  const Case cases[] = {
      {1, "--Getting GUID and name for device:1",
       "Can not find GUID number, reinstall DirectX or check drivers"},
      {2, "--Initializing directx", "Can not initialize directX, check your soundcard drivers"},
      {3, "--Getting info about soundcard and driver",
       "Can not fetch device info, check your soundcard drivers"},
      {4, "DSSCL_EXCLUSIVE  mode", "Can not set cooperativelevel check your soundcard drivers"},
      {5, "--Creating primary buffer",
       "Can not create primary buffer check your soundcard drivers"},
      {6, "--Setting audioformat",
       "The device does not support PCM 2 channels,44100Hz smpl/16bit audio."},
      {7, "--Starting primary buffer",
       "Can not start primary buffer, check your soundcard drivers"},
      {8, "--Creating secondary buffer",
       "Can not create secondary buffer check your soundcard drivers"},
      {9, "--Locking buffer for test sound transfer",
       "Can not lock secondary buffer check your soundcard drivers"},
      {10, "--UnLocking buffer after test sound transfer",
       "Can not unlock secondary buffer check your soundcard drivers"},
      {12, "--Closing secondery soundbuffer",
       "Can not close soundbuffer, check your soundcard drivers"},
      {13, "--Closing primary soundbuffer",
       "Can not close soundbuffer, check your soundcard drivers"},
      {14, "--Closing device", "Can not close device, check your soundcard drivers"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.step);
    EXPECT_FALSE(
        Run(1, [&](int step) { return step == c.step ? audio::DSERR_GENERIC : audio::DS_OK; }));
    const std::string proc = "ERROR:Proc:DoTest(" + std::to_string(c.step) + ")";
    EXPECT_EQ(Tail(lines, 6), (Lines{c.heading, "Test failed, for the following reason:", c.pending,
                                     proc, "Error:DSERR_GENERIC:",
                                     "An undetermined error occured inside the DSound subsystem"}));
    // Each step before the failing one printed a single "Ok !" and the failing step none: a
    // failure at step 5 leaves four.
    EXPECT_EQ(std::count(lines.begin(), lines.end(), "Ok !"), c.step - 1);
  }
  // A failing play is not judged: the test goes on and passes.
  EXPECT_TRUE(Run(1, [](int step) { return step == 11 ? audio::DSERR_GENERIC : audio::DS_OK; }));
  EXPECT_EQ(lines.back(), "All tests ok !");
}

// The sound layer's own failures take the same road as injected ones.
TEST_F(DeviceTestTest, SoundLayerFailuresEndTheTest) {
  // Faults injected into the sound layer itself end the test the same way as callback faults. A
  // device-creation failure is reported as step 2.
  auto& system = audio::SoundSystem::instance();
  system.injectFault(audio::Fault::CreateDevice, audio::DSERR_NODRIVER);
  EXPECT_FALSE(Run(1));
  EXPECT_EQ(
      Tail(lines, 4),
      (Lines{"Can not initialize directX, check your soundcard drivers", "ERROR:Proc:DoTest(2)",
             "Error:DSERR_NODRIVER:", "No sound driver is available for use"}));
  // An enumeration failure is reported under the procedure name DSGetName rather than a DoTest
  // step number.
  system.injectFault(audio::Fault::Enumerate, audio::DSERR_OUTOFMEMORY);
  EXPECT_FALSE(Run(1));
  EXPECT_EQ(Tail(lines, 6)[0], "Test failed, for the following reason:");
  EXPECT_EQ(Tail(lines, 6)[2], "ERROR:Proc:DSGetName");
}

TEST_F(DeviceTestTest, EmulatedDriverIsRefused) {
  // With these flags step 3 succeeds and prints the driver info, then the test refuses the driver
  // because it is all emulated.
  audio::SoundSystem::instance().setCapsFlags(audio::DSCAPS_EMULDRIVER | 0x40 | 0x10);
  EXPECT_FALSE(Run(1));
  EXPECT_EQ(Tail(lines, 7),
            (Lines{"Ok !", "Found the following driver info:", " MS certified",
                   " Continuous samplerates between:100--200000",
                   "Test failed, for the following reason:", "Selected driver is all emulated.",
                   "This program require a minimum of some directsound support and this can not be "
                   "found."}));
}

// An exception, not a media error code, gives the general-error lines with its message. No
// procedure or error-name lines follow.
TEST_F(DeviceTestTest, OtherErrorsAreGeneralErrors) {
  EXPECT_FALSE(Run(1, [](int step) -> DsResult {
    if (step == 5) throw std::runtime_error("out of luck");
    return audio::DS_OK;
  }));
  EXPECT_EQ(Tail(lines, 3), (Lines{"--Creating primary buffer",
                                   "Test failed, with general error:", "out of luck"}));
}

// Whatever fails, what the test opened is released: the device's output closes with the last
// device object on it.
TEST_F(DeviceTestTest, EverythingIsReleasedWhateverTheOutcome) {
  auto& manual = audio::SoundSystem::instance().manual();
  // Failures early, midway and while closing, plus 0, which matches no step and so passes, must
  // each leave device 1 with no open output.
  for (int step : {3, 9, 12, 0}) {
    SCOPED_TRACE(step);
    Run(1, [&](int s) { return s == step ? audio::DSERR_GENERIC : audio::DS_OK; });
    EXPECT_EQ(manual.stream(audio::ManualBackend::idOf(1)), nullptr);
  }
}

struct CpuCase {
  uint32_t family, model;
  const char* line;  // nullptr: no line
};

// Each case fails every step, so only the processor lines open the report. The speed line appears
// only for families above 4.
TEST_F(DeviceTestTest, ProcessorLineFollowsFamilyAndModel) {
  const CpuCase cases[] = {
      {4, 7, "CPU :486DX2"},
      {4, 8, "CPU :486DX4"},
      {4, 3, nullptr},
      {5, 0, "CPU :Pentium"},
      {5, 2, "CPU :Pentium"},
      {5, 3, "CPU :Pentium (OD486)"},
      {5, 4, "CPU :Pentium MMX"},
      {5, 9, "CPU :Pentium ?"},
      {6, 1, "CPU :Pentium Pro"},
      {6, 3, "CPU :Pentium II (3)"},
      {6, 5, "CPU :Pentium II (5)"},
      {6, 15, "CPU :P6 ?"},
      {15, 1, nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.family) + "/" + std::to_string(c.model));
    // Family goes in bits 8 to 11 and model in bits 4 to 7, the same layout PentiumII uses.
    cpu.facts.signature = (c.family << 8) | (c.model << 4);
    // Only bit 6 is set, and it produces no feature line: "End of Cpu info." comes straight after
    // "features:".
    cpu.facts.features = 1u << 6;
    cpu.counted = 0;
    Run(1, [](int) { return audio::DSERR_GENERIC; });
    // i steps through the optional processor line, the optional speed line, then the feature
    // header and footer.
    size_t i = 0;
    if (c.line) {
      EXPECT_EQ(lines[i++], c.line);
    }
    // The speed is counted only above family 4.
    EXPECT_EQ(cpu.counted, c.family > 4 ? 1 : 0);
    if (c.family > 4) {
      EXPECT_EQ(lines[i++], "CPU Speed:2000 MHz");
    }
    EXPECT_EQ(lines[i++], "features:");
    EXPECT_EQ(lines[i++], "End of Cpu info.");
  }
}

TEST_F(DeviceTestTest, ProcessorWithoutIdentification) {
  // Default facts are not identified, so the processor line is the generic one and no speed is
  // measured. Even so, the report still shows the reserved feature line.
  cpu.facts = {};
  cpu.facts.features = 0xFFFFFFFFu;  // not read without identification
  EXPECT_TRUE(Run(1));
  EXPECT_EQ(Lines(lines.begin(), lines.begin() + 5),
            (Lines{"CPU :8086/88,80286,80386,80486",
                   "features:", " reserved (36bit-addressing & 2MB-paging)", "End of Cpu info.",
                   "Operating system: Linux 6.1.0"}));
  EXPECT_EQ(cpu.counted, 0);
}

TEST_F(DeviceTestTest, EveryFeatureBitInOrder) {
  // With all 32 bits set, eleven feature lines appear in this fixed order. They start at index 2,
  // after the processor and speed lines.
  cpu.facts.features = 0xFFFFFFFFu;
  Run(1, [](int) { return audio::DSERR_GENERIC; });
  const Lines expected{"features:",
                       " CPU has MMX extension",
                       " CMOV instruction supported",
                       " CPU contains a local APIC (iPentium-3V)",
                       " CMPXCHG8B instruction supported",
                       " machine check exception supported",
                       " iPentium-style MSRs supported",
                       " time stamp counter TSC supported",
                       " page size extensions supported",
                       " I/O breakpoints supported",
                       " enhanced virtual 8086 mode supported",
                       " floating-point unit (FPU)",
                       "End of Cpu info."};
  EXPECT_EQ(Lines(lines.begin() + 2, lines.begin() + 2 + static_cast<long>(expected.size())),
            expected);
}

// The sound reaches the output: rendered at 44100 Hz it is a burst of the test tone about
// twice as many frames long as the sound has samples, in both channels.
TEST_F(DeviceTestTest, TestSoundIsPlayedOnTheDevice) {
  auto& system = audio::SoundSystem::instance();
  // Full master volume keeps the captured tone at its rendered level.
  system.setMasterVolume(audio::ManualBackend::idOf(1), 0xFFFFFFFFu);
  // A connection held by the test keeps the output (and what it captured) after the test.
  TVxSoundDev keep(nullptr, 1, 2, 16, 44100, 1024);
  auto* stream = system.manual().stream(audio::ManualBackend::idOf(1));
  ASSERT_NE(stream, nullptr);
  // Discards anything captured before the test, so the analysis sees only the test sound.
  stream->clearCapture();
  ASSERT_TRUE(Run(1));
  // The output was open already: its period is the one in use, not the configured one.
  EXPECT_NE(std::find(lines.begin(), lines.end(), "Period in frames: 1024"), lines.end());
  const auto& out = stream->captured();
  // 400 ms of the virtual clock render the output's whole periods due meanwhile.
  ASSERT_GE(out.size(), size_t{2 * 44100 * 400 / 1000 - 2 * 1024});
  size_t first = 0, last = 0;
  // Finds the first and last frame where the left channel exceeds 100, and checks along the way
  // that both channels are equal in every frame.
  for (size_t i = 0; i < out.size() / 2; ++i) {
    if (std::abs(out[2 * i]) > 100) {
      if (!first) first = i;
      last = i;
    }
    EXPECT_EQ(out[2 * i], out[2 * i + 1]);
  }
  ASSERT_GT(last, first);
  const double burst = static_cast<double>(last - first);
  // The burst spans about two frames per sample of the sound (kTestSoundBytes / 2 samples), within
  // 880 frames for the fades.
  EXPECT_NEAR(burst, 2.0 * (kTestSoundBytes / 2), 2.0 * 220 * 2);  // within the fades
  // Zero crossings in the burst give its pitch.
  int crossings = 0;
  for (size_t i = first + 1; i <= last; ++i) {
    if ((out[2 * i - 2] < 0) != (out[2 * i] < 0)) ++crossings;
  }
  // A full cycle crosses zero twice, so half the crossings divided by the burst's length in
  // seconds gives the pitch: 880 crossings in 0.5 s is 880 Hz.
  const double hz = crossings / 2.0 / (burst / 44100.0);
  EXPECT_NEAR(hz, kTestSoundToneHz, 20.0);
}

TEST(TestSound, IsTheSizeAndFormatTheTestNeeds) {
  const auto& s = TestSound();
  // 4407 bytes is an odd count, so the loop below reads little-endian 16-bit pairs only while a
  // whole pair remains, leaving out the final zero byte.
  EXPECT_EQ(s.size(), 4407u);
  EXPECT_EQ(s.back(), 0);
  int peak = 0;
  for (size_t i = 0; i + 1 < s.size(); i += 2)
    peak = std::max(peak, std::abs(static_cast<int16_t>(s[i] | (s[i + 1] << 8))));
  EXPECT_GT(peak, 10000);
}

TEST(BufferFrames, ConfiguredPeriodOrDefault) {
  test::TempDir dir;
  SettingsStore s(dir.file("Vinyra.ini"));
  // 64, 1024 and 4096 are kept. 100, 32, 8192, 0 and -256 all fall back to 512, as does having no
  // settings at all.
  const std::pair<int, uint32_t> cases[] = {{64, 64},  {4096, 4096}, {1024, 1024}, {100, 512},
                                            {32, 512}, {8192, 512},  {0, 512},     {-256, 512}};
  for (auto [stored, expected] : cases) {
    s.WriteInteger(kGeneral, kAudioBufferFrames, stored);
    EXPECT_EQ(ConfiguredBufferFrames(&s), expected) << stored;
  }
  EXPECT_EQ(ConfiguredBufferFrames(nullptr), 512u);
}

// The real provider on this machine: the lines it leads to have the report's form.
TEST(SystemProcessor, FactsOfThisMachine) {
  ProcessorInfo& real = SystemProcessorInfo();
  const std::string os = real.OperatingSystem();
  // rfind from position 0 is a prefix test: it returns 0 only when the text starts with "Linux ".
  EXPECT_EQ(os.rfind("Linux ", 0), 0u) << os;
#if defined(__x86_64__)
  // Only on x86-64 is identification expected to succeed and give a family above 4.
  const ProcessorFacts f = real.Identify();
  EXPECT_TRUE(f.identified);
  EXPECT_TRUE(f.features & (1u << 4)) << "every x86-64 processor has a time-stamp counter";
  EXPECT_GT(ProcessorFamily(f), 4);
#endif
}

}  // namespace
}  // namespace vx
