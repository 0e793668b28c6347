// The Auto pilot and pitch matching. The pilot plays the Wait list unattended on both decks:
// it watches the deck on air, starts the other one with the same fader level when that deck
// nears its end (or after a gap once both stopped) and loads the next entry into the deck that
// became free. It runs inside the console's 100 ms timer.
#include <QListWidget>
#include <QString>
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>

#include "config/settings_keys.h"
#include "console/main.h"
#include "platform/clock.h"
#include "platform/ui_thread.h"

namespace vx {

namespace {

bool Plays(const TfrmPlayer& d) {
  return (d.State() & stPlaying) != 0;
}
bool Stopped(const TfrmPlayer& d) {
  return (d.State() & stStopped) != 0;
}
bool DeckClosed(const TfrmPlayer& d) {
  return (d.State() & stClosed) != 0;
}

}  // namespace

void TfrmMain::PilotClick() {
  if (!btnPilot->isEnabled() || !PlayerA || !PlayerB) return;
  for (TfrmPlayer* d : {PlayerA.get(), PlayerB.get()})
    if (d->State() & (stPlaying | stReady)) d->btnLoop->setEnabled(true);
  autoPilotOn_ = false;
  // (The shuffle button has no lamp of its own on this panel.)
  ledAuplay->SetLit(false);
  if (btnPilot->Down()) {
    if (Plays(*PlayerA) && Plays(*PlayerB)) {
      FlashMessage(QStringLiteral("You must stop one of the players before activating autopilot."));
      btnPilot->SetDown(false);
      ledPilot->SetLit(false);
      return;
    }
    autoPilotOn_ = true;
    if (Plays(*PlayerA))
      onAirDeck_ = 1;
    else if (Plays(*PlayerB))
      onAirDeck_ = 2;
  } else {
    onAirDeck_ = 0;
    pendingLoad_ = 0;
  }
  ledPilot->SetLit(btnPilot->Down());
  CancelLoops();
}

bool TfrmMain::WaitListEmpty() const {
  return !recordCase || recordCase->lbWaitlist->count() == 0;
}

// True when the deck took the entry; an entry whose media is missing stays first in the list.
bool TfrmMain::LoadNextEntry(TfrmPlayer& deck) {
  if (WaitListEmpty()) return false;
  QListWidget* list = recordCase->lbWaitlist;
  const int before = list->count();
  list->setCurrentRow(0);
  list->item(0)->setSelected(true);
  deck.LoadFromWaitList();
  return list->count() < before;
}

// Loads the next entry into deck 1 (A) or 2 (B); without one the deck waits for it.
void TfrmMain::LoadOrWait(int deck) {
  if (!LoadNextEntry(deck == 1 ? *PlayerA : *PlayerB)) pendingLoad_ = deck;
}

BitmapSlider* TfrmMain::Fader(int deck) const {
  return deck == 1 ? sliderMixPlayerA : sliderMixPlayerB;
}

void TfrmMain::SetFader(int deck, int position) {
  BitmapSlider* f = Fader(deck);
  f->SetPosition(position);
  sliderControlChange(f);
}

// A fader left (nearly) closed would start the next track inaudibly: it goes to the middle.
void TfrmMain::FaderUpWhenLow(int deck) {
  BitmapSlider* f = Fader(deck);
  const int travel = f->Max() - f->Min();
  if (f->Position() - f->Min() < static_cast<int>(std::lround(travel * 0.05)))
    SetFader(deck, f->Min() + travel / 2);
}

void TfrmMain::CopyFader(int from, int to) {
  if (Fader(from)->Position() != Fader(to)->Position()) SetFader(to, Fader(from)->Position());
}

// The hand-over's pause: the new deck plays in while the window keeps handling input and its
// other timers; the wait goes through the clock so tests run it on virtual time.
void TfrmMain::PilotWait(std::chrono::milliseconds span) {
  using namespace std::chrono_literals;
  Clock& clock = Clock::current();
  const Clock::Duration end = clock.now() + span;
  pilotWaiting_ = true;
  while (!closed_ && clock.now() < end) {
    ProcessMessages();
    clock.sleepFor(std::min<Clock::Duration>(10ms, end - clock.now()));
  }
  ProcessMessages();
}

void TfrmMain::ShowCountdown(int n, const QString& announcement) {
  if (n < lastCountdown_)
    pnlMessage->SetCaption(announcement + QString::number(n) + QStringLiteral(" Seconds"));
  lastCountdown_ = n;
  if (n == 0) pnlMessage->SetCaption(QString());
}

void TfrmMain::timAutoTimer() {
  const int before = tickCount_;
  if (before == 0 || before == 5) {
    if (btnAuplay->Down()) ledAuplay->SetLit(!ledAuplay->Lit());
  }
  if (before == 0) UpdateClock();
  tickCount_ = (tickCount_ + 1) % 10;
  if (!autoPilotOn_ || !PlayerA || !PlayerB || inConfig_) return;
  PilotTick();
}

void TfrmMain::PilotTick() {
  // timAuto stays off for the rest of the tick however it ends, so ticks never nest; a close
  // during a hand-over's wait leaves the timer to the window's destruction.
  struct Resume {
    TfrmMain* m;
    ~Resume() {
      m->pilotWaiting_ = false;
      if (!m->closed_ && m->timAuto) m->timAuto->setEnabled(true);
    }
  } resume{this};
  timAuto->setEnabled(false);
  TfrmPlayer& a = *PlayerA;
  TfrmPlayer& b = *PlayerB;
  const int p = -settings_->ReadInteger(kAuto, kPilotTime, kPilotTimeAutoPilotDefault);

  if (Plays(a) || Plays(b)) idleSeconds_ = 0;
  if (tickCount_ == 0 || tickCount_ == 5) {
    if (tickCount_ == 0) ++idleSeconds_;
    const QString startB = QStringLiteral("Auto pilot will start Player B in:");
    const QString startA = QStringLiteral("Auto pilot will start Player A in:");
    if (onAirDeck_ == 1 && Plays(a) && a.GetRemainingTime() < p + 20)
      ShowCountdown(std::abs(p + 1 - a.GetRemainingTime() - idleSeconds_), startB);
    else if (onAirDeck_ == 1 && idleSeconds_ != 0 && Stopped(a))
      ShowCountdown(std::abs(p + idleSeconds_), startB);
    else if (onAirDeck_ == 2 && Plays(b) && b.GetRemainingTime() < p + 20)
      ShowCountdown(std::abs(p + 1 - b.GetRemainingTime() - idleSeconds_), startA);
    else if (onAirDeck_ == 2 && idleSeconds_ != 0 && Stopped(b))
      ShowCountdown(std::abs(p + idleSeconds_), startA);
  }

  if (!WaitListEmpty() && DeckClosed(a)) {
    LoadNextEntry(a);
    if (DeckClosed(b)) {
      LoadOrWait(2);
      FaderUpWhenLow(1);
      a.btnControlClick(a.btnControl);
      onAirDeck_ = 1;
    }
    return;
  }
  if (DeckClosed(b)) {
    if (LoadNextEntry(b))
      pendingLoad_ = 0;
    else
      pendingLoad_ = 2;
  }

  using namespace std::chrono_literals;
  // A deck that waits for its next entry still holds the track it has played: starting it
  // would play that track again, so it stays stopped until the entry arrives.
  const bool freshA = pendingLoad_ != 1;
  const bool freshB = pendingLoad_ != 2;
  if (Stopped(a) && Stopped(b) && idleSeconds_ + p >= 0 && ((onAirDeck_ == 1) ? freshB : freshA)) {
    if (onAirDeck_ == 0 || onAirDeck_ == 2) {
      if (Fader(1)->Position() != Fader(2)->Position() && Fader(2)->Position() != Fader(2)->Min())
        SetFader(1, Fader(2)->Position());
      else
        FaderUpWhenLow(1);
      a.btnControlClick(a.btnControl);
      PilotWait(4000ms);
      if (closed_ || !PlayerA) return;
      onAirDeck_ = 1;
      LoadOrWait(2);
    } else {
      CopyFader(1, 2);
      b.btnControlClick(b.btnControl);
      onAirDeck_ = 2;
      LoadOrWait(1);
    }
    idleSeconds_ = 0;
  }
  if (freshB && Stopped(b) && Plays(a) && a.GetRemainingTime() < p) {
    CopyFader(1, 2);
    StartHandOver(b);
    PilotWait(4000ms);
    if (closed_ || !PlayerA) return;
    onAirDeck_ = 2;
    pendingLoad_ = 1;
  }
  if (freshA && Stopped(a) && Plays(b) && b.GetRemainingTime() < p) {
    CopyFader(2, 1);
    StartHandOver(a);
    PilotWait(4000ms);
    if (closed_ || !PlayerA) return;
    onAirDeck_ = 1;
    pendingLoad_ = 2;
  }
  if ((Stopped(a) || Stopped(b)) && pendingLoad_ != 0 && !WaitListEmpty()) {
    if (LoadNextEntry(pendingLoad_ == 1 ? a : b)) pendingLoad_ = 0;
  }
}

void TfrmMain::StartHandOver(TfrmPlayer& next) {
  // Out of the pitch span or without tempos the hand-over starts as it always did; the deck
  // then plays at its own pitch.
  if (settings_->ReadBool(kAuto, kSyncHandOver, kSyncHandOverDefault)) next.EngageSync();
  next.btnControlClick(next.btnControl);
}

// ---------------------------------------------------------------------------------------------
// Pitch matching

void TfrmMain::MatchPitch(ButtonBase* sender) {
  if (!PlayerA || !PlayerB) return;
  const int tag = sender ? sender->Tag() : 0;
  TfrmPlayer& a = *PlayerA;
  TfrmPlayer& b = *PlayerB;
  if (tag == 1)
    MatchPitchTo(a, b);
  else if (tag == 2)
    MatchPitchTo(b, a);
  else if (tag == 0) {
    if (Plays(a) && Stopped(b))
      MatchPitchTo(b, a);
    else if (Plays(b) && Stopped(a))
      MatchPitchTo(a, b);
  }
}

void TfrmMain::MatchPitchTo(TfrmPlayer& target, TfrmPlayer& reference) {
  BitmapSlider* s = target.sliderPitch;
  const double ref = reference.GetDeckBpm();
  if (ref == 0 || target.GetDeckBpm() == 0 || ref / target.GetDeckBpm() == 1.0) return;
  auto diff = [&] { return reference.GetDeckBpm() - target.GetDeckBpm(); };
  double d = diff();
  int steps = 0;
  if (d <= 0) {
    do {
      s->SetPosition(s->Position() - (std::abs(d) <= 1 ? 1 : 20));
      d = diff();
      if (++steps % 20 == 0) ProcessMessages();
    } while (!(d >= 0 || s->Position() == s->Min()));
    s->SetPosition(s->Position() + 1);
    if (std::abs(d) < std::abs(diff())) s->SetPosition(s->Position() - 1);
  } else {
    do {
      s->SetPosition(s->Position() + (std::abs(d) <= 1 ? 1 : 20));
      d = diff();
      if (++steps % 20 == 0) ProcessMessages();
    } while (!(d < 0 || s->Position() == s->Max()));
    s->SetPosition(s->Position() - 1);
    if (std::abs(d) < std::abs(diff())) s->SetPosition(s->Position() + 1);
  }
}

}  // namespace vx
