// The user-interface thread is Qt's main thread (the thread of the QCoreApplication).
// RunOnUiThread is the synchronised call other threads use to touch windows; ProcessMessages
// lets pending UI work run in the middle of a long operation on the UI thread.
// Without a QCoreApplication (command-line tools, plain unit tests) there is no event loop:
// every thread counts as the UI thread and calls run directly on the calling thread.
#pragma once

#include <chrono>
#include <functional>

namespace vx {

bool IsUiThread();
// Runs fn on the UI thread and waits for it; a direct call when already there. Any thread.
void RunOnUiThread(const std::function<void()>& fn);
// Queues fn for the UI thread and returns at once (runs it directly when there is no event
// loop). Any thread.
void PostToUiThread(std::function<void()> fn);
// Lets the UI thread handle pending events and queued calls. Does nothing on other threads.
void ProcessMessages();
// Processes messages until done() holds or the real-time limit passes; returns done().
// For tests that wait for work another thread hands to the UI thread.
bool ProcessMessagesUntil(const std::function<bool()>& done, std::chrono::milliseconds limit);

}  // namespace vx
