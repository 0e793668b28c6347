// A timer whose handler runs on the UI thread (the stream's 50 ms display timer, the console's
// Auto pilot timer). In the program it is a QTimer and must be created and used on the UI
// thread. With a virtual clock installed at creation, its runs happen on the thread that
// advances the clock, at their due times.
//
// Frame pacing (real clock only): every repaint of the window costs a round trip to the display
// server and a wake-up of the UI thread, so displays that change at different moments cost a
// pass each. One timer may drive frames (the console's, at the screen's rate); a timer that
// follows frames runs on the driver's ticks, at the first tick no more than half a frame
// before its due time, so that what it changes is painted in the same pass as the frame. Its
// due times keep their own rhythm; while no driver runs it runs on its own.
#pragma once

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>

#include "platform/clock.h"

class QTimer;

namespace vx {

class UiTimer {
 public:
  // Created disabled.
  explicit UiTimer(std::function<void()> onTimer,
                   std::chrono::milliseconds interval = std::chrono::milliseconds(1000),
                   Clock& clock = Clock::current());
  ~UiTimer();
  UiTimer(const UiTimer&) = delete;
  UiTimer& operator=(const UiTimer&) = delete;

  // Changing the interval or enabling restarts the count: the next run is one interval away.
  void setInterval(std::chrono::milliseconds interval);
  std::chrono::milliseconds interval() const {
    return std::chrono::milliseconds(intervalMs_.load());
  }
  void setEnabled(bool enabled);
  bool enabled() const { return enabled_.load(); }

  // See frame pacing above. Both are without effect under a virtual clock. Of the timers asked
  // to drive frames the last one does; destroying a driver or a follower ends its part.
  void followFrames();
  void driveFrames();

 private:
  class Ticker;
  void restart();
  void armOwn();
  void ownTimeout();
  void runDueFollowers();

  // Pacing state, real clock only, touched only on the UI thread.
  uint64_t id_ = 0;
  bool follows_ = false;
  bool running_ = false;
  std::chrono::steady_clock::time_point dueAt_{};

  std::function<void()> onTimer_;
  Clock& clock_;
  std::atomic<int64_t> intervalMs_;
  std::atomic<bool> enabled_{false};
  std::atomic<int64_t> nextDueNs_{0};
  std::unique_ptr<Ticker> ticker_;
  std::unique_ptr<QTimer> timer_;
};

}  // namespace vx
