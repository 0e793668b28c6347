// Virtual clock, timers, events and the UI-thread call.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "audio_rig.h"
#include "platform/clock.h"
#include "platform/sync.h"
#include "platform/timer_thread.h"
#include "platform/ui_thread.h"
#include "platform/ui_timer.h"

namespace vx {
namespace {

using namespace std::chrono_literals;

TEST(VirtualClock, RunsDueTimersAndAudioPeriodsInTimeOrderOnTheCallingThread) {
  ScopedVirtualClock clock;
  audio::testing::ManualRig rig(512);  // opened after the clock: driven by it
  std::vector<std::string> log;
  auto caller = std::this_thread::get_id();
  bool sameThread = true;
  auto note = [&](const char* what) {
    sameThread = sameThread && std::this_thread::get_id() == caller;
    log.push_back(std::string(what) + "@" +
                  std::to_string(
                      std::chrono::duration_cast<std::chrono::milliseconds>(clock->now()).count()));
  };
  TimerThread fill([&] { note("fill"); }, 50ms);
  UiTimer display([&] { note("disp"); }, 30ms);
  fill.setEnabled(true);
  display.setEnabled(true);
  clock->advance(100ms);
  const std::vector<std::string> expected = {"disp@30", "fill@50", "disp@60", "disp@90",
                                             "fill@100"};
  EXPECT_EQ(log, expected);
  EXPECT_TRUE(sameThread);
  // 100 ms hold 4410 frames: eight whole periods of 512 are due.
  EXPECT_EQ(rig.stream->framesRendered(), 8u * 512);
  EXPECT_EQ(clock->now(), std::chrono::nanoseconds(100ms));
  EXPECT_EQ(fill.runs(), 2u);
}

TEST(VirtualClock, SleepInsideATimerAdvancesTimeWithoutReenteringIt) {
  ScopedVirtualClock clock;
  audio::testing::ManualRig rig(512);
  int runs = 0, other = 0;
  uint64_t framesAfterSleep = 0;
  TimerThread fill(
      [&] {
        ++runs;
        Clock::current().sleepFor(24ms);  // the fill routine's end-of-track poll
        framesAfterSleep = rig.stream->framesRendered();
      },
      50ms);
  UiTimer display([&] { ++other; }, 10ms);
  fill.setEnabled(true);
  display.setEnabled(true);
  clock->advance(60ms);
  EXPECT_EQ(runs, 1);
  EXPECT_EQ(other, 7);  // 10..70 ms: the sleep carried time past the advance's end
  EXPECT_EQ(clock->now(), std::chrono::nanoseconds(74ms));
  EXPECT_EQ(framesAfterSleep, 6u * 512);  // 74 ms = 3263 frames
}

TEST(VirtualClock, DisabledTimersAndIntervalChanges) {
  ScopedVirtualClock clock;
  int runs = 0;
  UiTimer t([&] { ++runs; }, 50ms);
  clock->advance(200ms);
  EXPECT_EQ(runs, 0);
  t.setEnabled(true);
  clock->advance(120ms);
  EXPECT_EQ(runs, 2);
  t.setInterval(500ms);  // restarts the count from now
  clock->advance(499ms);
  EXPECT_EQ(runs, 2);
  clock->advance(1ms);
  EXPECT_EQ(runs, 3);
  t.setEnabled(false);
  clock->advance(2s);
  EXPECT_EQ(runs, 3);
}

TEST(TimerThread, RunsOnItsOwnThreadAndRemembersPriority) {
  std::atomic<int> runs{0};
  std::atomic<bool> ownThread{true};
  auto main = std::this_thread::get_id();
  TimerThread t(
      [&] {
        if (std::this_thread::get_id() == main) ownThread = false;
        ++runs;
      },
      2ms);
  EXPECT_EQ(t.priority(), ThreadPriority::Normal);
  t.setPriority(ThreadPriority::Idle);
  t.setEnabled(true);
  ASSERT_TRUE(ProcessMessagesUntil([&] { return runs >= 3; }, 10s));
  t.setPriority(ThreadPriority::TimeCritical);
  EXPECT_EQ(t.priority(), ThreadPriority::TimeCritical);
  t.setEnabled(false);
  EXPECT_TRUE(ownThread);
}

TEST(AutoResetEvent, WaitForAnyTakesOneSignal) {
  AutoResetEvent a, b, c;
  AutoResetEvent* all[] = {&a, &b, &c};
  EXPECT_EQ(AutoResetEvent::waitForAny(all, 0ms), AutoResetEvent::kTimeout);
  c.set();
  b.set();
  EXPECT_EQ(AutoResetEvent::waitForAny(all, 0ms), 1);  // the lowest signalled
  EXPECT_EQ(AutoResetEvent::waitForAny(all, 0ms), 2);
  EXPECT_EQ(AutoResetEvent::waitForAny(all, 0ms), AutoResetEvent::kTimeout);
  a.set();
  a.set();  // a second set on a signalled event is lost
  EXPECT_TRUE(a.wait(0ms));
  EXPECT_FALSE(a.wait(0ms));
  std::thread setter([&] { b.set(); });
  EXPECT_EQ(AutoResetEvent::waitForAny(all), 1);
  setter.join();
}

TEST(UiThread, OtherThreadsRunTheirCallsOnTheUiThread) {
  int argc = 1;
  char name[] = "test";
  char* argv[] = {name, nullptr};
  QCoreApplication app(argc, argv);
  auto ui = std::this_thread::get_id();
  std::atomic<bool> ranOnUi{false}, done{false};
  std::thread worker([&] {
    EXPECT_FALSE(IsUiThread());
    RunOnUiThread([&] { ranOnUi = std::this_thread::get_id() == ui; });
    done = true;
  });
  EXPECT_TRUE(ProcessMessagesUntil([&] { return done.load(); }, 10s));
  worker.join();
  EXPECT_TRUE(ranOnUi);
  EXPECT_TRUE(IsUiThread());
  int direct = 0;
  RunOnUiThread([&] { ++direct; });
  EXPECT_EQ(direct, 1);
}

}  // namespace
}  // namespace vx
