#include "platform/ui_timer.h"

#include <QTimer>

#include <algorithm>
#include <utility>
#include <vector>

namespace vx {

namespace {

using Steady = std::chrono::steady_clock;

// Which real-clock timers drive and follow frames. A timer is known by its address and a
// number that is never reused, so a handler that frees timers (a deck closed from its display
// tick) leaves no dangling entry behind.
struct Pacing {
  uint64_t lastId = 0;
  UiTimer* driver = nullptr;
  uint64_t driverId = 0;
  std::vector<std::pair<UiTimer*, uint64_t>> followers;

  bool follows(const UiTimer* t, uint64_t id) const {
    return std::any_of(followers.begin(), followers.end(),
                       [&](const auto& f) { return f.first == t && f.second == id; });
  }
  bool drives(const UiTimer* t, uint64_t id) const { return driver == t && driverId == id; }
};

Pacing& pacing() {
  // Never destroyed: a timer may outlive static destruction.
  static Pacing* p = new Pacing;
  return *p;
}

}  // namespace

class UiTimer::Ticker final : public ClockTicker {
 public:
  explicit Ticker(UiTimer& owner) : owner_(owner) {}
  Clock::Duration nextDue() const override {
    if (!owner_.enabled_.load()) return Clock::Duration::max();
    return Clock::Duration(owner_.nextDueNs_.load());
  }
  void tick() override {
    owner_.nextDueNs_.fetch_add(
        std::chrono::nanoseconds(std::chrono::milliseconds(owner_.intervalMs_.load())).count());
    owner_.onTimer_();
  }

 private:
  UiTimer& owner_;
};

UiTimer::UiTimer(std::function<void()> onTimer, std::chrono::milliseconds interval, Clock& clock)
    : onTimer_(std::move(onTimer)), clock_(clock), intervalMs_(interval.count()) {
  if (clock_.isVirtual()) {
    ticker_ = std::make_unique<Ticker>(*this);
    static_cast<VirtualClock&>(clock_).addTicker(ticker_.get());
  } else {
    id_ = ++pacing().lastId;
    timer_ = std::make_unique<QTimer>();
    timer_->setTimerType(Qt::PreciseTimer);
    QObject::connect(timer_.get(), &QTimer::timeout, [this] { ownTimeout(); });
  }
}

UiTimer::~UiTimer() {
  enabled_ = false;
  if (ticker_) {
    static_cast<VirtualClock&>(clock_).removeTicker(ticker_.get());
    return;
  }
  Pacing& p = pacing();
  if (follows_)
    p.followers.erase(std::remove(p.followers.begin(), p.followers.end(),
                                  std::pair<UiTimer*, uint64_t>(this, id_)),
                      p.followers.end());
  if (p.drives(this, id_)) {
    p.driver = nullptr;
    // The followers are back on their own timers, without a frame's grace.
    for (auto [t, id] : p.followers) t->armOwn();
  }
}

void UiTimer::followFrames() {
  if (ticker_ || follows_) return;
  follows_ = true;
  timer_->setSingleShot(true);
  pacing().followers.emplace_back(this, id_);
  restart();
}

void UiTimer::driveFrames() {
  if (ticker_) return;
  Pacing& p = pacing();
  p.driver = this;
  p.driverId = id_;
  for (auto [t, id] : p.followers) t->armOwn();
}

void UiTimer::armOwn() {
  if (!enabled_) {
    timer_->stop();
    return;
  }
  // A follower's own timer is the fallback for a frame that comes late: while a driver runs
  // it is set one frame after the due time, so that the frame tick runs it first.
  const Pacing& p = pacing();
  const auto grace = p.driver && p.driver->enabled_.load()
                         ? std::chrono::milliseconds(p.driver->intervalMs_.load())
                         : std::chrono::milliseconds(0);
  const auto left =
      std::chrono::duration_cast<std::chrono::milliseconds>(dueAt_ - Steady::now()) + grace;
  timer_->start(static_cast<int>(std::max<int64_t>(0, left.count())));
}

void UiTimer::restart() {
  if (ticker_) {
    nextDueNs_ = (clock_.now() + std::chrono::milliseconds(intervalMs_.load())).count();
  } else if (follows_) {
    dueAt_ = Steady::now() + std::chrono::milliseconds(intervalMs_.load());
    armOwn();
  } else if (enabled_) {
    timer_->start(static_cast<int>(intervalMs_.load()));
  } else {
    timer_->stop();
  }
  if (!ticker_ && pacing().drives(this, id_))
    for (auto [t, id] : pacing().followers) t->armOwn();
}

void UiTimer::ownTimeout() {
  if (follows_) {
    if (running_ || !enabled_) return;
    dueAt_ = Steady::now() + std::chrono::milliseconds(intervalMs_.load());
    armOwn();
    const uint64_t id = id_;
    running_ = true;
    onTimer_();
    if (pacing().follows(this, id)) running_ = false;
    return;
  }
  if (pacing().drives(this, id_)) {
    const uint64_t id = id_;
    runDueFollowers();
    if (!pacing().drives(this, id) || !enabled_) return;  // freed or stopped by a follower
  }
  onTimer_();
}

void UiTimer::runDueFollowers() {
  const auto now = Steady::now();
  const auto half = std::chrono::milliseconds(intervalMs_.load()) / 2;
  // A copy: a follower's handler may make or free timers.
  const auto followers = pacing().followers;
  for (auto [t, id] : followers) {
    if (!pacing().follows(t, id) || !t->enabled_ || t->running_ || t->dueAt_ - now > half) continue;
    const auto interval = std::chrono::milliseconds(t->intervalMs_.load());
    // Keep the follower's rhythm; after a stall, start it again from now.
    t->dueAt_ = t->dueAt_ + interval > now ? t->dueAt_ + interval : now + interval;
    t->armOwn();
    t->running_ = true;
    t->onTimer_();
    if (pacing().follows(t, id)) t->running_ = false;
  }
}

void UiTimer::setInterval(std::chrono::milliseconds interval) {
  intervalMs_ = interval.count();
  restart();
}

void UiTimer::setEnabled(bool enabled) {
  if (enabled == enabled_.load()) return;
  enabled_ = enabled;
  restart();
}

}  // namespace vx
