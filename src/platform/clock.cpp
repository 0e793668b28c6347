/*
 * Implements the process-wide clock switch and both clocks. The virtual clock keeps registered
 * tickers in a vector guarded by mutex_; advanceTo repeatedly picks the earliest due ticker, runs
 * it with the lock released and marks it finished, while removeTicker waits on tickDone_ for a
 * ticker running on another thread.
 */
#include "platform/clock.h"

#include <algorithm>
#include <atomic>

namespace vx {

namespace {
std::atomic<Clock*> gCurrent{nullptr};
}

Clock& Clock::current() {
  Clock* c = gCurrent.load(std::memory_order_acquire);
  return c ? *c : RealClock::instance();
}

Clock* Clock::setCurrent(Clock* clock) {
  return gCurrent.exchange(clock, std::memory_order_acq_rel);
}

RealClock::RealClock() : start_(std::chrono::steady_clock::now()) {}

RealClock& RealClock::instance() {
  static RealClock clock;
  return clock;
}

Clock::Duration RealClock::now() const {
  return std::chrono::duration_cast<Duration>(std::chrono::steady_clock::now() - start_);
}

void RealClock::sleepFor(Duration d) {
  if (d.count() > 0) std::this_thread::sleep_for(d);
}

Clock::Duration VirtualClock::now() const {
  std::lock_guard lock(mutex_);
  return now_;
}

void VirtualClock::advance(Duration d) {
  Duration target;
  {
    std::lock_guard lock(mutex_);
    // A negative d counts as zero, so time never moves backwards.
    target = now_ + std::max(d, Duration(0));
  }
  advanceTo(target);
}

void VirtualClock::advanceTo(Duration t) {
  std::unique_lock lock(mutex_);
  for (;;) {
    // The earliest due ticker that is not running; ties go to the earlier registration.
    Entry* best = nullptr;
    Duration bestDue{};
    for (auto& e : entries_) {
      if (e.running) continue;
      Duration due = e.ticker->nextDue();
      if (due > t) continue;
      if (!best || due < bestDue || (due == bestDue && e.order < best->order)) {
        best = &e;
        bestDue = due;
      }
    }
    if (!best) break;
    // A ticker due before now_ runs late without pulling the clock back.
    if (bestDue > now_) now_ = bestDue;
    best->running = true;
    best->runner = std::this_thread::get_id();
    ClockTicker* ticker = best->ticker;
    uint64_t order = best->order;
    // Unlocked during tick() so the ticker may add or remove tickers or advance the clock again; a
    // tick that leaves nextDue() at or before t is picked again on the next pass.
    lock.unlock();
    ticker->tick();
    lock.lock();
    // The entry may have moved (vector changes) or gone (removed from inside its tick).
    for (auto& e : entries_) {
      if (e.order == order) {
        e.running = false;
        break;
      }
    }
    // Wakes removeTicker callers waiting for this ticker to finish.
    tickDone_.notify_all();
  }
  if (t > now_) now_ = t;
}

void VirtualClock::addTicker(ClockTicker* ticker) {
  std::lock_guard lock(mutex_);
  entries_.push_back(Entry{ticker, nextOrder_++, false, {}});
}

void VirtualClock::removeTicker(ClockTicker* ticker) {
  std::unique_lock lock(mutex_);
  for (;;) {
    auto it = std::find_if(entries_.begin(), entries_.end(),
                           [&](const Entry& e) { return e.ticker == ticker; });
    if (it == entries_.end()) return;
    // Searched again after each wake because the vector may have changed; removal from the
    // ticker's own tick() erases at once, and advanceTo then finds no entry to clear.
    if (it->running && it->runner != std::this_thread::get_id()) {
      tickDone_.wait(lock);
      continue;
    }
    entries_.erase(it);
    return;
  }
}

}  // namespace vx
