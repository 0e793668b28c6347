// Ogg Vorbis through libvorbisfile, the library of the reference decoder. libsndfile reads
// Vorbis too, but its 1.2 seek lands samples off near a stream's end and after the end was
// reached, which cue points and loops there cannot have; libvorbisfile's seek is exact.
#include <vorbis/vorbisfile.h>

#include <algorithm>
#include <bit>

#include "engine/codec_reader.h"
#include "engine/mmwave.h"

namespace vx {
namespace {

class TVorbisReader final : public TCodecReader {
 public:
  explicit TVorbisReader(const std::string& fileName) {
    if (ov_fopen(fileName.c_str(), &file_) != 0)
      throw EMMWaveError("Damaged Ogg file: " + fileName);
    open_ = true;
    const vorbis_info* info = ov_info(&file_, -1);
    if (!info) {
      ov_clear(&file_);
      throw EMMWaveError("Damaged Ogg file: " + fileName);
    }
    // A chained file may change its format from one link to the next; we play one format.
    for (int i = 1; i < ov_streams(&file_); ++i) {
      const vorbis_info* link = ov_info(&file_, i);
      if (!link || link->channels != info->channels || link->rate != info->rate) {
        ov_clear(&file_);
        throw EMMWaveError("Ogg links of different formats: " + fileName);
      }
    }
    stream_.kind = TCodecKind::Vorbis;
    stream_.channels = info->channels;
    stream_.rate = info->rate > 0 ? static_cast<uint32_t>(info->rate) : 0;
    stream_.length = std::max<ogg_int64_t>(0, ov_pcm_total(&file_, -1));
  }
  ~TVorbisReader() override {
    if (open_) ov_clear(&file_);
  }

  bool Seek(int64_t frame) override { return ov_pcm_seek(&file_, frame) == 0; }

  int64_t Read(int16_t* out, int64_t frames) override {
    const int frameBytes = 2 * stream_.channels;
    // ov_read rounds to 16 bits itself, to nearest with clipping as FloatSampleTo16 does (and
    // as the reference decoder does, being built on it), and faster than a float pass here.
    const int bigEndian = std::endian::native == std::endian::big ? 1 : 0;
    char* dst = reinterpret_cast<char*>(out);
    int64_t done = 0;  // bytes
    int faults = 0;
    while (done < frames * frameBytes) {
      int link = 0;
      const int want = static_cast<int>(std::min<int64_t>(frames * frameBytes - done, 65536));
      const long got = ov_read(&file_, dst + done, want, bigEndian, 2, 1, &link);
      if (got == 0) break;
      if (got < 0) {
        // A hole in the data (a damaged page) is stepped over; a run of them ends the track.
        if (got == OV_HOLE && ++faults < 64) continue;
        return done > 0 ? done / frameBytes : -1;
      }
      done += got;
    }
    return done / frameBytes;
  }

 private:
  OggVorbis_File file_{};
  bool open_ = false;
};

}  // namespace

std::unique_ptr<TCodecReader> OpenVorbisReader(const std::string& fileName) {
  return std::make_unique<TVorbisReader>(fileName);
}

}  // namespace vx
