// Locks and events for the engine's threads: a re-entrant lock (the stream's critical section,
// which `open` re-enters through `stop`) and auto-reset events with wait-for-any, the way the
// notification thread waits for position notifications.
#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <mutex>
#include <span>
#include <thread>

namespace vx {

// Re-entrant: the owning thread may take it again; every lock needs its unlock.
using ReentrantLock = std::recursive_mutex;

// A lock for what an audio callback reads: control code holds it for a few instructions, the
// callback for one mixing pass and only ever tries it. Releasing it never enters the kernel
// (nobody sleeps on it), so the callback never has a waiter to wake; a control thread that finds
// it held spins briefly, then yields until the pass is over.
class SpinLock {
 public:
  void lock() noexcept {
    for (int tries = 0; !try_lock(); ++tries) {
      if (tries >= 64) std::this_thread::yield();
    }
  }
  bool try_lock() noexcept {
    return !held_.load(std::memory_order_relaxed) &&
           !held_.exchange(true, std::memory_order_acquire);
  }
  void unlock() noexcept { held_.store(false, std::memory_order_release); }

 private:
  std::atomic<bool> held_{false};
};

// An event that stays signalled until one waiter takes it, then resets itself. A set() on a
// signalled event is lost, as with the operating system's auto-reset events.
// set() takes no lock and never blocks; it enters the kernel only to wake a thread that is
// waiting on some event, so the audio callback may call it.
class AutoResetEvent {
 public:
  AutoResetEvent() = default;
  AutoResetEvent(const AutoResetEvent&) = delete;
  AutoResetEvent& operator=(const AutoResetEvent&) = delete;

  void set();
  void reset();
  bool isSet() const;
  // Waits until signalled (timeout < 0: forever) and takes the signal. False on time-out.
  bool wait(std::chrono::milliseconds timeout = std::chrono::milliseconds(-1));

  static constexpr int kTimeout = -1;
  // Waits until any of the events is signalled, takes that one's signal and returns its index
  // (the lowest when several are set); kTimeout when the time-out passes first (timeout < 0:
  // wait forever). Waits in real time: nothing in the engine waits on these with a time-out
  // that the virtual clock would have to honour.
  static int waitForAny(std::span<AutoResetEvent* const> events,
                        std::chrono::milliseconds timeout = std::chrono::milliseconds(-1));

 private:
  std::atomic<bool> signalled_{false};
};

}  // namespace vx
