#include "platform/sync.h"

#include <condition_variable>

namespace vx {

namespace {

// All events share one mutex and one condition variable: a waiter for several events then
// needs no registration with each of them, and the events are few and rarely set.
struct EventHub {
  std::mutex mutex;
  std::condition_variable changed;
};

EventHub& Hub() {
  static EventHub hub;
  return hub;
}

}  // namespace

void AutoResetEvent::set() {
  {
    std::lock_guard lock(Hub().mutex);
    signalled_ = true;
  }
  Hub().changed.notify_all();
}

void AutoResetEvent::reset() {
  std::lock_guard lock(Hub().mutex);
  signalled_ = false;
}

bool AutoResetEvent::isSet() const {
  std::lock_guard lock(Hub().mutex);
  return signalled_;
}

bool AutoResetEvent::wait(std::chrono::milliseconds timeout) {
  AutoResetEvent* self = this;
  return waitForAny(std::span<AutoResetEvent* const>(&self, 1), timeout) == 0;
}

int AutoResetEvent::waitForAny(std::span<AutoResetEvent* const> events,
                               std::chrono::milliseconds timeout) {
  auto& hub = Hub();
  std::unique_lock lock(hub.mutex);
  int found = kTimeout;
  auto ready = [&] {
    for (size_t i = 0; i < events.size(); ++i) {
      if (events[i] && events[i]->signalled_) {
        found = static_cast<int>(i);
        return true;
      }
    }
    return false;
  };
  if (timeout.count() < 0) {
    hub.changed.wait(lock, ready);
  } else if (!hub.changed.wait_for(lock, timeout, ready)) {
    return kTimeout;
  }
  events[static_cast<size_t>(found)]->signalled_ = false;
  return found;
}

}  // namespace vx
