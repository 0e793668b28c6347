/*
 * Packs a track's beat times and two waveform point lists into a blob. The blob starts with a
 * 12-byte header: the magic bytes, a format version and the raw length, all little-endian. A zlib
 * stream of the raw bytes follows. Decoding undoes each step, checks every count against the bytes
 * left before reading, and writes to the analysis only once everything has parsed.
 */
#include "librarydb/analysis_blob.h"

#include <zlib.h>

#include <cstring>

namespace vx {
namespace {

constexpr char kMagic[4] = {'V', 'X', 'A', 'D'};
constexpr uint32_t kVersion = 1;
// 16 << 20 is 16 777 216 bytes. Larger raw sizes are refused before any memory is allocated for
// them.
constexpr uint32_t kMaxRaw = 16u << 20;  // the summary of eleven hours of audio

void PutU32(std::string& s, uint32_t v) {
  for (int i = 0; i < 4; ++i) s.push_back(static_cast<char>((v >> (8 * i)) & 0xff));
}

uint32_t GetU32(std::string_view s, size_t at) {
  uint32_t v = 0;
  for (int i = 0; i < 4; ++i) v |= uint32_t(static_cast<uint8_t>(s[at + i])) << (8 * i);
  return v;
}

void PutF64(std::string& s, double d) {
  uint64_t v;
  std::memcpy(&v, &d, 8);
  PutU32(s, static_cast<uint32_t>(v));
  PutU32(s, static_cast<uint32_t>(v >> 32));
}

double GetF64(std::string_view s, size_t at) {
  const uint64_t v = GetU32(s, at) | (uint64_t(GetU32(s, at + 4)) << 32);
  double d;
  std::memcpy(&d, &v, 8);
  return d;
}

void PutPoints(std::string& s, const std::vector<analysis::WaveformSummary::Point>& points) {
  PutU32(s, static_cast<uint32_t>(points.size()));
  for (const auto& p : points) s.append(reinterpret_cast<const char*>(p.data()), p.size());
}

// Reads a count and that many points at `at`; false when the bytes run out.
bool GetPoints(std::string_view s, size_t& at, std::vector<analysis::WaveformSummary::Point>& out) {
  if (s.size() - at < 4) return false;
  const uint32_t n = GetU32(s, at);
  at += 4;
  // The check divides the bytes left instead of multiplying n by 4, so a damaged count near 2^32
  // cannot wrap around and pass.
  if ((s.size() - at) / 4 < n) return false;
  out.resize(n);
  for (uint32_t i = 0; i < n; ++i, at += 4) std::memcpy(out[i].data(), s.data() + at, 4);
  return true;
}

}  // namespace

std::string EncodeAnalysisDetails(const analysis::TrackAnalysis& a) {
  std::string raw;
  PutU32(raw, static_cast<uint32_t>(a.grid.beats.size()));
  for (double b : a.grid.beats) PutF64(raw, b);
  PutPoints(raw, a.waveform.blocks);
  PutPoints(raw, a.waveform.overview);

  // compressBound gives the worst-case packed size. The string is sized for that first and then
  // cut back to the real size.
  uLongf packed = compressBound(static_cast<uLong>(raw.size()));
  std::string out(kMagic, sizeof kMagic);
  PutU32(out, kVersion);
  PutU32(out, static_cast<uint32_t>(raw.size()));
  const size_t header = out.size();
  out.resize(header + packed);
  if (compress2(reinterpret_cast<Bytef*>(out.data() + header), &packed,
                reinterpret_cast<const Bytef*>(raw.data()), static_cast<uLong>(raw.size()),
                Z_BEST_SPEED) != Z_OK)
    return {};
  out.resize(header + packed);
  return out;
}

bool DecodeAnalysisDetails(std::string_view blob, analysis::TrackAnalysis& a) {
  if (blob.size() < 12 || std::memcmp(blob.data(), kMagic, 4) != 0) return false;
  if (GetU32(blob, 4) != kVersion) return false;
  const uint32_t rawSize = GetU32(blob, 8);
  // The raw size comes from the blob itself, so it is capped before it is used to allocate the
  // output buffer.
  if (rawSize > kMaxRaw) return false;
  std::string raw(rawSize, '\0');
  uLongf got = rawSize;
  if (uncompress(reinterpret_cast<Bytef*>(raw.data()), &got,
                 reinterpret_cast<const Bytef*>(blob.data() + 12),
                 static_cast<uLong>(blob.size() - 12)) != Z_OK ||
      got != rawSize)
    return false;
  std::string_view s(raw);
  size_t at = 0;
  if (s.size() < 4) return false;
  const uint32_t beats = GetU32(s, 0);
  at = 4;
  if ((s.size() - at) / 8 < beats) return false;
  std::vector<double> beatTimes(beats);
  for (uint32_t i = 0; i < beats; ++i, at += 8) beatTimes[i] = GetF64(s, at);
  analysis::WaveformSummary w;
  // Trailing bytes count as damage too. For example, 3 beats and two empty point lists need
  // exactly 4 + 24 + 4 + 4 = 36 raw bytes.
  if (!GetPoints(s, at, w.blocks) || !GetPoints(s, at, w.overview) || at != s.size()) return false;
  a.grid.beats = std::move(beatTimes);
  a.waveform = std::move(w);
  return true;
}

}  // namespace vx
