// Helpers of the MPEG decoder tests: whole-file reading, frame-by-frame decoding with the
// decoding classes, and sample comparison.
#pragma once

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "trackdata/mpeg_decoder.h"

namespace vx::test {

inline std::vector<uint8_t> ReadAll(const std::string& path) {
  std::vector<uint8_t> data;
  FILE* f = std::fopen(path.c_str(), "rb");
  if (!f) return data;
  uint8_t buf[65536];
  size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) data.insert(data.end(), buf, buf + n);
  std::fclose(f);
  return data;
}

inline std::vector<int16_t> ToSamples(const std::vector<uint8_t>& bytes) {
  std::vector<int16_t> s(bytes.size() / 2);
  for (size_t i = 0; i < s.size(); ++i)
    s[i] = static_cast<int16_t>(bytes[2 * i] | (bytes[2 * i + 1] << 8));
  return s;
}

struct FrameDecode {
  std::vector<int16_t> pcm;        // all frames, each in its own channel layout
  std::vector<size_t> frameStart;  // index in pcm of each frame's first sample
  int frames = 0;
};

// Decodes every frame of an MPEG file with the decoding classes alone, following frames by
// their headers (a change of mode between frames is allowed here).
inline FrameDecode DecodeFrames(const std::string& path, TChannelMode mode = cmBoth) {
  FrameDecode r;
  const std::vector<uint8_t> data = ReadAll(path);
  mpeg::TBitStream bs;
  bs.Open(path);
  mpeg::THeader first;
  if (!bs.FindFirstHeader(first)) return r;
  int64_t pos = bs.Position();
  const int64_t end = bs.StreamEnd();
  mpeg::TFrameDecoder dec;
  std::vector<int16_t> out(mpeg::kMaxSamplesPerFrame * 2);
  while (pos + 4 <= end) {
    const uint32_t w = (uint32_t(data[pos]) << 24) | (uint32_t(data[pos + 1]) << 16) |
                       (uint32_t(data[pos + 2]) << 8) | data[pos + 3];
    mpeg::THeader h;
    if ((w & 0xFFFE0C00u) != (first.word & 0xFFFE0C00u) || !h.Parse(w)) {
      ++pos;
      continue;
    }
    const int size = h.FrameSize();
    if (pos + size > end) break;
    int channels = 0;
    const int n = dec.Decode(h, data.data() + pos, size, mode, out.data(), channels);
    r.frameStart.push_back(r.pcm.size());
    r.pcm.insert(r.pcm.end(), out.begin(), out.begin() + n * channels);
    ++r.frames;
    pos += size;
  }
  return r;
}

struct Diff {
  double rms = 0;
  int max = 0;
  size_t count = 0;
};

inline Diff Compare(const int16_t* a, const int16_t* b, size_t n) {
  Diff d;
  double sum = 0;
  for (size_t i = 0; i < n; ++i) {
    const int e = std::abs(int(a[i]) - int(b[i]));
    sum += double(e) * e;
    if (e > d.max) d.max = e;
  }
  d.count = n;
  d.rms = n ? std::sqrt(sum / double(n)) : 0.0;
  return d;
}

}  // namespace vx::test
