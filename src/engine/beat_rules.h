// The rules of the beat tools, shared by the deck and `vxtool render`: where a quantized action
// lands, where a jump arrives, where a loop's seams fall, how halving, doubling and moving a
// loop keep the phase, where a roll or a slip returns, and which bar and phrase a point is in.
// Positions are sample frames of the track at its own rate, as doubles: a beat is a fractional
// number of frames (20 671.875 at 128 BPM and 44.1 kHz), and only the engine rounds, at the
// seams, with the remainder carried.
// Threads: pure values and functions; any thread.
#pragma once

#include <cstdint>
#include <string>

namespace vx::beats {

// A beat grid in frames. Bars are counted from `downbeat`, a beat of the grid (the first beat
// until the analysis names the downbeats).
struct Grid {
  double firstBeat = 0;   // a beat of the grid, in frames
  double beatFrames = 0;  // frames per beat; 0: no grid
  double downbeat = 0;    // the first beat of a bar, in frames
  int beatsPerBar = 4;
  int barsPerPhrase = 8;

  bool Known() const { return beatFrames > 0; }
  // Built from the analysis' seconds at the track's rate; bars start on the first beat.
  static Grid FromSeconds(double firstBeatSeconds, double periodSeconds, int sampleRate);

  // The beat count at a frame: whole numbers on the beats.
  double BeatAt(double frame) const;
  // The frame of beat number `beat` (fractions allowed).
  double FrameOf(double beat) const;
  // The beat nearest `frame`, the last one at or before it, and the first at or after it. A
  // point within a thousandth of a frame of a beat counts as on it.
  double Nearest(double frame) const;
  double AtOrBefore(double frame) const;
  double AtOrAfter(double frame) const;
};

// Where an action at `frame` lands: the nearest beat with quantize on, the frame itself
// otherwise (and always without a grid).
double Quantized(const Grid& grid, double frame, bool quantize);

// Where a jump by `beats` beats from `frame` arrives: the same point of the grid's phase, whole
// beats later (earlier when negative), rounded to a frame from the exact grid rather than
// carrying an earlier rounding along.
int64_t JumpTarget(const Grid& grid, double frame, double beats);

// Where a quantized jump to `target` (a point on the grid, as a hot cue set with quantize is)
// arrives when it is made at `frame`: as far past the target as `frame` is past its nearest
// beat, so the beat goes on without a stumble.
double PhaseKeptTarget(const Grid& grid, double frame, double target);

// Where a start from `start` goes so that it is in phase with a deck playing `otherPhase`
// (0..1, the fraction of its beat played): the point of this grid nearest `start` with that
// phase, not before frame 0.
double PhaseMatchedStart(const Grid& grid, double start, double otherPhase);

// The fraction of the beat played at `frame` (0..1).
double PhaseAt(const Grid& grid, double frame);

// Beat loop sizes from 1/32 to 64 beats, by powers of two.
constexpr double kMinLoopBeats = 1.0 / 32;
constexpr double kMaxLoopBeats = 64;
bool ValidLoopBeats(double beats);
// The size one step down or up (halve, double), held at the limits.
double HalvedBeats(double beats);
double DoubledBeats(double beats);
// "1/4", "1", "16" ...
std::string LoopBeatsText(double beats);

// A loop of exact frames [start, start + length). The audio repeats from the rounded start;
// repetition k lasts round(start + (k + 1) * length) - round(start + k * length) frames, so the
// seams stay on the exact grid, within half a frame, however many repetitions have played.
struct Loop {
  double start = 0;
  double length = 0;  // frames, > 0 when a loop is set

  bool Set() const { return length > 0; }
  int64_t StartFrame() const;
  // The rounded frame at which repetition k would end, measured on the unrolled timeline: the
  // seam of the k-th repetition lies Seam(k + 1) - Seam(k) frames after the previous one.
  int64_t Seam(int64_t k) const;
  int64_t RepeatFrames(int64_t k) const { return Seam(k + 1) - Seam(k); }
  bool Contains(double frame) const { return frame >= start && frame < start + length; }
};

// Where a frame of the unrolled loop timeline stands in the loop: repetition `repeat`, `into`
// frames into it (the source plays the loop's StartFrame() + into). `offset` counts frames from
// the loop's rounded start as though it had repeated from there since.
struct LoopPlace {
  int64_t repeat = 0;
  int64_t into = 0;
};
LoopPlace Locate(const Loop& loop, int64_t offset);

// A loop of `beats` beats set at `frame`: from the beat at or before it with quantize on (the
// loop contains the point), from the point itself otherwise. Without a grid there is no loop.
Loop BeatLoopAt(const Grid& grid, double frame, double beats, bool quantize);

// Halving keeps the half that holds `frame`; doubling keeps the start. Either way the point
// heard goes on at the same place of the grid.
Loop Halved(const Loop& loop, double frame);
Loop Doubled(const Loop& loop);
// The loop moved by `beats` beats (by its own length when `beats` is its size in beats).
Loop Moved(const Grid& grid, const Loop& loop, double beats);

// Where a roll or slip lets the track go on: the point where it was when the roll began plus
// every frame played since, exactly.
inline int64_t SlipReturn(int64_t startedAt, int64_t framesPlayedSince) {
  return startedAt + framesPlayedSince;
}

// Grid editing, for where the analysis is wrong. Each keeps the grid where the DJ hears it: a
// change of tempo holds the beat nearest `at` (the point heard) in place and its place in the
// bar, so only the beats away from it move.
// The tempo halved (`factor` 0.5: beats twice as long) or doubled (2), or set in BPM.
Grid WithTempo(const Grid& grid, double bpm, double at, int sampleRate);
Grid ScaledTempo(const Grid& grid, double factor, double at, int sampleRate);
double TempoOf(const Grid& grid, int sampleRate);
// Every beat moved by `frames` (a few milliseconds' worth, or a whole beat's).
Grid Shifted(const Grid& grid, double frames);
// Bars counted from `beats` beats later (earlier when negative); the beats stay.
Grid DownbeatMoved(const Grid& grid, int beats);
// "The downbeat is here": the grid moved so that a beat falls on `at`, and a bar starts there.
Grid DownbeatAt(const Grid& grid, double at);

// The bar counter: bar 1 beat 1 is the downbeat; bars before it count 0, -1 ...
struct BarPlace {
  int64_t bar = 1;           // 1-based
  int beat = 1;              // 1..beatsPerBar
  int barsToPhrase = 0;      // whole bars until the next phrase starts (1..barsPerPhrase)
  bool phraseStart = false;  // this bar starts a phrase
};
BarPlace BarAt(const Grid& grid, double frame);
// "bar 17.3, 4 bars to the phrase"
std::string BarText(const BarPlace& place);

}  // namespace vx::beats
