// The codec readers' shared checks and the choice of reader by the file's first bytes.
#include "engine/codec_reader.h"

#include <algorithm>
#include <climits>
#include <cmath>

#include "engine/mmwave.h"
#include "trackdata/track_container.h"

namespace vx {
namespace {

// The stream buffers play 100 .. 200000 Hz; below 1000 Hz nothing is music.
constexpr uint32_t kMinRate = 1000;
constexpr uint32_t kMaxRate = 200000;

// A stream the engine cannot play is refused at open, with the reason, rather than failing
// later in the buffers or overflowing the 32-bit byte positions that cues are stored as.
void CheckStream(const TCodecStream& s, const std::string& fileName) {
  auto fail = [&](const std::string& why) { throw EMMWaveError(why + ": " + fileName); };
  if (s.channels < 1 || s.channels > 2)
    fail("Unsupported channel count: " + std::to_string(s.channels));
  if (s.rate < kMinRate || s.rate > kMaxRate)
    fail("Unsupported sample rate: " + std::to_string(s.rate));
  if (s.length <= 0) fail("The file holds no audio");
  if (s.length > INT32_MAX / (2 * s.channels)) fail("Track too long");
}

}  // namespace

const char* CodecName(TCodecKind kind) {
  switch (kind) {
    case TCodecKind::Flac:
      return "FLAC";
    case TCodecKind::Vorbis:
      return "Ogg";
    case TCodecKind::Opus:
      return "Opus";
    case TCodecKind::Aiff:
      return "AIFF";
    case TCodecKind::Aac:
      return "AAC";
    case TCodecKind::Alac:
      return "ALAC";
  }
  return "";
}

std::unique_ptr<TCodecReader> OpenCodecReader(const std::string& fileName) {
  std::unique_ptr<TCodecReader> reader;
  switch (SniffTrackContainer(fileName)) {
    case TTrackContainer::OggVorbis:
      reader = OpenVorbisReader(fileName);
      break;
    case TTrackContainer::Flac:
    case TTrackContainer::OggOpus:
    case TTrackContainer::Aiff:
      reader = OpenSndFileReader(fileName);
      break;
    case TTrackContainer::Mp4:
      reader = OpenAvReader(fileName);
      break;
    case TTrackContainer::OggOther:
      throw EMMWaveError("Unsupported Ogg stream: " + fileName);
    default:
      throw EMMWaveError("Not a supported audio file: " + fileName);
  }
  CheckStream(reader->Stream(), fileName);
  return reader;
}

}  // namespace vx
