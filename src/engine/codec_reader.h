// Decoders of the compressed and non-RIFF track formats behind one small interface that the
// wave reader (TMMWave) delegates to: FLAC, Opus and AIFF/AIFC through libsndfile, Ogg Vorbis
// through libvorbisfile, AAC and ALAC in MP4/M4A through FFmpeg. Every reader delivers interleaved
// 16-bit samples of one or two channels at the stream's own rate, counted in sample frames from the
// track's first own sample (encoder delay and padding already removed), and seeks to any sample.
// Wider integer sources give their top 16 bits and float sources are rounded to nearest, as
// the wave reader converts 24-bit and float wave data, so a format never changes the sound.
// Not thread safe: the wave reader calls it inside its own lock.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <memory>
#include <string>

namespace vx {

enum class TCodecKind { Flac, Vorbis, Opus, Aiff, Aac, Alac };

// The short format name the deck shows ("FLAC", "Ogg", "Opus", "AIFF", "AAC", "ALAC").
const char* CodecName(TCodecKind kind);

struct TCodecStream {
  TCodecKind kind = TCodecKind::Flac;
  int channels = 0;    // 1 or 2
  uint32_t rate = 0;   // samples per second
  int64_t length = 0;  // sample frames the stream claims to hold
};

class TCodecReader {
 public:
  virtual ~TCodecReader() = default;
  const TCodecStream& Stream() const { return stream_; }
  // Positions the reader so that the next Read starts at sample frame `frame` (0 .. length);
  // false when the file cannot be positioned.
  virtual bool Seek(int64_t frame) = 0;
  // Up to `frames` sample frames into `out` (frames x channels samples); returns the frames
  // delivered, 0 at the end of the data (which may come before the claimed length in a
  // truncated file) and -1 when the data cannot be decoded.
  virtual int64_t Read(int16_t* out, int64_t frames) = 0;

 protected:
  TCodecStream stream_;
};

// Opens `fileName` with the reader that its first bytes call for. Raises EMMWaveError with the
// reason ("Not a supported audio file", "Unsupported channel count: 6", the library's own
// message) when the file cannot be played.
std::unique_ptr<TCodecReader> OpenCodecReader(const std::string& fileName);

// Rounds a float sample in [-1, 1) to 16 bits as the wave reader does.
inline int16_t FloatSampleTo16(double v) {
  if (!std::isfinite(v)) return 0;
  const double s = std::nearbyint(v * 32768.0);
  return static_cast<int16_t>(std::clamp(s, -32768.0, 32767.0));
}

// The library readers, for the factory.
std::unique_ptr<TCodecReader> OpenSndFileReader(const std::string& fileName);
std::unique_ptr<TCodecReader> OpenVorbisReader(const std::string& fileName);
// AAC and ALAC: FFmpeg and the many libraries it needs are loaded (from a module of ours) only
// when the first such file is opened, so that a program that never meets one starts quickly.
std::unique_ptr<TCodecReader> OpenAvReader(const std::string& fileName);

}  // namespace vx
