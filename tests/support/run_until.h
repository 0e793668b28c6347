// Advances a virtual clock in 10 ms steps until a condition holds or a limit of virtual time
// has passed; returns the condition. Everything due (outputs, fill runs, display timers) runs
// on the calling thread meanwhile.
#pragma once

#include <chrono>
#include <functional>

#include "platform/clock.h"

namespace vx::test {

inline bool RunUntil(VirtualClock& clock, const std::function<bool()>& done,
                     std::chrono::milliseconds limit) {
  using namespace std::chrono_literals;
  for (auto t = 0ms; t < limit; t += 10ms) {
    if (done()) return true;
    clock.advance(10ms);
  }
  return done();
}

}  // namespace vx::test
