// Virtual clock, timers, events and the UI-thread call.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <algorithm>
#include <atomic>
#include <memory>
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

// Real clock: a display timer that follows frames runs inside the frame driver's ticks (one
// repaint for both), keeps its own rhythm there, and runs on its own once the frames stop.
TEST(UiTimer, FollowersRunOnTheFrameTicksAndOnTheirOwnWithoutThem) {
  using Steady = std::chrono::steady_clock;
  int argc = 1;
  char name[] = "clock_test";
  char* argv[] = {name, nullptr};
  std::unique_ptr<QCoreApplication> app;
  if (!QCoreApplication::instance()) app = std::make_unique<QCoreApplication>(argc, argv);
  std::vector<Steady::time_point> frames, displays;
  int others = 0;
  auto other = std::make_unique<UiTimer>([&] { ++others; }, 50ms);
  UiTimer display(
      [&] {
        displays.push_back(Steady::now());
        other.reset();  // a handler that frees another follower due at the same frame
      },
      50ms);
  UiTimer frame([&] { frames.push_back(Steady::now()); }, 16ms);
  display.followFrames();
  other->followFrames();
  frame.driveFrames();
  other->setEnabled(true);
  display.setEnabled(true);
  frame.setEnabled(true);
  ASSERT_TRUE(ProcessMessagesUntil([&] { return displays.size() >= 12; }, 10s));
  frame.setEnabled(false);
  EXPECT_LE(others, 1);  // freed at the latest in the tick that ran it

  // A display run inside a frame tick is followed by that frame's run at once; on its own
  // timer it would land anywhere in the 16 ms between frames.
  size_t inFrame = 0;
  for (const auto& d : displays) {
    const auto next = std::lower_bound(frames.begin(), frames.end(), d);
    if (next != frames.end() && *next - d < 1ms) ++inFrame;
  }
  EXPECT_GE(inFrame * 4, displays.size() * 3) << inFrame << " of " << displays.size();
  // Its rhythm is its own: about one run in three frames, not one in every frame.
  const double share = double(displays.size()) / double(frames.size());
  EXPECT_GT(share, 0.2);
  EXPECT_LT(share, 0.45);

  const size_t before = displays.size(), framesRun = frames.size();
  ASSERT_TRUE(ProcessMessagesUntil([&] { return displays.size() >= before + 4; }, 10s));
  EXPECT_EQ(frames.size(), framesRun);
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
