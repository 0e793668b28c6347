// The periodic timer thread behind a stream's fill routine: every interval it runs a function
// on its own worker thread, at most one run at a time. Its priority has seven levels; the
// level set is always remembered (and readable), and mapped to the operating system's
// thread niceness where the system allows it (refusals are ignored).
// With a virtual clock installed at creation there is no worker thread: the runs happen on the
// thread that advances the clock, at their due times.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>

#include "platform/clock.h"

namespace vx {

enum class ThreadPriority : int {
  Idle = 0,
  Lowest = 1,
  Lower = 2,
  Normal = 3,
  Higher = 4,
  Highest = 5,
  TimeCritical = 6,
};

class TimerThread {
 public:
  // Created disabled. onTimer runs on the timer's thread (or the advancing thread).
  explicit TimerThread(std::function<void()> onTimer,
                       std::chrono::milliseconds interval = std::chrono::milliseconds(50),
                       Clock& clock = Clock::current());
  // Stops the timer and waits for a run in progress to end. Must not be called from onTimer.
  ~TimerThread();
  TimerThread(const TimerThread&) = delete;
  TimerThread& operator=(const TimerThread&) = delete;

  // Any thread, including onTimer itself. Enabling starts a new schedule: the first run comes
  // one interval later.
  void setEnabled(bool enabled);
  bool enabled() const { return enabled_.load(); }
  void setInterval(std::chrono::milliseconds interval);
  std::chrono::milliseconds interval() const {
    return std::chrono::milliseconds(intervalMs_.load());
  }
  // Any thread; takes effect before the next run (at once when called from onTimer).
  void setPriority(ThreadPriority priority);
  ThreadPriority priority() const { return priority_.load(); }
  // Number of runs so far.
  uint64_t runs() const { return runs_.load(); }

 private:
  class Ticker;
  void threadMain();
  void runOnce();
  void applyPriority();

  std::function<void()> onTimer_;
  Clock& clock_;
  std::atomic<bool> enabled_{false};
  std::atomic<int64_t> intervalMs_;
  std::atomic<ThreadPriority> priority_{ThreadPriority::Normal};
  ThreadPriority applied_ = ThreadPriority::Normal;
  std::atomic<uint64_t> runs_{0};
  std::atomic<int64_t> nextDueNs_{0};

  std::mutex mutex_;
  std::condition_variable wake_;
  bool quit_ = false;
  uint64_t generation_ = 0;  // changes when the schedule restarts
  std::thread thread_;
  std::thread::id runner_;
  Ticker* ticker_ = nullptr;
};

}  // namespace vx
