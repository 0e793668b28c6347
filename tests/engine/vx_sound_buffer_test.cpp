// TVxSoundBuffer: both buffers driven together, WriteToBuffer with the display mirror and the
// wrap, its failures; TVxNotifyThread: notifications reach OnNotify on the UI thread.
#include "engine/vx_sound_buffer.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <atomic>
#include <thread>

#include "platform/audio/manual_backend.h"
#include "platform/ui_thread.h"

namespace vx {
namespace {

using namespace audio;
using namespace std::chrono_literals;

struct FakeStream : TVxStreamLink {
  explicit FakeStream(int mirrorSize) : mirror(static_cast<size_t>(mirrorSize), 0) {}
  const uint8_t* ReadBufData() const override { return read.data(); }
  uint8_t* MirrorData() override { return mirror.data(); }
  int MirrorSize() const override { return static_cast<int>(mirror.size()); }
  int CurrentFrame() const override { return frame.load(); }
  std::vector<uint8_t> read = std::vector<uint8_t>(882000);
  std::vector<uint8_t> mirror;
  std::atomic<int> frame{0};
};

class SoundBufferPair : public ::testing::Test {
 protected:
  // Both devices must exist before the pair is built, so the manual backend is given two devices:
  // main_ opens number 1 and monitor_ number 2, each with 2 channels, 16 bits and 44100 Hz.
  void SetUp() override {
    SoundSystem::instance().selectBackend(BackendKind::Manual);
    SoundSystem::instance().manual().setDeviceCount(2);
    main_ = std::make_unique<TVxSoundDev>(nullptr, 1, 2, 16, 44100);
    monitor_ = std::make_unique<TVxSoundDev>(nullptr, 2, 2, 16, 44100);
  }

  // Creates a buffer on the given device with the same flags TVxSoundBuffer uses and a default PCM
  // format, and expects DS_OK.
  std::unique_ptr<SoundBuffer> Make(TVxSoundDev& dev, uint32_t bytes) {
    BufferDesc d;
    d.flags = TVxSoundBuffer::kBufferFlags;
    d.bufferBytes = bytes;
    d.format = PcmFormat{};
    std::unique_ptr<SoundBuffer> b;
    EXPECT_EQ(dev.DirectSound->createSoundBuffer(d, &b), DS_OK);
    return b;
  }

  // Copies only the first locked region, which the entire-buffer flag with offset and size 0 makes
  // cover the whole buffer.
  static std::vector<uint8_t> Contents(SoundBuffer& b) {
    LockRegions r;
    EXPECT_EQ(b.lock(0, 0, &r, DSBLOCK_ENTIREBUFFER), DS_OK);
    std::vector<uint8_t> out(static_cast<uint8_t*>(r.ptr1),
                             static_cast<uint8_t*>(r.ptr1) + r.bytes1);
    b.unlock(r);
    return out;
  }

  // Returns the EVXMMedia message, and stores its ErrorCode when code is given; an empty string
  // means nothing was raised, and any other exception type passes through.
  static std::string Raise(const std::function<void()>& fn, int* code = nullptr) {
    try {
      fn();
    } catch (const EVXMMedia& e) {
      if (code) *code = e.ErrorCode;
      return e.Message;
    }
    return "";
  }

  std::unique_ptr<TVxSoundDev> main_, monitor_;
};

// 1000 bytes from offset 3600 in a 4000-byte ring: source bytes 0..399 land at 3600..3999 and
// 400..999 at 0..599, which is what (3600 + i) % size computes.
TEST_F(SoundBufferPair, WriteWrapsIntoMirrorAndBothBuffers) {
  const int size = 4000;
  FakeStream stream(size);
  // Values run from 1 to 251 and are never 0, so written bytes stand out from the zero-filled
  // rest.
  for (size_t i = 0; i < 1000; ++i) stream.read[i] = static_cast<uint8_t>(i % 251 + 1);
  TVxSoundBuffer pair(&stream);
  pair.MainBuf = Make(*main_, size);
  pair.MonitorBuf = Make(*monitor_, size);
  pair.WriteToBuffer(stream, 3600, 1000);  // 400 bytes at the end, 600 at the start
  std::vector<uint8_t> expected(size, 0);
  for (int i = 0; i < 1000; ++i)
    expected[static_cast<size_t>((3600 + i) % size)] = stream.read[static_cast<size_t>(i)];
  EXPECT_EQ(stream.mirror, expected);
  EXPECT_EQ(Contents(*pair.MainBuf), expected);
  EXPECT_EQ(Contents(*pair.MonitorBuf), expected);
}

// After simulateLost the write neither raises nor drops data: byte 77 reaches offset 0 of the main
// buffer.
TEST_F(SoundBufferPair, LostMemoryIsRestoredOnceAndLockFailuresRaise) {
  FakeStream stream(4000);
  TVxSoundBuffer pair(&stream);
  pair.MainBuf = Make(*main_, 4000);
  pair.MainBuf->simulateLost();
  stream.read[0] = 77;
  EXPECT_EQ(Raise([&] { pair.WriteToBuffer(stream, 0, 4); }), "");
  EXPECT_EQ(Contents(*pair.MainBuf)[0], 77);

  int code = 0;
  // Offset 5000 lies past the 4000-byte main buffer, so the main buffer's step fails with
  // DSERR_INVALIDPARAM, tagged (2).
  EXPECT_EQ(Raise([&] { pair.WriteToBuffer(stream, 5000, 4); }, &code),
            "Proc:TVxSound.WriteToBuffer(2)\nError:DSERR_INVALIDPARAM:\n"
            "An invalid parameter was passed to the returning function");
  EXPECT_EQ(code, DSERR_INVALIDPARAM);
  // The monitor buffer's own steps carry their own numbers: a smaller monitor buffer
  // refuses an offset the main buffer takes.
  pair.MonitorBuf = Make(*monitor_, 2000);
  // rfind(prefix, 0) == 0 checks only that the message starts with the prefix; offset 3000 fits
  // the 4000-byte main buffer but not the 2000-byte monitor buffer.
  EXPECT_EQ(Raise([&] { pair.WriteToBuffer(stream, 3000, 4); }, &code)
                .rfind("Proc:TVxSound.WriteToBuffer(22)\nError:DSERR_INVALIDPARAM:", 0),
            0u);
}

TEST_F(SoundBufferPair, OperationsDriveBothBuffersAndChannelsPickOne) {
  FakeStream stream(8000);
  TVxSoundBuffer pair(&stream);
  pair.MainBuf = Make(*main_, 8000);
  EXPECT_EQ(pair.SetVolume(2, -500), DS_OK);  // no monitor buffer: nothing happens
  EXPECT_EQ(pair.GetVolume(2), 0);
  pair.MonitorBuf = Make(*monitor_, 8000);
  // Channel 1 addresses the main buffer and channel 2 the monitor buffer, as the GetVolume and pan
  // checks below show.
  pair.SetVolume(1, -1000);
  pair.SetVolume(2, -2000);
  // Pan set on channel 2 reaches only the monitor buffer; the main buffer keeps pan 0.
  pair.SetPan(2, 3000);
  EXPECT_EQ(pair.GetVolume(1), -1000);
  EXPECT_EQ(pair.GetVolume(2), -2000);
  int32_t pan = 0;
  pair.MonitorBuf->getPan(&pan);
  EXPECT_EQ(pan, 3000);
  pair.MainBuf->getPan(&pan);
  EXPECT_EQ(pan, 0);

  // Frequency has no channel and is set on both buffers.
  pair.SetFrequency(88200);
  EXPECT_EQ(pair.GetFrequency(), 88200);
  uint32_t hz = 0;
  pair.MonitorBuf->getFrequency(&hz);
  EXPECT_EQ(hz, 88200u);
  pair.SetCurrentPosition(400);
  pair.Play(0, 0, DSBPLAY_LOOPING);
  auto& manual = SoundSystem::instance().manual();
  manual.renderAll(100);
  // renderAll(100) renders 100 output frames at 44100 Hz; at 88200 Hz each buffer consumes 200
  // frames of 4 bytes, so both cursors move from 400 to 1200.
  EXPECT_EQ(pair.GetPlayPos(), 400 + 200 * 4);
  uint32_t play = 0;
  pair.MonitorBuf->getCurrentPosition(&play, nullptr);
  EXPECT_EQ(play, 400u + 200 * 4);
  // Stop reaches the monitor buffer too: its status drops to 0.
  pair.Stop();
  uint32_t status = 1;
  pair.MonitorBuf->getStatus(&status);
  EXPECT_EQ(status, 0u);

  // No MainBuf is set, so GetPlayPos raises DSERR_UNINITIALIZED instead of returning a position.
  TVxSoundBuffer empty(&stream);
  int code = 0;
  EXPECT_EQ(Raise([&] { empty.GetPlayPos(); }, &code)
                .rfind("Proc:TVxSoundBuffer.GetPlayPos\nError:DSERR_UNINITIALIZED:", 0),
            0u);
}

class NotifyThreadTest : public SoundBufferPair {
 protected:
  // One QCoreApplication serves the whole suite so that calls posted to the UI thread can run;
  // argc and argv are static because Qt keeps references to them for the application's lifetime.
  static void SetUpTestSuite() {
    static int argc = 1;
    static char name[] = "engine_tests";
    static char* argv[] = {name, nullptr};
    if (!QCoreApplication::instance()) app_ = new QCoreApplication(argc, argv);
  }
  static inline QCoreApplication* app_ = nullptr;

  // Arms positions the way the stream's SetNotifications does.
  static void Arm(TVxSoundBuffer& pair, std::initializer_list<std::pair<int, int>> offsetFrames) {
    // Positions are changed only while the thread is suspended, and it is resumed only after the
    // buffer has them; an ASSERT failure returns from this helper only, not from the test.
    auto& t = *pair.NotifyThread;
    t.Suspend();
    t.Disarm();
    for (auto [offset, frame] : offsetFrames) t.Arm(20, offset, frame);
    auto positions = t.Positions();
    ASSERT_EQ(pair.Notify->setNotificationPositions(positions), DS_OK);
    t.Resume();
  }
};

TEST_F(NotifyThreadTest, HandsNotificationsNearTheirFrameToTheUiThread) {
  FakeStream stream(40000);
  TVxSoundBuffer pair(&stream);
  pair.MainBuf = Make(*main_, 40000);
  pair.Notify = pair.MainBuf.get();
  EXPECT_TRUE(pair.NotifyThread->Suspended());  // created suspended

  struct Call {
    int stage, delta;
    bool onUi;
  };
  std::vector<Call> calls;
  // ProcessMessagesUntil runs on this thread, so a call posted to the UI thread runs with this id.
  auto ui = std::this_thread::get_id();
  pair.NotifyThread->OnNotify = [&](int stage, int delta) {
    calls.push_back({stage, delta, std::this_thread::get_id() == ui});
  };
  // With the stream at frame 100, the position armed for frame 105 counts as near and the one for
  // frame 500 does not.
  stream.frame = 100;
  // The first position belongs to frame 500: far from the stream's frame, it is dropped.
  Arm(pair, {{4000, 500}, {8000, 105}});
  EXPECT_FALSE(pair.NotifyThread->Suspended());
  pair.Play(0, 0, DSBPLAY_LOOPING);
  auto& manual = SoundSystem::instance().manual();
  manual.renderAll(1000);  // passes 4000 bytes
  manual.renderAll(1000);  // passes 8000 bytes
  ASSERT_TRUE(ProcessMessagesUntil([&] { return !calls.empty(); }, 10s));
  // Exactly one call: the 4000-byte position for frame 500 was passed and dropped.
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].stage, 20);
  EXPECT_TRUE(calls[0].onUi);
  // Delta: the play cursor when the thread looked, past the armed offset.
  EXPECT_GE(calls[0].delta, 0);
  EXPECT_LT(calls[0].delta, 8000);

  // Once per pass of the ring.
  manual.renderAll(10000);  // one full pass (40000 bytes)
  // A 40000-byte pass returns the play cursor to 8000, so the same position fires a second time.
  ASSERT_TRUE(ProcessMessagesUntil([&] { return calls.size() == 2; }, 10s));
  pair.Stop();

  // Re-arming from inside OnNotify does not wait for the thread that is calling.
  pair.NotifyThread->Suspend();
  pair.NotifyThread->OnNotify = [&](int stage, int delta) {
    calls.push_back({stage, delta, true});
    pair.Stop();
    Arm(pair, {{8000, 105}});
  };
  pair.NotifyThread->Resume();
  pair.Play(0, 0, DSBPLAY_LOOPING);
  manual.renderAll(10000);
  // A third call arriving shows that Suspend, Stop and re-arming inside the handler let the thread
  // go on.
  ASSERT_TRUE(ProcessMessagesUntil([&] { return calls.size() == 3; }, 10s));
}

TEST_F(NotifyThreadTest, SuspendDropsANotificationTheUiThreadHasNotRun) {
  FakeStream stream(40000);
  std::atomic<int> calls{0};
  {
    TVxSoundBuffer pair(&stream);
    pair.MainBuf = Make(*main_, 40000);
    pair.Notify = pair.MainBuf.get();
    pair.NotifyThread->OnNotify = [&](int, int) { ++calls; };
    Arm(pair, {{400, 0}});
    pair.Play(0, 0, DSBPLAY_LOOPING);
    // 200 frames of 4 bytes pass offset 400, and frame 0 matches the stream's frame 0.
    SoundSystem::instance().manual().renderAll(200);
    // Let the thread post its call, but do not let the UI thread run it.
    std::this_thread::sleep_for(50ms);
    // Suspend comes before the UI thread has processed messages, so the posted call must not run
    // later.
    pair.NotifyThread->Suspend();
    EXPECT_TRUE(pair.NotifyThread->Suspended());
    pair.Stop();
    // Destroyed while armed and resumed: the thread ends with its buffer.
    Arm(pair, {{400, 0}});
  }
  // Any call still queued would run here, after the pair is gone; the count must stay 0.
  ProcessMessagesUntil([] { return false; }, 20ms);
  EXPECT_EQ(calls, 0);
}

}  // namespace
}  // namespace vx
