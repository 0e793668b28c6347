// Remote control of the console: the keyboard by scan code (AppMessage) and the MIDI note
// map (MidiCtrlMidiInput). Both end in the same button handlers the mouse uses; stream
// commands go through the deck's queue so that no key or note waits for a stream's lock.
#include <QApplication>
#include <QKeyEvent>
#include <QListWidget>
#include <QStackedWidget>
#include <QTabBar>

#include "config/settings_keys.h"
#include "console/main.h"
#include "controls/notebook.h"
#include "engine/soundengine.h"

namespace vx {

namespace {

// Forwards the application's events to the console's hook.
class KeyHookFilter : public QObject {
 public:
  // Holds the console by reference. CloseMidiInput removes the filter from the application before
  // destroying it.
  explicit KeyHookFilter(TfrmMain& frm) : frm_(frm) {}
  // Qt consumes the event when this returns true. The result is whatever AppMessage reports from
  // the key state.
  bool eventFilter(QObject* watched, QEvent* e) override { return frm_.AppMessage(watched, e); }

 private:
  TfrmMain& frm_;
};

// The deck keys in the order of DeckKeyDown's functions: previous cue, next cue, pitch down,
// pitch up, pitch reset, pitch matching, bend down, bend up, cue, play/pause, seek backward,
// seek forward, load.
constexpr int kDeckKeysA[13] = {2, 3, 4, 5, 6, 16, 17, 18, 59, 60, 61, 62, 79};
// Deck B's keys, index for index the same functions as deck A's. The two tables share no code, so
// a key drives at most one deck.
constexpr int kDeckKeysB[13] = {7, 8, 9, 10, 11, 21, 22, 23, 63, 64, 65, 66, 81};

// Linear search that returns the key's function index in the table, or -1 when the scan code is
// not a deck key.
int DeckFunction(const int (&keys)[13], int scan) {
  for (int i = 0; i < 13; ++i) {
    if (keys[i] == scan) return i;
  }
  return -1;
}

// Extended keys are offset by keys::kExtended so they can share a switch with plain codes. For
// example, 53 moves deck B's fader while E(53) is the case reverse button.
constexpr int E(int code) {
  return keys::kExtended + code;
}

// The Auto pilot's buttons on the keyboard: T (PILOT), G (PLAY), H (SHFL), ` (MIX).
constexpr int kAutoKeys[TfrmMain::kAutoButtons] = {20, 34, 35, 41};

// Only flips the down state; callers run the matching click handler themselves afterwards.
void Toggle(ButtonBase* b) {
  b->SetDown(!b->Down());
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Keyboard

bool TfrmMain::AppMessage(QObject*, QEvent* e) {
  if (e->type() != QEvent::KeyPress && e->type() != QEvent::KeyRelease) return false;
  // Keys pass through unconsumed while there is no hook, the console is not active, or it has
  // closed.
  if (!keyHook_ || !Activated || closed_) return false;
  auto* k = static_cast<QKeyEvent*>(e);
  const int scan = keys::ScanCodeOf(k->nativeScanCode(), k->key(), k->modifiers());
  if (e->type() == QEvent::KeyRelease) {
    // X11 reports a held key as release-press pairs; only the presses count, as a key that
    // is held sends key-downs only.
    if (k->isAutoRepeat()) return keys::IsAccepted(scan);
    // The key state decides separately whether the console acts (act) and whether the event is
    // consumed (handled).
    const auto r = Keys.keyUp(scan);
    if (r.act) ConsoleKeyUp(scan);
    return r.handled;
  }
  // A press first runs the console's own handling, then looks the scan code up in each deck's
  // table. A code that is only a deck key therefore reaches DeckKeyDown alone, and decks without a
  // player are skipped.
  const auto r = Keys.keyDown(scan);
  if (r.act) {
    ConsoleKeyDown(scan);
    for (int d = 0; d < 2; ++d) {
      TfrmPlayer* deck = Deck(d);
      const int f = DeckFunction(d == 0 ? kDeckKeysA : kDeckKeysB, scan);
      if (deck && f >= 0) DeckKeyDown(*deck, f);
    }
  }
  return r.handled;
}

// Each scan code matches at most one slot of one unit, and the modifier mode chooses what that key
// does. In mode 2 the slot index is cast to fx::Place, so slot order is the assignment order.
void TfrmMain::FxKey(int scan, int mode) {
  // The slots' keys of unit 1 (O P [) and unit 2 (; ' ]). Alone they switch the slot; with
  // Ctrl they assign the unit to deck A, deck B or the main mix; with Shift the first two turn
  // the meta knob down and up and the third assigns the unit to the monitor mix.
  static constexpr int kKeys[2][fx::kSlots] = {{24, 25, 26}, {39, 40, 27}};
  for (int unit = 0; unit < 2; ++unit) {
    for (int k = 0; k < fx::kSlots; ++k) {
      if (kKeys[unit][k] != scan) continue;
      if (mode == 2) {
        ToggleFxAssign(unit, static_cast<fx::Place>(k));
      } else if (mode == 1 && k == 2) {
        ToggleFxAssign(unit, fx::Place::Monitor);
      } else if (mode == 1) {
        JogWheel* meta = Fx[unit].Meta;
        // The meta knob moves 5 per press: down for the first key, up for the second.
        meta->SetValue(meta->Value() + (k == 0 ? -5 : 5));
      } else {
        ToggleFxOn(unit, k);
      }
    }
  }
}

// Keys.KeyMode is 0 with no modifier, 1 with Shift and 2 with Ctrl; byMode picks the matching
// amount.
void TfrmMain::ConsoleKeyDown(int scan) {
  const int mode = Keys.KeyMode;
  auto byMode = [mode](int none, int shift, int ctrl) {
    return mode == 1 ? shift : mode == 2 ? ctrl : none;
  };
  auto moveSlider = [](BitmapSlider* s, int delta) {
    if (s) s->SetPosition(s->Position() + delta);
  };
  // Wheels step by a fraction of their maximum, with integer division. For a 0..65535 wheel that
  // is 65535 / 30 = 2184 plain, 65535 / 70 = 936 with Shift and 65535 / 10 = 6553 with Ctrl.
  auto moveWheel = [&](JogWheel* w, int sign) {
    if (w) w->SetValue(w->Value() + sign * (w->Max() / byMode(30, 70, 10)));
  };
  // Shows the button pressed and clicks it. ConsoleKeyUp lifts the pressed look for the case play
  // and stop keys.
  auto showClick = [this](SpeedButton* b) {
    if (!b || !b->isEnabled()) return;
    ShowButtonPressed(b, true);
    btnMixCtrlClick(b);
  };
  RecordCase* rc = recordCase;
  // Whether the record case shows its wait-list page decides what the first/last keys and the Ctrl
  // up/down keys act on.
  const bool waitListShown = rc && rc->nbRecCase->currentWidget() == rc->pgWList;
  switch (scan) {
    case keys::kEsc:
      if (btnStby->isEnabled()) {
        Toggle(btnStby);
        btnMixCtrlClick(btnStby);
      }
      break;
    case 78:
      showClick(btnCasePlay);
      break;
    case 74:
      showClick(btnCaseStop);
      break;
    // Case forward and reverse act as held mouse buttons. The press sends a mouse-down (right
    // button with Ctrl), and ConsoleKeyUp sends the mouse-up, choosing the button from the
    // modifier held at release.
    case 55:
    case E(53): {
      SpeedButton* b = scan == 55 ? btnCaseFwd : btnCaseRev;
      if (!b->isEnabled()) break;
      ShowButtonPressed(b, true);
      btnMixCtrlMouseDown(b, mode == 2 ? MouseButton::Right : MouseButton::Left, {}, 0, 0);
      break;
    }
    // With the wait list shown, these jump to its first or last row if it has any; otherwise they
    // select the first or last group.
    case E(71):
    case E(79):
      if (!rc) break;
      if (waitListShown) {
        if (rc->lbWaitlist->count() > 0)
          rc->lbWaitlist->setCurrentRow(scan == E(71) ? 0 : rc->lbWaitlist->count() - 1);
      } else if (scan == E(71)) {
        rc->nbGroups->SelectFirst();
      } else {
        rc->nbGroups->SelectLast();
      }
      break;
    case E(75):
    case E(77):
      if (!rc) break;
      if (mode == 2) {
        SpeedButton* b = scan == E(75) ? rc->btnSearch : rc->btnWaitList;
        Toggle(b);
        btnMixCtrlClick(b);
      } else {
        // Moves one tab left or right within bounds, then passes the selected group index to the
        // record case so its lists follow the new tab.
        const int to = rc->tabCase->currentIndex() + (scan == E(75) ? -1 : 1);
        if (to >= 0 && to < rc->tabCase->count()) {
          rc->tabCase->setCurrentIndex(to);
          rc->nbGroupsListPosChange(rc->nbGroups->SelectedIndex());
        }
      }
      break;
    case E(72):
    case E(80):
      if (!rc) break;
      if (mode == 2) {
        if (waitListShown) break;
        // Ctrl moves the group list one row within bounds and runs its click handler; it does
        // nothing while the wait list is shown.
        const int to = rc->lbGroups->currentRow() + (scan == E(72) ? -1 : 1);
        if (to >= 0 && to < rc->lbGroups->count()) {
          rc->lbGroups->setCurrentRow(to);
          rc->lbGroupsClick();
        }
      } else {
        SpeedButton* b = scan == E(72) ? rc->btnCaseUp : rc->btnCaseDn;
        btnMixCtrlClick(b);
        ShowButtonPressed(b, true);
      }
      break;
    case E(73):
    case E(81):
      if (!rc) break;
      // Acts as a right-button hold on the case up/down button; the matching ConsoleKeyUp releases
      // it.
      btnMixCtrlMouseDown(scan == E(73) ? rc->btnCaseUp : rc->btnCaseDn, MouseButton::Right, {}, 0,
                          0);
      ShowButtonPressed(scan == E(73) ? rc->btnCaseUp : rc->btnCaseDn, true);
      break;
    case E(82):
    case E(83):
      if (!rc) break;
      btnMixCtrlClick(scan == E(82) ? rc->btnWListAdd : rc->btnWlistRem);
      ShowButtonPressed(scan == E(82) ? rc->btnWListAdd : rc->btnWlistRem, true);
      break;
    // Faders step 50 units plain, 20 with Shift and 100 with Ctrl on their 7000..10000 range. The
    // crossfader below steps 10, 5 or 25 on -100..100.
    case 44:
      moveSlider(sliderMixPlayerA, byMode(50, 20, 100));
      break;
    case 86:
      moveSlider(sliderMixPlayerA, -byMode(50, 20, 100));
      break;
    case 53:
      moveSlider(sliderMixPlayerB, byMode(50, 20, 100));
      break;
    case 52:
      moveSlider(sliderMixPlayerB, -byMode(50, 20, 100));
      break;
    case 49:
      moveSlider(sliderCross, byMode(10, 5, 25));
      break;
    case 47:
      moveSlider(sliderCross, -byMode(10, 5, 25));
      break;
    case 48:  // B: the crossfader to the middle; Ctrl+B: the live streams on and off
      if (mode == 2 && btnAir) {
        Toggle(btnAir);
        btnMixCtrlClick(btnAir);
      } else if (mode != 2 && sliderCross) {
        sliderCross->SetPosition(0);
      }
      break;
    case 46:
      moveWheel(MonitorVolume, 1);
      break;
    case 45:
      moveWheel(MonitorVolume, -1);
      break;
    case 51:
      moveWheel(MainVolume, 1);
      break;
    case 50:
      moveWheel(MainVolume, -1);
      break;
    case 31:
    case 32:
    case 33:
      // The codes 31..33 and 36..38 are contiguous, so subtracting the first gives the band: low
      // 0, mid 1, high 2.
      ToggleKill(0, scan - 31);
      break;
    case 36:
    case 37:
    case 38:
      ToggleKill(1, scan - 36);
      break;
    case 24:  // O P [ and ; ' ]: effect units 1 and 2 (see FxKey)
    case 25:
    case 26:
    case 39:
    case 40:
    case 27:
      FxKey(scan, mode);
      break;
    case 87:  // F11, F12: key lock of deck A, B
    case 88:
      if (TfrmPlayer* deck = Deck(scan == 87 ? 0 : 1)) ToggleKeyLock(*deck);
      break;
    // Cue switch keys for deck A and deck B. The click comes after the toggle so the switch's
    // handler sees the new state.
    case 30:
    case 43: {
      BitmapSwitch* sw = scan == 30 ? swCue1 : swCue2;
      Toggle(sw);
      btnMixCtrlClick(sw);
      break;
    }
    case 12:  // "-" and "=": both decks' waveforms zoom out and in
    case 13:
      for (TfrmPlayer* deck : {PlayerA.get(), PlayerB.get()})
        if (deck) deck->ZoomWaveform(scan == 13 ? 1 : -1);
      break;
    case 67:  // F9 and F10: SYNC on deck A and deck B
    case 68:
      if (TfrmPlayer* deck = scan == 67 ? PlayerA.get() : PlayerB.get())
        deck->btnSyncClick(deck->btnSync);
      break;
    case 20:
    case 34:
    case 35:
    case 41:
      // Maps the scan code to its index in kAutoKeys, which follows AutoButton's order.
      for (int i = 0; i < kAutoButtons; ++i)
        if (kAutoKeys[i] == scan) AutoClick(i);
      break;
    case 19:  // Ctrl+R: recording on and off
      if (mode == 2 && btnRec) {
        Toggle(btnRec);
        btnMixCtrlClick(btnRec);
      }
      break;
    default:
      break;
  }
}

// function is an index from DeckFunction, in the order of kDeckKeysA. Stream calls are queued
// through deck.Run rather than made directly.
void TfrmMain::DeckKeyDown(TfrmPlayer& deck, int function) {
  const int mode = Keys.KeyMode;
  auto byMode = [mode](int none, int shift, int ctrl) {
    return mode == 1 ? shift : mode == 2 ? ctrl : none;
  };
  auto showClick = [&](SpeedButton* b, bool needEnabled) {
    if (needEnabled && !b->isEnabled()) return;
    ShowButtonPressed(b, true);
    deck.btnControlClick(b);
  };
  switch (function) {
    case 0:
      showClick(deck.btnPresetDn, true);
      break;
    case 1:
      showClick(deck.btnPresetUp, true);
      break;
    case 2:
    case 3:
      if (deck.sliderPitch->isEnabled()) {
        // Pitch steps 25 plain, 1 with Shift and 100 with Ctrl, down for function 2 and up for
        // function 3.
        const int delta = byMode(25, 1, 100);
        deck.sliderPitch->SetPosition(deck.sliderPitch->Position() +
                                      (function == 2 ? -delta : delta));
      }
      break;
    case 4:
      showClick(deck.btnResetPitch, false);
      break;
    case 5:
      ShowButtonPressed(deck.btnAutopitch, true);
      deck.btnAutopitchClick(deck.btnAutopitch);
      break;
    case 6:
    case 7: {
      SpeedButton* b = function == 6 ? deck.btnBendDown : deck.btnBendUp;
      if (!b->isEnabled()) break;
      ShowButtonPressed(b, true);
      const int amount = (function == 6 ? -1 : 1) * byMode(BendNorm, BendLow, BendHigh);
      // The bend amount is remembered per deck so DeckKeyUp can end the bend with the same amount,
      // even if the modifier changes before release.
      keyBend_[&deck == PlayerA.get() ? 0 : 1] = amount;
      deck.Run([&deck, amount] {
        if (deck.Stream()) deck.Stream()->BendOn(amount);
      });
      break;
    }
    case 8:
      ShowBitmapButtonPressed(deck.btnCue, true);
      deck.btnControlClick(deck.btnCue);
      break;
    case 9:
      ShowBitmapButtonPressed(deck.btnControl, true);
      deck.btnControlClick(deck.btnControl);
      break;
    case 10:
    case 11: {
      const bool forward = function == 11;
      SpeedButton* b = forward ? deck.btnSeekFwd : deck.btnSeekRew;
      if (!b->isEnabled()) break;
      ShowButtonPressed(b, true);
      // A stopped deck seeks through its button handler. Otherwise the seek starts on the stream:
      // fine with Shift, fast with Ctrl, normal with no modifier. When the stream is ready, it is
      // first positioned at the progress gauge.
      if (deck.State() & stStopped) {
        deck.btnControlClick(b);
        break;
      }
      deck.Run([&deck, forward, mode] {
        TVxSound* s = deck.Stream();
        if (!s) return;
        if (s->GetState() & stReady) s->posplay(deck.ledProgress->Position());
        if (forward) {
          mode == 1 ? s->SeekFwdFineStart() : mode == 2 ? s->SeekFwdFastStart() : s->SeekFwdStart();
        } else {
          mode == 1 ? s->SeekRevFineStart() : mode == 2 ? s->SeekRevFastStart() : s->SeekRevStart();
        }
      });
      break;
    }
    case 12:
      if (!deck.btnOpen->isEnabled()) break;
      ShowButtonPressed(deck.btnOpen, true);
      // The load key acts as a right-button press on the open button.
      deck.btnControlMouseDown(deck.btnOpen, MouseButton::Right, {}, 0, 0);
      break;
    default:
      break;
  }
}

// Releases what ConsoleKeyDown pressed, then runs the deck key-ups for every scan code, whatever
// the console did with it.
void TfrmMain::ConsoleKeyUp(int scan) {
  RecordCase* rc = recordCase;
  switch (scan) {
    case 78:
      ShowButtonPressed(btnCasePlay, false);
      break;
    case 74:
      ShowButtonPressed(btnCaseStop, false);
      break;
    case 55:
    case E(53): {
      SpeedButton* b = scan == 55 ? btnCaseFwd : btnCaseRev;
      ShowButtonPressed(b, false);
      btnMixCtrlMouseUp(b, Keys.KeyMode == 2 ? MouseButton::Right : MouseButton::Left, {}, 0, 0);
      break;
    }
    case E(72):
    case E(80):
      if (rc) ShowButtonPressed(scan == E(72) ? rc->btnCaseUp : rc->btnCaseDn, false);
      break;
    case E(73):
    case E(81):
      if (!rc) break;
      ShowButtonPressed(scan == E(73) ? rc->btnCaseUp : rc->btnCaseDn, false);
      btnMixCtrlMouseUp(scan == E(73) ? rc->btnCaseUp : rc->btnCaseDn, MouseButton::Right, {}, 0,
                        0);
      break;
    case E(82):
    case E(83):
      if (rc) ShowButtonPressed(scan == E(82) ? rc->btnWListAdd : rc->btnWlistRem, false);
      break;
    default:
      break;
  }
  for (int d = 0; d < 2; ++d) {
    TfrmPlayer* deck = Deck(d);
    const int f = DeckFunction(d == 0 ? kDeckKeysA : kDeckKeysB, scan);
    if (deck && f >= 0) DeckKeyUp(*deck, f);
  }
}

// Handles only the functions that leave something pressed or running; the pitch keys (functions 2
// and 3) have no release action.
void TfrmMain::DeckKeyUp(TfrmPlayer& deck, int function) {
  const int mode = Keys.KeyMode;
  const int bend = mode == 1 ? BendLow : mode == 2 ? BendHigh : BendNorm;
  switch (function) {
    case 0:
      ShowButtonPressed(deck.btnPresetDn, false);
      break;
    case 1:
      ShowButtonPressed(deck.btnPresetUp, false);
      break;
    case 4:
      ShowButtonPressed(deck.btnResetPitch, false);
      break;
    case 5:
      ShowButtonPressed(deck.btnAutopitch, false);
      break;
    case 6:
    case 7: {
      // The bend ends by the amount it began with: the stream only ends a bend whose amount
      // matches, so the modifier held now (Shift may be gone) would leave the pitch bent.
      int& began = keyBend_[&deck == PlayerA.get() ? 0 : 1];
      // For example, Shift+bend down stores -BendLow; if Shift is let go first, the release still
      // ends -BendLow instead of -BendNorm. The stored value is cleared, so a release with no
      // recorded press falls back to the current mode.
      const int amount = began != 0 ? began : function == 6 ? -bend : bend;
      began = 0;
      ShowButtonPressed(function == 6 ? deck.btnBendDown : deck.btnBendUp, false);
      deck.Run([&deck, amount] {
        if (deck.Stream()) deck.Stream()->BendOff(amount);
      });
      break;
    }
    case 8:
      ShowBitmapButtonPressed(deck.btnCue, false);
      break;
    case 9:
      ShowBitmapButtonPressed(deck.btnControl, false);
      break;
    case 10:
    case 11: {
      const bool forward = function == 11;
      SpeedButton* b = forward ? deck.btnSeekFwd : deck.btnSeekRew;
      ShowButtonPressed(b, false);
      // The seek is stopped through the queue only if the button is enabled; the pressed look is
      // lifted regardless.
      if (!b->isEnabled()) break;
      deck.Run([&deck, forward] {
        if (TVxSound* s = deck.Stream()) forward ? s->SeekFwdStop() : s->SeekRevStop();
      });
      break;
    }
    case 12:
      ShowButtonPressed(deck.btnOpen, false);
      break;
    default:
      break;
  }
}

// ---------------------------------------------------------------------------------------------
// MIDI

void TfrmMain::ReadMidiNoteMap() {
  // Each deck reads its notes from its own section, with per-deck defaults. The values are passed
  // by position, so their order must match what MidiNotes expects.
  SettingsStore& s = *settings_;
  for (int d = 0; d < 2; ++d) {
    const std::string_view section = d == 0 ? kMidiPlayer1 : kMidiPlayer2;
    auto note = [&](const DeckNoteKey& k) {
      return int(s.ReadInteger(section, k.key, d == 0 ? k.deckA : k.deckB));
    };
    MidiNoteMap[d] = MidiNotes{note(kNotePlayPause),   note(kNoteStop),        note(kNoteLoop),
                               note(kNoteSeekForward), note(kNoteSeekReverse), note(kNoteBendUp),
                               note(kNoteBendDown),    note(kNoteResetPitch),  note(kNoteIncPitch),
                               note(kNoteDecPitch),    note(kNoteKillLow),     note(kNoteKillMid),
                               note(kNoteKillHigh),    note(kNoteSync),        note(kNoteKeyLock)};
  }
  CalcSetPitchNote = s.ReadInteger(kMidi, kCalcSetPitch, kCalcSetPitchDefault);
  // The four hold notes come from the sort settings. While one of them is down, MidiCtrlMidiInput
  // does not act on the pitch-matching note.
  HoldNotes[0] = s.ReadInteger(kMidi, kSortBpm, kSortBpmDefault);
  HoldNotes[1] = s.ReadInteger(kMidi, kSortArtist, kSortArtistDefault);
  HoldNotes[2] = s.ReadInteger(kMidi, kSortTrack, kSortTrackDefault);
  HoldNotes[3] = s.ReadInteger(kMidi, kSortComment, kSortCommentDefault);
  RecordNote = s.ReadInteger(kMidi, kRecordNote, kRecordNoteDefault);
  for (int i = 0; i < kAutoButtons; ++i)
    AutoNotes[i] = s.ReadInteger(kMidi, kAutoNotes[i].key, kAutoNotes[i].note);
  BroadcastNote = s.ReadInteger(kMidi, kBroadcastNote, kBroadcastNoteDefault);
}

void TfrmMain::OpenMidiInput() {
  // The keyboard hook is installed once, before the MIDI checks, so the keys work even when MIDI
  // input is off or fails to open.
  if (!keyFilter_) {
    keyFilter_ = std::make_unique<KeyHookFilter>(*this);
    qApp->installEventFilter(keyFilter_.get());
  }
  if (MidiIn || !options_.midiInput) return;
  MidiIn = std::make_unique<TMidiInput>();
  MidiIn->OnMidiInput = [this](TMidiInput* sender) { MidiCtrlMidiInput(sender); };
  try {
    const std::string port = settings_->ReadString(kMidi, kMidiDevice, "");
    // The chosen port is remembered before opening, so ApplyMidiSettings can tell whether the
    // device setting has changed.
    midiPortChosen_ = port;
    // An empty setting opens device 0; otherwise the port is looked up by product name.
    if (port.empty())
      MidiIn->setDeviceID(0);
    else
      MidiIn->setProductName(port);
    MidiIn->Open();
    MidiIn->Start();
    LoadControllerMap();
    OpenLamps();
  } catch (const EMidiInputError& e) {
    // The console runs without remote control; the lamp stays dark.
    ledMidi->SetLit(false);
    // MidiIn is kept after a failure, so a later call here returns early. ApplyMidiSettings finds
    // it not open and retries through CloseMidiPort.
    FlashMessage(QStringLiteral("MIDI: ") + QString::fromStdString(e.what()));
  }
}

void TfrmMain::CloseMidiInput() {
  if (keyFilter_) {
    // The filter is removed from the application before it is destroyed, so the application keeps
    // no pointer to a deleted filter.
    qApp->removeEventFilter(keyFilter_.get());
    keyFilter_.reset();
  }
  CloseMidiPort();
}

void TfrmMain::ApplyMidiSettings() {
  ReadMidiNoteMap();
  // The note map is always reread. The port is reopened only when it is closed or the device
  // setting differs from the one it was opened with.
  if (MidiIn && MidiIn->isOpen() &&
      settings_->ReadString(kMidi, kMidiDevice, "") == midiPortChosen_)
    return;
  CloseMidiPort();
  OpenMidiInput();
}

void TfrmMain::CloseMidiPort() {
  if (!MidiIn) return;
  // The lamps are closed while the port is still open.
  CloseLamps();
  try {
    MidiIn->Stop();
    MidiIn->Close();
  } catch (const EMidiInputError&) {
    // Closing at exit: nothing left to tell.
  }
  MidiIn.reset();
}

void TfrmMain::MidiCtrlMidiInput(TMidiInput* Sender) {
  if (!Sender) return;
  // The decks' fill threads yield to the note handling while it runs.
  ThreadPriority saved[2] = {ThreadPriority::Normal, ThreadPriority::Normal};
  for (int d = 0; d < 2; ++d) {
    TfrmPlayer* deck = Deck(d);
    if (deck && deck->Stream() && deck->Stream()->FillTimer) {
      saved[d] = deck->Stream()->FillTimer->priority();
      deck->Stream()->FillTimer->setPriority(ThreadPriority::Lowest);
    }
  }
  auto restore = [&] {
    for (int d = 0; d < 2; ++d) {
      TfrmPlayer* deck = Deck(d);
      if (deck && deck->Stream() && deck->Stream()->FillTimer)
        deck->Stream()->FillTimer->setPriority(saved[d]);
    }
  };
  while (Sender->EventCount() > 0) {
    std::unique_ptr<TMyMidiEvent> ev = Sender->ReadEvent();
    if (!ev) break;
    // Learn mode takes an event first. Without both decks and their streams, the rest is skipped
    // for that event, and controller mappings come before notes.
    if (LearnInput(*ev)) continue;
    if (!PlayerA || !PlayerB || !PlayerA->Stream() || !PlayerB->Stream()) continue;
    if (ControllerInput(*ev)) continue;
    // MidiChannel counts from 1 while the status low nibble counts from 0, so channel 1 matches
    // nibble 0. An event on another channel ends the loop for this call.
    if ((ev->Status & 0x0F) != MidiChannel - 1) break;
    const int note = ev->Byte1;
    const bool hold =
        std::find(std::begin(HoldNotes), std::end(HoldNotes), note) != std::end(HoldNotes);
    // A value of 0 is taken as a release, following the MIDI rule that a note-on with velocity 0
    // is a note-off. The lamp and hold-note bookkeeping here run for any status, while the actions
    // below require a note-on status (0x90).
    if (ev->Byte2 != 0) {
      ledMidi->SetLit(true);
      if (hold) HoldNoteDown = true;
      if (note == CalcSetPitchNote) {
        // While a hold note is down, the pitch-matching note ends the loop for this call without
        // matching.
        if (HoldNoteDown) break;
        const uint16_t a = PlayerA->State(), b = PlayerB->State();
        autopitchShown_ = nullptr;
        // The stopped deck's autopitch button is shown pressed when the other deck plays; the
        // note's release lifts it again.
        if ((a & stPlaying) && (b & stStopped))
          autopitchShown_ = PlayerB->btnAutopitch;
        else if ((b & stPlaying) && (a & stStopped))
          autopitchShown_ = PlayerA->btnAutopitch;
        if (autopitchShown_) ShowButtonPressed(autopitchShown_, true);
        MatchPitch(nullptr);
      }
    } else {
      ledMidi->SetLit(false);
      if (hold) HoldNoteDown = false;
      if (note == CalcSetPitchNote && autopitchShown_) {
        ShowButtonPressed(autopitchShown_, false);
        autopitchShown_ = nullptr;
      }
    }
    // The record, auto and broadcast notes act on presses only, toggling the button and running
    // its click handler as a mouse click would.
    if ((ev->Status & 0xF0) == 0x90 && note == RecordNote && ev->Byte2 != 0 && btnRec) {
      Toggle(btnRec);
      btnMixCtrlClick(btnRec);
    }
    for (int i = 0; i < kAutoButtons; ++i)
      if ((ev->Status & 0xF0) == 0x90 && note == AutoNotes[i] && ev->Byte2 != 0) AutoClick(i);
    if ((ev->Status & 0xF0) == 0x90 && note == BroadcastNote && ev->Byte2 != 0 && btnAir) {
      Toggle(btnAir);
      btnMixCtrlClick(btnAir);
    }
    // Each note-on goes to both decks, and each checks it against its own map.
    if ((ev->Status & 0xF0) == 0x90) {
      if (ev->Byte2 != 0) {
        DeckNoteOn(*PlayerA, MidiNoteMap[0], note, ev->Byte2);
        DeckNoteOn(*PlayerB, MidiNoteMap[1], note, ev->Byte2);
      } else {
        DeckNoteOff(*PlayerA, MidiNoteMap[0], note);
        DeckNoteOff(*PlayerB, MidiNoteMap[1], note);
      }
    }
  }
  restore();
}

// The index order matches kAutoKeys and AutoNotes: pilot, play, shuffle, mix. Any other index
// gives null.
SpeedButton* TfrmMain::AutoButton(int i) const {
  switch (i) {
    case 0:
      return btnPilot;
    case 1:
      return btnAuplay;
    case 2:
      return btnShfl;
    case 3:
      return btnMixStart;
    default:
      return nullptr;
  }
}

// Does nothing for an unknown index or a disabled button.
void TfrmMain::AutoClick(int i) {
  SpeedButton* b = AutoButton(i);
  if (!b || !b->isEnabled()) return;
  Toggle(b);
  btnMixCtrlClick(b);
}

void TfrmMain::ToggleKeyLock(TfrmPlayer& deck) {
  Toggle(deck.btnKeyLock);
  deck.btnKeyLockClick(deck.btnKeyLock);
}

// The checks are independent ifs on one state snapshot taken at entry. A note mapped to several
// functions fires each of them, and later checks do not see the effects of earlier ones.
void TfrmMain::DeckNoteOn(TfrmPlayer& deck, const MidiNotes& n, int note, int velocity) {
  const uint16_t s = deck.State();
  const bool bending = s & stBending;
  const bool stoppedOrClosed = s & (stStopped | stClosed);
  auto showClick = [&](ButtonBase* b) {
    ShowButtonPressed(b, true);
    deck.btnControlClick(b);
  };
  auto seek = [&](bool forward) {
    ShowButtonPressed(forward ? deck.btnSeekFwd : deck.btnSeekRew, true);
    deck.Run([&deck, forward, velocity] {
      TVxSound* st = deck.Stream();
      if (!st) return;
      const bool paused = st->GetState() & stPaused;
      // Velocity picks the seek speed: fast at 100 or more, fine below 30 on a paused stream,
      // normal otherwise.
      if (velocity >= 100)
        forward ? st->SeekFwdFastStart() : st->SeekRevFastStart();
      else if (paused && velocity < 30)
        forward ? st->SeekFwdFineStart() : st->SeekRevFineStart();
      else
        forward ? st->SeekFwdStart() : st->SeekRevStart();
    });
  };
  // The deck's handlers queue their stream commands while the fill thread holds the lock, so
  // the lock the notes once took around them is theirs now.
  if (note == n.PlayPause && !bending) {
    ShowBitmapButtonPressed(deck.btnControl, true);
    deck.btnControlClick(deck.btnControl);
  }
  if (note == n.KeyLock) ToggleKeyLock(deck);
  if (note == n.Stop) {
    ShowBitmapButtonPressed(deck.btnCue, true);
    deck.btnControlClick(deck.btnCue);
  }
  if ((note == n.IncPitch || note == n.DecPitch) && !bending) {
    // A hard press (velocity 100 or more) moves the pitch by 50, a softer one by 10.
    const int step = velocity >= 100 ? 50 : 10;
    deck.sliderPitch->SetPosition(deck.sliderPitch->Position() +
                                  (note == n.IncPitch ? step : -step));
  }
  if (note == n.Loop) {
    // While the deck plays, the loop button latches by toggling. Otherwise it is pressed
    // momentarily, and DeckNoteOff lifts it.
    if (s & stPlaying) {
      Toggle(deck.btnLoop);
      deck.btnControlClick(deck.btnLoop);
    } else {
      showClick(deck.btnLoop);
    }
  }
  if (note == n.SeekForward && !bending) seek(true);
  if (note == n.BendUp || note == n.BendDown) {
    const bool up = note == n.BendUp;
    // On a stopped, closed or paused deck, bend notes press the preset buttons (next and previous
    // cue). Otherwise they press the bend button as a held left mouse button, which DeckNoteOff
    // releases.
    if (stoppedOrClosed || (s & stPaused)) {
      showClick(up ? deck.btnPresetUp : deck.btnPresetDn);
    } else {
      SpeedButton* b = up ? deck.btnBendUp : deck.btnBendDown;
      ShowButtonPressed(b, true);
      ShiftState left;
      left.buttons = Qt::LeftButton;
      deck.btnControlMouseDown(b, MouseButton::Left, left, 0, 0);
    }
  }
  if (note == n.SeekReverse && !stoppedOrClosed && !bending && !(s & stReady)) seek(false);
  const int kills[3] = {n.KillLow, n.KillMid, n.KillHigh};
  for (int band = 0; band < 3; ++band) {
    if (note == kills[band]) ToggleKill(&deck == PlayerA.get() ? 0 : 1, band);
  }
  if (note == n.Sync) deck.btnSyncClick(deck.btnSync);
  if (note == n.ResetPitch) {
    // On a stopped or closed deck, reset pitch loads a track with a right-button press on the open
    // button.
    if (stoppedOrClosed) {
      ShowButtonPressed(deck.btnOpen, true);
      deck.btnControlMouseDown(deck.btnOpen, MouseButton::Right, {}, 0, 0);
    } else if (!bending) {
      showClick(deck.btnResetPitch);
    }
  }
}

// First lifts the pressed look of every function the note maps to, then ends held mouse actions.
// The bend notes lift the bend button while playing and the preset button otherwise.
void TfrmMain::DeckNoteOff(TfrmPlayer& deck, const MidiNotes& n, int note) {
  const uint16_t s = deck.State();
  const bool playing = s & stPlaying;
  const bool bending = s & stBending;
  if (note == n.PlayPause) ShowBitmapButtonPressed(deck.btnControl, false);
  if (note == n.Stop) ShowBitmapButtonPressed(deck.btnCue, false);
  if (note == n.BendUp) ShowButtonPressed(playing ? deck.btnBendUp : deck.btnPresetUp, false);
  if (note == n.BendDown) ShowButtonPressed(playing ? deck.btnBendDown : deck.btnPresetDn, false);
  if (note == n.Loop && !playing) ShowButtonPressed(deck.btnLoop, false);
  if (note == n.SeekForward) ShowButtonPressed(deck.btnSeekFwd, false);
  if (note == n.SeekReverse) ShowButtonPressed(deck.btnSeekRew, false);
  if (note == n.ResetPitch) {
    ShowButtonPressed(deck.btnOpen, false);
    ShowButtonPressed(deck.btnResetPitch, false);
  }
  // The forward seek ends with a mouse-up unless the deck is bending, and that ends the call. The
  // remaining mouse-ups are skipped on a stopped deck.
  if (note == n.SeekForward && !bending) {
    deck.btnControlMouseUp(deck.btnSeekFwd, MouseButton::Left, {}, 0, 0);
    return;
  }
  if (s & stStopped) return;
  if (note == n.BendUp) deck.btnControlMouseUp(deck.btnBendUp, MouseButton::Left, {}, 0, 0);
  if (note == n.BendDown) deck.btnControlMouseUp(deck.btnBendDown, MouseButton::Left, {}, 0, 0);
  if (note == n.SeekReverse && !bending)
    deck.btnControlMouseUp(deck.btnSeekRew, MouseButton::Left, {}, 0, 0);
}

}  // namespace vx
