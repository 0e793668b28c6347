// Opus in Ogg through libopusenc, which also takes the mix from 44.1 to Opus's 48 kHz. A new
// title chains a new logical stream with its comments, as for Vorbis.
#include <opus/opusenc.h>

#include "broadcast/stream_encoder.h"

namespace vx::broadcast {

namespace {

// Pages leave the muxer at most 200 ms after their audio (libopusenc's default is a second),
// so that the server and its listeners are not held back; the encoder looks ahead 100 ms.
constexpr int kMuxingDelay48k = 9600;
constexpr int kDecisionDelay48k = 4800;
// Opus's own scale (0 fastest, 10 best): at 128 kbit/s 5 is not heard from 10 and costs
// half as much.
constexpr int kComplexity = 5;

class OpusEncoder final : public StreamEncoder {
 public:
  OpusEncoder() = default;
  ~OpusEncoder() override {
    if (enc_) ope_encoder_destroy(enc_);
  }

  bool begin(int bitrateKbps, const std::string& title) {
    static constexpr OpusEncCallbacks kCallbacks = {&OpusEncoder::Write, &OpusEncoder::Close};
    OggOpusComments* comments = makeComments(title);
    int err = 0;
    enc_ = ope_encoder_create_callbacks(&kCallbacks, this, comments, 44100, 2, 0, &err);
    ope_comments_destroy(comments);
    if (!enc_ || err != OPE_OK ||
        ope_encoder_ctl(enc_, OPUS_SET_BITRATE(bitrateKbps * 1000)) != OPE_OK ||
        ope_encoder_ctl(enc_, OPUS_SET_COMPLEXITY(kComplexity)) != OPE_OK ||
        ope_encoder_ctl(enc_, OPE_SET_MUXING_DELAY(kMuxingDelay48k)) != OPE_OK ||
        ope_encoder_ctl(enc_, OPE_SET_DECISION_DELAY(kDecisionDelay48k)) != OPE_OK ||
        ope_encoder_ctl(enc_, OPE_SET_SERIALNO(NextOggSerial())) != OPE_OK) {
      error_ = std::string("the Opus encoder refuses its settings: ") + ope_strerror(err);
      return false;
    }
    opus_int32 lookahead = 0;
    if (ope_encoder_ctl(enc_, OPUS_GET_LOOKAHEAD(&lookahead)) == OPE_OK)
      delay_ = static_cast<int>(lookahead * 44100LL / 48000);
    return true;
  }

  bool encode(const int16_t* frames, size_t count, std::vector<uint8_t>& out) override {
    out_ = &out;
    const int err = ope_encoder_write(enc_, frames, static_cast<int>(count));
    out_ = nullptr;
    if (err != OPE_OK) {
      error_ = std::string("the Opus encoder failed: ") + ope_strerror(err);
      return false;
    }
    return true;
  }

  bool carriesTitle() const override { return true; }

  void setTitle(const std::string& title, std::vector<uint8_t>& out) override {
    OggOpusComments* comments = makeComments(title);
    out_ = &out;
    // The serial number set after chaining belongs to the new stream, not the one ending.
    ope_encoder_chain_current(enc_, comments);
    ope_encoder_ctl(enc_, OPE_SET_SERIALNO(NextOggSerial()));
    out_ = nullptr;
    ope_comments_destroy(comments);
  }

  int delayFrames() const override { return delay_; }

 private:
  static OggOpusComments* makeComments(const std::string& title) {
    OggOpusComments* comments = ope_comments_create();
    ope_comments_add(comments, "ENCODER", "Vinyra");
    if (!title.empty()) ope_comments_add(comments, "TITLE", title.c_str());
    return comments;
  }

  static int Write(void* user, const unsigned char* data, opus_int32 len) {
    auto* self = static_cast<OpusEncoder*>(user);
    // Pages can only come out while encode or setTitle runs, which set out_.
    if (self->out_) self->out_->insert(self->out_->end(), data, data + len);
    return 0;
  }
  static int Close(void*) { return 0; }

  OggOpusEnc* enc_ = nullptr;
  std::vector<uint8_t>* out_ = nullptr;
  int delay_ = 0;
};

}  // namespace

std::unique_ptr<StreamEncoder> MakeOpusEncoder(int bitrateKbps, const std::string& title,
                                               std::string& error) {
  auto encoder = std::make_unique<OpusEncoder>();
  if (!encoder->begin(bitrateKbps, title)) {
    error = encoder->error();
    return nullptr;
  }
  return encoder;
}

}  // namespace vx::broadcast
