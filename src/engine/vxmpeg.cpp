// Track source over the MPEG decoder and the wave reader.
#include "engine/vxmpeg.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdint>
#include <cstring>

namespace vx {
namespace {

// Rounds with the current rounding mode, ties to even by default, so 0.5 gives 0 and 1.5 gives 2.
int Nearest(double v) {
  return static_cast<int>(std::nearbyint(v));
}

}  // namespace

// Clears both readers' file names first, so the reader not chosen keeps no earlier track. The
// pre-roll and the byte count restart at zero.
void TVxMpegFile::Open(const std::string& fileName) {
  Mpeg.SetFileName("");
  Wave.SetFileName("");
  wavePreroll_ = 0;
  if (IsMpegFile(fileName)) {
    Mpeg.SetFileName(fileName);
    Mpeg.Start();
  } else {
    Wave.SetFileName(fileName);
    Wave.Open();
  }
  BytePos = 0;
}

// Only sets a name without opening; Rewind later opens whichever reader holds a name. An empty
// name clears both readers and the pre-roll.
void TVxMpegFile::SetFileName(const std::string& name) {
  if (name.empty()) {
    Mpeg.SetFileName("");
    Wave.SetFileName("");
    wavePreroll_ = 0;
    return;
  }
  if (IsMpegFile(name))
    Mpeg.SetFileName(name);
  else
    Wave.SetFileName(name);
}

std::string TVxMpegFile::FileName() const {
  return IsWave() ? Wave.FileName() : Mpeg.FileName();
}

std::string TVxMpegFile::FormatName() const {
  if (IsWave()) return Wave.FormatName();
  return Mpeg.IsOpen() ? "MPEG" : "";
}

void TVxMpegFile::Close() {
  if (IsWave())
    Wave.Close();
  else
    Mpeg.Close();
  wavePreroll_ = 0;
}

const TWaveFormat* TVxMpegFile::WaveFormat() const {
  if (IsWave()) return &Wave.PcmFormat();
  return Mpeg.IsOpen() ? &Mpeg.PcmFormat() : nullptr;
}

// Example: 22050 Hz gives 2, 11025 Hz gives 4, and 44100 and 48000 Hz give 1. BytesPerSeekFrame
// divides 4608 by this.
int TVxMpegFile::RateDivisor() const {
  const TWaveFormat* f = WaveFormat();
  // 48 kHz tracks would give 0: one byte step per frame as at 44.1 kHz instead.
  return f && f->samplesPerSec ? std::max<int>(1, 44100 / static_cast<int>(f->samplesPerSec)) : 1;
}

// One 26 ms frame in bytes. At 44100 Hz, 16-bit stereo (blockAlign 4), that is nearbyint(1146.6) =
// 1147 samples, 4588 bytes; a frame is never less than one sample.
int TVxMpegFile::WaveFrameBytes() const {
  const TWaveFormat& f = Wave.PcmFormat();
  return std::max(1, Nearest(kWaveFrameMs * 0.001 * f.samplesPerSec)) * f.blockAlign;
}

// Computed from the frame's time rather than frame × samples-per-frame, so rounding does not
// accumulate: frame 100 at 44100 Hz is sample 114660.
int TVxMpegFile::WaveSampleOfFrame(int frame) const {
  return Nearest(kWaveFrameMs * 0.001 * frame * Wave.PcmFormat().samplesPerSec);
}

// Bytes one MPEG frame decodes to: Layer I frames hold 384 samples, Layer III frames of the
// lower-rate versions 576, the others 1152.
int TVxMpegFile::MpegFrameBytes() const {
  // Example: Layer II, 16-bit stereo (blockAlign 4) gives 1152 × 4 = 4608 bytes.
  const int samples =
      Mpeg.Layer() == 1 ? 384 : (Mpeg.Layer() == 3 && Mpeg.Version() != v1 ? 576 : 1152);
  return samples * std::max<int>(1, Mpeg.PcmFormat().blockAlign);
}

// Negative frames use a fixed pre-roll unit: WaveFrameBytes for wave, BytesPerSeekFrame for MPEG.
// So frame -1 of a 44.1 kHz MPEG track is at -4608. A closed MPEG reader gives 0 for every frame.
int64_t TVxMpegFile::FrameAddress(int frame) const {
  if (IsWave()) {
    if (frame < 0) return int64_t(frame) * WaveFrameBytes();
    return int64_t(WaveSampleOfFrame(frame)) * Wave.PcmFormat().blockAlign;
  }
  if (!Mpeg.IsOpen()) return 0;
  return int64_t(frame) * (frame < 0 ? BytesPerSeekFrame() : MpegFrameBytes());
}

// For MPEG, any remaining pre-roll is returned as its negative remainder. Otherwise the result is
// the end of the current frame less the bytes still held, i.e. the next undelivered byte, or the
// current frame's start when nothing is held.
int64_t TVxMpegFile::DecodedAddress() const {
  if (IsWave()) {
    if (wavePreroll_ < 0) return wavePreroll_;
    return int64_t(Wave.Position()) * Wave.PcmFormat().blockAlign;
  }
  if (!Mpeg.IsOpen()) return 0;
  if (Mpeg.PrerollLeft() > 0) return -Mpeg.PrerollLeft();
  const int held = Mpeg.BufferedBytes();
  return held > 0 ? FrameAddress(Mpeg.Position() + 1) - held : FrameAddress(Mpeg.Position());
}

// Example: MPEG with 4608-byte frames, address 10000. The unit is 4608 and the estimate 2;
// FrameAddress(2) = 9216 ≤ 10000 and FrameAddress(3) = 13824 > 10000, so the result is frame 2.
// Negative addresses round the estimate down, so -1 gives frame -1. The clamp keeps frame + 1 from
// overflowing.
int TVxMpegFile::FrameAt(int64_t address) const {
  // Frames are nearly alike in length: start from the estimate and walk to the frame.
  const int64_t unit = std::max<int64_t>(
      1, address < 0 ? FrameAddress(0) - FrameAddress(-1) : FrameAddress(1) - FrameAddress(0));
  const int64_t estimate = address >= 0 ? address / unit : -((-address + unit - 1) / unit);
  int frame = static_cast<int>(std::clamp<int64_t>(estimate, kMinFrame, INT32_MAX - 2));
  while (frame > kMinFrame && FrameAddress(frame) > address) --frame;
  while (FrameAddress(frame + 1) <= address) ++frame;
  return frame;
}

int TVxMpegFile::Frames() const {
  if (IsWave()) {
    const TWaveFormat& f = Wave.PcmFormat();
    if (!f.samplesPerSec) return 0;
    // Length in samples over seconds per frame: 441000 samples at 44100 Hz is 10 s / 0.026 =
    // 384.6, so 385 frames.
    return Nearest(double(Wave.LengthSamples()) / f.samplesPerSec / (kWaveFrameMs * 0.001));
  }
  return Mpeg.Frames();
}

int TVxMpegFile::FrameTime() const {
  return IsWave() ? kWaveFrameMs : Mpeg.FrameTime();
}

int TVxMpegFile::CurrentFrame() const {
  if (IsWave()) {
    // In the pre-roll the frame is the remaining silence divided by the frame size, truncated
    // toward zero: -6000 bytes with 4588-byte frames gives -1.
    if (wavePreroll_ < 0) return static_cast<int>(wavePreroll_ / WaveFrameBytes());
    const TWaveFormat& f = Wave.PcmFormat();
    if (!f.samplesPerSec) return 0;
    return Nearest(double(Wave.Position()) / f.samplesPerSec / 0.026);
  }
  return Mpeg.Position();
}

// Stops only a decoder that is running before starting it again, so every seek begins from a fresh
// decoder.
void TVxMpegFile::RestartDecoder() {
  if (Mpeg.Decoding()) Mpeg.Stop();
  Mpeg.Start();
}

// Frames past the end are ignored; anything below kMinFrame is raised to it.
void TVxMpegFile::SeekFrame(int frame) {
  if (IsWave()) {
    std::lock_guard<std::recursive_mutex> g(Wave.ReaderLock());
    if (frame > Frames()) return;
    frame = std::max(frame, kMinFrame);
    // A pre-roll frame puts the data at sample 0 and records the silence that Read must deliver
    // first; BytePos is left unchanged.
    if (frame < 0) {
      Wave.SetPosition(0);
      wavePreroll_ = FrameAddress(frame);
      return;
    }
    wavePreroll_ = 0;
    Wave.SetPosition(WaveSampleOfFrame(frame));
    BytePos = int64_t(frame) * BytesPerSeekFrame();
    return;
  }
  if (!Mpeg.IsOpen() || frame > Mpeg.Frames()) return;
  std::lock_guard<std::recursive_mutex> g(Mpeg.ReaderLock());
  frame = std::max(frame, kMinFrame);
  // Frames at or before 0 go straight to the decoder's position after a restart; DecodedAddress
  // then reports its PrerollLeft. BytePos is reset only for frame 0.
  if (frame <= 0) {
    RestartDecoder();
    Mpeg.SetPosition(frame);
    if (frame == 0) BytePos = 0;
    return;
  }
  // Layer III frames lean on the bit reservoir of the frames before them: decode a few
  // frames ahead of the target so that it comes out whole.
  const int back = frame == 1 ? 1 : frame <= 10 ? 2 : 4;
  RestartDecoder();
  Mpeg.SetPosition(frame - back);
  uint8_t scratch[288];
  while (Mpeg.Position() < frame) {
    // Decodes in 288-byte pieces until the decoder reaches the target. A read under 100 bytes ends
    // the warm-up and positions on the target directly.
    if (Mpeg.Read(scratch, sizeof scratch) < 100) {
      Mpeg.SetPosition(frame);
      break;
    }
  }
  // BytePos counts in seek-frame units, not decoded bytes: frame 100 at 44.1 kHz gives 460800.
  BytePos = int64_t(frame) * BytesPerSeekFrame();
}

int TVxMpegFile::Read(uint8_t* buffer, int count, bool reverse) {
  // Reverse steps back 10 frames before the read and 10 after, so each call moves about 20 frames
  // back, less what it read. Returns 0 once stepping back would pass kMinFrame.
  if (reverse) {
    if (CurrentFrame() - 10 < kMinFrame) return 0;
    SeekFrame(CurrentFrame() - 10);
  }
  int n;
  if (IsWave()) {
    std::lock_guard<std::recursive_mutex> g(Wave.ReaderLock());
    const TWaveFormat& f = Wave.PcmFormat();
    // Unsigned 8-bit PCM is silent at 128; 16-bit and wider formats are silent at 0.
    const uint8_t silence = f.bitsPerSample == 8 ? 128 : 0;
    int done = 0;
    if (wavePreroll_ < 0 && count > 0) {
      const int align = std::max<int>(1, f.blockAlign);
      int z = static_cast<int>(std::min<int64_t>(-wavePreroll_, count));
      // Silence is delivered in whole sample frames. A remainder smaller than one frame is
      // dropped, so the pre-roll ends at exactly 0.
      z -= z % align;
      std::memset(buffer, silence, static_cast<size_t>(z));
      wavePreroll_ += z;
      if (wavePreroll_ > -align) wavePreroll_ = 0;
      done = z;
    }
    n = done;
    // The rest of the request continues into the file in the same call, so a read across the
    // pre-roll's end returns silence followed by data.
    if (done < count) {
      const int r = Wave.Read(buffer + done, count - done);
      // A negative reader result is passed on as -1, without advancing BytePos.
      if (r < 0) return -1;
      n = done + r;
    }
  } else {
    std::lock_guard<std::recursive_mutex> g(Mpeg.ReaderLock());
    n = Mpeg.Read(buffer, count);
  }
  if (reverse) {
    if (CurrentFrame() - 10 < kMinFrame) return n;
    SeekFrame(CurrentFrame() - 10);
  }
  BytePos += n;
  return n;
}

// Reads 24-byte chunks from the current position and stops at the first chunk whose first sample
// is not zero; that chunk's bytes are still counted. Only 16-bit formats are measured. The reader
// is left past the measured bytes.
int TVxMpegFile::LeadingSilence() {
  BytePos = 0;
  const TWaveFormat* f = WaveFormat();
  if (!f || f->bitsPerSample != 16) return 0;
  int64_t sum = 0;
  uint8_t chunk[24];
  for (;;) {
    const int n = Read(chunk, sizeof chunk, false);
    if (n <= 0) break;
    sum += n;
    if (n < 2 || chunk[0] != 0 || chunk[1] != 0) break;
    // A short read is the end of the data: past its end the MPEG decoder keeps delivering a
    // few zero bytes per call, so "a read that returns nothing" never comes for a silent track.
    if (n < static_cast<int>(sizeof chunk)) break;
  }
  return static_cast<int>(std::min<int64_t>(sum, INT32_MAX));
}

// Resets the byte count only. An open reader keeps its position; only when neither reader is open
// is the named one reopened, wave before MPEG.
void TVxMpegFile::Rewind() {
  BytePos = 0;
  if (IsWave() || Mpeg.IsOpen()) return;
  if (!Wave.FileName().empty()) {
    Wave.Open();
  } else if (!Mpeg.FileName().empty()) {
    Mpeg.Open();
    Mpeg.Start();
  }
}

// Picks the lock by IsWave at the moment of the call, so pair it with UnlockReader while IsWave
// still gives the same answer.
void TVxMpegFile::LockReader() {
  if (IsWave())
    Wave.ReaderLock().lock();
  else
    Mpeg.ReaderLock().lock();
}

void TVxMpegFile::UnlockReader() {
  if (IsWave())
    Wave.ReaderLock().unlock();
  else
    Mpeg.ReaderLock().unlock();
}

}  // namespace vx
