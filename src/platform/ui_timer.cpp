#include "platform/ui_timer.h"

#include <QTimer>

namespace vx {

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
    timer_ = std::make_unique<QTimer>();
    timer_->setTimerType(Qt::PreciseTimer);
    QObject::connect(timer_.get(), &QTimer::timeout, [this] { onTimer_(); });
  }
}

UiTimer::~UiTimer() {
  enabled_ = false;
  if (ticker_) static_cast<VirtualClock&>(clock_).removeTicker(ticker_.get());
}

void UiTimer::restart() {
  if (ticker_) {
    nextDueNs_ = (clock_.now() + std::chrono::milliseconds(intervalMs_.load())).count();
  } else if (enabled_) {
    timer_->start(static_cast<int>(intervalMs_.load()));
  } else {
    timer_->stop();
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
