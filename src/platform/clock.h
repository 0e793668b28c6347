// Time for the engine and the windows. Every sleep goes through a Clock; the program uses the
// real one, tests and offline rendering a virtual one. Advancing the virtual clock runs, on the
// advancing thread and in time order, everything that is due: the Manual sound backend's
// output periods, periodic timer threads and UI timers. A track then plays through the real
// engine code deterministically and much faster than real time.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <thread>
#include <vector>

namespace vx {

class Clock {
 public:
  using Duration = std::chrono::nanoseconds;

  virtual ~Clock() = default;
  // Time since the clock's own start.
  virtual Duration now() const = 0;
  // Real clock: blocks the calling thread. Virtual clock: advances virtual time by d on the
  // calling thread, running what falls due meanwhile.
  virtual void sleepFor(Duration d) = 0;
  virtual bool isVirtual() const { return false; }

  // The clock the program's objects take when they are created: the real clock unless a
  // virtual one has been installed. Install before creating the objects that should use it.
  static Clock& current();
  // Installs `clock` (nullptr: the real clock again) and returns the one installed before.
  // Not for use while engine threads run.
  static Clock* setCurrent(Clock* clock);
};

class RealClock final : public Clock {
 public:
  Duration now() const override;
  void sleepFor(Duration d) override;
  static RealClock& instance();

 private:
  RealClock();
  std::chrono::steady_clock::time_point start_;
};

// Something the virtual clock drives. nextDue() is an absolute virtual time; tick() runs at
// that time on the advancing thread and must move nextDue() forward.
class ClockTicker {
 public:
  virtual ~ClockTicker() = default;
  virtual Clock::Duration nextDue() const = 0;
  virtual void tick() = 0;
};

class VirtualClock final : public Clock {
 public:
  VirtualClock() = default;
  VirtualClock(const VirtualClock&) = delete;
  VirtualClock& operator=(const VirtualClock&) = delete;

  Duration now() const override;
  // Advances by d (a nested advance from inside a tick is allowed: a sleeping fill routine).
  void sleepFor(Duration d) override { advance(d); }
  bool isVirtual() const override { return true; }

  // Runs every due ticker in time order (equal times: in order of registration) and leaves
  // the clock at now() + d. A ticker is never re-entered: while its tick() runs, a nested
  // advance skips it.
  void advance(Duration d);
  void advanceTo(Duration t);

  // Any thread. removeTicker waits while the ticker runs on another thread, so its owner may
  // free it afterwards; from inside its own tick() it returns at once.
  void addTicker(ClockTicker* ticker);
  void removeTicker(ClockTicker* ticker);

 private:
  struct Entry {
    ClockTicker* ticker;
    uint64_t order;
    bool running;
    std::thread::id runner;
  };
  mutable std::mutex mutex_;
  std::condition_variable tickDone_;
  std::vector<Entry> entries_;
  uint64_t nextOrder_ = 0;
  Duration now_{0};
};

// Installs a virtual clock for the lifetime of the object (tests).
class ScopedVirtualClock {
 public:
  ScopedVirtualClock() : previous_(Clock::setCurrent(&clock_)) {}
  ~ScopedVirtualClock() { Clock::setCurrent(previous_); }
  VirtualClock& clock() { return clock_; }
  VirtualClock* operator->() { return &clock_; }

 private:
  VirtualClock clock_;
  Clock* previous_;
};

}  // namespace vx
