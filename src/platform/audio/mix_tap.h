// A copy of what an output sends to its device, for recording the mix: the output callback
// pushes each period's 16-bit stereo frames into a fixed ring, one reader thread pops them.
// One producer, one consumer, no lock: the callback never waits for the reader. When the
// reader falls behind, a period that does not fit is dropped whole and counted, so the file
// loses that period rather than the device an xrun.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>

namespace vx::audio {

class MixTap {
 public:
  // Allocates the ring: room for `capacityFrames` stereo frames.
  explicit MixTap(uint32_t capacityFrames);
  MixTap(const MixTap&) = delete;
  MixTap& operator=(const MixTap&) = delete;

  // Callback thread. Interleaved stereo; the float form is quantised as the output does it.
  void push(const int16_t* frames, uint32_t count) noexcept;
  void push(const float* frames, uint32_t count) noexcept;
  void pushSilence(uint32_t count) noexcept;

  // Reader thread: copies up to maxFrames frames out; returns how many.
  size_t pop(int16_t* dest, size_t maxFrames) noexcept;

  // Any thread. Frames offered by the callback (kept or dropped): the recording's length in
  // output time, which is also where in the recording the output is now.
  uint64_t framesOffered() const noexcept { return offered_.load(std::memory_order_acquire); }
  uint64_t framesDropped() const noexcept { return dropped_.load(std::memory_order_relaxed); }
  // Periods dropped because the ring was full.
  uint64_t overflows() const noexcept { return overflows_.load(std::memory_order_relaxed); }
  uint32_t capacityFrames() const noexcept { return capacity_; }

 private:
  // Reserves room for `count` frames; false (and counted) when the reader is too far behind.
  bool room(uint32_t count) noexcept;
  void commit(uint32_t count) noexcept;
  int16_t* slot(uint64_t frame) noexcept { return &ring_[(frame % capacity_) * 2]; }

  const uint32_t capacity_;
  std::unique_ptr<int16_t[]> ring_;
  alignas(64) std::atomic<uint64_t> written_{0};  // frames ever pushed (producer)
  alignas(64) std::atomic<uint64_t> read_{0};     // frames ever popped (consumer)
  alignas(64) std::atomic<uint64_t> offered_{0};
  std::atomic<uint64_t> dropped_{0};
  std::atomic<uint64_t> overflows_{0};
};

}  // namespace vx::audio
