/*
 * Runs a callback periodically, either on a worker thread that sleeps until the due time in
 * nextDueNs_, or from a Ticker that a virtual clock calls as it advances. Both paths end in
 * runOnce, which applies any pending priority and counts the run. Setters restart the schedule
 * under mutex_ and bump generation_, so a run in progress does not overwrite the new due time.
 */
#include "platform/timer_thread.h"

#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <limits>

namespace vx {

class TimerThread::Ticker final : public ClockTicker {
 public:
  explicit Ticker(TimerThread& owner) : owner_(owner) {}
  Clock::Duration nextDue() const override {
    // Duration::max while disabled, so the clock never finds this ticker due.
    if (!owner_.enabled_.load()) return Clock::Duration::max();
    return Clock::Duration(owner_.nextDueNs_.load());
  }
  void tick() override {
    int64_t interval = std::chrono::nanoseconds(owner_.interval()).count();
    // The due time moves on before the handler runs, so a handler that restarts the schedule keeps
    // its new due time.
    owner_.nextDueNs_.fetch_add(interval);
    owner_.runOnce();
  }

 private:
  TimerThread& owner_;
};

TimerThread::TimerThread(std::function<void()> onTimer, std::chrono::milliseconds interval,
                         Clock& clock)
    : onTimer_(std::move(onTimer)), clock_(clock), intervalMs_(interval.count()) {
  if (clock_.isVirtual()) {
    ticker_ = new Ticker(*this);
    static_cast<VirtualClock&>(clock_).addTicker(ticker_);
  } else {
    thread_ = std::thread([this] { threadMain(); });
  }
}

TimerThread::~TimerThread() {
  enabled_ = false;
  if (ticker_) {
    static_cast<VirtualClock&>(clock_).removeTicker(ticker_);
    delete ticker_;
    return;
  }
  {
    std::lock_guard lock(mutex_);
    quit_ = true;
  }
  wake_.notify_all();
  thread_.join();
}

void TimerThread::setEnabled(bool enabled) {
  {
    std::lock_guard lock(mutex_);
    // Only a change from disabled to enabled restarts the schedule; enabling an enabled timer
    // keeps its due time.
    if (enabled && !enabled_.load()) {
      nextDueNs_ = (clock_.now() + std::chrono::milliseconds(intervalMs_.load())).count();
      ++generation_;
    }
    enabled_ = enabled;
  }
  wake_.notify_all();
}

void TimerThread::setInterval(std::chrono::milliseconds interval) {
  {
    std::lock_guard lock(mutex_);
    intervalMs_ = interval.count();
    nextDueNs_ = (clock_.now() + interval).count();
    ++generation_;
  }
  wake_.notify_all();
}

void TimerThread::setPriority(ThreadPriority priority) {
  priority_ = priority;
  // From another thread, runOnce applies the level before the next run, on the thread that runs
  // it.
  if (std::this_thread::get_id() == runner_) applyPriority();
}

void TimerThread::applyPriority() {
  ThreadPriority wanted = priority_.load();
  if (wanted == applied_) return;
  applied_ = wanted;
  if (clock_.isVirtual()) return;  // runs borrow the advancing thread: leave it alone
  // Indexed by ThreadPriority: Idle gets 19, Normal 0, TimeCritical -15.
  static constexpr int kNice[] = {19, 10, 5, 0, -5, -10, -15};
  int nice = kNice[static_cast<int>(wanted)];
  // Per-thread niceness on Linux; raising it needs privileges, a refusal is not an error.
  (void)setpriority(PRIO_PROCESS, static_cast<id_t>(syscall(SYS_gettid)), nice);
}

void TimerThread::runOnce() {
  runner_ = std::this_thread::get_id();
  applyPriority();
  ++runs_;
  onTimer_();
}

void TimerThread::threadMain() {
  std::unique_lock lock(mutex_);
  while (!quit_) {
    if (!enabled_) {
      wake_.wait(lock);
      continue;
    }
    auto due = Clock::Duration(nextDueNs_.load());
    auto now = clock_.now();
    if (now < due) {
      wake_.wait_for(lock, due - now);
      continue;
    }
    uint64_t generation = generation_;
    // Unlocked during the run, so that setters, which take mutex_, can be called from onTimer
    // without deadlock.
    lock.unlock();
    runOnce();
    lock.lock();
    // A setter called during the run has already set a new due time. Otherwise, e.g. with 50 ms
    // and a due time of 100 ms, a run ending at 180 ms gives 150, already past, so the next run is
    // at 230.
    if (generation == generation_) {
      auto interval = std::chrono::nanoseconds(std::chrono::milliseconds(intervalMs_.load()));
      auto next = due + interval;
      // A run that overran skips the missed ticks rather than running them back to back.
      if (next <= clock_.now()) next = clock_.now() + interval;
      nextDueNs_ = next.count();
    }
  }
}

}  // namespace vx
