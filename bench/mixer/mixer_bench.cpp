// Mixing cost per second of output audio, as a share of one core ("core_share": CPU seconds
// per second of audio; 0.02 = 2 %). Five stereo 16-bit stream buffers play at once, as two
// decks with main and monitor outputs and the Record case preview do: once at +8 % pitch
// (47628 Hz, rate conversion) and once at 44100 Hz (mixed without conversion).
//
// The channel strips: two decks on one output, each a playing stream buffer at 44100 Hz, mixed
// as before (no strip, or a neutral one) and with every stage of both strips active. Run the
// two interleaved and compare their core_share:
//   scripts/bench.sh mixer --benchmark_filter=TwoDecks --benchmark_repetitions=10
//     --benchmark_enable_random_interleaving=true --benchmark_report_aggregates_only=true
//
// Key lock: one or two decks at +8 % on one output, each a stream buffer through its time
// stretcher (R3 with the short window, or R2), against the same decks rate-converted as
// without key lock. Time per iteration is per 512-frame period at 44.1 kHz (KeyLockJumps:
// what restarts of the stretchers cost, see there):
//   scripts/bench.sh mixer --benchmark_filter=KeyLock --benchmark_repetitions=10
//     --benchmark_enable_random_interleaving=true --benchmark_report_aggregates_only=true
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>
#include <memory>
#include <numbers>
#include <optional>
#include <vector>

#include "platform/audio/channel_strip.h"
#include "platform/audio/manual_backend.h"
#include "platform/audio/sound_system.h"

namespace {

using namespace vx::audio;

constexpr uint32_t kPeriod = 512;
constexpr uint32_t kBufferBytes = 1843200;  // a stream buffer: 10.45 s at 44.1 kHz 16-bit stereo

// The Manual output and a stream buffer's worth of two-tone music.
struct MixRig {
  std::unique_ptr<SoundDevice> device;
  ManualStream* stream = nullptr;
  std::vector<int16_t> music;

  bool open(benchmark::State& state) {
    auto& system = SoundSystem::instance();
    system.selectBackend(BackendKind::Manual);
    if (system.createDevice("", kPeriod, &device) != DS_OK) {
      state.SkipWithError("no manual device");
      return false;
    }
    stream = system.manual().stream("");
    stream->setCapture(false, false);
    music.resize(kBufferBytes / 2);
    for (size_t k = 0; k < music.size() / 2; ++k) {
      double t = static_cast<double>(k) / 44100.0;
      music[2 * k] = static_cast<int16_t>(6000 * std::sin(2 * std::numbers::pi * 220 * t) +
                                          3000 * std::sin(2 * std::numbers::pi * 3520 * t));
      music[2 * k + 1] = static_cast<int16_t>(6000 * std::sin(2 * std::numbers::pi * 330 * t));
    }
    return true;
  }

  std::unique_ptr<SoundBuffer> playing(uint32_t frequency, int i) {
    BufferDesc desc;
    desc.flags = 0x181E0;
    desc.bufferBytes = kBufferBytes;
    desc.format = PcmFormat{};
    std::unique_ptr<SoundBuffer> b;
    device->createSoundBuffer(desc, &b);
    LockRegions r;
    b->lock(0, kBufferBytes, &r);
    std::memcpy(r.ptr1, music.data(), kBufferBytes);
    b->unlock(r);
    b->setFrequency(frequency);
    b->setVolume(-600 * i);
    b->setPan(i % 2 ? 2500 : -2500);
    b->setCurrentPosition(static_cast<uint32_t>(i) * 40000);
    b->play(0, 0, DSBPLAY_LOOPING);
    return b;
  }

  void measure(benchmark::State& state) {
    stream->render(kPeriod);  // converters started, strips faded in
    for (auto _ : state) stream->render(kPeriod);
    const double audioSeconds = static_cast<double>(kPeriod) / 44100.0;
    state.counters["core_share"] =
        benchmark::Counter(audioSeconds * static_cast<double>(state.iterations()),
                           benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * kPeriod);
  }
};

void MixFiveBuffers(benchmark::State& state, uint32_t frequency) {
  MixRig rig;
  if (!rig.open(state)) return;
  std::vector<std::unique_ptr<SoundBuffer>> buffers;
  for (int i = 0; i < 5; ++i) buffers.push_back(rig.playing(frequency, i));
  rig.measure(state);
}

void BM_FiveBuffersAtPlus8Percent(benchmark::State& state) {
  MixFiveBuffers(state, 47628);
}
void BM_FiveBuffersAt44100(benchmark::State& state) {
  MixFiveBuffers(state, 44100);
}

// Two decks, each through its strip: neutral (mixed as without a strip) or every stage set.
void MixTwoDecks(benchmark::State& state, bool active) {
  MixRig rig;
  if (!rig.open(state)) return;
  std::vector<std::unique_ptr<SoundBuffer>> buffers;
  std::vector<std::shared_ptr<StripControls>> strips;
  for (int deck = 0; deck < 2; ++deck) {
    auto strip = std::make_shared<StripControls>();
    if (active) {
      strip->setGainDb(deck ? 3 : -2);
      strip->setEqDb(StripBand::Low, -8);
      strip->setEqDb(StripBand::Mid, 2);
      strip->setKill(StripBand::High, deck == 1);
      strip->setEqDb(StripBand::High, 4);
      strip->setFilter(deck ? 0.3 : -0.3);
    }
    buffers.push_back(rig.playing(44100, deck));
    buffers.back()->setStrip(strip);
    strips.push_back(strip);
  }
  rig.stream->render(44100);  // every stage faded in and settled
  rig.measure(state);
}

void BM_TwoDecksAsBefore(benchmark::State& state) {
  MixTwoDecks(state, false);
}
void BM_TwoDecksEveryStage(benchmark::State& state) {
  MixTwoDecks(state, true);
}

// Decks (state.range(0)) at +8 %, key-locked with `engine` or, without one, plain.
void MixKeyLock(benchmark::State& state, std::optional<StretchEngine> engine) {
  MixRig rig;
  if (!rig.open(state)) return;
  std::vector<std::unique_ptr<SoundBuffer>> buffers;
  for (int deck = 0; deck < state.range(0); ++deck) {
    buffers.push_back(rig.playing(47628, deck));
    if (engine) buffers.back()->setKeyLock(true, *engine);
    SoundBuffer::waitForStretchers();
  }
  rig.stream->render(44100);  // stretchers primed and faded in
  rig.measure(state);
}

// Jumps (a cue start, the paused deck's loop) of `state.range(0)` key-locked buffers at +8 %
// at once (state.range(1) 1; 0 plays on without jumping), then 8 periods of 256 frames each:
// the time per iteration is those 8 periods, and worst_period_us the mean over iterations of
// the longest one (the callback a jump makes long). Plain: the same buffers rate-converted.
void MixKeyLockJumps(benchmark::State& state, std::optional<StretchEngine> engine) {
  constexpr uint32_t kJumpPeriod = 256;
  MixRig rig;
  if (!rig.open(state)) return;
  std::vector<std::unique_ptr<SoundBuffer>> buffers;
  for (int i = 0; i < state.range(0); ++i) {
    buffers.push_back(rig.playing(47628, i % 2));
    if (engine) buffers.back()->setKeyLock(true, *engine);
    SoundBuffer::waitForStretchers();
  }
  rig.stream->render(44100);
  uint32_t jump = 0;
  double worst = 0;
  for (auto _ : state) {
    jump = (jump + 176400) % (kBufferBytes - 40000);
    if (state.range(1)) {
      for (auto& b : buffers) b->setCurrentPosition(jump);
    }
    double longest = 0;
    for (int p = 0; p < 8; ++p) {
      const auto start = std::chrono::steady_clock::now();
      rig.stream->render(kJumpPeriod);
      longest = std::max(longest, std::chrono::duration<double, std::micro>(
                                      std::chrono::steady_clock::now() - start)
                                      .count());
    }
    worst += longest;
  }
  state.counters["worst_period_us"] =
      benchmark::Counter(worst / static_cast<double>(std::max<int64_t>(state.iterations(), 1)));
}

BENCHMARK_CAPTURE(MixKeyLockJumps, Plain, std::nullopt)->ArgsProduct({{1, 4}, {0, 1}});
BENCHMARK_CAPTURE(MixKeyLockJumps, R3, StretchEngine::Finer)->ArgsProduct({{1, 4}, {0, 1}});
BENCHMARK_CAPTURE(MixKeyLockJumps, R2, StretchEngine::Faster)->ArgsProduct({{1, 4}, {0, 1}});
BENCHMARK_CAPTURE(MixKeyLock, Plain, std::nullopt)->Arg(1)->Arg(2);
BENCHMARK_CAPTURE(MixKeyLock, R3, StretchEngine::Finer)->Arg(1)->Arg(2);
BENCHMARK_CAPTURE(MixKeyLock, R2, StretchEngine::Faster)->Arg(1)->Arg(2);
BENCHMARK(BM_FiveBuffersAtPlus8Percent);
BENCHMARK(BM_FiveBuffersAt44100);
BENCHMARK(BM_TwoDecksAsBefore);
BENCHMARK(BM_TwoDecksEveryStage);

}  // namespace
