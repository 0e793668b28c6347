/*
 * Tracks where a deck's beats fall so the output callback can read them without a lock. setGrid
 * stores the beat period and the first beat's time. anchor ties a track time to one output's frame
 * count under a sequence count that is odd while it writes. at combines both with the live speed
 * to give the frames per beat and the beat number at a frame.
 */
#include "platform/audio/fx_stage.h"

#include <cmath>

#include "platform/audio/sound_types.h"

namespace vx::audio {

void DeckBeats::setGrid(double periodSeconds, double firstBeatSeconds) {
  // A NaN, infinite, zero or negative period becomes 0, which at() takes as no tempo and answers
  // with an empty BeatTime.
  if (!std::isfinite(periodSeconds) || periodSeconds <= 0) periodSeconds = 0;
  if (!std::isfinite(firstBeatSeconds)) firstBeatSeconds = 0;
  firstBeat_.store(firstBeatSeconds, std::memory_order_relaxed);
  // The period is stored last with release; at() acquires it first, so a nonzero period comes with
  // the first beat stored with it.
  period_.store(periodSeconds, std::memory_order_release);
}

void DeckBeats::anchor(double trackSeconds, const SoundOutput* output, uint64_t framesMixed) {
  if (!std::isfinite(trackSeconds)) return;
  // The first add makes the count odd before any field changes and the second makes it even again;
  // a reader that sees an odd or changed count retries.
  sequence_.fetch_add(1, std::memory_order_acq_rel);  // odd: being written
  anchorSeconds_.store(trackSeconds, std::memory_order_relaxed);
  anchorOutput_.store(output, std::memory_order_relaxed);
  anchorFrame_.store(framesMixed, std::memory_order_relaxed);
  sequence_.fetch_add(1, std::memory_order_release);
}

BeatTime DeckBeats::at(const SoundOutput* output, uint64_t frame) const {
  BeatTime t;
  const double period = period_.load(std::memory_order_acquire);
  if (period <= 0) return t;
  const double speed = speed_.load(std::memory_order_relaxed);
  // A standing deck keeps the beat length it last played at; its phase stands still.
  const double lengthSpeed = speed > 0 ? speed : lastSpeed_.load(std::memory_order_relaxed);
  // For example, a 0.5 s period at speed 1.25 gives 0.5 * 44100 / 1.25 = 17640 frames per beat.
  t.framesPerBeat = period * kOutputRate / lengthSpeed;
  // There are at most three tries; if a write overlaps each of them, the result has framesPerBeat
  // but no phase.
  for (int attempt = 0; attempt < 3; ++attempt) {
    const uint32_t before = sequence_.load(std::memory_order_acquire);
    if (before & 1) continue;
    const double seconds = anchorSeconds_.load(std::memory_order_relaxed);
    const SoundOutput* on = anchorOutput_.load(std::memory_order_relaxed);
    const uint64_t at = anchorFrame_.load(std::memory_order_relaxed);
    // The fence keeps the field loads before the count is read again.
    std::atomic_thread_fence(std::memory_order_acquire);
    if (sequence_.load(std::memory_order_relaxed) != before) continue;
    if (on != output || on == nullptr) return t;
    const double since = (static_cast<double>(frame) - static_cast<double>(at)) / kOutputRate;
    // For example, an anchor of 10 s at frame 1000, frame 45100, speed 1, first beat 0.2 s and
    // period 0.5 s give (10 + 1 - 0.2) / 0.5 = 21.6 beats.
    t.beat = (seconds + since * speed - firstBeat_.load(std::memory_order_relaxed)) / period;
    t.phaseKnown = true;
    return t;
  }
  return t;
}

}  // namespace vx::audio
