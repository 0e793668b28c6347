// Short FLAC, Ogg Vorbis, Opus, AIFF, AAC and ALAC files made at test time from sox tones with
// the formats' own encoders, and the same files decoded by the reference decoders (flac,
// oggdec, opusdec, sox, ffmpeg) into raw 16- or 24-bit little-endian PCM beside them. Made
// once per build into the build tree (test programs run one process per test), under a lock.
#pragma once

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "mpeg_fixtures.h"

namespace vx::test {

// One generated track: how it is made, how the reference decodes it, what it should hold.
struct CodecCase {
  const char* file;
  const char* source;     // sox synth arguments of the source wave (rate, channels, bits, length)
  const char* encode;     // %1$s the source wave, %2$s the track
  const char* reference;  // %1$s the track, %2$s the raw reference output
  int referenceBits;      // 16, or 24 (the reader keeps the top 16 bits)
  const char* format;     // the format name the track source reports
  uint32_t rate;
  int channels;
  int64_t frames;  // the source's length: the track's own samples, no delay or padding
  // After a seek: libopus restarts from its pre-roll and converges to within float rounding
  // of the continuous decode, which the rounding to 16 bits can turn into 1 LSB.
  int seekTolerance = 0;
};

inline const std::vector<CodecCase>& CodecCases() {
  static const std::vector<CodecCase> cases = {
      {"tone.flac", "-r 44100 -c 2 -b 16 %s synth 2 sine 100-8000 sine 440 vol 0.5",
       "flac -s -f '%1$s' -o '%2$s'",
       "flac -s -d -f --force-raw-format --endian=little --sign=signed '%1$s' -o '%2$s'", 16,
       "FLAC", 44100, 2, 88200},
      {"hires.flac", "-r 96000 -c 2 -b 24 %s synth 1 sine 300-9000 sine 550 vol 0.6",
       "flac -s -f '%1$s' -o '%2$s'",
       "flac -s -d -f --force-raw-format --endian=little --sign=signed '%1$s' -o '%2$s'", 24,
       "FLAC", 96000, 2, 96000},
      {"top.flac", "-r 192000 -c 1 -b 16 %s synth 0.5 sine 1000-30000 vol 0.5",
       "flac -s -f '%1$s' -o '%2$s'",
       "flac -s -d -f --force-raw-format --endian=little --sign=signed '%1$s' -o '%2$s'", 16,
       "FLAC", 192000, 1, 96000},
      {"tone.ogg", "-r 44100 -c 2 -b 16 %s synth 2 sine 100-8000 sine 440 vol 0.5",
       "oggenc -Q '%1$s' -o '%2$s'", "oggdec -Q -R '%1$s' -o '%2$s'", 16, "Ogg", 44100, 2, 88200},
      {"tone.opus", "-r 48000 -c 2 -b 16 %s synth 2 sine 100-8000 sine 440 vol 0.5",
       "opusenc --quiet '%1$s' '%2$s'",
       "opusdec --quiet --rate 48000 --no-dither '%1$s' '%2$s.wav' && sox '%2$s.wav' -t raw '%2$s'",
       16, "Opus", 48000, 2, 96000, 1},
      {"tone.aiff", "-r 44100 -c 2 -b 16 %s synth 2 sine 100-8000 sine 440 vol 0.5",
       "sox '%1$s' '%2$s'", "sox '%1$s' -t raw -e signed -b 16 -L '%2$s'", 16, "AIFF", 44100, 2,
       88200},
      {"hires.aif", "-r 88200 -c 1 -b 24 %s synth 1 sine 300-9000 vol 0.6", "sox '%1$s' '%2$s'",
       "sox '%1$s' -t raw -e signed -b 24 -L '%2$s'", 24, "AIFF", 88200, 1, 88200},
      {"tone.m4a", "-r 44100 -c 2 -b 16 %s synth 2 sine 100-8000 sine 440 vol 0.5",
       "ffmpeg -v error -y -i '%1$s' -c:a aac -aac_pns 0 -b:a 192k '%2$s'",
       "ffmpeg -v error -y -i '%1$s' -f s16le '%2$s'", 16, "AAC", 44100, 2, 88200},
      {"mono48.m4a", "-r 48000 -c 1 -b 16 %s synth 2 sine 200-6000 vol 0.5",
       "ffmpeg -v error -y -i '%1$s' -c:a aac -aac_pns 0 '%2$s'",
       "ffmpeg -v error -y -i '%1$s' -f s16le '%2$s'", 16, "AAC", 48000, 1, 96000},
      {"lossless.m4a", "-r 44100 -c 2 -b 16 %s synth 2 sine 100-8000 sine 440 vol 0.5",
       "ffmpeg -v error -y -i '%1$s' -c:a alac '%2$s'",
       "ffmpeg -v error -y -i '%1$s' -f s16le '%2$s'", 16, "ALAC", 44100, 2, 88200},
  };
  return cases;
}

class CodecFixtures {
 public:
  static const CodecFixtures& Get() {
    static const CodecFixtures f;
    return f;
  }
  std::string Path(const std::string& name) const { return dir_ + "/" + name; }
  // A folder of this process's own for files a test makes from the fixtures.
  std::string Scratch(const std::string& name) const { return scratch_ + "/" + name; }
  std::string ReferencePath(const CodecCase& c) const { return Path(c.file) + ".ref"; }
  // Whole-file reference samples, cut to 16 bits as the reader cuts them.
  std::vector<int16_t> Reference(const CodecCase& c) const {
    const std::vector<uint8_t> raw = ReadAllBytes(ReferencePath(c));
    std::vector<int16_t> s;
    const size_t step = c.referenceBits / 8;
    for (size_t i = 0; i + step <= raw.size(); i += step)
      s.push_back(static_cast<int16_t>(raw[i + step - 2] | (raw[i + step - 1] << 8)));
    return s;
  }
  bool ok = false;

 private:
  CodecFixtures() {
    std::string recipe;
    for (const CodecCase& c : CodecCases())
      recipe += std::string(c.file) + c.source + c.encode + c.reference;
    dir_ = std::string(VINYRA_BUILD_DIR) + "/test-cache/codec-" +
           std::to_string(std::hash<std::string>{}(recipe) % 1000000007);
    std::error_code ec;
    std::filesystem::create_directories(dir_, ec);
    const int lock = open((dir_ + ".lock").c_str(), O_CREAT | O_RDWR, 0644);
    if (lock >= 0) flock(lock, LOCK_EX);
    if (!std::filesystem::exists(dir_ + "/complete")) Make();
    if (lock >= 0) close(lock);
    ok = std::filesystem::exists(dir_ + "/complete");
    char tmpl[] = "/tmp/vx_codec_XXXXXX";
    scratch_ = mkdtemp(tmpl) ? tmpl : "/tmp";
  }
  void Make() {
    bool made = true;
    for (const CodecCase& c : CodecCases()) {
      const std::string src = Path(c.file) + ".src.wav";
      const std::string track = Path(c.file);
      char synth[512], enc[1024], ref[1024];
      std::snprintf(synth, sizeof synth, c.source, ("'" + src + "'").c_str());
      std::snprintf(enc, sizeof enc, c.encode, src.c_str(), track.c_str());
      std::snprintf(ref, sizeof ref, c.reference, track.c_str(), ReferencePath(c).c_str());
      for (const std::string& cmd :
           {"sox -n " + std::string(synth), std::string(enc), std::string(ref)}) {
        if (std::system((cmd + " >/dev/null 2>&1").c_str()) != 0) made = false;
      }
    }
    if (made) std::fclose(std::fopen((dir_ + "/complete").c_str(), "w"));
  }
  ~CodecFixtures() {
    std::error_code ec;
    if (scratch_.rfind("/tmp/vx_codec_", 0) == 0) std::filesystem::remove_all(scratch_, ec);
  }
  std::string scratch_;
  std::string dir_;
};

}  // namespace vx::test
