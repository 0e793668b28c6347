// A processor and system with chosen facts, for reports that do not depend on the machine.
#pragma once

#include <string>

#include "cfgdialog/processor_facts.h"

namespace vx::test {

class FakeProcessor : public ProcessorInfo {
 public:
  ProcessorFacts facts;
  uint64_t ticks = 0;
  std::string system = "Linux 6.1.0";
  int counted = 0;  // how often the speed was measured

  ProcessorFacts Identify() override { return facts; }
  uint64_t TicksIn500Ms() override {
    ++counted;
    return ticks;
  }
  std::string OperatingSystem() override { return system; }

  // Family 6, model 5, the given feature bits, a 2000 MHz counter.
  static FakeProcessor PentiumII(uint32_t features) {
    FakeProcessor p;
    p.facts.identified = true;
    p.facts.signature = (6u << 8) | (5u << 4) | 2u;
    p.facts.features = features;
    p.ticks = 1'000'000'000;
    return p;
  }
};

}  // namespace vx::test
