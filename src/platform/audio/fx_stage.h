// The hook through which effect units run in the output path, and where a deck is in its beats.
// The sound layer knows nothing of the effects themselves: a deck's channel and the whole mix
// each run the stages placed there, and tell them how long a beat lasts and where it falls.
#pragma once

#include <atomic>
#include <cstdint>

namespace vx::audio {

class SoundOutput;

// The beats at the first frame of one mixing step.
struct BeatTime {
  double framesPerBeat = 0;  // output frames per beat at the live speed; 0: no tempo known
  double beat = 0;           // the beat count (whole on the grid's beats); only if phaseKnown
  bool phaseKnown = false;
};

// Where one deck's beats fall. The control side gives the grid (once per track) and anchors the
// track time to an output's frame count (every display tick while playing); the output callback
// gives the speed its buffers play at, so a tempo change reaches the beats in the same period.
class DeckBeats {
 public:
  // Any thread but the callback. periodSeconds 0: no tempo known.
  void setGrid(double periodSeconds, double firstBeatSeconds);
  // Any thread but the callback: track time `trackSeconds` is the next frame `output` mixes
  // after `framesMixed` frames.
  void anchor(double trackSeconds, const SoundOutput* output, uint64_t framesMixed);
  // Callback: the speed of the deck's buffers against the track's own (0 when none plays).
  void noteSpeed(double speed) {
    speed_.store(speed, std::memory_order_relaxed);
    if (speed > 0) lastSpeed_.store(speed, std::memory_order_relaxed);
  }
  // Callback: the beats at frame `frame` of `output`. The phase is known only on the output the
  // anchor was taken on.
  BeatTime at(const SoundOutput* output, uint64_t frame) const;

 private:
  std::atomic<double> period_{0}, firstBeat_{0}, speed_{1};
  // The anchor, written under a sequence count so the callback never reads half of one.
  std::atomic<uint32_t> sequence_{0};
  std::atomic<double> anchorSeconds_{0};
  std::atomic<const SoundOutput*> anchorOutput_{nullptr};
  std::atomic<uint64_t> anchorFrame_{0};
  // The last speed heard while playing, for the length of a beat while the deck stands.
  std::atomic<double> lastSpeed_{1};
};

// One effect unit's chain at one place of one output. Made, changed and freed on the control
// side under the output's structure lock; run by that output's callback only.
class FxStage {
 public:
  virtual ~FxStage() = default;
  // Callback: whether the stage must run for the next step (a slot is on or a tail rings).
  // False only when its output would equal its input exactly.
  virtual bool wanted() const = 0;
  // Callback: processes `frames` interleaved stereo frames in place. Allocates nothing.
  virtual void process(float* stereo, uint32_t frames, const BeatTime& beats) = 0;
  // The deck whose beats time a stage on the whole mix (null: a fixed tempo).
  virtual const DeckBeats* beatSource() const = 0;
};

}  // namespace vx::audio
