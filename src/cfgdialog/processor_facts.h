// What the device test reports about the computer: the processor's identification signature
// and feature bits, its time-stamp counter measured over half a second, and the operating
// system's name and release. The test takes these through ProcessorInfo so that reports for
// other processors (old ones, ones without identification) can be produced and checked.
#pragma once

#include <cstdint>
#include <string>

namespace vx {

struct ProcessorFacts {
  bool identified = false;  // the identification instruction exists
  uint32_t signature = 0;   // leaf 1, first register: stepping, model, family, ...
  uint32_t features = 0;    // leaf 1, feature register
};

class ProcessorInfo {
 public:
  virtual ~ProcessorInfo() = default;
  virtual ProcessorFacts Identify() = 0;
  // Time-stamp counter ticks that pass in 500 ms (after a 10 ms settle), counted at raised
  // priority where the system allows it. Blocks the caller for about half a second.
  virtual uint64_t TicksIn500Ms() = 0;
  // "Linux 6.1.0": system name and release.
  virtual std::string OperatingSystem() = 0;
};

// The real processor and system (CPUID and the time-stamp counter on x86-64; no
// identification elsewhere).
ProcessorInfo& SystemProcessorInfo();

// Family (bits 8..11) and model (bits 4..7) of a signature; family 0 without identification.
int ProcessorFamily(const ProcessorFacts& facts);
int ProcessorModel(const ProcessorFacts& facts);

}  // namespace vx
