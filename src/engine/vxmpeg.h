// TVxMpegFile: the track source. Hides whether a track is an MPEG audio file or a PCM file (a
// wave file, or a FLAC, Ogg, Opus, AIFF or M4A file decoded by the wave reader's codec readers)
// and gives the stream and the sampler one frame-based view: PCM format, frame count and
// duration, a frame position that may lie up to 400 frames before the start (silence), and
// reads of decoded PCM forwards or stepping backwards.
// Threads: the fill thread reads while the user-interface thread seeks; every reader call
// runs inside the reader's own lock (LockReader/UnlockReader for longer sequences).
#pragma once

#include <cstdint>
#include <string>

#include "engine/mmwave.h"
#include "trackdata/mmmpeg.h"

namespace vx {

class TVxMpegFile {
 public:
  static constexpr int kMinFrame = -400;
  static constexpr int kWaveFrameMs = 26;

  TVxMpegFile() = default;
  ~TVxMpegFile() = default;
  TVxMpegFile(const TVxMpegFile&) = delete;
  TVxMpegFile& operator=(const TVxMpegFile&) = delete;

  // Opens a track with the reader that fits it; raises the reader's exception on failure.
  void Open(const std::string& fileName);
  void SetFileName(const std::string& name);
  std::string FileName() const;
  void Close();
  bool IsWave() const { return Wave.IsOpen(); }
  // The format's short name: "MPEG", "WAV", or the codec's ("FLAC", "AAC", ...); "" when closed.
  std::string FormatName() const;

  // The PCM format delivered; nullptr when no reader has a file open.
  const TWaveFormat* WaveFormat() const;
  int Frames() const;
  int FrameTime() const;
  int BitRate() const { return IsWave() ? 0 : Mpeg.BitRate(); }
  int VBR() const { return !IsWave() && Mpeg.VBR() ? 1 : 0; }
  int CurrentFrame() const;
  // Decoded byte address at which `frame` starts: where SeekFrame(frame) delivers from.
  // Frames before the start are silence of the seek-frame size, so their addresses are
  // negative.
  int64_t FrameAddress(int frame) const;
  // The frame that holds decoded byte `address` (kMinFrame for anything before the pre-roll).
  int FrameAt(int64_t address) const;
  // Decoded byte address of the next byte Read delivers (negative in the pre-roll).
  int64_t DecodedAddress() const;
  void SeekFrame(int frame);
  // Count bytes of PCM; with Reverse the position steps back 10 frames before and after the
  // read. Returns the bytes delivered.
  int Read(uint8_t* buffer, int count, bool reverse);
  int LeadingSilence();
  void Rewind();
  void LockReader();
  void UnlockReader();

  int64_t BytePos = 0;
  TMMMpeg Mpeg;
  TMMWave Wave;

 private:
  int RateDivisor() const;
  int BytesPerSeekFrame() const { return 4608 / RateDivisor(); }
  int WaveFrameBytes() const;
  int WaveSampleOfFrame(int frame) const;
  int MpegFrameBytes() const;
  void RestartDecoder();

  int64_t wavePreroll_ = 0;  // negative: bytes of silence before the wave data
};

}  // namespace vx
