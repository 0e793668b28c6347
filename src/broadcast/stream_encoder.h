// The encoders of a live stream: 44.1 kHz 16-bit stereo in, the bytes a streaming server
// takes out (MP3 frames, or Ogg pages of Vorbis or Opus). An Ogg stream carries the title
// of what plays in its comments, so a new title starts a new logical stream; MP3 has no place
// for it and the server is told beside the stream.
// One encoder is used by one thread (the connection's).
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "broadcast/broadcast_settings.h"

namespace vx::broadcast {

class StreamEncoder {
 public:
  virtual ~StreamEncoder() = default;

  // Appends the encoded bytes of `count` interleaved stereo frames to `out`. False, with
  // error() set, when the codec fails.
  virtual bool encode(const int16_t* frames, size_t count, std::vector<uint8_t>& out) = 0;
  // True when the title travels inside the stream (Ogg comments).
  virtual bool carriesTitle() const = 0;
  // Ogg formats: ends the current logical stream and starts one whose comments say `title`
  // (UTF-8). MP3: nothing.
  virtual void setTitle(const std::string& title, std::vector<uint8_t>& out) = 0;
  // Frames of silence a decoder puts before the first frame given to encode().
  virtual int delayFrames() const = 0;

  const std::string& error() const { return error_; }

 protected:
  std::string error_;
};

// Null with `error` set when the codec refuses the settings. `title` goes into the first
// stream's comments (Ogg).
std::unique_ptr<StreamEncoder> MakeEncoder(StreamFormat format, int bitrateKbps,
                                           const std::string& title, std::string& error);

// Each format's own maker (stream_encoder_*.cpp).
std::unique_ptr<StreamEncoder> MakeMp3Encoder(int bitrateKbps, std::string& error);
std::unique_ptr<StreamEncoder> MakeVorbisEncoder(int bitrateKbps, const std::string& title,
                                                 std::string& error);
std::unique_ptr<StreamEncoder> MakeOpusEncoder(int bitrateKbps, const std::string& title,
                                               std::string& error);

// A fresh Ogg serial number for each logical stream, so chained streams never share one.
int NextOggSerial();

}  // namespace vx::broadcast
