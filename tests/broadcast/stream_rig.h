// The main output for the stream tests: a Manual device whose callback a thread of the test
// runs at the pace of a sound card (512-frame periods), playing a tune of short tones that
// never repeats, keeping what it sent and timing every callback. Also what a listener
// receives (ffmpeg reading the mount) and where in what was sent it is found.
#pragma once

#include <fftw3.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <complex>
#include <cstdio>
#include <numbers>
#include <string>
#include <thread>
#include <vector>

#include "platform/audio/sound_output.h"
#include "platform/audio_rig.h"
#include "support/run_command.h"
#include "support/temp_dir.h"

namespace vx::test {

// Tones of 100 ms at pitches drawn from a fixed sequence: any second of it is found in one
// place only.
inline std::vector<int16_t> Tune(uint32_t frames, uint32_t seed = 7) {
  std::vector<int16_t> v(size_t{frames} * 2);
  uint32_t state = seed;
  double hz = 440, phase = 0;
  for (uint32_t k = 0; k < frames; ++k) {
    if (k % 4410 == 0) {
      state = state * 1664525u + 1013904223u;
      hz = 220.0 * std::pow(2.0, (state >> 8) % 36 / 12.0);
    }
    phase += 2 * std::numbers::pi * hz / 44100.0;
    const double s = 0.3 * std::sin(phase) + 0.1 * std::sin(3.01 * phase);
    v[2 * k] = v[2 * k + 1] = static_cast<int16_t>(std::lrint(s * 32767));
  }
  return v;
}

class OutputRig {
 public:
  static constexpr uint32_t kPeriod = 512;
  static constexpr uint32_t kTuneFrames = 44100 * 30;

  OutputRig() {
    buffer_ = rig_.make(audio::testing::Format(2, 16, 44100), kTuneFrames * 4);
    const std::vector<int16_t> tune = Tune(kTuneFrames);
    audio::testing::Write(*buffer_, 0, tune.data(), kTuneFrames * 4);
    EXPECT_EQ(buffer_->play(0, 0, audio::DSBPLAY_LOOPING), audio::DS_OK);
    sent_.reserve(size_t{44100} * 2 * 120);
  }
  ~OutputRig() { stopCallbacks(); }

  audio::SoundOutput& output() { return rig_.device->output(); }

  // Runs the callback every period, in real time, until stopCallbacks.
  void startCallbacks() {
    running_ = true;
    thread_ = std::thread([this] {
      std::vector<int16_t> out(kPeriod * 2);
      const auto period = std::chrono::nanoseconds(1'000'000'000LL * kPeriod / 44100);
      auto next = std::chrono::steady_clock::now();
      while (running_) {
        const auto begin = std::chrono::steady_clock::now();
        output().process(kPeriod, out.data(), nullptr);
        const auto took = std::chrono::steady_clock::now() - begin;
        maxCallback_ = std::max<int64_t>(maxCallback_, took.count());
        if (took > period) ++late_;
        if (sent_.size() + out.size() <= sent_.capacity())
          sent_.insert(sent_.end(), out.begin(), out.end());
        frames_ += kPeriod;
        next += period;
        std::this_thread::sleep_until(next);
      }
    });
  }
  void stopCallbacks() {
    running_ = false;
    if (thread_.joinable()) thread_.join();
  }

  // Stereo frames the callback sent (read after stopCallbacks).
  const std::vector<int16_t>& sent() const { return sent_; }
  uint64_t frames() const { return frames_.load(); }
  // Callbacks that took longer than their period, and the longest one.
  uint64_t late() const { return late_.load(); }
  std::chrono::nanoseconds longest() const { return std::chrono::nanoseconds(maxCallback_.load()); }

 private:
  audio::testing::ManualRig rig_;
  std::unique_ptr<audio::SoundBuffer> buffer_;
  std::thread thread_;
  std::atomic<bool> running_{false};
  std::vector<int16_t> sent_;
  std::atomic<uint64_t> frames_{0};
  std::atomic<uint64_t> late_{0};
  std::atomic<int64_t> maxCallback_{0};
};

// What a listener hears of `url` for `seconds`, decoded to 44.1 kHz stereo by ffmpeg.
inline std::vector<int16_t> Listen(const std::string& url, double seconds) {
  TempDir dir;
  const std::string raw = dir.file("heard.raw");
  std::string log;
  RunCommand("ffmpeg -nostdin -hide_banner -loglevel error -y -i '" + url + "' -t " +
                 std::to_string(seconds) + " -f s16le -ac 2 -ar 44100 '" + raw + "' 2>&1",
             &log);
  const std::string bytes = TempDir::Read(raw);
  std::vector<int16_t> v(bytes.size() / 2);
  std::memcpy(v.data(), bytes.data(), v.size() * 2);
  return v;
}

struct Match {
  long offset = -1;  // frame of `sent` where `heard` starts
  double correlation = 0;
};

// Finds `heard` (its left channel, a second from its middle) in `sent` by cross-correlation,
// and how alike the two are there (1: the same).
inline Match FindIn(const std::vector<int16_t>& sent, const std::vector<int16_t>& heard) {
  Match m;
  const size_t sentFrames = sent.size() / 2, heardFrames = heard.size() / 2;
  const size_t piece = 44100;
  if (heardFrames < piece * 2 || sentFrames < piece) return m;
  const size_t from = heardFrames / 2 - piece / 2;
  size_t n = 1;
  while (n < sentFrames + piece) n <<= 1;
  std::vector<double> a(n, 0.0), b(n, 0.0);
  for (size_t i = 0; i < sentFrames; ++i) a[i] = sent[2 * i];
  for (size_t i = 0; i < piece; ++i) b[i] = heard[2 * (from + i)];
  std::vector<std::complex<double>> fa(n / 2 + 1), fb(n / 2 + 1);
  auto* pa = fftw_plan_dft_r2c_1d(static_cast<int>(n), a.data(),
                                  reinterpret_cast<fftw_complex*>(fa.data()), FFTW_ESTIMATE);
  auto* pb = fftw_plan_dft_r2c_1d(static_cast<int>(n), b.data(),
                                  reinterpret_cast<fftw_complex*>(fb.data()), FFTW_ESTIMATE);
  fftw_execute(pa);
  fftw_execute(pb);
  for (size_t i = 0; i < fa.size(); ++i) fa[i] *= std::conj(fb[i]);
  std::vector<double> xc(n);
  auto* pc = fftw_plan_dft_c2r_1d(static_cast<int>(n), reinterpret_cast<fftw_complex*>(fa.data()),
                                  xc.data(), FFTW_ESTIMATE);
  fftw_execute(pc);
  fftw_destroy_plan(pa);
  fftw_destroy_plan(pb);
  fftw_destroy_plan(pc);
  size_t best = 0;
  for (size_t lag = 0; lag + piece <= sentFrames; ++lag)
    if (xc[lag] > xc[best]) best = lag;
  double ab = 0, aa = 0, bb = 0;
  for (size_t i = 0; i < piece; ++i) {
    const double x = sent[2 * (best + i)], y = heard[2 * (from + i)];
    ab += x * y;
    aa += x * x;
    bb += y * y;
  }
  m.offset = static_cast<long>(best) - static_cast<long>(from);
  m.correlation = aa > 0 && bb > 0 ? ab / std::sqrt(aa * bb) : 0;
  return m;
}

}  // namespace vx::test
