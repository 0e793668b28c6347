// The stored-position convention; see the header for what it means.
#include "engine/cue_position.h"

#include <algorithm>
#include <climits>
#include <cstdlib>

namespace vx::cue {
namespace {

int64_t RingMod(int64_t v, int64_t m) {
  const int64_t r = v % m;
  return r < 0 ? r + m : r;
}

int HalfSizeOf(const TVxMpegFile& source) {
  const TWaveFormat* f = source.WaveFormat();
  return f ? HalfSize(*f) : HalfSize(TWaveFormat{});
}

}  // namespace

int HalfSize(const TWaveFormat& format) {
  const int rateDivisor =
      format.samplesPerSec ? std::max<int>(1, 44100 / static_cast<int>(format.samplesPerSec)) : 1;
  const int half = 46080 / rateDivisor;
  return format.channels == 1 ? half / 2 : half;
}

int SpliceOffset(int halfSize, int offset) {
  return static_cast<int>(RingMod(int64_t(offset) + halfSize / 2, 2 * int64_t(halfSize)));
}

int64_t Audible(const TVxMpegFile& source, int halfSize, int frame, int offset) {
  return source.FrameAddress(frame) + SpliceOffset(halfSize, offset);
}

int64_t AudibleFromStored(const TVxMpegFile& source, int64_t stored) {
  const int half = HalfSizeOf(source);
  const int bpf = std::max(1, BytesPerFrame(half));
  // Truncation toward zero, as the stream splits a stored position into its parts.
  const int64_t frame = stored / bpf;
  return Audible(source, half, static_cast<int>(frame), static_cast<int>(stored - frame * bpf));
}

int64_t StoredFromAudible(const TVxMpegFile& source, int64_t audible) {
  const int half = HalfSizeOf(source);
  const int bpf = std::max(1, BytesPerFrame(half));
  const TWaveFormat* f = source.WaveFormat();
  const int align = f ? std::max<int>(1, f->blockAlign) : 1;
  const int64_t target = audible - half / 2;
  const int frame = source.FrameAt(target);
  // The point lies after the start of this frame or before the start of the next; which of
  // the two a stored position can name depends on the sign (the split truncates toward zero)
  // and on the frame being no longer than the unit. Of the candidates, the one heard nearest.
  const int64_t limit = bpf - align;
  const int64_t candidates[][2] = {
      {frame, std::clamp<int64_t>(target - source.FrameAddress(frame), -limit, limit)},
      {frame + 1, std::clamp<int64_t>(target - source.FrameAddress(frame + 1), -limit, limit)},
      {frame, 0},
      {frame + 1, 0},
  };
  int64_t best = 0, bestError = INT64_MAX;
  for (const auto& c : candidates) {
    const int64_t stored = c[0] * bpf + c[1];
    const int64_t error = std::abs(AudibleFromStored(source, stored) - audible);
    if (error < bestError) {
      best = stored;
      bestError = error;
    }
  }
  return best;
}

}  // namespace vx::cue
