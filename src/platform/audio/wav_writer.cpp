/*
 * Streams PCM to a file through a 1 MB stdio buffer. Open writes a 44-byte WAV header with zero
 * sizes, Write counts the data bytes it appends, and Close patches the two size fields. Fail
 * records only the first error, so Error() names the cause rather than a later consequence.
 * WriteWav16 chains Open, Write and Close for a whole buffer of 16-bit samples.
 */
#include "platform/audio/wav_writer.h"

#include <cerrno>
#include <cstring>

namespace vx::audio {

namespace {

constexpr size_t kBlockBytes = size_t{1} << 20;

// Appends the low `bytes` bytes of v, least significant first, as RIFF requires; 16 with 4 bytes
// gives 10 00 00 00.
void PutLe(std::string& s, uint32_t v, int bytes) {
  for (int i = 0; i < bytes; ++i) s.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
}

std::string Header(uint16_t channels, uint32_t rate, uint16_t bits, uint32_t dataBytes) {
  // Bytes per frame, rounding bits up to whole bytes: 2 channels of 16 bits give 4, so 44100 Hz
  // gives a byte rate of 176400.
  const uint16_t align = static_cast<uint16_t>(channels * ((bits + 7) / 8));
  std::string h = "RIFF";
  PutLe(h, 36 + dataBytes, 4);
  h += "WAVEfmt ";
  PutLe(h, 16, 4);
  PutLe(h, 1, 2);
  PutLe(h, channels, 2);
  PutLe(h, rate, 4);
  PutLe(h, rate * align, 4);
  PutLe(h, align, 2);
  PutLe(h, bits, 2);
  h += "data";
  PutLe(h, dataBytes, 4);
  return h;
}

}  // namespace

WavWriter::~WavWriter() {
  if (file_) Close();
}

bool WavWriter::Fail(const std::string& what) {
  if (error_.empty()) error_ = path_ + ": " + what;
  return false;
}

bool WavWriter::Open(const std::string& path, uint16_t channels, uint32_t sampleRate,
                     uint16_t bitsPerSample, bool raw) {
  if (file_) Close();
  path_ = path;
  raw_ = raw;
  dataBytes_ = 0;
  error_.clear();
  file_ = std::fopen(path.c_str(), "wb");
  if (!file_) return Fail(std::string("cannot write: ") + std::strerror(errno));
  buffer_.resize(kBlockBytes);
  // setvbuf must come before any output on the stream; buffer_ outlives the stream because the
  // destructor body closes it before members are destroyed.
  std::setvbuf(file_, buffer_.data(), _IOFBF, buffer_.size());
  if (!raw_) {
    // Sizes stay zero until Close() knows them.
    const std::string h = Header(channels, sampleRate, bitsPerSample, 0);
    if (std::fwrite(h.data(), 1, h.size(), file_) != h.size())
      return Fail(std::string("cannot write: ") + std::strerror(errno));
  }
  return true;
}

bool WavWriter::Write(const void* data, size_t bytes) {
  if (!file_) return Fail("not open");
  // Checked before fwrite, so a refused block leaves nothing partial; raw output has no size field
  // and therefore no limit.
  if (!raw_ && dataBytes_ + bytes > limit_)
    return Fail("a WAV file cannot hold more than 4 GB of samples");
  if (bytes > 0 && std::fwrite(data, 1, bytes, file_) != bytes)
    return Fail(std::string("cannot write: ") + std::strerror(errno));
  dataBytes_ += bytes;
  return true;
}

bool WavWriter::Close() {
  if (!file_) return false;
  // An earlier failed Write makes Close return false even when closing itself succeeds.
  bool ok = error_.empty();
  if (std::fflush(file_) != 0) ok = Fail(std::string("cannot write: ") + std::strerror(errno));
  if (!raw_) {
    const uint32_t data = static_cast<uint32_t>(dataBytes_);
    std::string riff, size;
    PutLe(riff, 36 + data, 4);
    PutLe(size, data, 4);
    // A pipe or terminal cannot be rewound: its header keeps the zero sizes (as streaming
    // WAV writers do) and readers take the data to its end.
    if (std::fseek(file_, 4, SEEK_SET) == 0) {
      // Offset 4 is the RIFF size and offset 40 the data size in the 44-byte header.
      if (std::fwrite(riff.data(), 1, 4, file_) != 4 || std::fseek(file_, 40, SEEK_SET) != 0 ||
          std::fwrite(size.data(), 1, 4, file_) != 4 || std::fflush(file_) != 0)
        ok = Fail(std::string("cannot write: ") + std::strerror(errno));
    }
  }
  if (std::fclose(file_) != 0) ok = Fail(std::string("cannot write: ") + std::strerror(errno));
  file_ = nullptr;
  return ok;
}

}  // namespace vx::audio

namespace vx {

bool WriteWav16(const std::string& path, const std::vector<int16_t>& samples, int rate,
                int channels) {
  audio::WavWriter w;
  if (!w.Open(path, static_cast<uint16_t>(channels), static_cast<uint32_t>(rate), 16)) return false;
  const bool written = w.Write(samples.data(), samples.size() * sizeof(int16_t));
  // Close runs even after a failed Write so the file is not left open; both results must be true.
  return w.Close() && written;
}

}  // namespace vx
