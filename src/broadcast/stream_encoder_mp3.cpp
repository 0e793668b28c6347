// MP3 by LAME, constant bit rate, joint stereo, no tag frames: a listener may join at any
// frame, so nothing at the start may be needed later.
#include <lame/lame.h>

#include "broadcast/stream_encoder.h"

namespace vx::broadcast {

namespace {

// LAME's own quality scale (0 best, 9 fastest). 7 keeps two streams and the decks well
// inside one core's share; at 128 kbit/s and up the difference is hard to hear.
constexpr int kLameQuality = 7;
// What an MP3 decoder adds before the encoder's own delay.
constexpr int kDecoderDelay = 529;

class Mp3Encoder final : public StreamEncoder {
 public:
  explicit Mp3Encoder(lame_global_flags* lame) : lame_(lame) {}
  ~Mp3Encoder() override { lame_close(lame_); }

  bool encode(const int16_t* frames, size_t count, std::vector<uint8_t>& out) override {
    // LAME's own bound for the worst case of one call.
    const size_t room = count + count / 4 + 7200;
    const size_t at = out.size();
    out.resize(at + room);
    const int n =
        lame_encode_buffer_interleaved(lame_, const_cast<short*>(frames), static_cast<int>(count),
                                       out.data() + at, static_cast<int>(room));
    if (n < 0) {
      out.resize(at);
      error_ = "the MP3 encoder failed (" + std::to_string(n) + ")";
      return false;
    }
    out.resize(at + static_cast<size_t>(n));
    return true;
  }
  bool carriesTitle() const override { return false; }
  void setTitle(const std::string&, std::vector<uint8_t>&) override {}
  int delayFrames() const override { return lame_get_encoder_delay(lame_) + kDecoderDelay; }

 private:
  lame_global_flags* lame_;
};

}  // namespace

std::unique_ptr<StreamEncoder> MakeMp3Encoder(int bitrateKbps, std::string& error) {
  lame_global_flags* lame = lame_init();
  if (!lame) {
    error = "the MP3 encoder cannot start";
    return nullptr;
  }
  lame_set_in_samplerate(lame, 44100);
  lame_set_out_samplerate(lame, 44100);
  lame_set_num_channels(lame, 2);
  lame_set_mode(lame, JOINT_STEREO);
  lame_set_brate(lame, bitrateKbps);
  lame_set_VBR(lame, vbr_off);
  lame_set_quality(lame, kLameQuality);
  lame_set_bWriteVbrTag(lame, 0);
  if (lame_init_params(lame) < 0) {
    lame_close(lame);
    error = "the MP3 encoder refuses " + std::to_string(bitrateKbps) + " kbit/s";
    return nullptr;
  }
  return std::make_unique<Mp3Encoder>(lame);
}

}  // namespace vx::broadcast
