/*
 * Beat-grid arithmetic in frames: a beat number is (frame - firstBeat) / beatFrames, and the
 * downbeat anchors bar and phrase counting separately. Most functions return their input
 * unchanged, or a neutral value, when the grid's Known() is false. A loop is a fractional start
 * frame plus a fractional length; each seam is rounded from the exact product, so repeats do not
 * drift. Tempo changes re-anchor the grid on the beat nearest a given frame and keep that beat's
 * place in its bar.
 */
#include "engine/beat_rules.h"

#include <algorithm>
#include <cmath>

namespace vx::beats {
namespace {

// A point this close to a beat is on it: the grid's frames are sums of long doubles.
constexpr double kOnBeat = 1e-3;

// Nearest integer, with halves rounded away from zero.
int64_t Round(double v) {
  return static_cast<int64_t>(std::llround(v));
}

// Floor and modulo that hold for negative counts (bars before the downbeat).
int64_t FloorDiv(int64_t a, int64_t b) {
  // Rounds toward minus infinity for positive b; for example, FloorDiv(-1, 4) and FloorDiv(-4, 4)
  // are -1, and FloorDiv(-5, 4) is -2.
  return a >= 0 ? a / b : -((-a + b - 1) / b);
}

}  // namespace

// A non-positive period or rate leaves the grid default-constructed; otherwise seconds become
// frames, and the downbeat starts on the first beat.
Grid Grid::FromSeconds(double firstBeatSeconds, double periodSeconds, int sampleRate) {
  Grid g;
  if (periodSeconds > 0 && sampleRate > 0) {
    g.firstBeat = firstBeatSeconds * sampleRate;
    g.beatFrames = periodSeconds * sampleRate;
    g.downbeat = g.firstBeat;
  }
  return g;
}

double Grid::BeatAt(double frame) const {
  return Known() ? (frame - firstBeat) / beatFrames : 0.0;
}

double Grid::FrameOf(double beat) const {
  return firstBeat + beat * beatFrames;
}

double Grid::Nearest(double frame) const {
  if (!Known()) return frame;
  // Rounds the beat number half up, so beat 2.5 goes to beat 3.
  return FrameOf(std::floor(BeatAt(frame) + 0.5));
}

double Grid::AtOrBefore(double frame) const {
  if (!Known()) return frame;
  // The bias counts a frame up to kOnBeat frames before a beat as being on that beat, so rounding
  // noise does not drop it to the previous beat.
  return FrameOf(std::floor(BeatAt(frame) + kOnBeat / beatFrames));
}

double Grid::AtOrAfter(double frame) const {
  if (!Known()) return frame;
  // Likewise, a frame up to kOnBeat frames past a beat stays on that beat instead of moving on to
  // the next one.
  return FrameOf(std::ceil(BeatAt(frame) - kOnBeat / beatFrames));
}

double Quantized(const Grid& grid, double frame, bool quantize) {
  return quantize && grid.Known() ? grid.Nearest(frame) : frame;
}

int64_t JumpTarget(const Grid& grid, double frame, double beats) {
  if (!grid.Known()) return Round(frame);
  return Round(grid.FrameOf(grid.BeatAt(frame) + beats));
}

double PhaseKeptTarget(const Grid& grid, double frame, double target) {
  if (!grid.Known()) return target;
  // Adds the frame's offset from its nearest beat, so after a jump playback is as far ahead of or
  // behind the beat as it was before.
  return target + (frame - grid.Nearest(frame));
}

double PhaseAt(const Grid& grid, double frame) {
  if (!grid.Known()) return 0;
  const double b = grid.BeatAt(frame);
  return b - std::floor(b);
}

double PhaseMatchedStart(const Grid& grid, double start, double otherPhase) {
  if (!grid.Known()) return start;
  double shift = otherPhase - PhaseAt(grid, start);
  shift -= std::floor(shift + 0.5);  // the nearer way round: -1/2 .. 1/2 beat
  double to = start + shift * grid.beatFrames;
  // A start that would fall before frame 0 moves one beat later; for example, start 100 with shift
  // -0.3 of a 1000-frame beat gives -200, then 800.
  if (to < 0) to += grid.beatFrames;
  return to;
}

bool ValidLoopBeats(double beats) {
  // The negated test also rejects NaN.
  if (!(beats >= kMinLoopBeats && beats <= kMaxLoopBeats)) return false;
  const double e = std::log2(beats);
  // Accepts only whole powers of two, such as 0.25 or 8; 3 fails because log2(3) is not whole.
  return std::abs(e - std::round(e)) < 1e-9;
}

double HalvedBeats(double beats) {
  return std::max(kMinLoopBeats, beats / 2);
}

double DoubledBeats(double beats) {
  return std::min(kMaxLoopBeats, beats * 2);
}

std::string LoopBeatsText(double beats) {
  // Whole beats print as integers and fractions print as 1/n, so 0.25 gives "1/4".
  if (beats >= 1) return std::to_string(Round(beats));
  return "1/" + std::to_string(Round(1 / beats));
}

int64_t Loop::StartFrame() const {
  return Round(start);
}

int64_t Loop::Seam(int64_t k) const {
  // Each seam is rounded from the exact product, so rounding errors never add up. For example,
  // with start 10.4 and length 100.5, seam 1 is round(110.9) - 10 = 101 and seam 2 is round(211.4)
  // - 10 = 201.
  return Round(start + static_cast<double>(k) * length) - StartFrame();
}

LoopPlace Locate(const Loop& loop, int64_t offset) {
  LoopPlace place;
  // With no loop, or an offset at or before the start, the offset is clamped at 0 and returned as
  // the distance into the place.
  if (!loop.Set() || offset <= 0) {
    place.into = std::max<int64_t>(0, offset);
    return place;
  }
  // The estimate may be one repetition off either way where a seam was rounded.
  int64_t k = static_cast<int64_t>(std::floor(static_cast<double>(offset) / loop.length));
  while (k > 0 && loop.Seam(k) > offset) --k;
  while (loop.Seam(k + 1) <= offset) ++k;
  // Seam(k) <= offset < Seam(k + 1) holds here, so into is never negative and is shorter than that
  // repetition.
  place.repeat = k;
  place.into = offset - loop.Seam(k);
  return place;
}

Loop BeatLoopAt(const Grid& grid, double frame, double beats, bool quantize) {
  Loop loop;
  if (!grid.Known() || !(beats > 0)) return loop;
  loop.length = beats * grid.beatFrames;
  loop.start = quantize ? grid.AtOrBefore(frame) : frame;
  // A quantized loop shorter than a beat starts on its own subdivision of the beat.
  if (quantize && beats < 1) {
    // For example, with a 500-frame half-beat loop and a beat at 1000, frame 1300 gives floor(0.6)
    // = 0, so the start stays at 1000; frame 1500 moves the start to 1500.
    const double into = frame - loop.start;
    loop.start += std::floor(into / loop.length + kOnBeat / loop.length) * loop.length;
  }
  return loop;
}

Loop Halved(const Loop& loop, double frame) {
  Loop half = loop;
  half.length = loop.length / 2;
  if (!loop.Set()) return half;
  // The half that holds the point heard, with the point taken into the loop as it repeats.
  double into = std::fmod(frame - loop.start, loop.length);
  if (into < 0) into += loop.length;
  // For example, with length 1000 and into 700, the second half is chosen and it starts at start +
  // 500.
  if (into >= half.length) half.start += half.length;
  return half;
}

Loop Doubled(const Loop& loop) {
  Loop twice = loop;
  twice.length = loop.length * 2;
  return twice;
}

Loop Moved(const Grid& grid, const Loop& loop, double beats) {
  Loop moved = loop;
  if (grid.Known()) moved.start += beats * grid.beatFrames;
  return moved;
}

// Frames in 60 seconds divided by frames per beat; for example, 44100 Hz and 22050 frames per beat
// gives 120 BPM.
double TempoOf(const Grid& grid, int sampleRate) {
  return grid.Known() && sampleRate > 0 ? 60.0 * sampleRate / grid.beatFrames : 0.0;
}

Grid WithTempo(const Grid& grid, double bpm, double at, int sampleRate) {
  if (!grid.Known() || !(bpm > 0) || sampleRate <= 0) return grid;
  // The beat nearest `at` stays where it is, and the new grid is built around it.
  const double held = grid.Nearest(at);
  // The held beat's place in its bar, counted on the old grid.
  const auto fromDownbeat =
      static_cast<int64_t>(std::llround((held - grid.downbeat) / grid.beatFrames));
  // Keeps inBar within 0..beatsPerBar-1 even before the downbeat; for example, fromDownbeat -1
  // with 4 beats per bar gives 3.
  const int64_t inBar = fromDownbeat - FloorDiv(fromDownbeat, grid.beatsPerBar) * grid.beatsPerBar;
  Grid g = grid;
  g.beatFrames = 60.0 * sampleRate / bpm;
  g.firstBeat = held;
  // The downbeat sits inBar beats of the new length before the held beat, so that beat keeps its
  // place in the bar.
  g.downbeat = held - static_cast<double>(inBar) * g.beatFrames;
  return g;
}

Grid ScaledTempo(const Grid& grid, double factor, double at, int sampleRate) {
  return WithTempo(grid, TempoOf(grid, sampleRate) * factor, at, sampleRate);
}

Grid Shifted(const Grid& grid, double frames) {
  Grid g = grid;
  g.firstBeat += frames;
  g.downbeat += frames;
  return g;
}

Grid DownbeatMoved(const Grid& grid, int beats) {
  Grid g = grid;
  g.downbeat += beats * grid.beatFrames;
  return g;
}

Grid DownbeatAt(const Grid& grid, double at) {
  if (!grid.Known()) return grid;
  // Shifts the whole grid so that its beat nearest `at` lands on `at`, then makes `at` the
  // downbeat.
  Grid g = Shifted(grid, at - grid.Nearest(at));
  g.downbeat = at;
  return g;
}

BarPlace BarAt(const Grid& grid, double frame) {
  BarPlace place;
  if (!grid.Known() || grid.beatsPerBar <= 0 || grid.barsPerPhrase <= 0) return place;
  // Beats are counted from the downbeat, so the downbeat is bar 1, beat 1, and beats before it
  // fall in bar 0 or earlier.
  const double b = (frame - grid.downbeat) / grid.beatFrames;
  const auto beat = static_cast<int64_t>(std::floor(b + kOnBeat / grid.beatFrames));
  const int64_t bar0 = FloorDiv(beat, grid.beatsPerBar);
  place.bar = bar0 + 1;
  place.beat = static_cast<int>(beat - bar0 * grid.beatsPerBar) + 1;
  const int64_t phrase0 = FloorDiv(bar0, grid.barsPerPhrase);
  const int64_t intoPhrase = bar0 - phrase0 * grid.barsPerPhrase;
  // The count includes the current bar, so it runs from barsPerPhrase down to 1; with 4 bars per
  // phrase, the third bar gives 2.
  place.barsToPhrase = static_cast<int>(grid.barsPerPhrase - intoPhrase);
  place.phraseStart = intoPhrase == 0;
  return place;
}

std::string BarText(const BarPlace& place) {
  // For example, "bar 3.2, 1 bar to the phrase".
  std::string text = "bar " + std::to_string(place.bar) + "." + std::to_string(place.beat);
  text += ", " + std::to_string(place.barsToPhrase) + (place.barsToPhrase == 1 ? " bar" : " bars") +
          " to the phrase";
  return text;
}

}  // namespace vx::beats
