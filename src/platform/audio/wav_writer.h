// Writes PCM to a WAV (or headerless) file as it is produced, in large blocks, so that memory
// never grows with the length of what is written. The RIFF and data sizes are patched when the
// file is closed; a WAV file cannot hold more than 4 GB, and a write that would pass that limit
// is refused with a clear error instead of producing a file no reader accepts.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace vx::audio {

class WavWriter {
 public:
  // The most data bytes a WAV file can describe (its RIFF size is 32 bits and counts the
  // 36 header bytes after it).
  static constexpr uint64_t kMaxDataBytes = 0xFFFFFFFFull - 36;

  WavWriter() = default;
  ~WavWriter();
  WavWriter(const WavWriter&) = delete;
  WavWriter& operator=(const WavWriter&) = delete;

  // Creates `path`; `raw` writes the samples only. False (see error()) when it cannot.
  bool Open(const std::string& path, uint16_t channels, uint32_t sampleRate, uint16_t bitsPerSample,
            bool raw = false);
  // Appends; false when the file cannot take it (a write error, or the WAV size limit: then
  // nothing of this block is written and the file stays valid up to what was written before).
  bool Write(const void* data, size_t bytes);
  // Flushes, patches the header sizes and closes. False when any of that failed.
  bool Close();

  bool IsOpen() const { return file_ != nullptr; }
  uint64_t DataBytes() const { return dataBytes_; }
  const std::string& Error() const { return error_; }
  // Lowers the size limit (tests of the limit without writing 4 GB).
  void SetLimitForTest(uint64_t bytes) { limit_ = bytes; }

 private:
  bool Fail(const std::string& what);

  std::FILE* file_ = nullptr;
  std::string path_;
  bool raw_ = false;
  uint64_t dataBytes_ = 0;
  uint64_t limit_ = kMaxDataBytes;
  std::string error_;
  std::vector<char> buffer_;
};

}  // namespace vx::audio

namespace vx {

// A whole generated track at once: interleaved 16-bit samples of `channels` channels at `rate`
// Hz. False when the file cannot be written.
bool WriteWav16(const std::string& path, const std::vector<int16_t>& samples, int rate = 44100,
                int channels = 2);

}  // namespace vx
