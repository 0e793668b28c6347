// First-bytes checks for the track containers.
#include "trackdata/track_container.h"

#include <cstdint>
#include <cstdio>
#include <cstring>

namespace vx {
namespace {

bool Is(const uint8_t* p, const char* magic) {
  return std::memcmp(p, magic, std::strlen(magic)) == 0;
}

}  // namespace

TTrackContainer SniffTrackContainer(const std::string& fileName) {
  FILE* f = std::fopen(fileName.c_str(), "rb");
  if (!f) return TTrackContainer::Unknown;
  uint8_t h[64] = {};
  size_t n = std::fread(h, 1, sizeof h, f);
  // FLAC files written by some taggers start with an ID3v2 tag; its size is stored in four
  // 7-bit bytes and a footer adds 10 more.
  if (n >= 10 && Is(h, "ID3") && h[3] < 0xFF && !((h[6] | h[7] | h[8] | h[9]) & 0x80)) {
    const long size =
        10 + ((long(h[6]) << 21) | (h[7] << 14) | (h[8] << 7) | h[9]) + ((h[5] & 0x10) ? 10 : 0);
    std::memset(h, 0, sizeof h);
    n = std::fseek(f, size, SEEK_SET) == 0 ? std::fread(h, 1, 4, f) : 0;
    std::fclose(f);
    return n == 4 && Is(h, "fLaC") ? TTrackContainer::Flac : TTrackContainer::Unknown;
  }
  std::fclose(f);
  if (n < 12) return TTrackContainer::Unknown;
  if (Is(h, "RIFF") && Is(h + 8, "WAVE")) return TTrackContainer::RiffWave;
  if (Is(h, "fLaC")) return TTrackContainer::Flac;
  if (Is(h, "FORM") && (Is(h + 8, "AIFF") || Is(h + 8, "AIFC"))) return TTrackContainer::Aiff;
  if (Is(h + 4, "ftyp")) return TTrackContainer::Mp4;
  if (Is(h, "OggS")) {
    // The first page holds the first packet of the first stream, which names the codec:
    // 27 header bytes, then the segment table, then the packet.
    const size_t packet = 27 + size_t(h[26]);
    if (packet + 8 <= n && Is(h + packet, "OpusHead")) return TTrackContainer::OggOpus;
    if (packet + 7 <= n && h[packet] == 1 && Is(h + packet + 1, "vorbis"))
      return TTrackContainer::OggVorbis;
    return TTrackContainer::OggOther;
  }
  return TTrackContainer::Unknown;
}

bool IsCodecContainer(TTrackContainer c) {
  switch (c) {
    case TTrackContainer::Flac:
    case TTrackContainer::OggVorbis:
    case TTrackContainer::OggOpus:
    case TTrackContainer::OggOther:
    case TTrackContainer::Aiff:
    case TTrackContainer::Mp4:
      return true;
    default:
      return false;
  }
}

}  // namespace vx
