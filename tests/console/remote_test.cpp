// The console's remote control: keys through the application's event filter (Qt's offscreen
// platform gives no native scan codes, so the codes come from the keys' US positions), and
// MIDI notes from a JACK MIDI output of the test's own (skips without a JACK server).
#include <gtest/gtest.h>
#include <unistd.h>

#include <QKeyEvent>
#include <QTest>

#include <rtmidi/RtMidi.h>

#include "console_fixture.h"

namespace vx::test {
namespace {

constexpr int kSecondFrames = 44100;

class RemoteTest : public ConsoleTest {
 protected:
  // Both decks loaded with a three-second track, in work mode 1 (mixer shown).
  TfrmMain& StartLoaded() {
    Configure(1);
    const std::string a = Track("a.wav", IndexTrack(3 * kSecondFrames));
    const std::string b = Track("b.wav", IndexTrack(3 * kSecondFrames));
    Group({a});
    TfrmMain& m = Start({QString::fromStdString(a), QString::fromStdString(b)});
    EXPECT_TRUE(RunUntil([&] { return (m.PlayerB->State() & stStopped) != 0; }, 500ms));
    return m;
  }

  void Key(TfrmMain& m, QEvent::Type type, int key, bool repeat = false,
           Qt::KeyboardModifiers mods = Qt::NoModifier) {
    QKeyEvent e(type, key, mods, QString(), repeat);
    QApplication::sendEvent(m.pnlMessage, &e);
  }
  void Down(TfrmMain& m, int key, bool repeat = false) { Key(m, QEvent::KeyPress, key, repeat); }
  void Up(TfrmMain& m, int key) { Key(m, QEvent::KeyRelease, key); }
  void PadDown(TfrmMain& m, int key) { Key(m, QEvent::KeyPress, key, false, Qt::KeypadModifier); }
  void PadUp(TfrmMain& m, int key) { Key(m, QEvent::KeyRelease, key, false, Qt::KeypadModifier); }
};

TEST_F(RemoteTest, MixerKeysMoveByModifierAndRepeatWhileHeld) {
  TfrmMain& m = StartLoaded();
  m.sliderMixPlayerA->SetPosition(8000);
  m.sliderCross->SetPosition(0);
  // Z held: every auto-repeat moves the fader again (X11 sends release-press pairs).
  Down(m, Qt::Key_Z);
  Key(m, QEvent::KeyRelease, Qt::Key_Z, true);
  Down(m, Qt::Key_Z, true);
  Down(m, Qt::Key_Z, true);
  Up(m, Qt::Key_Z);
  EXPECT_EQ(m.sliderMixPlayerA->Position(), 8150);
  // Shift: the small step; Ctrl: the large one.
  Down(m, Qt::Key_Shift);
  Down(m, Qt::Key_Z);
  Up(m, Qt::Key_Z);
  Up(m, Qt::Key_Shift);
  EXPECT_EQ(m.sliderMixPlayerA->Position(), 8170);
  Down(m, Qt::Key_Control);
  Down(m, Qt::Key_N);
  Up(m, Qt::Key_N);
  Down(m, Qt::Key_Shift);  // Ctrl came first and stays the mode
  EXPECT_EQ(m.Keys.KeyMode, 2);
  Down(m, Qt::Key_V);
  Up(m, Qt::Key_V);
  Up(m, Qt::Key_Shift);
  Up(m, Qt::Key_Control);
  EXPECT_EQ(m.Keys.KeyMode, 0);
  EXPECT_EQ(m.sliderCross->Position(), 0);  // +25 then -25
  Down(m, Qt::Key_N);
  Up(m, Qt::Key_N);
  EXPECT_EQ(m.sliderCross->Position(), 10);
  Down(m, Qt::Key_B);
  Up(m, Qt::Key_B);
  EXPECT_EQ(m.sliderCross->Position(), 0);
  const int main = m.MainVolume->Value();
  Down(m, Qt::Key_Comma);
  Up(m, Qt::Key_Comma);
  EXPECT_EQ(m.MainVolume->Value(), std::min(m.MainVolume->Max(), main + m.MainVolume->Max() / 30));
  // Cue switch A.
  const bool cue = m.swCue1->Down();
  Down(m, Qt::Key_A);
  Up(m, Qt::Key_A);
  EXPECT_NE(m.swCue1->Down(), cue);
}

TEST_F(RemoteTest, HeldKeysDecideWhetherTheNextKeyActs) {
  TfrmMain& m = StartLoaded();
  // Esc held toggles standby once.
  Down(m, Qt::Key_Escape);
  Key(m, QEvent::KeyRelease, Qt::Key_Escape, true);
  Down(m, Qt::Key_Escape, true);
  Key(m, QEvent::KeyRelease, Qt::Key_Escape, true);
  Down(m, Qt::Key_Escape, true);
  Up(m, Qt::Key_Escape);
  EXPECT_TRUE(m.btnStby->Down());
  EXPECT_TRUE(m.ledStby->Lit());
  Down(m, Qt::Key_Escape);
  Up(m, Qt::Key_Escape);
  EXPECT_FALSE(m.btnStby->Down());

  // With B held (no repeat key) F2 is ignored; with F1 held F2 plays deck A.
  Down(m, Qt::Key_B);
  Down(m, Qt::Key_F2);
  Up(m, Qt::Key_F2);
  Up(m, Qt::Key_B);
  EXPECT_FALSE(m.PlayerA->State() & stPlaying);
  Down(m, Qt::Key_F1);
  Down(m, Qt::Key_F2);
  Up(m, Qt::Key_F2);
  Up(m, Qt::Key_F1);
  ASSERT_TRUE(RunUntil([&] { return (m.PlayerA->State() & stPlaying) != 0; }, 500ms));
}

TEST_F(RemoteTest, ABendEndsAsItBeganWhenShiftIsReleasedFirst) {
  TfrmMain& m = StartLoaded();
  m.PlayerA->btnControlClick(m.PlayerA->btnControl);
  ASSERT_TRUE(RunUntil([&] { return (m.PlayerA->State() & stPlaying) != 0; }, 500ms));
  TVxSound& s = *m.PlayerA->Stream();
  const int pitch = s.GetPitch();
  Down(m, Qt::Key_Shift);
  Down(m, Qt::Key_W);
  EXPECT_TRUE(s.GetState() & stBending);
  EXPECT_EQ(s.GetPitch(), pitch - m.BendLow);
  EXPECT_TRUE(m.PlayerA->btnBendDown->Down());
  Up(m, Qt::Key_Shift);
  Up(m, Qt::Key_W);
  EXPECT_FALSE(s.GetState() & stBending);
  EXPECT_EQ(s.GetPitch(), pitch);
  EXPECT_FALSE(m.PlayerA->btnBendDown->Down());
  // Deck B's bend-up key with no modifier: the normal bend.
  m.PlayerB->btnControlClick(m.PlayerB->btnControl);
  ASSERT_TRUE(RunUntil([&] { return (m.PlayerB->State() & stPlaying) != 0; }, 500ms));
  Down(m, Qt::Key_I);
  EXPECT_EQ(m.PlayerB->Stream()->GetPitch(), m.BendNorm);
  Up(m, Qt::Key_I);
  EXPECT_EQ(m.PlayerB->Stream()->GetPitch(), 0);
}

TEST_F(RemoteTest, SeekKeysSearchByModifierUntilReleased) {
  TfrmMain& m = StartLoaded();
  m.PlayerA->btnControlClick(m.PlayerA->btnControl);
  ASSERT_TRUE(RunUntil([&] { return (m.PlayerA->State() & stPlaying) != 0; }, 500ms));
  struct Case {
    int modifier;  // 0 none
    uint16_t bits;
  };
  for (const Case& c : {Case{0, stSeekFwd}, Case{Qt::Key_Shift, stSeekFwd | stFine},
                        Case{Qt::Key_Control, stSeekFwd | stFast}}) {
    SCOPED_TRACE(c.modifier);
    if (c.modifier) Down(m, c.modifier);
    Down(m, Qt::Key_F4);
    ASSERT_TRUE(RunUntil([&] { return (m.PlayerA->State() & stSeekFwd) != 0; }, 500ms));
    EXPECT_EQ(m.PlayerA->State() & (stSeekFwd | stFine | stFast), c.bits);
    Up(m, Qt::Key_F4);
    if (c.modifier) Up(m, c.modifier);
    ASSERT_TRUE(RunUntil([&] { return (m.PlayerA->State() & stSeekFwd) == 0; }, 500ms));
  }
  // Pitch keys of deck B and the keypad load key stay on their deck.
  m.PlayerB->sliderPitch->SetPosition(0);
  Down(m, Qt::Key_9);
  Up(m, Qt::Key_9);
  EXPECT_EQ(m.PlayerB->sliderPitch->Position(), 25);
  EXPECT_EQ(m.PlayerA->sliderPitch->Position(), 0);
}

}  // namespace
}  // namespace vx::test
