// Fuzz target: arbitrary bytes as a track file for the track source (wave reader, or the MPEG
// decoder when the bytes look like MPEG): open, frame view, seeks, forward and reverse reads.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "engine/vxmpeg.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const std::string path = "/tmp/vx_fuzz_wave_" + std::to_string(getpid()) + ".wav";
  FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) return 0;
  std::fwrite(data, 1, size, f);
  std::fclose(f);

  std::vector<uint8_t> buf(20000);
  {
    vx::TMMWave w;
    w.SetFileName(path);
    try {
      w.Open();
      while (w.Read(buf.data(), 997) > 0) {
      }
      w.SetPosition(w.LengthSamples() / 3);
      w.Read(buf.data(), static_cast<int>(buf.size()));
      w.SetPosition(-5);
      w.Read(buf.data(), 3);
    } catch (const vx::EMMWaveError&) {
    }
  }
  try {
    vx::TVxMpegFile src;
    src.Open(path);
    const int frames = src.Frames();
    src.SeekFrame(-3);
    src.Read(buf.data(), 4608, false);
    src.SeekFrame(frames / 2);
    src.Read(buf.data(), 4608, true);
    src.SeekFrame(frames);
    src.Read(buf.data(), 4608, false);
    src.LeadingSilence();
  } catch (const vx::EMMWaveError&) {
  } catch (const vx::EMMMpegError&) {
  }
  return 0;
}
