// The deck window's loops and beat tools: the loop between a pair of cue memories (made,
// engaged, marked on the progress bar), and the tools on the beat grid (quantize, beat loops,
// rolls, slip, beat jumps, hot cue pads, the bar counter). The rules they follow are the
// engine's (beat_rules.h); this file turns buttons into them and shows their state.
#include <algorithm>

#include "config/settings_keys.h"
#include "controls/layout.h"
#include "controls/theme.h"
#include "deck/player.h"
#include "deck/player_parts.h"
#include "engine/beat_rules.h"
#include "platform/settings_store.h"

namespace vx {

using deck_parts::Nearest;
using deck_parts::Q;

namespace {

// The pads' colours, as DJs know them from the common controllers.
const QColor kPadColors[TVxSound::kHotCues] = {
    {0xff, 0x30, 0x30}, {0xff, 0x8c, 0x1a}, {0xff, 0xe0, 0x1a}, {0x40, 0xe0, 0x40},
    {0x1a, 0xd8, 0xe8}, {0x30, 0x70, 0xff}, {0xa0, 0x50, 0xff}, {0xff, 0x50, 0xc0}};

// Rolls are short: 1/16 to 4 beats, from the loop size.
double RollBeats(double size) {
  // Rolls take the loop size clamped to a short range: a size of 8 beats rolls 4 beats, and 1/32
  // rolls 1/16.
  return std::clamp(size, 1.0 / 16, 4.0);
}

// Each deck keeps its own quantize switch in the settings: the key is kQuantizeOn with "A" or "B"
// appended.
std::string QuantizeSetting(bool deckA) {
  return std::string(kQuantizeOn) + (deckA ? "A" : "B");
}

}  // namespace

// Writes Name into memory N's stage name, then flags the cues as changed before stageplay.
// ShowLoopMarks later finds loops by these "{LB}"/"{LE}" names.
void TfrmPlayer::StageNameAndStore(int N, const char* Name) {
  Sound->Info.SetStageName(N, ifStageName, Name);
  Sound->CueChanged = true;
  Sound->stageplay();
}

// Odd memories are loop begins and the next even one is the end, matching the pairs ShowLoopMarks
// checks. Whichever of the pair is current gets named first. The preset buttons then step to its
// partner. The partner takes over the current cue values, is moved four seek steps away and gets
// the other name. Finally the preset buttons step back.
void TfrmPlayer::CreateLoop() {
  const int n = Sound->GetCueNr();
  if (n % 2 == 1) {
    // Read before stepping, so the end memory can start from the begin's values once btnPresetUp
    // has selected it.
    const int part2 = Sound->GetCue(2), part1 = Sound->GetCue(1);
    StageNameAndStore(n, "{LB}");
    btnControlClick(btnPresetUp);
    // If the step did not land on n + 1, stop here. The begin keeps its "{LB}" name but no end is
    // made.
    if (Sound->GetCueNr() != n + 1) return;
    Sound->SetCue(2, part2);
    Sound->SetCue(1, part1);
    // Four seek-forward clicks place the end four seek steps after the begin.
    for (int i = 0; i < 4; ++i) btnControlClick(btnSeekFwd);
    StageNameAndStore(n + 1, "{LE}");
    btnControlClick(btnPresetDn);
  } else {
    StageNameAndStore(n, "{LE}");
    btnControlClick(btnPresetDn);
    if (Sound->GetCueNr() != n - 1) return;
    // The memory just named "{LE}", read directly from the cue table by its number. Its two values
    // seed the begin memory.
    const auto& end = Sound->Cues[static_cast<size_t>(n)];
    Sound->SetCue(2, end[1]);
    Sound->SetCue(1, end[0]);
    // Mirror of the odd case: the begin is placed four seek steps before the end.
    for (int i = 0; i < 4; ++i) btnControlClick(btnSeekRew);
    StageNameAndStore(n - 1, "{LB}");
    btnControlClick(btnPresetUp);
  }
  Sound->stageplay();
}

// When stopped, the loop button builds a loop pair from the current memory. Otherwise the button's
// latched state turns the loop on or off, and auto play is switched off.
void TfrmPlayer::LoopClick() {
  if (!btnLoop->isEnabled()) return;
  if (State() & stStopped) {
    CreateLoop();
  } else {
    Sound->LoopOn = btnLoop->Down();
    host_.SetAutoPlayEnabled(false);
  }
  UpdateTransportButtons();
}

// Ten lamps, one for each memory pair 1–2, 3–4, … 19–20. A pair counts as a loop when both names
// start with "{L" and their stage positions are at most 10 apart after dividing by AvgBytesPerSec.
void TfrmPlayer::ShowLoopMarks() {
  // Frames() > 0 also keeps the lamp position below from dividing by zero.
  const bool open = Sound && (State() & stLoaded) && Sound->Frames() > 0;
  for (int i = 0; i < 10; ++i) {
    LedLamp* mark = ledL[static_cast<size_t>(i)];
    const int n = 2 * i + 1;
    bool loop = false;
    if (open) {
      const TVXMP3Info& info = Sound->Info;
      // Integer division truncates. With AvgBytesPerSec 176400, positions 1,900,000 apart give 10
      // and still pass.
      const int length =
          (info.GetStageValue(n + 1, ifStagePos) - info.GetStageValue(n, ifStagePos)) /
          AvgBytesPerSec();
      // rfind(..., 0) == 0 is a starts-with test, so either "{LB}" or "{LE}" on either memory
      // passes.
      loop = info.GetStageName(n, ifStageName).rfind("{L", 0) == 0 &&
             info.GetStageName(n + 1, ifStageName).rfind("{L", 0) == 0 && length <= 10;
      if (loop) {
        // The lamp sits at the end memory's position as a share of the track, scaled to the
        // progress bar and shifted 5 px left. Frame 30000 of 60000 on a 400 px bar gives 200, so
        // the lamp goes to x 195.
        const int x = Nearest(double(Sound->Cues[static_cast<size_t>(n + 1)][1]) / Sound->Frames() *
                              ledProgress->width()) -
                      5;
        mark->move(x, mark->y());
        // Aqua marks the pair whose begin is the current memory; every other loop is red.
        mark->SetColor(n == Sound->GetCueNr() ? theme::clAqua : theme::clRed);
      }
    }
    // Lamps that are not loops, or that belong to a deck with nothing loaded, are hidden.
    mark->setVisible(loop);
  }
}

// ---------------------------------------------------------------------------------------------
// Beat tools

// One row under the transport: the switches, the loop and its size, the roll, the jumps and
// the pads.
void TfrmPlayer::BuildBeatTools(QWidget* p) {
  using layout::Button;
  using layout::Place;
  // Every button in the row is 19 px high at y 290; only the x offset and width differ.
  auto speed = [&](SpeedButton** field, const char* caption, const char* hint, int tag, int x,
                   int w) {
    *field = Place(Button<SpeedButton>(p, Glyph::None, QString::fromLatin1(caption),
                                       QString::fromLatin1(hint), tag),
                   x, 290, w, 19);
  };
  speed(&btnQuantize, "QUANT", "Quantize: cues, loops and jumps on the beat", kTagQuantize, 10, 46);
  speed(&btnSlip, "SLIP", "Slip: after a loop the track goes on where it would have been", kTagSlip,
        58, 38);
  speed(&btnJumpBack, "<", "Jump back by the loop size", kTagJumpBack, 102, 20);
  lblLoopSize =
      Place(layout::Label(p, QStringLiteral("4"), theme::kLedAqua, true), 124, 290, 36, 19);
  speed(&btnJumpFwd, ">", "Jump forward by the loop size", kTagJumpFwd, 162, 20);
  speed(&btnLoopHalve, "/2", "Halve the loop (size)", kTagHalve, 188, 24);
  speed(&btnBeatLoop, "LOOP", "Beat loop of the size shown", kTagBeatLoop, 214, 44);
  speed(&btnLoopDouble, "x2", "Double the loop (size)", kTagDouble, 260, 24);
  speed(&btnRoll, "ROLL", "Loop roll while held", kTagRoll, 290, 40);
  // Each switch gets a group index of its own, and AllowAllUp lets it latch and release
  // independently of the others.
  for (SpeedButton* b : {btnQuantize, btnSlip, btnBeatLoop}) {
    b->SetGroupIndex(200 + b->Tag());
    b->SetAllowAllUp(true);
    b->SetLedColor(theme::kLedAqua);
  }
  // Quantize is set after the loop, so it ends up amber rather than aqua.
  btnQuantize->SetLedColor(theme::kLedAmber);
  for (int k = 0; k < TVxSound::kHotCues; ++k) {
    SpeedButton* pad = nullptr;
    const QByteArray number = QByteArray::number(k + 1);
    // Pad k + 1 is 25 px to the right of pad k, starting at x 336.
    speed(&pad, number.constData(), "Hot cue: set, play from it; right click clears",
          kTagHotCue + k, 336 + k * 25, 23);
    // A set pad is latched, its lamp in its colour.
    pad->SetGroupIndex(300 + k);
    pad->SetAllowAllUp(true);
    pad->SetLedColor(kPadColors[k]);
    btnHotCue[static_cast<size_t>(k)] = pad;
  }
  // Switches, jumps and size buttons act on click through btnControlClick. Pads and roll are
  // connected through ConnectHold instead.
  for (ButtonBase* b : std::initializer_list<ButtonBase*>{
           btnQuantize, btnSlip, btnJumpBack, btnJumpFwd, btnLoopHalve, btnBeatLoop, btnLoopDouble})
    connect(b, &Control::OnClick, this, [this](Control* s) { btnControlClick(s); });
  // Pads act on the press (a right press clears), the roll while it is held.
  for (SpeedButton* pad : btnHotCue) ConnectHold(pad);
  ConnectHold(btnRoll);
  // The bar counter sits on the deck's caption, right of its name.
  lblBeats = layout::Label(pnlPlayer, QString(), theme::kLedGreen, false);
  lblBeats->SetAlignment(Qt::AlignRight | Qt::AlignVCenter);
}

// K is 1-based; numbers outside the pads give an invalid QColor.
QColor TfrmPlayer::HotCueColor(int K) {
  return K >= 1 && K <= TVxSound::kHotCues ? kPadColors[K - 1] : QColor();
}

// Rebuilds the engine's grid from the deck's current beats before each tool acts, so tools use the
// current tempo. Without known beats or a sample rate, the default Grid is used. It also copies
// the quantize switch into the stream.
void TfrmPlayer::ApplyBeatGrid() {
  if (!Sound) return;
  const sync::Beats beats = DeckBeats();
  const int rate = Sound->SampleRate();
  Sound->BeatGrid = beats.Known() && rate > 0
                        ? beats::Grid::FromSeconds(beats.firstBeat, beats.period, rate)
                        : beats::Grid{};
  Sound->Quantize = btnQuantize->Down();
}

// Runs on the stream's lock (through btnControlClick and the mouse handlers).
void TfrmPlayer::BeatToolClick(int Tag) {
  // The switches are handled before the closed check, because they must work without a track.
  if (!Sound) return;
  // The switches hold with or without a track.
  if (Tag == kTagQuantize) {
    host_.Settings().WriteBool(kBeats, QuantizeSetting(IsDeckA()), btnQuantize->Down());
    Sound->Quantize = btnQuantize->Down();
    return;
  }
  if (Tag == kTagSlip) {
    Sound->SetSlip(btnSlip->Down());
    return;
  }
  // Every tool below needs a track, and reads the grid just refreshed.
  if (State() & stClosed) return;
  ApplyBeatGrid();
  switch (Tag) {
    // Halving shortens an active loop and always changes the size for the next loop and jumps.
    // Doubling below works the same way.
    case kTagHalve:
      if (Sound->ActiveLoop().Set()) Sound->LoopHalve();
      loopSize_ = beats::HalvedBeats(loopSize_);
      break;
    case kTagDouble:
      if (Sound->ActiveLoop().Set()) Sound->LoopDouble();
      loopSize_ = beats::DoubledBeats(loopSize_);
      break;
    case kTagBeatLoop:
      // While a loop is set, 0 is passed instead of the size. The button's lamp is then set again
      // from ActiveLoop in ShowBeatTools.
      Sound->BeatLoop(Sound->ActiveLoop().Set() ? 0 : loopSize_);
      break;
    case kTagJumpBack:
    case kTagJumpFwd:
      // Jumps move by the loop size, negative for back.
      Sound->BeatJump(Tag == kTagJumpFwd ? loopSize_ : -loopSize_);
      break;
    default:
      // Pad tags map to cue numbers from 1.
      if (Tag >= kTagHotCue && Tag < kTagHotCue + TVxSound::kHotCues) {
        const int k = Tag - kTagHotCue + 1;
        // An empty pad is set on press, and the info is saved only if setting succeeded. A failed
        // save is reported, but the cue stays set.
        if (Sound->CueIsEmpty(k)) {
          if (Sound->HotCueSet(k) && !Sound->Info.Save())
            host_.FlashMessage(QStringLiteral("Hot cue %1 could not be saved.").arg(k));
          SetCueLed(k, Sound->GetCueNr() != k);
        } else if (State() & stPlaying) {
          Sound->HotCueGo(k);
        } else {
          SelectCue(k);
          if (Sound->HotCueGo(k)) PlayPauseClick();
        }
      }
      break;
  }
  // Lamps, size and hints are refreshed after every tool, including ones that changed nothing.
  ShowBeatTools();
}

// Press starts a roll of the clamped loop size, and release ends it. The grid is refreshed first,
// as for the other tools.
void TfrmPlayer::RollHold(bool down) {
  if (!Sound) return;
  ApplyBeatGrid();
  if (down)
    Sound->LoopRoll(RollBeats(loopSize_));
  else
    Sound->LoopRollOff();
  ShowBeatTools();
}

// Widgets are only touched when their state differs, to avoid needless repaints on each call.
void TfrmPlayer::ShowBeatTools() {
  const bool loaded = Sound && (State() & stLoaded);
  const bool grid = loaded && Sound->BeatGrid.Known();
  const QString size = Q(beats::LoopBeatsText(loopSize_));
  if (lblLoopSize->Caption() != size) lblLoopSize->SetCaption(size);
  // A roll also sets an active loop, so it is excluded here; only a real beat loop lights the loop
  // button.
  const bool looping = loaded && Sound->ActiveLoop().Set() && !Sound->Rolling();
  if (btnBeatLoop->Down() != looping) btnBeatLoop->SetDown(looping);
  // Loop, jump and roll buttons need a known grid. Pads only need a loaded track.
  for (ButtonBase* b : std::initializer_list<ButtonBase*>{btnJumpBack, btnJumpFwd, btnLoopHalve,
                                                          btnBeatLoop, btnLoopDouble, btnRoll})
    b->setEnabled(grid);
  for (int k = 1; k <= TVxSound::kHotCues; ++k) {
    SpeedButton* pad = btnHotCue[static_cast<size_t>(k - 1)];
    pad->setEnabled(loaded);
    const bool set = loaded && !Sound->CueIsEmpty(k);
    if (pad->Down() != set) pad->SetDown(set);
    // A set pad with a stage name shows that name as its hint; otherwise the generic help text is
    // shown.
    pad->SetHint(set && !Sound->Info.GetStageName(k, ifStageName).empty()
                     ? Q(Sound->Info.GetStageName(k, ifStageName))
                     : QStringLiteral("Hot cue: set, play from it; right click clears"));
  }
}

// The played time is turned into a frame on the grid: 12.5 s at 44100 Hz gives frame 551250. The
// cached text means the caption is only set when the bar text changes.
void TfrmPlayer::ShowBeatCounter() {
  QString text;
  if (Sound && (State() & stLoaded) && Sound->BeatGrid.Known()) {
    const double frame = Sound->PlayedSeconds() * Sound->SampleRate();
    text = Q(beats::BarText(beats::BarAt(Sound->BeatGrid, frame)));
  }
  if (text != beatText_) {
    beatText_ = text;
    lblBeats->SetCaption(text);
  }
}

}  // namespace vx
