/*
 * One always-present output device whose stream runs the output from its own thread, one period at
 * a time, and discards the samples.
 */
#include "platform/audio/null_backend.h"

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

namespace vx::audio {

namespace {

class NullStream final : public OutputStream {
 public:
  explicit NullStream(SoundOutput& output) : output_(output) {}
  ~NullStream() override { stop(); }

  DsResult start() override {
    // Starting a stream whose thread already runs does nothing.
    if (thread_.joinable()) return DS_OK;
    quit_ = false;
    thread_ = std::thread([this] { run(); });
    return DS_OK;
  }
  void stop() override {
    // The thread sees quit_ only after its current period and sleep, so stop can wait up to one
    // period.
    quit_ = true;
    if (thread_.joinable()) thread_.join();
  }

 private:
  void run() {
    const uint32_t period = output_.periodFrames();
    std::vector<int16_t> scratch(size_t{period} * 2);
    auto start = std::chrono::steady_clock::now();
    uint64_t frames = 0;
    while (!quit_) {
      output_.process(period, scratch.data(), nullptr);
      frames += period;
      // Each deadline counts from the start time, so late wake-ups do not add up; for example,
      // 512-frame periods fall due about 11.6 ms apart.
      auto due = start + std::chrono::nanoseconds(frames * 1000000000ull / kOutputRate);
      std::this_thread::sleep_until(due);
    }
  }

  SoundOutput& output_;
  std::atomic<bool> quit_{false};
  std::thread thread_;
};

}  // namespace

DsResult NullBackend::enumerate(std::vector<DeviceInfo>* devices) {
  devices->clear();
  DeviceInfo d;
  d.id = kId;
  d.name = "Null output";
  d.hostApi = "Null";
  d.defaultLatencySec = 512.0 / kOutputRate;
  d.isDefault = true;
  devices->push_back(d);
  return DS_OK;
}

DsResult NullBackend::openStream(const std::string& id, SoundOutput& output,
                                 std::unique_ptr<OutputStream>* stream) {
  // Only an empty id or kId opens.
  if (!id.empty() && id != kId) return DSERR_NODRIVER;
  *stream = std::make_unique<NullStream>(output);
  return DS_OK;
}

}  // namespace vx::audio
