#include "platform/sync.h"

#include <linux/futex.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <ctime>

namespace vx {

namespace {

// Every event shares one wake-up word: a waiter for several events then needs no
// registration with each of them. A set bumps the word; a waiter sleeps on the word's value it
// last saw, so a set between its look at the flags and its sleep is never lost. The kernel is
// asked to wake anybody only while somebody waits, so a set that nobody waits for (the audio
// callback's usual case) is a few atomic operations and no system call.
struct WakeWord {
  std::atomic<uint32_t> sequence{0};
  std::atomic<uint32_t> waiters{0};
};

WakeWord& Word() {
  static WakeWord word;
  return word;
}

void FutexWake(std::atomic<uint32_t>* word) {
  syscall(SYS_futex, reinterpret_cast<uint32_t*>(word), FUTEX_WAKE_PRIVATE, INT_MAX, nullptr,
          nullptr, 0);
}

// Sleeps while *word still holds `seen`, at most `left` (negative: without limit).
void FutexWait(std::atomic<uint32_t>* word, uint32_t seen, std::chrono::nanoseconds left) {
  timespec limit{};
  timespec* timeout = nullptr;
  if (left.count() >= 0) {
    limit.tv_sec = static_cast<time_t>(left.count() / 1000000000);
    limit.tv_nsec = static_cast<long>(left.count() % 1000000000);
    timeout = &limit;
  }
  syscall(SYS_futex, reinterpret_cast<uint32_t*>(word), FUTEX_WAIT_PRIVATE, seen, timeout, nullptr,
          0);
}

}  // namespace

void AutoResetEvent::set() {
  auto& word = Word();
  if (signalled_.exchange(true, std::memory_order_acq_rel)) return;  // already set: lost
  word.sequence.fetch_add(1, std::memory_order_seq_cst);
  if (word.waiters.load(std::memory_order_seq_cst) != 0) FutexWake(&word.sequence);
}

void AutoResetEvent::reset() {
  signalled_.store(false, std::memory_order_release);
}

bool AutoResetEvent::isSet() const {
  return signalled_.load(std::memory_order_acquire);
}

bool AutoResetEvent::wait(std::chrono::milliseconds timeout) {
  AutoResetEvent* self = this;
  return waitForAny(std::span<AutoResetEvent* const>(&self, 1), timeout) == 0;
}

int AutoResetEvent::waitForAny(std::span<AutoResetEvent* const> events,
                               std::chrono::milliseconds timeout) {
  auto& word = Word();
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    const uint32_t seen = word.sequence.load(std::memory_order_seq_cst);
    for (size_t i = 0; i < events.size(); ++i) {
      // Taking the signal is one exchange, so two waiters never both take one set.
      if (events[i] && events[i]->signalled_.load(std::memory_order_relaxed) &&
          events[i]->signalled_.exchange(false, std::memory_order_acq_rel)) {
        return static_cast<int>(i);
      }
    }
    std::chrono::nanoseconds left(-1);
    if (timeout.count() >= 0) {
      left = deadline - std::chrono::steady_clock::now();
      if (left.count() <= 0) return kTimeout;
    }
    word.waiters.fetch_add(1, std::memory_order_seq_cst);
    // The sequence is read again after announcing the wait: a set that bumped it before the
    // announcement was not seen by the check above, and makes the kernel return at once.
    FutexWait(&word.sequence, seen, left);
    word.waiters.fetch_sub(1, std::memory_order_seq_cst);
  }
}

}  // namespace vx
