// One physical output (one device of a backend) and its mixer. Every device object opened on
// the same device shares the output, so their buffers are summed, as two connections to one
// sound card are. The mixer converts each playing buffer to 44100 Hz stereo, weights it by
// volume and pan, sums in float, applies the output's master gain (the stand-in for the
// device's system volume, 0..0xFFFF per channel) and clips to 16 bit.
#pragma once

#include <array>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/audio/channel_strip.h"
#include "platform/audio/fx_stage.h"
#include "platform/audio/sound_types.h"
#include "platform/sync.h"

namespace vx::audio {

class MixTap;
class SoundBuffer;

// What a backend runs: a stream that calls SoundOutput::process from its own thread.
class OutputStream {
 public:
  virtual ~OutputStream() = default;
  virtual DsResult start() = 0;
  // Returns when the callback will not run again.
  virtual void stop() = 0;
};

// Durations counted in fixed buckets (5 us wide up to 30 ms, the last one open-ended) by one
// writing thread without allocating or locking, so the audio callback can keep a distribution of
// its own timing; any thread may read it.
class TimeHistogram {
 public:
  static constexpr uint64_t kBucketNs = 5000;
  static constexpr size_t kBuckets = 6000;

  void add(uint64_t ns) noexcept;
  uint64_t count() const noexcept { return count_.load(std::memory_order_relaxed); }
  uint64_t maxNs() const noexcept { return max_.load(std::memory_order_relaxed); }
  uint64_t bucket(size_t i) const noexcept { return buckets_[i].load(std::memory_order_relaxed); }
  // The upper edge of the bucket holding the p-th fraction (0..1) of the values; the largest
  // value itself for the open last bucket, 0 when empty.
  uint64_t percentileNs(double p) const noexcept;

 private:
  std::array<std::atomic<uint64_t>, kBuckets> buckets_{};
  std::atomic<uint64_t> count_{0};
  std::atomic<uint64_t> max_{0};
};

struct TimeStats {
  uint64_t count = 0, p50Ns = 0, p99Ns = 0, p999Ns = 0, maxNs = 0;
};

struct OutputCounters {
  uint64_t callbacks = 0;
  uint64_t framesRendered = 0;
  uint64_t underruns = 0;      // the device ran out of data (reported by the backend)
  uint64_t overruns = 0;       // a callback took longer than its period
  uint64_t busySkips = 0;      // periods played as silence because the buffer set was changing
  uint64_t maxCallbackNs = 0;  // longest time one callback spent mixing
  TimeStats callback;          // wall time spent in each callback
  TimeStats interval;          // time from one callback's start to the next one's
};

// The counters and the callback's timing histogram as one JSON object, in the form measuring
// scripts read (scripts/realtime-check.sh): the histogram as [bucket index, count] pairs.
std::string TimingReportJson(const std::string& name, uint32_t periodFrames,
                             const OutputCounters& counters, const TimeHistogram& callbackTimes);
// Writes `text` to a file beside `path` and renames it over `path`, so that a reader never sees
// half of it. False when any step fails.
bool ReplaceFile(const std::string& path, const std::string& text);

class SoundOutput {
 public:
  // masterVolume: the device's packed gain (low word left, high word right), owned by the
  // sound system so that it outlives the output.
  SoundOutput(std::string deviceId, uint32_t periodFrames, std::atomic<uint32_t>* masterVolume);
  ~SoundOutput();
  SoundOutput(const SoundOutput&) = delete;
  SoundOutput& operator=(const SoundOutput&) = delete;

  const std::string& deviceId() const { return deviceId_; }
  uint32_t periodFrames() const { return periodFrames_; }

  // Callback thread: mixes `frames` frames of interleaved stereo into out16 and/or outFloat
  // (either may be null; outFloat receives the mix before 16-bit quantisation and clipping).
  // Never blocks, allocates or enters the kernel: the clock it reads is served in user space.
  void process(uint32_t frames, int16_t* out16, float* outFloat);
  // Backend's callback thread.
  void noteUnderrun() { underruns_.fetch_add(1, std::memory_order_relaxed); }

  OutputCounters counters() const;

  // Control side.
  void attach(SoundBuffer* buffer);
  void detach(SoundBuffer* buffer);
  // From now on the callback also pushes every period it sends to the device into `tap`,
  // beside the taps it feeds already (the recording, each live stream). False when all
  // kMaxTaps places are taken. Control side.
  bool addTap(MixTap* tap);
  // When this returns, the callback no longer touches `tap`, so its owner may free it.
  void removeTap(MixTap* tap);
  // Puts the buffer on the channel of `controls` (null: on none), so that it is mixed through
  // that channel's strip together with every other buffer of the same controls. A buffer
  // whose controls find no free channel plays without a strip.
  void assignChannel(SoundBuffer* buffer, std::shared_ptr<StripControls> controls);
  // Puts `stage` in position `order` (0..kFxStages-1) of the channel of `deck` (after its strip,
  // before the mix) or, with `deck` null, of the whole mix (before the master gain); null
  // removes it. Returns the stage that was there: the caller frees it, after this returns.
  // A deck with more places than free ones gets none (false, and `stage` is given back).
  bool setFxStage(const StripControls* deck, int order, std::unique_ptr<FxStage>* stage);
  // Frames mixed so far, counted step by step (a deck's beats are anchored to it).
  uint64_t framesMixed() const { return framesMixed_.load(std::memory_order_acquire); }
  // Held by the callback while it mixes; control code takes it only for short changes.
  SpinLock& structureLock() { return structure_; }
  void setStream(std::unique_ptr<OutputStream> stream) { stream_ = std::move(stream); }
  OutputStream* stream() const { return stream_.get(); }
  // Writes the counters and the callback's timing histogram as JSON to `path` about once a
  // second and when the output closes, from a thread of its own: the callback itself never
  // touches a file. Measuring scripts read it (see scripts/realtime-check.sh).
  void reportTo(std::string path);
  std::string reportJson() const;

  static constexpr uint32_t kMixStep = 256;  // frames mixed per inner step
  static constexpr int kMaxChannels = 8;
  static constexpr int kMaxTaps = 8;
  // Steps a strip keeps running on silence (its filters' tails) before it rests: a deck's
  // monitor buffers play at silence while its cue switch is off.
  static constexpr uint32_t kStripTailSteps = 16;
  // Effect units: stages per place, run in order.
  static constexpr int kFxStages = 4;

  // A deck's buffers on this output: summed into `scratch`, run through `strip`, then into the
  // mix. The strip keeps its state while the deck's buffers start and stop, so a restart
  // continues it; with every stage neutral the buffers go straight into the mix instead.
  struct Channel {
    std::shared_ptr<StripControls> controls;
    int users = 0;
    // Callback only: whether the strip runs in this step, whether any of the channel's
    // buffers is heard, and for how many steps none has been.
    bool live = false;
    bool stripOn = false;
    bool fed = false;
    int fx = -1;       // its place among the decks' effect stages, -1: none
    double speed = 0;  // of the first of its buffers that plays, 0: none plays
    uint32_t silentSteps = 0;
    ChannelStrip strip;
    float scratch[kMixStep * 2];
  };

 private:
  std::string deviceId_;
  uint32_t periodFrames_;
  std::atomic<uint32_t>* masterVolume_;
  SpinLock structure_;
  std::vector<SoundBuffer*> buffers_;
  std::array<Channel, kMaxChannels> channels_{};
  // Effect stages of the decks' channels (found by their strip controls) and of the mix.
  struct FxPlace {
    const StripControls* deck = nullptr;
    std::array<std::unique_ptr<FxStage>, kFxStages> stages;
    bool empty() const;
    bool wanted() const;
  };
  std::array<FxPlace, kMaxChannels> fxDecks_{};
  FxPlace fxMix_;
  std::atomic<uint64_t> framesMixed_{0};
  uint64_t mixFrame_ = 0;  // callback only
  void runFx(FxPlace& place, float* stereo, uint32_t frames, const DeckBeats* beats);
  std::unique_ptr<OutputStream> stream_;
  float mix_[kMixStep * 2];
  std::atomic<uint64_t> callbacks_{0};
  std::atomic<uint64_t> frames_{0};
  std::atomic<uint64_t> underruns_{0};
  std::atomic<uint64_t> overruns_{0};
  std::atomic<uint64_t> busySkips_{0};
  std::atomic<uint64_t> maxCallbackNs_{0};
  TimeHistogram callbackTimes_;
  TimeHistogram intervals_;
  int64_t lastStartNs_ = -1;  // callback thread only
  std::array<std::atomic<MixTap*>, kMaxTaps> taps_{};
  std::atomic<int> tapUsers_{0};  // callbacks between loading a tap and leaving it
  void feedTap(uint32_t frames, const int16_t* out16, const float* outFloat) noexcept;

  void releaseChannel(SoundBuffer* buffer, std::shared_ptr<StripControls>* released);
  void writeReport() const;
  std::string reportPath_;
  std::thread reporter_;
  std::mutex reportMutex_;
  std::condition_variable reportWake_;
  bool reportStop_ = false;
};

}  // namespace vx::audio
