/*
 * Estimates a track's key and turns key numbers into names, Camelot codes and transposed keys;
 * 0-11 are major tonics from C and 12-23 the minor ones. DetectKey slides a Hann-windowed FFT over
 * the mono signal and keeps peaks between 55 Hz and 2 kHz that stand well above their
 * neighbourhood. It estimates the tuning from those peaks and folds them into a twelve-bin
 * pitch-class profile. MatchKey then correlates that profile with every rotation of both key
 * profiles. Making and destroying the FFTW plan share one lock.
 */
#include "analysis/key.h"

#include <fftw3.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <complex>
#include <cstdio>
#include <mutex>
#include <numbers>

namespace vx::analysis {
namespace {

constexpr int kFrame = 4096;  // 2.7 Hz bins at 11025 Hz: semitones apart from about 50 Hz
// Half a frame, so successive windows overlap by half.
constexpr int kHop = 2048;
constexpr double kLowest = 55.0;
constexpr double kHighest = 2000.0;

// Probe-tone ratings of the twelve degrees (Krumhansl and Kessler, 1982).
constexpr std::array<double, 12> kMajor = {6.35, 2.23, 3.48, 2.33, 4.38, 4.09,
                                           2.52, 5.19, 2.39, 3.66, 2.29, 2.88};
constexpr std::array<double, 12> kMinor = {6.33, 2.68, 3.52, 5.38, 2.60, 3.53,
                                           2.54, 4.75, 3.98, 2.69, 3.34, 3.17};

constexpr const char* kMajorNames[12] = {"C",  "Db", "D",  "Eb", "E",  "F",
                                         "F#", "G",  "Ab", "A",  "Bb", "B"};
constexpr const char* kMinorNames[12] = {"C",  "C#", "D",  "Eb", "E",  "F",
                                         "F#", "G",  "G#", "A",  "Bb", "B"};

// FFTW's planner is not thread safe; executing a plan is.
std::mutex& PlannerLock() {
  static std::mutex m;
  return m;
}

// Pearson correlation of the chroma rotated by shift against the profile: degree i is compared
// with pitch class i+shift, so shift is the tonic tested. Either input being flat gives 0.
double Correlation(const double* a, const std::array<double, 12>& profile, int shift) {
  double ma = 0, mb = 0;
  for (int i = 0; i < 12; ++i) {
    ma += a[i];
    mb += profile[static_cast<size_t>(i)];
  }
  ma /= 12;
  mb /= 12;
  double num = 0, da = 0, db = 0;
  for (int i = 0; i < 12; ++i) {
    const double x = a[(i + shift) % 12] - ma;
    const double y = profile[static_cast<size_t>(i)] - mb;
    num += x * y;
    da += x * x;
    db += y * y;
  }
  return da > 0 && db > 0 ? num / std::sqrt(da * db) : 0.0;
}

struct Peak {
  float pitch;  // MIDI note number, fractional
  float weight;
};

}  // namespace

// For example 9 gives "A major" and 21 gives "A minor".
std::string KeyName(int key) {
  if (key < 0 || key > 23) return "";
  return key < 12 ? std::string(kMajorNames[key]) + " major"
                  : std::string(kMinorNames[key - 12]) + " minor";
}

std::string CamelotCode(int key) {
  if (key < 0 || key > 23) return "";
  // Each step round the wheel is a fifth; C major is 8B and its relative A minor 8A.
  const int major = key < 12 ? key : (key - 12 + 3) % 12;
  const int number = (major * 7 % 12 + 7) % 12 + 1;
  return std::to_string(number) + (key < 12 ? "B" : "A");
}

// The mode is kept and the tonic wraps: B minor (23) up 2 gives 13, C# minor; C major (0) down 3
// gives 9, A major.
int ShiftKey(int key, int semitones) {
  if (key < 0 || key > 23) return -1;
  const int base = key < 12 ? 0 : 12;
  return base + ((key - base + semitones) % 12 + 12) % 12;
}

std::string KeyCaption(int key, double semitones) {
  if (key < 0 || key > 23) return "";
  // Shown to one decimal: anything that would read +0.0 is no shift.
  if (std::abs(semitones) < 0.05) return CamelotCode(key) + "  " + KeyName(key);
  char shift[16];
  std::snprintf(shift, sizeof shift, "%+.1f", semitones);
  // Worked: key 0 with 1.4 rounds to 1 (Db major, 3B), giving "3B  +1.4".
  return CamelotCode(ShiftKey(key, static_cast<int>(std::lround(semitones)))) + "  " + shift;
}

bool KeysCompatible(int a, int b) {
  if (a < 0 || a > 23 || b < 0 || b > 23) return false;
  const std::string ca = CamelotCode(a), cb = CamelotCode(b);
  const int na = std::stoi(ca), nb = std::stoi(cb);
  // Equal numbers, whichever the letter, are relative keys and always match; otherwise only
  // neighbours of the same letter match. The modulo makes 12 and 1 neighbours: (12-1+12)%12 = 11.
  if (na == nb) return true;
  const int apart = (na - nb + 12) % 12;
  return ca.back() == cb.back() && (apart == 1 || apart == 11);
}

KeyResult MatchKey(const double (&chroma)[12]) {
  KeyResult best;
  for (int tonic = 0; tonic < 12; ++tonic) {
    const double major = Correlation(chroma, kMajor, tonic);
    const double minor = Correlation(chroma, kMinor, tonic);
    // The first major is always taken, even with a negative correlation, so the result always
    // names a key. Later candidates must be strictly stronger, so ties keep the earlier tonic, and
    // major wins over minor.
    if (best.key < 0 || major > best.strength) best = {tonic, major};
    if (minor > best.strength) best = {tonic + 12, minor};
  }
  return best;
}

KeyResult DetectKey(const std::vector<float>& mono, double rate) {
  // Shorter than one frame: the default result.
  if (mono.size() < static_cast<size_t>(kFrame)) return {};
  float* in = fftwf_alloc_real(kFrame);
  fftwf_complex* out = fftwf_alloc_complex(kFrame / 2 + 1);
  fftwf_plan plan;
  {
    std::lock_guard<std::mutex> g(PlannerLock());
    plan = fftwf_plan_dft_r2c_1d(kFrame, in, out, FFTW_ESTIMATE);
  }
  std::vector<float> window(kFrame);
  for (int i = 0; i < kFrame; ++i)
    window[static_cast<size_t>(i)] =
        static_cast<float>(0.5 - 0.5 * std::cos(2 * std::numbers::pi * i / kFrame));

  // At 11025 Hz: lo = 20, hi = 743. The clamps keep k-1 and k+1 inside the spectrum.
  const int lo = std::max(2, static_cast<int>(kLowest * kFrame / rate));
  const int hi = std::min(kFrame / 2 - 2, static_cast<int>(kHighest * kFrame / rate));
  std::vector<float> mag(kFrame / 2 + 1);
  std::vector<Peak> peaks;
  for (size_t start = 0; start + kFrame <= mono.size(); start += kHop) {
    for (int i = 0; i < kFrame; ++i)
      in[i] = mono[start + static_cast<size_t>(i)] * window[static_cast<size_t>(i)];
    fftwf_execute(plan);
    for (int k = 0; k <= kFrame / 2; ++k)
      mag[static_cast<size_t>(k)] = std::hypot(out[k][0], out[k][1]);
    // Tonal peaks stand out of their neighbourhood (about a whole tone wide); noise and
    // drums mostly do not.
    for (int k = lo; k <= hi; ++k) {
      const float m = mag[static_cast<size_t>(k)];
      // Strict on the left only, so a flat two-bin top counts once, at its left bin.
      if (m <= mag[static_cast<size_t>(k - 1)] || m < mag[static_cast<size_t>(k + 1)]) continue;
      // k/16 is about 6% of the frequency, roughly a semitone to each side, never fewer than 3
      // bins.
      const int span = std::max(3, k / 16);
      const int a = std::max(1, k - span), b = std::min(kFrame / 2, k + span);
      double local = 0;
      for (int j = a; j <= b; ++j) local += mag[static_cast<size_t>(j)];
      local /= (b - a + 1);
      if (m < 2.5 * local) continue;
      // Parabolic interpolation on the log magnitude places the peak between bins.
      const double l = std::log(mag[static_cast<size_t>(k - 1)] + 1e-12), c = std::log(m + 1e-12),
                   r = std::log(mag[static_cast<size_t>(k + 1)] + 1e-12);
      const double den = l - 2 * c + r;
      // den is negative only at a true log-maximum; the offset then stays within half a bin.
      const double offset = den < 0 ? 0.5 * (l - r) / den : 0.0;
      const double freq = (k + offset) * rate / kFrame;
      // 440 Hz gives 69 and each octave adds 12.
      const double pitch = 69 + 12 * std::log2(freq / 440.0);
      // Weighted by the square root of the peak's excess over its neighbourhood.
      peaks.push_back({static_cast<float>(pitch), static_cast<float>(std::sqrt(m - local))});
    }
  }
  {
    std::lock_guard<std::mutex> g(PlannerLock());
    fftwf_destroy_plan(plan);
  }
  fftwf_free(in);
  fftwf_free(out);
  if (peaks.empty()) return {};

  // Tuning: the weighted circular mean of the peaks' distance from the equal-tempered grid.
  std::complex<double> sum;
  for (const auto& p : peaks)
    sum += static_cast<double>(p.weight) * std::polar(1.0, 2 * std::numbers::pi * p.pitch);
  // Only each pitch's fractional part moves its phasor, so this is the mean detuning.
  const double tuning = std::arg(sum) / (2 * std::numbers::pi);  // semitones, -0.5..0.5

  double chroma[12] = {};
  for (const auto& p : peaks) {
    // With a tuning of 0.3, a peak at 60.3 rounds to 60, which is C; the double modulo keeps
    // negative notes in 0-11.
    const long note = std::lround(p.pitch - tuning);
    chroma[((note % 12) + 12) % 12] += p.weight;
  }
  return MatchKey(chroma);
}

}  // namespace vx::analysis
