// TMMWave: the PCM reader of the track source. Reads RIFF/WAVE PCM (WAVE_FORMAT_PCM and
// WAVE_FORMAT_EXTENSIBLE) of 8 to 32 bits and IEEE float, mono or stereo, at any rate; 24-bit,
// 32-bit and float data are delivered as 16-bit PCM (the reported format says 16 bits).
// Any other file is handed to a codec reader (FLAC, Ogg Vorbis, Opus, AIFF, AAC, ALAC), which
// delivers 16-bit PCM the same way: positions and lengths count the decoded sample frames.
// Not thread safe by itself: callers hold ReaderLock() around a read (the track source does).
#pragma once

#include <cstdint>
#include <cstdio>
#include <mutex>
#include <stdexcept>
#include <string>

#include <memory>

#include "engine/codec_reader.h"
#include "trackdata/mmmpeg.h"

namespace vx {

class EMMWaveError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

class TMMWave {
 public:
  TMMWave() = default;
  ~TMMWave();
  TMMWave(const TMMWave&) = delete;
  TMMWave& operator=(const TMMWave&) = delete;

  const std::string& FileName() const { return fileName_; }
  void SetFileName(const std::string& name);  // closes; Open() opens the named file
  // Opens and parses the file; raises EMMWaveError when it is not a readable PCM wave file.
  void Open();
  void Close();
  bool IsOpen() const { return file_ != nullptr || codec_ != nullptr; }
  // The format's short name for the deck: "WAV" for RIFF wave files, else the codec's name.
  std::string FormatName() const;

  // The format delivered by Read (16 bits for sources wider than 16 bits or float).
  const TWaveFormat& PcmFormat() const { return format_; }
  int SourceFormatTag() const { return sourceTag_; }
  int SourceBits() const { return sourceBits_; }
  bool IsCodec() const { return codec_ != nullptr; }
  int64_t LengthSamples() const {  // sample frames
    std::lock_guard<std::recursive_mutex> g(lock_);
    return lengthSamples_;
  }
  int64_t Position() const {
    std::lock_guard<std::recursive_mutex> g(lock_);
    return position_;
  }
  void SetPosition(int64_t samples);
  // Reads up to `count` bytes of PCM in the delivered format (whole sample frames); returns
  // the bytes written, 0 at the end, -1 when the file cannot be read.
  int Read(uint8_t* buffer, int count);
  std::recursive_mutex& ReaderLock() { return lock_; }

 private:
  void OpenCodec();
  int ReadCodec(uint8_t* buffer, int64_t frames);

  std::string fileName_;
  FILE* file_ = nullptr;
  TWaveFormat format_;
  int sourceTag_ = 0;  // 1 PCM, 3 IEEE float (after resolving WAVE_FORMAT_EXTENSIBLE)
  int sourceBits_ = 0;
  int sourceBlockAlign_ = 0;
  int64_t dataOffset_ = 0;
  int64_t lengthSamples_ = 0;
  int64_t position_ = 0;
  mutable std::recursive_mutex lock_;
  uint8_t scratch_[8192];
  std::unique_ptr<TCodecReader> codec_;
  int64_t codecPosition_ = 0;  // where the codec reader stands (it may differ after a seek)
};

}  // namespace vx
