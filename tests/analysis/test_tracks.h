// Tracks made in the test: a kick (and snare) pattern at a known tempo and first beat over a
// chord in a known key, or a plain sine at a known level, written as 16-bit stereo WAV.
#pragma once

#include <cmath>
#include <numbers>
#include <string>
#include <vector>

#include "platform/audio/wav_writer.h"

namespace vx::test {

struct BeatTrack {
  double bpm = 120;
  double firstBeat = 0.5;  // seconds of silence before the first kick
  int tonic = 9;           // pitch class
  bool minor = true;
  bool snareBetween = false;  // a snare on every other beat, drum-and-bass style
  double seconds = 30;
  double endBpm = 0;  // else the tempo moves evenly from bpm to endBpm, as a live drummer's
};

// Beat times of a track: the first beat, then one period (at the tempo of that moment) apart.
inline std::vector<double> BeatTimes(const BeatTrack& t) {
  std::vector<double> beats;
  for (double at = t.firstBeat; at < t.seconds;) {
    beats.push_back(at);
    const double bpm = t.endBpm > 0 ? t.bpm + (t.endBpm - t.bpm) * at / t.seconds : t.bpm;
    at += 60.0 / bpm;
  }
  return beats;
}

inline std::vector<float> RenderBeatTrack(const BeatTrack& t, int rate = 44100) {
  const size_t n = static_cast<size_t>(t.seconds * rate);
  std::vector<float> x(n, 0.0f);
  int beat = 0;
  for (double at : BeatTimes(t)) {
    const size_t start = static_cast<size_t>(std::llround(at * rate));
    const bool snare = t.snareBetween && beat % 2 == 1;
    uint32_t noise = 12345;
    for (size_t i = 0; i < static_cast<size_t>(0.15 * rate) && start + i < n; ++i) {
      const double s = static_cast<double>(i) / rate;
      double v;
      if (snare) {
        noise = noise * 1664525u + 1013904223u;
        // Noise over a short 180 Hz body, as a drum machine's snare.
        v = (0.5 * (static_cast<double>(noise >> 8) / (1 << 24) - 0.5) +
             0.4 * std::sin(2 * std::numbers::pi * 180 * s)) *
            std::exp(-s * 30);
      } else {
        v = 0.6 * std::sin(2 * std::numbers::pi * (50 + 100 * std::exp(-s * 30)) * s) *
            std::exp(-s * 18);
      }
      x[start + i] += static_cast<float>(v);
    }
    ++beat;
  }
  // The triad, its root an octave below, and the fifth, from the first beat on.
  const int third = t.minor ? 3 : 4;
  const double notes[] = {48.0 + t.tonic - 12, 48.0 + t.tonic, 48.0 + t.tonic + third,
                          48.0 + t.tonic + 7};
  const size_t from = static_cast<size_t>(t.firstBeat * rate);
  for (double note : notes) {
    const double f = 440.0 * std::pow(2.0, (note - 69) / 12);
    for (size_t i = from; i < n; ++i)
      x[i] += static_cast<float>(0.06 * std::sin(2 * std::numbers::pi * f * (i - from) / rate));
  }
  return x;
}

inline std::vector<float> RenderSine(double amplitude, double freq, double seconds,
                                     int rate = 44100) {
  std::vector<float> x(static_cast<size_t>(seconds * rate));
  for (size_t i = 0; i < x.size(); ++i)
    x[i] = static_cast<float>(amplitude * std::sin(2 * std::numbers::pi * freq * i / rate));
  return x;
}

// Writes the mono signal to both channels.
inline bool WriteStereoWav(const std::string& path, const std::vector<float>& mono,
                           int rate = 44100) {
  std::vector<int16_t> pcm(mono.size() * 2);
  for (size_t i = 0; i < mono.size(); ++i) {
    const auto v = static_cast<int16_t>(std::lround(std::clamp(mono[i], -1.0f, 1.0f) * 32767));
    pcm[2 * i] = pcm[2 * i + 1] = v;
  }
  audio::WavWriter w;
  return w.Open(path, 2, static_cast<uint32_t>(rate), 16) &&
         w.Write(pcm.data(), pcm.size() * sizeof(int16_t)) && w.Close();
}

}  // namespace vx::test
