/*
 * Runs the sound-device test behind the configuration dialog and reports each step as text lines
 * through the setup's line callback. RunDeviceTest builds one Run, whose Execute writes a
 * processor report and then walks numbered steps: open the device, read and report its
 * capabilities, set the cooperative level, create and start a primary buffer, fill and play a
 * secondary buffer with the generated test tone, and release everything in reverse order. Each
 * step's Heading stores a hint that is printed only if that step fails. The setup's fault hook can
 * make any numbered step fail without calling the device. The test sound and the checked
 * buffer-frame setting are shared helpers exported from here.
 */
#include "cfgdialog/device_test.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>
#include <memory>
#include <numbers>
#include <vector>

#include "cfgdialog/processor_facts.h"
#include "config/settings_keys.h"
#include "engine/vx_sound_device.h"
#include "platform/audio/sound_system.h"
#include "platform/clock.h"
#include "platform/ini_file.h"

namespace vx {

namespace {

using namespace audio;

// Capability flags of a device, in the values of the sound API the report was made for.
constexpr uint32_t kCapsPrimaryMono = 0x1;
// The values below are the sound API's capability bits; CapabilityReport tests each one against
// DeviceCaps::flags.
constexpr uint32_t kCapsPrimaryStereo = 0x2;
constexpr uint32_t kCapsPrimary8Bit = 0x4;
constexpr uint32_t kCapsPrimary16Bit = 0x8;
constexpr uint32_t kCapsContinuousRate = 0x10;
constexpr uint32_t kCapsCertified = 0x40;
constexpr uint32_t kCapsSecondaryMono = 0x100;
constexpr uint32_t kCapsSecondaryStereo = 0x200;
constexpr uint32_t kCapsSecondary8Bit = 0x400;
constexpr uint32_t kCapsSecondary16Bit = 0x800;

// Error codes raised by this file; Execute compares against kEmulatedDriverCode to choose the
// emulated-driver message instead of the step hint.
constexpr int kEmulatedDriverCode = 90001;
constexpr int kNoDeviceCode = 10001;

// Family and model come from the identified facts. Combinations not listed give an empty string,
// and ProcessorReport then prints no CPU line; for example, family 4 model 5 prints nothing, and
// family 5 model 9 prints "Pentium ?".
std::string CpuLine(const ProcessorFacts& facts) {
  const int family = ProcessorFamily(facts);
  const int model = ProcessorModel(facts);
  switch (family) {
    case 0:
      return "CPU :8086/88,80286,80386,80486";
    case 4:
      if (model == 7) return "CPU :486DX2";
      if (model == 8) return "CPU :486DX4";
      return {};
    case 5:
      if (model <= 2) return "CPU :Pentium";
      if (model == 3) return "CPU :Pentium (OD486)";
      if (model == 4) return "CPU :Pentium MMX";
      return "CPU :Pentium ?";
    case 6:
      if (model == 1) return "CPU :Pentium Pro";
      if (model == 3) return "CPU :Pentium II (3)";
      if (model == 5) return "CPU :Pentium II (5)";
      return "CPU :P6 ?";
    default:
      return {};
  }
}

// bit is a position in the features word; whenClear inverts the test, so the text is printed when
// that bit is 0.
struct FeatureLine {
  int bit;
  const char* text;
  bool whenClear;
};

// The report prints these texts in the order of this table, from the highest bit down.
constexpr FeatureLine kFeatureLines[] = {
    {23, " CPU has MMX extension", false},
    {15, " CMOV instruction supported", false},
    {9, " CPU contains a local APIC (iPentium-3V)", false},
    {8, " CMPXCHG8B instruction supported", false},
    {7, " machine check exception supported", false},
    {6, " reserved (36bit-addressing & 2MB-paging)", true},
    {5, " iPentium-style MSRs supported", false},
    {4, " time stamp counter TSC supported", false},
    {3, " page size extensions supported", false},
    {2, " I/O breakpoints supported", false},
    {1, " enhanced virtual 8086 mode supported", false},
    {0, " floating-point unit (FPU)", false},
};

// Rounds halves to even, as every computed value of the program is rounded.
long long Nearest(double v) {
  return std::llrint(v);
}

class Run {
 public:
  explicit Run(const DeviceTestSetup& setup) : setup_(setup) {}

  bool Execute(int deviceIndex);

 private:
  // Splits on '\n' and passes each piece to addLine: "a\nb" gives "a" and "b", "a\n" gives "a" and
  // "", and "" gives one empty line. The last piece uses nl == npos, so substr takes the rest of
  // the text.
  void Add(const std::string& text) {
    // A message of several lines becomes several report lines.
    size_t from = 0;
    while (true) {
      size_t nl = text.find('\n', from);
      // With no addLine callback the lines are dropped, but the test still runs.
      if (setup_.addLine) setup_.addLine(text.substr(from, nl - from));
      if (nl == std::string::npos) break;
      from = nl + 1;
    }
  }
  // The hint stays pending until the next Heading. Execute prints it if an error is thrown before
  // then.
  void Heading(const std::string& heading, const char* pending) {
    Add(heading);
    pending_ = pending;
  }
  void Repaint() {
    // Lets the caller process UI events between the slower steps so the report repaints during the
    // test.
    if (setup_.processMessages) setup_.processMessages();
  }
  // The call's own result unless the test setup replaces it.
  DsResult Call(int step, const std::function<DsResult()>& call) {
    // A failing result from the fault hook replaces the step, and the real call is never made; a
    // succeeding result lets the real call run.
    if (setup_.fault) {
      DsResult f = setup_.fault(step);
      if (Failed(f)) return f;
    }
    return call();
  }
  void Check(int step, DsResult r) {
    // The "DoTest(n)" origin and the result go into the thrown media error; Execute prints its
    // Message after the pending hint.
    if (Failed(r)) throw EVXMMedia::CreateDS("DoTest(" + std::to_string(step) + ")", r);
  }

  void ProcessorReport();
  void DeviceSteps(int deviceIndex);
  void CapabilityReport(const DeviceCaps& caps, const std::string& id);
  void Release();

  const DeviceTestSetup& setup_;
  std::string pending_;
  std::unique_ptr<SoundDevice> device_;
  std::unique_ptr<SoundBuffer> primary_;
  std::unique_ptr<SoundBuffer> secondary_;
  uint32_t period_ = 0;
};

void Run::ProcessorReport() {
  // A null processor in the setup means the system's own processor facts.
  ProcessorInfo& cpu = setup_.processor ? *setup_.processor : SystemProcessorInfo();
  const ProcessorFacts facts = cpu.Identify();
  const std::string line = CpuLine(facts);
  if (!line.empty()) Add(line);
  if (ProcessorFamily(facts) > 4) {
    // Ticks counted in 500 ms times 2e-6 gives millions of ticks per second. For example,
    // 1,500,000,000 ticks gives 3000 MHz.
    const double mhz = static_cast<double>(cpu.TicksIn500Ms()) * 0.000002;
    Add("CPU Speed:" + std::to_string(Nearest(mhz)) + " MHz");
  }
  Add("features:");
  // When the processor could not be identified, every bit reads 0, so only the whenClear lines are
  // printed.
  const uint32_t bits = facts.identified ? facts.features : 0;
  for (const auto& f : kFeatureLines) {
    const bool set = (bits >> f.bit) & 1u;
    if (set != f.whenClear) Add(f.text);
  }
  Add("End of Cpu info.");
  // The report names the system it runs on; the lines for the old Windows versions never
  // apply here.
  Add("Operating system: " + cpu.OperatingSystem());
}

void Run::CapabilityReport(const DeviceCaps& caps, const std::string& id) {
  Add("Found the following driver info:");
  Add(caps.flags & kCapsCertified ? " MS certified" : " NOT MS certified");
  if (caps.flags & kCapsContinuousRate) {
    Add(" Continuous samplerates between:" + std::to_string(caps.minSecondaryRate) + "--" +
        std::to_string(caps.maxSecondaryRate));
  }
  // This throws after step 3's OK line has already been added; Execute then prints the
  // emulated-driver text without the step hint.
  if (caps.flags & DSCAPS_EMULDRIVER)
    throw EVXMMedia::CreateCode("DoTest(3)", "Fully emulated drivers not supported",
                                kEmulatedDriverCode);
  const std::pair<uint32_t, const char*> supports[] = {
      {kCapsPrimary16Bit, " Supports 16 bit primary buffers"},
      {kCapsPrimary8Bit, " Supports 8 bit primary buffers"},
      {kCapsPrimaryMono, " Supports mono primary buffers"},
      {kCapsPrimaryStereo, " Supports stereo primary buffers"},
      {kCapsSecondary16Bit, " Supports 16 bit hardware mixed secondary buffers"},
      {kCapsSecondary8Bit, " Supports 8 bit hardware mixed secondary buffers"},
      {kCapsSecondaryMono, " Supports mono hardware mixed secondary buffers"},
      {kCapsSecondaryStereo, " Supports stereo hardware mixed secondary buffers"},
  };
  for (const auto& [flag, text] : supports) {
    if (caps.flags & flag) Add(text);
  }
  // Our outputs are mixed in software: there is no memory, transfer or mixing figure of a
  // card to report.
  Add(" Onboard memory on device:0");
  Add(" Onboard memory transfer rate in KB:0");
  Add(" CPU mix overhead in %:0");
  Add("End of card/driver info.");

  // What a supporter needs on this platform: which host API and device the output really
  // is, its latency and the period the program will use.
  std::vector<DeviceInfo> all;
  DeviceInfo info;
  // If enumeration fails or no entry has this id, info stays default-constructed, and the host API
  // and name lines come out blank. With duplicate ids, the last match wins.
  if (!Failed(SoundSystem::instance().enumerate(&all))) {
    for (const auto& d : all) {
      if (d.id == id) info = d;
    }
  }
  Add("Host API: " + info.hostApi);
  Add("Device name: " + info.name);
  // Seconds to milliseconds, rounded. For example, 0.0116 s prints as 12 ms.
  Add("Default latency: " + std::to_string(Nearest(info.defaultLatencySec * 1000.0)) + " ms");
  // An output another connection opened keeps its period; that is the one in use.
  Add("Period in frames: " + std::to_string(device_->output().periodFrames()));
}

void Run::DeviceSteps(int deviceIndex) {
  // 1. The device's description and identifier.
  Heading("--Getting GUID and name for device:" + std::to_string(deviceIndex),
          "Can not find GUID number, reinstall DirectX or check drivers");
  // Step 1 has no device call of its own; only the fault hook can make it fail.
  Check(1, Call(1, [] { return DS_OK; }));
  const std::string name = DSGetName(deviceIndex);
  // An empty name means there is no device at this index, and the test stops before the device is
  // opened.
  if (name.empty()) throw EVXMMedia::CreateCode("DoTest(1)", "Can not find device", kNoDeviceCode);
  Add("Name:" + name);
  const std::string id = DSGetGuid(deviceIndex);
  Add(kTestOk);
  Repaint();

  // 2. The device object.
  Heading("--Initializing directx", "Can not initialize directX, check your soundcard drivers");
  // period_ is set in Execute from the configured buffer frames before this step runs.
  Check(2, Call(2, [&] { return SoundSystem::instance().createDevice(id, period_, &device_); }));
  Add(kTestOk);
  Repaint();

  // 3. Capabilities.
  Heading("--Getting info about soundcard and driver",
          "Can not fetch device info, check your soundcard drivers");
  DeviceCaps caps;
  Check(3, Call(3, [&] { return device_->getCaps(&caps); }));
  Add(kTestOk);
  CapabilityReport(caps, id);
  Repaint();

  // 4. Cooperative level.
  Heading("--Setting cooperativelevel",
          "Can not set cooperativelevel check your soundcard drivers");
  // Without a settings file, the default exclusive-mode value decides the level.
  const bool exclusive = setup_.settings
                             ? setup_.settings->ReadBool(kGeneral, kExclMode, kExclModeDefault)
                             : kExclModeDefault;
  Add(exclusive ? "DSSCL_EXCLUSIVE  mode" : "DSSCL_PRIORITY  mode");
  Check(4, Call(4, [&] {
          return device_->setCooperativeLevel(setup_.window,
                                              exclusive ? DSSCL_EXCLUSIVE : DSSCL_PRIORITY);
        }));
  Add(kTestOk);

  // 5. Primary buffer.
  Heading("--Creating primary buffer",
          "Can not create primary buffer check your soundcard drivers");
  // The primary buffer is created with no format; step 6 sets it to 2-channel, 44100 Hz, 16-bit
  // PCM.
  Check(5, Call(5, [&] {
          BufferDesc desc;
          desc.flags = DSBCAPS_PRIMARYBUFFER;
          return device_->createSoundBuffer(desc, &primary_);
        }));
  Add(kTestOk);

  // 6. Primary format.
  Heading("--Setting audioformat",
          "The device does not support PCM 2 channels,44100Hz smpl/16bit audio.");
  Check(6, Call(6, [&] {
          PcmFormat f;
          f.formatTag = kFormatPcm;
          f.channels = 2;
          f.sampleRate = 44100;
          f.bitsPerSample = 16;
          return primary_->setFormat(f);
        }));
  Add(kTestOk);

  // 7. Primary buffer playing.
  Heading("--Starting primary buffer",
          "Can not start primary buffer, check your soundcard drivers");
  // The primary buffer loops so that the secondary's sound has a running output to mix into.
  Check(7, Call(7, [&] { return primary_->play(0, 0, DSBPLAY_LOOPING); }));
  Add(kTestOk);

  // 8. Secondary buffer for the test sound.
  Heading("--Creating secondary buffer",
          "Can not create secondary buffer check your soundcard drivers");
  Check(8, Call(8, [&] {
          BufferDesc desc;
          // A mono 16-bit buffer at the test-sound rate, exactly as large as the test sound, so
          // one lock covers the whole sound.
          desc.flags = DSBCAPS_CTRLFREQUENCY | DSBCAPS_CTRLPAN | DSBCAPS_CTRLVOLUME |
                       DSBCAPS_CTRLPOSITIONNOTIFY | DSBCAPS_GLOBALFOCUS |
                       DSBCAPS_GETCURRENTPOSITION2;
          desc.bufferBytes = kTestSoundBytes;
          desc.format.formatTag = kFormatPcm;
          desc.format.channels = 1;
          desc.format.sampleRate = kTestSoundRate;
          desc.format.bitsPerSample = 16;
          return device_->createSoundBuffer(desc, &secondary_);
        }));
  Add(kTestOk);

  // 9. The test sound into the buffer.
  Heading("--Locking buffer for test sound transfer",
          "Can not lock secondary buffer check your soundcard drivers");
  LockRegions regions;
  // Our buffers hold whole samples: the odd last byte of the sound (silence) has no place,
  // so the whole buffer is locked and filled from the start of the sound.
  Check(9, Call(9, [&] {
          return secondary_->lock(0, kTestSoundBytes, &regions, DSBLOCK_ENTIREBUFFER);
        }));
  const auto& sound = TestSound();
  // Each copy is capped at the sound's length. If the first region already holds kTestSoundBytes,
  // the second gets nothing, because kTestSoundBytes - first is 0.
  const uint32_t first = std::min(regions.bytes1, kTestSoundBytes);
  std::memcpy(regions.ptr1, sound.data(), first);
  if (regions.ptr2 && regions.bytes2)
    std::memcpy(regions.ptr2, sound.data() + first,
                std::min(regions.bytes2, kTestSoundBytes - first));
  Add(kTestOk);

  // 10.
  Heading("--UnLocking buffer after test sound transfer",
          "Can not unlock secondary buffer check your soundcard drivers");
  Check(10, Call(10, [&] { return secondary_->unlock(regions); }));
  Add(kTestOk);

  // 11. Played once; the result of play is not judged (the ear is the judge).
  Heading("--Playing test sound", "Can not play test sound check your soundcard drivers");
  (void)Call(11, [&] { return secondary_->play(0, 0, 0); });
  // The wait lets the tone be heard before step 12 stops the buffer.
  Clock::current().sleepFor(std::chrono::milliseconds(400));
  Add(kTestOk);

  // 12.-14. Release in reverse order.
  Heading("--Closing secondery soundbuffer",
          "Can not close soundbuffer, check your soundcard drivers");
  // Stop comes before reset, secondary before primary, and both buffers before the device.
  Check(12, Call(12, [&] { return secondary_->stop(); }));
  secondary_.reset();
  Add(kTestOk);

  Heading("--Closing primary soundbuffer",
          "Can not close soundbuffer, check your soundcard drivers");
  Check(13, Call(13, [&] { return primary_->stop(); }));
  primary_.reset();
  Add(kTestOk);

  Heading("--Closing device", "Can not close device, check your soundcard drivers");
  // Like step 1, only the fault hook can fail this step.
  Check(14, Call(14, [] { return DS_OK; }));
  device_.reset();
}

// After a throw, this stops and frees whatever the steps had created so far, in the same reverse
// order; the results of stop are ignored here.
void Run::Release() {
  if (secondary_) {
    secondary_->stop();
    secondary_.reset();
  }
  if (primary_) {
    primary_->stop();
    primary_.reset();
  }
  device_.reset();
}

bool Run::Execute(int deviceIndex) {
  // Index 0 is "no device chosen": the report has no processor section, and nothing is opened.
  if (deviceIndex == 0) {
    Add("No driver selected");
    Add("Test failed!");
    return false;
  }
  period_ = ConfiguredBufferFrames(setup_.settings);
  try {
    ProcessorReport();
    DeviceSteps(deviceIndex);
  } catch (const EVXMMedia& e) {
    Release();
    Add("Test failed, for the following reason:");
    // Only the emulated-driver error skips the pending hint. Every other media error prints the
    // hint of the step that was running, then its message.
    if (e.ErrorCode == kEmulatedDriverCode) {
      Add("Selected driver is all emulated.");
      Add("This program require a minimum of some directsound support and this can not be found.");
    } else {
      Add(pending_);
      Add("ERROR:" + e.Message);
    }
    return false;
  } catch (const std::exception& e) {
    Release();
    Add("Test failed, with general error:");
    Add(e.what());
    return false;
  }
  Add(kTestAllOk);
  return true;
}

std::array<uint8_t, kTestSoundBytes> MakeTestSound() {
  std::array<uint8_t, kTestSoundBytes> bytes{};
  // The sound is 16-bit samples, so the sample count is half the byte count. If the byte count is
  // odd, its last byte keeps the zero from bytes{}.
  constexpr int kSamples = static_cast<int>(kTestSoundBytes / 2);
  constexpr int kFade = 220;  // 10 ms
  for (int i = 0; i < kSamples; ++i) {
    double env = 1.0;
    // Linear fades of kFade samples at each end: sample 0 and the last sample have envelope 0, and
    // sample 110 has 0.5.
    if (i < kFade) env = static_cast<double>(i) / kFade;
    if (kSamples - 1 - i < kFade) env = static_cast<double>(kSamples - 1 - i) / kFade;
    const double v =
        12000.0 * env * std::sin(2.0 * std::numbers::pi * kTestSoundToneHz * i / kTestSoundRate);
    // Peak 12000 stays within int16. The cast to uint16 keeps the two's-complement bits, so -1
    // becomes 0xFFFF and is stored low byte first as FF FF.
    const auto s = static_cast<int16_t>(std::lrint(v));
    const auto u = static_cast<uint16_t>(s);
    bytes[static_cast<size_t>(2 * i)] = static_cast<uint8_t>(u & 0xFF);
    bytes[static_cast<size_t>(2 * i + 1)] = static_cast<uint8_t>(u >> 8);
  }
  return bytes;
}

}  // namespace

const std::array<uint8_t, kTestSoundBytes>& TestSound() {
  // The sound is generated on the first call only and then shared by every caller.
  static const std::array<uint8_t, kTestSoundBytes> sound = MakeTestSound();
  return sound;
}

uint32_t ConfiguredBufferFrames(const IniFile* settings) {
  if (!settings) return static_cast<uint32_t>(kAudioBufferFramesDefault);
  const int32_t v = settings->ReadInteger(kGeneral, kAudioBufferFrames, kAudioBufferFramesDefault);
  // Values outside [min, max] or not a power of two fall back to the default. For example, 512
  // passes (512 & 511 == 0), and 500 fails (500 & 499 != 0).
  if (v < kAudioBufferFramesMin || v > kAudioBufferFramesMax || (v & (v - 1)) != 0)
    return static_cast<uint32_t>(kAudioBufferFramesDefault);
  return static_cast<uint32_t>(v);
}

bool RunDeviceTest(int DeviceIndex, const DeviceTestSetup& setup) {
  // Every call makes a fresh Run, so no device, buffer or hint carries over between tests; setup
  // must stay alive until the call returns.
  Run run(setup);
  return run.Execute(DeviceIndex);
}

}  // namespace vx
