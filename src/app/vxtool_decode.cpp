// vxtool decode: decodes a track through the track source the decks use and writes 16-bit
// little-endian PCM (WAV or raw), printing the stream facts as one JSON object.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <string>
#include <vector>

#include "app/vxtool.h"
#include "engine/vxmpeg.h"

namespace vx::tool {
namespace {

void PutLe32(std::string& s, uint32_t v) {
  for (int i = 0; i < 4; ++i) s.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
}
void PutLe16(std::string& s, uint16_t v) {
  s.push_back(static_cast<char>(v & 0xFF));
  s.push_back(static_cast<char>(v >> 8));
}

std::string WavHeader(const TWaveFormat& f, uint32_t dataBytes) {
  std::string h = "RIFF";
  PutLe32(h, 36 + dataBytes);
  h += "WAVEfmt ";
  PutLe32(h, 16);
  PutLe16(h, 1);
  PutLe16(h, f.channels);
  PutLe32(h, f.samplesPerSec);
  PutLe32(h, f.avgBytesPerSec);
  PutLe16(h, f.blockAlign);
  PutLe16(h, f.bitsPerSample);
  h += "data";
  PutLe32(h, dataBytes);
  return h;
}

const char* ModeName(TSampleMode m) {
  switch (m) {
    case smStereo:
      return "stereo";
    case smJointStereo:
      return "joint stereo";
    case smDualChannel:
      return "dual channel";
    default:
      return "single channel";
  }
}

int Usage() {
  std::cerr << "usage: vxtool decode FILE [-o OUT.wav | --raw OUT.pcm] [--seek FRAME] "
               "[--frames N] [--channel-mode both|left|right|downmix] [--reverse]\n";
  return 2;
}

}  // namespace

int Decode(const Args& args) {
  std::string in, out;
  bool raw = false, reverse = false, haveSeek = false;
  int seek = 0;
  long frames = -1;
  TChannelMode mode = cmBoth;
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    auto next = [&](std::string& v) {
      if (i + 1 >= args.size()) return false;
      v = args[++i];
      return true;
    };
    std::string v;
    try {
      if (a == "-o" || a == "--raw") {
        if (!next(out)) return Usage();
        raw = a == "--raw";
      } else if (a == "--seek") {
        if (!next(v)) return Usage();
        seek = std::stoi(v);
        haveSeek = true;
      } else if (a == "--frames") {
        if (!next(v)) return Usage();
        frames = std::stol(v);
      } else if (a == "--channel-mode") {
        if (!next(v)) return Usage();
        if (v == "both")
          mode = cmBoth;
        else if (v == "left")
          mode = cmLeft;
        else if (v == "right")
          mode = cmRight;
        else if (v == "downmix")
          mode = cmDownMix;
        else
          return Usage();
      } else if (a == "--reverse") {
        reverse = true;
      } else if (!a.empty() && a[0] == '-') {
        return Usage();
      } else if (in.empty()) {
        in = a;
      } else {
        return Usage();
      }
    } catch (const std::exception&) {
      return Usage();
    }
  }
  if (in.empty()) return Usage();

  TVxMpegFile source;
  try {
    source.Mpeg.SetChannelMode(mode);  // takes effect when the file is opened
    source.Open(in);
  } catch (const std::exception& e) {
    std::cerr << "vxtool decode: " << e.what() << "\n";
    return 1;
  }
  const TWaveFormat* fmt = source.WaveFormat();
  if (!fmt) {
    std::cerr << "vxtool decode: no audio in " << in << "\n";
    return 1;
  }
  const int totalFrames = source.Frames();
  if (source.IsWave()) {
    std::printf(
        "{\"version\": 0, \"layer\": 0, \"sampleRate\": %u, \"playbackRate\": %u, "
        "\"channels\": %u, \"bitRate\": 0, \"vbr\": false, \"frames\": %d, "
        "\"frameTime\": %d, \"timeMs\": %lld, \"mode\": \"%s\"}\n",
        fmt->samplesPerSec, fmt->samplesPerSec, fmt->channels, totalFrames, source.FrameTime(),
        static_cast<long long>(source.Wave.LengthSamples() * 1000 /
                               std::max<uint32_t>(1, fmt->samplesPerSec)),
        fmt->channels == 1 ? "single channel" : "stereo");
  } else {
    const TMMMpeg& m = source.Mpeg;
    std::printf(
        "{\"version\": %d, \"layer\": %d, \"sampleRate\": %d, \"playbackRate\": %d, "
        "\"channels\": %u, \"bitRate\": %d, \"vbr\": %s, \"frames\": %d, "
        "\"frameTime\": %d, \"timeMs\": %d, \"mode\": \"%s\"}\n",
        m.Version(), m.Layer(), m.SampleRate(), m.PlayBackRate(), fmt->channels, m.BitRate(),
        m.VBR() ? "true" : "false", m.Frames(), m.FrameTime(), m.TimeMs(), ModeName(m.Mode()));
  }
  std::fflush(stdout);
  if (out.empty()) return 0;

  std::string pcm;
  try {
    if (!haveSeek) seek = reverse ? totalFrames : 0;
    source.SeekFrame(seek);
    const int frameBytes =
        source.IsWave()
            ? static_cast<int>(std::lround(0.026 * fmt->samplesPerSec)) * fmt->blockAlign
            : ((source.Mpeg.Layer() == 3 && source.Mpeg.Version() == 0) ? 576 : 1152) *
                  fmt->blockAlign;
    long remaining = frames >= 0 ? frames : -1;
    if (!reverse) {
      const long want = remaining >= 0 ? remaining * frameBytes : -1;
      std::vector<uint8_t> buf(source.IsWave() ? static_cast<size_t>(frameBytes) : 288);
      while (want < 0 || static_cast<long>(pcm.size()) < want) {
        int ask = static_cast<int>(buf.size());
        if (want >= 0) ask = static_cast<int>(std::min<long>(ask, want - long(pcm.size())));
        const int n = source.Read(buf.data(), ask, false);
        if (n <= 0) break;
        const bool endMark =
            n == 4 && std::all_of(buf.begin(), buf.begin() + 4, [](uint8_t b) { return b == 0; });
        if (n < ask) {
          // A short read is the end of the data; after the end a read yields 4 zero bytes.
          if (!endMark) pcm.append(reinterpret_cast<const char*>(buf.data()), size_t(n));
          break;
        }
        pcm.append(reinterpret_cast<const char*>(buf.data()), static_cast<size_t>(n));
      }
    } else {
      // Reverse reads of ten frames each: each read plays ten frames forward and leaves the
      // position about ten frames before where it started.
      std::vector<uint8_t> step(static_cast<size_t>(10 * frameBytes));
      while (remaining != 0) {
        const int n = source.Read(step.data(), static_cast<int>(step.size()), true);
        if (n <= 0) break;
        pcm.append(reinterpret_cast<const char*>(step.data()), static_cast<size_t>(n));
        if (remaining > 0) remaining = std::max(0L, remaining - 10);
      }
    }
  } catch (const std::exception& e) {
    std::cerr << "vxtool decode: " << e.what() << "\n";
    return 1;
  }
  FILE* f = std::fopen(out.c_str(), "wb");
  if (!f) {
    std::cerr << "vxtool decode: cannot write " << out << "\n";
    return 1;
  }
  if (!raw) {
    const std::string h = WavHeader(*fmt, static_cast<uint32_t>(pcm.size()));
    std::fwrite(h.data(), 1, h.size(), f);
  }
  std::fwrite(pcm.data(), 1, pcm.size(), f);
  const bool ok = std::fclose(f) == 0;
  if (!ok) std::cerr << "vxtool decode: cannot write " << out << "\n";
  return ok ? 0 : 1;
}

}  // namespace vx::tool
