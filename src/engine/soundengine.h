// TVxSound: one playback stream. One loaded track, its stream and edit buffers on one or two
// devices, the track's twenty cue memories, the transport state machine, the fill routine
// (LoadBuffer) that keeps the buffers supplied, searches and repeats loops, and the display
// timer that reports time, levels and tempo changes to the owner.
// Threads: every operation and OnDispTimer run on the UI thread; LoadBuffer runs on the fill
// timer's thread. Both hold `Lock` while they touch buffers and fields; the guards and the
// display handler read the state without it.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "engine/beat_rules.h"
#include "engine/ring_map.h"
#include "engine/vx_sound_buffer.h"
#include "engine/vx_sound_device.h"
#include "engine/vxmpeg.h"
#include "platform/audio/channel_strip.h"
#include "platform/timer_thread.h"
#include "platform/ui_timer.h"
#include "trackdata/mp3info.h"

namespace vx {

class IniFile;
class SettingsStore;

// State bits of a stream.
enum TVxState : uint16_t {
  stClosed = 1,
  stLoaded = 2,
  stPlaying = 4,
  stPaused = 8,
  stStopped = 16,
  stBusy = 32,
  stLooping = 64,
  stBending = 128,
  stReady = 256,
  stSeekFwd = 512,
  stSeekRev = 1024,
  stFast = 2048,
  stFine = 4096,
};

// Operations the transition guard knows.
enum TVxOp : int {
  opOpen = 1,
  opPlay = 2,
  opStop = 4,
  opBend = 7,
  opStage = 8,
  opSeekFwd = 9,
  opSeekRev = 10,
};

class TVxSound final : public TVxStreamLink {
 public:
  static constexpr int kReadBufSize = 882000;
  static constexpr int kSpliceBufSize = 46080;
  static constexpr int kBlocks = 40;
  static constexpr int kCueCount = 20;
  static constexpr int kClickBytes = 4407;
  static constexpr int kTickWorkBytes = 88200;

  // MainDevice must exist; MonitorDevice may be null; ErrorLog may be null (nothing logged).
  // `settings` gives the data path for the facts of read-only tracks (may be null).
  TVxSound(TVxSoundDev* MainDevice, TVxSoundDev* MonitorDevice, IniFile* ErrorLog,
           const SettingsStore* settings = nullptr);
  ~TVxSound() override;
  TVxSound(const TVxSound&) = delete;
  TVxSound& operator=(const TVxSound&) = delete;

  // Facts of the loaded track.
  int SampleRate() const;
  bool IsStereo() const;
  int BitRate() const;
  int BytesPerFrame() const { return HalfSize / 10; }
  int LengthSec() const;
  int Frames() const { return Source.Frames(); }
  int FrameTime() const { return Source.FrameTime(); }
  int CurFrame() const { return BlockFrame[static_cast<size_t>(ClampBlock(CurBlock))]; }
  uint16_t GetState() const { return State.load(); }

  bool CanDo(int Op) const;

  // Transport (UI thread).
  bool open(const std::string& FileName);
  void stop();
  void PlayPause();
  bool posplay(int Percent);
  void stageplay();
  void SeekFwdStart();
  void SeekRevStart();
  void SeekFwdFastStart();
  void SeekRevFastStart();
  void SeekFwdFineStart();
  void SeekRevFineStart();
  void SeekFwdStop();
  void SeekRevStop();
  // Paused: moves the pause loop, and the cue memory it stands on, by `count` whole frames of
  // the track (back when negative), as far as the track goes. False when not paused (or busy
  // searching) and nothing moved.
  bool StepFrames(int count);

  // Cue memories (UI thread).
  void SetCueNr(int N);
  int GetCueNr() const { return CueNr; }
  int GetCue(int Part) const;
  void SetCue(int Part, int Value);
  bool CueIsEmpty(int N) const;

  // Pitch in 1/100 % of the track's own speed; volume and pan per output channel (1 main,
  // 2 monitor).
  void SetPitch(int P);
  int GetPitch();
  void BendOn(int Delta);
  void BendOff(int Delta);
  // The playing speed against the track's own (1.08 at +8 %, bends included), and setting it
  // to the nearest whole hertz, finer than the pitch's 1/100 % (false beyond SetPitch's limits).
  double Speed();
  bool SetSpeed(double speed);
  // The track time the main output plays now, in seconds of the decoded audio (the time base
  // of cue positions and of the analysis), to the sample while the stream plays. Takes no lock:
  // the cursor and the block table are read as they stand.
  double PlayedSeconds();
  // Where the displays show the deck: PlayedSeconds, except that a paused deck shows its pause
  // point (the cue memory its loop stands on) rather than the loop's cursor going round, so that
  // nothing moves on the screen while the deck stands.
  double ShownSeconds();
  // Ties the track time heard now to the main output's mixed frames, so that the effect units
  // know where the deck is in its beats (UI thread; the display timer does it while playing).
  // The grid itself is the owner's to give, through Strip->beats().
  void AnchorBeats();
  // Where cue memory N is heard, in the same seconds (UI thread; 0 when nothing is loaded).
  double CueSeconds(int N) const;
  void SetVolume(int Channel, int Value);
  void SetPan(int Channel, int Value);
  // Key lock: the pitch changes the tempo only. Kept across tracks. The engine comes from the
  // settings ("KeyLock"/"Engine"); a buffer's stretcher keeps the one it was made with.
  void SetKeyLock(bool On);
  bool GetKeyLock() const { return KeyLock_; }
  audio::StretchEngine KeyLockEngine = audio::StretchEngine::Finer;

  // The beat tools (src/engine/soundengine_beats.cpp; UI thread). They work while the stream
  // plays from the ring or stands ready in it, and change the ring from the first point the
  // outputs have not read yet, so every seam is sample-exact. The grid is the owner's to give;
  // without it only hot cues work, unquantized. Each returns whether it did anything.
  beats::Grid BeatGrid;
  bool Quantize = false;
  // The sample frame of the track heard now (the main output's cursor), to the frame.
  int64_t HeardFrame() const;
  // A loop of `beats` beats from the point heard (from its beat with quantize on); 0 leaves the
  // loop (back to where the track would have been with slip on).
  bool BeatLoop(double beats);
  bool LoopHalve();
  bool LoopDouble();
  // Moves the loop by `beats` beats, the point heard with it.
  bool LoopMove(double beats);
  // A loop of `beats` beats while the roll is held; on release the track goes on where it
  // would have been.
  bool LoopRoll(double beats);
  bool LoopRollOff();
  // With slip on, leaving a loop returns to where the track would have been.
  void SetSlip(bool on);
  bool GetSlip() const { return Slip_; }
  // Jumps from the point heard by `beats` beats (the loop with it while one plays).
  bool BeatJump(double beats);
  // Hot cues on cue memories 1..kHotCues: set at the point heard (on the nearest beat with
  // quantize on), go (from the cue, keeping the beat's phase with quantize on; from a stop,
  // ready at the cue), clear.
  static constexpr int kHotCues = 8;
  bool HotCueSet(int K);
  bool HotCueGo(int K);
  bool HotCueClear(int K);
  // Stopped and ready: moves the start to the nearest point in the phase `otherPhase` (0..1
  // of a beat) of the deck playing, before PlayPause starts it.
  bool StartInPhase(double otherPhase);
  // The same, with quantize on, when `other` plays from its ring with a grid.
  bool StartInPhaseWith(const TVxSound& other);
  // The loop playing (not Set() when none) and its size in beats.
  beats::Loop ActiveLoop() const { return Loop_; }
  double ActiveLoopBeats() const { return LoopBeats_; }
  bool Rolling() const { return Rolling_; }

  // Metronome click on the monitor device.
  void CreateHelpTick(int Bpm100);
  void HelpTick(bool On);

  // Arms the stream buffer's notification for the "{Autoend}" stage.
  void SetNotifications();
  // The display timer's handler (also run once after stop and stageplay).
  void OnDispTimer();
  // The fill routine (fill timer's thread).
  void LoadBuffer();
  // FillEnabled, with the fill timer following it.
  void SetFillEnabled(bool on);

  // TVxStreamLink.
  const uint8_t* ReadBufData() const override { return ReadBuf.data(); }
  uint8_t* MirrorData() override { return Mirror.empty() ? nullptr : Mirror.data(); }
  int MirrorSize() const override { return MirrorSize_; }
  int CurrentFrame() const override { return CurFrame(); }

  // Owner's event slots; all run on the UI thread.
  std::function<void(uint16_t NewState)> OnStateChange;
  std::function<void(int Min, int Sec, int Hundredths, int Percent)> OnTime;
  std::function<void(int Min, int Sec, int Hundredths, int Percent)> OnRemain;
  std::function<void(const uint8_t* Data)> OnScope;
  std::function<void(const std::string& BpmText)> OnStage;
  std::function<void(int StageId, int Delta)> OnNotify;
  // Called with every line written to the error log (section and message), for tools that
  // report them as they happen.
  std::function<void(const std::string& Section, const std::string& Message)> OnErrorLogged;

  // Set by the owner.
  bool AutoCue = false;
  int SearchNorm = 50;
  int SearchHigh = 90;
  std::atomic<bool> LoopOn{false};
  int ScopeLength = 0;
  bool CueChanged = false;

  TVxSoundDev* MainDevice;
  TVxSoundDev* MonitorDevice;
  IniFile* ErrorLog;
  TVxMpegFile Source;
  TVXMP3Info Info;
  std::unique_ptr<TVxSoundBuffer> StreamBuffer;
  std::unique_ptr<TVxSoundBuffer> EditBuffer;
  std::unique_ptr<audio::SoundBuffer> TickBuffer;
  // The deck's channel strip (gain, equaliser, filter): every stream and edit buffer, on the
  // main and the monitor device, plays through it. Any thread may set its controls.
  const std::shared_ptr<audio::StripControls> Strip = std::make_shared<audio::StripControls>();
  std::unique_ptr<TimerThread> FillTimer;
  std::unique_ptr<UiTimer> DispTimer;
  ReentrantLock Lock;

  // Geometry and positions (see the fill routine for their use).
  int StreamSize = 0;
  int BlockSize = 0, HalfSize = 0, SeekStep = 0, HalfBlock = 0;
  int WritePos = 0, EditPos = 0, PlayCursor = 0;
  std::atomic<int> CurBlock{0};
  int StartFrame = 0, LastFrame = 0, LastTenth = 0;
  int SavedPitch = 0;
  bool FillEnabled = false, EndReached = false, InSync = false;
  // The silence that follows the last data of a track in the ring, written as the player
  // makes room for it.
  int TailSilencePos = 0, TailSilenceLeft = 0;
  int ExtraPrefill = 0;
  int AutoCueOffset = 0;
  int Drift = 0;
  int DispCount = 0;
  bool TickOn = false;
  int TickCount = 0;
  std::array<std::atomic<int>, kBlocks> BlockFrame{};
  // The decoded byte address of each block's (or edit half's) first byte, for PlayedSeconds.
  std::array<std::atomic<int64_t>, kBlocks> BlockAddress{};
  std::array<std::array<int, 3>, kCueCount + 1> Cues{};  // 1..20; index 0 unused
  std::array<bool, kCueCount + 1> StageFired{};
  int CueNr = 1;

  // Loop and end-of-track bookkeeping of the fill routine.
  int BufferedSec = 0;
  bool WrapPending = false, WrapSeen = false;
  int LoopCue = 0, LoopEndPos = 0, LoopJumpPos = -1;
  bool LoopJumped = false, InLoop = false;
  bool LoopAtEnd = false;  // the data ended at the end of the loop ahead: waiting for its jump
  int LoopBytes = 0, LoopRest = 0;
  bool FirstPass = true, FromStart = false, LoopExit = false;
  int StartOffset = 0;
  // Ring offsets at which a repetition of the loop starts (the most recent ones); a release
  // continues from the first of them ahead of the cursor.
  std::array<int, 64> LoopBoundary{};
  int BoundaryCount = 0;
  int LastBoundary = 0;
  bool ReverseLoaded = false;  // reverse search has stepped the source back already

  std::vector<uint8_t> ReadBuf;
  std::vector<uint8_t> SpliceBuf;
  std::vector<uint8_t> Mirror;

 private:
  static int ClampBlock(int b) { return b < 0 ? 0 : (b >= kBlocks ? kBlocks - 1 : b); }
  void SetState(uint16_t s);
  void SetStateSilently(uint16_t s) { State.store(s); }
  void SetBit(uint16_t bits) { SetState(static_cast<uint16_t>(State.load() | bits)); }
  void ClearBit(uint16_t bits) { SetState(static_cast<uint16_t>(State.load() & ~bits)); }
  bool Has(uint16_t bits) const { return (State.load() & bits) != 0; }
  void LogError(const std::string& section, const std::string& keySuffix,
                const std::string& message);
  void Prefill();
  void FillStreamBlocks(int blocks);
  void StartPauseLoop();
  // Records where in the track the data written next at WritePos comes from.
  void MarkBlock(int size);
  void StoreCue();
  void ClearCues();
  void ClearLoopFields();
  void BuildBuffers(const TWaveFormat& format);
  std::unique_ptr<audio::SoundBuffer> CreateBuffer(TVxSoundDev* device, int bytes,
                                                   const TWaveFormat& format, const char* proc);
  int AvgBytesPerSec() const;
  int SpliceOffset(int cue) const;  // X(M)
  int StagePos(int stage) const { return Info.GetStageValue(stage, ifStagePos); }
  // `address`: the decoded byte the data starts at; by default the source's position less
  // `count`, as after a read of them.
  static constexpr int64_t kFromSource = INT64_MIN + 1;
  void WriteStream(int offset, int count, int64_t address = kFromSource);
  void WriteEdit(int offset, int count);
  void ReadFrom(int bytes, bool reverse, int* got);
  void SetFillPriority(ThreadPriority p);
  void ApplyDrift(int mainCursor, int monitorCursor, TVxSoundBuffer& buffer);
  void FinishAtEnd();
  void StreamModeFill();
  void WriteTailSilence();
  void EditModeFill();
  void LoadEditHalf(bool reverse, int* got);
  // Returns whether the loop ahead ends exactly where the data ends (`atEnd`: it does here).
  bool FindLoopAhead(int p, int r, bool atEnd);
  void FillAhead(int p, int avg);
  static constexpr int kMaxBlocksPerTick = 3;
  int ReadLoopBlock();
  void LeaveLoop();
  void AddBoundary(int offset);
  int64_t AudiblePoint(int cue) const;
  int64_t SourceAddress() const;
  void SeekToAudible(int cue);
  void RunLogged(const char* section, const std::function<void()>& body);

  // The beat tools' engine (src/engine/soundengine_beats.cpp).
  int FrameBytes() const;
  bool SplicePoint(int* at, int64_t* frame) const;
  void SeekToByte(int64_t address);
  bool SpliceTo(int at, int64_t frame);
  bool StartLoop(const beats::Loop& loop, double beats, int at, int64_t frame);
  bool LeaveBeatLoop(int at, int64_t frame);
  int WriteTrackBytes(int bytes);
  void AnchorSlip(int at, int64_t frame);
  void TrackSlip(int cursor);
  void ClearBeatTools();

  RingMap Ring;
  beats::Loop Loop_;
  double LoopBeats_ = 0;
  int64_t LoopRepeat_ = 0, LoopInto_ = 0;
  bool Slip_ = false, Rolling_ = false, Slipping_ = false;
  int64_t SlipFrame_ = 0, SlipBytes_ = 0;
  int SlipCursor_ = 0;

  std::atomic<uint16_t> State{stClosed};
  int MirrorSize_ = 0;
  TWaveFormat format_{};
  bool hasFormat_ = false;
  bool KeyLock_ = false;
  std::vector<uint8_t> clickWork_;
};

}  // namespace vx
