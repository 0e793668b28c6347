// Ogg Vorbis at an average bit rate. A new title ends the logical stream and starts the next
// one (new serial, new headers, the title in its comments): what a server and a listener's
// player read as a new track.
#include <ogg/ogg.h>
#include <vorbis/vorbisenc.h>

#include "broadcast/stream_encoder.h"

namespace vx::broadcast {

namespace {

constexpr ogg_int64_t kPageFrames = 44100 / 4;

class VorbisEncoder final : public StreamEncoder {
 public:
  explicit VorbisEncoder(int bitrateKbps) : bitrate_(bitrateKbps) {}
  ~VorbisEncoder() override { clear(); }

  // Starts a logical stream; its headers wait in pending_ for the next call that gives bytes.
  bool begin(const std::string& title) {
    vorbis_info_init(&info_);
    // Managed bit rate set up, then its strict management switched off: the quality follows
    // the average asked for, and the encoder does not spend time holding each block to it.
    if (vorbis_encode_setup_managed(&info_, 2, 44100, -1, bitrate_ * 1000L, -1) != 0 ||
        vorbis_encode_ctl(&info_, OV_ECTL_RATEMANAGE2_SET, nullptr) != 0 ||
        vorbis_encode_setup_init(&info_) != 0) {
      vorbis_info_clear(&info_);
      error_ = "the Vorbis encoder refuses " + std::to_string(bitrate_) + " kbit/s";
      return false;
    }
    vorbis_comment_init(&comment_);
    vorbis_comment_add_tag(&comment_, "ENCODER", "Vinyra");
    if (!title.empty()) vorbis_comment_add_tag(&comment_, "TITLE", title.c_str());
    vorbis_analysis_init(&dsp_, &info_);
    vorbis_block_init(&dsp_, &block_);
    ogg_stream_init(&ogg_, NextOggSerial());
    pageGranule_ = 0;
    open_ = true;
    ogg_packet id, comments, code;
    vorbis_analysis_headerout(&dsp_, &comment_, &id, &comments, &code);
    ogg_stream_packetin(&ogg_, &id);
    ogg_stream_packetin(&ogg_, &comments);
    ogg_stream_packetin(&ogg_, &code);
    // The headers end on a page of their own: audio starts on a fresh page.
    ogg_page page;
    while (ogg_stream_flush(&ogg_, &page)) append(page, pending_);
    return true;
  }

  bool encode(const int16_t* frames, size_t count, std::vector<uint8_t>& out) override {
    if (!open_) return false;
    takePending(out);
    float** buffer = vorbis_analysis_buffer(&dsp_, static_cast<int>(count));
    for (size_t i = 0; i < count; ++i) {
      buffer[0][i] = frames[2 * i] / 32768.0f;
      buffer[1][i] = frames[2 * i + 1] / 32768.0f;
    }
    vorbis_analysis_wrote(&dsp_, static_cast<int>(count));
    drain(out, false);
    return true;
  }

  bool carriesTitle() const override { return true; }

  void setTitle(const std::string& title, std::vector<uint8_t>& out) override {
    takePending(out);
    if (open_) {
      vorbis_analysis_wrote(&dsp_, 0);
      drain(out, true);
      clear();
    }
    begin(title);
    takePending(out);
  }

  // Vorbis decoders give the first sample at once: the stream has no lead-in of its own.
  int delayFrames() const override { return 0; }

 private:
  void drain(std::vector<uint8_t>& out, bool last) {
    ogg_packet packet;
    ogg_page page;
    while (vorbis_analysis_blockout(&dsp_, &block_) == 1) {
      vorbis_analysis(&block_, nullptr);
      vorbis_bitrate_addblock(&block_);
      while (vorbis_bitrate_flushpacket(&dsp_, &packet) == 1) {
        ogg_stream_packetin(&ogg_, &packet);
        while (ogg_stream_pageout(&ogg_, &page)) {
          append(page, out);
          pageGranule_ = ogg_page_granulepos(&page);
        }
        // A quiet mix fills a page slowly: it goes out after a quarter second whatever its
        // size, so that listeners and the server are never far behind.
        if (packet.granulepos - pageGranule_ >= kPageFrames && ogg_stream_flush(&ogg_, &page)) {
          append(page, out);
          pageGranule_ = packet.granulepos;
        }
      }
    }
    if (last)
      while (ogg_stream_flush(&ogg_, &page)) append(page, out);
  }

  void takePending(std::vector<uint8_t>& out) {
    out.insert(out.end(), pending_.begin(), pending_.end());
    pending_.clear();
  }

  static void append(const ogg_page& page, std::vector<uint8_t>& out) {
    out.insert(out.end(), page.header, page.header + page.header_len);
    out.insert(out.end(), page.body, page.body + page.body_len);
  }

  void clear() {
    if (!open_) return;
    ogg_stream_clear(&ogg_);
    vorbis_block_clear(&block_);
    vorbis_dsp_clear(&dsp_);
    vorbis_comment_clear(&comment_);
    vorbis_info_clear(&info_);
    open_ = false;
  }

  const int bitrate_;
  bool open_ = false;
  vorbis_info info_{};
  vorbis_comment comment_{};
  vorbis_dsp_state dsp_{};
  vorbis_block block_{};
  ogg_stream_state ogg_{};
  std::vector<uint8_t> pending_;
  ogg_int64_t pageGranule_ = 0;  // the granule position of the last page out
};

}  // namespace

std::unique_ptr<StreamEncoder> MakeVorbisEncoder(int bitrateKbps, const std::string& title,
                                                 std::string& error) {
  auto encoder = std::make_unique<VorbisEncoder>(bitrateKbps);
  if (!encoder->begin(title)) {
    error = encoder->error();
    return nullptr;
  }
  return encoder;
}

}  // namespace vx::broadcast
