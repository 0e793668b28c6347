// A stream's logical buffer: one sound buffer on the main device and, when the stream has a
// monitor device, a second one on the monitor device, written, started, stopped and
// positioned together. Each owns a notification thread that waits for position notifications
// of the main buffer and hands them to the UI thread.
// Threads: every operation runs on the UI thread or the stream's fill thread, inside the
// stream's lock; the notification thread only reads the stream's current frame.
#pragma once

#include <array>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "engine/vx_sound_device.h"
#include "platform/audio/sound_buffer.h"
#include "platform/sync.h"

namespace vx {

// What a buffer pair and its notification thread need from the stream that owns them.
// The playback stream implements it.
class TVxStreamLink {
 public:
  virtual ~TVxStreamLink() = default;
  // The decoded PCM that WriteToBuffer copies from.
  virtual const uint8_t* ReadBufData() const = 0;
  // The display copy of the stream buffer (null when there is none) and its size.
  virtual uint8_t* MirrorData() = 0;
  virtual int MirrorSize() const = 0;
  // Source frame of the block under the play cursor; read without the stream's lock.
  virtual int CurrentFrame() const = 0;
};

class TVxSoundBuffer;

class TVxNotifyThread {
 public:
  static constexpr int kMaxPositions = 20;

  // Starts the thread suspended. Buffer: the pair whose main-buffer play cursor gives Delta.
  TVxNotifyThread(TVxStreamLink* Owner, TVxSoundBuffer* Buffer);
  // Terminates the thread and waits for it: no thread outlives its buffer. Not from OnNotify.
  ~TVxNotifyThread();
  TVxNotifyThread(const TVxNotifyThread&) = delete;
  TVxNotifyThread& operator=(const TVxNotifyThread&) = delete;

  // Parks the thread and returns once it reports suspended. A notification waiting for the UI
  // thread is dropped. Called from OnNotify itself, it returns at once: the thread parks as
  // soon as that call returns, without touching the arrays meanwhile.
  void Suspend();
  // Lets the thread wait for the armed positions again; returns once it runs.
  void Resume();
  bool Suspended() const;

  // Arming (only while suspended): clears every position.
  void Disarm() { Count = 0; }
  // Adds position Count + 1 and returns its index (1..20): the event is created on first use
  // and kept. Returns 0 when all twenty are armed.
  int Arm(uint8_t StageId, int Offset, int NotifyFrame);
  // The armed (offset, event) pairs, for the main buffer's notification positions.
  std::vector<audio::NotifyPosition> Positions() const;

  // Arrays indexed 1..20 as the positions are numbered; index 0 is unused.
  std::array<std::unique_ptr<AutoResetEvent>, kMaxPositions + 1> Events;
  std::array<int, kMaxPositions + 1> Offsets{};
  std::array<int, kMaxPositions + 1> NotifyFrames{};
  std::array<uint8_t, kMaxPositions + 1> StageIds{};
  int Count = 0;
  // Runs on the UI thread; the notification thread waits for it.
  std::function<void(int StageId, int Delta)> OnNotify;
  TVxStreamLink* Owner;
  int StageId = 0;
  int Delta = 0;

 private:
  struct Shared;
  void Execute();

  TVxSoundBuffer* buffer_;
  std::shared_ptr<Shared> shared_;
  std::thread thread_;
};

class TVxSoundBuffer {
 public:
  explicit TVxSoundBuffer(TVxStreamLink* Owner);
  // Suspends the notification thread, then ends it.
  ~TVxSoundBuffer();
  TVxSoundBuffer(const TVxSoundBuffer&) = delete;
  TVxSoundBuffer& operator=(const TVxSoundBuffer&) = delete;

  static constexpr const char* ClassName = "TVxSoundBuffer";
  // Raises of WriteToBuffer carry the stream's class name.
  static constexpr const char* StreamClassName = "TVxSound";
  // Buffer-description flags of stream and edit buffers.
  static constexpr uint32_t kBufferFlags = 0x181E0;

  // Results are the main buffer's; the monitor buffer's are ignored.
  audio::DsResult Stop();
  audio::DsResult SetCurrentPosition(int Pos);
  audio::DsResult Play(uint32_t Reserved, uint32_t Priority, uint32_t Flags);
  audio::DsResult SetFrequency(int Hz);
  int GetFrequency();
  audio::DsResult GetCurrentPosition(uint32_t* PlayCursor, uint32_t* WriteCursor);
  // Main play cursor; raises EVXMMedia with Proc "TVxSoundBuffer.GetPlayPos".
  int GetPlayPos();
  // Channel 1 = main buffer, 2 = monitor buffer (nothing when absent).
  int GetVolume(int Channel);
  audio::DsResult SetVolume(int Channel, int Value);
  audio::DsResult SetPan(int Channel, int Value);
  // Copies Count bytes from the stream's read buffer into the display mirror and both buffers
  // at Offset, wrapping at the end. Raises EVXMMedia.
  void WriteToBuffer(TVxStreamLink& Sound, int Offset, int Count);

  audio::SoundBuffer* Notify = nullptr;  // the main buffer, when it takes notifications
  std::unique_ptr<audio::SoundBuffer> MonitorBuf;
  std::unique_ptr<audio::SoundBuffer> MainBuf;
  std::unique_ptr<TVxNotifyThread> NotifyThread;

 private:
  void writeOne(audio::SoundBuffer& buffer, const uint8_t* data, int Offset, int Count,
                const char* lost, const char* lock, const char* unlock);
};

}  // namespace vx
