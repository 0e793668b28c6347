// A sound buffer: PCM in its own format (8-bit unsigned or 16-bit, mono or stereo, its own
// rate) in a ring that plays once or looping on one output. Writers lock a region (two pieces
// at the wrap) and unlock it; the output's mixer reads it at the buffer's frequency, which is
// the playback rate and so carries the pitch. Volume (1/100 dB, -10000..0) and pan
// (-10000..10000) weight it into the output's stereo mix; position notifications signal
// auto-reset events when the play cursor passes an offset.
//
// With key lock on, a time stretcher (Rubber Band, real-time mode) takes the place of the rate
// conversion: the frequency then sets the tempo only and the pitch stays the buffer's own. It
// reads the ring ahead of the play cursor by its latency, which is fed from the ring's own
// history at every restart and trimmed from its output, so the cursor stays what is heard.
// The trim is a few steps' work: a restart spreads it over the next steps while the plain
// signal plays, then fades over to the stretched one.
//
// Threads: the control operations may be called from any thread except the output callback;
// controls are atomics, so playing buffers are never blocked by them. Results follow the sound
// API the engine was designed around (DsResult).
#pragma once

#include <samplerate.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <span>
#include <vector>

#include "platform/audio/sound_types.h"
#include "platform/sync.h"

namespace RubberBand {
class RubberBandStretcher;
}

namespace vx::audio {

class SoundOutput;
class StripControls;

struct LockRegions {
  void* ptr1 = nullptr;
  uint32_t bytes1 = 0;
  void* ptr2 = nullptr;  // the piece from the start of the ring when the region wraps
  uint32_t bytes2 = 0;
};

struct NotifyPosition {
  uint32_t offset;  // byte offset in the ring, or DSBPN_OFFSETSTOP
  AutoResetEvent* event;
};

class SoundBuffer {
 public:
  ~SoundBuffer();
  SoundBuffer(const SoundBuffer&) = delete;
  SoundBuffer& operator=(const SoundBuffer&) = delete;

  // Offset and size in bytes; DSBLOCK_ENTIREBUFFER ignores both. The region must fit in the
  // buffer (bytes <= size).
  DsResult lock(uint32_t offset, uint32_t bytes, LockRegions* regions, uint32_t flags = 0);
  DsResult unlock(const LockRegions& regions);
  // flags: DSBPLAY_LOOPING or 0 (plays to the end once, then stops at position 0).
  DsResult play(uint32_t reserved, uint32_t priority, uint32_t flags);
  // Keeps the position.
  DsResult stop();
  // Play cursor and a write cursor a short safety distance ahead (bytes, frame aligned).
  DsResult getCurrentPosition(uint32_t* playCursor, uint32_t* writeCursor) const;
  DsResult setCurrentPosition(uint32_t offset);
  // 100..kMaxPlayFrequency Hz, or DSBFREQUENCY_ORIGINAL for the buffer's own rate.
  DsResult setFrequency(uint32_t hz);
  DsResult getFrequency(uint32_t* hz) const;
  DsResult setVolume(int32_t volume);
  DsResult getVolume(int32_t* volume) const;
  DsResult setPan(int32_t pan);
  DsResult getPan(int32_t* pan) const;
  DsResult getStatus(uint32_t* status) const;
  // Only while stopped; replaces every earlier position.
  DsResult setNotificationPositions(std::span<const NotifyPosition> positions);
  DsResult restore();
  // Primary buffer only: the format the device is asked for.
  DsResult setFormat(const PcmFormat& format);
  DsResult getFormat(PcmFormat* format) const;

  // Makes the memory count as lost (lock answers DSERR_BUFFERLOST) until restore(): the
  // failure a writer must survive. Tests use it.
  void simulateLost() { lost_ = true; }

  // Key lock on or off; takes effect within a few milliseconds, crossfaded. The first call with
  // `on` has the stretcher made with `engine` on a background thread (making and priming one
  // takes tens of milliseconds, which no control thread may wait); the plain signal plays
  // until it is swapped in. Later calls keep the engine it was made with.
  DsResult setKeyLock(bool on, StretchEngine engine = StretchEngine::Finer);
  bool keyLock() const { return keyLock_.load(std::memory_order_relaxed); }
  // Whether the stretcher has been made and key lock, when on, is heard.
  bool keyLockReady() const { return stretcher_.load(std::memory_order_acquire) != nullptr; }
  // Blocks until every stretcher asked for so far has been made (offline rendering, tests).
  static void waitForStretchers();
  // Tests: holds the making back (the stretchers asked for meanwhile wait) or lets it go on.
  static void holdStretcherMaking(bool hold);
  // Frames the stretcher has put out so far, heard or dropped: the measure of its work, which
  // no mixing step may let grow by much more than two steps' worth (tests hold it to that).
  uint64_t stretcherFramesOut() const { return stretchGiven_.load(std::memory_order_relaxed); }

  // Mixes this buffer through the channel strip of `controls` on its output (null: none).
  // A deck gives all its buffers the same controls.
  void setStrip(std::shared_ptr<StripControls> controls);

  bool isPrimary() const { return primary_; }
  // The output this buffer is mixed on.
  const SoundOutput& output() const { return *output_; }
  uint32_t bufferBytes() const { return bytes_; }
  const PcmFormat& format() const { return format_; }
  uint32_t flags() const { return flags_; }

  // --- Output side: only the output's mixer calls these, on the callback thread. ---
  // Playing at a volume above silence.
  bool audible() const {
    return playing_.load(std::memory_order_relaxed) &&
           volume_.load(std::memory_order_relaxed) > DSBVOLUME_MIN;
  }
  // Adds `frames` output frames of this buffer, weighted by volume and pan, to the
  // interleaved stereo mix and moves the cursor.
  void mixInto(float* mix, uint32_t frames);

 private:
  friend class SoundDevice;
  friend class SoundOutput;
  SoundBuffer(std::shared_ptr<SoundOutput> output, const BufferDesc& desc, bool primary);

  uint32_t frameCount() const { return bytes_ / format_.blockAlign(); }
  void readFrames(uint32_t first, uint32_t count, float* out);  // mono/stereo float, no wrap
  uint32_t renderDirect(float* out, uint32_t frames);
  uint32_t renderConverted(float* out, uint32_t frames, uint32_t freq);
  void renderLinear(float* out, uint32_t frames, uint64_t pos, uint64_t step);
  void fillInputChunk();
  void restartConverter(uint64_t pos);
  void readInput(int64_t* at, uint32_t count, float* out);
  void restartStretcher(uint64_t pos, uint32_t freq);
  void feedStretcher(RubberBand::RubberBandStretcher* stretcher, uint32_t frames);
  void pullStretched(float* out, uint32_t frames);  // null out: dropped
  void dropStretched(uint32_t frames, uint32_t freq);
  void renderStretched(float* out, uint32_t frames, uint32_t freq);
  void signalCrossings(uint64_t oldPos, uint64_t advance);

  std::shared_ptr<SoundOutput> output_;
  const bool primary_;
  const uint32_t flags_;
  PcmFormat format_;
  const uint32_t bytes_;
  std::unique_ptr<uint8_t[]> data_;

  std::atomic<bool> playing_{false};
  std::atomic<bool> looping_{false};
  std::atomic<uint32_t> playGeneration_{0};
  std::atomic<uint32_t> frequency_;
  std::atomic<int32_t> volume_{0};
  std::atomic<int32_t> pan_{0};
  std::atomic<bool> lost_{false};
  // Play cursor in source frames, 32.32 fixed point; written by the callback.
  std::atomic<uint64_t> pos_{0};
  // A position set by the control side, taken over by the callback (-1: none).
  std::atomic<int64_t> pendingFrame_{-1};

  // Guarded by the output's structure lock (the callback holds it while mixing).
  std::vector<NotifyPosition> notify_;
  int channel_ = 0;  // 1-based index of the output's channel, 0 for none

  // Callback-side state.
  uint32_t seenGeneration_ = 0;
  bool converting_ = false;
  SRC_STATE* src_ = nullptr;
  int64_t readFrame_ = 0;  // next source frame the converter reads (may run ahead)
  std::vector<float> inChunk_;
  uint32_t inChunkFrames_ = 0;
  uint32_t inChunkUsed_ = 0;
  std::vector<float> work_;  // converted or copied frames of one mixing step
  // Key lock. The stretcher is made once, off this buffer's threads, and published through
  // the atomic; the callback only ever uses what it loads from there, and the stretch buffers
  // below only once it is published.
  struct StretchKit;
  struct KitHandoff;
  static std::unique_ptr<StretchKit> makeStretchKit(const PcmFormat& format, StretchEngine engine);
  void adoptStretchKit(StretchKit& kit);
  std::shared_ptr<KitHandoff> handoff_;
  std::atomic<bool> stretcherAsked_{false};
  std::unique_ptr<RubberBand::RubberBandStretcher> stretcherOwned_;
  std::atomic<RubberBand::RubberBandStretcher*> stretcher_{nullptr};
  std::atomic<bool> keyLock_{false};
  // Source frames the stretcher has read beyond the play cursor (for the write cursor).
  std::atomic<uint32_t> stretchLead_{0};
  std::atomic<uint64_t> stretchGiven_{0};  // written by the callback only
  // Callback side: whether the stretcher follows the cursor, where it reads next, output
  // frames still to trim after a restart, and how far the stretched signal is faded in.
  bool stretching_ = false;
  bool repeating_ = false;  // jumping back to one point over and over: played plain
  int64_t lastJump_ = -1;
  uint32_t sinceJump_ = 0;  // output frames since the last jump (saturating)
  int64_t stretchRead_ = 0;
  uint32_t stretchTrim_ = 0;
  uint32_t stretchOwed_ = 0;  // output frames to drop after the trim: where the cursor has gone
  float lockMix_ = 0.0f;
  double stretchRatio_ = 0.0;
  std::vector<float> stretchIn_;      // interleaved source frames of one feed
  std::vector<float> stretchPlanar_;  // the same, one channel after the other
  std::vector<float> stretchOut_;     // planar output of one step
  std::vector<float> stretchWork_;    // interleaved output of one step
  // Buffers at another rate than the output's: the stretched frames' converter and its input.
  SRC_STATE* stretchSrc_ = nullptr;
  std::vector<float> stretchChunk_;
  uint32_t stretchChunkFrames_ = 0;
  uint32_t stretchChunkUsed_ = 0;
  int32_t gainVolume_ = 1;  // volume and pan the cached gains belong to (1 = none yet)
  int32_t gainPan_ = 0;
  float gainLeft_ = 1.0f;
  float gainRight_ = 1.0f;
};

// Linear gain of an attenuation in 1/100 dB; -10000 and below is silence.
float AttenuationToGain(int32_t hundredthsDb);
// Left and right gains of a volume and pan: the channel opposite the pan side is attenuated
// by |pan| hundredths of a dB on top of the volume.
void VolumePanToGains(int32_t volume, int32_t pan, float* left, float* right);

}  // namespace vx::audio
