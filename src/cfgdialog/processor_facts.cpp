#include "cfgdialog/processor_facts.h"

#include <pthread.h>
#include <sched.h>
#include <sys/resource.h>
#include <sys/utsname.h>

#include <cerrno>
#include <chrono>
#include <thread>

#if defined(__x86_64__) || defined(__i386__)
#include <cpuid.h>
#include <x86intrin.h>
#define VX_HAVE_CPUID 1
#else
#define VX_HAVE_CPUID 0
#endif

namespace vx {

namespace {

// Raises the process and the calling thread as far as the system lets an ordinary user, and
// puts both back when it goes out of scope. Refusals are expected and ignored: the count is
// then merely less steady.
class RaisedPriority {
 public:
  RaisedPriority() {
    errno = 0;
    const int nice = getpriority(PRIO_PROCESS, 0);
    if (errno == 0) {
      oldNice_ = nice;
      niceSaved_ = setpriority(PRIO_PROCESS, 0, -20) == 0;
    }
    if (pthread_getschedparam(pthread_self(), &oldPolicy_, &oldParam_) == 0) {
      sched_param p{};
      p.sched_priority = sched_get_priority_max(SCHED_FIFO);
      schedSaved_ = pthread_setschedparam(pthread_self(), SCHED_FIFO, &p) == 0;
    }
  }
  ~RaisedPriority() {
    if (schedSaved_) pthread_setschedparam(pthread_self(), oldPolicy_, &oldParam_);
    if (niceSaved_) setpriority(PRIO_PROCESS, 0, oldNice_);
  }
  RaisedPriority(const RaisedPriority&) = delete;
  RaisedPriority& operator=(const RaisedPriority&) = delete;

 private:
  int oldNice_ = 0;
  bool niceSaved_ = false;
  int oldPolicy_ = SCHED_OTHER;
  sched_param oldParam_{};
  bool schedSaved_ = false;
};

class SystemInfo final : public ProcessorInfo {
 public:
  ProcessorFacts Identify() override {
    ProcessorFacts f;
#if VX_HAVE_CPUID
    unsigned a = 0, b = 0, c = 0, d = 0;
    if (__get_cpuid(1, &a, &b, &c, &d)) {
      f.identified = true;
      f.signature = a;
      f.features = d;
    }
#endif
    return f;
  }

  uint64_t TicksIn500Ms() override {
#if VX_HAVE_CPUID
    using namespace std::chrono_literals;
    // A hardware measurement: real time, whatever clock the rest of the program runs on.
    RaisedPriority raised;
    std::this_thread::sleep_for(10ms);
    const uint64_t t0 = __rdtsc();
    std::this_thread::sleep_for(500ms);
    const uint64_t t1 = __rdtsc();
    return t1 - t0;
#else
    return 0;
#endif
  }

  std::string OperatingSystem() override {
    utsname u{};
    if (uname(&u) != 0) return "unknown";
    return std::string(u.sysname) + " " + u.release;
  }
};

}  // namespace

ProcessorInfo& SystemProcessorInfo() {
  static SystemInfo info;
  return info;
}

int ProcessorFamily(const ProcessorFacts& facts) {
  return facts.identified ? static_cast<int>((facts.signature >> 8) & 0xF) : 0;
}

int ProcessorModel(const ProcessorFacts& facts) {
  return facts.identified ? static_cast<int>((facts.signature >> 4) & 0xF) : 0;
}

}  // namespace vx
