// Mixing cost per second of output audio, as a share of one core ("core_share": CPU seconds
// per second of audio; 0.02 = 2 %). Five stereo 16-bit stream buffers play at once, as two
// decks with main and monitor outputs and the Record case preview do: once at +8 % pitch
// (47628 Hz, rate conversion) and once at 44100 Hz (mixed without conversion).
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstring>
#include <memory>
#include <numbers>
#include <vector>

#include "platform/audio/manual_backend.h"
#include "platform/audio/sound_system.h"

namespace {

using namespace vx::audio;

void MixFiveBuffers(benchmark::State& state, uint32_t frequency) {
  auto& system = SoundSystem::instance();
  system.selectBackend(BackendKind::Manual);
  const uint32_t period = 512;
  std::unique_ptr<SoundDevice> device;
  if (system.createDevice("", period, &device) != DS_OK) {
    state.SkipWithError("no manual device");
    return;
  }
  ManualStream* stream = system.manual().stream("");
  stream->setCapture(false, false);

  const uint32_t bytes = 1843200;  // a stream buffer: 10.45 s at 44.1 kHz 16-bit stereo
  std::vector<int16_t> music(bytes / 2);
  for (size_t k = 0; k < music.size() / 2; ++k) {
    double t = static_cast<double>(k) / 44100.0;
    music[2 * k] = static_cast<int16_t>(6000 * std::sin(2 * std::numbers::pi * 220 * t) +
                                        3000 * std::sin(2 * std::numbers::pi * 3520 * t));
    music[2 * k + 1] = static_cast<int16_t>(6000 * std::sin(2 * std::numbers::pi * 330 * t));
  }
  std::vector<std::unique_ptr<SoundBuffer>> buffers;
  for (int i = 0; i < 5; ++i) {
    BufferDesc desc;
    desc.flags = 0x181E0;
    desc.bufferBytes = bytes;
    desc.format = PcmFormat{};
    std::unique_ptr<SoundBuffer> b;
    device->createSoundBuffer(desc, &b);
    LockRegions r;
    b->lock(0, bytes, &r);
    std::memcpy(r.ptr1, music.data(), bytes);
    b->unlock(r);
    b->setFrequency(frequency);
    b->setVolume(-600 * i);
    b->setPan(i % 2 ? 2500 : -2500);
    b->setCurrentPosition(static_cast<uint32_t>(i) * 40000);
    b->play(0, 0, DSBPLAY_LOOPING);
    buffers.push_back(std::move(b));
  }
  stream->render(period);  // converters started

  for (auto _ : state) stream->render(period);

  const double audioSeconds = static_cast<double>(period) / 44100.0;
  state.counters["core_share"] =
      benchmark::Counter(audioSeconds * static_cast<double>(state.iterations()),
                         benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * period);
}

void BM_FiveBuffersAtPlus8Percent(benchmark::State& state) {
  MixFiveBuffers(state, 47628);
}
void BM_FiveBuffersAt44100(benchmark::State& state) {
  MixFiveBuffers(state, 44100);
}

BENCHMARK(BM_FiveBuffersAtPlus8Percent);
BENCHMARK(BM_FiveBuffersAt44100);

}  // namespace
