// The beat tools of TVxSound: beat loops, rolls and slip, beat jumps, hot cues and the start in
// phase. Each changes the ring from the first point no output has read yet (a splice), as the
// loops between cue memories do, so a seam is sample-exact and no cursor ever moves. Where the
// seams fall and where a jump lands are the rules of beat_rules.h; this file only carries them
// out on the ring.
#include <algorithm>
#include <cmath>

#include "engine/cue_position.h"
#include "engine/ring_math.h"
#include "engine/soundengine.h"

namespace vx {
namespace {

using ring::RingMod;

// Bytes beyond the outputs' write cursors that a splice leaves alone: a margin for the mixing
// step that may run while the splice is written.
constexpr int kSpliceMargin = 2048;

}  // namespace

int TVxSound::FrameBytes() const {
  return hasFormat_ ? std::max<int>(1, format_.blockAlign) : 4;
}

int64_t TVxSound::HeardFrame() const {
  if (!hasFormat_ || !StreamBuffer) return 0;
  if (Has(stReady | stStopped)) {
    const int64_t address = Ring.AddressAt(StreamBuffer->GetPlayPos());
    if (address != RingMap::kUnknown) return address / FrameBytes();
  }
  return std::llround(const_cast<TVxSound*>(this)->PlayedSeconds() * SampleRate());
}

// The first ring offset a splice may change, and the track frame the ring holds there: the
// cursor itself while nothing plays, else beyond what either output may have read already.
bool TVxSound::SplicePoint(int* at, int64_t* frame) const {
  // Ready in the ring, or stopped with the ring prefilled from the start.
  if (!hasFormat_ || !StreamBuffer || !StreamBuffer->MainBuf || !Has(stReady | stStopped) ||
      Has(stBusy))
    return false;
  const int cursor = StreamBuffer->GetPlayPos();
  int lead = 0;
  if (Has(stPlaying)) {
    for (const auto* buffer : {StreamBuffer->MainBuf.get(), StreamBuffer->MonitorBuf.get()}) {
      if (!buffer) continue;
      uint32_t play = 0, write = 0;
      buffer->getCurrentPosition(&play, &write);
      const int ahead = RingMod(static_cast<int>(write) - cursor, StreamSize);
      if (ahead < StreamSize / 2) lead = std::max(lead, ahead);
    }
    lead += kSpliceMargin;
  }
  const int align = FrameBytes();
  lead = (lead + align - 1) / align * align;
  const int point = RingMod(cursor + lead, StreamSize);
  // Only what the writer has written is known.
  if (lead >= RingMod(WritePos - cursor, StreamSize)) return false;
  const int64_t address = Ring.AddressAt(point);
  if (address == RingMap::kUnknown) return false;
  *at = point;
  *frame = address / align;
  return true;
}

void TVxSound::SeekToByte(int64_t address) {
  const int frame = Source.FrameAt(address);
  Source.SeekFrame(frame);
  int64_t skip = address - Source.DecodedAddress();
  while (skip > 0) {
    const int n = Source.Read(SpliceBuf.data(),
                              static_cast<int>(std::min<int64_t>(skip, kSpliceBufSize)), false);
    if (n <= 0) break;
    skip -= n;
  }
}

// Writes `bytes` at WritePos from where the source stands, back to the loop's start at every
// seam while a beat loop is set. Returns the bytes written: fewer only where the data ends.
int TVxSound::WriteTrackBytes(int bytes) {
  const int align = FrameBytes();
  int done = 0, idle = 0;
  while (done < bytes && idle < 2) {
    int want = std::min(bytes - done, kReadBufSize);
    if (Loop_.Set()) {
      const int64_t left = (Loop_.RepeatFrames(LoopRepeat_) - LoopInto_) * align;
      want = static_cast<int>(std::min<int64_t>(want, std::max<int64_t>(0, left)));
    }
    int got = 0;
    const int64_t address = Source.DecodedAddress();
    while (got < want) {
      const int n = Source.Read(ReadBuf.data() + got, want - got, false);
      if (n <= 0) break;
      got += n;
    }
    if (got > 0) {
      WriteStream(WritePos, got, address);
      WritePos = RingMod(WritePos + got, StreamSize);
      done += got;
      idle = 0;
    } else {
      ++idle;
    }
    if (!Loop_.Set()) {
      if (got < want) break;
      continue;
    }
    LoopInto_ += got / align;
    // A seam, or the data ended inside the loop: the next repetition begins.
    if (LoopInto_ >= Loop_.RepeatFrames(LoopRepeat_) || got < want) {
      ++LoopRepeat_;
      LoopInto_ = 0;
      SeekToByte(Loop_.StartFrame() * align);
    }
  }
  return done;
}

// Rewrites the ring from `at` on with the track from `frame` (through the loop when one is set).
bool TVxSound::SpliceTo(int at, int64_t frame) {
  const int align = FrameBytes();
  if (frame < 0 || frame * align >= Source.FrameAddress(Frames())) return false;
  WritePos = at;
  EndReached = false;
  TailSilenceLeft = 0;
  WrapPending = WrapSeen = false;
  SeekToByte(frame * align);
  MarkBlock(BlockSize);
  // One block now; the fill routine writes the rest of the ring on its next runs.
  return WriteTrackBytes(BlockSize) > 0;
}

bool TVxSound::StartLoop(const beats::Loop& loop, double beats, int at, int64_t frame) {
  if (!loop.Set()) return false;
  const beats::LoopPlace place = beats::Locate(loop, frame - loop.StartFrame());
  Loop_ = loop;
  LoopBeats_ = beats;
  LoopRepeat_ = place.repeat;
  LoopInto_ = place.into;
  const bool ok = SpliceTo(at, loop.StartFrame() + place.into);
  if (!ok) Loop_ = beats::Loop{};
  return ok;
}

// Leaves the loop at `at`: the track goes on from the point heard there, or with slip from
// where it would have been.
bool TVxSound::LeaveBeatLoop(int at, int64_t frame) {
  const bool slipping = Slipping_;
  TrackSlip(StreamBuffer->GetPlayPos());
  const int64_t slipped =
      SlipFrame_ + (SlipBytes_ + RingMod(at - SlipCursor_, StreamSize)) / FrameBytes();
  Loop_ = beats::Loop{};
  Rolling_ = Slipping_ = false;
  return SpliceTo(at, slipping ? slipped : frame);
}

void TVxSound::AnchorSlip(int at, int64_t frame) {
  Slipping_ = true;
  SlipCursor_ = StreamBuffer->GetPlayPos();
  SlipFrame_ = frame;
  // Counted from the cursor: the anchor lies this far ahead of it.
  SlipBytes_ = -RingMod(at - SlipCursor_, StreamSize);
}

// The cursor's way since the slip began, in bytes of the ring; run at least once a ring.
void TVxSound::TrackSlip(int cursor) {
  if (!Slipping_) return;
  SlipBytes_ += RingMod(cursor - SlipCursor_, StreamSize);
  SlipCursor_ = cursor;
}

void TVxSound::ClearBeatTools() {
  Loop_ = beats::Loop{};
  LoopBeats_ = 0;
  LoopRepeat_ = LoopInto_ = 0;
  Rolling_ = Slipping_ = false;
}

bool TVxSound::BeatLoop(double beats) {
  std::lock_guard guard(Lock);
  int at = 0;
  int64_t frame = 0;
  if (!SplicePoint(&at, &frame)) return false;
  if (beats <= 0) return Loop_.Set() && LeaveBeatLoop(at, frame);
  if (!beats::ValidLoopBeats(beats)) return false;
  const beats::Loop loop = beats::BeatLoopAt(BeatGrid, static_cast<double>(frame), beats, Quantize);
  if (!loop.Set()) return false;
  if (Slip_ && !Slipping_) AnchorSlip(at, frame);
  Rolling_ = false;
  return StartLoop(loop, beats, at, frame);
}

bool TVxSound::LoopHalve() {
  std::lock_guard guard(Lock);
  int at = 0;
  int64_t frame = 0;
  if (!Loop_.Set() || LoopBeats_ <= beats::kMinLoopBeats || !SplicePoint(&at, &frame)) return false;
  return StartLoop(beats::Halved(Loop_, static_cast<double>(frame)), beats::HalvedBeats(LoopBeats_),
                   at, frame);
}

bool TVxSound::LoopDouble() {
  std::lock_guard guard(Lock);
  int at = 0;
  int64_t frame = 0;
  if (!Loop_.Set() || LoopBeats_ >= beats::kMaxLoopBeats || !SplicePoint(&at, &frame)) return false;
  return StartLoop(beats::Doubled(Loop_), beats::DoubledBeats(LoopBeats_), at, frame);
}

bool TVxSound::LoopMove(double beats) {
  std::lock_guard guard(Lock);
  int at = 0;
  int64_t frame = 0;
  if (!Loop_.Set() || !BeatGrid.Known() || !SplicePoint(&at, &frame)) return false;
  const beats::Loop moved = beats::Moved(BeatGrid, Loop_, beats);
  // The point heard moves with the loop, so the repetition goes on at the same place in it.
  const int64_t shifted = frame + (moved.StartFrame() - Loop_.StartFrame());
  if (moved.StartFrame() < 0) return false;
  return StartLoop(moved, LoopBeats_, at, shifted);
}

bool TVxSound::LoopRoll(double beats) {
  std::lock_guard guard(Lock);
  int at = 0;
  int64_t frame = 0;
  if (!beats::ValidLoopBeats(beats) || !SplicePoint(&at, &frame)) return false;
  const beats::Loop loop = beats::BeatLoopAt(BeatGrid, static_cast<double>(frame), beats, Quantize);
  if (!loop.Set()) return false;
  // A roll over a loop already slipping returns where that one would have.
  if (!Slipping_) AnchorSlip(at, frame);
  if (!StartLoop(loop, beats, at, frame)) {
    Slipping_ = false;
    return false;
  }
  Rolling_ = true;
  return true;
}

bool TVxSound::LoopRollOff() {
  std::lock_guard guard(Lock);
  int at = 0;
  int64_t frame = 0;
  if (!Rolling_ || !SplicePoint(&at, &frame)) return false;
  return LeaveBeatLoop(at, frame);
}

void TVxSound::SetSlip(bool on) {
  std::lock_guard guard(Lock);
  Slip_ = on;
  // Switched off while a loop slips: the loop stays, and leaving it goes on from it.
  if (!on && !Rolling_) Slipping_ = false;
}

bool TVxSound::BeatJump(double beats) {
  if (Loop_.Set()) return LoopMove(beats);
  std::lock_guard guard(Lock);
  int at = 0;
  int64_t frame = 0;
  if (!BeatGrid.Known() || !SplicePoint(&at, &frame)) return false;
  return SpliceTo(at, beats::JumpTarget(BeatGrid, static_cast<double>(frame), beats));
}

bool TVxSound::HotCueSet(int K) {
  if (K < 1 || K > kHotCues || !hasFormat_ || !Has(stReady | stStopped)) return false;
  std::lock_guard guard(Lock);
  const double heard = static_cast<double>(HeardFrame());
  const int64_t frame = std::llround(beats::Quantized(BeatGrid, heard, Quantize));
  if (frame < 0) return false;
  const int64_t stored = cue::StoredFromAudible(Source, frame * FrameBytes());
  const int bpf = BytesPerFrame();
  auto& cue = Cues[static_cast<size_t>(K)];
  cue = {static_cast<int>(stored % bpf), static_cast<int>(stored / bpf), 0};
  // A memory whose three fields are all 0 reads as empty: a cue there is kept one frame later.
  if (CueIsEmpty(K)) cue[0] = FrameBytes();
  Info.SetStageValue(K, ifStagePos, static_cast<int>(stored));
  return true;
}

bool TVxSound::HotCueClear(int K) {
  if (K < 1 || K > kHotCues || CueIsEmpty(K)) return false;
  std::lock_guard guard(Lock);
  Cues[static_cast<size_t>(K)] = {0, 0, 0};
  Info.SetStageValue(K, ifStagePos, 0);
  return true;
}

bool TVxSound::HotCueGo(int K) {
  if (K < 1 || K > kHotCues || CueIsEmpty(K) || !hasFormat_) return false;
  if (!Has(stPlaying)) {
    // From a stop or a pause: ready at the cue, as the cue buttons leave it.
    SetCueNr(K);
    if (CueNr != K) return false;
    stageplay();
    return Has(stReady);
  }
  std::lock_guard guard(Lock);
  int at = 0;
  int64_t frame = 0;
  if (!SplicePoint(&at, &frame)) return false;
  double target = static_cast<double>(AudiblePoint(K) / FrameBytes());
  if (Quantize) target = beats::PhaseKeptTarget(BeatGrid, static_cast<double>(frame), target);
  // A loop that does not hold the cue ends with the jump.
  if (Loop_.Set() && !Loop_.Contains(target)) ClearBeatTools();
  return SpliceTo(at, std::llround(target));
}

bool TVxSound::StartInPhase(double otherPhase) {
  std::lock_guard guard(Lock);
  if (!Has(stStopped) || !BeatGrid.Known()) return false;
  int at = 0;
  int64_t frame = 0;
  if (!SplicePoint(&at, &frame)) return false;
  const double to = beats::PhaseMatchedStart(BeatGrid, static_cast<double>(frame), otherPhase);
  return SpliceTo(at, std::llround(to));
}

bool TVxSound::StartInPhaseWith(const TVxSound& other) {
  if (!Quantize || &other == this || !other.BeatGrid.Known()) return false;
  if ((other.GetState() & (stPlaying | stReady)) != (stPlaying | stReady)) return false;
  return StartInPhase(beats::PhaseAt(other.BeatGrid, static_cast<double>(other.HeardFrame())));
}

}  // namespace vx
