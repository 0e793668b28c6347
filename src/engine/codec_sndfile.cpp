// FLAC, Opus and AIFF/AIFC through libsndfile. libsndfile seeks these formats to
// the exact sample itself (and removes the Opus pre-skip), so the reader only converts.
#include <sndfile.h>

#include <algorithm>
#include <vector>

#include "engine/codec_reader.h"
#include "engine/mmwave.h"
#include "trackdata/track_container.h"

namespace vx {
namespace {

class TSndFileReader final : public TCodecReader {
 public:
  explicit TSndFileReader(const std::string& fileName) : fileName_(fileName) {
    const TTrackContainer c = SniffTrackContainer(fileName);
    SF_INFO info{};
    file_ = sf_open(fileName.c_str(), SFM_READ, &info);
    if (!file_) {
      throw EMMWaveError("Damaged " + std::string(ContainerName(c)) + " file (" +
                         sf_strerror(nullptr) + "): " + fileName);
    }
    const int major = info.format & SF_FORMAT_TYPEMASK;
    const int sub = info.format & SF_FORMAT_SUBMASK;
    // libsndfile reads many more formats; only the ones our first-bytes check named are
    // taken, so that a file is never played as something other than what it says it is.
    if (major == SF_FORMAT_FLAC && c == TTrackContainer::Flac) {
      stream_.kind = TCodecKind::Flac;
    } else if (major == SF_FORMAT_OGG && sub == SF_FORMAT_OPUS && c == TTrackContainer::OggOpus) {
      stream_.kind = TCodecKind::Opus;
    } else if ((major == SF_FORMAT_AIFF) && c == TTrackContainer::Aiff) {
      stream_.kind = TCodecKind::Aiff;
    } else {
      sf_close(file_);
      throw EMMWaveError("Unsupported audio format: " + fileName);
    }
    // Lossy codecs and float data decode to float and are rounded here; integer data keeps
    // its top 16 bits.
    isFloat_ = sub == SF_FORMAT_OPUS || sub == SF_FORMAT_FLOAT || sub == SF_FORMAT_DOUBLE;
    stream_.channels = info.channels;
    stream_.rate = info.samplerate > 0 ? static_cast<uint32_t>(info.samplerate) : 0;
    stream_.length = info.frames;
    // libsndfile cannot tell the length of an Opus stream cut short (it reports none, or no
    // end): such a file is refused as damaged rather than played into nowhere.
    if (info.frames <= 0 || info.frames >= SF_COUNT_MAX / 2) {
      sf_close(file_);
      file_ = nullptr;
      throw EMMWaveError("Damaged " + std::string(ContainerName(c)) +
                         " file (its length is unknown): " + fileName);
    }
  }
  ~TSndFileReader() override {
    if (file_) sf_close(file_);
  }

  bool Seek(int64_t frame) override {
    position_ = frame;
    if (sf_seek(file_, frame, SEEK_SET) == frame) return true;
    // Should libsndfile lose its place (its Ogg seeks have done so), a fresh open finds it.
    return Reopen() && sf_seek(file_, frame, SEEK_SET) == frame;
  }

  int64_t Read(int16_t* out, int64_t frames) override {
    if (!file_) return -1;
    const int ch = stream_.channels;
    int64_t done = 0;
    bool retried = false;
    while (done < frames) {
      const int64_t want = std::min<int64_t>(frames - done, kChunk);
      int64_t got;
      int16_t* o = out + done * ch;
      if (isFloat_) {
        floats_.resize(static_cast<size_t>(kChunk * ch));
        got = sf_readf_float(file_, floats_.data(), want);
        for (int64_t i = 0; i < got * ch; ++i) o[i] = FloatSampleTo16(floats_[size_t(i)]);
      } else {
        // libsndfile hands integer data of more than 16 bits over as its top 16 bits.
        got = sf_readf_short(file_, o, want);
      }
      if (got <= 0) {
        // An end before the stream's length may be the same fault (libsndfile 1.2 ends Ogg
        // streams early after some seeks): tried once more from a fresh open.
        if (retried || position_ >= stream_.length || !Reopen() ||
            sf_seek(file_, position_, SEEK_SET) != position_)
          break;
        retried = true;
        continue;
      }
      done += got;
      position_ += got;
    }
    return done;
  }

 private:
  static const char* ContainerName(TTrackContainer c) {
    switch (c) {
      case TTrackContainer::Flac:
        return "FLAC";
      case TTrackContainer::Aiff:
        return "AIFF";
      case TTrackContainer::OggOpus:
        return "Opus";
      default:
        return "Ogg";
    }
  }

  bool Reopen() {
    sf_close(file_);
    SF_INFO info{};
    file_ = sf_open(fileName_.c_str(), SFM_READ, &info);
    return file_ != nullptr && info.channels == stream_.channels;
  }

  static constexpr int64_t kChunk = 4096;
  std::string fileName_;
  SNDFILE* file_ = nullptr;
  int64_t position_ = 0;
  bool isFloat_ = false;
  std::vector<float> floats_;
};

}  // namespace

std::unique_ptr<TCodecReader> OpenSndFileReader(const std::string& fileName) {
  return std::make_unique<TSndFileReader>(fileName);
}

}  // namespace vx
