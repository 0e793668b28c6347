// Which byte of the decoded track each byte of the stream ring holds, to the byte, across
// loop seams and jumps that fall inside a block. The writer notes each contiguous piece it
// writes; the positions are counted on an unwrapped line (the ring offset is that modulo the
// ring's size), so a rewind of the writer drops exactly what it will overwrite.
// Threads: written by whoever holds the stream's Lock; AddressAt may be read without it
// (display and sync): a reader that meets a write in progress tries again, and after a few
// tries takes the answer as it stands, as the block table's readers always have.
#pragma once

#include <array>
#include <atomic>
#include <climits>
#include <cstdint>

#include "engine/ring_math.h"

namespace vx {

class RingMap {
 public:
  static constexpr int kPieces = 2048;
  static constexpr int64_t kUnknown = INT64_MIN;

  // A new ring of `size` bytes; nothing known.
  void Reset(int size) {
    Begin();
    size_.store(size, kRelaxed);
    line_.store(0, kRelaxed);
    first_.store(0, kRelaxed);
    count_.store(0, kRelaxed);
    End();
  }

  // `count` bytes written at ring offset `at`, starting at decoded byte `address` (kUnknown
  // for silence that is no part of the track). A write elsewhere than where the last one ended
  // rewinds the line to it: what lay ahead of `at` is forgotten.
  void Wrote(int at, int count, int64_t address) {
    const int size = size_.load(kRelaxed);
    if (size <= 0 || count <= 0) return;
    Begin();
    int64_t line = line_.load(kRelaxed);
    int n = count_.load(kRelaxed);
    const int end = ring::RingMod(line, size);
    if (at != end) {
      line -= ring::RingMod(end - at, size);
      while (n > 0 && Slot(n - 1).line.load(kRelaxed) >= line) --n;
    }
    bool continues = false;
    if (n > 0) {
      const int64_t lastAddress = Slot(n - 1).address.load(kRelaxed);
      continues = lastAddress != kUnknown && address != kUnknown &&
                  lastAddress + (line - Slot(n - 1).line.load(kRelaxed)) == address;
    }
    if (!continues) {
      if (n == kPieces) n = Drop(n);
      Slot(n).line.store(line, kRelaxed);
      Slot(n).address.store(address, kRelaxed);
      ++n;
    }
    line += count;
    // What lies a whole ring behind the writer has been overwritten.
    while (n > 1 && Slot(1).line.load(kRelaxed) <= line - size) n = Drop(n);
    line_.store(line, kRelaxed);
    count_.store(n, kRelaxed);
    End();
  }

  // The decoded byte at ring offset `q`, a point the writer has written (within a ring behind
  // it), or kUnknown.
  int64_t AddressAt(int q) const {
    int64_t result = kUnknown;
    for (int attempt = 0; attempt < 4; ++attempt) {
      const uint32_t before = seq_.load(std::memory_order_acquire);
      if (before & 1) continue;
      result = Find(q);
      std::atomic_thread_fence(std::memory_order_acquire);
      if (seq_.load(kRelaxed) == before) break;
    }
    return result;
  }

 private:
  static constexpr auto kRelaxed = std::memory_order_relaxed;
  struct Piece {
    std::atomic<int64_t> line{0};
    std::atomic<int64_t> address{0};
  };

  Piece& Slot(int i) { return pieces_[static_cast<size_t>((first_.load(kRelaxed) + i) % kPieces)]; }
  const Piece& Slot(int i) const {
    return pieces_[static_cast<size_t>((first_.load(kRelaxed) + i) % kPieces)];
  }
  int Drop(int n) {
    first_.store((first_.load(kRelaxed) + 1) % kPieces, kRelaxed);
    return n - 1;
  }
  void Begin() {
    seq_.fetch_add(1, std::memory_order_relaxed);
    std::atomic_thread_fence(std::memory_order_release);
  }
  void End() { seq_.fetch_add(1, std::memory_order_release); }

  int64_t Find(int q) const {
    const int size = size_.load(kRelaxed);
    const int count = count_.load(kRelaxed);
    if (size <= 0 || count <= 0) return kUnknown;
    const int64_t line = line_.load(kRelaxed);
    const int64_t at = line - ring::RingMod(ring::RingMod(line, size) - q, size);
    for (int i = count - 1; i >= 0; --i) {
      const int64_t start = Slot(i).line.load(kRelaxed);
      if (start <= at) {
        const int64_t address = Slot(i).address.load(kRelaxed);
        return address == kUnknown ? kUnknown : address + (at - start);
      }
    }
    return kUnknown;
  }

  std::array<Piece, kPieces> pieces_{};
  std::atomic<uint32_t> seq_{0};
  std::atomic<int> size_{0};
  std::atomic<int64_t> line_{0};
  std::atomic<int> first_{0}, count_{0};
};

}  // namespace vx
