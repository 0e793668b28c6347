// Keys by hardware scan code: PC set-1 numbers, 256 added for the extended keys, so that the
// key layout is the same whatever language the keyboard types. ScanCodeOf turns a Qt key
// event's facts into that number; KeyGate keeps the modifier mode and the held key and says
// which key-downs and key-ups act.
// Threads: pure functions; a KeyGate belongs to the user-interface thread.
#pragma once

#include <Qt>
#include <cstdint>

namespace vx::keys {

constexpr int kExtended = 256;
constexpr int kEsc = 1, kLeftCtrl = 29, kLeftShift = 42, kRightShift = 54;
constexpr int kF1 = 59, kF2 = 60, kF5 = 63, kF6 = 64;

// nativeScanCode: QKeyEvent::nativeScanCode() (X11 and Wayland give the Linux input code + 8;
// 0 where the platform has none, then the code follows from qtKey and the keypad modifier by
// the key's place on a US keyboard). 0 when the key has no number of ours.
int ScanCodeOf(uint32_t nativeScanCode, int qtKey, Qt::KeyboardModifiers modifiers);

// Keys the console takes for itself (no control receives them).
bool IsAccepted(int scan);

// Whether a key-down arriving while lastKey is held still acts.
bool RepeatAllowed(int lastKey, int pressed);

class KeyGate {
 public:
  struct Result {
    bool handled = false;  // mark the event handled
    bool act = false;      // run the key's action
  };
  Result keyDown(int scan);
  Result keyUp(int scan);

  int KeyMode = 0;  // 0 none, 1 left Shift, 2 left Ctrl: the first modifier pressed wins
  int LastKey = 0;  // the held key, 0 after its release
};

}  // namespace vx::keys
