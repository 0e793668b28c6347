/*
 * Drives a main sound buffer and an optional monitor buffer as one: each call goes to both, and
 * only the main buffer's result is returned. A notification thread parks whenever it is suspended,
 * and the positions may be armed only while it is parked. Once resumed, it waits on the armed
 * events plus a control event. When a position fires near the stream's current frame, it records
 * StageId and Delta, posts OnNotify to the UI thread and blocks until that call has run or been
 * cancelled. The handshake state sits in a shared_ptr, so a posted call that runs late finds it
 * still there.
 */
#include "engine/vx_sound_buffer.h"

#include <cstdlib>
#include <cstring>
#include <string>

#include "platform/ui_thread.h"

namespace vx {

using audio::DS_OK;
using audio::DsResult;
using audio::Failed;

// State the thread shares with the calls it posts to the UI thread, which may run (or be
// dropped) after the thread object is gone.
struct TVxNotifyThread::Shared {
  // Pending means posted but not started, Running means OnNotify is executing on the UI thread,
  // and Cancelled means Suspend or the destructor dropped a pending call.
  enum class Call { None, Pending, Running, Cancelled };
  std::mutex mutex;
  std::condition_variable changed;
  bool suspendRequested = true;  // created suspended
  bool terminated = false;
  bool parked = false;
  Call call = Call::None;
  // Each posted call captures its id and does nothing unless the id still matches, so a stale post
  // from an earlier notification never runs.
  uint64_t callId = 0;
  AutoResetEvent control;  // wakes the thread's wait on the position events
};

TVxNotifyThread::TVxNotifyThread(TVxStreamLink* owner, TVxSoundBuffer* buffer)
    : Owner(owner), buffer_(buffer), shared_(std::make_shared<Shared>()) {
  thread_ = std::thread([this] { Execute(); });
  std::unique_lock lock(shared_->mutex);
  // suspendRequested starts true, so the constructor returns with the thread already parked and
  // ready for Arm.
  shared_->changed.wait(lock, [&] { return shared_->parked; });
}

TVxNotifyThread::~TVxNotifyThread() {
  {
    std::lock_guard lock(shared_->mutex);
    shared_->terminated = true;
    // A call that is already Running is not cancelled; the thread waits for it to return before it
    // sees terminated.
    if (shared_->call == Shared::Call::Pending) shared_->call = Shared::Call::Cancelled;
  }
  shared_->control.set();
  shared_->changed.notify_all();
  thread_.join();
}

void TVxNotifyThread::Suspend() {
  auto& s = *shared_;
  std::unique_lock lock(s.mutex);
  s.suspendRequested = true;
  if (s.call == Shared::Call::Pending) s.call = Shared::Call::Cancelled;
  s.control.set();
  s.changed.notify_all();
  // Here the caller is the notification thread itself, and waiting for it to park would never end.
  if (std::this_thread::get_id() == thread_.get_id()) return;  // from OnNotify without a UI loop
  s.changed.wait(lock, [&] {
    // When Suspend is called from inside OnNotify on the UI thread, it stops waiting, because the
    // notification thread is blocked waiting for that very call to return.
    return s.parked || s.terminated || (s.call == Shared::Call::Running && IsUiThread());
  });
}

void TVxNotifyThread::Resume() {
  auto& s = *shared_;
  std::unique_lock lock(s.mutex);
  s.suspendRequested = false;
  // Clears a control signal left over from Suspend, so that it does not immediately end the next
  // wait.
  s.control.reset();
  s.changed.notify_all();
  if (std::this_thread::get_id() == thread_.get_id()) return;
  s.changed.wait(lock, [&] { return !s.parked || s.terminated; });
}

bool TVxNotifyThread::Suspended() const {
  std::lock_guard lock(shared_->mutex);
  return shared_->parked;
}

int TVxNotifyThread::Arm(uint8_t stageId, int offset, int notifyFrame) {
  if (Count >= kMaxPositions) return 0;
  // Positions are numbered from 1: with Count 0 the first one gets index 1, and once all twenty
  // are armed the call returns 0.
  int i = Count + 1;
  if (!Events[static_cast<size_t>(i)])
    Events[static_cast<size_t>(i)] = std::make_unique<AutoResetEvent>();
  // A reused event may still hold a signal from an earlier arming.
  Events[static_cast<size_t>(i)]->reset();
  StageIds[static_cast<size_t>(i)] = stageId;
  Offsets[static_cast<size_t>(i)] = offset;
  NotifyFrames[static_cast<size_t>(i)] = notifyFrame;
  Count = i;
  return i;
}

std::vector<audio::NotifyPosition> TVxNotifyThread::Positions() const {
  std::vector<audio::NotifyPosition> out;
  for (int i = 1; i <= Count; ++i) {
    out.push_back({static_cast<uint32_t>(Offsets[static_cast<size_t>(i)]),
                   Events[static_cast<size_t>(i)].get()});
  }
  return out;
}

void TVxNotifyThread::Execute() {
  auto& s = *shared_;
  std::unique_lock lock(s.mutex);
  for (;;) {
    while (s.suspendRequested && !s.terminated) {
      s.parked = true;
      s.changed.notify_all();
      s.changed.wait(lock);
    }
    s.parked = false;
    s.changed.notify_all();
    if (s.terminated) return;

    // The arrays change only while the thread is parked, so they are read here under the
    // lock that Resume released.
    std::array<AutoResetEvent*, kMaxPositions + 1> waitOn{};
    const int count = Count;
    for (int i = 0; i < count; ++i)
      waitOn[static_cast<size_t>(i)] = Events[static_cast<size_t>(i + 1)].get();
    // The control event sits after the armed events. A result equal to count therefore means
    // Suspend or the destructor woke the thread, and the check below sends it back to park or
    // exit.
    waitOn[static_cast<size_t>(count)] = &s.control;
    lock.unlock();
    int got = AutoResetEvent::waitForAny(
        std::span<AutoResetEvent* const>(waitOn.data(), static_cast<size_t>(count) + 1));
    lock.lock();
    if (got < 0 || got >= count || s.suspendRequested || s.terminated) continue;

    // waitForAny counts from 0 over the armed events, while the arrays count from 1.
    const size_t i = static_cast<size_t>(got) + 1;
    if (!OnNotify || !Owner) continue;
    // A position that fires far from its frame belongs to an earlier pass of the ring.
    if (std::abs(NotifyFrames[i] - Owner->CurrentFrame()) >= 10) continue;
    uint32_t play = 0;
    if (buffer_ && buffer_->MainBuf) buffer_->MainBuf->getCurrentPosition(&play, nullptr);
    StageId = StageIds[i];
    // Delta is how far the main play cursor had moved past the armed offset when the thread woke;
    // for example, offset 4000 and cursor 4352 give 352.
    Delta = static_cast<int>(play) - Offsets[i];

    // The synchronised call: posted to the UI thread, waited for, and dropped if the thread
    // is suspended or ended before the UI thread gets to it.
    const uint64_t id = ++s.callId;
    s.call = Shared::Call::Pending;
    // The call keeps its own copy of the shared_ptr, so the mutex and state it locks outlive the
    // thread object.
    auto shared = shared_;
    auto call = [shared, id, fn = OnNotify, stage = StageId, delta = Delta] {
      {
        std::lock_guard l(shared->mutex);
        if (shared->callId != id || shared->call != Shared::Call::Pending) return;
        shared->call = Shared::Call::Running;
      }
      fn(stage, delta);
      {
        std::lock_guard l(shared->mutex);
        shared->call = Shared::Call::None;
      }
      shared->changed.notify_all();
    };
    lock.unlock();
    PostToUiThread(call);
    lock.lock();
    // The thread blocks until the UI thread has finished the call or a cancel has dropped it, then
    // resets the state for the next notification.
    s.changed.wait(
        lock, [&] { return s.call == Shared::Call::None || s.call == Shared::Call::Cancelled; });
    s.call = Shared::Call::None;
  }
}

TVxSoundBuffer::TVxSoundBuffer(TVxStreamLink* owner)
    : NotifyThread(std::make_unique<TVxNotifyThread>(owner, this)) {}

TVxSoundBuffer::~TVxSoundBuffer() {
  // Suspending first drops any pending UI call and parks the thread before the destructor
  // terminates and joins it.
  NotifyThread->Suspend();
  NotifyThread.reset();
}

DsResult TVxSoundBuffer::Stop() {
  DsResult r = MainBuf ? MainBuf->stop() : audio::DSERR_UNINITIALIZED;
  if (MonitorBuf) MonitorBuf->stop();
  return r;
}

DsResult TVxSoundBuffer::SetCurrentPosition(int Pos) {
  DsResult r = MainBuf ? MainBuf->setCurrentPosition(static_cast<uint32_t>(Pos))
                       : audio::DSERR_UNINITIALIZED;
  if (MonitorBuf) MonitorBuf->setCurrentPosition(static_cast<uint32_t>(Pos));
  return r;
}

DsResult TVxSoundBuffer::Play(uint32_t Reserved, uint32_t Priority, uint32_t Flags) {
  DsResult r = MainBuf ? MainBuf->play(Reserved, Priority, Flags) : audio::DSERR_UNINITIALIZED;
  if (MonitorBuf) MonitorBuf->play(Reserved, Priority, Flags);
  return r;
}

DsResult TVxSoundBuffer::SetFrequency(int Hz) {
  DsResult r =
      MainBuf ? MainBuf->setFrequency(static_cast<uint32_t>(Hz)) : audio::DSERR_UNINITIALIZED;
  if (MonitorBuf) MonitorBuf->setFrequency(static_cast<uint32_t>(Hz));
  return r;
}

int TVxSoundBuffer::GetFrequency() {
  uint32_t hz = 0;
  if (MainBuf) MainBuf->getFrequency(&hz);
  return static_cast<int>(hz);
}

DsResult TVxSoundBuffer::GetCurrentPosition(uint32_t* PlayCursor, uint32_t* WriteCursor) {
  if (!MainBuf) return audio::DSERR_UNINITIALIZED;
  return MainBuf->getCurrentPosition(PlayCursor, WriteCursor);
}

int TVxSoundBuffer::GetPlayPos() {
  uint32_t play = 0;
  DsResult r = GetCurrentPosition(&play, nullptr);
  if (Failed(r)) throw EVXMMedia::CreateDS(std::string(ClassName) + ".GetPlayPos", r);
  return static_cast<int>(play);
}

int TVxSoundBuffer::GetVolume(int Channel) {
  int32_t v = 0;
  if (Channel == 1 && MainBuf) MainBuf->getVolume(&v);
  if (Channel == 2 && MonitorBuf) MonitorBuf->getVolume(&v);
  // Returns 0 when that channel has no buffer or the channel number is neither 1 nor 2.
  return v;
}

DsResult TVxSoundBuffer::SetVolume(int Channel, int Value) {
  if (Channel == 1 && MainBuf) return MainBuf->setVolume(Value);
  if (Channel == 2 && MonitorBuf) return MonitorBuf->setVolume(Value);
  // A missing monitor buffer or an unknown channel is not reported as an error.
  return DS_OK;
}

DsResult TVxSoundBuffer::SetPan(int Channel, int Value) {
  if (Channel == 1 && MainBuf) return MainBuf->setPan(Value);
  if (Channel == 2 && MonitorBuf) return MonitorBuf->setPan(Value);
  return DS_OK;
}

void TVxSoundBuffer::writeOne(audio::SoundBuffer& buffer, const uint8_t* data, int Offset,
                              int Count, const char* lost, const char* lockStep,
                              const char* unlockStep) {
  const std::string cls = StreamClassName;
  audio::LockRegions regions;
  DsResult r = buffer.lock(static_cast<uint32_t>(Offset), static_cast<uint32_t>(Count), &regions);
  // A lost buffer is restored once and the lock retried; if the second lock fails, the lock step's
  // name is raised.
  if (r == audio::DSERR_BUFFERLOST) {
    // The restored memory is not refilled: until the next refill it plays what it holds.
    DsResult restored = buffer.restore();
    if (Failed(restored)) throw EVXMMedia::CreateDS(cls + lost, restored);
    r = buffer.lock(static_cast<uint32_t>(Offset), static_cast<uint32_t>(Count), &regions);
  }
  if (Failed(r)) throw EVXMMedia::CreateDS(cls + lockStep, r);
  // The locked range can come back as two regions when it wraps past the buffer's end; the second
  // part continues in data right after the first.
  std::memcpy(regions.ptr1, data, regions.bytes1);
  if (regions.bytes2 > 0) std::memcpy(regions.ptr2, data + regions.bytes1, regions.bytes2);
  r = buffer.unlock(regions);
  if (Failed(r)) throw EVXMMedia::CreateDS(cls + unlockStep, r);
}

void TVxSoundBuffer::WriteToBuffer(TVxStreamLink& Sound, int Offset, int Count) {
  const uint8_t* data = Sound.ReadBufData();
  const int size = Sound.MirrorSize();
  // The mirror is written only for a range it can hold; otherwise it is skipped while the sound
  // buffers are still written. With size 1000, Offset 900 and Count 300, 100 bytes go to 900 and
  // 200 to 0.
  if (uint8_t* mirror = Sound.MirrorData();
      mirror && Count > 0 && Count <= size && Offset >= 0 && Offset < size) {
    if (Offset + Count > size) {
      const int head = size - Offset;
      std::memcpy(mirror + Offset, data, static_cast<size_t>(head));
      std::memcpy(mirror, data + head, static_cast<size_t>(Count - head));
    } else {
      std::memcpy(mirror + Offset, data, static_cast<size_t>(Count));
    }
  }
  if (MainBuf) {
    // The step suffixes tell which buffer failed and where: 1 and 11 for restore, 2 and 22 for
    // lock, 3 and 33 for unlock.
    writeOne(*MainBuf, data, Offset, Count, ".WriteToBuffer(1)", ".WriteToBuffer(2)",
             ".WriteToBuffer(3)");
  }
  if (MonitorBuf) {
    writeOne(*MonitorBuf, data, Offset, Count, ".WriteToBuffer(11)", ".WriteToBuffer(22)",
             ".WriteToBuffer(33)");
  }
}

}  // namespace vx
