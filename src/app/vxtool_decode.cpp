// vxtool decode: decodes a track (MPEG, WAV, FLAC, Ogg, Opus, AIFF, AAC, ALAC) through the track
// source the decks use and writes 16-bit little-endian PCM (WAV or raw), printing the stream
// facts as one JSON object.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <string>
#include <vector>

#include "app/vxtool.h"
#include "engine/vxmpeg.h"
#include "platform/audio/wav_writer.h"

namespace vx::tool {
namespace {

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
        "\"frameTime\": %d, \"timeMs\": %lld, \"mode\": \"%s\", \"format\": \"%s\"}\n",
        fmt->samplesPerSec, fmt->samplesPerSec, fmt->channels, totalFrames, source.FrameTime(),
        static_cast<long long>(source.Wave.LengthSamples() * 1000 /
                               std::max<uint32_t>(1, fmt->samplesPerSec)),
        fmt->channels == 1 ? "single channel" : "stereo", source.FormatName().c_str());
  } else {
    const TMMMpeg& m = source.Mpeg;
    std::printf(
        "{\"version\": %d, \"layer\": %d, \"sampleRate\": %d, \"playbackRate\": %d, "
        "\"channels\": %u, \"bitRate\": %d, \"vbr\": %s, \"frames\": %d, "
        "\"frameTime\": %d, \"timeMs\": %d, \"mode\": \"%s\", \"format\": \"MPEG\"}\n",
        m.Version(), m.Layer(), m.SampleRate(), m.PlayBackRate(), fmt->channels, m.BitRate(),
        m.VBR() ? "true" : "false", m.Frames(), m.FrameTime(), m.TimeMs(), ModeName(m.Mode()));
  }
  std::fflush(stdout);
  if (out.empty()) return 0;

  // Written as decoded, in large blocks: memory does not grow with the length of the track.
  audio::WavWriter writer;
  if (!writer.Open(out, fmt->channels, fmt->samplesPerSec, fmt->bitsPerSample, raw)) {
    std::cerr << "vxtool decode: " << writer.Error() << "\n";
    return 1;
  }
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
      // Wave data is read a frame at a time: the reader silences the end of the data relative
      // to each read, and the output must not depend on how the reads are cut.
      std::vector<uint8_t> buf(static_cast<size_t>(source.IsWave() ? frameBytes : 64 * frameBytes));
      long done = 0;
      while (want < 0 || done < want) {
        int ask = static_cast<int>(buf.size());
        if (want >= 0) ask = static_cast<int>(std::min<long>(ask, want - done));
        const int n = source.Read(buf.data(), ask, false);
        if (n <= 0) break;
        const bool endMark =
            n == 4 && std::all_of(buf.begin(), buf.begin() + 4, [](uint8_t b) { return b == 0; });
        // A short read is the end of the data; after the end a read yields 4 zero bytes.
        if (n < ask && endMark) break;
        if (!writer.Write(buf.data(), static_cast<size_t>(n))) break;
        done += n;
        if (n < ask) break;
      }
    } else {
      // Reverse reads of ten frames each: each read plays ten frames forward and leaves the
      // position about ten frames before where it started.
      std::vector<uint8_t> step(static_cast<size_t>(10 * frameBytes));
      while (remaining != 0) {
        const int n = source.Read(step.data(), static_cast<int>(step.size()), true);
        if (n <= 0) break;
        if (!writer.Write(step.data(), static_cast<size_t>(n))) break;
        if (remaining > 0) remaining = std::max(0L, remaining - 10);
      }
    }
  } catch (const std::exception& e) {
    writer.Close();
    std::cerr << "vxtool decode: " << e.what() << "\n";
    return 1;
  }
  if (!writer.Close()) {
    std::cerr << "vxtool decode: " << writer.Error() << "\n";
    return 1;
  }
  return 0;
}

}  // namespace vx::tool
