// MPEG audio files as decoded 16-bit PCM on demand: the stream operations with their error
// codes (open, analyse, seek by frame, read), the stream facts, the file check `IsMpegFile`
// and the component `TMMMpeg` that the track source uses.
// Every stream operation takes the stream's own lock, so one thread may read while another
// seeks or asks for facts.
#pragma once

#include <cstdint>
#include <functional>
#include <mutex>
#include <string>

#include "trackdata/mpeg_decoder.h"

namespace vx {

// PCM format in the layout of a WAVEFORMATEX record.
struct TWaveFormat {
  uint16_t formatTag = 1;  // PCM
  uint16_t channels = 0;
  uint32_t samplesPerSec = 0;
  uint32_t avgBytesPerSec = 0;
  uint16_t blockAlign = 0;
  uint16_t bitsPerSample = 0;
};

// Stream facts, filled when a file is opened.
struct TMpegInfo {
  TMpegVersion Version = v1;
  int Layer = 0;
  int SampleRate = 0;    // MPEG-1 reading of the sample-frequency index
  int PlaybackRate = 0;  // true rate
  int BitRate = 0;       // first frame, kbit/s
  TSampleMode Mode = smStereo;
  int Frames = 0;
  int TimeMs = 0;
  int FrameTimeMs = 0;
  bool VBR = false;
};

class TMpegStream;
using TMpegCallback = void (*)(TMpegStream* handle, void* userData);

namespace mmmpeg {

enum : int {
  kOk = 0,
  kInitError = -1,
  kInvalidHandle = -2,
  kInvalidParam = -3,
  kFileNotFound = -4,
  kNoHeader = -5,
  kAlreadyOpen = -6,
  kCannotOpen = -7,
  kCannotClose = -8,
  kCannotRead = -9,
  kCannotSetPosition = -10,
};

// The text of an error code ("" for 0, "Unknown error code" for codes not in the table).
const char* ErrorText(int code);

TMpegStream* Create(TMpegCallback callback, void* userData);
int Free(TMpegStream* s);
// Opens and analyses a file; an empty name closes the current file. May raise EMMMpegError
// ("Datei ... konnte nicht geöffnet werden") when the file exists but cannot be read.
int Open(TMpegStream* s, const std::string& fileName,
         mpeg::TBitStream::TrailingHeaderProc trailing = nullptr);
int Close(TMpegStream* s);
int GetInfo(TMpegStream* s, TMpegInfo& info);
int SetChannelMode(TMpegStream* s, TChannelMode mode);
TChannelMode ChannelMode(TMpegStream* s);  // the mode in effect for the open file
int Start(TMpegStream* s);
int Stop(TMpegStream* s);
bool IsDecoding(TMpegStream* s);
int Seek(TMpegStream* s, int frame);
// Current frame number: the frame whose samples the next Read delivers (or a negative code).
int Position(TMpegStream* s);
// Decoded bytes of the current frame not yet read (0 when no frame is held).
int BufferedBytes(TMpegStream* s);
// Up to `count` PCM bytes into `buffer`; returns the bytes written or a negative code.
int Read(TMpegStream* s, uint8_t* buffer, int count);
bool HasNoFrames(TMpegStream* s);
std::recursive_mutex* LockOf(TMpegStream* s);

}  // namespace mmmpeg

// False when the file does not exist; for a RIFF "WAVE" file true only when its format tag is
// 80 (MPEG) or 85 (MPEG layer 3); otherwise true when it opens as an MPEG stream with frames.
bool IsMpegFile(const std::string& fileName);
// The format tag of a RIFF "WAVE" file's "fmt " chunk, or -1 when the file is no RIFF WAVE.
int RiffWaveFormatTag(const std::string& fileName);

// Display text of a bit-rate index ("128 kbit/s", "free format", "forbidden").
const char* BitRateText(TMpegVersion version, int layer, int index);

// One decoder stream as a component: setting FileName opens the file, the fact properties
// read 0 (Version 1) without a file, a negative code from a stream operation raises
// EMMMpegError with the code's text. The frame position also accepts -400 .. -1: the stream
// stands at frame 0 and the component first delivers that many frames of silence.
class TMMMpeg {
 public:
  TMMMpeg();
  ~TMMMpeg();
  TMMMpeg(const TMMMpeg&) = delete;
  TMMMpeg& operator=(const TMMMpeg&) = delete;

  const std::string& FileName() const { return fileName_; }
  void SetFileName(const std::string& name);
  void SetTrailingHeader(mpeg::TBitStream::TrailingHeaderProc proc) { trailing_ = std::move(proc); }

  bool IsOpen() const { return open_; }
  int Version() const { return open_ ? info_.Version : 1; }
  int Layer() const { return open_ ? info_.Layer : 0; }
  TSampleMode Mode() const { return open_ ? info_.Mode : smStereo; }
  int BitRate() const { return open_ ? info_.BitRate : 0; }
  int SampleRate() const { return open_ ? info_.SampleRate : 0; }
  int PlayBackRate() const { return open_ ? info_.PlaybackRate : 0; }
  int Frames() const { return open_ ? info_.Frames : 0; }
  int TimeMs() const { return open_ ? info_.TimeMs : 0; }
  int FrameTime() const { return open_ ? info_.FrameTimeMs : 0; }
  bool VBR() const { return open_ && info_.VBR; }

  TChannelMode ChannelMode() const { return channelMode_; }
  void SetChannelMode(TChannelMode mode);
  // The PCM format of the output: 16 bits, the output channel count, PlayBackRate.
  const TWaveFormat& PcmFormat() const { return format_; }

  std::function<void()> OnChange;

  void Open();  // opens FileName again
  void Close();
  void Start();  // creates the decoding objects and positions at the current frame
  void Stop();
  bool Decoding() const;
  // Frame position: 0 .. Frames - 1, or -400 .. -1 for the silence before the start.
  void SetPosition(int frame);
  int Position() const;
  // Decoded bytes of the frame at Position() still to be read (0 before it is decoded).
  int BufferedBytes() const;
  // Bytes of pre-roll silence still to deliver (0 once the audio runs).
  int64_t PrerollLeft() const { return -preroll_; }
  // Up to `count` bytes of PCM (silence first while the pre-roll lasts).
  int Read(uint8_t* buffer, int count);
  std::recursive_mutex& ReaderLock();

 private:
  int Check(int code) const;
  void Changed();
  int BytesPerFrame() const;

  TMpegStream* stream_ = nullptr;
  std::string fileName_;
  mpeg::TBitStream::TrailingHeaderProc trailing_;
  bool open_ = false;
  TMpegInfo info_;
  TChannelMode channelMode_ = cmBoth;
  TWaveFormat format_;
  int64_t preroll_ = 0;  // negative: bytes of silence still to deliver
};

}  // namespace vx
