#include "analysis/tempo.h"

#include <dsp/onsets/DetectionFunction.h>
#include <dsp/tempotracking/TempoTrackV2.h>

#include <algorithm>
#include <cmath>
#include <numeric>

#include "analysis/filters.h"

namespace vx::analysis {
namespace {

constexpr size_t kDetectionHop = 128;  // 11.6 ms at 11025 Hz, as the tracker expects
constexpr size_t kDetectionFrame = 256;
constexpr size_t kRiseHop = 32;        // 2.9 ms: the grid's phase resolution
constexpr size_t kRiseBlocks = 4;      // RMS window of 4 hops
constexpr double kSnap = 0.05;         // a tracked beat moves to the strongest rise this near
constexpr double kOutlier = 0.03;      // beats further from the fitted grid do not steer it
constexpr double kDriftLimit = 0.035;  // a stretch of beats this far off the grid: drifting
constexpr size_t kDriftWindow = 16;    // beats per stretch
// Doubling the tempo needs half-beats with onsets at least this strong against the beats, and
// the strongest high-band onsets to come back within this part of their strength one grid
// period later.
constexpr double kMinHalfBalance = 0.2;
constexpr double kBackbeatRecurrence = 0.6;
constexpr size_t kMinBeats = 8;
// Beats lift the level by at least this part of the track's RMS level; a tracker finds a
// "tempo" in a steady tone too.
constexpr double kMinBeatRise = 0.05;

double Median(std::vector<double> v) {
  if (v.empty()) return 0;
  auto mid = v.begin() + static_cast<std::ptrdiff_t>(v.size() / 2);
  std::nth_element(v.begin(), mid, v.end());
  return *mid;
}

struct Onset {
  double time = 0;
  float strength = 0;
};

// The strongest value of an onset envelope (`step` seconds per value) within `radius` seconds
// of `time`.
Onset StrongestNear(const std::vector<float>& env, double step, double time, double radius) {
  const auto n = static_cast<std::ptrdiff_t>(env.size());
  auto lo = static_cast<std::ptrdiff_t>(std::floor((time - radius) / step));
  auto hi = static_cast<std::ptrdiff_t>(std::ceil((time + radius) / step));
  lo = std::max<std::ptrdiff_t>(lo, 0);
  hi = std::min<std::ptrdiff_t>(hi, n - 1);
  Onset best{time, 0.0f};
  for (auto i = lo; i <= hi; ++i) {
    const float v = env[static_cast<size_t>(i)];
    if (v > best.strength) best = {static_cast<double>(i) * step, v};
  }
  return best;
}

// Mean onset strength near the grid lines phase + k * period.
double GridStrength(const std::vector<float>& env, double step, double phase, double period,
                    double duration) {
  double sum = 0;
  size_t count = 0;
  for (double t = std::fmod(phase, period); t < duration; t += period) {
    if (t < 0) continue;
    sum += StrongestNear(env, step, t, 0.02).strength;
    ++count;
  }
  return count ? sum / static_cast<double>(count) : 0.0;
}

struct Line {
  double phase = 0, period = 0;
};

// Weighted least squares of time against beat number; points off the line by more than
// kOutlier are dropped and the line fitted again.
std::optional<Line> FitGrid(const std::vector<Onset>& onsets, double period) {
  std::vector<char> use(onsets.size(), 1);
  // Beat numbers count the gaps one by one: a small error of the first period estimate would
  // otherwise add up over a long track and number the later beats wrongly.
  std::vector<double> number(onsets.size(), 0.0);
  for (size_t i = 1; i < onsets.size(); ++i)
    number[i] =
        number[i - 1] + std::max(1.0, std::round((onsets[i].time - onsets[i - 1].time) / period));
  Line line{onsets.front().time, period};
  for (int round = 0; round < 4; ++round) {
    double sw = 0, sk = 0, st = 0, skk = 0, skt = 0;
    size_t used = 0;
    for (size_t i = 0; i < onsets.size(); ++i) {
      if (!use[i]) continue;
      const double k = number[i];
      const double w = onsets[i].strength + 1e-6;
      sw += w;
      sk += w * k;
      st += w * onsets[i].time;
      skk += w * k * k;
      skt += w * k * onsets[i].time;
      ++used;
    }
    const double det = sw * skk - sk * sk;
    if (used < kMinBeats || det <= 0) return std::nullopt;
    const double b = (sw * skt - sk * st) / det;
    const double a = (st - b * sk) / sw;
    if (!(b > 0)) return std::nullopt;
    line = {a, b};
    for (size_t i = 0; i < onsets.size(); ++i)
      use[i] = std::fabs(onsets[i].time - (a + number[i] * b)) <= kOutlier;
  }
  return line;
}

// True when a stretch of kDriftWindow beats lies consistently off the single grid.
bool Drifts(const std::vector<Onset>& onsets, const Line& line) {
  if (onsets.size() < 2 * kDriftWindow) return false;
  std::vector<double> residual;
  residual.reserve(onsets.size());
  for (const auto& o : onsets) {
    const double k = std::round((o.time - line.phase) / line.period);
    residual.push_back(o.time - (line.phase + k * line.period));
  }
  for (size_t i = 0; i + kDriftWindow <= residual.size(); i += kDriftWindow / 2) {
    std::vector<double> stretch(residual.begin() + static_cast<std::ptrdiff_t>(i),
                                residual.begin() + static_cast<std::ptrdiff_t>(i + kDriftWindow));
    if (std::fabs(Median(stretch)) > kDriftLimit) return true;
  }
  return false;
}

// Energy per hop, then the rise of the RMS level from one window to the next; value i belongs
// to the boundary between the windows, where a sharp onset makes it largest.
std::vector<float> RiseEnvelope(const std::vector<float>& mono, double* rms) {
  const size_t hops = mono.size() / kRiseHop;
  std::vector<double> energy(hops);
  for (size_t j = 0; j < hops; ++j) {
    double e = 0;
    for (size_t i = 0; i < kRiseHop; ++i) {
      const double x = mono[j * kRiseHop + i];
      e += x * x;
    }
    energy[j] = e;
  }
  if (rms) {
    double total = 0;
    for (double e : energy) total += e;
    *rms = hops ? std::sqrt(total / static_cast<double>(hops * kRiseHop)) : 0.0;
  }
  std::vector<float> rise(hops, 0.0f);
  const double window = static_cast<double>(kRiseHop * kRiseBlocks);
  double sum = 0;
  std::vector<double> level(hops);
  for (size_t j = 0; j < hops; ++j) {
    sum += energy[j];
    if (j >= kRiseBlocks) sum -= energy[j - kRiseBlocks];
    level[j] = std::sqrt(std::max(0.0, sum) / window);
  }
  for (size_t b = 0; b + kRiseBlocks <= hops; ++b) {
    // windows [b, b+4) and [b-4, b): the level of a window is kept at its last hop
    const double before = b >= 1 ? level[b - 1] : 0.0;
    rise[b] = static_cast<float>(std::max(0.0, level[b + kRiseBlocks - 1] - before));
  }
  return rise;
}

// Whether a grid of `period` counts every other beat of the music. A backbeat (snare or clap)
// falls on every other beat: when the strongest high-band onsets come back every `period`
// rather than every second one, and the half-beats hold onsets too, the tracker took two beats
// for one (drum and bass at half tempo, say).
bool FasterPulseIsTheBeat(const OnsetSignals& s, double phase, double period, double duration,
                          double onBeat, double halfBeat) {
  if (std::min(onBeat, halfBeat) < kMinHalfBalance * std::max(onBeat, halfBeat)) return false;
  double m[4];
  for (int j = 0; j < 4; ++j)
    m[j] = GridStrength(s.highRise, s.riseStep, phase + j * period / 2, 2 * period, duration);
  const int top = static_cast<int>(std::max_element(m, m + 4) - m);
  return m[top] > 0 && m[(top + 2) % 4] >= kBackbeatRecurrence * m[top];
}

double TwoDecimals(double bpm) {
  return std::round(bpm * 100.0) / 100.0;
}

}  // namespace

OnsetSignals ComputeOnsets(const std::vector<float>& mono, double rate) {
  OnsetSignals s;
  s.rate = rate;
  s.detectionHop = kDetectionHop;
  s.detectionStep = static_cast<double>(kDetectionHop) / rate;
  s.riseStep = static_cast<double>(kRiseHop) / rate;

  DFConfig config{};
  config.stepSize = kDetectionHop;
  config.frameLength = kDetectionFrame;
  config.DFType = DF_COMPLEXSD;
  config.dbRise = 3;
  config.adaptiveWhitening = false;
  config.whiteningRelaxCoeff = -1;
  config.whiteningFloor = -1;
  DetectionFunction detector(config);
  std::vector<double> frame(kDetectionFrame);
  if (mono.size() >= kDetectionFrame) {
    s.detection.reserve(mono.size() / kDetectionHop + 1);
    for (size_t i = 0; i + kDetectionFrame <= mono.size(); i += kDetectionHop) {
      std::copy(mono.begin() + static_cast<std::ptrdiff_t>(i),
                mono.begin() + static_cast<std::ptrdiff_t>(i + kDetectionFrame), frame.begin());
      s.detection.push_back(detector.processTimeDomain(frame.data()));
    }
  }

  s.rise = RiseEnvelope(mono, &s.rms);
  // Above 800 Hz a snare or clap stands out and a kick hardly shows.
  std::vector<float> high(mono.size());
  Biquad highPass(Biquad::kHighPass, rate, 800.0);
  for (size_t i = 0; i < mono.size(); ++i) high[i] = highPass.Process(mono[i]);
  s.highRise = RiseEnvelope(high, nullptr);
  return s;
}

std::optional<BeatGrid> FindBeatGrid(const OnsetSignals& s, const AnalysisSettings& settings,
                                     double soundStart, double duration) {
  // The tracker needs several of its 6-second windows.
  if (s.detection.size() < 2 * 512) return std::nullopt;
  TempoTrackV2 tracker(static_cast<float>(s.rate), s.detectionHop);
  // The tracker writes the period per detection value into a vector of that size.
  std::vector<double> periods(s.detection.size(), 0.0), tempi, beatFrames;
  tracker.calculateBeatPeriod(s.detection, periods, tempi);
  tracker.calculateBeats(s.detection, periods, beatFrames);
  if (beatFrames.size() < kMinBeats) return std::nullopt;

  const double centre = static_cast<double>(kDetectionFrame) / 2.0 / s.rate;
  std::vector<Onset> onsets;
  onsets.reserve(beatFrames.size());
  for (double f : beatFrames) {
    const double t = f * s.detectionStep + centre;
    Onset o = StrongestNear(s.rise, s.riseStep, t, kSnap);
    if (o.strength > 0) onsets.push_back(o);
  }
  if (onsets.size() < kMinBeats) return std::nullopt;
  std::vector<double> strengths;
  for (const auto& o : onsets) strengths.push_back(o.strength);
  if (Median(strengths) <= kMinBeatRise * s.rms) return std::nullopt;
  std::vector<double> gaps;
  for (size_t i = 1; i < onsets.size(); ++i) gaps.push_back(onsets[i].time - onsets[i - 1].time);
  // The grid is fitted at the tracker's own beat spacing and only then brought into the DJ
  // range: numbering the beats by a folded period would count half-beats as beats.
  const double period = Median(gaps);
  if (!(period > 0)) return std::nullopt;
  const double minPeriod = 60.0 / settings.maxBpm, maxPeriod = 60.0 / settings.minBpm;
  auto line = FitGrid(onsets, period);
  if (!line) return std::nullopt;

  BeatGrid grid;
  if (Drifts(onsets, *line)) {
    grid.drifting = true;
    for (const auto& o : onsets) grid.beats.push_back(o.time);
    std::vector<double> beatGaps;
    for (size_t i = 1; i < grid.beats.size(); ++i)
      beatGaps.push_back(grid.beats[i] - grid.beats[i - 1]);
    grid.period = Median(beatGaps);
    grid.bpm = TwoDecimals(60.0 / grid.period);
    const double from = soundStart - 0.1 * grid.period;
    auto first = std::lower_bound(grid.beats.begin(), grid.beats.end(), from);
    grid.firstBeat = first != grid.beats.end() ? *first : grid.beats.front();
    return grid;
  }

  double phase = line->phase, p = line->period;
  while (p < minPeriod * 0.98) p *= 2;
  while (p > maxPeriod * 1.02) p /= 2;
  const double onBeat = GridStrength(s.rise, s.riseStep, phase, p, duration);
  const double halfBeat = GridStrength(s.rise, s.riseStep, phase + p / 2, p, duration);
  if (onBeat <= kMinBeatRise * s.rms || !(onBeat > 0)) return std::nullopt;
  if (60.0 / p * 2 <= settings.maxBpm &&
      FasterPulseIsTheBeat(s, phase, p, duration, onBeat, halfBeat))
    p /= 2;
  else if (halfBeat > onBeat)
    phase += p / 2;

  grid.period = p;
  grid.bpm = TwoDecimals(60.0 / p);
  const double from = soundStart - 0.1 * p;
  double first = phase + std::ceil((from - phase) / p) * p;
  // A beat a hair before the start (within the fit's error) is the beat at the start, not a
  // reason to skip to the next one.
  if (first < 0) first = first > -0.1 * p ? 0.0 : first + p;
  grid.firstBeat = first;
  return grid;
}

}  // namespace vx::analysis
