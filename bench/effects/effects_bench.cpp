// Effect units' cost per second of audio, as a share of one core ("core_share": CPU seconds per
// second of audio; 0.03 = 3 %), in the output's own mixer at 256-frame periods.
//
// Two decks play on one output: dry (units placed but every slot off: they are not run), with
// two units on (12 effects) and with all four units assigned to both decks, each unit three
// built-ins, all on (24 effects). "callback_p999_us" is the 99.9th percentile of the callback's
// duration as the output's own histogram has it (a quarter period is 1451 us). Run them
// interleaved and compare:
//   scripts/bench.sh effects --benchmark_filter=TwoDecks --benchmark_repetitions=10
//     --benchmark_enable_random_interleaving=true --benchmark_report_aggregates_only=true
//
// Denormals: a reverb (the longest tail) playing music, and the same reverb fed a loud burst
// and then 60 s of silence, measured over the whole silence; each with the callback's
// flush-to-zero and, to show what it saves, without:
//   scripts/bench.sh effects --benchmark_filter=Reverb --benchmark_repetitions=10
//     --benchmark_enable_random_interleaving=true --benchmark_report_aggregates_only=true
#include <benchmark/benchmark.h>
#if defined(__SSE__) || defined(__x86_64__)
#include <xmmintrin.h>
#endif

#include <cmath>
#include <cstring>
#include <memory>
#include <numbers>
#include <vector>

#include "effects/effect.h"
#include "effects/fx_rack.h"
#include "platform/audio/manual_backend.h"
#include "platform/audio/sound_system.h"

namespace {

using namespace vx;

constexpr uint32_t kPeriod = 256;
constexpr uint32_t kRingBytes = 44100 * 4 * 10;

void ReportShare(benchmark::State& state, double framesPerIteration) {
  state.counters["core_share"] =
      benchmark::Counter(framesPerIteration / 44100.0 * static_cast<double>(state.iterations()),
                         benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

// Two stereo chords of 10 s each, a deck each.
std::vector<int16_t> Music(double root) {
  std::vector<int16_t> pcm(kRingBytes / 2);
  for (size_t k = 0; k < pcm.size() / 2; ++k) {
    const double t = static_cast<double>(k) / 44100.0;
    const double v = 5000 * std::sin(2 * std::numbers::pi * root * t) +
                     3000 * std::sin(2 * std::numbers::pi * root * 2.5 * t);
    pcm[2 * k] = pcm[2 * k + 1] = static_cast<int16_t>(v);
  }
  return pcm;
}

// `activeUnits` of the four units have their three slots on.
void TwoDecks(benchmark::State& state, int activeUnits) {
  auto& system = audio::SoundSystem::instance();
  system.selectBackend(audio::BackendKind::Manual);
  std::unique_ptr<audio::SoundDevice> device;
  if (system.createDevice("", kPeriod, &device) != audio::DS_OK) {
    state.SkipWithError("no manual device");
    return;
  }
  audio::ManualStream* stream = system.manual().stream("");
  stream->setCapture(false, false);
  audio::SoundOutput& output = device->output();
  std::vector<std::unique_ptr<audio::SoundBuffer>> decks;
  std::vector<std::shared_ptr<audio::StripControls>> strips;
  for (double root : {110.0, 146.8}) {
    audio::BufferDesc desc;
    desc.flags = audio::DSBCAPS_CTRLFREQUENCY | audio::DSBCAPS_CTRLVOLUME | audio::DSBCAPS_CTRLPAN;
    desc.bufferBytes = kRingBytes;
    desc.format.formatTag = audio::kFormatPcm;
    desc.format.channels = 2;
    desc.format.bitsPerSample = 16;
    desc.format.sampleRate = 44100;
    std::unique_ptr<audio::SoundBuffer> b;
    device->createSoundBuffer(desc, &b);
    const auto music = Music(root);
    audio::LockRegions r;
    b->lock(0, kRingBytes, &r);
    std::memcpy(r.ptr1, music.data(), r.bytes1);
    b->unlock(r);
    auto strip = std::make_shared<audio::StripControls>();
    strip->beats().setGrid(60.0 / 124, 0.0);
    b->setStrip(strip);
    b->play(0, 0, audio::DSBPLAY_LOOPING);
    decks.push_back(std::move(b));
    strips.push_back(strip);
  }
  fx::FxRack rack;
  rack.setPlace(fx::Place::DeckA, strips[0], {&output});
  rack.setPlace(fx::Place::DeckB, strips[1], {&output});
  const std::vector<std::string> units[fx::kUnits] = {{"Echo", "Filter", "Tremolo"},
                                                      {"Reverb", "Phaser", "Gate"},
                                                      {"Flanger", "Bitcrusher", "Autopan"},
                                                      {"BeatRepeat", "Echo", "TapeBrake"}};
  for (int u = 0; u < fx::kUnits; ++u) {
    for (int s = 0; s < fx::kSlots; ++s) {
      std::string error;
      rack.setEffect(u, s, units[u][static_cast<size_t>(s)], &error);
      rack.setOn(u, s, u < activeUnits);
    }
    rack.assign(u, fx::Place::DeckA, true);
    rack.assign(u, fx::Place::DeckB, true);
  }
  for (int i = 0; i < 200; ++i) stream->render(kPeriod);  // every slot faded in
  const audio::TimeStats before = output.counters().callback;
  for (auto _ : state) stream->render(kPeriod);
  ReportShare(state, kPeriod);
  // The callback's own timing (its histogram, warm-up included): the 99.9th percentile against
  // a quarter of the period.
  const audio::TimeStats after = output.counters().callback;
  if (after.count > before.count)
    state.counters["callback_p999_us"] = static_cast<double>(after.p999Ns) / 1000.0;
}

void BM_TwoDecksDry(benchmark::State& state) {
  TwoDecks(state, 0);
}
void BM_TwoDecksTwoUnits(benchmark::State& state) {
  TwoDecks(state, 2);
}
void BM_TwoDecksFourUnits(benchmark::State& state) {
  TwoDecks(state, 4);
}
BENCHMARK(BM_TwoDecksDry)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_TwoDecksTwoUnits)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_TwoDecksFourUnits)->Unit(benchmark::kMicrosecond);

void SetFlush(bool on) {
#if defined(__SSE__) || defined(__x86_64__)
  const unsigned bits = 0x8040;
  _mm_setcsr(on ? (_mm_getcsr() | bits) : (_mm_getcsr() & ~bits));
#else
  (void)on;
#endif
}

// The reverb alone, as a slot runs it: music in, or a burst and then 60 s of silence.
void Reverb(benchmark::State& state, bool tail, bool flush) {
  auto reverb = fx::MakeBuiltin("Reverb");
  const auto& info = reverb->info();
  float params[fx::kMaxParams] = {};
  for (size_t i = 0; i < info.params.size(); ++i) params[i] = info.params[i].def;
  params[0] = 10;  // the longest tail
  std::vector<float> music(kPeriod * 2), silence(kPeriod * 2, 0.0f), io(kPeriod * 2);
  uint32_t seed = 7;
  for (float& v : music) {
    seed = seed * 1664525u + 1013904223u;
    v = (static_cast<float>(seed >> 8) / 16777216.0f - 0.5f) * 1.6f;  // a loud burst
  }
  const fx::BeatTime beats;
  const int silentPeriods = static_cast<int>(60 * 44100 / kPeriod);
  int period = 0;
  SetFlush(flush);
  for (auto _ : state) {
    const bool burst = !tail || period == 0;
    std::copy(burst ? music.begin() : silence.begin(), burst ? music.end() : silence.end(),
              io.begin());
    reverb->process(io.data(), kPeriod, params, beats);
    benchmark::DoNotOptimize(io.data());
    if (++period > silentPeriods) period = 0;
  }
  SetFlush(true);
  ReportShare(state, kPeriod);
}

void BM_ReverbPlaying(benchmark::State& state) {
  Reverb(state, false, true);
}
void BM_ReverbTail60s(benchmark::State& state) {
  Reverb(state, true, true);
}
void BM_ReverbTail60sNoFlush(benchmark::State& state) {
  Reverb(state, true, false);
}
BENCHMARK(BM_ReverbPlaying)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ReverbTail60s)->Unit(benchmark::kMicrosecond)->MinTime(2.0);
BENCHMARK(BM_ReverbTail60sNoFlush)->Unit(benchmark::kMicrosecond)->MinTime(2.0);

}  // namespace
