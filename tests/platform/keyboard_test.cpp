// Scan codes from Qt key events (native codes of X11/Wayland and the fallback by key
// position) and the rules for held keys and modifiers.
#include <gtest/gtest.h>

#include <vector>

#include "platform/keyboard.h"

namespace vx::keys {
namespace {

// One mapping case: a test-name label, the native code (0 when there is none), the Qt key, its
// modifiers and the expected set-one scan code.
struct ScanCase {
  const char* name;
  uint32_t native;
  int key;
  Qt::KeyboardModifiers mods;
  // Extended keys are 256 plus their base code; 0 means the key has no mapping, as with Meta and
  // MediaPlay.
  int scan;
};

class ScanCodes : public ::testing::TestWithParam<ScanCase> {};

TEST_P(ScanCodes, MapToSetOneNumbers) {
  const auto& c = GetParam();
  // With a native code the result is native − 8 for main-block keys, e.g. Esc 9 → 1 or F12 96 →
  // 88, while extended keys such as Right Ctrl 105 → 256 + 29 take their own mapping.
  EXPECT_EQ(ScanCodeOf(c.native, c.key, c.mods), c.scan);
}

constexpr Qt::KeyboardModifiers kNone = Qt::NoModifier;
// In the fallback cases the keypad flag decides: Minus gives 12 but 74 on the pad, and Pad1 and
// PadEnd both give 79, while PadSlash and PadEnter stay extended.
constexpr Qt::KeyboardModifiers kPad = Qt::KeypadModifier;

// Native codes are the Linux input code + 8; the Qt key must not matter for them.
INSTANTIATE_TEST_SUITE_P(
    Native, ScanCodes,
    ::testing::Values(
        ScanCase{"Esc", 9, 0, kNone, 1}, ScanCase{"Z_on_a_German_Y", 52, 'Y', kNone, 44},
        ScanCase{"LeftShift", 50, Qt::Key_Shift, kNone, 42},
        ScanCase{"RightShift", 62, Qt::Key_Shift, kNone, 54},
        ScanCase{"LeftCtrl", 37, Qt::Key_Control, kNone, 29},
        ScanCase{"RightCtrl", 105, Qt::Key_Control, kNone, 256 + 29},
        ScanCase{"RightAlt", 108, 0, kNone, 256 + 56}, ScanCase{"Home", 110, 0, kNone, 256 + 71},
        ScanCase{"Up", 111, 0, kNone, 256 + 72}, ScanCase{"PgUp", 112, 0, kNone, 256 + 73},
        ScanCase{"Left", 113, 0, kNone, 256 + 75}, ScanCase{"Right", 114, 0, kNone, 256 + 77},
        ScanCase{"End", 115, 0, kNone, 256 + 79}, ScanCase{"Down", 116, 0, kNone, 256 + 80},
        ScanCase{"PgDn", 117, 0, kNone, 256 + 81}, ScanCase{"Insert", 118, 0, kNone, 256 + 82},
        ScanCase{"Delete", 119, 0, kNone, 256 + 83}, ScanCase{"PadSlash", 106, 0, kPad, 256 + 53},
        ScanCase{"PadEnter", 104, 0, kPad, 256 + 28},
        ScanCase{"PadHomeIsPad7", 79, Qt::Key_Home, kPad, 71}, ScanCase{"PadStar", 63, 0, kPad, 55},
        ScanCase{"F12", 96, 0, kNone, 88}, ScanCase{"ExtraKey", 94, 0, kNone, 86},
        ScanCase{"Meta", 133, 0, kNone, 0}),
    [](const auto& info) { return std::string(info.param.name); });

// Without a native code (Qt's offscreen platform) the key's place on a US keyboard decides.
INSTANTIATE_TEST_SUITE_P(
    Fallback, ScanCodes,
    ::testing::Values(
        ScanCase{"Esc", 0, Qt::Key_Escape, kNone, 1}, ScanCase{"Digit1", 0, Qt::Key_1, kNone, 2},
        ScanCase{"Digit0", 0, Qt::Key_0, kNone, 11},
        ScanCase{"ShiftedDigit3", 0, Qt::Key_NumberSign, Qt::ShiftModifier, 4},
        ScanCase{"Q", 0, Qt::Key_Q, kNone, 16}, ScanCase{"I", 0, Qt::Key_I, kNone, 23},
        ScanCase{"A", 0, Qt::Key_A, kNone, 30},
        ScanCase{"Backslash", 0, Qt::Key_Backslash, kNone, 43},
        ScanCase{"Z", 0, Qt::Key_Z, kNone, 44}, ScanCase{"M", 0, Qt::Key_M, kNone, 50},
        ScanCase{"Comma", 0, Qt::Key_Comma, kNone, 51},
        ScanCase{"Less", 0, Qt::Key_Less, kNone, 51},
        ScanCase{"Slash", 0, Qt::Key_Slash, kNone, 53},
        ScanCase{"Question", 0, Qt::Key_Question, Qt::ShiftModifier, 53},
        ScanCase{"Shift", 0, Qt::Key_Shift, kNone, 42},
        ScanCase{"Ctrl", 0, Qt::Key_Control, kNone, 29}, ScanCase{"F1", 0, Qt::Key_F1, kNone, 59},
        ScanCase{"F8", 0, Qt::Key_F8, kNone, 66}, ScanCase{"F12", 0, Qt::Key_F12, kNone, 88},
        ScanCase{"Minus", 0, Qt::Key_Minus, kNone, 12},
        ScanCase{"PadMinus", 0, Qt::Key_Minus, kPad, 74},
        ScanCase{"PadPlus", 0, Qt::Key_Plus, kPad, 78},
        ScanCase{"PadStar", 0, Qt::Key_Asterisk, kPad, 55},
        ScanCase{"ShiftedEight", 0, Qt::Key_Asterisk, Qt::ShiftModifier, 9},
        ScanCase{"PadSlash", 0, Qt::Key_Slash, kPad, 256 + 53},
        ScanCase{"Pad1", 0, Qt::Key_1, kPad, 79}, ScanCase{"PadEnd", 0, Qt::Key_End, kPad, 79},
        ScanCase{"Pad3", 0, Qt::Key_3, kPad, 81},
        ScanCase{"PadEnter", 0, Qt::Key_Enter, kPad, 256 + 28},
        ScanCase{"Home", 0, Qt::Key_Home, kNone, 256 + 71},
        ScanCase{"Up", 0, Qt::Key_Up, kNone, 256 + 72},
        ScanCase{"PgDn", 0, Qt::Key_PageDown, kNone, 256 + 81},
        ScanCase{"Insert", 0, Qt::Key_Insert, kNone, 256 + 82},
        ScanCase{"Delete", 0, Qt::Key_Delete, kNone, 256 + 83},
        ScanCase{"Unknown", 0, Qt::Key_MediaPlay, kNone, 0}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(KeyTables, AcceptedKeysAreExactlyTheControlSurface) {
  std::vector<int> accepted;
  // The range 0..511 also covers the extended codes from 256 up.
  for (int scan = 0; scan < 512; ++scan) {
    if (IsAccepted(scan)) accepted.push_back(scan);
  }
  // 20, 34, 35, 41: the Auto pilot's buttons; 24..27, 39, 40: the effect units.
  const std::vector<int> want = {
      1,  2,  3,  4,  5,  6,  7,  8,  9,   10,  11,  12,  13,  16,  17,  18,  19,  20,  21, 22,
      23, 24, 25, 26, 27, 29, 30, 31, 32,  33,  34,  35,  36,  37,  38,  39,  40,  41,  42, 43,
      44, 45, 46, 47, 48, 49, 50, 51, 52,  53,  55,  59,  60,  61,  62,  63,  64,  65,  66, 67,
      68, 74, 78, 79, 81, 86, 87, 88, 309, 327, 328, 329, 331, 333, 335, 336, 337, 338, 339};
  // Extended entries are 309 = 256 + 53 (pad slash) and 327..339 = 256 + 71..83 for Home through
  // Delete, leaving out 330 and 334; right shift 54 and right ctrl 256 + 29 are absent.
  EXPECT_EQ(accepted, want);
  EXPECT_FALSE(IsAccepted(kRightShift));
  EXPECT_FALSE(IsAccepted(kExtended + kLeftCtrl));
}

// One step of a key sequence: down or up, the key, and what should come of it.
struct Step {
  // Whether the step presses or releases the key.
  bool down;
  int scan;
  // Whether the gate reports that the step should act.
  bool act;
  // KeyMode expected after the step.
  int keyMode;
};

void Play(const std::vector<Step>& steps) {
  // A fresh gate per sequence, so no held key or modifier carries over from another test.
  KeyGate gate;
  for (size_t i = 0; i < steps.size(); ++i) {
    SCOPED_TRACE(testing::Message()
                 << "step " << i << (steps[i].down ? " down " : " up ") << steps[i].scan);
    auto r = steps[i].down ? gate.keyDown(steps[i].scan) : gate.keyUp(steps[i].scan);
    EXPECT_EQ(r.act, steps[i].act);
    // handled follows IsAccepted alone, whatever keys are held.
    EXPECT_EQ(r.handled, IsAccepted(steps[i].scan));
    EXPECT_EQ(gate.KeyMode, steps[i].keyMode);
  }
}

TEST(KeyGate, HeldKeysRepeatOnlyFromTheRepeatSet) {
  // Z, F2 and Up act on every repeated down; a second down of Esc or Home without its up does not
  // act, and while Esc is held F2 neither acts on down nor on up.
  const int z = 44, f1 = 59, f2 = 60, up = 256 + 72, home = 256 + 71;
  Play({
      {true, z, true, 0},    {true, z, true, 0},     {true, z, true, 0},
      {false, z, true, 0},                                                    // Z
      {true, kEsc, true, 0}, {true, kEsc, false, 0}, {false, kEsc, true, 0},  // Esc
      {true, f2, true, 0},   {true, f2, true, 0},    {false, f2, true, 0},    // F2
      {true, f1, true, 0},   {true, f2, true, 0},    {false, f2, true, 0},
      {false, f1, true, 0},  {true, kEsc, true, 0},  {true, f2, false, 0},
      {false, f2, false, 0}, {false, kEsc, true, 0}, {true, up, true, 0},
      {true, up, true, 0},   {true, home, true, 0},  {false, home, true, 0},
      {true, home, true, 0}, {true, home, false, 0}, {false, home, true, 0},
  });
}

TEST(KeyGate, ReleasesOfOtherKeysWaitForTheHeldOneUnlessItIsACueOrPlayKey) {
  const int f5 = 63, z = 44, x = 45;
  // Z held: X still acts and Z's release does not. F5 held: X acts, F5's release does not, X's
  // does. X held: F5's down and both releases act.
  Play({
      {true, z, true, 0},
      {true, x, true, 0},  // Z is a repeat key: X acts and is held now
      {false, z, false, 0},
      {false, x, true, 0},  // Z's release is not X's
      {true, f5, true, 0},
      {true, x, true, 0},
      {false, f5, false, 0},
      {false, x, true, 0},
      {true, x, true, 0},
      {true, f5, true, 0},
      {false, x, true, 0},
      {false, f5, true, 0},
  });
}

TEST(KeyGate, TheFirstModifierWinsAndRightHandModifiersDoNothing) {
  const int w = 17;
  // Left Shift sets KeyMode 1 and Left Ctrl 2; whichever goes down first stays until its own
  // release resets 0. Modifier steps never act, and the right-hand modifiers leave KeyMode at 0.
  Play({
      {true, kLeftShift, false, 1},
      {true, kLeftCtrl, false, 1},
      {false, kLeftCtrl, false, 1},
      {true, w, true, 1},
      {false, kLeftShift, false, 0},
      {false, w, true, 0},
      {true, kLeftCtrl, false, 2},
      {true, kLeftShift, false, 2},
      {false, kLeftCtrl, false, 0},
      {true, kRightShift, false, 0},
      {true, kExtended + kLeftCtrl, false, 0},
      {false, kRightShift, false, 0},
  });
}

}  // namespace
}  // namespace vx::keys
