// Fixtures of the vxtool render tests: running the tool, WAV files made in code, and reading
// back what it rendered.
#pragma once

#include <sys/wait.h>

#include <cmath>
#include <cstdint>
#include <fstream>
#include <string>
#include <vector>

#include "support/run_command.h"
#include "support/temp_dir.h"

namespace vx::test {

inline int RunTool(const std::string& args, std::string* out) {
  std::string cmd =
      std::string("ASAN_OPTIONS=detect_leaks=0 ") + VXTOOL_PATH + " render " + args + " 2>&1";
  return test::RunCommand(cmd, out);
}

// A 16-bit stereo 44100 Hz WAV file of interleaved samples.
inline void WriteWav(const std::string& path, const std::vector<int16_t>& pcm) {
  std::ofstream f(path, std::ios::binary);
  auto u32 = [&](uint32_t v) { f.write(reinterpret_cast<const char*>(&v), 4); };
  auto u16 = [&](uint16_t v) { f.write(reinterpret_cast<const char*>(&v), 2); };
  f.write("RIFF", 4);
  u32(static_cast<uint32_t>(36 + pcm.size() * 2));
  f.write("WAVEfmt ", 8);
  u32(16);
  u16(1);
  u16(2);
  u32(44100);
  u32(176400);
  u16(4);
  u16(16);
  f.write("data", 4);
  u32(static_cast<uint32_t>(pcm.size() * 2));
  f.write(reinterpret_cast<const char*>(pcm.data()), static_cast<std::streamsize>(pcm.size() * 2));
}

inline void WriteToneWav(const std::string& path, double seconds, double hz) {
  const int frames = static_cast<int>(44100 * seconds);
  std::vector<int16_t> pcm(static_cast<size_t>(frames) * 2);
  for (int i = 0; i < frames; ++i) {
    const auto v = static_cast<int16_t>(std::lround(8000 * std::sin(2 * M_PI * hz * i / 44100)));
    pcm[static_cast<size_t>(i) * 2] = pcm[static_cast<size_t>(i) * 2 + 1] = v;
  }
  WriteWav(path, pcm);
}

// Left-channel samples of a 16-bit stereo WAV written by the tool (44-byte header).
inline std::vector<int16_t> LeftChannel(const std::string& path) {
  const std::string bytes = TempDir::Read(path);
  std::vector<int16_t> left;
  for (size_t i = 44; i + 3 < bytes.size(); i += 4) {
    left.push_back(static_cast<int16_t>(static_cast<uint8_t>(bytes[i]) |
                                        (static_cast<uint8_t>(bytes[i + 1]) << 8)));
  }
  return left;
}

// A click track: a short decaying knock on every beat from `first` on, silence between, and a
// single loud sample at each of `markers` (seconds).
inline void WriteClickWav(const std::string& path, double seconds, double bpm, double first,
                          double level = 20000, const std::vector<double>& markers = {}) {
  const int frames = static_cast<int>(44100 * seconds);
  std::vector<int16_t> pcm(static_cast<size_t>(frames) * 2, 0);
  for (double beat = first; beat < seconds; beat += 60.0 / bpm) {
    const int at = static_cast<int>(std::lround(beat * 44100));
    for (int i = 0; i < 2646 && at + i < frames; ++i) {
      const double t = i / 44100.0;
      const double v = level * std::exp(-t / 0.012) *
                       (0.6 * std::sin(2 * M_PI * 90 * t) + 0.4 * std::sin(2 * M_PI * 2500 * t));
      pcm[static_cast<size_t>(at + i) * 2] = pcm[static_cast<size_t>(at + i) * 2 + 1] =
          static_cast<int16_t>(std::lround(v));
    }
  }
  for (double at : markers) {
    const auto f = static_cast<size_t>(std::lround(at * 44100));
    if (f < static_cast<size_t>(frames)) pcm[f * 2] = pcm[f * 2 + 1] = 30000;
  }
  WriteWav(path, pcm);
}

// Sample numbers where a knock starts: the first loud sample after 50 ms of quiet.
inline std::vector<size_t> Onsets(const std::vector<int16_t>& s) {
  std::vector<size_t> at;
  size_t quiet = 0;
  for (size_t i = 0; i < s.size(); ++i) {
    if (std::abs(s[i]) >= 1500) {
      if (quiet >= 2205) at.push_back(i);
      quiet = 0;
    } else {
      ++quiet;
    }
  }
  return at;
}

}  // namespace vx::test
