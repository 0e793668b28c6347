// AAC and ALAC in MP4/M4A through FFmpeg. The demuxer marks the encoder's priming samples and
// end padding and the decoder drops them, adjusting each frame's time stamp, so a frame's time
// stamp minus the first frame's is its place in the track. A seek starts the decoder well
// before the target (an AAC frame is only right once the frame before it was decoded too) and
// cuts the decoded frames at the exact sample.
extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/avutil.h>
}

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <vector>

#include "engine/codec_reader.h"
#include "engine/mmwave.h"

namespace vx {
namespace {

// Samples decoded ahead of a seek target: several AAC frames (and an SBR frame's delay).
constexpr int64_t kSeekPreroll = 8192;
// Closer targets ahead of the position are reached by decoding forward.
constexpr int64_t kForwardSkipLimit = 4 * kSeekPreroll;

class TAvReader final : public TCodecReader {
 public:
  explicit TAvReader(const std::string& fileName) : fileName_(fileName) {
    static std::once_flag quiet;
    // Reasons reach the user through the open error; the library's own chatter would only
    // fill the terminal while a damaged file is probed.
    std::call_once(quiet, [] { av_log_set_level(AV_LOG_QUIET); });
    try {
      OpenAll();
    } catch (...) {
      FreeAll();
      throw;
    }
  }
  ~TAvReader() override { FreeAll(); }

  bool Seek(int64_t frame) override {
    if (position_ >= 0 && frame >= position_ && frame - position_ <= kForwardSkipLimit) {
      // Near ahead: drop what is decoded up to there, the next frames are cut on arrival.
      const int64_t n = std::min(frame - position_, Available());
      pendingAt_ += static_cast<size_t>(n * stream_.channels);
      position_ += n;
      target_ = frame;
      return true;
    }
    // Near the start this asks for a time before the first packet: the demuxer then starts at
    // the encoder's priming packets, which the decoder needs and drops again.
    const int64_t from = frame - kSeekPreroll;
    const int64_t ts = startPts_ + av_rescale_q(from, AVRational{1, int(stream_.rate)}, timeBase_);
    if (av_seek_frame(format_, index_, ts, AVSEEK_FLAG_BACKWARD) < 0) return false;
    avcodec_flush_buffers(codec_);
    pending_.clear();
    pendingAt_ = 0;
    flushed_ = ended_ = failed_ = false;
    position_ = -1;  // known again from the next frame's time stamp
    target_ = frame;
    return true;
  }

  int64_t Read(int16_t* out, int64_t frames) override {
    const int ch = stream_.channels;
    int64_t done = 0;
    while (done < frames) {
      if (!Fill()) return failed_ && done == 0 ? -1 : done;
      const int64_t n = std::min<int64_t>(frames - done, Available());
      std::memcpy(out + done * ch, pending_.data() + pendingAt_,
                  static_cast<size_t>(n * ch) * sizeof(int16_t));
      pendingAt_ += static_cast<size_t>(n * ch);
      position_ += n;
      done += n;
    }
    return done;
  }

 private:
  void Fail(const std::string& why) { throw EMMWaveError(why + ": " + fileName_); }

  void OpenAll() {
    // Only the MP4 demuxer is asked: the first bytes said MP4, and a file is never handed to
    // whatever other parser might claim it.
    const AVInputFormat* mp4 = av_find_input_format("mov");
    if (avformat_open_input(&format_, fileName_.c_str(), mp4, nullptr) < 0) {
      format_ = nullptr;
      Fail("Damaged MP4 file");
    }
    if (avformat_find_stream_info(format_, nullptr) < 0) Fail("Damaged MP4 file");
    index_ = av_find_best_stream(format_, AVMEDIA_TYPE_AUDIO, -1, -1, nullptr, 0);
    if (index_ < 0) Fail("No audio in MP4 file");
    AVStream* st = format_->streams[index_];
    const AVCodecParameters* par = st->codecpar;
    if (par->codec_id == AV_CODEC_ID_AAC)
      stream_.kind = TCodecKind::Aac;
    else if (par->codec_id == AV_CODEC_ID_ALAC)
      stream_.kind = TCodecKind::Alac;
    else
      Fail(std::string("Unsupported codec in MP4 file: ") + avcodec_get_name(par->codec_id));
    const AVCodec* dec = avcodec_find_decoder(par->codec_id);
    if (!dec) Fail("No decoder for MP4 file");
    codec_ = avcodec_alloc_context3(dec);
    packet_ = av_packet_alloc();
    frame_ = av_frame_alloc();
    if (!codec_ || !packet_ || !frame_) Fail("Out of memory");
    if (avcodec_parameters_to_context(codec_, par) < 0) Fail("Damaged MP4 file");
    codec_->pkt_timebase = st->time_base;
    if (avcodec_open2(codec_, dec, nullptr) < 0) Fail("Cannot decode MP4 file");
    for (int i = 0; i < int(format_->nb_streams); ++i)
      if (i != index_) format_->streams[i]->discard = AVDISCARD_ALL;
    timeBase_ = st->time_base;
    stream_.channels = par->ch_layout.nb_channels;
    stream_.rate = par->sample_rate > 0 ? uint32_t(par->sample_rate) : 0;
    if (stream_.channels < 1 || stream_.channels > 2 || stream_.rate == 0 || timeBase_.num <= 0 ||
        timeBase_.den <= 0)
      Fail("Unsupported MP4 audio stream");
    // The first frame fixes where the track starts and proves that the stream decodes.
    position_ = 0;
    if (!DecodeFrame() || failed_) Fail("Cannot decode MP4 file");
    if (frame_->best_effort_timestamp == AV_NOPTS_VALUE) Fail("MP4 audio without time stamps");
    startPts_ = frame_->best_effort_timestamp;
    if (st->duration > 0)
      stream_.length = av_rescale_q(st->duration, timeBase_, AVRational{1, int(stream_.rate)});
    else if (format_->duration > 0)
      stream_.length =
          av_rescale_q(format_->duration, AVRational{1, AV_TIME_BASE}, {1, int(stream_.rate)});
    if (!Convert()) Fail("Unsupported MP4 sample format");
  }

  void FreeAll() {
    av_frame_free(&frame_);
    av_packet_free(&packet_);
    avcodec_free_context(&codec_);
    if (format_) avformat_close_input(&format_);
  }

  int64_t Available() const { return int64_t(pending_.size() - pendingAt_) / stream_.channels; }

  // Makes decoded samples available at position_; false at the end or on failure.
  bool Fill() {
    while (Available() == 0) {
      if (!DecodeFrame()) return false;
      if (!Convert()) return false;
    }
    return true;
  }

  // The next decoded frame into frame_; false at the end of the stream or on failure.
  bool DecodeFrame() {
    for (;;) {
      const int r = avcodec_receive_frame(codec_, frame_);
      if (r == 0) return true;
      if (r == AVERROR_EOF) return false;
      if (r != AVERROR(EAGAIN)) {
        failed_ = true;
        return false;
      }
      if (flushed_) return false;
      if (ended_) {
        avcodec_send_packet(codec_, nullptr);
        flushed_ = true;
        continue;
      }
      const int rr = av_read_frame(format_, packet_);
      if (rr < 0) {
        ended_ = true;
        continue;
      }
      if (packet_->stream_index == index_) {
        // A damaged packet is skipped: the decoder resynchronises on the next one.
        avcodec_send_packet(codec_, packet_);
      }
      av_packet_unref(packet_);
    }
  }

  // frame_ into pending_ as interleaved 16-bit samples, cut at the seek target when the
  // position has to be found again after a seek.
  bool Convert() {
    const int ch = stream_.channels;
    if (frame_->ch_layout.nb_channels != ch || frame_->sample_rate != int(stream_.rate)) {
      failed_ = true;
      return false;
    }
    const int n = frame_->nb_samples;
    pending_.resize(static_cast<size_t>(n * ch));
    pendingAt_ = 0;
    const auto fmt = static_cast<AVSampleFormat>(frame_->format);
    const bool planar = av_sample_fmt_is_planar(fmt);
    const AVSampleFormat packed = av_get_packed_sample_fmt(fmt);
    for (int c = 0; c < ch; ++c) {
      const uint8_t* base = frame_->extended_data[planar ? c : 0];
      const int step = planar ? 1 : ch;
      const int first = planar ? 0 : c;
      for (int i = 0; i < n; ++i) {
        const int k = first + i * step;
        int16_t v;
        switch (packed) {
          case AV_SAMPLE_FMT_U8:
            v = static_cast<int16_t>((base[k] - 128) * 256);
            break;
          case AV_SAMPLE_FMT_S16:
            std::memcpy(&v, base + 2 * k, 2);
            break;
          case AV_SAMPLE_FMT_S32: {
            int32_t s;
            std::memcpy(&s, base + 4 * k, 4);
            v = static_cast<int16_t>(s >> 16);
            break;
          }
          case AV_SAMPLE_FMT_FLT: {
            float s;
            std::memcpy(&s, base + 4 * k, 4);
            v = FloatSampleTo16(s);
            break;
          }
          case AV_SAMPLE_FMT_DBL: {
            double s;
            std::memcpy(&s, base + 8 * k, 8);
            v = FloatSampleTo16(s);
            break;
          }
          default:
            failed_ = true;
            return false;
        }
        pending_[static_cast<size_t>(i * ch + c)] = v;
      }
    }
    if (position_ < 0) {
      const int64_t pts = frame_->best_effort_timestamp;
      if (pts == AV_NOPTS_VALUE) {
        failed_ = true;
        return false;
      }
      position_ = av_rescale_q(pts - startPts_, timeBase_, AVRational{1, int(stream_.rate)});
      // Past the target the demuxer's index is damaged: the samples are not where they claim.
      if (position_ > target_) {
        failed_ = true;
        return false;
      }
    }
    if (position_ < target_) {
      const int64_t cut = std::min<int64_t>(target_ - position_, n);
      pendingAt_ = static_cast<size_t>(cut * ch);
      position_ += cut;
    }
    return true;
  }

  std::string fileName_;
  AVFormatContext* format_ = nullptr;
  AVCodecContext* codec_ = nullptr;
  AVPacket* packet_ = nullptr;
  AVFrame* frame_ = nullptr;
  int index_ = -1;
  AVRational timeBase_{1, 1};
  int64_t startPts_ = 0;
  std::vector<int16_t> pending_;  // decoded, interleaved; pendingAt_ is the next to hand out
  size_t pendingAt_ = 0;
  int64_t position_ = 0;  // sample frame of pending_[pendingAt_]; -1 right after a seek
  int64_t target_ = 0;    // where the last seek asked to be; samples before it are dropped
  bool ended_ = false;    // the demuxer has no more packets
  bool flushed_ = false;  // the decoder was told so
  bool failed_ = false;
};

}  // namespace

}  // namespace vx

// The module's one entry, looked up by codec_av_loader.cpp: a reader, or null with the reason
// in `error`.
extern "C" __attribute__((visibility("default"))) vx::TCodecReader* vx_av_open_reader(
    const char* fileName, char* error, size_t errorSize) {
  try {
    return new vx::TAvReader(fileName);
  } catch (const std::exception& e) {
    std::snprintf(error, errorSize, "%s", e.what());
  } catch (...) {
    std::snprintf(error, errorSize, "Unable to open file: %s", fileName);
  }
  return nullptr;
}
