// Play and write cursors, looping and one-shot play, positions, locks at the wrap, and
// position notifications.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "audio_rig.h"
#include "platform/ui_thread.h"

namespace vx::audio {
namespace {

using testing::FillRamp16;
using testing::Format;
using testing::ManualRig;

// Turns the byte play cursor into a frame index by dividing by the format's block align, and
// discards the write cursor. For 16-bit stereo the block align is 4, so byte 2000 reads as frame
// 500.
uint32_t PlayFrame(SoundBuffer& b) {
  uint32_t play = 0, write = 0;
  EXPECT_EQ(b.getCurrentPosition(&play, &write), DS_OK);
  return play / b.format().blockAlign();
}

// Each pitch must move the cursor by n × f / 44100 source frames, within one frame: at 22050 Hz,
// 10000 output frames give 5000. Even at 291840 Hz the cursor reaches only about 66181 frames, so
// the 20 s buffer never wraps.
TEST(SoundBufferCursor, MovesByOutputFramesTimesFrequencyRatio) {
  const uint32_t frequencies[] = {44100, 47628, 40572, 22050, 88200, 11025, 100, 200000, 291840};
  for (uint32_t f : frequencies) {
    ManualRig rig;
    auto b = rig.make(Format(2, 16), 44100 * 4 * 20);  // 20 s: no wrap
    ASSERT_EQ(b->setFrequency(f), DS_OK);
    ASSERT_EQ(b->play(0, 0, DSBPLAY_LOOPING), DS_OK);
    const uint32_t n = 10000;
    rig.stream->render(n);
    double expected = static_cast<double>(n) * f / 44100.0;
    EXPECT_NEAR(PlayFrame(*b), expected, 1.0) << f;
    uint32_t status = 0;
    b->getStatus(&status);
    EXPECT_EQ(status, DSBSTATUS_PLAYING | DSBSTATUS_LOOPING);
  }
}

TEST(SoundBufferCursor, LoopingWrapsAndOneShotStopsAtTheEnd) {
  ManualRig rig;
  auto loop = rig.make(Format(2, 16), 1000 * 4);
  FillRamp16(*loop);
  loop->play(0, 0, DSBPLAY_LOOPING);
  // 2500 output frames through a 1000-frame loop end 500 frames into the third pass, because 2500
  // mod 1000 = 500.
  auto out = rig.render(2500);
  EXPECT_EQ(PlayFrame(*loop), 500u);
  EXPECT_EQ(out[2 * 999], 999);
  EXPECT_EQ(out[2 * 1000], 0);  // wrapped to the start
  EXPECT_EQ(out[2 * 2499], 499);
  loop->stop();

  auto once = rig.make(Format(2, 16), 1000 * 4);
  FillRamp16(*once);
  once->play(0, 0, 0);
  out = rig.render(1500);
  // The status starts nonzero, so the check proves that getStatus wrote zero once the one-shot
  // ended.
  uint32_t status = 1;
  once->getStatus(&status);
  EXPECT_EQ(status, 0u);
  EXPECT_EQ(PlayFrame(*once), 0u);
  EXPECT_EQ(out[2 * 999], 999);
  EXPECT_EQ(out[2 * 999 + 1], -999);
  // Every sample after the 1000 buffered frames must be silence.
  for (size_t i = 2 * 1000; i < out.size(); ++i) ASSERT_EQ(out[i], 0) << i;

  // A one-shot at a higher rate ends after fewer output frames, its tail silent.
  once->setFrequency(88200);
  // At 88200 Hz each output frame consumes two source frames, so the 1000 frames last 500 output
  // frames. Frame 480 still sounds, and frame 500 onward is silent.
  once->play(0, 0, 0);
  out = rig.render(600);
  EXPECT_EQ(PlayFrame(*once), 0u);
  EXPECT_NE(out[2 * 480], 0);
  for (size_t i = 2 * 500; i < out.size(); ++i) ASSERT_EQ(out[i], 0) << i;
}

TEST(SoundBufferCursor, SetCurrentPositionStopKeepsPositionAndWriteCursorLeads) {
  ManualRig rig;
  auto b = rig.make(Format(2, 16), 8000 * 4);
  FillRamp16(*b);
  // The offset is 4939 bytes; the 3 bytes past frame 1234 are dropped.
  ASSERT_EQ(b->setCurrentPosition(1234 * 4 + 3), DS_OK);  // rounded down to a frame
  EXPECT_EQ(PlayFrame(*b), 1234u);
  b->play(0, 0, DSBPLAY_LOOPING);
  auto out = rig.render(100);
  EXPECT_EQ(out[0], 1234);
  EXPECT_EQ(PlayFrame(*b), 1334u);
  uint32_t play = 0, write = 0;
  b->getCurrentPosition(&play, &write);
  // While playing, the write cursor leads the play cursor, by less than 2048 frames (8192 bytes).
  EXPECT_GT(write, play);
  EXPECT_LT(write - play, 2048u * 4);
  b->stop();
  rig.render(100);
  EXPECT_EQ(PlayFrame(*b), 1334u);
  b->getCurrentPosition(&play, &write);
  // Once stopped, the write cursor equals the play cursor.
  EXPECT_EQ(write, play);
  // Moving while playing takes effect at the next mixing step.
  b->play(0, 0, DSBPLAY_LOOPING);
  b->setCurrentPosition(7000 * 4);
  EXPECT_EQ(PlayFrame(*b), 7000u);
  out = rig.render(10);
  EXPECT_EQ(out[0], 7000);
}

TEST(SoundBufferCursor, LockGivesTwoRegionsAtTheWrap) {
  ManualRig rig;
  // 4000 bytes are 1000 stereo frames.
  auto b = rig.make(Format(2, 16), 4000);
  struct Case {
    uint32_t offset, bytes, flags;
    DsResult result;
    uint32_t first, second;
  };
  // Each case gives the offset, size, flags, result and the two region sizes. For example,
  // 3900+300 splits into 100 bytes to the end and 200 from the start. The entire-buffer flag
  // ignores offset and size. An offset at the end, a size over 4000 or a zero size without the
  // flag is rejected with both sizes left zero.
  const Case cases[] = {
      {0, 4000, 0, DS_OK, 4000, 0},
      {100, 400, 0, DS_OK, 400, 0},
      {3900, 300, 0, DS_OK, 100, 200},
      {3999, 4000, 0, DS_OK, 1, 3999},
      {123, 0, DSBLOCK_ENTIREBUFFER, DS_OK, 4000, 0},
      {4000, 10, 0, DSERR_INVALIDPARAM, 0, 0},
      {0, 4001, 0, DSERR_INVALIDPARAM, 0, 0},
      {0, 0, 0, DSERR_INVALIDPARAM, 0, 0},
  };
  for (const auto& c : cases) {
    LockRegions r;
    ASSERT_EQ(b->lock(c.offset, c.bytes, &r, c.flags), c.result) << c.offset << "+" << c.bytes;
    EXPECT_EQ(r.bytes1, c.first);
    EXPECT_EQ(r.bytes2, c.second);
    if (c.result != DS_OK) continue;
    // For a split lock, the second region must begin at the buffer's start and the first must
    // begin offset bytes into it.
    if (c.second) {
      LockRegions whole;
      b->lock(0, 4000, &whole);
      EXPECT_EQ(r.ptr2, whole.ptr1);
      EXPECT_EQ(static_cast<uint8_t*>(r.ptr1), static_cast<uint8_t*>(whole.ptr1) + c.offset);
      b->unlock(whole);
    }
    EXPECT_EQ(b->unlock(r), DS_OK);
  }
  // Unlocking a region that no lock handed out is rejected.
  LockRegions foreign{reinterpret_cast<void*>(&rig), 4, nullptr, 0};
  EXPECT_EQ(b->unlock(foreign), DSERR_INVALIDPARAM);
}

TEST(SoundBufferNotify, FiresOncePerPassAtTheArmedOffset) {
  ManualRig rig(64);
  auto b = rig.make(Format(2, 16), 1000 * 4);
  AutoResetEvent at300, stopped;
  const NotifyPosition positions[] = {{300 * 4, &at300}, {DSBPN_OFFSETSTOP, &stopped}};
  ASSERT_EQ(b->setNotificationPositions(positions), DS_OK);
  b->play(0, 0, DSBPLAY_LOOPING);
  // Positions cannot be changed while the buffer plays.
  EXPECT_EQ(b->setNotificationPositions(positions), DSERR_INVALIDCALL);
  // In each 1000-frame pass the event stays clear for 299 frames and is set by the 300th frame. It
  // then stays clear through the remaining 700 frames.
  for (int pass = 0; pass < 3; ++pass) {
    rig.stream->render(299);
    EXPECT_FALSE(at300.isSet()) << pass;
    rig.stream->render(1);  // the cursor reaches 300
    EXPECT_TRUE(at300.wait(std::chrono::milliseconds(0))) << pass;
    rig.stream->render(700);
    EXPECT_FALSE(at300.isSet()) << pass;
  }
  EXPECT_FALSE(stopped.isSet());
  b->stop();
  EXPECT_TRUE(stopped.isSet());

  // At double speed the cursor steps over the offset and still signals once per pass.
  b->setFrequency(88200);
  b->play(0, 0, DSBPLAY_LOOPING);
  int fired = 0;
  // At 88200 Hz a 1000-frame pass takes 500 output frames. 100 steps of 25 frames make 2500 output
  // frames, which is five passes.
  for (int i = 0; i < 100; ++i) {  // 5 passes of 500 output frames
    rig.stream->render(25);
    fired += at300.wait(std::chrono::milliseconds(0)) ? 1 : 0;
  }
  EXPECT_EQ(fired, 5);
}

TEST(SoundBufferNotify, WakesTheThreadThatWaits) {
  ManualRig rig;
  auto b = rig.make(Format(2, 16), 2000 * 4);
  AutoResetEvent events[2];
  AutoResetEvent quit;
  const NotifyPosition positions[] = {{500 * 4, &events[0]}, {1500 * 4, &events[1]}};
  ASSERT_EQ(b->setNotificationPositions(positions), DS_OK);
  // The waiter counts which event woke it. It also records whether it ever ran on the main thread,
  // which would mean the signal was delivered synchronously.
  std::atomic<int> wakes[2] = {0, 0};
  std::atomic<bool> otherThread{true};
  auto main = std::this_thread::get_id();
  std::thread waiter([&] {
    AutoResetEvent* all[] = {&events[0], &events[1], &quit};
    for (;;) {
      int i = AutoResetEvent::waitForAny(all);
      if (i == 2) return;
      if (std::this_thread::get_id() == main) otherThread = false;
      wakes[i]++;
    }
  });
  b->play(0, 0, DSBPLAY_LOOPING);
  // In the 2000-frame loop, each 1000 rendered frames crosses one armed position, first 500 and
  // then 1500. The waiter gets up to 10 s to register it.
  for (int pass = 1; pass <= 3; ++pass) {
    rig.stream->render(1000);
    ASSERT_TRUE(ProcessMessagesUntil([&] { return wakes[0] == pass; }, std::chrono::seconds(10)));
    EXPECT_EQ(wakes[1], pass - 1);
    rig.stream->render(1000);
    ASSERT_TRUE(ProcessMessagesUntil([&] { return wakes[1] == pass; }, std::chrono::seconds(10)));
  }
  // Quit is index 2 in the waiter's list and ends its loop before the join.
  quit.set();
  waiter.join();
  EXPECT_TRUE(otherThread);
  EXPECT_EQ(wakes[0], 3);
  EXPECT_EQ(wakes[1], 3);
}

}  // namespace
}  // namespace vx::audio
