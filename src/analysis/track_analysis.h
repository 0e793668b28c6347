// Track analysis: tempo and beat grid, key, loudness and a waveform summary, measured in one
// pass over the decoded PCM of the decks' own track source (the same bytes cue positions count).
// Threads: AnalyzeTrack may run on several worker threads at once; each call owns its decoder
// and measuring state. It blocks for the whole analysis: never call it on the audio thread or
// the user-interface thread.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

namespace vx::analysis {

struct AnalysisSettings {
  // The tempo range DJs play in: a half or double answer outside it is folded into it.
  double minBpm = 70.0;
  double maxBpm = 180.0;
  double referenceLufs = -14.0;  // the level the gain brings a track to
};

// bpm 0: no steady beat was found (the other results still hold).
struct BeatGrid {
  double bpm = 0.0;        // two decimals
  double firstBeat = 0.0;  // seconds from the start of the decoded audio
  double period = 0.0;     // seconds per beat
  bool drifting = false;   // the tempo moves: `beats` holds every beat, the grid is an average
  std::vector<double> beats;
};

// Keys 0..11: C major .. B major; 12..23: C minor .. B minor (by tonic pitch class).
struct KeyResult {
  int key = -1;
  double strength = 0.0;  // correlation of the best key profile, 0..1
};
std::string KeyName(int key);      // "A minor"; "" for -1
std::string CamelotCode(int key);  // "8A"; "" for -1
// The key `semitones` higher (lower when negative); -1 stays -1.
int ShiftKey(int key, int semitones);
// A deck's key line: the wheel code and name as analysed; or, played `semitones` away from
// it, the code of the nearest key (the analysed one within half a semitone) and the shift
// ("3A  +1.3"). "" for -1.
std::string KeyCaption(int key, double semitones);
// Neighbours on the key wheel (mixing without a clash): the same key, the same number in the
// other letter (relative major/minor), or one number either way in the same letter.
bool KeysCompatible(int a, int b);

struct Loudness {
  double integratedLufs = 0.0;
  double truePeakDbtp = 0.0;
  double gainDb = 0.0;  // reference level minus integrated loudness
};

// Peaks per 10 ms block, 0..255 of full scale: the whole signal and the low, mid and high bands.
struct WaveformSummary {
  static constexpr int kBlockMs = 10;
  static constexpr int kOverviewPoints = 1000;
  enum Band { kAll = 0, kLow = 1, kMid = 2, kHigh = 3 };
  using Point = std::array<uint8_t, 4>;
  std::vector<Point> blocks;
  std::vector<Point> overview;  // kOverviewPoints points over the whole track (fewer if shorter)
};

struct TrackAnalysis {
  double seconds = 0.0;    // duration of the decoded audio
  uint64_t audioHash = 0;  // of the decoded PCM bytes: finds a moved or renamed track again
  BeatGrid grid;
  KeyResult key;
  Loudness loudness;
  WaveformSummary waveform;
};

// What went wrong, in words for the DJ ("too short", "no beats found", "silent", ...).
class AnalysisError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Called with 0..1 from the analysing thread.
using ProgressFn = std::function<void(double)>;

// Analyses a track file (whatever the track source opens). Raises AnalysisError with the reason
// when the track cannot be analysed at all ("too short", "silent", ...) or `cancel` became true
// ("cancelled"); a track without a steady beat gives a grid with bpm 0.
TrackAnalysis AnalyzeTrack(const std::string& path, const AnalysisSettings& settings = {},
                           const ProgressFn& progress = {},
                           const std::atomic<bool>* cancel = nullptr);

}  // namespace vx::analysis
