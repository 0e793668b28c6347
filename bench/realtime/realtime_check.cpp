// realtime_check MINUTES: two decks play in real time through the PortAudio device whose host
// API is JACK (or the default output): deck A loops between two cue memories, switching the
// loop on and off, deck B jumps and searches now and then. Prints underruns, overran callbacks,
// the distribution of the callback's duration and of the interval between callbacks, and the
// process's CPU share as one JSON object.
#include <sys/resource.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QTimer>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>

#include "engine/soundengine.h"
#include "platform/audio/sound_system.h"
#include "trackdata/mp3info.h"

namespace {

// Process CPU time, user plus system: whole seconds added, then the microsecond parts scaled by
// 1e-6.
double CpuSeconds() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return double(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
         double(u.ru_utime.tv_usec + u.ru_stime.tv_usec) * 1e-6;
}

std::string MakeTrack(const std::string& dir, const std::string& name, const char* synth) {
  const std::string wav = dir + "/" + name + ".wav", mp3 = dir + "/" + name + ".mp3";
  // sox writes the wave file and lame encodes it; with &&, lame runs only after sox succeeds, and
  // a non-zero status from either gives an empty string.
  const std::string cmd = std::string("sox -n -r 44100 -c 2 -b 16 '") + wav + "' synth " + synth +
                          " 2>/dev/null && lame --quiet -b 192 '" + wav + "' '" + mp3 + "'";
  return std::system(cmd.c_str()) == 0 ? mp3 : std::string();
}

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  // atof yields 0 for a non-numeric argument; then the first timer tick already meets tick >= 0
  // and quits.
  const double minutes = argc > 1 ? std::atof(argv[1]) : 1.0;
  const std::string dir =
      (std::filesystem::temp_directory_path() / ("vinyra-realtime-" + std::to_string(::getpid())))
          .string();
  std::filesystem::create_directories(dir);
  const std::string a = MakeTrack(dir, "a", "600 pinknoise vol 0.2");
  const std::string b = MakeTrack(dir, "b", "600 sine 220 vol 0.2");
  if (a.empty() || b.empty()) {
    std::fprintf(stderr, "realtime_check: sox and lame are needed\n");
    return 1;
  }
  {  // a two-second loop on deck A from 20 s on
    vx::TVXMP3Info info;
    info.Load(a);
    // Stage 1 gets a position and the name "{L1}", stage 2 only a position; saved before deck A
    // opens the track, so the open sees them.
    info.SetStageValue(1, vx::ifStagePos, 766 * 4608);
    info.SetStageName(1, vx::ifStageName, "{L1}");
    info.SetStageValue(2, vx::ifStagePos, 843 * 4608);
    info.Save();
  }

  auto& system = vx::audio::SoundSystem::instance();
  system.selectBackend(vx::audio::BackendKind::PortAudio);
  std::vector<vx::audio::DeviceInfo> devices;
  system.enumerate(&devices);
  uint16_t number = 0;
  // The last device whose host API contains "JACK" wins; number is its index plus one, and 0, left
  // when none matches, is reported as "default".
  for (size_t i = 0; i < devices.size(); ++i) {
    if (devices[i].hostApi.find("JACK") != std::string::npos) number = static_cast<uint16_t>(i + 1);
  }
  std::unique_ptr<vx::TVxSoundDev> device;
  try {
    // The device throws when it cannot open; the message goes to stderr and the check ends with
    // status 1.
    device = std::make_unique<vx::TVxSoundDev>(nullptr, number, 2, 16, 44100, 256);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "realtime_check: %s\n", e.what());
    return 1;
  }
  auto deckA = std::make_unique<vx::TVxSound>(device.get(), nullptr, nullptr);
  auto deckB = std::make_unique<vx::TVxSound>(device.get(), nullptr, nullptr);
  if (!deckA->open(a) || !deckB->open(b)) {
    std::fprintf(stderr, "realtime_check: tracks did not open\n");
    return 1;
  }
  deckA->SetVolume(1, -1200);
  deckB->SetVolume(1, -1200);
  // The loop flag is set before playback starts, so deck A loops from its first pass.
  deckA->LoopOn = true;
  deckA->PlayPause();
  deckB->PlayPause();

  const auto wallStart = std::chrono::steady_clock::now();
  const double cpuStart = CpuSeconds();
  int tick = 0;
  QTimer scenario;
  // The timer fires every 1000 ms, so tick counts seconds of the scenario.
  QObject::connect(&scenario, &QTimer::timeout, [&] {
    ++tick;
    if (tick % 40 == 0) deckA->LoopOn = !deckA->LoopOn;  // every 40 s
    switch (tick % 20) {  // deck B: a jump, a search, back to stream playback
      case 5:
        // tick % 20 == 5 makes tick * 7 ≡ 35 mod 70 (tick 5: 35, tick 25: 175 % 70 = 35), so every
        // jump is posplay(45).
        deckB->posplay(10 + (tick * 7) % 70);
        break;
      case 7:
        deckB->SeekFwdStart();
        break;
      case 8:
        deckB->SeekFwdStop();
        break;
      case 10:
        deckB->SetCueNr(1);
        deckB->PlayPause();
        break;  // pause at the point
      case 11:
        deckB->stageplay();
        deckB->PlayPause();
        break;
      default:
        break;
    }
    // Restarting a stopped deck on every tick keeps both decks feeding the device for the whole
    // run.
    if (deckA->GetState() & vx::stStopped) deckA->PlayPause();
    if (deckB->GetState() & vx::stStopped) deckB->PlayPause();
    // One minute ends at tick 60; a fractional value such as 0.5 ends at tick 30.
    if (tick >= minutes * 60) app.quit();
  });
  scenario.start(1000);
  app.exec();

  const double wall =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - wallStart).count();
  const double cpu = CpuSeconds() - cpuStart;
  // Read after the event loop returns, so the counters cover the whole run.
  const vx::audio::OutputCounters c = device->DirectSound->output().counters();
  auto stats = [](const vx::audio::TimeStats& t) {
    char buf[160];
    std::snprintf(buf, sizeof buf,
                  "{\"count\": %llu, \"p50Ms\": %.3f, \"p99Ms\": %.3f, \"p999Ms\": %.3f, "
                  "\"maxMs\": %.3f}",
                  static_cast<unsigned long long>(t.count), double(t.p50Ns) * 1e-6,
                  double(t.p99Ns) * 1e-6, double(t.p999Ns) * 1e-6, double(t.maxNs) * 1e-6);
    return std::string(buf);
  };
  // periodMs is 256 frames at 44100 Hz: 256 × 1000 / 44100 ≈ 5.805 ms.
  std::printf(
      "{\"device\": \"%s\", \"seconds\": %.1f, \"periodMs\": %.3f, \"underruns\": %llu, "
      "\"overruns\": %llu, \"busySkips\": %llu, \"callbacks\": %llu, \"maxCallbackMs\": %.3f, "
      "\"callbackMs\": %s, \"intervalMs\": %s, "
      "\"cpuSharePercent\": %.2f}\n",
      devices.empty() || number == 0 ? "default" : devices[number - 1].name.c_str(), wall,
      256 * 1000.0 / 44100, static_cast<unsigned long long>(c.underruns),
      static_cast<unsigned long long>(c.overruns), static_cast<unsigned long long>(c.busySkips),
      static_cast<unsigned long long>(c.callbacks), double(c.maxCallbackNs) * 1e-6,
      stats(c.callback).c_str(), stats(c.interval).c_str(), 100.0 * cpu / wall);
  // Both decks were built on device.get(), so they are released before the device.
  deckA.reset();
  deckB.reset();
  device.reset();
  std::filesystem::remove_all(dir);
  // Any underrun gives exit status 3, so a script can tell it apart from the set-up failures,
  // which return 1.
  return c.underruns == 0 ? 0 : 3;
}
