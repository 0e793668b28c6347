// Sample slots of the track info window.
#include "sampler/vxsampler.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>

#include "engine/cue_position.h"
#include "platform/ui_thread.h"

namespace vx {
namespace {

int Nearest(double v) {
  return static_cast<int>(std::nearbyint(v));
}

// Integer division rounding towards minus infinity (cue places may lie before the start).
int64_t FloorDiv(int64_t a, int64_t b) {
  // C++ division truncates towards zero, so one is taken off when a remainder is left and the
  // signs differ: FloorDiv(-5, 4) is -1 from the division, then -2.
  int64_t q = a / b;
  if ((a % b != 0) && ((a < 0) != (b < 0))) --q;
  return q;
}

// A string of blanks alone gives an empty result, which LoadSample takes as no file name.
std::string TrimmedCopy(const std::string& s) {
  const auto b = s.find_first_not_of(" \t\r\n");
  if (b == std::string::npos) return {};
  const auto e = s.find_last_not_of(" \t\r\n");
  return s.substr(b, e - b + 1);
}

std::string StampNow() {
  const std::time_t t = std::time(nullptr);
  std::tm tm{};
  localtime_r(&t, &tm);
  char buf[32];
  // Fourteen digits (day, month, four-digit year, hour, minute, second), well within the 32-byte
  // buffer.
  std::strftime(buf, sizeof buf, "%d%m%Y%H%M%S", &tm);
  return buf;
}

// Only the tag, channels, rate and bit depth are carried over to the sound layer's format.
audio::PcmFormat ToPcm(const TWaveFormat& f) {
  audio::PcmFormat p;
  p.formatTag = f.formatTag;
  p.channels = f.channels;
  p.sampleRate = f.samplesPerSec;
  p.bitsPerSample = f.bitsPerSample;
  return p;
}

}  // namespace

TVxSampler::TVxSampler(TVxSoundDev* mainDevice, TVxSoundDev* monitorDevice)
    : MainDevice(mainDevice), MonitorDevice(monitorDevice) {
  SlotState.fill(ssEmpty);
}

TVxSampler::~TVxSampler() {
  // Each slot's buffers are stopped before they are freed.
  for (int s = 1; s <= kSlots; ++s) ReleaseBuffers(s);
}

uint8_t TVxSampler::GetState(int Slot) const {
  return Valid(Slot) ? SlotState[Index(Slot)] : 0;
}

// Replaces every flag of the slot at once, and OnChange fires on each call, even when the flags
// did not change.
void TVxSampler::SetState(int Slot, uint8_t Flags) {
  if (!Valid(Slot)) return;
  SlotState[Index(Slot)] = Flags;
  if (OnChange) OnChange(Slot, Flags);
}

void TVxSampler::ReleaseBuffers(int Slot) {
  auto& main = MainBuffer[Index(Slot)];
  auto& monitor = MonitorBuffer[Index(Slot)];
  if (main) main->stop();
  if (monitor) monitor->stop();
  main.reset();
  monitor.reset();
}

// Falls back in order: the slot's own main buffer, the format of the last LoadBuffSample, the open
// track source, and 44100 Hz when none of them gives a rate.
int TVxSampler::RateOf(int Slot) const {
  if (const auto& b = MainBuffer[Index(Slot)]) return static_cast<int>(b->format().sampleRate);
  if (Format.formatTag != 0 && Format.samplesPerSec) return static_cast<int>(Format.samplesPerSec);
  if (const TWaveFormat* f = Source.WaveFormat(); f && f->samplesPerSec)
    return static_cast<int>(f->samplesPerSec);
  return 44100;
}

std::unique_ptr<audio::SoundBuffer> TVxSampler::CreateOn(TVxSoundDev* device,
                                                         const TWaveFormat& format, int bytes,
                                                         const char* proc) {
  audio::BufferDesc desc;
  desc.flags = kBufferFlags;
  // A negative size becomes a zero-byte request rather than a huge unsigned one.
  desc.bufferBytes = static_cast<uint32_t>(std::max(0, bytes));
  desc.format = ToPcm(format);
  std::unique_ptr<audio::SoundBuffer> buffer;
  const audio::DsResult r = device->DirectSound->createSoundBuffer(desc, &buffer);
  // The exception names the class plus the caller's `proc`, so the caller picks which step is
  // reported.
  if (audio::Failed(r)) throw EVXMMedia::CreateDS(std::string(ClassName) + proc, r);
  return buffer;
}

void TVxSampler::WriteToBuffer(audio::SoundBuffer& buffer, const uint8_t* data, int bytes) {
  audio::LockRegions regions;
  // Locks the whole buffer from offset 0; the second region is copied only when the lock hands
  // back two, the rest of `data` continuing where the first ended.
  audio::DsResult r = buffer.lock(0, static_cast<uint32_t>(bytes), &regions);
  // A lost buffer is restored and locked once more; a second failure is raised as step (1), any
  // other lock failure as step (2).
  if (r == audio::DSERR_BUFFERLOST) {
    buffer.restore();
    r = buffer.lock(0, static_cast<uint32_t>(bytes), &regions);
    if (audio::Failed(r))
      throw EVXMMedia::CreateDS(std::string(ClassName) + ".WriteToBuffer(1)", r);
  }
  if (audio::Failed(r)) throw EVXMMedia::CreateDS(std::string(ClassName) + ".WriteToBuffer(2)", r);
  std::memcpy(regions.ptr1, data, regions.bytes1);
  if (regions.bytes2) std::memcpy(regions.ptr2, data + regions.bytes1, regions.bytes2);
  r = buffer.unlock(regions);
  if (audio::Failed(r)) throw EVXMMedia::CreateDS(std::string(ClassName) + ".WriteToBuffer(3)", r);
}

// The frame of the track source that holds decoded byte `pos`, found through the source's own
// frame layout (MPEG frames, 26 ms wave slices, the silent frames before the start).
TVxSampler::SourceSpot TVxSampler::Locate(const TVxMpegFile& source, int64_t pos) {
  SourceSpot spot;
  // Without a wave format the defaults stand: frame 0, address 0, offset 0 and a 4608-byte chunk.
  if (!source.WaveFormat()) return spot;
  const int frame = source.FrameAt(pos);
  spot.frame = frame;
  spot.address = source.FrameAddress(frame);
  spot.chunk =
      static_cast<int>(std::max<int64_t>(1, source.FrameAddress(frame + 1) - spot.address));
  // A position before its frame's address gives offset 0 rather than a negative one.
  spot.offset = static_cast<int>(std::max<int64_t>(0, pos - spot.address));
  return spot;
}

// Reads `bytes` of the decoded track from address `from` on into ReadBuffer, from the start of
// the frame that holds it, and returns in *offset where `from` lies in it.
void TVxSampler::ReadCut(int64_t from, int bytes, int* offset) {
  const SourceSpot spot = Locate(Source, from);
  const int64_t frame = spot.frame;
  const int chunk = spot.chunk;
  *offset = spot.offset;
  const int want = *offset + bytes;
  // One spare chunk lets the last whole-chunk read run past `want`: offset 100, 10000 bytes and
  // chunk 4608 give 14708 bytes, read to 13824 in three chunks. The zero fill is what stays silent
  // after a short read.
  ReadBuffer.assign(static_cast<size_t>(want) + static_cast<size_t>(chunk), 0);
  Source.SeekFrame(static_cast<int>(frame));
  int got = 0;
  while (got < want) {
    const int n = Source.Read(ReadBuffer.data() + got, chunk, false);
    if (n > 0) got += n;
    // Pending events run between reads; the slot's BUSY flag, set by LoadSample, keeps other calls
    // off it meanwhile.
    ProcessMessages();
    if (n < chunk) break;  // the end of the track: the rest of the cut stays silent
  }
}

void TVxSampler::LoadSample(int Slot, int StartPos, const std::string& FileName, int EndPos) {
  // A busy slot, a bad slot number or a blank file name returns without raising and without
  // touching the state.
  if (!Valid(Slot) || Has(Slot, ssBusy) || TrimmedCopy(FileName).empty()) return;
  const std::string proc = std::string(ClassName) + ".LoadSample";
  SetState(Slot, ssLoading | ssBusy);
  try {
    std::error_code ec;
    if (!std::filesystem::is_regular_file(FileName, ec))
      throw EVXMMedia::CreateCode(proc, "No track loaded in player", 30001);
    // The difference is taken in 64 bits so that extreme positions cannot overflow an int.
    const int64_t range = int64_t(EndPos) - StartPos;
    if (EndPos == 0 || range < 0 || range > kMaxSampleBytes)
      throw EVXMMedia::CreateCode(proc, "Sample to large or invalid", 30002);

    TSampleInfo& info = Samples[Index(Slot)];
    // The slot's old description is wiped before anything can fail, so a failed load leaves no
    // stale name.
    info = TSampleInfo{};
    info.Id = "S:_" + StampNow();
    const std::filesystem::path path(FileName);
    info.Dir = path.parent_path().string();
    info.Name = path.filename().string();
    ReleaseBuffers(Slot);

    Source.Open(FileName);
    const TWaveFormat* format = Source.WaveFormat();
    if (!format || !format->samplesPerSec)
      throw EVXMMedia::CreateCode(proc, "Sample to large or invalid", 30002);
    // F is the frame size in bytes: stereo at 44100 Hz gives 4608; at 22050 Hz the divisor 2 gives
    // 2304; rates above 44100 give divisor 0, raised to 1, so 4608.
    const int rateDivisor = std::max(1, 44100 / static_cast<int>(format->samplesPerSec));
    const int F = std::max(1, format->channels * 2304 / rateDivisor);
    // Floor division keeps positions before the start on the right frame: StartPos -100 with F
    // 4608 gives frame -1 and offset 4508.
    info.FirstFrame = static_cast<int>(FloorDiv(StartPos, F));
    info.LastFrame = static_cast<int>(FloorDiv(EndPos, F));
    info.FirstOffset = StartPos - info.FirstFrame * F;
    info.LastOffset = EndPos - info.LastFrame * F;
    // Up to five characters after the tag, fewer when the name ends sooner.
    if (const auto at = FileName.find("{B}"); at != std::string::npos)
      info.BpmText = FileName.substr(at + 3, 5);

    // The cut starts where a deck starting from StartPos is first heard.
    int offset = 0;
    ReadCut(cue::AudibleFromStored(Source, StartPos), static_cast<int>(range), &offset);
    const int bytes = static_cast<int>(range);
    const uint8_t* data = ReadBuffer.data() + offset;
    // The main buffer is stored before the monitor buffer is made, so a monitor failure leaves the
    // slot playable on the main device.
    auto main = CreateOn(MainDevice, *format, bytes, ".WriteToBuffer(2)");
    WriteToBuffer(*main, data, bytes);
    MainBuffer[Index(Slot)] = std::move(main);
    ProcessMessages();
    if (MonitorDevice) {
      auto monitor = CreateOn(MonitorDevice, *format, bytes, ".WriteToBuffer(2)");
      WriteToBuffer(*monitor, data, bytes);
      MonitorBuffer[Index(Slot)] = std::move(monitor);
    }
    // Text that does not start with a number gives a tempo of 0.
    info.Bpm = info.BpmText.empty() ? 0 : std::strtod(info.BpmText.c_str(), nullptr);
  } catch (...) {
    // Frees the read buffer's memory, not only its contents, before the error goes on to the
    // caller.
    ReadBuffer.clear();
    ReadBuffer.shrink_to_fit();
    // A slot left without a main buffer reads STOPPED here, but Play then finds no buffer and
    // marks it EMPTY.
    SetState(Slot, ssStopped);
    throw;
  }
  ReadBuffer.clear();
  ReadBuffer.shrink_to_fit();
  SetState(Slot, ssStopped);
}

void TVxSampler::LoadBuffSample(int Slot, const uint8_t* Data, const TWaveFormat& format,
                                int Length) {
  // Unlike LoadSample this neither sets BUSY nor processes events, and it does not change the
  // slot's TSampleInfo.
  if (!Valid(Slot) || Has(Slot, ssBusy)) return;
  ReleaseBuffers(Slot);
  // Stored before the buffers are made, so RateOf uses it even if the creation below fails.
  Format = format;
  try {
    auto main = CreateOn(MainDevice, format, Length, ".LoadBuffSample(2)");
    WriteToBuffer(*main, Data, Length);
    MainBuffer[Index(Slot)] = std::move(main);
    if (MonitorDevice) {
      auto monitor = CreateOn(MonitorDevice, format, Length, ".LoadBuffSample(2)");
      WriteToBuffer(*monitor, Data, Length);
      MonitorBuffer[Index(Slot)] = std::move(monitor);
    }
  } catch (...) {
    SetState(Slot, ssStopped);
    throw;
  }
  SetState(Slot, ssStopped);
}

void TVxSampler::Play(int Slot, bool Loop) {
  // The combined mask refuses the call when either flag is set.
  if (!Valid(Slot) || Has(Slot, ssPlaying | ssBusy)) return;
  auto& main = MainBuffer[Index(Slot)];
  // An empty slot or one without a main buffer is marked EMPTY, dropping any other flag.
  if (Has(Slot, ssEmpty) || !main) {
    SetState(Slot, ssEmpty);
    return;
  }
  // Only the bend flag survives the state change; LOADING and STOPPED are cleared.
  SetState(Slot, static_cast<uint8_t>(ssPlaying | (SlotState[Index(Slot)] & ssBend)));
  const uint32_t flags = Loop ? audio::DSBPLAY_LOOPING : 0;
  main->play(0, 0, flags);
  if (auto& monitor = MonitorBuffer[Index(Slot)]) monitor->play(0, 0, flags);
}

void TVxSampler::Stop(int Slot) {
  if (!Valid(Slot) || Has(Slot, ssBusy)) return;
  auto& main = MainBuffer[Index(Slot)];
  if (!main) return;
  SetState(Slot, static_cast<uint8_t>(ssStopped | (SlotState[Index(Slot)] & ssBend)));
  main->stop();
  // Rewinds both buffers, so the next Play starts from the beginning unless SetPosition moves it.
  main->setCurrentPosition(0);
  if (auto& monitor = MonitorBuffer[Index(Slot)]) {
    monitor->stop();
    monitor->setCurrentPosition(0);
  }
}

void TVxSampler::SetPosition(int Slot, int Pos) {
  if (!Valid(Slot) || Has(Slot, ssBusy)) return;
  // Negative positions become 0.
  const uint32_t p = static_cast<uint32_t>(std::max(0, Pos));
  if (auto& main = MainBuffer[Index(Slot)]) main->setCurrentPosition(p);
  if (auto& monitor = MonitorBuffer[Index(Slot)]) monitor->setCurrentPosition(p);
}

int TVxSampler::GetPitch(int Slot) const {
  if (!Valid(Slot)) return 0;
  const auto& main = MainBuffer[Index(Slot)];
  if (!main) return 0;
  uint32_t hz = 0;
  if (audio::Failed(main->getFrequency(&hz)) || hz == 0) return 0;
  // Pitch is in hundredths of a percent of the slot's rate: 45864 Hz on a 44100 Hz sound gives
  // (1.04 - 1) * 10000 = 400.
  return Nearest((double(hz) / RateOf(Slot) - 1.0) * 10000.0);
}

void TVxSampler::SetPitch(int Slot, int Pitch) {
  // A pitch outside -5200..5200 is ignored silently; the buffers keep their frequency.
  if (!Valid(Slot) || Has(Slot, ssBusy) || Pitch < kMinPitch || Pitch > kMaxPitch) return;
  auto& main = MainBuffer[Index(Slot)];
  if (!main) return;
  // The inverse of GetPitch: 400 on a 44100 Hz sound gives 45864 Hz, set on both buffers.
  const auto hz = static_cast<uint32_t>(Nearest(RateOf(Slot) * (1.0 + Pitch / 10000.0)));
  main->setFrequency(hz);
  if (auto& monitor = MonitorBuffer[Index(Slot)]) monitor->setFrequency(hz);
}

void TVxSampler::BendOn(int Slot, int Delta) {
  // Refused while a bend is on, so BendBase keeps the pitch from before the first bend.
  if (!Valid(Slot) || Has(Slot, ssEmpty | ssBusy | ssBend)) return;
  const int pitch = GetPitch(Slot);
  // A bend that would leave the pitch range changes nothing and sets no flag.
  if (pitch + Delta < kMinPitch || pitch + Delta > kMaxPitch) return;
  BendBase[Index(Slot)] = pitch;
  SetPitch(Slot, pitch + Delta);
  SetState(Slot, static_cast<uint8_t>(SlotState[Index(Slot)] | ssBend));
}

void TVxSampler::BendOff(int Slot, int Delta) {
  if (!Valid(Slot) || !Has(Slot, ssBend) || Has(Slot, ssEmpty | ssBusy)) return;
  // The bend is undone only when the pitch still equals base + Delta: base 0, BendOn(300) gives
  // 300, and BendOff(300) restores 0; a pitch moved in between leaves the bend on.
  if (GetPitch(Slot) - Delta != BendBase[Index(Slot)]) return;
  SetPitch(Slot, BendBase[Index(Slot)]);
  SetState(Slot, static_cast<uint8_t>(SlotState[Index(Slot)] & ~ssBend));
}

audio::SoundBuffer* TVxSampler::MainBufferOf(int Slot) const {
  // The pointer stays owned by the slot and dangles once the slot is reloaded or the sampler
  // destroyed.
  return Valid(Slot) ? MainBuffer[Index(Slot)].get() : nullptr;
}

audio::SoundBuffer* TVxSampler::MonitorBufferOf(int Slot) const {
  return Valid(Slot) ? MonitorBuffer[Index(Slot)].get() : nullptr;
}

}  // namespace vx
