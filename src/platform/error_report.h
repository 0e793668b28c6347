// Where non-window code sends the error messages that the program shows in a message box.
// The windows install a reporter that opens one; until then, and in command-line tools, the
// message goes to standard error. Tests install their own reporter to capture messages.
#pragma once

#include <functional>
#include <string>

namespace vx {

using ErrorReporter = std::function<void(const std::string& message)>;

// Shows (or logs) an error that stops an action. Callable from any thread; the reporter is
// called on the calling thread, so a window reporter must marshal to the UI thread itself.
void ReportError(const std::string& message);

// Installs a reporter and returns the previous one; an empty function restores standard error.
ErrorReporter SetErrorReporter(ErrorReporter reporter);

}  // namespace vx
