// jack_copy REPORT [SECONDS]: the least a JACK client can do, as the reference for the program's
// own callback: each period it copies a prepared stereo tone into its two output ports and times
// itself exactly as the program's output callback does (the monotonic clock around the work,
// the same histogram), writing the same JSON report to REPORT about once a second. Callbacks
// longer than a period here are the machine's, not the mixer's. Runs until SIGINT/SIGTERM or
// for SECONDS seconds.
#include <jack/jack.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <numbers>
#include <string>
#include <thread>
#include <vector>

#include "platform/audio/sound_output.h"

namespace {

std::atomic<bool> quit{false};

extern "C" void OnSignal(int) {
  quit = true;
}

struct Copier {
  jack_port_t* ports[2] = {nullptr, nullptr};
  std::vector<float> tone[2];  // one second per channel, allocated before the client starts
  size_t at = 0;
  uint64_t periodNs = 0;
  std::atomic<uint64_t> callbacks{0};
  std::atomic<uint64_t> overruns{0};
  std::atomic<uint64_t> maxNs{0};
  vx::audio::TimeHistogram times;
};

int Process(jack_nframes_t frames, void* arg) {
  auto& c = *static_cast<Copier*>(arg);
  const auto started = std::chrono::steady_clock::now();
  const size_t length = c.tone[0].size();
  for (int ch = 0; ch < 2; ++ch) {
    auto* out = static_cast<float*>(jack_port_get_buffer(c.ports[ch], frames));
    size_t done = 0, from = c.at;
    while (done < frames) {
      const size_t n = std::min<size_t>(frames - done, length - from);
      std::memcpy(out + done, c.tone[ch].data() + from, n * sizeof(float));
      done += n;
      from = (from + n) % length;
    }
  }
  c.at = (c.at + frames) % length;
  c.callbacks.fetch_add(1, std::memory_order_relaxed);
  const auto ns = static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::nanoseconds>(
                                            std::chrono::steady_clock::now() - started)
                                            .count());
  c.times.add(ns);
  if (ns > c.maxNs.load(std::memory_order_relaxed)) c.maxNs.store(ns, std::memory_order_relaxed);
  if (ns > c.periodNs) c.overruns.fetch_add(1, std::memory_order_relaxed);
  return 0;
}

void Report(const Copier& c, const std::string& path, uint32_t period) {
  vx::audio::OutputCounters counters;
  counters.callbacks = c.callbacks.load();
  counters.overruns = c.overruns.load();
  counters.maxCallbackNs = c.maxNs.load();
  vx::audio::ReplaceFile(path, vx::audio::TimingReportJson("jack_copy", period, counters, c.times));
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: jack_copy REPORT [SECONDS]\n");
    return 2;
  }
  const std::string path = argv[1];
  const double seconds = argc > 2 ? std::atof(argv[2]) : 0;
  std::signal(SIGINT, OnSignal);
  std::signal(SIGTERM, OnSignal);

  jack_status_t status{};
  jack_client_t* client = jack_client_open("vinyra-copy", JackNoStartServer, &status);
  if (!client) {
    std::fprintf(stderr, "jack_copy: no JACK server (status 0x%x)\n", unsigned(status));
    return 1;
  }
  Copier c;
  const uint32_t rate = jack_get_sample_rate(client);
  const uint32_t period = jack_get_buffer_size(client);
  c.periodNs = uint64_t{period} * 1000000000 / rate;
  for (int ch = 0; ch < 2; ++ch) {
    c.tone[ch].resize(rate);
    for (uint32_t i = 0; i < rate; ++i)
      c.tone[ch][i] =
          0.1f * static_cast<float>(std::sin(2 * std::numbers::pi * (440 + 220 * ch) * i / rate));
    c.ports[ch] = jack_port_register(client, ch ? "out_2" : "out_1", JACK_DEFAULT_AUDIO_TYPE,
                                     JackPortIsOutput, 0);
  }
  if (!c.ports[0] || !c.ports[1] || jack_set_process_callback(client, Process, &c) != 0 ||
      jack_activate(client) != 0) {
    std::fprintf(stderr, "jack_copy: the client did not start\n");
    jack_client_close(client);
    return 1;
  }
  jack_connect(client, jack_port_name(c.ports[0]), "system:playback_1");
  jack_connect(client, jack_port_name(c.ports[1]), "system:playback_2");

  const auto start = std::chrono::steady_clock::now();
  while (!quit && (seconds <= 0 || std::chrono::steady_clock::now() - start <
                                       std::chrono::duration<double>(seconds))) {
    std::this_thread::sleep_for(std::chrono::seconds(1));
    Report(c, path, period);
  }
  jack_deactivate(client);
  jack_client_close(client);
  Report(c, path, period);
  return 0;
}
