// The fill routine of TVxSound: the fill thread's 50 ms step that keeps the stream ring (or
// the edit buffer) ahead of the player, with the loop that is written into the ring and the
// end of the data.
#include <algorithm>
#include <chrono>
#include <cstring>

#include "engine/cue_position.h"
#include "engine/ring_math.h"
#include "engine/soundengine.h"
#include "platform/clock.h"
#include "platform/ui_thread.h"

namespace vx {
namespace {

using std::chrono::milliseconds;

using ring::Nearest;
using ring::RingMod;

}  // namespace

// The fill timer runs only while filling is enabled: a stopped deck wakes no thread.
void TVxSound::SetFillEnabled(bool on) {
  FillEnabled = on;
  if (FillTimer) FillTimer->setEnabled(on);
}

void TVxSound::LoadBuffer() {
  if (Has(stClosed) || !FillEnabled || Has(stBusy)) return;
  std::lock_guard guard(Lock);
  // Re-check under the lock: an operation may have started meanwhile.
  if (Has(stClosed) || !FillEnabled || Has(stBusy) || !StreamBuffer) return;
  try {
    if (Has(stReady)) {
      StreamModeFill();
    } else if (Has(stPlaying | stPaused)) {
      EditModeFill();
    }
  } catch (const std::exception& e) {
    LogError("TVXSound.LoadBuffer", "", e.what());
  }
}

// Byte offset in the decoded data at which SeekFrame(frame) positions the source. MPEG frames
// are whole frames of BytesPerFrame; a wave track's frames are 26 ms slices rounded to samples,
// which is not the same, so the loop arithmetic asks the source's own rule.

// Byte offset in the decoded data of the next byte the source delivers.
int64_t TVxSound::SourceAddress() const {
  if (Source.IsWave()) return int64_t(Source.Wave.Position()) * Source.Wave.PcmFormat().blockAlign;
  return Source.BytePos;
}

int64_t TVxSound::AudiblePoint(int cue) const {
  const auto& c = Cues[static_cast<size_t>(cue)];
  return cue::Audible(Source, HalfSize, c[1], c[0]);
}

void TVxSound::SeekToAudible(int cue) {
  Source.SeekFrame(Cues[static_cast<size_t>(cue)][1]);
  int skip = SpliceOffset(cue);
  while (skip > 0) {
    const int n = Source.Read(SpliceBuf.data(), std::min(skip, kSpliceBufSize), false);
    if (n <= 0) break;
    skip -= n;
  }
}

void TVxSound::AddBoundary(int offset) {
  LoopBoundary[static_cast<size_t>(BoundaryCount % static_cast<int>(LoopBoundary.size()))] = offset;
  ++BoundaryCount;
  LastBoundary = offset;
}

// Reads one block of loop audio into ReadBuf: the loop's bytes run on from where the last block
// stopped, and whenever a repetition ends the source goes back to the loop start, so the block
// carries the loop seamlessly. With LoopExit the repetition end continues into what follows the
// loop end instead (the source is already there).
int TVxSound::ReadLoopBlock() {
  const int n = LoopCue;
  const int length = static_cast<int>(AudiblePoint(n + 1) - AudiblePoint(n));
  int filled = 0;
  while (filled < BlockSize) {
    if (!InLoop) {
      int got = std::max(0, Source.Read(ReadBuf.data() + filled, BlockSize - filled, false));
      filled += got;
      break;
    }
    const int want = std::min(BlockSize - filled, length - LoopBytes);
    int got = want > 0 ? std::max(0, Source.Read(ReadBuf.data() + filled, want, false)) : 0;
    filled += got;
    LoopBytes += got;
    if (LoopBytes >= length || got < want) {
      if (LoopExit) {
        LeaveLoop();
        continue;
      }
      SeekToAudible(n);
      LoopBytes = 0;
      FirstPass = false;
      AddBoundary(RingMod(WritePos + filled, StreamSize));
    }
  }
  return filled;
}

void TVxSound::LeaveLoop() {
  LoopJumpPos = -1;
  InLoop = false;
  LoopJumped = false;
  LoopBytes = 0;
  LoopRest = 0;
  LoopExit = false;
  LoopBoundary.fill(0);
  BoundaryCount = 0;
}

void TVxSound::WriteTailSilence() {
  if (TailSilenceLeft <= 0) return;
  // Everything from the silence's place up to the player has been heard.
  int n = std::min(TailSilenceLeft, RingMod(PlayCursor - TailSilencePos, StreamSize));
  n -= n % 4;
  if (n <= 0) return;
  std::fill(ReadBuf.begin(), ReadBuf.begin() + n, 0);
  WriteStream(TailSilencePos, n, RingMap::kUnknown);
  TailSilencePos = RingMod(TailSilencePos + n, StreamSize);
  TailSilenceLeft -= n;
}

void TVxSound::StreamModeFill() {
  // 1. Cursors, and the monitor device kept in step with the main device.
  PlayCursor = StreamBuffer->GetPlayPos();
  if (StreamBuffer->MonitorBuf) {
    StreamBuffer->MonitorBuf->restore();
    uint32_t monitor = 0, write = 0;
    StreamBuffer->MonitorBuf->getCurrentPosition(&monitor, &write);
    ApplyDrift(PlayCursor, static_cast<int>(monitor), *StreamBuffer);
  }
  CurBlock = ClampBlock(PlayCursor / BlockSize);
  TrackSlip(PlayCursor);

  // 2. The end of the data: stop once the cursor has passed it.
  if (EndReached) {
    WriteTailSilence();
    if (WrapPending && !WrapSeen) WrapSeen = PlayCursor < WritePos;
    if (WritePos <= PlayCursor && (!WrapPending || WrapSeen)) {
      StreamBuffer->Stop();
      FinishAtEnd();
    }
    return;
  }

  // 3. Buffered audio decides the fill thread's priority.
  const int avg = AvgBytesPerSec();
  BufferedSec = RingMod(WritePos - PlayCursor, StreamSize) / avg;
  const int played =
      Nearest(FrameTime() * 0.01 * (BlockFrame[static_cast<size_t>(CurBlock.load())] - StartFrame));
  ThreadPriority priority = ThreadPriority::Normal;
  if (played >= 50) {
    if (BufferedSec > 9)
      priority = ThreadPriority::Idle;
    else if (BufferedSec == 9)
      priority = ThreadPriority::Lowest;
    else if (BufferedSec >= 7)
      priority = ThreadPriority::Lower;
    else if (BufferedSec >= 5)
      priority = ThreadPriority::Normal;
    else if (BufferedSec >= 3)
      priority = ThreadPriority::Higher;
    else if (BufferedSec == 2)
      priority = ThreadPriority::Highest;
    else
      priority = ThreadPriority::TimeCritical;
  }
  SetFillPriority(priority);

  // 4. Where the audience is, and the loop state shown.
  const int p =
      BlockFrame[static_cast<size_t>(CurBlock.load())] * BytesPerFrame() + PlayCursor % HalfSize;
  if (!InLoop && LoopEndPos != 0 && p > LoopEndPos) {
    LoopEndPos = 0;
    LoopCue = 0;
  }
  if (InLoop && LoopEndPos != 0 && !Has(stLooping)) {
    RunOnUiThread([this] { SetBit(stLooping); });
  } else if (!InLoop && Has(stLooping)) {
    RunOnUiThread([this] { ClearBit(stLooping); });
  }
  if (InLoop && !LoopOn) LoopExit = true;

  // Release while repeating: the writer goes back to the first repetition boundary ahead of
  // the cursor and continues there with the audio after the loop end.
  if (InLoop && LoopExit) {
    const int ahead = RingMod(WritePos - PlayCursor, StreamSize);
    const int margin = BlockSize / 4;
    int best = -1, bestDist = 0;
    const int kept = std::min<int>(BoundaryCount, static_cast<int>(LoopBoundary.size()));
    for (int i = 0; i < kept; ++i) {
      const int d = RingMod(LoopBoundary[static_cast<size_t>(i)] - PlayCursor, StreamSize);
      if (d > margin && d < ahead && (best < 0 || d < bestDist)) {
        best = LoopBoundary[static_cast<size_t>(i)];
        bestDist = d;
      }
    }
    if (best >= 0) {
      const int n = LoopCue;
      WritePos = best;
      SeekToAudible(n + 1);
      LeaveLoop();
    }
  }

  // 5. Engage: once the loop end is about 3 s ahead, the writer goes back to it and writes the
  // loop from its start, so the jump happens inside the ring, sample-exact.
  bool engaged = false;
  if (LoopOn && !LoopJumped && LoopJumpPos != -1 && LoopCue != 0 && !InLoop) {
    const int n = LoopCue;
    const int behind = RingMod(PlayCursor - LoopJumpPos, StreamSize);
    const int ahead = RingMod(LoopJumpPos - PlayCursor, StreamSize);
    const int length = static_cast<int>(AudiblePoint(n + 1) - AudiblePoint(n));
    const bool pastEnd =
        LoopAtEnd || Source.CurrentFrame() >= Cues[static_cast<size_t>(n + 1)][1] + 6;
    if (behind > 1300000 && ahead > BlockSize / 4 && pastEnd && length > 0 && length / avg <= 10) {
      WritePos = LoopJumpPos;
      LoopJumped = true;
      LoopAtEnd = false;
      InLoop = true;
      LoopBytes = 0;
      SeekToAudible(n);
      AddBoundary(WritePos);
      for (int i = 0; i < 4; ++i) {
        MarkBlock(BlockSize);
        const int got = ReadLoopBlock();
        WriteStream(WritePos, got);
        WritePos = RingMod(WritePos + got, StreamSize);
      }
      engaged = true;
    }
  }

  // 6. Fill the ring ahead of the player.
  if (!engaged) FillAhead(p, avg);
}

// Writes blocks of the track (or of its loop) while the ring has room for them: one a tick, as
// the player takes less than that at the usual rates and speeds, but a fast track (192 kHz at
// +52 % plays 1.3 blocks a tick) gets what it takes with a third to spare for a late tick. A
// loop whose end is the end of the data waits there for its jump; released first, the track
// ends as any other.
void TVxSound::FillAhead(int p, int avg) {
  const double taken = avg * Speed() * 0.05 * 4 / 3;
  const int most = std::clamp(1 + static_cast<int>(taken / BlockSize), 1, kMaxBlocksPerTick);
  for (int blocks = 0; blocks < most; ++blocks) {
    if (LoopAtEnd && LoopOn) return;
    if (RingMod(PlayCursor - WritePos, StreamSize) <= BlockSize) return;
    int r = 0;
    MarkBlock(BlockSize);
    if (Loop_.Set()) {
      // A beat loop keeps its own seams (soundengine_beats.cpp); it never ends the data.
      WriteTrackBytes(BlockSize);
      continue;
    }
    const bool looping = InLoop;
    if (looping) {
      r = ReadLoopBlock();
    } else if (LoopAtEnd) {
      LoopAtEnd = false;  // released before it was reached: the data ends here
    } else {
      ReadFrom(BlockSize, false, &r);
      const bool endsHere = FindLoopAhead(p, r, r < BlockSize);
      const int64_t length = endsHere ? AudiblePoint(LoopCue + 1) - AudiblePoint(LoopCue) : 0;
      LoopAtEnd = endsHere && LoopOn && length > 0 && length / avg <= 10;
      if (LoopAtEnd) {
        WriteStream(WritePos, r);
        WritePos = RingMod(WritePos + r, StreamSize);
        return;
      }
    }
    WriteStream(WritePos, r);
    WritePos = RingMod(WritePos + r, StreamSize);
    if (!InLoop && r < BlockSize) {
      // End of the track: silence behind the data; WritePos marks where the data ends. The
      // ring may have less room than that silence takes, and what lies beyond the room is
      // still to be heard: the rest is written as the player moves on.
      TailSilencePos = WritePos;
      TailSilenceLeft = BlockSize / 10 + (BlockSize - r);
      WriteTailSilence();
      WrapPending = WritePos < StreamBuffer->GetPlayPos();
      WrapSeen = false;
      EndReached = true;
      return;
    }
  }
}

// Picks the nearest loop whose end lies ahead of the audience and, once the reader has passed
// that end, works out where in the ring it was written.
bool TVxSound::FindLoopAhead(int p, int r, bool atEnd) {
  for (int n = 1; n < kCueCount; n += 2) {
    std::string name = Info.GetStageName(n, ifStageName);
    if (name.find("{L") == std::string::npos) continue;
    const int e = StagePos(n + 1);
    if ((e > LoopEndPos && p > LoopEndPos && p < e) || (p < e && e < LoopEndPos)) {
      LoopCue = n;
      LoopEndPos = e;
      LoopJumpPos = -1;
      LoopJumped = false;
    }
  }
  if (LoopCue == 0 || LoopJumped) return false;
  // The ring holds the source's bytes in order since the last jump, so the loop end's place in
  // the ring follows from how far the reader has got past it.
  // At the end of the data the reader can get no further than a loop end placed there.
  const int64_t k = SourceAddress() - AudiblePoint(LoopCue + 1);
  if ((k > 0 || (k == 0 && atEnd)) && k <= StreamSize)
    LoopJumpPos = RingMod(WritePos + r - k, StreamSize);
  return k == 0 && atEnd;
}

void TVxSound::LoadEditHalf(bool reverse, int* got) {
  ReverseLoaded = false;
  MarkBlock(HalfSize);
  ReadFrom(HalfSize, reverse, got);
  WriteEdit(WritePos, *got);
}

void TVxSound::EditModeFill() {
  PlayCursor = EditBuffer->GetPlayPos();
  if (Has(stPlaying) && EditBuffer->MonitorBuf) {
    uint32_t monitor = 0, write = 0;
    EditBuffer->MonitorBuf->getCurrentPosition(&monitor, &write);
    ApplyDrift(PlayCursor, static_cast<int>(monitor), *EditBuffer);
  }
  CurBlock = ClampBlock(PlayCursor / HalfSize);
  const int edit = 2 * HalfSize;

  if (Has(stPlaying) && !Has(stPaused)) {
    const bool searching = Has(stSeekFwd | stSeekRev);
    if (!((WritePos == 0 && PlayCursor >= HalfSize) || (WritePos != 0 && PlayCursor <= HalfSize) ||
          searching)) {
      return;
    }
    int r = 0;
    LoadEditHalf(Has(stSeekRev), &r);
    if (r < HalfSize) {
      EndReached = true;
      TailSilenceLeft = 0;
      std::fill(ReadBuf.begin(), ReadBuf.begin() + (HalfSize - r), 0);
      WriteEdit(WritePos + r, HalfSize - r);
      // Wait until the cursor has passed the end of the data; a stopped buffer never gets
      // there, so the wait is bounded.
      Clock& clock = Clock::current();
      for (int polls = 0; polls < 400; ++polls) {
        const int c = EditBuffer->GetPlayPos();
        if (WritePos == 0 ? (r < c && c < HalfSize) : c > HalfSize + r) break;
        clock.sleepFor(milliseconds(12));
      }
      FinishAtEnd();
      return;
    }
    WritePos = RingMod(WritePos + r, edit);
    Clock& clock = Clock::current();
    if (searching && Source.IsWave()) clock.sleepFor(milliseconds(90));
    if (searching && !Has(stFast) && SearchNorm != 50) {
      clock.sleepFor(milliseconds((50 - SearchNorm) * 2));
    }
    if (Has(stFast) && Has(stSeekFwd)) Source.SeekFrame(Source.CurrentFrame() + (SearchHigh - 50));
    if (Has(stFast) && Has(stSeekRev)) Source.SeekFrame(Source.CurrentFrame() - (SearchHigh - 50));
    return;
  }

  if (!Has(stPaused)) return;
  // Paused: the edit buffer repeats a short stretch at EditPos; a held search moves it.
  if (RingMod(PlayCursor - EditPos, edit) <= HalfSize / 2) return;
  auto& cue = Cues[static_cast<size_t>(CueNr)];
  const int step = Has(stFast) ? HalfBlock : SeekStep;
  if (Has(stSeekFwd)) {
    EditPos = RingMod(EditPos + step, edit);
    cue[0] = EditPos;
    if ((WritePos == 0 && EditPos >= HalfSize) || (WritePos != 0 && EditPos <= HalfSize)) {
      int r = 0;
      LoadEditHalf(false, &r);
      if (r < HalfSize) {
        InSync = true;
        SetStateSilently(static_cast<uint16_t>(State.load() & ~(stSeekFwd | stFast)));
        WritePos = 0;
        cue[2] = 0;
        cue[1] = 0;
        RunOnUiThread([this] { stop(); });
        InSync = false;
        return;
      }
      WritePos = RingMod(WritePos + r, edit);
    }
    StoreCue();
  } else if (Has(stSeekRev)) {
    EditPos = RingMod(EditPos - step, edit);
    cue[0] = EditPos;
    if ((WritePos == 0 && EditPos >= HalfSize) || (WritePos != 0 && EditPos <= HalfSize)) {
      if (!ReverseLoaded) {
        Source.SeekFrame(Source.CurrentFrame() - 20);
        ReverseLoaded = true;
      }
      int r = 0;
      ReadFrom(HalfSize, true, &r);
      MarkBlock(HalfSize);
      if (r < HalfSize) {
        std::fill(ReadBuf.begin(), ReadBuf.begin() + HalfSize, 0);
        r = HalfSize;
      }
      WritePos = RingMod(WritePos + r, edit);
      WriteEdit(WritePos, r);
    }
    StoreCue();
  }
  EditBuffer->SetCurrentPosition(EditPos);
}

}  // namespace vx
