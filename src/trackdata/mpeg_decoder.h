// The MPEG audio decoding layers: frame headers and frame arithmetic, buffered file reading with
// sync search, the frame checksum, the PCM output buffer, the polyphase synthesis, layer I/II
// subband decoding and layer III main-data decoding (ISO/IEC 11172-3, ISO/IEC 13818-3 lower
// sampling frequencies). Nothing here allocates while frames are decoded.
// Not thread safe: the stream that owns these objects serialises every call (mmmpeg.h).
#pragma once

#include <array>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace vx {

enum TMpegVersion { v2LSF = 0, v1 = 1 };
enum TSampleMode { smStereo, smJointStereo, smDualChannel, smSingleChannel };
enum TChannelMode { cmLeft, cmRight, cmBoth, cmDownMix };

// The decoder's exception: a message and the stream operation's error code (0 when the error
// does not come from a stream operation).
class EMMMpegError : public std::runtime_error {
 public:
  explicit EMMMpegError(const std::string& message, int code = 0)
      : std::runtime_error(message), ErrorCode(code) {}
  int ErrorCode;
};

}  // namespace vx

namespace vx::mpeg {

inline constexpr int kMaxFrameBytes = 2048;  // largest frame: layer II 384 kbit/s at 32 kHz
inline constexpr int kMaxSamplesPerFrame = 1152;

// One frame header and the arithmetic that follows from it.
class THeader {
 public:
  // A word the first-frame search accepts: sync, sample-frequency index below 3, layer II or
  // III, bit-rate index neither 0 (free format) nor 15.
  static bool IsFirstCandidate(uint32_t word);
  // The bits every later header must repeat: sync, version, layer, sample frequency; and the
  // mode as far as it sets the channel count (stereo, joint stereo and dual channel frames
  // alternate in some streams).
  static constexpr uint32_t kStreamMask = 0xFFFE0C00u;
  static bool SameStream(uint32_t first, uint32_t word) {
    return (word & kStreamMask) == (first & kStreamMask) &&
           (((word >> 6) & 3) == 3) == (((first >> 6) & 3) == 3);
  }

  // Decodes a header of any layer; false for a word that is not a usable header (no sync,
  // reserved layer, free-format or forbidden bit rate, reserved sample frequency).
  bool Parse(uint32_t word);

  uint32_t word = 0;
  TMpegVersion version = v1;
  int layer = 3;        // 1 to 3
  bool hasCrc = false;  // protection bit 0: a 16-bit checksum follows the header
  int bitRateIndex = 0;
  int sampleFreqIndex = 0;
  int padding = 0;
  int privateBit = 0;
  TSampleMode mode = smStereo;
  int modeExtension = 0;
  int copyright = 0;
  int original = 0;
  int emphasis = 0;

  int Channels() const { return mode == smSingleChannel ? 1 : 2; }
  int BitRate() const;       // kbit/s
  int SampleRate() const;    // the MPEG-1 reading of the index: 44100, 48000, 32000
  int PlaybackRate() const;  // the true rate (halved for v2LSF)
  int FrameSize() const;     // bytes including the header
  int FrameSizeNoPadding() const;
  int SamplesPerFrame() const;  // per channel
  double FrameMs() const;       // duration of one frame
  int SideInfoSize() const;     // layer III
  // Layer I/II: subbands coded for both channels separately (the joint-stereo bound).
  int Bound(int sblimit) const;
};

// Text of a bit-rate index for a version and layer ("128 kbit/s", "free format", "forbidden").
const char* BitRateText(TMpegVersion version, int layer, int index);
// The number before the first space of a bit-rate text; 0 when there is none.
int BitRateFromText(const char* text);

// Frame checksum: CRC-16 with polynomial 0x8005, initial value 0xFFFF, over the header's last
// two bytes and the protected part of the frame.
class TCrc16 {
 public:
  void Reset() { crc_ = 0xFFFF; }
  void AddBits(uint32_t value, int bits);
  uint16_t Checksum() const { return crc_; }

 private:
  uint16_t crc_ = 0xFFFF;
};

// Sequential reading of a frame's bits (header data, side information, layer I/II samples).
// Reads past the end deliver zero bits and never touch memory outside the data.
class TBitReader {
 public:
  TBitReader() = default;
  TBitReader(const uint8_t* data, int bytes) : data_(data), bitEnd_(int64_t(bytes) * 8) {}
  uint32_t Get(int bits);  // 0 <= bits <= 32
  bool Get1() { return Get(1) != 0; }
  int64_t Position() const { return pos_; }
  void SetPosition(int64_t bit) { pos_ = bit; }
  bool Overrun() const { return pos_ > bitEnd_; }

 private:
  const uint8_t* data_ = nullptr;
  int64_t pos_ = 0;
  int64_t bitEnd_ = 0;
};

// Buffered reading of an MPEG file: the stream spans [StreamStart, StreamEnd) of the file,
// leaving out a leading ID3v2 tag and a trailing ID3v1 tag or track-facts tail.
class TBitStream {
 public:
  using TrailingHeaderProc = std::function<void(const uint8_t* data, int bytes)>;

  TBitStream() = default;
  ~TBitStream();
  TBitStream(const TBitStream&) = delete;
  TBitStream& operator=(const TBitStream&) = delete;

  // Opens the file for reading; raises "Datei <name> konnte nicht geöffnet werden" on failure.
  void Open(const std::string& fileName, TrailingHeaderProc trailing = nullptr);
  void Close();
  bool IsOpen() const { return file_ != nullptr; }

  int64_t FileSize() const { return fileSize_; }
  int64_t StreamStart() const { return streamStart_; }
  int64_t StreamEnd() const { return streamEnd_; }

  // Looks for the first frame from StreamStart (4096 tries). On success the reader stands at it.
  bool FindFirstHeader(THeader& header);
  // Reads the header at the current position, searching forward for the next header of the
  // same stream when the bytes there are no header. False at the end of the stream or when the
  // header found ends it (reserved layer, bit-rate index 0 or 15).
  bool ReadHeader(const THeader& first, THeader& header);
  // Reads the whole frame of `header` (which starts at the current position) into `frame` and
  // moves behind it; false when the stream ends inside the frame.
  bool ReadFrame(const THeader& header, uint8_t* frame);
  void SkipFrame(const THeader& header) { pos_ += header.FrameSize(); }

  int64_t Position() const { return pos_; }
  void SetPosition(int64_t pos) { pos_ = pos; }

 private:
  bool Fill(int64_t pos, int bytes);  // makes [pos, pos + bytes) available in the buffer
  bool Word(int64_t pos, uint32_t& word);
  bool IsNextOf(const THeader& first, int64_t pos, const THeader& h);

  FILE* file_ = nullptr;
  TrailingHeaderProc trailing_;
  int64_t fileSize_ = 0;
  int64_t streamStart_ = 0;
  int64_t streamEnd_ = 0;
  int64_t pos_ = 0;
  std::vector<uint8_t> buf_;
  int64_t bufStart_ = 0;
  int bufBytes_ = 0;
};

// The decoded samples of one frame (up to 1152 per channel, one or two channels interleaved)
// and how much of them has been handed out.
class TBuffer {
 public:
  void Clear() {
    count_ = 0;
    readPos_ = 0;
  }
  int16_t* Data() { return samples_.data(); }
  void SetCount(int samples) {
    count_ = samples;
    readPos_ = 0;
  }
  int AvailableBytes() const { return (count_ - readPos_) * 2; }
  // Copies up to `bytes` (rounded down to whole samples) and returns the bytes copied.
  int Take(uint8_t* dest, int bytes);

 private:
  std::array<int16_t, kMaxSamplesPerFrame * 2> samples_{};
  int count_ = 0;
  int readPos_ = 0;
};

// Polyphase synthesis of one channel: 32 subband samples in, 32 PCM samples out.
class TSynthesisFilter {
 public:
  TSynthesisFilter();
  void Reset();
  // Turns one time slot of 32 subband samples into 32 output samples written every `stride`
  // int16 values of `out`, scaled by 32768, rounded and clipped.
  void Synthesize(const float* subbands, int16_t* out, int stride);
  // Both channels of a time slot, written interleaved (64 values).
  static void SynthesizeStereo(TSynthesisFilter& left, TSynthesisFilter& right, const float* l,
                               const float* r, int16_t* out);

 private:
  void Compute(const float* subbands, int16_t* pcm);

  // The 1024-value V vector of the standard, stored twice in a row so that the 1024 values
  // from any start offset are contiguous.
  alignas(32) float v_[2048];
  int offset_ = 0;
};

// Layer I and II subband samples: one frame's allocation, scalefactors and samples. The
// classes differ in how channels share them: one channel, two channels coded separately, or
// one set of samples for both channels with two scalefactor sets (joint stereo above the bound).
class TSubband {
 public:
  virtual ~TSubband() = default;
  virtual void ReadAllocation(TBitReader& br, int nbal, const uint8_t* classes) = 0;
  virtual void ReadScaleFactorSelection(TBitReader&) {}
  virtual void ReadScaleFactor(TBitReader& br) = 0;
  // Reads this subband's samples of one granule and stores them requantised in
  // out[channel][slot][sb] for the slots of the granule.
  virtual void ReadSamples(TBitReader& br, int granule, float (*out)[36][32], int sb) = 0;
};

struct TQuantClass;

class TSubbandLayer1 : public TSubband {
 public:
  void ReadAllocation(TBitReader& br, int nbal, const uint8_t* classes) override;
  void ReadScaleFactor(TBitReader& br) override;
  void ReadSamples(TBitReader& br, int granule, float (*out)[36][32], int sb) override;
  int channel = 0;

 protected:
  int bits_ = 0;
  float factor_ = 0, offset_ = 0;
  float scale_ = 0;
};

class TSubbandLayer1Stereo : public TSubband {
 public:
  void ReadAllocation(TBitReader& br, int nbal, const uint8_t* classes) override;
  void ReadScaleFactor(TBitReader& br) override;
  void ReadSamples(TBitReader& br, int granule, float (*out)[36][32], int sb) override;

 private:
  TSubbandLayer1 ch_[2];
};

class TSubbandLayer1IntensityStereo : public TSubbandLayer1 {
 public:
  void ReadScaleFactor(TBitReader& br) override;
  void ReadSamples(TBitReader& br, int granule, float (*out)[36][32], int sb) override;

 private:
  float scale2_ = 0;
};

class TSubbandLayer2 : public TSubband {
 public:
  void ReadAllocation(TBitReader& br, int nbal, const uint8_t* classes) override;
  void ReadScaleFactorSelection(TBitReader& br) override;
  void ReadScaleFactor(TBitReader& br) override;
  void ReadSamples(TBitReader& br, int granule, float (*out)[36][32], int sb) override;
  int channel = 0;

 protected:
  void ReadCodes(TBitReader& br, float values[3]);
  static void ReadScales(TBitReader& br, int scfsi, float scale[3]);
  const TQuantClass* class_ = nullptr;
  int scfsi_ = 0;
  float scale_[3] = {};
};

class TSubbandLayer2Stereo : public TSubband {
 public:
  void ReadAllocation(TBitReader& br, int nbal, const uint8_t* classes) override;
  void ReadScaleFactorSelection(TBitReader& br) override;
  void ReadScaleFactor(TBitReader& br) override;
  void ReadSamples(TBitReader& br, int granule, float (*out)[36][32], int sb) override;

 private:
  TSubbandLayer2 ch_[2];
};

class TSubbandLayer2IntensityStereo : public TSubbandLayer2 {
 public:
  void ReadScaleFactorSelection(TBitReader& br) override;
  void ReadScaleFactor(TBitReader& br) override;
  void ReadSamples(TBitReader& br, int granule, float (*out)[36][32], int sb) override;

 private:
  int scfsi2_ = 0;
  float scale2_[3] = {};
};

// Layer III bit reservoir: the main data of the last frames, 4096 32-bit words.
class TBitReserve {
 public:
  static constexpr int kBytes = 4096 * 4;
  // Appends a frame's main data. Returns the start of the main data of this frame (which
  // begins `mainDataBegin` bytes before the appended bytes), or -1 when the reservoir does not
  // hold that many bytes (after a seek or at the start of a stream).
  int Append(const uint8_t* data, int bytes, int mainDataBegin);
  const uint8_t* Data() const { return buf_.data(); }
  int Size() const { return size_; }
  void Clear() { size_ = 0; }

 private:
  std::array<uint8_t, kBytes + 64> buf_{};  // zero padding behind the data for fast reads
  int size_ = 0;
};

struct GranuleInfo;

// Layer III main data: side information, scalefactors, Huffman decoding, requantisation,
// stereo processing, reordering, antialias, IMDCT and frequency inversion; hands 18 time slots
// of 32 subband samples per granule and channel to the synthesis.
class TLayer3Decoder {
 public:
  TLayer3Decoder();
  ~TLayer3Decoder();
  void Reset();             // clears the reservoir and the overlap state
  void ResetOverlap();      // after a frame that could not be decoded
  void DiscardReservoir();  // after a seek: the next frames must not use old main data
  // Decodes one frame into out[channel][slot][sb] (slots: 36 for v1, 18 for v2LSF) for the
  // channels selected (decodeCh: 0 left, 1 right, 2 both, 3 downmix -> one output channel).
  // Returns false when the frame could not be decoded (the output is then silence).
  // Raises EMMMpegError("Error in Stereo processing") for intensity stereo between channels
  // of different block types.
  bool DecodeFrame(const THeader& h, const uint8_t* frame, int frameBytes, int decodeCh,
                   float (*out)[36][32]);

 private:
  struct State;
  std::unique_ptr<State> s_;
};

// One frame at a time: layer I, II or III into interleaved 16-bit PCM.
class TFrameDecoder {
 public:
  TFrameDecoder();
  ~TFrameDecoder();
  void Reset();
  void DiscardReservoir();
  // Decodes the frame `frame` (starting with its header) into `out`; the output has two
  // interleaved channels when the frame has two and `mode` is cmBoth, else one. Returns the
  // samples per channel and sets `channels`. Damaged frames give silence.
  int Decode(const THeader& h, const uint8_t* frame, int frameBytes, TChannelMode mode,
             int16_t* out, int& channels);
  // Checksum of a layer I/II/III frame with a CRC; true when it matches or there is none.
  static bool CheckCrc(const THeader& h, const uint8_t* frame, int frameBytes);

 private:
  void DecodeLayer12(const THeader& h, const uint8_t* frame, int frameBytes);
  TSynthesisFilter filter_[2];
  TLayer3Decoder layer3_;
  alignas(32) float samples_[2][36][32];
  TSubbandLayer1 l1Single_[32];
  TSubbandLayer1Stereo l1Stereo_[32];
  TSubbandLayer1IntensityStereo l1Intensity_[32];
  TSubbandLayer2 l2Single_[32];
  TSubbandLayer2Stereo l2Stereo_[32];
  TSubbandLayer2IntensityStereo l2Intensity_[32];
  TSubband* subbands_[32] = {};
};

// Where the stream proper starts and ends in a file of `size` bytes whose first bytes are
// `head` and last bytes `tail` (up to 1155 of each): behind an ID3v2 tag, before an ID3v1 tag or
// the track-facts tail.
int64_t Id3v2Size(const uint8_t* head, int headBytes);
int TrailerSize(const uint8_t* tail, int tailBytes);

}  // namespace vx::mpeg
