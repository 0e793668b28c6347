// Fuzz target: arbitrary bytes as an MPEG file (open, analyse, decode, seek, decode again) and
// as single frames for the frame decoder.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "trackdata/mmmpeg.h"

namespace {

// Built once per process and named by the process id, so fuzzing processes running side by side
// never overwrite each other's input file.
const std::string& TempPath() {
  static const std::string p = "/tmp/vx_fuzz_mpeg_" + std::to_string(getpid()) + ".bin";
  return p;
}

// Reads at most maxReads times and stops as soon as a read returns four bytes or fewer, so an end
// or a failure ends the loop early.
void DecodeSome(vx::TMpegStream* s, int maxReads) {
  uint8_t buf[4608];
  for (int i = 0; i < maxReads; ++i) {
    const int n = vx::mmmpeg::Read(s, buf, sizeof buf);
    if (n <= 4) break;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FILE* f = std::fopen(TempPath().c_str(), "wb");
  if (!f) return 0;
  std::fwrite(data, 1, size, f);
  std::fclose(f);

  // The first byte drives three choices: bits 0-1 the stream's channel mode, the value mod 7 the
  // first seek target, and bits 2-3 the frame decoder's channel mode. For example 0x0E gives mode
  // 2, seek 0 and decoder mode 3; empty input uses 0 for all three.
  const uint8_t selector = size ? data[0] : 0;
  vx::TMpegStream* s = vx::mmmpeg::Create(nullptr, nullptr);
  try {
    vx::mmmpeg::SetChannelMode(s, static_cast<vx::TChannelMode>(selector & 3));
    if (vx::mmmpeg::Open(s, TempPath()) == 0) {
      vx::TMpegInfo info;
      vx::mmmpeg::GetInfo(s, info);
      if (vx::mmmpeg::Start(s) == 0) {
        DecodeSome(s, 64);
        vx::mmmpeg::Seek(s, selector % 7);
        DecodeSome(s, 8);
        vx::mmmpeg::Seek(s, info.Frames / 2);
        DecodeSome(s, 8);
        // 1 << 20 is 1048576 frames, far past the end of any small input.
        vx::mmmpeg::Seek(s, 1 << 20);
        DecodeSome(s, 4);
      }
    }
  } catch (const vx::EMMMpegError&) {
  }
  // Outside the try, so the stream is freed even after a decoder error.
  vx::mmmpeg::Free(s);

  // The frame decoder alone on every header-looking position.
  vx::mpeg::TFrameDecoder dec;
  std::vector<int16_t> out(vx::mpeg::kMaxSamplesPerFrame * 2);
  std::vector<uint8_t> frame(vx::mpeg::kMaxFrameBytes + 8);
  int decoded = 0;
  // Every byte offset is tried as a big-endian header word, and at most 16 frames are decoded so
  // that long inputs stay fast.
  for (size_t pos = 0; pos + 4 <= size && decoded < 16; ++pos) {
    const uint32_t w = (uint32_t(data[pos]) << 24) | (uint32_t(data[pos + 1]) << 16) |
                       (uint32_t(data[pos + 2]) << 8) | data[pos + 3];
    vx::mpeg::THeader h;
    if (!h.Parse(w)) continue;
    const int fs = h.FrameSize();
    // Frames shorter than a header, larger than the buffer or running past the input's end are
    // skipped.
    if (fs < 4 || fs > vx::mpeg::kMaxFrameBytes || pos + size_t(fs) > size) continue;
    std::copy(data + pos, data + pos + fs, frame.begin());
    int channels = 0;
    try {
      dec.Decode(h, frame.data(), fs, static_cast<vx::TChannelMode>((selector >> 2) & 3),
                 out.data(), channels);
      vx::mpeg::TFrameDecoder::CheckCrc(h, frame.data(), fs);
    } catch (const vx::EMMMpegError&) {
    }
    ++decoded;
  }
  return 0;
}
