/*
 * Turns a Qt key event into a PC set-1 scan code. It uses the native Linux input code when the
 * platform gives one, and otherwise the Qt key's place on a US keyboard, with the keypad told
 * apart by the keypad modifier. KeyGate combines IsAccepted and RepeatAllowed with the first left
 * modifier pressed and the one held key.
 */
#include "platform/keyboard.h"

#include <array>
#include <utility>

namespace vx::keys {

namespace {

// Extended keys share the low code of their plain twin: E(72) is 328 for arrow Up, while 72 stays
// keypad 8.
constexpr int E(int code) {
  return kExtended + code;
}

// Linux input codes whose set-1 code differs: the navigation block, keypad slash and Enter,
// the right-hand Ctrl and Alt are extended keys.
constexpr std::array<std::pair<int, int>, 14> kLinuxExtended = {{
    {96, E(28)},   // keypad Enter
    {97, E(29)},   // right Ctrl
    {98, E(53)},   // keypad /
    {100, E(56)},  // right Alt
    {102, E(71)},  // Home
    {103, E(72)},  // Up
    {104, E(73)},  // PgUp
    {105, E(75)},  // Left
    {106, E(77)},  // Right
    {107, E(79)},  // End
    {108, E(80)},  // Down
    {109, E(81)},  // PgDn
    {110, E(82)},  // Insert
    {111, E(83)},  // Delete
}};

// Qt keys of the keypad (with Qt::KeypadModifier) by position; without NumLock the same keys
// report their navigation meaning.
int KeypadCode(int key) {
  // The digit block gives plain codes 71 to 83 whichever meaning NumLock gives it. Slash and Enter
  // give extended codes, and any other key gives 0 so that the caller falls back to MainCode.
  switch (key) {
    case Qt::Key_7:
    case Qt::Key_Home:
      return 71;
    case Qt::Key_8:
    case Qt::Key_Up:
      return 72;
    case Qt::Key_9:
    case Qt::Key_PageUp:
      return 73;
    case Qt::Key_Minus:
      return 74;
    case Qt::Key_4:
    case Qt::Key_Left:
      return 75;
    case Qt::Key_5:
    case Qt::Key_Clear:
      return 76;
    case Qt::Key_6:
    case Qt::Key_Right:
      return 77;
    case Qt::Key_Plus:
      return 78;
    case Qt::Key_1:
    case Qt::Key_End:
      return 79;
    case Qt::Key_2:
    case Qt::Key_Down:
      return 80;
    case Qt::Key_3:
    case Qt::Key_PageDown:
      return 81;
    case Qt::Key_0:
    case Qt::Key_Insert:
      return 82;
    case Qt::Key_Period:
    case Qt::Key_Delete:
      return 83;
    case Qt::Key_Asterisk:
      return 55;
    case Qt::Key_Slash:
      return E(53);
    case Qt::Key_Enter:
      return E(28);
    default:
      return 0;
  }
}

// The main block and the function keys of a US keyboard, shifted symbols on their keys.
int MainCode(int key) {
  // F1 to F10 are consecutive in Qt and in set 1, so F1 gives 59 and F10 gives 68.
  if (key >= Qt::Key_F1 && key <= Qt::Key_F10) return 59 + (key - Qt::Key_F1);
  static constexpr const char* kRows[] = {
      "1234567890-=",  // 2..13
      "QWERTYUIOP[]",  // 16..27
      "ASDFGHJKL;'`",  // 30..41
      "\\ZXCVBNM,./",  // 43..53
  };
  static constexpr const char* kShifted[] = {"!@#$%^&*()_+", "qwertyuiop{}", "asdfghjkl:\"~",
                                             "|zxcvbnm<>?"};
  static constexpr int kFirst[] = {2, 16, 30, 43};
  // Qt reports letters as upper-case ASCII and symbols as the character typed, so each row is
  // searched for the plain and the shifted character. The result is the row's first code plus the
  // column: 'Z' or 'z' gives 43 + 1 = 44, and '!' gives 2. The two tables need equal row lengths.
  if (key > 0 && key < 128) {
    for (int row = 0; row < 4; ++row) {
      for (int i = 0; kRows[row][i] != '\0'; ++i) {
        if (key == kRows[row][i] || key == kShifted[row][i]) return kFirst[row] + i;
      }
    }
  }
  switch (key) {
    case Qt::Key_Escape:
      return kEsc;
    case Qt::Key_Backspace:
      return 14;
    case Qt::Key_Tab:
    case Qt::Key_Backtab:
      return 15;
    case Qt::Key_Return:
      return 28;
    case Qt::Key_Control:
      return kLeftCtrl;  // no side known: the left one
    case Qt::Key_Shift:
      return kLeftShift;
    case Qt::Key_Alt:
      return 56;
    case Qt::Key_Space:
      return 57;
    case Qt::Key_CapsLock:
      return 58;
    case Qt::Key_NumLock:
      return 69;
    case Qt::Key_ScrollLock:
      return 70;
    case Qt::Key_F11:
      return 87;
    case Qt::Key_F12:
      return 88;
    case Qt::Key_Home:
      return E(71);
    case Qt::Key_Up:
      return E(72);
    case Qt::Key_PageUp:
      return E(73);
    case Qt::Key_Left:
      return E(75);
    case Qt::Key_Right:
      return E(77);
    case Qt::Key_End:
      return E(79);
    case Qt::Key_Down:
      return E(80);
    case Qt::Key_PageDown:
      return E(81);
    case Qt::Key_Insert:
      return E(82);
    case Qt::Key_Delete:
      return E(83);
    case Qt::Key_Enter:
      return E(28);
    default:
      return 0;
  }
}

bool InRange(int v, int lo, int hi) {
  return v >= lo && v <= hi;
}

}  // namespace

int ScanCodeOf(uint32_t nativeScanCode, int qtKey, Qt::KeyboardModifiers modifiers) {
  if (nativeScanCode >= 8) {
    // The extended table is checked first because those Linux codes differ from set 1. For
    // example, native 38 gives input 30, the A key, whose set-1 code is also 30.
    const int input = static_cast<int>(nativeScanCode) - 8;
    for (const auto& [code, scan] : kLinuxExtended) {
      if (code == input) return scan;
    }
    // Up to F12 the Linux codes are the set-1 codes.
    return input >= 1 && input <= 88 ? input : 0;
  }
  if (modifiers.testFlag(Qt::KeypadModifier)) {
    if (int scan = KeypadCode(qtKey)) return scan;
  }
  return MainCode(qtKey);
}

bool IsAccepted(int scan) {
  // The accepted extended keys are keypad slash (53) and the codes 71 to 83 other than 74, 76 and
  // 78.
  if (scan >= kExtended) {
    switch (scan - kExtended) {
      case 53:
      case 71:
      case 72:
      case 73:
      case 75:
      case 77:
      case 79:
      case 80:
      case 81:
      case 82:
      case 83:
        return true;
      default:
        return false;
    }
  }
  // 20, 34, 35 and 41 the Auto pilot's buttons, 24..27, 39 and 40 the effect units'.
  return InRange(scan, 1, 13) || InRange(scan, 16, 27) || InRange(scan, 29, 53) || scan == 55 ||
         InRange(scan, 59, 68) || scan == 74 || scan == 78 || scan == 79 || scan == 81 ||
         scan == 86 || scan == 87 || scan == 88;
}

bool RepeatAllowed(int lastKey, int pressed) {
  // The held key is compared without its 256, so a held arrow Up (328) and a held keypad 8 (72)
  // are treated alike.
  if (pressed >= kExtended) {
    const int last = lastKey % kExtended;
    return last == 72 || last == 73 || last == 80 || last == 81;
  }
  switch (lastKey) {
    case 4:
    case 5:
    case 9:
    case 10:
    case 59:
    case 60:
    case 63:
    case 64:
    case 86:
      return true;
    default:
      return InRange(lastKey, 44, 47) || InRange(lastKey, 49, 53);
  }
}

KeyGate::Result KeyGate::keyDown(int scan) {
  Result r;
  r.handled = IsAccepted(scan);
  // Left Ctrl and left Shift never become the held key and never act. Only the first one pressed
  // sets KeyMode, so Ctrl then Shift leaves mode 2.
  if (scan == kLeftCtrl || scan == kLeftShift) {
    if (KeyMode == 0) KeyMode = scan == kLeftCtrl ? 2 : 1;
    return r;
  }
  // While another key is held and repeat is not allowed, the event may still be marked handled,
  // but its action is skipped.
  if (LastKey != 0 && !RepeatAllowed(LastKey, scan)) return r;
  if (!r.handled) return r;
  LastKey = scan;
  r.act = true;
  return r;
}

KeyGate::Result KeyGate::keyUp(int scan) {
  Result r;
  r.handled = IsAccepted(scan);
  if (scan == kLeftCtrl || scan == kLeftShift) {
    // Only releasing the modifier that set the mode clears it: after Ctrl then Shift, releasing
    // Shift keeps mode 2.
    if (KeyMode == (scan == kLeftCtrl ? 2 : 1)) KeyMode = 0;
    return r;
  }
  // Releasing a key other than the held one is ignored. While F1, F2, F5 or F6 is held, though,
  // any release clears the held key and may act.
  if (LastKey != 0 && scan != LastKey && LastKey != kF1 && LastKey != kF2 && LastKey != kF5 &&
      LastKey != kF6) {
    return r;
  }
  LastKey = 0;
  // A release acts for an accepted key, also when no key was held.
  r.act = r.handled;
  return r;
}

}  // namespace vx::keys
