/*
 * A one-producer, one-consumer ring of 16-bit stereo frames. written_ and read_ only grow, and a
 * frame's slot is its count modulo the capacity. Each push checks room, copies or converts the
 * whole batch, then commits by advancing written_ with release. pop acquires written_, so it sees
 * those samples, and publishes read_ with release so the producer can reuse the slots.
 */
#include "platform/audio/mix_tap.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace vx::audio {

MixTap::MixTap(uint32_t capacityFrames)
    : capacity_(std::max<uint32_t>(capacityFrames, 1)),
      ring_(new int16_t[size_t{capacity_} * 2]()) {}

bool MixTap::room(uint32_t count) noexcept {
  const uint64_t used =
      written_.load(std::memory_order_relaxed) - read_.load(std::memory_order_acquire);
  // For example, with capacity 4096, 3900 frames unread and 256 offered: 4156 > 4096, so the whole
  // batch is dropped, yet it still counts as offered.
  if (used + count <= capacity_) return true;
  dropped_.fetch_add(count, std::memory_order_relaxed);
  overflows_.fetch_add(1, std::memory_order_relaxed);
  offered_.fetch_add(count, std::memory_order_release);
  return false;
}

void MixTap::commit(uint32_t count) noexcept {
  written_.fetch_add(count, std::memory_order_release);
  offered_.fetch_add(count, std::memory_order_release);
}

void MixTap::push(const int16_t* frames, uint32_t count) noexcept {
  if (!room(count)) return;
  const uint64_t at = written_.load(std::memory_order_relaxed);
  // The copy splits at the ring's end: at a slot of 4000 with capacity 4096 and 256 frames, 96 go
  // to the end and 160 go to slot 0.
  const uint32_t first =
      std::min<uint32_t>(count, capacity_ - static_cast<uint32_t>(at % capacity_));
  std::memcpy(slot(at), frames, size_t{first} * 2 * sizeof(int16_t));
  std::memcpy(slot(at + first), frames + size_t{first} * 2,
              size_t{count - first} * 2 * sizeof(int16_t));
  commit(count);
}

void MixTap::push(const float* frames, uint32_t count) noexcept {
  if (!room(count)) return;
  const uint64_t at = written_.load(std::memory_order_relaxed);
  for (uint32_t i = 0; i < count; ++i) {
    int16_t* s = slot(at + i);
    for (int c = 0; c < 2; ++c)
      s[c] = static_cast<int16_t>(
          std::clamp(std::lrint(frames[2 * i + c] * 32768.0f), -32768L, 32767L));
  }
  commit(count);
}

void MixTap::pushSilence(uint32_t count) noexcept {
  if (!room(count)) return;
  const uint64_t at = written_.load(std::memory_order_relaxed);
  for (uint32_t i = 0; i < count; ++i) std::memset(slot(at + i), 0, 2 * sizeof(int16_t));
  commit(count);
}

size_t MixTap::pop(int16_t* dest, size_t maxFrames) noexcept {
  const uint64_t from = read_.load(std::memory_order_relaxed);
  const uint64_t available = written_.load(std::memory_order_acquire) - from;
  const size_t n = static_cast<size_t>(std::min<uint64_t>(available, maxFrames));
  // The read splits at the ring's end in the same way as push.
  const size_t first = std::min<size_t>(n, capacity_ - static_cast<size_t>(from % capacity_));
  std::memcpy(dest, slot(from), first * 2 * sizeof(int16_t));
  std::memcpy(dest + first * 2, slot(from + first), (n - first) * 2 * sizeof(int16_t));
  read_.store(from + n, std::memory_order_release);
  return n;
}

}  // namespace vx::audio
