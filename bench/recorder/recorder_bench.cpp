// bench_recorder [MINUTES] [flac|wav]: records MINUTES (default 60) of a playing output, a
// looped noise buffer converted from 48 kHz, on the Manual backend under the virtual clock, so
// an hour takes minutes. Prints one JSON object: the resident size before recording, after its
// first minute and at the end (the growth is what a long set costs), the largest in between,
// the file's size, the periods lost to a full ring and the wall time.
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>

#include "engine/mix_recorder.h"
#include "platform/audio/manual_backend.h"
#include "platform/audio/sound_system.h"
#include "platform/clock.h"

namespace {

long ResidentKb() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line))
    if (line.rfind("VmRSS:", 0) == 0) return std::stol(line.substr(6));
  return -1;
}

}  // namespace

int main(int argc, char** argv) {
  using namespace vx::audio;
  const int minutes = argc > 1 ? std::atoi(argv[1]) : 60;
  const bool wav = argc > 2 && std::strcmp(argv[2], "wav") == 0;
  const std::string dir =
      (std::filesystem::temp_directory_path() / ("vinyra-recorder-" + std::to_string(::getpid())))
          .string();

  vx::ScopedVirtualClock clock;
  auto& system = SoundSystem::instance();
  system.selectBackend(BackendKind::Manual);
  system.setMasterVolume(ManualBackend::idOf(1), 0xC000C000u);
  std::unique_ptr<SoundDevice> device;
  if (system.createDevice("", 256, &device) != DS_OK) return 1;
  // Nothing is kept in memory: the output is only what the recorder takes.
  system.manual().stream("")->setCapture(false, false);
  BufferDesc desc;
  desc.flags = DSBCAPS_CTRLVOLUME | DSBCAPS_CTRLFREQUENCY;
  desc.bufferBytes = 48000 * 4 * 3;
  desc.format.sampleRate = 48000;
  std::unique_ptr<SoundBuffer> buffer;
  if (device->createSoundBuffer(desc, &buffer) != DS_OK) return 1;
  LockRegions r;
  buffer->lock(0, 0, &r, DSBLOCK_ENTIREBUFFER);
  std::mt19937 random(3);
  auto* s = static_cast<int16_t*>(r.ptr1);
  for (uint32_t i = 0; i < r.bytes1 / 2; ++i)
    s[i] = static_cast<int16_t>(static_cast<int>(random() % 8000) - 4000);
  buffer->unlock(r);
  buffer->play(0, 0, DSBPLAY_LOOPING);

  clock->advance(std::chrono::seconds(1));
  const long beforeStart = ResidentKb();
  const auto started = std::chrono::steady_clock::now();
  vx::MixRecorder recorder;
  const std::string failure = recorder.Start(device->output(), dir, "bench",
                                             wav ? vx::RecordFormat::Wav : vx::RecordFormat::Flac);
  if (!failure.empty()) {
    std::fprintf(stderr, "bench_recorder: %s\n", failure.c_str());
    return 1;
  }
  long afterFirst = 0, peak = 0;
  for (int m = 0; m < minutes; ++m) {
    for (int t = 0; t < 60; ++t) {
      clock->advance(std::chrono::seconds(1));
      if (t % 10 == 0) peak = std::max(peak, ResidentKb());
    }
    recorder.AddTrack("Artist", "Title " + std::to_string(m));  // a busy set: one a minute
    if (m == 0) afterFirst = ResidentKb();
  }
  const std::string stopped = recorder.Stop();
  const long end = ResidentKb();
  const double wall =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
  std::printf(
      "{\"minutes\": %d, \"format\": \"%s\", \"rssBeforeStartKb\": %ld, "
      "\"rssAfterFirstMinuteKb\": %ld, \"rssEndKb\": %ld, "
      "\"rssGrowthKb\": %ld, \"rssPeakKb\": %ld, \"fileBytes\": %llu, \"framesWritten\": %llu, "
      "\"overflows\": %llu, \"failure\": \"%s\", \"wallSeconds\": %.1f}\n",
      minutes, wav ? "wav" : "flac", beforeStart, afterFirst, end, end - afterFirst, peak,
      static_cast<unsigned long long>(recorder.FileBytes()),
      static_cast<unsigned long long>(recorder.FramesWritten()),
      static_cast<unsigned long long>(recorder.Overflows()), stopped.c_str(), wall);
  buffer.reset();
  device.reset();
  std::filesystem::remove_all(dir);
  return 0;
}
