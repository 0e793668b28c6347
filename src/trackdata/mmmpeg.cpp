// MPEG stream operations and the TMMMpeg component.
#include "trackdata/mmmpeg.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <vector>

#include "platform/files.h"
#include "trackdata/track_container.h"

namespace vx {

// Per-stream state behind the handle that the mmmpeg functions take. Open fills the file facts and
// the seek data. Start and Stop create and drop `decoder` and `buffer`, and whether `decoder`
// exists is what marks a stream as decoding. Every mmmpeg function takes `lock` before it touches
// a field. PositionAt takes no lock and is called only with the lock already held.
class TMpegStream {
 public:
  // Recursive, so a caller already holding it through LockOf (as TMMMpeg does) can still call the
  // mmmpeg functions that lock it again.
  std::recursive_mutex lock;
  TMpegCallback callback = nullptr;
  void* userData = nullptr;

  mpeg::TBitStream reader;
  bool open = false;
  std::string fileName;
  mpeg::THeader first;
  int64_t firstPos = 0;
  std::vector<int64_t> frameTable;  // variable bit rate: byte position just after each frame
  double cbrFrameBytes = 0;         // constant bit rate: distance between frame starts
  // Set when any probed frame had its padding bit set. It chooses the formula for cbrFrameBytes
  // and the two-byte back-off in PositionAt.
  bool cbrPadded = false;
  TMpegInfo info;
  // requestedMode is what the caller asked for. `mode` is what decoding of the open file uses, and
  // it is forced to cmLeft for single-channel streams.
  TChannelMode requestedMode = cmBoth;
  TChannelMode mode = cmBoth;

  int current = 0;  // frame whose samples Read delivers next
  bool endOfStream = false;
  std::unique_ptr<mpeg::TFrameDecoder> decoder;  // present while decoding
  std::unique_ptr<mpeg::TBuffer> buffer;
  // True only while `buffer` holds the decoded samples of frame `current`. Read advances `current`
  // when such a buffer runs dry, so each frame moves the position exactly once.
  bool bufferHoldsFrame = false;
  // The raw bytes of one frame as ReadFrame delivers them, with a few bytes of slack past the
  // largest frame.
  uint8_t frame[mpeg::kMaxFrameBytes + 8] = {};

  void Notify() {
    if (callback) callback(this, userData);
  }
  // Leaves callback, userData and requestedMode untouched, so a new Open keeps the caller's
  // channel choice. It does not notify; each caller decides that.
  void CloseFile() {
    decoder.reset();
    buffer.reset();
    reader.Close();
    open = false;
    fileName.clear();
    frameTable.clear();
    info = TMpegInfo{};
    current = 0;
    endOfStream = false;
  }
  int PositionAt(int frameNo);
};

namespace mmmpeg {

// The cases follow the negative codes of the enum in the header one by one, so a new code needs
// its text added here.
const char* ErrorText(int code) {
  switch (code) {
    case 0:
      return "";
    case -1:
      return "Initialization Error";
    case -2:
      return "Invalid Handle";
    case -3:
      return "Invalid param";
    case -4:
      return "File not found";
    case -5:
      return "No valid mpeg header found";
    case -6:
      return "File already open";
    case -7:
      return "Unable to open file";
    case -8:
      return "Unable to close file";
    case -9:
      return "Unable to read from file";
    case -10:
      return "Unable to set postion";
    default:
      return "Unknown error code";
  }
}

TMpegStream* Create(TMpegCallback callback, void* userData) {
  auto* s = new TMpegStream;
  s->callback = callback;
  s->userData = userData;
  return s;
}

// The close runs under the lock, so a thread inside a stream call finishes first. The lock is
// destroyed with the stream, so nobody may hold or wait on it once delete runs.
int Free(TMpegStream* s) {
  if (!s) return kInvalidHandle;
  {
    std::lock_guard<std::recursive_mutex> g(s->lock);
    s->CloseFile();
  }
  delete s;
  return kOk;
}

int Close(TMpegStream* s) {
  if (!s) return kInvalidHandle;
  std::lock_guard<std::recursive_mutex> g(s->lock);
  const bool wasOpen = s->open;
  s->CloseFile();
  // Notifies only when a file was really open, so closing an idle stream is silent.
  if (wasOpen) s->Notify();
  return kOk;
}

int Open(TMpegStream* s, const std::string& fileName,
         mpeg::TBitStream::TrailingHeaderProc trailing) {
  if (!s) return kInvalidHandle;
  std::lock_guard<std::recursive_mutex> g(s->lock);
  // An empty name is a close that always notifies, even when nothing was open.
  if (fileName.empty()) {
    s->CloseFile();
    s->Notify();
    return kOk;
  }
  s->CloseFile();
  // The previous file is closed before the existence check. A failed open therefore leaves the
  // stream without a file, and it sends no notification.
  if (!FileExists(fileName)) return kFileNotFound;
  s->reader.Open(fileName, std::move(trailing));
  mpeg::THeader first;
  if (!s->reader.FindFirstHeader(first)) {
    s->reader.Close();
    return kNoHeader;
  }
  s->first = first;
  s->firstPos = s->reader.Position();

  // Constant or variable bit rate: compare the first frame with up to 50 more.
  const int firstRate =
      mpeg::BitRateFromText(mpeg::BitRateText(first.version, first.layer, first.bitRateIndex));
  bool vbr = false;
  bool padded = false;
  {
    mpeg::THeader h;
    s->reader.SetPosition(s->firstPos);
    // Probes up to 51 headers, the first included, and a rate change in any of the next 50 marks
    // the stream variable. When a header is missing the probe stops, so a short file counts as
    // constant.
    for (int i = 0; i <= 50; ++i) {
      if (!s->reader.ReadHeader(first, h)) break;
      padded = padded || h.padding;
      if (i > 0 && mpeg::BitRateFromText(mpeg::BitRateText(h.version, h.layer, h.bitRateIndex)) !=
                       firstRate) {
        vbr = true;
        break;
      }
      s->reader.SkipFrame(h);
    }
  }
  TMpegInfo& info = s->info;
  info = TMpegInfo{};
  info.Version = first.version;
  info.Layer = first.layer;
  info.SampleRate = first.SampleRate();
  info.PlaybackRate = first.PlaybackRate();
  info.BitRate = firstRate;
  info.Mode = first.mode;
  info.VBR = vbr;
  const double frameMs = first.FrameMs();
  info.FrameTimeMs = static_cast<int>(std::lround(frameMs));
  const int64_t length = s->reader.StreamEnd() - s->firstPos;
  // Variable rate: walks every header and records the byte just after each frame. A frame that
  // would run past StreamEnd ends the walk, so a truncated last frame is not counted.
  if (vbr) {
    s->reader.SetPosition(s->firstPos);
    mpeg::THeader h;
    while (s->reader.ReadHeader(first, h)) {
      const int64_t end = s->reader.Position() + h.FrameSize();
      if (end > s->reader.StreamEnd()) break;
      s->frameTable.push_back(end);
      s->reader.SetPosition(end);
    }
    info.Frames = static_cast<int>(s->frameTable.size());
    // The frame count is exact here; the first frame's size says nothing about the others.
    info.TimeMs = static_cast<int>(std::lround(frameMs * info.Frames));
  } else {
    // Constant rate: Frames divides by the unpadded size plus one byte, while TimeMs scales by the
    // unpadded size itself. Example: 100000 bytes with 417-byte frames gives 100000 / 418 = 239
    // frames.
    info.Frames = static_cast<int>(length / (first.FrameSizeNoPadding() + 1));
    info.TimeMs = static_cast<int>(
        std::lround(frameMs * double(length) / double(first.FrameSizeNoPadding())));
  }
  // Encoders that pad keep frame starts at the exact average size (144 x bit rate / rate);
  // encoders that never pad repeat the unpadded size.
  s->cbrPadded = padded;
  // Example for a padded stream of 1152-sample frames at 128 kbit/s and 44100 Hz: 1152 / 8 × 128 ×
  // 1000 / 44100 ≈ 417.96 bytes between frame starts.
  s->cbrFrameBytes = padded ? double(first.SamplesPerFrame()) / 8.0 * first.BitRate() * 1000.0 /
                                  first.PlaybackRate()
                            : double(first.FrameSizeNoPadding());
  s->reader.SetPosition(s->firstPos);
  s->open = true;
  s->fileName = fileName;
  s->mode = first.mode == smSingleChannel ? cmLeft : s->requestedMode;
  s->current = 0;
  // A stream without frames counts as already ended, and Start refuses it.
  s->endOfStream = info.Frames <= 0;
  s->Notify();
  return kOk;
}

int GetInfo(TMpegStream* s, TMpegInfo& info) {
  if (!s) return kInvalidHandle;
  std::lock_guard<std::recursive_mutex> g(s->lock);
  if (!s->open || s->info.Frames <= 0) return kFileNotFound;
  info = s->info;
  return kOk;
}

int SetChannelMode(TMpegStream* s, TChannelMode mode) {
  if (!s) return kInvalidHandle;
  std::lock_guard<std::recursive_mutex> g(s->lock);
  if (mode < cmLeft || mode > cmDownMix) return kInvalidParam;
  // The mode cannot change while a decoder exists, so Stop must come first.
  if (s->decoder) return kAlreadyOpen;
  s->requestedMode = mode;
  // Without an open file only requestedMode changes, and the next Open applies it.
  if (s->open) s->mode = s->first.mode == smSingleChannel ? cmLeft : mode;
  return kOk;
}

TChannelMode ChannelMode(TMpegStream* s) {
  if (!s) return cmBoth;
  std::lock_guard<std::recursive_mutex> g(s->lock);
  return s->open ? s->mode : s->requestedMode;
}

int Start(TMpegStream* s) {
  if (!s) return kInvalidHandle;
  std::lock_guard<std::recursive_mutex> g(s->lock);
  if (!s->open) return kFileNotFound;
  // kAlreadyOpen also stands for a stream without frames here.
  if (s->decoder || s->info.Frames <= 0) return kAlreadyOpen;
  s->decoder = std::make_unique<mpeg::TFrameDecoder>();
  s->buffer = std::make_unique<mpeg::TBuffer>();
  s->bufferHoldsFrame = false;
  // Decoding resumes at `current`. A Seek before Start, or the position left by an earlier Stop,
  // therefore decides where the first Read begins.
  if (s->PositionAt(s->current) != kOk) {
    s->decoder.reset();
    s->buffer.reset();
    return kCannotOpen;
  }
  return kOk;
}

int Stop(TMpegStream* s) {
  if (!s) return kInvalidHandle;
  std::lock_guard<std::recursive_mutex> g(s->lock);
  // `current` is kept, so a later Start continues at the same frame. Bytes of the held frame that
  // were not yet delivered are lost with the buffer.
  s->decoder.reset();
  s->buffer.reset();
  return kOk;
}

bool IsDecoding(TMpegStream* s) {
  if (!s) return false;
  std::lock_guard<std::recursive_mutex> g(s->lock);
  return s->decoder != nullptr;
}

}  // namespace mmmpeg

// Puts the reader at the start of frame f and makes f current. It clears the held frame and the
// decoder's reservoir so that data from the old position cannot mix into the new one. In VBR, an f
// equal to the table size points just past the last frame and marks the end; only a larger f
// fails.
int TMpegStream::PositionAt(int f) {
  if (buffer) buffer->Clear();
  bufferHoldsFrame = false;
  if (!info.VBR) {
    // Frame f starts within a byte of f frame distances; the reader's sync search finds the
    // header from just before it.
    int64_t pos = firstPos + static_cast<int64_t>(double(f) * cbrFrameBytes);
    // Example with 417.96 bytes per frame: frame 10 gives firstPos + 4179, and the reader starts 2
    // bytes earlier, at firstPos + 4177.
    if (f > 0 && cbrPadded) pos = std::max(firstPos, pos - 2);
    reader.SetPosition(pos);
  } else {
    if (f > static_cast<int>(frameTable.size())) return mmmpeg::kCannotSetPosition;
    // frameTable[f - 1] is the byte after frame f - 1, which is where frame f starts.
    reader.SetPosition(f == 0 ? firstPos : frameTable[static_cast<size_t>(f) - 1]);
  }
  if (decoder) decoder->DiscardReservoir();
  current = f;
  endOfStream = f >= info.Frames;
  return mmmpeg::kOk;
}

namespace mmmpeg {

int Seek(TMpegStream* s, int frame) {
  if (!s) return kInvalidHandle;
  std::lock_guard<std::recursive_mutex> g(s->lock);
  if (!s->open) return kFileNotFound;
  // Clamps to the last frame, so Seek never lands on the end. With no frames the range is 0..0.
  frame = std::clamp(frame, 0, std::max(0, s->info.Frames - 1));
  return s->PositionAt(frame);
}

int Position(TMpegStream* s) {
  if (!s) return kInvalidHandle;
  std::lock_guard<std::recursive_mutex> g(s->lock);
  if (!s->open) return kFileNotFound;
  return s->current;
}

int BufferedBytes(TMpegStream* s) {
  if (!s) return 0;
  std::lock_guard<std::recursive_mutex> g(s->lock);
  return s->bufferHoldsFrame && s->buffer ? s->buffer->AvailableBytes() : 0;
}

// Alternates between draining decoded bytes into `buffer` and decoding the next frame. It stops
// when `count` is met, the stream has ended, or fewer than 2 bytes of room are left. Without Start
// it returns 0.
int Read(TMpegStream* s, uint8_t* buffer, int count) {
  if (!s) return kInvalidHandle;
  if (!buffer || count < 0) return kInvalidParam;
  std::lock_guard<std::recursive_mutex> g(s->lock);
  if (!s->decoder) return 0;
  const int requested = count;
  int total = 0;
  while (count >= 1) {
    const int n = s->buffer->Take(buffer + total, count);
    total += n;
    count -= n;
    // A held frame that has been drained completely moves the position on to the next frame.
    if (s->bufferHoldsFrame && s->buffer->AvailableBytes() == 0) {
      s->bufferHoldsFrame = false;
      ++s->current;
    }
    if (count < 2) break;  // no room for another whole sample
    if (s->endOfStream) {
      if (total == 0) {
        // Past the end every call yields a little silence (never more than was asked for).
        const int z = std::min(4, requested);
        std::memset(buffer, 0, static_cast<size_t>(z));
        return z;
      }
      break;
    }
    mpeg::THeader h;
    // A missing header or a short frame ends the stream. The loop continues, so the next pass
    // returns what was collected or the silence above.
    if (!s->reader.ReadHeader(s->first, h) || !s->reader.ReadFrame(h, s->frame)) {
      s->endOfStream = true;
      continue;
    }
    int channels = 0;
    const int samples =
        s->decoder->Decode(h, s->frame, h.FrameSize(), s->mode, s->buffer->Data(), channels);
    // The decoded samples replace the buffer contents, and the next pass starts taking them.
    s->buffer->SetCount(samples * channels);
    s->bufferHoldsFrame = true;
  }
  return total;
}

bool HasNoFrames(TMpegStream* s) {
  if (!s) return true;
  std::lock_guard<std::recursive_mutex> g(s->lock);
  return !s->open || s->info.Frames <= 0;
}

// Lets a caller hold the stream lock across several calls. Returns nullptr for a null handle.
std::recursive_mutex* LockOf(TMpegStream* s) {
  return s ? &s->lock : nullptr;
}

}  // namespace mmmpeg

const char* BitRateText(TMpegVersion version, int layer, int index) {
  return mpeg::BitRateText(version, layer, index);
}

// Returns -1 when the file cannot be opened or does not start as RIFF WAVE. Returns 0 for a RIFF
// WAVE whose "fmt " chunk is missing or shorter than 2 bytes.
int RiffWaveFormatTag(const std::string& fileName) {
  FILE* f = std::fopen(fileName.c_str(), "rb");
  if (!f) return -1;
  uint8_t h[12];
  int tag = -1;
  if (std::fread(h, 1, 12, f) == 12 && std::memcmp(h, "RIFF", 4) == 0 &&
      std::memcmp(h + 8, "WAVE", 4) == 0) {
    // Walk the chunks to "fmt " (sizes are padded to even).
    for (int i = 0; i < 1000; ++i) {
      uint8_t c[8];
      if (std::fread(c, 1, 8, f) != 8) break;
      // Chunk sizes are little-endian 32-bit. The top byte is widened to unsigned before its
      // shift.
      const uint32_t size = c[4] | (c[5] << 8) | (c[6] << 16) | (uint32_t(c[7]) << 24);
      if (std::memcmp(c, "fmt ", 4) == 0) {
        uint8_t t[2];
        if (size >= 2 && std::fread(t, 1, 2, f) == 2) tag = t[0] | (t[1] << 8);
        break;
      }
      // Example: a chunk of size 25 is skipped as 26 bytes. The walk also gives up after 1000
      // chunks or at the end of the file.
      if (fseeko(f, static_cast<off_t>(size) + (size & 1), SEEK_CUR) != 0) break;
    }
    if (tag < 0) tag = 0;  // a RIFF WAVE without a readable format
  }
  std::fclose(f);
  return tag;
}

bool IsMpegFile(const std::string& fileName) {
  if (!FileExists(fileName)) return false;
  // Compressed data of other codecs can hold what looks like a run of MPEG frame headers.
  if (IsCodecContainer(SniffTrackContainer(fileName))) return false;
  // A RIFF WAVE file is decided by its tag alone and is never probed as a stream.
  const int tag = RiffWaveFormatTag(fileName);
  if (tag >= 0) return tag == 80 || tag == 85;
  // A throwaway stream without a callback. Open may throw, and the catch makes sure Free is still
  // reached.
  TMpegStream* s = mmmpeg::Create(nullptr, nullptr);
  bool ok = false;
  try {
    ok = mmmpeg::Open(s, fileName) == mmmpeg::kOk && !mmmpeg::HasNoFrames(s);
  } catch (const EMMMpegError&) {
    ok = false;
  }
  mmmpeg::Free(s);
  return ok;
}

// ---- TMMMpeg ----

TMMMpeg::TMMMpeg() : stream_(mmmpeg::Create(nullptr, nullptr)) {
  // Fills format_ with the values for no file: one channel at rate 0.
  Changed();
}

TMMMpeg::~TMMMpeg() {
  mmmpeg::Free(stream_);
}

int TMMMpeg::Check(int code) const {
  // Non-negative results pass through unchanged, so a caller can use Check(x) as the value, as
  // Read does.
  if (code < 0) throw EMMMpegError(mmmpeg::ErrorText(code), code);
  return code;
}

void TMMMpeg::SetFileName(const std::string& name) {
  fileName_ = name;
  open_ = false;
  preroll_ = 0;
  // preroll_ and open_ are cleared first, so a failing open leaves the component closed.
  if (name.empty()) {
    Check(mmmpeg::Open(stream_, ""));
    Changed();
    return;
  }
  Open();
}

void TMMMpeg::Open() {
  open_ = false;
  preroll_ = 0;
  // On failure Changed still runs, so PcmFormat and OnChange see the closed state before the
  // exception travels on.
  try {
    Check(mmmpeg::Open(stream_, fileName_, trailing_));
    Check(mmmpeg::GetInfo(stream_, info_));
  } catch (...) {
    Changed();
    throw;
  }
  open_ = true;
  Changed();
}

void TMMMpeg::Close() {
  mmmpeg::Close(stream_);
  open_ = false;
  preroll_ = 0;
  Changed();
}

void TMMMpeg::SetChannelMode(TChannelMode mode) {
  // Check throws before channelMode_ is updated, so a refused change (while decoding) leaves the
  // property as it was.
  Check(mmmpeg::SetChannelMode(stream_, mode));
  channelMode_ = mode;
  Changed();
}

void TMMMpeg::Changed() {
  const TChannelMode m = mmmpeg::ChannelMode(stream_);
  // Two output channels only when an open file is not single-channel and is decoded as cmBoth.
  // Every other case is mono. Example: stereo at 44100 Hz gives blockAlign 4 and 176400 bytes per
  // second.
  const bool twoChannels = open_ && info_.Mode != smSingleChannel && m == cmBoth;
  format_ = TWaveFormat{};
  format_.formatTag = 1;
  format_.channels = twoChannels ? 2 : 1;
  format_.samplesPerSec = static_cast<uint32_t>(PlayBackRate());
  format_.bitsPerSample = 16;
  format_.blockAlign = static_cast<uint16_t>(format_.channels * 2);
  format_.avgBytesPerSec = format_.samplesPerSec * format_.blockAlign;
  if (OnChange) OnChange();
}

void TMMMpeg::Start() {
  Check(mmmpeg::Start(stream_));
}
void TMMMpeg::Stop() {
  Check(mmmpeg::Stop(stream_));
}
bool TMMMpeg::Decoding() const {
  return mmmpeg::IsDecoding(stream_);
}

int TMMMpeg::BufferedBytes() const {
  return mmmpeg::BufferedBytes(stream_);
}

int TMMMpeg::BytesPerFrame() const {
  // The pre-roll frame length is 4608 divided by 44100 / rate. 44100 and 48000 give 4608, 22050
  // gives 2304 and 11025 gives 1152. Without a file, 44100 is assumed.
  const int rate = PlayBackRate() > 0 ? PlayBackRate() : 44100;
  const int divisor = std::max(1, 44100 / rate);
  return 4608 / divisor;
}

void TMMMpeg::SetPosition(int frame) {
  std::lock_guard<std::recursive_mutex> g(ReaderLock());
  if (frame < 0) {
    // Positions below -400 are clamped. Example: -10 at 44100 Hz sets preroll_ to -46080 bytes.
    frame = std::max(frame, -400);
    Check(mmmpeg::Seek(stream_, 0));
    preroll_ = int64_t(frame) * BytesPerFrame();
  } else {
    preroll_ = 0;
    Check(mmmpeg::Seek(stream_, frame));
  }
}

int TMMMpeg::Position() const {
  // stream_ exists from construction on, so LockOf never yields nullptr here.
  std::lock_guard<std::recursive_mutex> g(*mmmpeg::LockOf(stream_));
  // The division truncates: with 46079 bytes of silence left, Position reports -9.
  if (preroll_ < 0) return static_cast<int>(preroll_ / BytesPerFrame());
  const int p = mmmpeg::Position(stream_);
  return p < 0 ? 0 : p;
}

int TMMMpeg::Read(uint8_t* buffer, int count) {
  std::lock_guard<std::recursive_mutex> g(ReaderLock());
  int done = 0;
  // Silence is served before the stream is touched, and a read that is filled by silence never
  // reaches the stream. The rest goes to mmmpeg::Read, which gives 0 until Start.
  if (preroll_ < 0 && count > 0) {
    const int silence = static_cast<int>(std::min<int64_t>(-preroll_, count));
    std::memset(buffer, 0, static_cast<size_t>(silence));
    preroll_ += silence;
    done = silence;
    if (done == count) return done;
  }
  return done + Check(mmmpeg::Read(stream_, buffer + done, count - done));
}

std::recursive_mutex& TMMMpeg::ReaderLock() {
  return *mmmpeg::LockOf(stream_);
}

}  // namespace vx
