// Fuzz target: arbitrary bytes as a FLAC, Ogg Vorbis, Opus, AIFF or M4A track (the seeds are
// small files of each kind; the first bytes choose the reader): open, read all, seek to
// samples forwards and backwards and read again, through the wave reader and the track source.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "engine/vxmpeg.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const std::string path = "/tmp/vx_fuzz_codec_" + std::to_string(getpid());
  FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) return 0;
  std::fwrite(data, 1, size, f);
  std::fclose(f);

  std::vector<uint8_t> buf(16384);
  try {
    vx::TMMWave w;
    w.SetFileName(path);
    w.Open();
    // A lying length must not make the read loop endless: reads stop at the data's end.
    for (int i = 0; i < 4096 && w.Read(buf.data(), 3001) > 0; ++i) {
    }
    const int64_t n = w.LengthSamples();
    for (const int64_t at : {n / 2, n / 7, n - 1, int64_t(0), n / 3 + 1}) {
      w.SetPosition(at);
      w.Read(buf.data(), static_cast<int>(buf.size()));
    }
  } catch (const vx::EMMWaveError&) {
  }
  try {
    vx::TVxMpegFile src;
    src.Open(path);
    src.SeekFrame(-2);
    src.Read(buf.data(), 4608, false);
    src.SeekFrame(src.Frames() / 2);
    src.Read(buf.data(), 4608, true);
    src.LeadingSilence();
  } catch (const vx::EMMWaveError&) {
  } catch (const vx::EMMMpegError&) {
  }
  return 0;
}
