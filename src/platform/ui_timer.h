// A timer whose handler runs on the UI thread (the stream's 50 ms display timer, the console's
// Auto pilot timer). In the program it is a QTimer and must be created and used on the UI
// thread. With a virtual clock installed at creation, its runs happen on the thread that
// advances the clock, at their due times.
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

 private:
  class Ticker;
  void restart();

  std::function<void()> onTimer_;
  Clock& clock_;
  std::atomic<int64_t> intervalMs_;
  std::atomic<bool> enabled_{false};
  std::atomic<int64_t> nextDueNs_{0};
  std::unique_ptr<Ticker> ticker_;
  std::unique_ptr<QTimer> timer_;
};

}  // namespace vx
