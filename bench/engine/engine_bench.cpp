// The whole engine under the virtual clock: a stream plays an MPEG track (made with sox and
// lame at start-up) on the Manual backend, and the benchmark times how long the host needs per
// second of audio. The figure includes decoding and mixing; the mixer alone is bench_mixer.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>

#include "engine/soundengine.h"
#include "platform/audio/manual_backend.h"
#include "platform/clock.h"

namespace {

using namespace std::chrono_literals;
using vx::TVxSound;

const std::string& TrackPath() {
  static const std::string path = [] {
    const std::string dir = (std::filesystem::temp_directory_path() /
                             ("vinyra-bench-engine-" + std::to_string(::getpid())))
                                .string();
    std::filesystem::create_directories(dir);
    const std::string wav = dir + "/music.wav", mp3 = dir + "/music.mp3";
    const std::string cmd = "sox -n -r 44100 -c 2 -b 16 '" + wav +
                            "' synth 240 pinknoise vol 0.3 2>/dev/null && lame --quiet -b 192 '" +
                            wav + "' '" + mp3 + "'";
    if (std::system(cmd.c_str()) != 0) return std::string();
    return mp3;  // the wave file stays beside it
  }();
  return path;
}

struct Rig {
  vx::ScopedVirtualClock clock;
  std::unique_ptr<vx::TVxSoundDev> device;
  std::unique_ptr<TVxSound> sound;
  vx::audio::ManualStream* output = nullptr;

  Rig() {
    auto& system = vx::audio::SoundSystem::instance();
    system.selectBackend(vx::audio::BackendKind::Manual);
    device = std::make_unique<vx::TVxSoundDev>(nullptr, 0, 2, 16, 44100, 512);
    output = system.manual().stream("");
    output->setCapture(false, false);
    sound = std::make_unique<TVxSound>(device.get(), nullptr, nullptr);
  }
  ~Rig() {
    sound.reset();
    device.reset();
  }
};

// Host time per second of playback, as a share of one core.
void Playback(benchmark::State& state, int pitch, bool search) {
  if (TrackPath().empty()) {
    state.SkipWithError("sox or lame missing");
    return;
  }
  Rig rig;
  if (!rig.sound->open(TrackPath())) {
    state.SkipWithError("track did not open");
    return;
  }
  rig.sound->SetPitch(pitch);
  if (search) {
    rig.sound->posplay(5);
    rig.sound->SeekFwdStart();
  } else {
    rig.sound->PlayPause();
  }
  rig.clock->advance(1s);  // past the start-up refills
  double audioSeconds = 0, hostSeconds = 0;
  for (auto _ : state) {
    const auto t0 = std::chrono::steady_clock::now();
    rig.clock->advance(1s);
    hostSeconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    audioSeconds += 1;
  }
  state.counters["core_share_percent"] = 100.0 * hostSeconds / audioSeconds;
  state.SetLabel(search ? "frame search" : "playback");
}

void BM_PlaybackPitch0(benchmark::State& s) {
  Playback(s, 0, false);
}
void BM_PlaybackPitchPlus52(benchmark::State& s) {
  Playback(s, 5200, false);
}
void BM_ForwardSearch(benchmark::State& s) {
  Playback(s, 0, true);
}

BENCHMARK(BM_PlaybackPitch0)->Unit(benchmark::kMillisecond)->Iterations(30);
BENCHMARK(BM_PlaybackPitchPlus52)->Unit(benchmark::kMillisecond)->Iterations(30);
BENCHMARK(BM_ForwardSearch)->Unit(benchmark::kMillisecond)->Iterations(30);

// Output frames from PlayPause to the first sound: the prefilled buffer is there already, so
// only the position inside the current output period counts (at most one period, 512 frames).
void BM_PlayLatencyFrames(benchmark::State& state) {
  if (TrackPath().empty()) {
    state.SkipWithError("sox or lame missing");
    return;
  }
  double worst = 0, total = 0;
  int runs = 0;
  for (auto _ : state) {
    Rig rig;
    rig.output->setCapture(true, false);
    // A wave track: an MPEG encoder's start-up delay would count as latency.
    std::string wav = TrackPath();
    wav.replace(wav.size() - 4, 4, ".wav");
    rig.sound->open(wav);
    // Press play at a different point of the output period each run.
    rig.clock->advance(std::chrono::microseconds(1000 + 997 * runs % 11000));
    rig.output->clearCapture();
    rig.sound->PlayPause();
    rig.clock->advance(100ms);
    const auto& c = rig.output->captured();
    size_t first = 0;
    while (2 * first < c.size() && c[2 * first] == 0 && c[2 * first + 1] == 0) ++first;
    worst = std::max(worst, double(first));
    total += double(first);
    ++runs;
  }
  state.counters["mean_frames"] = total / runs;
  state.counters["worst_frames"] = worst;
}
BENCHMARK(BM_PlayLatencyFrames)->Iterations(20);

}  // namespace
