/*
 * Keeps one process-wide reporter behind a mutex, falling back to standard error while it is
 * empty.
 */
#include "platform/error_report.h"

#include <iostream>
#include <mutex>

namespace vx {
namespace {
std::mutex& ReporterMutex() {
  static std::mutex m;
  return m;
}
ErrorReporter& CurrentReporter() {
  static ErrorReporter r;
  return r;
}
}  // namespace

void ReportError(const std::string& message) {
  ErrorReporter r;
  {
    std::lock_guard lock(ReporterMutex());
    r = CurrentReporter();
  }
  // Called outside the lock so a reporter that reports or swaps reporters cannot deadlock.
  if (r) {
    r(message);
  } else {
    std::cerr << message << std::endl;
  }
}

ErrorReporter SetErrorReporter(ErrorReporter reporter) {
  std::lock_guard lock(ReporterMutex());
  ErrorReporter old = std::move(CurrentReporter());
  CurrentReporter() = std::move(reporter);
  return old;
}

}  // namespace vx
