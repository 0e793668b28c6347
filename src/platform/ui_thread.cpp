#include "platform/ui_thread.h"

#include <QCoreApplication>
#include <QThread>
#include <future>
#include <memory>
#include <thread>

namespace vx {

bool IsUiThread() {
  auto* app = QCoreApplication::instance();
  return !app || QThread::currentThread() == app->thread();
}

void RunOnUiThread(const std::function<void()>& fn) {
  auto* app = QCoreApplication::instance();
  if (!app || QThread::currentThread() == app->thread()) {
    fn();
    return;
  }
  // A promise rather than a blocking connection: its hand-over is visible to the thread
  // sanitizer (Qt's own semaphore is not instrumented), and a call that never runs because
  // the event loop is gone still releases the caller (the promise breaks).
  auto promise = std::make_shared<std::promise<void>>();
  std::future<void> finished = promise->get_future();
  QMetaObject::invokeMethod(
      app,
      [&fn, promise] {
        fn();
        promise->set_value();
      },
      Qt::QueuedConnection);
  promise.reset();
  finished.wait();
}

void PostToUiThread(std::function<void()> fn) {
  auto* app = QCoreApplication::instance();
  if (!app) {
    fn();
    return;
  }
  QMetaObject::invokeMethod(app, std::move(fn), Qt::QueuedConnection);
}

void ProcessMessages() {
  auto* app = QCoreApplication::instance();
  if (app && QThread::currentThread() == app->thread()) QCoreApplication::processEvents();
}

bool ProcessMessagesUntil(const std::function<bool()>& done, std::chrono::milliseconds limit) {
  auto end = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() >= end) return done();
    ProcessMessages();
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

}  // namespace vx
