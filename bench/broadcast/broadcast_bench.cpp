// bench_broadcast PORT PASSWORD [ROUNDS] [ROUND_SECONDS]: feeds a tune in real time, as the
// output callback does, into two live streams at once (MP3 192 kbit/s and Opus 128 kbit/s) to
// the Icecast server on 127.0.0.1:PORT, for ROUNDS rounds (default 6) of ROUND_SECONDS (10).
// What the streams cost is the process's CPU time less the feeding thread's, per second of
// each round (share of one core). Prints one JSON object: each round's share, the lowest and
// the median, the periods lost, and the resident size when the streams started, after the
// first round and at the end (flat over a long run: nothing grows with the time on air).
#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <ctime>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "broadcast/stream_connection.h"
#include "platform/audio/mix_tap.h"

namespace {

using Clock = std::chrono::steady_clock;
constexpr uint32_t kPeriod = 512;

long ResidentKb() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line))
    if (line.rfind("VmRSS:", 0) == 0) return std::stol(line.substr(6));
  return -1;
}

double CpuSeconds() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return u.ru_utime.tv_sec + u.ru_stime.tv_sec + (u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

// A tune of short tones, as music is: the encoders work as they would on a mix.
std::vector<int16_t> Tune(uint32_t frames) {
  std::vector<int16_t> v(size_t{frames} * 2);
  uint32_t state = 11;
  double hz = 440, phase = 0;
  for (uint32_t k = 0; k < frames; ++k) {
    if (k % 4410 == 0) {
      state = state * 1664525u + 1013904223u;
      hz = 110.0 * std::pow(2.0, (state >> 8) % 48 / 12.0);
    }
    phase += 2 * M_PI * hz / 44100.0;
    const double noise = static_cast<int>((state = state * 1103515245u + 12345u) >> 20) % 2000;
    v[2 * k] = static_cast<int16_t>(9000 * std::sin(phase) + noise - 1000);
    v[2 * k + 1] = static_cast<int16_t>(9000 * std::sin(1.5 * phase) + noise - 1000);
  }
  return v;
}

double ThreadCpuSeconds() {
  timespec t{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return t.tv_sec + t.tv_nsec / 1e9;
}

// Feeds `taps` a period at a time at the pace of a sound card for `seconds`; returns the CPU
// seconds per second the process spent beside this thread meanwhile.
double Round(const std::vector<vx::audio::MixTap*>& taps, const std::vector<int16_t>& tune,
             double seconds, size_t& at) {
  const double cpu0 = CpuSeconds(), own0 = ThreadCpuSeconds();
  const auto begin = Clock::now();
  auto next = begin;
  const auto period = std::chrono::nanoseconds(1'000'000'000LL * kPeriod / 44100);
  const size_t periods = static_cast<size_t>(seconds * 44100 / kPeriod);
  for (size_t p = 0; p < periods; ++p) {
    if (at + kPeriod * 2 > tune.size()) at = 0;
    for (auto* tap : taps) tap->push(tune.data() + at, kPeriod);
    at += kPeriod * 2;
    next += period;
    std::this_thread::sleep_until(next);
  }
  const double wall = std::chrono::duration<double>(Clock::now() - begin).count();
  return ((CpuSeconds() - cpu0) - (ThreadCpuSeconds() - own0)) / wall;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: bench_broadcast PORT PASSWORD [ROUNDS] [ROUND_SECONDS]\n");
    return 2;
  }
  const int port = std::atoi(argv[1]);
  const int rounds = argc > 3 ? std::atoi(argv[3]) : 6;
  const double seconds = argc > 4 ? std::atof(argv[4]) : 10;
  const std::vector<int16_t> tune = Tune(44100 * 60);

  auto settings = [&](vx::broadcast::StreamFormat f, int kbps, const char* mount) {
    vx::broadcast::ConnectionSettings c;
    c.host = "127.0.0.1";
    c.port = port;
    c.password = argv[2];
    c.format = f;
    c.bitrateKbps = kbps;
    c.mount = mount;
    return c;
  };
  vx::broadcast::StreamConnection mp3(settings(vx::broadcast::StreamFormat::Mp3, 192, "/b.mp3"),
                                      {});
  vx::broadcast::StreamConnection opus(
      settings(vx::broadcast::StreamFormat::Opus, 128, "/b.opus"), {});
  const long rssBefore = ResidentKb();
  if (!mp3.start(nullptr).empty() || !opus.start(nullptr).empty()) return 1;
  const auto until = Clock::now() + std::chrono::seconds(5);
  while ((mp3.status().state != vx::broadcast::StreamState::OnAir ||
          opus.status().state != vx::broadcast::StreamState::OnAir) &&
         Clock::now() < until)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  if (mp3.status().state != vx::broadcast::StreamState::OnAir ||
      opus.status().state != vx::broadcast::StreamState::OnAir) {
    std::fprintf(stderr, "bench_broadcast: not on air: %s / %s\n", mp3.status().message.c_str(),
                 opus.status().message.c_str());
    return 1;
  }
  size_t at = 0;
  std::vector<double> shares;
  long rssFirst = 0;
  std::string each;
  for (int r = 0; r < rounds; ++r) {
    shares.push_back(Round({&mp3.tap(), &opus.tap()}, tune, seconds, at));
    if (r == 0) rssFirst = ResidentKb();
    each += (r ? ", " : "") + std::to_string(shares.back());
  }
  std::vector<double> sorted = shares;
  std::sort(sorted.begin(), sorted.end());
  const auto s1 = mp3.status(), s2 = opus.status();
  std::printf(
      "{\"rounds\": %d, \"roundSeconds\": %.0f, \"shareOfOneCore\": [%s], \"lowest\": %.4f, "
      "\"median\": %.4f, \"droppedPeriods\": %llu, \"bytesSent\": %llu, \"rssBeforeKb\": %ld, "
      "\"rssAfterFirstRoundKb\": %ld, \"rssEndKb\": %ld}\n",
      rounds, seconds, each.c_str(), sorted.front(), sorted[sorted.size() / 2],
      static_cast<unsigned long long>(s1.droppedPeriods + s2.droppedPeriods),
      static_cast<unsigned long long>(s1.bytesSent + s2.bytesSent), rssBefore, rssFirst,
      ResidentKb());
  mp3.stop();
  opus.stop();
  return 0;
}
