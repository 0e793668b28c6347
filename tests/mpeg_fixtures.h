// Short MPEG and wave files made at test time with sox, lame and twolame in a temporary
// folder (once per test program), and decoding with libmpg123 for differential checks.
#pragma once

#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#if __has_include(<mpg123.h>)
#include <mpg123.h>
// Defined only when the mpg123 header is found; DecodeWithMpg123 exists only then.
#define VX_HAVE_MPG123 1
#endif

namespace vx::test {

// Reads the whole file in 64 KiB chunks and returns an empty vector if the file cannot be opened.
inline std::vector<uint8_t> ReadAllBytes(const std::string& path) {
  std::vector<uint8_t> data;
  if (FILE* f = std::fopen(path.c_str(), "rb")) {
    uint8_t buf[65536];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) data.insert(data.end(), buf, buf + n);
    std::fclose(f);
  }
  return data;
}

class MpegFixtures {
 public:
  // A function-local static, so the files are made once per program, on the first call.
  static const MpegFixtures& Get() {
    static const MpegFixtures f;
    return f;
  }
  std::string Path(const std::string& name) const { return dir_ + "/" + name; }
  const std::string& Dir() const { return dir_; }
  // Turns false if any command exits with non-zero status; tests should check it before using the
  // files.
  bool ok = true;

 private:
  MpegFixtures() {
    char tmpl[] = "/tmp/vx_mpeg_XXXXXX";
    // mkdtemp fills in the X's of tmpl in place; if it fails, the files go straight into /tmp.
    dir_ = mkdtemp(tmpl) ? tmpl : "/tmp";
    const std::string d = dir_;
    const char* cmds[] = {
        // Music-like material: a sweep over a steady tone, and steps that force short blocks.
        "sox -n -r 44100 -c 2 -b 16 '%s/src.wav' synth 3 sine 100-8000 sine 440 vol 0.5",
        "sox -n -r 44100 -c 2 -b 16 '%s/steps.wav' synth 3 square 5 sine 1000 vol 0.4",
        "sox -n -r 44100 -c 1 -b 16 '%s/mono.wav' synth 3 sine 200-6000 vol 0.5",
        "lame --quiet -b 128 '%s/src.wav' '%s/cbr128.mp3'",
        "lame --quiet -b 320 '%s/src.wav' '%s/cbr320.mp3'",
        "lame --quiet -V 2 '%s/steps.wav' '%s/vbr.mp3'",
        "lame --quiet -m j -b 128 '%s/steps.wav' '%s/joint_short.mp3'",
        "lame --quiet -m m -b 64 '%s/mono.wav' '%s/mono.mp3'",
        "lame --quiet --resample 22.05 -b 64 '%s/src.wav' '%s/lsf22.mp3'",
        "twolame --quiet -b 192 '%s/src.wav' '%s/layer2.mp2'",
    };
    for (const char* c : cmds) {
      char buf[1024];
      // Each command has one or two %s, and both get the folder; a surplus argument is ignored.
      std::snprintf(buf, sizeof buf, c, d.c_str(), d.c_str());
      const std::string cmd = std::string(buf) + " >/dev/null 2>&1";
      if (std::system(cmd.c_str()) != 0) ok = false;
    }
  }
  ~MpegFixtures() {
    std::error_code ec;
    // Removes only a folder that mkdtemp made, never the /tmp fallback.
    if (dir_.rfind("/tmp/vx_mpeg_", 0) == 0) std::filesystem::remove_all(dir_, ec);
  }
  std::string dir_;
};

#ifdef VX_HAVE_MPG123
// Whole file through libmpg123 without gapless trimming, 16-bit interleaved.
inline std::vector<int16_t> DecodeWithMpg123(const std::string& path, int* channelsOut = nullptr,
                                             long* rateOut = nullptr) {
  std::vector<int16_t> out;
  int err = 0;
  mpg123_handle* mh = mpg123_new(nullptr, &err);
  if (!mh) return out;
  // Gapless trimming is turned off, so the output keeps the encoder's delay and padding.
  mpg123_param(mh, MPG123_REMOVE_FLAGS, MPG123_GAPLESS, 0.0);
  mpg123_param(mh, MPG123_ADD_FLAGS, MPG123_QUIET, 0.0);
  // Only signed 16-bit output is accepted, at every rate mpg123 supports, mono or stereo.
  mpg123_format_none(mh);
  const long* rates = nullptr;
  size_t nrates = 0;
  mpg123_rates(&rates, &nrates);
  for (size_t i = 0; i < nrates; ++i)
    mpg123_format(mh, rates[i], MPG123_MONO | MPG123_STEREO, MPG123_ENC_SIGNED_16);
  if (mpg123_open(mh, path.c_str()) == MPG123_OK) {
    long rate = 0;
    int channels = 0, enc = 0;
    mpg123_getformat(mh, &rate, &channels, &enc);
    if (channelsOut) *channelsOut = channels;
    if (rateOut) *rateOut = rate;
    unsigned char buf[16384];
    size_t done = 0;
    int r;
    do {
      r = mpg123_read(mh, buf, sizeof buf, &done);
      const auto* s = reinterpret_cast<const int16_t*>(buf);
      // done counts bytes, so two make one sample.
      out.insert(out.end(), s, s + done / 2);
    } while (r == MPG123_OK || r == MPG123_NEW_FORMAT);
    mpg123_close(mh);
  }
  mpg123_delete(mh);
  return out;
}
#endif

}  // namespace vx::test
