/*
 * Plays one deck's track through two sets of device buffers: a large stream ring for normal play,
 * and an edit ring of two halves for the pause loop, for cueing and for a position jump. Transport
 * calls come from the UI thread. Each takes Lock, sets stBusy in the State word while it works,
 * and decides which ring is heard. A 50 ms timer thread runs LoadBuffer to refill the rings. A
 * display timer turns BlockFrame, BlockAddress and the play cursors into time, remaining time,
 * scope and stage callbacks. Cues hold a position as byte offset, frame and write half, and Info
 * saves them; open must succeed before the other transport calls have buffers to act on.
 */
#include "engine/soundengine.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>
#include <ctime>
#include <thread>

#include "config/settings_keys.h"
#include "engine/cue_position.h"
#include "engine/ring_math.h"
#include "platform/audio/sound_output.h"
#include "platform/clock.h"
#include "platform/files.h"
#include "platform/ini_file.h"
#include "platform/settings_store.h"
#include "platform/ui_thread.h"

namespace vx {
namespace {

using std::chrono::milliseconds;

using ring::Nearest;
using ring::RingMod;

// Builds the log key prefix as local date and time plus milliseconds. The milliseconds come from
// the same time point as the seconds, so the two always agree.
std::string NowText() {
  using namespace std::chrono;
  const auto now = system_clock::now();
  const std::time_t t = system_clock::to_time_t(now);
  std::tm tm{};
  localtime_r(&t, &tm);
  char buf[40];
  std::strftime(buf, sizeof buf, "%Y-%m-%d %H:%M:%S", &tm);
  const int ms =
      static_cast<int>(duration_cast<milliseconds>(now.time_since_epoch()).count() % 1000);
  char out[48];
  std::snprintf(out, sizeof out, "%s.%03d", buf, ms);
  return out;
}

// A short, bright click: a decaying burst of two partials, then silence; 16-bit mono 22050 Hz.
std::vector<uint8_t> MakeClick() {
  std::vector<uint8_t> click(TVxSound::kClickBytes, 0);
  const int samples = TVxSound::kClickBytes / 2;
  // The envelope falls to about 37% every 4 ms, so the burst has faded within a few milliseconds.
  // The two partial weights add to 1, so |v| never exceeds 1 and the 24000 scale stays inside
  // int16.
  for (int i = 0; i < samples; ++i) {
    const double t = i / 22050.0;
    const double env = std::exp(-t / 0.004);
    const double v =
        env * (0.7 * std::sin(2 * M_PI * 3000 * t) + 0.3 * std::sin(2 * M_PI * 6100 * t));
    const auto s = static_cast<int16_t>(std::lround(v * 24000));
    // Low byte first, the order of 16-bit PCM samples.
    click[static_cast<size_t>(2 * i)] = static_cast<uint8_t>(s & 0xFF);
    click[static_cast<size_t>(2 * i + 1)] = static_cast<uint8_t>((s >> 8) & 0xFF);
  }
  return click;
}

// Compares all six fields; open rebuilds the buffers when any one of them differs.
bool SameFormat(const TWaveFormat& a, const TWaveFormat& b) {
  return a.formatTag == b.formatTag && a.channels == b.channels &&
         a.samplesPerSec == b.samplesPerSec && a.avgBytesPerSec == b.avgBytesPerSec &&
         a.blockAlign == b.blockAlign && a.bitsPerSample == b.bitsPerSample;
}

}  // namespace

TVxSound::TVxSound(TVxSoundDev* mainDevice, TVxSoundDev* monitorDevice, IniFile* errorLog,
                   const SettingsStore* settings)
    : MainDevice(mainDevice),
      MonitorDevice(monitorDevice),
      ErrorLog(errorLog),
      Info(settings),
      ReadBuf(kReadBufSize, 0),
      SpliceBuf(kSpliceBufSize, 0) {
  // Zeroed tables make the display read frame 0 before the first fill has recorded anything.
  for (auto& f : BlockFrame) f = 0;
  for (auto& a : BlockAddress) a = 0;
  // LoadBuffer runs on its own timer thread every 50 ms, but only while SetFillEnabled has enabled
  // it.
  FillTimer = std::make_unique<TimerThread>([this] { LoadBuffer(); }, milliseconds(50));
  FillTimer->setPriority(ThreadPriority::Normal);
  DispTimer = std::make_unique<UiTimer>([this] { OnDispTimer(); }, milliseconds(50));
  DispTimer->followFrames();  // the displays it sets are painted with the waveforms
  // Only the exact setting "R2" selects the Faster engine. Any other value, or no settings at all,
  // keeps the default. CreateBuffer and SetKeyLock read the choice later.
  if (settings &&
      settings->ReadString(kKeyLock, kKeyLockEngine, std::string(kKeyLockEngineDefault)) == "R2")
    KeyLockEngine = audio::StretchEngine::Faster;
  SetStateSilently(stClosed);
}

TVxSound::~TVxSound() {
  // The fill routine must be gone before anything it reads is freed. New runs return at once
  // once the stream reads Closed; a run in progress may be waiting for this (the UI) thread to
  // run `stop` for it, so messages are handled until it has let go of the lock.
  SetFillEnabled(false);
  SetStateSilently(stClosed);
  {
    std::unique_lock lock(Lock, std::try_to_lock);
    while (!lock.owns_lock()) {
      ProcessMessages();
      std::this_thread::yield();
      lock.try_lock();
    }
  }
  // The timers go first because both call back into the buffers, Ring and Source freed below. The
  // notify thread is suspended before StreamBuffer, which owns it, is destroyed.
  FillTimer.reset();
  DispTimer.reset();
  if (StreamBuffer && StreamBuffer->NotifyThread) StreamBuffer->NotifyThread->Suspend();
  SetStateSilently(stClosed);
  ClearCues();
  if (TickBuffer) TickBuffer->stop();
  TickBuffer.reset();
  StreamBuffer.reset();
  EditBuffer.reset();
  Source.Close();
}

// ---------------------------------------------------------------------------------------------
// Facts and state

int TVxSound::SampleRate() const {
  const TWaveFormat* f = Source.WaveFormat();
  return f ? static_cast<int>(f->samplesPerSec) : 0;
}

bool TVxSound::IsStereo() const {
  const TWaveFormat* f = Source.WaveFormat();
  return f && f->channels == 2;
}

int TVxSound::BitRate() const {
  return Source.BitRate();
}

int TVxSound::LengthSec() const {
  // FrameTime is in milliseconds here, so the result is whole seconds, truncated.
  return Frames() * FrameTime() / 1000;
}

int TVxSound::AvgBytesPerSec() const {
  // Used when no format is loaded or its rate field is zero, so PlayedSeconds and OnDispTimer
  // never divide by zero.
  if (hasFormat_ && format_.avgBytesPerSec) return static_cast<int>(format_.avgBytesPerSec);
  return 176400;
}

void TVxSound::SetState(uint16_t s) {
  State.store(s);
  // The callback runs on whichever thread changed the state, the timer thread included.
  if (OnStateChange) OnStateChange(s);
}

// Every operation is refused while busy or without an open main device. opStop is refused in plain
// Stopped, where there is nothing to rewind, but allowed in Stopped|Ready, the state that
// stageplay leaves.
bool TVxSound::CanDo(int Op) const {
  if (!MainDevice || !MainDevice->DirectSound || Has(stBusy)) return false;
  const bool buffer = StreamBuffer != nullptr;
  const bool loaded = Has(stLoaded);
  const bool seeking = Has(stSeekFwd | stSeekRev);
  switch (Op) {
    case opOpen:
      return Has(stStopped | stClosed);
    case opPlay:
      return buffer && loaded && !seeking;
    case opStop:
      return buffer && loaded && !Has(stBending) && !(Has(stStopped) && !Has(stReady));
    case opBend:
      return buffer && loaded && Has(stPlaying) && !Has(stPaused | stBending) && !seeking;
    case opStage:
      return buffer && loaded && Has(stPlaying | stPaused | stStopped | stReady) &&
             !Has(stBending) && !seeking;
    case opSeekFwd:
    case opSeekRev:
      return buffer && loaded && !Has(stBending | stReady) && !seeking;
    default:
      return false;
  }
}

void TVxSound::LogError(const std::string& section, const std::string& keySuffix,
                        const std::string& message) {
  std::string text = message;
  // Line breaks are flattened so a message stays a single value in the ini log. OnErrorLogged gets
  // it even when no log file is set.
  std::replace(text.begin(), text.end(), '\n', ' ');
  std::replace(text.begin(), text.end(), '\r', ' ');
  if (OnErrorLogged) OnErrorLogged(section, text);
  if (!ErrorLog) return;
  ErrorLog->WriteString(section, NowText() + keySuffix, text);
}

void TVxSound::RunLogged(const char* section, const std::function<void()>& body) {
  // Only std::exception and its subclasses are logged; any other throw passes through.
  try {
    body();
  } catch (const std::exception& e) {
    LogError(section, "", e.what());
  }
}

void TVxSound::SetFillPriority(ThreadPriority p) {
  if (FillTimer) FillTimer->setPriority(p);
}

// ---------------------------------------------------------------------------------------------
// Cue memories

void TVxSound::ClearCues() {
  // Clears every slot, including index 0, which the 1-based setters never reach.
  for (auto& c : Cues) c = {0, 0, 0};
}

void TVxSound::SetCueNr(int N) {
  if (N < 1 || N > kCueCount) return;
  // The current cue can change only while no transport call is busy and a track sits in a
  // transport state.
  if (Has(stBusy) || !Has(stPlaying | stPaused | stStopped | stReady)) return;
  CueNr = N;
}

int TVxSound::GetCue(int Part) const {
  // Part 1 is the byte offset, part 2 the frame and part 3 the write half, the order in which open
  // fills them.
  if (Part < 1 || Part > 3) return 0;
  return Cues[static_cast<size_t>(CueNr)][static_cast<size_t>(Part - 1)];
}

void TVxSound::SetCue(int Part, int Value) {
  if (Part < 1 || Part > 3) return;
  Cues[static_cast<size_t>(CueNr)][static_cast<size_t>(Part - 1)] = Value;
}

bool TVxSound::CueIsEmpty(int N) const {
  if (N < 1 || N > kCueCount) return true;
  const auto& c = Cues[static_cast<size_t>(N)];
  // A cue at frame 0, offset 0, half 0 cannot be told from an unset one and counts as empty.
  return c[0] == 0 && c[1] == 0 && c[2] == 0;
}

int TVxSound::SpliceOffset(int cue) const {
  return cue::SpliceOffset(HalfSize, Cues[static_cast<size_t>(cue)][0]);
}

void TVxSound::ClearLoopFields() {
  // stop and stageplay call this, so a new start never inherits loop or beat-tool state from the
  // previous run.
  LoopOn = false;
  LoopCue = 0;
  LoopEndPos = 0;
  LoopJumpPos = -1;
  LoopJumped = false;
  InLoop = false;
  LoopBytes = 0;
  LoopRest = 0;
  FirstPass = true;
  LoopExit = false;
  LoopBoundary.fill(0);
  BoundaryCount = 0;
  LastBoundary = 0;
  WrapPending = false;
  WrapSeen = false;
  LoopAtEnd = false;
  ClearBeatTools();
}

// ---------------------------------------------------------------------------------------------
// Buffers

std::unique_ptr<audio::SoundBuffer> TVxSound::CreateBuffer(TVxSoundDev* device, int bytes,
                                                           const TWaveFormat& format,
                                                           const char* proc) {
  // Channels, rate and bits come from the track. The proc suffix in the exception names which of
  // the four buffers failed.
  audio::BufferDesc desc;
  desc.flags = TVxSoundBuffer::kBufferFlags;
  desc.bufferBytes = static_cast<uint32_t>(bytes);
  desc.format.formatTag = audio::kFormatPcm;
  desc.format.channels = format.channels;
  desc.format.sampleRate = format.samplesPerSec;
  desc.format.bitsPerSample = format.bitsPerSample;
  std::unique_ptr<audio::SoundBuffer> buffer;
  const audio::DsResult r = device->DirectSound->createSoundBuffer(desc, &buffer);
  if (audio::Failed(r)) throw EVXMMedia::CreateDS(std::string("TVxSound") + proc, r);
  buffer->setStrip(Strip);
  // Key lock is applied at creation, so buffers rebuilt by a later open keep the setting
  // SetKeyLock made.
  if (KeyLock_) buffer->setKeyLock(true, KeyLockEngine);
  return buffer;
}

void TVxSound::BuildBuffers(const TWaveFormat& format) {
  // A track above 44100 Hz plays with the geometry of 44100 Hz instead of dividing by zero.
  const int rateDivisor =
      std::max(1, 44100 / std::max<int>(1, static_cast<int>(format.samplesPerSec)));
  // At 22050 Hz the divisor is 2 and StreamSize is 921600; at 11025 Hz it is 4 and StreamSize is
  // 460800.
  StreamSize = 1843200 / rateDivisor;
  // The old buffers and mirror are released here, not left behind.
  StreamBuffer.reset();
  EditBuffer.reset();
  MirrorSize_ = StreamSize;
  Mirror.assign(static_cast<size_t>(StreamSize), 0);
  StreamBuffer = std::make_unique<TVxSoundBuffer>(this);
  EditBuffer = std::make_unique<TVxSoundBuffer>(this);
  // SeekStep and HalfBlock below are derived from BlockSize, so they scale with the rate too.
  BlockSize = StreamSize / kBlocks;
  Ring.Reset(StreamSize);
  SeekStep = BlockSize / 15;
  HalfBlock = BlockSize / 2;
  StreamBuffer->MainBuf = CreateBuffer(MainDevice, StreamSize, format, ".Open(1)");
  StreamBuffer->Notify = StreamBuffer->MainBuf.get();
  if (MonitorDevice) {
    StreamBuffer->MonitorBuf = CreateBuffer(MonitorDevice, StreamSize, format, ".Open(11)");
  }
  HalfSize = cue::HalfSize(format);
  // The edit ring is two halves of HalfSize, which PlayPause, StartPauseLoop and posplay fill
  // alternately.
  EditBuffer->MainBuf = CreateBuffer(MainDevice, 2 * HalfSize, format, ".Open(2)");
  if (MonitorDevice) {
    EditBuffer->MonitorBuf = CreateBuffer(MonitorDevice, 2 * HalfSize, format, ".Open(22)");
  }
}

void TVxSound::ReadFrom(int bytes, bool reverse, int* got) {
  // Reads longer than ReadBuf are cut to its size. A negative result from Source.Read counts as
  // zero bytes.
  bytes = std::clamp(bytes, 0, kReadBufSize);
  *got = std::max(0, Source.Read(ReadBuf.data(), bytes, reverse));
}

void TVxSound::WriteStream(int offset, int count, int64_t address) {
  if (count <= 0) return;
  // By default the bytes just read begin count bytes before the source's decoded address. The ring
  // map records that before the bytes go to the device, so PlayedSeconds can look them up.
  Ring.Wrote(offset, count, address == kFromSource ? Source.DecodedAddress() - count : address);
  StreamBuffer->WriteToBuffer(*this, offset, count);
}

void TVxSound::WriteEdit(int offset, int count) {
  if (count > 0) EditBuffer->WriteToBuffer(*this, offset, count);
}

// ---------------------------------------------------------------------------------------------
// Transport

bool TVxSound::open(const std::string& FileName) {
  // The log key ":name:step" shows how far a failed open got, since step advances at each stage.
  if (!FileExists(FileName)) return false;
  int step = 0;
  bool result = false;
  bool locked = false;
  try {
    step = 1;
    // Reopening the loaded file only rewinds. Setting the bare stLoaded state first drops Stopped,
    // so stop's CanDo check lets the rewind run.
    if (FileName == Source.FileName() && Has(stLoaded)) {
      SetState(stLoaded);
      stop();
      return true;
    }
    step = 2;
    // A different file can be opened only while stopped or closed; the same file is refused unless
    // closed.
    if (!CanDo(opOpen) || (FileName == Source.FileName() && !Has(stClosed))) return false;

    // The lock is taken by hand, and `locked` records it, so the unlock after the outer catch
    // covers both success and failure. The early returns above never lock.
    Lock.lock();
    locked = true;
    SetBit(stBusy);
    step = 3;
    if (StreamBuffer) StreamBuffer->Stop();
    if (EditBuffer) EditBuffer->Stop();
    step = 4;
    SetFillEnabled(false);
    DispTimer->setEnabled(false);
    const bool hadFormat = hasFormat_;
    const TWaveFormat oldFormat = format_;

    try {
      Source.Open(FileName);
      ExtraPrefill = IsReadOnlyFile(FileName) ? 4 : 0;
      step = 5;
      Info.Load(FileName);
      step = 6;
    } catch (...) {
      ClearCues();
      ClearBit(stBusy);
      Source.Close();
      hasFormat_ = false;
      step = 7;
      throw;
    }

    ClearCues();
    const TWaveFormat* fmt = Source.WaveFormat();
    if (!fmt || fmt->samplesPerSec == 0 || fmt->channels == 0) {
      throw std::runtime_error("the track has no playable PCM format");
    }
    // Buffers are rebuilt only for a new format or when none exist. Clearing hasFormat_ first
    // means a throw from BuildBuffers forces a rebuild on the next open.
    if (!hadFormat || !SameFormat(*fmt, oldFormat) || !StreamBuffer) {
      step = 8;
      ClearBit(stBusy);
      hasFormat_ = false;
      BuildBuffers(*fmt);
      step = 12;
    }
    format_ = *fmt;
    hasFormat_ = true;

    // Splits each stage's stored byte position into frame and offset. C++ division truncates
    // toward zero, so with 400 bytes per frame a position of -1000 gives frame -2 and offset -200,
    // and a negative frame gets write half HalfSize.
    for (int n = 1; n <= kCueCount; ++n) {
      CueNr = n;
      const int s = StagePos(n);
      auto& c = Cues[static_cast<size_t>(n)];
      c[1] = s / BytesPerFrame();
      c[0] = s % BytesPerFrame();
      c[2] = c[1] < 0 ? HalfSize : 0;
    }
    step = 13;
    CueNr = 1;
    SetState(stLoaded);
    stop();
    step = 14;
    result = true;
  } catch (const std::exception& e) {
    SetState(stClosed);
    LogError("TVxSound.open", ":" + ExtractFileName(FileName) + ":" + std::to_string(step),
             e.what());
    result = false;
  }
  if (locked) {
    if (Has(stBusy)) ClearBit(stBusy);
    Lock.unlock();
  }
  return result;
}

void TVxSound::stop() {
  if (!CanDo(opStop)) return;
  // FinishAtEnd sets InSync around its UI-thread call, so this stop does not take the Lock held by
  // the fill run that is waiting for it.
  const bool takeLock = !InSync;
  if (takeLock) Lock.lock();
  try {
    SetFillPriority(ThreadPriority::Lower);
    // Busy is set in the same store that clears the seek bits; stFast and stFine go with them.
    uint16_t s = static_cast<uint16_t>(State.load() | stBusy);
    if (s & stSeekFwd) s &= static_cast<uint16_t>(~(stSeekFwd | stFast | stFine));
    if (s & stSeekRev) s &= static_cast<uint16_t>(~(stSeekRev | stFast | stFine));
    SetState(s);
    EndReached = false;
    TailSilenceLeft = 0;
    SetFillEnabled(false);
    DispTimer->setEnabled(false);
    StreamBuffer->Stop();
    EditBuffer->Stop();
    // Rewinds to frame 0 before Prefill refills the ring. SetNotifications then arms from
    // AutoCueOffset, which Prefill has just set.
    Source.SeekFrame(0);
    WritePos = 0;
    CurBlock = 0;
    StageFired.fill(false);
    ClearLoopFields();
    Prefill();
    SetState(stStopped | stLoaded);
    SetNotifications();
    // Called directly so the displays show the start at once instead of on the next tick.
    OnDispTimer();
  } catch (const std::exception& e) {
    LogError("TVxSound.stop", "", e.what());
  }
  if (Has(stBusy)) ClearBit(stBusy);
  if (takeLock) Lock.unlock();
}

// Reads `blocks` blocks into the stream buffer from WritePos on. The UI may handle its messages
// between the reads, as these run on the UI thread while a DJ keeps working the other deck.
void TVxSound::FillStreamBlocks(int blocks) {
  for (int i = 0; i < blocks; ++i) {
    // MarkBlock runs before the read, so the block's recorded frame and address are those of its
    // first byte.
    MarkBlock(BlockSize);
    int n = 0;
    ReadFrom(BlockSize, false, &n);
    ProcessMessages();
    WriteStream(WritePos, n);
    ProcessMessages();
    // Wraps at the ring size. For example, with StreamSize 1000, WritePos 900 and n 200, the next
    // write starts at 100.
    WritePos = RingMod(WritePos + n, StreamSize);
  }
}

void TVxSound::Prefill() {
  if (Source.CurrentFrame() > 0) Source.SeekFrame(0);
  WritePos = 0;
  CurBlock = 0;
  AutoCueOffset = 0;
  if (AutoCue) AutoCueOffset = Source.LeadingSilence();
  // Two blocks are always read ahead, six when the file is read-only, through ExtraPrefill.
  FillStreamBlocks(2 + ExtraPrefill);
  FromStart = true;
  StreamBuffer->SetCurrentPosition(0);
}

void TVxSound::PlayPause() {
  // A play or pause within the last 500 ms of a playing track is ignored.
  if (Has(stPlaying) && (Frames() - Source.CurrentFrame()) * FrameTime() < 500) return;
  if (!CanDo(opPlay)) return;
  std::lock_guard guard(Lock);
  try {
    SetBit(stBusy);
    const uint16_t s = State.load();
    auto& cue = Cues[static_cast<size_t>(CueNr)];
    // Four cases. Playing from the stream ring: switch to the pause loop at the current cue.
    // Paused: mark as playing again. Playing from the edit ring: pause and store its cursor as the
    // cue. Anything else: start the stream ring.
    if ((s & stPlaying) && (s & stReady)) {
      HelpTick(false);
      StartPauseLoop();
      // Refills the edit half that is not being heard: WritePos 0 with the cursor in the upper
      // half, or WritePos HalfSize with the cursor in the lower half.
      if ((WritePos == 0 && EditPos >= HalfSize) || (WritePos == HalfSize && EditPos <= HalfSize)) {
        MarkBlock(HalfSize);
        int n = 0;
        ReadFrom(HalfSize, false, &n);
        WriteEdit(WritePos, n);
        WritePos = RingMod(WritePos + n, 2 * HalfSize);
      }
      StoreCue();
      CueChanged = true;
    } else if (s & stPaused) {
      SetState(stLoaded | stPlaying);
    } else if (s & stPlaying) {
      EditPos = EditBuffer->GetPlayPos();
      SetState(stLoaded | stPaused);
      StoreCue();
      // The cue offset is the edit cursor wrapped to the edit ring, so it may lie in either half.
      cue[0] = RingMod(EditPos, 2 * HalfSize);
      CueChanged = true;
    } else {
      StreamBuffer->Play(0, 0, audio::DSBPLAY_LOOPING);
      StartFrame = Source.CurrentFrame();
      // The click starts only from a ready cue whose frame is below -15.
      if (cue[1] < -15 && (s & stReady)) HelpTick(true);
      SetState(stLoaded | stPlaying | stReady);
      SetFillEnabled(true);
      DispTimer->setEnabled(true);
      SetFillPriority(ThreadPriority::Normal);
    }
  } catch (const std::exception& e) {
    LogError("TVxSound.play/pause", "", e.what());
  }
  if (Has(stBusy)) ClearBit(stBusy);
}

void TVxSound::StartPauseLoop() {
  StreamBuffer->Stop();
  const auto& cue = Cues[static_cast<size_t>(CueNr)];
  // An empty cue loops from LastFrame, the frame the display last showed.
  Source.SeekFrame(CueIsEmpty(CueNr) ? LastFrame : cue[1]);
  // When the write half is nonzero, the offset is folded into one half.
  EditPos = cue[2] != 0 ? cue[0] % HalfSize : cue[0];
  WritePos = cue[2];
  MarkBlock(HalfSize);
  int n = 0;
  ReadFrom(HalfSize, false, &n);
  WriteEdit(WritePos, n);
  WritePos = RingMod(WritePos + n, 2 * HalfSize);
  EditBuffer->SetCurrentPosition(cue[0]);
  BufferedSec = 0;
  SetFillPriority(ThreadPriority::Higher);
  SetState(stLoaded | stPaused);
  EditBuffer->Play(0, 0, audio::DSBPLAY_LOOPING);
}

// With HalfSize 1000, an EditPos between 500 and 1500 backs the frame off by 20. Outside that
// window it backs off by 10 when WritePos is nonzero, otherwise by 20.
void TVxSound::StoreCue() {
  auto& cue = Cues[static_cast<size_t>(CueNr)];
  const int frame = Source.CurrentFrame();
  if (HalfSize / 2 < EditPos && EditPos < 2 * HalfSize - HalfSize / 2) {
    cue[1] = frame - 20;
  } else {
    cue[1] = frame - (WritePos != 0 ? 10 : 20);
  }
  cue[2] = WritePos;
  CueChanged = true;
}

bool TVxSound::posplay(int Percent) {
  // With 10000 frames and Percent 25, the target is frame 2500. The jump is refused above 100% or
  // within 500 ms of the end.
  const int t = Nearest(Frames() * Percent * 0.01);
  if (EndReached || (Frames() - t) * FrameTime() < 500 || !CanDo(opPlay) || Percent > 100) {
    return false;
  }
  std::lock_guard guard(Lock);
  try {
    DispTimer->setEnabled(false);
    SetBit(stBusy);
    // From Ready or Stopped the jump plays through the edit ring; otherwise only the source moves
    // and the stream ring keeps playing.
    if (Has(stReady | stStopped)) {
      const bool wasStopped = Has(stStopped);
      StreamBuffer->Stop();
      Source.SeekFrame(t);
      WritePos = 0;
      const int frame = Source.CurrentFrame();
      // Every block is set to the jump target, so the display reads the new position whichever
      // block the cursor is in.
      for (auto& f : BlockFrame) f = frame;
      for (auto& a : BlockAddress) a = Source.DecodedAddress();
      int n = 0;
      ReadFrom(HalfSize, false, &n);
      WriteEdit(0, n);
      WritePos = RingMod(n, 2 * HalfSize);
      EditBuffer->SetCurrentPosition(0);
      BufferedSec = 0;
      if (wasStopped) SetFillEnabled(true);
      SetFillPriority(ThreadPriority::Higher);
      EditBuffer->Play(0, 0, audio::DSBPLAY_LOOPING);
      SetState(stBusy | stLoaded | stPlaying);
    } else {
      Source.SeekFrame(t);
    }
    // Slows the display for one tick after the jump; OnDispTimer sets 50 ms again.
    DispTimer->setInterval(milliseconds(500));
  } catch (const std::exception& e) {
    LogError("TVxSound.posplay", "", e.what());
  }
  if (Has(stBusy)) ClearBit(stBusy);
  DispTimer->setEnabled(true);
  return true;
}

void TVxSound::stageplay() {
  if (!CanDo(opStage) || CueIsEmpty(CueNr)) return;
  std::lock_guard guard(Lock);
  try {
    SetBit(stBusy);
    EndReached = false;
    TailSilenceLeft = 0;
    StreamBuffer->Stop();
    EditBuffer->Stop();
    SetFillEnabled(false);
    DispTimer->setEnabled(false);
    ClearLoopFields();
    AutoCueOffset = 0;
    StageFired.fill(false);

    auto& cue = Cues[static_cast<size_t>(CueNr)];
    if (ReverseLoaded && cue[1] > -400) cue[1] += 20;
    ReverseLoaded = false;
    // An offset in the upper edit half with a nonzero write half is folded into the lower half and
    // the write half is set to 0. Past one and a half halves, the frame also moves back 10.
    if (cue[1] >= -400 && cue[2] != 0 && cue[0] > HalfSize) {
      if (cue[0] > HalfSize + HalfSize / 2) cue[1] -= 10;
      cue[0] %= HalfSize;
      cue[2] = 0;
    }
    const int o = SpliceOffset(CueNr);
    StartOffset = cue[0];
    Source.SeekFrame(cue[1]);
    WritePos = 0;
    CurBlock = 0;
    LastTenth = 0;
    // Four blocks are read ahead of the stage start, against two for a start from the top.
    FillStreamBlocks(4);
    FromStart = false;
    StreamBuffer->SetCurrentPosition(o);
    if (CueChanged) {
      // The stage is saved as a byte position, frame times bytes per frame plus offset; below
      // frame -399 the splice offset is saved instead. Stage 20's "{Autoend}" name is the one
      // SetNotifications checks.
      Info.SetStageValue(CueNr, ifStagePos, cue[1] < -399 ? o : cue[1] * BytesPerFrame() + cue[0]);
      if (Info.GetStageName(19, ifStageName).empty())
        Info.SetStageName(19, ifStageName, "{Autostart}");
      if (Info.GetStageName(20, ifStageName).empty())
        Info.SetStageName(20, ifStageName, "{Autoend}");
      Info.Save();
      CueChanged = false;
    }
    SetState(stReady | stStopped | stLoaded);
    SetNotifications();
    OnDispTimer();
  } catch (const std::exception& e) {
    LogError("TVxSound.stageplay", "", e.what());
  }
  if (Has(stBusy)) ClearBit(stBusy);
}

// ---------------------------------------------------------------------------------------------
// Search starts and stops

void TVxSound::SeekFwdStart() {
  if (!CanDo(opSeekFwd)) return;
  // From Stopped, forward search first builds a silent pause loop: the cue is cleared, so
  // StartPauseLoop starts from LastFrame, and then the source is rewound to frame 0. This path
  // needs ReadBuf to hold at least 2 * HalfSize bytes.
  if (Has(stStopped)) {
    std::lock_guard guard(Lock);
    try {
      SetBit(stBusy);
      SetFillEnabled(true);
      DispTimer->setEnabled(true);
      Cues[static_cast<size_t>(CueNr)] = {0, 0, 0};
      EditPos = 0;
      WritePos = 0;
      std::fill(ReadBuf.begin(), ReadBuf.begin() + 2 * HalfSize, 0);
      WriteEdit(0, 2 * HalfSize);
      StartPauseLoop();
      Source.SeekFrame(0);
      CueChanged = true;
      // Paused, no longer Stopped (StartPauseLoop has already moved the word there).
      SetState(static_cast<uint16_t>((State.load() | stPaused) & ~(stStopped | stBusy)));
    } catch (const std::exception& e) {
      LogError("TVxSound.SeekFwdStart", "", e.what());
      if (Has(stBusy)) ClearBit(stBusy);
      return;
    }
  }
  // A normal search moves BlockSize / 15 per step, a fine search BlockSize / 80.
  SeekStep = BlockSize / 15;
  SetBit(stSeekFwd);
}

void TVxSound::SeekRevStart() {
  if (!CanDo(opSeekRev)) return;
  SeekStep = BlockSize / 15;
  SetBit(stSeekRev);
}

void TVxSound::SeekFwdFastStart() {
  if (!CanDo(opSeekFwd)) return;
  // SeekFwdStart resets SeekStep and sets stSeekFwd. Reverse fast search keeps whatever SeekStep
  // the last start left.
  SeekFwdStart();
  SetBit(stFast);
}

void TVxSound::SeekRevFastStart() {
  if (!CanDo(opSeekRev)) return;
  SetBit(stSeekRev | stFast);
}

void TVxSound::SeekFwdFineStart() {
  if (!CanDo(opSeekFwd)) return;
  SeekFwdStart();
  SeekStep = BlockSize / 80;
  SetBit(stFine);
}

void TVxSound::SeekRevFineStart() {
  if (!CanDo(opSeekRev)) return;
  SeekStep = BlockSize / 80;
  SetBit(stSeekRev | stFine);
}

void TVxSound::SeekFwdStop() {
  // Both stop calls clear the speed bits too, so the next search starts at normal speed unless set
  // again.
  ClearBit(stSeekFwd | stFast | stFine);
}

void TVxSound::SeekRevStop() {
  ClearBit(stSeekRev | stFast | stFine);
}

// Moves the paused cue by count frames and keeps its position inside the frame. The target is
// clamped between the first frame plus HalfSize / 2 and the last frame. It returns true only when
// the stored cue actually changed, so a clamped step at either end returns false.
bool TVxSound::StepFrames(int count) {
  if (count == 0 || !EditBuffer || !Has(stPaused) || Has(stBusy | stSeekFwd | stSeekRev) ||
      Frames() <= 0)
    return false;
  std::lock_guard guard(Lock);
  bool moved = false;
  try {
    SetBit(stBusy);
    // Through the heard point: the stored parts (frame, edit-ring offset, write half) name it
    // in more than one way, the heard point in one. It moves by the frames' own length, and
    // the cue is stored again in its plain form (offset within the first half).
    const int64_t heard = AudiblePoint(CueNr);
    const int frame = Source.FrameAt(heard);
    const int64_t into = heard - Source.FrameAddress(frame);
    const int64_t first = Source.FrameAddress(0) + HalfSize / 2;
    const int64_t last = std::max(first, Source.FrameAddress(Frames() - 1));
    const int64_t target = std::clamp(Source.FrameAddress(frame + count) + into, first, last);
    const int64_t stored = cue::StoredFromAudible(Source, target);
    const int bpf = std::max(1, BytesPerFrame());
    auto& cue = Cues[static_cast<size_t>(CueNr)];
    const std::array<int, 3> before = cue;
    cue[1] = static_cast<int>(stored / bpf);
    cue[0] = static_cast<int>(stored - int64_t(cue[1]) * bpf);
    cue[2] = 0;
    moved = cue != before;
    if (moved) {
      ReverseLoaded = false;
      CueChanged = true;
      StartPauseLoop();
    }
  } catch (const std::exception& e) {
    LogError("TVxSound.StepFrames", "", e.what());
  }
  if (Has(stBusy)) ClearBit(stBusy);
  return moved;
}

// ---------------------------------------------------------------------------------------------
// Pitch, bend, volume, pan

void TVxSound::SetPitch(int P) {
  if (P < -5200 || P > 5200 || !hasFormat_ || !StreamBuffer) return;
  // P is in hundredths of a percent. With P = 100 at 44100 Hz, the frequency is 44100 * 1.01 =
  // 44541, and ±5200 bounds it at ±52%.
  const int f = Nearest(SampleRate() * (1 + P * 0.0001));
  StreamBuffer->SetFrequency(f);
  EditBuffer->SetFrequency(f);
  if (TickBuffer)
    TickBuffer->setFrequency(static_cast<uint32_t>(Nearest((1 + P * 0.0001) * 22050)));
}

int TVxSound::GetPitch() {
  if (!hasFormat_ || !StreamBuffer || SampleRate() == 0) return 0;
  // The inverse of SetPitch: 44541 / 44100 * 10000 - 10000 rounds back to 100.
  return Nearest(double(StreamBuffer->GetFrequency()) / SampleRate() * 10000 - 10000);
}

double TVxSound::Speed() {
  if (!hasFormat_ || !StreamBuffer || SampleRate() == 0) return 1.0;
  return double(StreamBuffer->GetFrequency()) / SampleRate();
}

bool TVxSound::SetSpeed(double speed) {
  if (!hasFormat_ || !StreamBuffer || !std::isfinite(speed)) return false;
  // The same 0.48 to 1.52 range that SetPitch's ±5200 allows.
  if (speed < 1 - 0.52 || speed > 1 + 0.52) return false;
  const int f = Nearest(SampleRate() * speed);
  StreamBuffer->SetFrequency(f);
  EditBuffer->SetFrequency(f);
  if (TickBuffer) TickBuffer->setFrequency(static_cast<uint32_t>(Nearest(speed * 22050)));
  return true;
}

void TVxSound::MarkBlock(int size) {
  // With size 1000 and WritePos 2300, block 2 gets the decoded address minus 300, the source
  // address of the block's first byte.
  const int b = ClampBlock(WritePos / size);
  BlockFrame[static_cast<size_t>(b)] = Source.CurrentFrame();
  BlockAddress[static_cast<size_t>(b)] = Source.DecodedAddress() - (WritePos - b * size);
}

double TVxSound::PlayedSeconds() {
  if (!hasFormat_ || !StreamBuffer || BlockSize <= 0 || HalfSize <= 0) return 0;
  // Stream blocks and edit halves each start at a recorded address of the decoded audio.
  const bool ring = Has(stReady);
  // The stream ring is heard only in Ready; otherwise the edit ring is heard.
  const int q = ring ? StreamBuffer->GetPlayPos() : EditBuffer->GetPlayPos();
  const int size = ring ? BlockSize : HalfSize;
  // The ring's pieces know where a loop's seam falls inside a block.
  if (ring) {
    const int64_t address = Ring.AddressAt(q);
    if (address != RingMap::kUnknown) return double(address) / AvgBytesPerSec();
  }
  const int b = ClampBlock(q / size);
  // Fallback when the ring map has no entry. With a block address of 88200, the cursor 44100 bytes
  // into the block and 176400 bytes per second, the result is 0.75 s.
  const int64_t bytes = BlockAddress[static_cast<size_t>(b)] + (q - b * size);
  return double(bytes) / AvgBytesPerSec();
}

double TVxSound::ShownSeconds() {
  // While paused on a set cue, the display shows the cue rather than the cursor circling the pause
  // loop.
  if (Has(stPaused) && !Has(stSeekFwd) && !Has(stSeekRev) && !CueIsEmpty(CueNr))
    return CueSeconds(CueNr);
  return PlayedSeconds();
}

void TVxSound::AnchorBeats() {
  if (!hasFormat_ || !StreamBuffer) return;
  audio::SoundBuffer* heard =
      StreamBuffer->MainBuf ? StreamBuffer->MainBuf.get() : StreamBuffer->MonitorBuf.get();
  if (!heard) return;
  const audio::SoundOutput& output = heard->output();
  // A period mixed between the two readings would pair the time with the wrong count.
  for (int attempt = 0; attempt < 3; ++attempt) {
    const uint64_t before = output.framesMixed();
    const double seconds = PlayedSeconds();
    if (output.framesMixed() == before) {
      Strip->beats().anchor(seconds, &output, before);
      return;
    }
  }
}

double TVxSound::CueSeconds(int N) const {
  if (!hasFormat_ || N < 1 || N > kCueCount || AvgBytesPerSec() <= 0) return 0;
  return double(AudiblePoint(N)) / AvgBytesPerSec();
}

void TVxSound::BendOn(int Delta) {
  if (!CanDo(opBend)) return;
  const int p = GetPitch();
  // A bend that would pass ±5200 is refused outright, and the pitch is left as it was.
  if (p + Delta < -5200 || p + Delta > 5200) return;
  SavedPitch = p;
  SetPitch(p + Delta);
  SetBit(stBending);
}

void TVxSound::BendOff(int Delta) {
  if (!Has(stBending)) return;
  // Pitch 100 bent by 300 reads 400. BendOff(300) restores 100, while any other Delta leaves the
  // bend on.
  if (GetPitch() - Delta == SavedPitch) {
    SetPitch(SavedPitch);
    ClearBit(stBending);
  }
}

// Changes buffers that already exist; CreateBuffer applies the same setting to buffers built
// later.
void TVxSound::SetKeyLock(bool On) {
  KeyLock_ = On;
  for (TVxSoundBuffer* b : {StreamBuffer.get(), EditBuffer.get()}) {
    if (!b) continue;
    for (audio::SoundBuffer* one : {b->MainBuf.get(), b->MonitorBuf.get()}) {
      if (one) one->setKeyLock(On, KeyLockEngine);
    }
  }
}

void TVxSound::SetVolume(int Channel, int Value) {
  if (Has(stClosed) || !StreamBuffer) return;
  const int v = std::clamp(Value, -10000, 0);
  // Channel 1 and 2 set the stream and edit buffers alike. The click follows channel 2, since it
  // sounds on the monitor device.
  if (Channel == 1 || Channel == 2) {
    StreamBuffer->SetVolume(Channel, v);
    EditBuffer->SetVolume(Channel, v);
  }
  if (Channel == 2 && TickBuffer) TickBuffer->setVolume(v);
}

void TVxSound::SetPan(int Channel, int Value) {
  if (Has(stClosed) || !StreamBuffer) return;
  const int v = std::clamp(Value, -10000, 10000);
  if (Channel == 1 || Channel == 2) {
    StreamBuffer->SetPan(Channel, v);
    EditBuffer->SetPan(Channel, v);
  }
  if (Channel == 2 && TickBuffer) TickBuffer->setPan(v);
}

// ---------------------------------------------------------------------------------------------
// Metronome click

void TVxSound::CreateHelpTick(int Bpm100) {
  if (Bpm100 <= 0 || !MonitorDevice) return;
  if (clickWork_.empty()) {
    clickWork_.assign(kTickWorkBytes, 0);
    const std::vector<uint8_t> click = MakeClick();
    std::copy(click.begin(), click.end(), clickWork_.begin());
  }
  // One beat of 16-bit mono at 22050 Hz; a tempo below 30.00 gets the longest beat the work
  // block holds, and the size stays a whole number of samples.
  int size = Nearest(6000.0 / Bpm100 * 44100);
  size = std::clamp(size, 2, kTickWorkBytes) & ~1;
  try {
    if (TickBuffer) TickBuffer->stop();
    TickBuffer.reset();
    TickOn = false;
    TWaveFormat f;
    f.formatTag = 1;
    f.channels = 1;
    f.samplesPerSec = 22050;
    f.bitsPerSample = 16;
    f.blockAlign = 2;
    f.avgBytesPerSec = 44100;
    audio::BufferDesc desc;
    desc.flags = 0x80E0;
    desc.bufferBytes = static_cast<uint32_t>(size);
    desc.format.channels = 1;
    desc.format.sampleRate = 22050;
    desc.format.bitsPerSample = 16;
    std::unique_ptr<audio::SoundBuffer> buffer;
    audio::DsResult r = MonitorDevice->DirectSound->createSoundBuffer(desc, &buffer);
    if (audio::Failed(r)) throw EVXMMedia::CreateDS("TVxSound.CreateHelpTick(1)", r);
    audio::LockRegions regions;
    r = buffer->lock(0, static_cast<uint32_t>(size), &regions, audio::DSBLOCK_ENTIREBUFFER);
    if (audio::Failed(r)) throw EVXMMedia::CreateDS("TVxSound.CreateHelpTick(2)", r);
    // The click and the zeros after it fill the whole buffer, so each loop of the buffer sounds
    // one click per beat.
    std::memcpy(regions.ptr1, clickWork_.data(), regions.bytes1);
    if (regions.bytes2)
      std::memcpy(regions.ptr2, clickWork_.data() + regions.bytes1, regions.bytes2);
    r = buffer->unlock(regions);
    if (audio::Failed(r)) throw EVXMMedia::CreateDS("TVxSound.CreateHelpTick(3)", r);
    buffer->setCurrentPosition(0);
    TickBuffer = std::move(buffer);
  } catch (const std::exception& e) {
    LogError("TVxSound.CreateHelpTick", "", e.what());
  }
}

void TVxSound::HelpTick(bool On) {
  if (!TickBuffer) return;
  if (On) {
    TickBuffer->setVolume(StreamBuffer ? StreamBuffer->GetVolume(2) : 0);
    // Tracks below 22050 Hz keep the click at the main frequency rather than dividing by 0.
    const int divisor = std::max(1, SampleRate() / 22050);
    TickBuffer->setFrequency(static_cast<uint32_t>(StreamBuffer->GetFrequency() / divisor));
    TickBuffer->play(0, 0, audio::DSBPLAY_LOOPING);
    TickOn = true;
    TickCount = 0;
  } else {
    TickBuffer->stop();
    TickBuffer->setCurrentPosition(0);
    TickOn = false;
  }
}

// ---------------------------------------------------------------------------------------------
// Notifications and display

void TVxSound::SetNotifications() {
  if (!StreamBuffer || !StreamBuffer->NotifyThread) return;
  TVxNotifyThread& thread = *StreamBuffer->NotifyThread;
  // The thread is suspended while its positions change and resumed only if something was armed.
  thread.Suspend();
  thread.Disarm();
  thread.OnNotify = OnNotify;
  const int p = Has(stReady) ? StagePos(CueNr) - 8000 : AutoCueOffset;
  const std::string name = Info.GetStageName(20, ifStageName);
  const int s = StagePos(20);
  // Only stage 20 is armed, and only when its name starts with "{A" and it lies past the start
  // point p.
  if (name.rfind("{A", 0) == 0 && s > p && BlockSize >= 10) {
    thread.Arm(20, RingMod(int64_t(s) - p + 15360, StreamSize), s / (BlockSize / 10));
  }
  if (thread.Count == 0) return;
  const auto positions = thread.Positions();
  const audio::DsResult r = StreamBuffer->Notify->setNotificationPositions(positions);
  // The throw reaches the caller; stop and stageplay log it.
  if (audio::Failed(r)) throw EVXMMedia::CreateDS("TVxSound.SetNotifications", r);
  thread.Resume();
}

void TVxSound::OnDispTimer() {
  try {
    if (!StreamBuffer || BlockSize <= 0) return;
    if (Has(stPlaying)) AnchorBeats();
    int q = Has(stReady) ? StreamBuffer->GetPlayPos() : EditBuffer->GetPlayPos();
    int b = ClampBlock(q / BlockSize);
    // In plain Stopped the display shows the start, whatever the cursor says.
    if (Has(stStopped) && !Has(stReady)) {
      b = 0;
      q = 0;
    }
    const int frames = Frames();
    const int frameTime = FrameTime();
    const int bf = BlockFrame[static_cast<size_t>(b)];
    const int avg = AvgBytesPerSec();
    // FrameTime is in milliseconds, so r is in hundredths of a second. A negative block frame adds
    // its distance before frame 0 to the remaining time.
    const int r =
        bf > 0 ? (frames - bf) * frameTime / 10 : (frames + std::abs(bf)) * frameTime / 10;
    // q bytes divided by a tenth of a second's bytes gives tenths, so times are sent only when a
    // tenth has passed, or whenever stopped.
    const int tenth = avg >= 10 ? q / (avg / 10) : 0;
    if (tenth != LastTenth || Has(stStopped)) {
      LastTenth = tenth;
      const int e = frameTime * bf / 10;
      if (OnTime && frames != 0) {
        // With e = 7550 hundredths this sends 1 minute, 15 seconds and 50 hundredths.
        OnTime(e / 6000, (e / 100) % 60, e % 100, Nearest(double(bf) / frames * 100));
      }
      LastFrame = bf;
      if (OnRemain && frames != 0) {
        OnRemain(r / 6000, (r / 100) % 60, r % 100, 100 - Nearest(double(bf) / frames * 100));
      }
    }
    // The click runs for 60 display ticks, three seconds, whatever the tenths did.
    if (TickOn) {
      ++TickCount;
      if (TickCount > 60) HelpTick(false);
    }
    if (OnScope && q + 4 * ScopeLength <= MirrorSize_) {
      OnScope(r > 0 ? Mirror.data() + q : nullptr);
    }
    // Stage checks run on one tick in ten. Each fires the earliest unfired stage with a tempo that
    // has already been passed.
    if (DispCount == 0 && Has(stPlaying) && OnStage) {
      const double t = frameTime * bf * 0.001;
      int best = 0;
      double bestTime = 0;
      for (int i = 1; i <= kCueCount; ++i) {
        if (StageFired[static_cast<size_t>(i)] || Info.GetStageValue(i, ifStageBpm) == 0) continue;
        const double at = double(cue::AudibleFromStored(Source, StagePos(i))) / avg;
        if (at < t && (best == 0 || at < bestTime)) {
          best = i;
          bestTime = at;
        }
      }
      if (best != 0) {
        StageFired[static_cast<size_t>(best)] = true;
        std::string text;
        Info.StageBpmStr(best, text);
        OnStage(text);
      }
    }
    DispCount = (DispCount + 1) % 10;
    if (DispTimer->interval() == milliseconds(500)) DispTimer->setInterval(milliseconds(50));
  } catch (const std::exception& e) {
    LogError("TVXSound.OnDispTimer", "", e.what());
  }
}

// ---------------------------------------------------------------------------------------------
// Fill routine

void TVxSound::ApplyDrift(int mainCursor, int monitorCursor, TVxSoundBuffer& buffer) {
  if (!buffer.MonitorBuf) return;
  // The difference is taken around the ring: when one cursor has just wrapped and the other
  // not, the plain difference would be a whole buffer.
  const int size = static_cast<int>(buffer.MonitorBuf->bufferBytes());
  // With a 1000-byte ring, main at 10 and monitor at 990, the plain difference is -980, which
  // wraps to 20.
  int diff = mainCursor - monitorCursor;
  if (size > 0) {
    diff = RingMod(diff, size);
    if (diff > size / 2) diff -= size;
  }
  const int mainFreq = buffer.GetFrequency();
  // The reset uses the Drift from earlier calls; the Drift taken at the end of this call acts from
  // the next call on.
  if (std::abs(diff) < 30 && Drift != 0) {
    Drift = 0;
    buffer.MonitorBuf->setFrequency(static_cast<uint32_t>(mainFreq));
  }
  if (Drift != 0) {
    const int k = Drift < 100 ? 2 : 1;
    const int delta = Nearest(150.0 / k);
    // Drift is main minus monitor, so a monitor behind the main cursor is raised and one ahead is
    // lowered.
    buffer.MonitorBuf->setFrequency(
        static_cast<uint32_t>(Drift < 0 ? mainFreq - delta : mainFreq + delta));
  }
  if (std::abs(diff) > 100) Drift = diff;
}

void TVxSound::FinishAtEnd() {
  InSync = true;
  RunOnUiThread([this] { stop(); });
  // Cleared after stop has run, so the next run of the fill routine does not see the end again.
  EndReached = false;
  TailSilenceLeft = 0;
  InSync = false;
}

}  // namespace vx
