// The deck window's cue memories: their lamps and names, selecting, deleting and moving them
// by beats.
#include "deck/player.h"
#include "deck/player_parts.h"

#include <cstdlib>

#include "controls/dialogs.h"
#include "controls/theme.h"
#include "platform/ini_file.h"

namespace vx {

using deck_parts::Nearest;
using deck_parts::Q;

// ---------------------------------------------------------------------------------------------
// Cue memories and loops

void TfrmPlayer::ShowCueName() {
  if (!Sound) return;
  const int n = Sound->GetCueNr();
  // Numbers outside 1..20 leave the label as it was, so a stream with no cue selected keeps the
  // last caption.
  if (n < 1 || n > 20) return;
  lblCueName->SetCaption(QStringLiteral("%1:").arg(n) +
                         Q(Sound->Info.GetStageName(n, ifStageName)));
}

// Four colours: an idle lamp is navy when empty and silver when set, and the selected lamp is red
// when empty and aqua when set. Each call also redraws the loop marks.
void TfrmPlayer::SetCueLed(int N, bool Idle) {
  if (N < 1 || N > 20) return;
  const bool empty = !Sound || Sound->CueIsEmpty(N);
  LedLamp* lamp = led[static_cast<size_t>(N - 1)];
  if (Idle)
    lamp->SetColor(empty ? theme::clNavy : theme::clSilver);
  else
    lamp->SetColor(empty ? theme::clRed : theme::clAqua);
  ShowLoopMarks();
}

void TfrmPlayer::SelectCue(int M) {
  Sound->SetCueNr(M);
  // The stream may refuse M; then nothing shown changes.
  if (Sound->GetCueNr() != M) return;
  // Only the neighbours are dimmed: M = 5 dims 4 and 6 and lights 5, while the ends 1 and 20 have
  // a single neighbour.
  if (M == 1) {
    SetCueLed(1, false);
    SetCueLed(2, true);
  } else if (M == 20) {
    SetCueLed(19, true);
    SetCueLed(20, false);
  } else {
    SetCueLed(M - 1, true);
    SetCueLed(M + 1, true);
    SetCueLed(M, false);
  }
  ShowCueName();
  UpdateTransportButtons();
}

void TfrmPlayer::led1DblClick(Control* Sender) {
  if (!Sender || !Sound) return;
  const int n = Sender->Tag();
  if (Sound->CueIsEmpty(n)) return;
  if (!(State() & stStopped)) {
    host_.FlashMessage(QStringLiteral("Player must be stopped before deleting cue points."));
    return;
  }
  // The question waits for the user: asked before the stream's lock is taken.
  const auto answer = CurrentDialogs().Ask(this, QStringLiteral("Vinyra"),
                                           QStringLiteral("Delete cue memory no:%1 ?").arg(n),
                                           QMessageBox::Yes | QMessageBox::No, QMessageBox::No);
  if (answer == QMessageBox::No) return;
  // The command may run later from the queue, so the stopped state is checked again inside it.
  Run([this, n] {
    if (!Sound || !(State() & stStopped)) return;
    Sound->Cues[static_cast<size_t>(n)] = {0, 0, 0};
    Sound->Info.SetStageValue(n, ifStagePos, 0);
    Sound->Info.SetStageValue(n, ifStageBpm, 0);
    Sound->Info.SetStageName(n, ifStageName, "");
    Sound->Info.SetStageLock(n, ifStageLock, false);
    if (!Sound->Info.Save())
      host_.FlashMessage(QStringLiteral("Cue memory no:%1 could not be saved.").arg(n));
    SetCueLed(n, true);
    // Runs after the deleted lamp is dimmed, so deleting the selected cue still leaves its lamp
    // lit as the selection.
    SetCueLed(Sound->GetCueNr(), false);
    try {
      Sound->SetNotifications();
    } catch (const std::exception& e) {
      if (IniFile* log = host_.ErrorLog())
        log->WriteString("TfrmPlayer.led1DblClick", "", e.what());
    }
  });
}

int TfrmPlayer::AvgBytesPerSec() const {
  const TWaveFormat* f = Sound ? Sound->Source.WaveFormat() : nullptr;
  // Falls back to 176400 when there is no format or its rate is zero.
  return f && f->avgBytesPerSec ? static_cast<int>(f->avgBytesPerSec) : 176400;
}

void TfrmPlayer::StepCueBeat(Control* Sender) {
  if (!Sound || !Sender || !Sender->isEnabled()) return;
  const uint16_t s = State();
  if (!(s & stStopped) || !(s & stReady) || TrackBpm() == 0) return;
  const int tag = Sender->Tag();
  const QString text = lblCueName->Caption();
  // Reads the signed count from a caption such as "[-3 beat(s)]" (-3) or "[+2 beat(s)]" (2). A cue
  // name like "5:" has no bracket, so the first press gives -1 or 1; steps stop beyond ±8.
  const int counted = text.mid(1, 2).toInt();
  int k;
  if (tag == 32) {
    k = text.contains(QStringLiteral("[-")) ? counted - 1 : -1;
  } else {
    k = text.contains(QLatin1Char('[')) ? counted + 1 : 1;
  }
  if (k > 8 || k < -8) return;
  lblCueName->SetCaption((tag == 32 ? QStringLiteral("[-") : QStringLiteral("[+")) +
                         QString::number(std::abs(k)) + QStringLiteral(" beat(s)]"));
  // One beat in bytes of the decoded track, moved as whole stream frames plus a remainder.
  const int64_t beat = Nearest(double(AvgBytesPerSec()) * 6000.0 / TrackBpm());
  const int unit = Sound->BytesPerFrame();
  if (unit <= 0) return;
  // Cue 2 holds whole frames and cue 1 the remaining bytes.
  int64_t at = int64_t(Sound->GetCue(2)) * unit + Sound->GetCue(1);
  at += tag == 32 ? -beat : beat;
  int64_t frame = at / unit;
  int64_t offset = at % unit;
  // Floors the division: with unit 4608, at = -42020 gives frame -9 and offset -548, corrected to
  // frame -10 and offset 4060.
  if (offset < 0) {
    offset += unit;
    --frame;
  }
  Sound->SetCue(2, static_cast<int>(frame));
  Sound->SetCue(1, static_cast<int>(offset));
  Sound->CueChanged = true;
  Sound->stageplay();
  Sound->CreateHelpTick(TrackBpm());
  ShowLoopMarks();
}

}  // namespace vx
