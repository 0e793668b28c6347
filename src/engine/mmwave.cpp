// RIFF/WAVE parsing and sample conversion for TMMWave.
#include "engine/mmwave.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <iterator>

#include "engine/codec_reader.h"
#include "platform/files.h"
#include "trackdata/track_container.h"

namespace vx {
namespace {

// Assembles four little-endian bytes; the top byte is widened first so that shifting it into bit
// 31 stays within unsigned arithmetic, e.g. bytes 01 00 00 80 give 0x80000001.
uint32_t Le32(const uint8_t* p) {
  return p[0] | (p[1] << 8) | (p[2] << 16) | (uint32_t(p[3]) << 24);
}
uint16_t Le16(const uint8_t* p) {
  return static_cast<uint16_t>(p[0] | (p[1] << 8));
}

}  // namespace

TMMWave::~TMMWave() {
  Close();
}

void TMMWave::SetFileName(const std::string& name) {
  Close();
  fileName_ = name;
}

// Leaves the reader in the same state as a new one; with file_ and codec_ cleared, IsOpen() is
// false and Read returns -1 until the next Open().
void TMMWave::Close() {
  std::lock_guard<std::recursive_mutex> g(lock_);
  if (file_) std::fclose(file_);
  file_ = nullptr;
  codec_.reset();
  codecPosition_ = 0;
  format_ = TWaveFormat{};
  lengthSamples_ = position_ = dataOffset_ = 0;
}

std::string TMMWave::FormatName() const {
  std::lock_guard<std::recursive_mutex> g(lock_);
  if (codec_) return CodecName(codec_->Stream().kind);
  return file_ ? "WAV" : "";
}

// An existing file that is not RIFF/WAVE goes to a codec reader; a missing file falls through to
// fopen, which then throws. Closing first means a throw leaves the reader closed rather than on
// the previous file.
void TMMWave::Open() {
  std::lock_guard<std::recursive_mutex> g(lock_);
  Close();
  if (FileExists(fileName_) && SniffTrackContainer(fileName_) != TTrackContainer::RiffWave) {
    OpenCodec();
    return;
  }
  FILE* f = std::fopen(fileName_.c_str(), "rb");
  if (!f) throw EMMWaveError("Unable to open file " + fileName_);
  // file_ is only assigned at the end, so Close() could not release this handle; every error path
  // closes it here before throwing.
  auto fail = [&](const std::string& why) {
    std::fclose(f);
    throw EMMWaveError(why + ": " + fileName_);
  };
  std::fseek(f, 0, SEEK_END);
  const int64_t fileSize = ftello(f);
  std::fseek(f, 0, SEEK_SET);
  uint8_t h[12];
  if (std::fread(h, 1, 12, f) != 12 || std::memcmp(h, "RIFF", 4) != 0 ||
      std::memcmp(h + 8, "WAVE", 4) != 0)
    fail("Not a RIFF WAVE file");

  bool haveFmt = false;
  int tag = 0, channels = 0, bits = 0, blockAlign = 0;
  uint32_t rate = 0;
  int64_t dataOffset = -1, dataSize = 0;
  int64_t pos = 12;
  // Walks the chunks from just after the 12-byte RIFF header; a chunk whose 8-byte header does not
  // fit in the file ends the walk.
  while (pos + 8 <= fileSize) {
    uint8_t c[8];
    if (fseeko(f, pos, SEEK_SET) != 0 || std::fread(c, 1, 8, f) != 8) break;
    const int64_t size = Le32(c + 4);
    if (std::memcmp(c, "fmt ", 4) == 0) {
      uint8_t fmt[40] = {};
      // Reads at most 40 bytes of the format chunk; the first 16 hold the basic fields, and 26 are
      // needed for an extensible sub-format tag at offset 24.
      const size_t n = std::fread(fmt, 1, static_cast<size_t>(std::min<int64_t>(size, 40)), f);
      if (n < 16) fail("Damaged format chunk");
      tag = Le16(fmt);
      channels = Le16(fmt + 2);
      rate = Le32(fmt + 4);
      blockAlign = Le16(fmt + 12);
      bits = Le16(fmt + 14);
      if (tag == 0xFFFE) {
        if (n < 26) fail("Damaged format chunk");
        tag = Le16(fmt + 24);  // first two bytes of the sub-format GUID
      }
      haveFmt = true;
    } else if (std::memcmp(c, "data", 4) == 0) {
      dataOffset = pos + 8;
      // The data size is clipped to the bytes the file actually holds, so a truncated file yields
      // a shorter length rather than reads past its end.
      dataSize = std::min<int64_t>(size, fileSize - dataOffset);
      // Stops at data only once fmt has been seen; a data chunk that comes before fmt keeps the
      // walk going until fmt is found.
      if (haveFmt) break;
    }
    // Chunks are padded to an even size: a chunk of size 17 at pos puts the next one at pos + 26.
    pos += 8 + size + (size & 1);
  }
  if (!haveFmt || dataOffset < 0) fail("No format or data chunk");
  const bool pcm = tag == 1 && (bits == 8 || bits == 16 || bits == 24 || bits == 32);
  const bool flt = tag == 3 && (bits == 32 || bits == 64);
  if (!(pcm || flt) || channels < 1 || channels > 2 || rate == 0 || rate > 1000000)
    fail("Unsupported wave format");
  const int sourceAlign = channels * bits / 8;
  // A declared block alignment smaller than the samples need is raised to channels * bits / 8,
  // e.g. 6 for stereo 24-bit; a larger one is kept, and its padding is skipped per frame.
  if (blockAlign < sourceAlign) blockAlign = sourceAlign;

  file_ = f;
  sourceTag_ = tag;
  sourceBits_ = bits;
  sourceBlockAlign_ = blockAlign;
  dataOffset_ = dataOffset;
  // Length counts source frames, e.g. 1200 data bytes at block alignment 6 give 200 frames.
  lengthSamples_ = std::max<int64_t>(0, dataSize) / blockAlign;
  position_ = 0;
  format_ = TWaveFormat{};
  format_.formatTag = 1;
  format_.channels = static_cast<uint16_t>(channels);
  format_.samplesPerSec = rate;
  // Delivered samples stay 8-bit only for 8-bit sources; every other width and float become
  // 16-bit.
  format_.bitsPerSample = static_cast<uint16_t>(bits == 8 ? 8 : 16);
  format_.blockAlign = static_cast<uint16_t>(channels * format_.bitsPerSample / 8);
  format_.avgBytesPerSec = rate * format_.blockAlign;
}

void TMMWave::SetPosition(int64_t samples) {
  std::lock_guard<std::recursive_mutex> g(lock_);
  position_ = std::clamp<int64_t>(samples, 0, lengthSamples_);
}

// Codec output is always interleaved 16-bit, so the source fields are set to match it.
void TMMWave::OpenCodec() {
  codec_ = OpenCodecReader(fileName_);
  const TCodecStream& s = codec_->Stream();
  codecPosition_ = 0;
  lengthSamples_ = s.length;
  position_ = 0;
  sourceTag_ = 1;
  sourceBits_ = 16;
  sourceBlockAlign_ = 2 * s.channels;
  format_ = TWaveFormat{};
  format_.formatTag = 1;
  format_.channels = static_cast<uint16_t>(s.channels);
  format_.samplesPerSec = s.rate;
  format_.bitsPerSample = 16;
  format_.blockAlign = static_cast<uint16_t>(2 * s.channels);
  format_.avgBytesPerSec = s.rate * format_.blockAlign;
}

int TMMWave::ReadCodec(uint8_t* buffer, int64_t frames) {
  if (frames <= 0) return 0;
  // The codec is sought only when SetPosition moved the position away from where the last read
  // ended.
  if (codecPosition_ != position_) {
    if (!codec_->Seek(position_)) return -1;
    codecPosition_ = position_;
  }
  // The samples go straight into the caller's buffer, which need not be aligned for int16.
  int16_t samples[4096];
  const int channels = format_.channels;
  // Whole frames per round, so the interleaved samples fit the 4096-sample buffer: 2048 frames for
  // stereo.
  const int64_t perRound = int64_t(std::size(samples)) / channels;
  int64_t done = 0;
  while (done < frames) {
    const int64_t got = codec_->Read(samples, std::min(perRound, frames - done));
    // An error after some frames were read still returns those bytes; -1 only when nothing was
    // read.
    if (got < 0) return done > 0 ? static_cast<int>(done * format_.blockAlign) : -1;
    if (got == 0) {
      // The data ends before the header said (a truncated file): the track ends here.
      lengthSamples_ = position_;
      break;
    }
    for (int64_t i = 0; i < got * channels; ++i) {
      const auto u = static_cast<uint16_t>(samples[i]);
      *buffer++ = static_cast<uint8_t>(u & 0xFF);
      *buffer++ = static_cast<uint8_t>(u >> 8);
    }
    done += got;
    position_ += got;
    codecPosition_ = position_;
  }
  return static_cast<int>(done * format_.blockAlign);
}

int TMMWave::Read(uint8_t* buffer, int count) {
  std::lock_guard<std::recursive_mutex> g(lock_);
  if (!IsOpen() || count < 0) return -1;
  const int outAlign = format_.blockAlign;
  // A count below one delivered frame, or a position at the end, gives 0 frames and so returns 0.
  int64_t frames = std::min<int64_t>(count / outAlign, lengthSamples_ - position_);
  if (codec_) return ReadCodec(buffer, frames);
  int written = 0;
  const int channels = format_.channels;
  while (frames > 0) {
    // Chunks are sized to fit scratch_: at block alignment 6 that is 8192 / 6 = 1365 frames.
    const int64_t chunk = std::min<int64_t>(frames, int64_t(sizeof scratch_) / sourceBlockAlign_);
    // Seeks for every chunk, from the position, so reads stay correct after SetPosition.
    if (fseeko(file_, dataOffset_ + position_ * sourceBlockAlign_, SEEK_SET) != 0) return -1;
    const size_t want = static_cast<size_t>(chunk * sourceBlockAlign_);
    if (std::fread(scratch_, 1, want, file_) != want) return -1;
    uint8_t* out = buffer + written;
    for (int64_t i = 0; i < chunk; ++i) {
      const uint8_t* in = scratch_ + i * sourceBlockAlign_;
      for (int ch = 0; ch < channels; ++ch) {
        // 8-bit data is unsigned and delivered byte for byte, one byte per sample.
        if (sourceBits_ == 8) {
          *out++ = in[ch];
          continue;
        }
        int16_t v;
        if (sourceTag_ == 3 && sourceBits_ == 32) {
          float fv;
          std::memcpy(&fv, in + 4 * ch, 4);
          v = FloatSampleTo16(fv);
        } else if (sourceTag_ == 3) {
          double dv;
          std::memcpy(&dv, in + 8 * ch, 8);
          v = FloatSampleTo16(dv);
        } else if (sourceBits_ == 16) {
          v = static_cast<int16_t>(Le16(in + 2 * ch));
        } else if (sourceBits_ == 24) {
          // Takes bytes 1 and 2 of each 24-bit sample and drops the low byte, so values are
          // truncated, not rounded.
          v = static_cast<int16_t>(Le16(in + 3 * ch + 1));  // the top 16 of 24 bits
        } else {
          v = static_cast<int16_t>(Le16(in + 4 * ch + 2));  // the top 16 of 32 bits
        }
        const auto u = static_cast<uint16_t>(v);
        *out++ = static_cast<uint8_t>(u & 0xFF);
        *out++ = static_cast<uint8_t>(u >> 8);
      }
    }
    written += static_cast<int>(chunk * outAlign);
    position_ += chunk;
    frames -= chunk;
  }
  return written;
}

}  // namespace vx
