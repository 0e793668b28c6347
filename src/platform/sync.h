// Locks and events for the engine's threads: a re-entrant lock (the stream's critical section,
// which `open` re-enters through `stop`) and auto-reset events with wait-for-any, the way the
// notification thread waits for position notifications.
#pragma once

#include <chrono>
#include <cstddef>
#include <mutex>
#include <span>

namespace vx {

// Re-entrant: the owning thread may take it again; every lock needs its unlock.
using ReentrantLock = std::recursive_mutex;

// An event that stays signalled until one waiter takes it, then resets itself. A set() on a
// signalled event is lost, as with the operating system's auto-reset events.
// set() is short and never blocks for long, so the audio callback may call it.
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
  bool signalled_ = false;  // guarded by the shared event mutex
};

}  // namespace vx
