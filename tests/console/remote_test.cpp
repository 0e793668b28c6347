// The console's remote control: keys through the application's event filter (Qt's offscreen
// platform gives no native scan codes, so the codes come from the keys' US positions), and
// MIDI notes from a JACK MIDI output of the test's own (skips without a JACK server).
#include <gtest/gtest.h>
#include <unistd.h>

#include <QComboBox>
#include <QKeyEvent>
#include <QLabel>
#include <QTest>
#include <thread>

#include "broadcast/broadcast_settings.h"
#include "cfgdialog/cfgu.h"
#include "console_fixture.h"
#include "platform/ui_thread.h"
#include "support/jack_midi_sender.h"
#include "trackdata/mp3info.h"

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

// The channel strips: knobs, kill keys and the loudness gain reach each deck's stream, and the
// knobs start where the settings left them.
TEST_F(RemoteTest, StripKnobsKillsAndLoudnessReachTheirDeck) {
  settings->WriteInteger(kGeneral, "StripLowB", -100);
  TfrmMain& m = StartLoaded();
  const audio::StripControls& a = *m.PlayerA->Stream()->Strip;
  const audio::StripControls& b = *m.PlayerB->Stream()->Strip;
  EXPECT_TRUE(a.neutral());
  EXPECT_EQ(m.Strip[1].Eq[0]->Value(), -100);
  EXPECT_EQ(b.eqDb(audio::StripBand::Low), audio::StripControls::kEqMinDb);

  m.Strip[0].Gain->SetValue(-30);
  m.Strip[0].Eq[1]->SetValue(50);
  m.Strip[0].Eq[2]->SetValue(-50);
  m.Strip[0].Filter->SetValue(-40);
  EXPECT_DOUBLE_EQ(a.gainDb(), -3.0);
  EXPECT_DOUBLE_EQ(a.eqDb(audio::StripBand::Mid), 3.0);
  EXPECT_NEAR(a.eqDb(audio::StripBand::High), -12.04, 0.01);
  EXPECT_NEAR(a.filter(), -0.4, 1e-6);

  // S, D, F: deck A's kills; J, K, L: deck B's. A second press takes the kill off.
  Down(m, Qt::Key_S);
  Up(m, Qt::Key_S);
  Down(m, Qt::Key_L);
  Up(m, Qt::Key_L);
  EXPECT_TRUE(a.kill(audio::StripBand::Low));
  EXPECT_TRUE(m.Strip[0].Kill[0]->Down());
  EXPECT_TRUE(b.kill(audio::StripBand::High));
  EXPECT_FALSE(b.kill(audio::StripBand::Low));
  Down(m, Qt::Key_S);
  Up(m, Qt::Key_S);
  EXPECT_FALSE(a.kill(audio::StripBand::Low));

  // The loudness gain with the GAIN knob trimming on top, while the setting is on.
  m.Strip[1].Gain->SetValue(10);
  m.SetDeckAutoGain(1, 4.5);
  EXPECT_DOUBLE_EQ(b.gainDb(), 5.5);
  EXPECT_EQ(m.Strip[1].AutoGain->text(), QStringLiteral("AUTO +4.5"));
  m.Settings().WriteBool(kGeneral, kAutoGain, false);
  m.SetDeckAutoGain(1, 4.5);
  EXPECT_DOUBLE_EQ(b.gainDb(), 1.0);
  EXPECT_TRUE(m.Strip[1].AutoGain->text().isEmpty());
  m.Settings().WriteBool(kGeneral, kAutoGain, true);
  m.SetDeckAutoGain(1, std::nullopt);
  EXPECT_DOUBLE_EQ(b.gainDb(), 1.0);
  EXPECT_DOUBLE_EQ(a.gainDb(), -3.0);
}

// Without the mixer panel (work mode 4: the decks go to a mixer outside) the strips only level
// the tracks: the remembered knobs do not reach the decks.
// Key lock: the deck's button, F11/F12 and the note map reach the stream and every buffer it
// plays, the settings remember it per deck, and the key line follows it.
TEST_F(RemoteTest, KeyLockFromButtonKeyAndNoteReachesTheStream) {
  settings->WriteBool(kKeyLock, "OnB", true);
  TfrmMain& m = StartLoaded();
  TfrmPlayer& a = *m.PlayerA;
  TfrmPlayer& b = *m.PlayerB;
  auto locked = [](TfrmPlayer& deck) {
    TVxSound& s = *deck.Stream();
    bool all = s.GetKeyLock() && deck.btnKeyLock->Down();
    for (TVxSoundBuffer* sb : {s.StreamBuffer.get(), s.EditBuffer.get()})
      all = all && sb->MainBuf->keyLock() && (!sb->MonitorBuf || sb->MonitorBuf->keyLock());
    return all;
  };
  EXPECT_FALSE(a.Stream()->GetKeyLock());
  EXPECT_TRUE(locked(b));

  Down(m, Qt::Key_F11);
  Up(m, Qt::Key_F11);
  EXPECT_TRUE(locked(a));
  EXPECT_TRUE(m.Settings().ReadBool(kKeyLock, "OnA", false));
  Down(m, Qt::Key_F12);
  Up(m, Qt::Key_F12);
  EXPECT_FALSE(b.Stream()->GetKeyLock());
  EXPECT_FALSE(m.Settings().ReadBool(kKeyLock, "OnB", true));

  EXPECT_EQ(m.MidiNoteMap[0].KeyLock, 81);
  EXPECT_EQ(m.MidiNoteMap[1].KeyLock, 82);
  m.DeckNoteOn(b, m.MidiNoteMap[1], 82, 100);
  m.DeckNoteOff(b, m.MidiNoteMap[1], 82);
  EXPECT_TRUE(locked(b));

  // A minor at +8 %: with key lock the key as analysed, without it the key the pitch makes.
  analysis::TrackAnalysis known;
  known.key.key = 21;
  a.ApplyAnalysis(known);
  a.sliderPitch->SetPosition(800);
  EXPECT_EQ(a.lblAnalysis->Caption(), QStringLiteral("8A  A minor"));
  QTest::mouseClick(a.btnKeyLock, Qt::LeftButton);
  EXPECT_FALSE(a.Stream()->GetKeyLock());
  EXPECT_FALSE(m.Settings().ReadBool(kKeyLock, "OnA", true));
  EXPECT_EQ(a.lblAnalysis->Caption(), QStringLiteral("3A  +1.3"));
}

TEST_F(RemoteTest, WithoutTheMixerPanelTheStripOnlyLevels) {
  Configure(4);
  settings->WriteInteger(kGeneral, "StripLowA", -100);
  settings->WriteInteger(kGeneral, "StripGainA", 50);
  TfrmMain& m = Start();
  const audio::StripControls& a = *m.PlayerA->Stream()->Strip;
  EXPECT_TRUE(a.neutral());
  m.SetDeckAutoGain(0, -4.0);
  EXPECT_DOUBLE_EQ(a.gainDb(), -4.0);
  EXPECT_EQ(a.eqDb(audio::StripBand::Low), 0.0);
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

namespace vx::test {
namespace {

class MidiRemoteTest : public RemoteTest {
 protected:
  void SetUp() override {
    const char* server = std::getenv("VINYRA_JACK_SERVER");
    if (server == nullptr || *server == '\0') {
      GTEST_SKIP() << "no JACK server: scripts/test.sh starts `jackd -d dummy` when jackd can run";
    }
    if (ChooseMidiApi() != MidiApi::Jack) GTEST_SKIP() << "the console's MIDI system is not JACK";
    RemoteTest::SetUp();
    sender = std::make_unique<JackMidiSender>();
    settings->WriteString(kMidi, kMidiDevice, sender->portName());
    midiInput = true;
  }

  // Lets the notes travel (real time) while the console's clock creeps on a millisecond per
  // look, so that the fill threads run but the tracks do not run out while JACK delivers.
  bool Until(const std::function<bool()>& done) {
    const auto limit = std::chrono::steady_clock::now() + 10s;
    while (!done() && std::chrono::steady_clock::now() < limit) {
      ProcessMessages();
      clock->advance(1ms);
      std::this_thread::sleep_for(1ms);
    }
    return done();
  }
  std::unique_ptr<JackMidiSender> sender;
};

TEST_F(MidiRemoteTest, PlayNotesStartTheirDeckAndAShiftedTableActsOnBoth) {
  TfrmMain& m = StartLoaded();
  ASSERT_TRUE(m.MidiIn && m.MidiIn->isOpen());
  m.MainVolume->SetValue(100);
  m.sliderMixPlayerA->SetPosition(10000);
  const size_t before = Output(1)->captured().size() / 2;
  sender->send({0x90, 43, 100});
  ASSERT_TRUE(Until([&] { return (m.PlayerA->State() & stPlaying) != 0; }));
  EXPECT_TRUE(m.ledMidi->Lit());
  EXPECT_FALSE(m.PlayerB->State() & stPlaying);
  sender->send({0x90, 43, 0});
  ASSERT_TRUE(Until([&] { return !m.ledMidi->Lit(); }));
  clock->advance(300ms);
  // The track is heard on the main output.
  const auto& heard = Output(1)->captured();
  int trackFrames = 0;
  for (size_t i = before; i < heard.size() / 2; ++i)
    trackFrames += FrameIndex(heard[2 * i], heard[2 * i + 1]) >= 0;
  EXPECT_GT(trackFrames, 4410);

  // Deck B's table given deck A's play note: one note pauses A and starts B.
  m.MidiNoteMap[1].PlayPause = 43;
  sender->send({0x90, 43, 90});
  ASSERT_TRUE(Until([&] { return (m.PlayerB->State() & stPlaying) != 0; }));
  EXPECT_TRUE(m.PlayerA->State() & stPaused);
}

TEST_F(MidiRemoteTest, ChannelVelocityAndReleaseRules) {
  TfrmMain& m = StartLoaded();
  ASSERT_TRUE(m.MidiIn && m.MidiIn->isOpen());
  // A note on channel 2 does nothing; the next one on channel 1 is handled.
  sender->send({0x91, 43, 100});
  sender->send({0x90, 55, 100});
  ASSERT_TRUE(Until([&] { return (m.PlayerB->State() & stPlaying) != 0; }));
  EXPECT_FALSE(m.PlayerA->State() & stPlaying);
  // Played from the cue the stream is Ready and takes no seek; play on from the track.
  m.PlayerB->Run([&] { m.PlayerB->Stream()->posplay(1); });
  ASSERT_FALSE(m.PlayerB->State() & stReady);

  struct Case {
    int velocity;
    uint16_t bits;
  };
  for (const Case& c : {Case{127, stSeekFwd | stFast}, Case{100, stSeekFwd | stFast},
                        Case{50, stSeekFwd}, Case{10, stSeekFwd}}) {
    SCOPED_TRACE(c.velocity);
    sender->send({0x90, 56, static_cast<unsigned char>(c.velocity)});
    ASSERT_TRUE(Until([&] { return (m.PlayerB->State() & stSeekFwd) != 0; })) << m.PlayerB->State();
    EXPECT_EQ(m.PlayerB->State() & (stSeekFwd | stFast | stFine), c.bits);
    EXPECT_TRUE(m.PlayerB->btnSeekFwd->Down());
    // A note-off does not end it; a note-on with velocity 0 does.
    sender->send({0x80, 56, 0});
    sender->send({0x90, 127, 1});  // a note in no table, to know the note-off was read
    ASSERT_TRUE(Until([&] { return m.ledMidi->Lit() && m.MidiIn->EventCount() == 0; }));
    EXPECT_TRUE(m.PlayerB->State() & stSeekFwd);
    sender->send({0x90, 56, 0});
    ASSERT_TRUE(Until([&] { return (m.PlayerB->State() & stSeekFwd) == 0; }));
    EXPECT_FALSE(m.PlayerB->btnSeekFwd->Down());
  }
  // Paused, a soft note seeks finely.
  sender->send({0x90, 55, 100});
  ASSERT_TRUE(Until([&] { return (m.PlayerB->State() & stPaused) != 0; }));
  sender->send({0x90, 56, 10});
  ASSERT_TRUE(Until([&] { return (m.PlayerB->State() & stSeekFwd) != 0; }));
  EXPECT_TRUE(m.PlayerB->State() & stFine);
  sender->send({0x90, 56, 0});
  ASSERT_TRUE(Until([&] { return (m.PlayerB->State() & stSeekFwd) == 0; }));
}

TEST_F(MidiRemoteTest, TheRecordNoteStartsAndStopsRecording) {
  TfrmMain& m = StartLoaded();
  ASSERT_TRUE(m.MidiIn && m.MidiIn->isOpen());
  sender->send({0x90, 78, 100});
  ASSERT_TRUE(Until([&] { return m.RecordingMix(); }));
  EXPECT_TRUE(m.btnRec->Down());
  sender->send({0x90, 78, 0});  // the release does nothing
  sender->send({0x90, 78, 100});
  ASSERT_TRUE(Until([&] { return !m.RecordingMix(); }));
  EXPECT_TRUE(std::filesystem::exists(m.Recorder()->Path()));
}

// SYNC from the keys (F9 deck A, F10 deck B) and the Sync notes (79, 80): each toggles its deck.
TEST_F(MidiRemoteTest, SyncKeysAndNotesToggleTheirDeck) {
  Configure(1);
  std::string files[2];
  for (int d = 0; d < 2; ++d) {
    files[d] = Track(d == 0 ? "a.wav" : "b.wav", IndexTrack(3 * kSecondFrames));
    TVXMP3Info info;
    info.Load(files[d]);
    info.SetValue(ifBpm, d == 0 ? 12000 : 12600);
    ASSERT_TRUE(info.Save());
  }
  TfrmMain& m = Start({QString::fromStdString(files[0]), QString::fromStdString(files[1])});
  ASSERT_TRUE(RunUntil([&] { return (m.PlayerB->State() & stStopped) != 0; }, 500ms));
  Down(m, Qt::Key_F10);
  Up(m, Qt::Key_F10);
  ASSERT_TRUE(m.PlayerB->SyncOn());
  EXPECT_NEAR(m.PlayerB->Stream()->Speed(), 120.0 / 126, 1.0 / 44100);
  sender->send({0x90, 80, 100});
  ASSERT_TRUE(Until([&] { return !m.PlayerB->SyncOn(); }));
  sender->send({0x90, 79, 100});
  ASSERT_TRUE(Until([&] { return m.PlayerA->SyncOn(); }));
  // Deck B kept the speed sync gave it.
  EXPECT_NEAR(m.PlayerA->Stream()->Speed(), 126.0 * m.PlayerB->Stream()->Speed() / 120,
              1.0 / 44100);
  Down(m, Qt::Key_F9);
  Up(m, Qt::Key_F9);
  EXPECT_FALSE(m.PlayerA->SyncOn());
  EXPECT_FALSE(m.PlayerA->btnSync->Down());
}

// The Auto pilot's buttons from the keys (T PILOT, G PLAY, H SHFL, ` MIX) and from their notes
// (83..86), each as a click on the button.
TEST_F(MidiRemoteTest, AutoPilotButtonsFromKeysAndNotes) {
  TfrmMain& m = StartLoaded();
  ASSERT_TRUE(m.MidiIn && m.MidiIn->isOpen());
  Down(m, Qt::Key_T);
  Up(m, Qt::Key_T);
  EXPECT_TRUE(m.btnPilot->Down());
  EXPECT_TRUE(m.ledPilot->Lit());
  Down(m, Qt::Key_QuoteLeft);
  Up(m, Qt::Key_QuoteLeft);
  EXPECT_TRUE(m.btnMixStart->Down());
  sender->send({0x90, 83, 100});
  ASSERT_TRUE(Until([&] { return !m.btnPilot->Down(); }));
  EXPECT_FALSE(m.ledPilot->Lit());
  sender->send({0x90, 86, 100});
  ASSERT_TRUE(Until([&] { return !m.btnMixStart->Down(); }));
  // PLAY and SHFL answer as their clicks do.
  const size_t told = dialogs.requests.size();
  Down(m, Qt::Key_G);
  Up(m, Qt::Key_G);
  sender->send({0x90, 85, 100});
  ASSERT_TRUE(Until([&] { return dialogs.requests.size() == told + 2; }));
  for (size_t i = told; i < dialogs.requests.size(); ++i)
    EXPECT_EQ(dialogs.requests[i].text, QStringLiteral("Diabled, comming later"));
  EXPECT_FALSE(m.btnAuplay->Down());
  EXPECT_FALSE(m.btnShfl->Down());
}

// The live streams from the keyboard and a controller: Ctrl+B and note 87 start and stop them
// all as the AIR button does; B alone centres the crossfader and leaves them be.
TEST_F(MidiRemoteTest, CtrlBAndItsNoteStartAndStopTheLiveStreams) {
  broadcast::BroadcastSettings s;
  broadcast::ConnectionSettings c;
  c.host = "127.0.0.1";
  c.port = 1;  // nobody listens there: the stream waits to reconnect, and it is on all the same
  c.mount = "/live";
  c.password = "secret";
  s.connections = {c};
  ASSERT_EQ(broadcast::SaveBroadcastSettings(*settings, s), "");
  TfrmMain& m = StartLoaded();
  auto ctrlB = [&] {
    Down(m, Qt::Key_Control);
    Down(m, Qt::Key_B);
    Up(m, Qt::Key_B);
    Up(m, Qt::Key_Control);
  };
  m.sliderCross->SetPosition(3000);
  Down(m, Qt::Key_B);
  Up(m, Qt::Key_B);
  EXPECT_EQ(m.sliderCross->Position(), 0);
  EXPECT_FALSE(m.Broadcasting());
  ctrlB();
  EXPECT_TRUE(m.Broadcasting());
  EXPECT_TRUE(m.btnAir->Down());
  ctrlB();
  EXPECT_FALSE(m.Broadcasting());
  EXPECT_FALSE(m.btnAir->Down());
  sender->send({0x90, 87, 100});
  ASSERT_TRUE(Until([&] { return m.Broadcasting(); }));
  EXPECT_TRUE(m.btnAir->Down());
  sender->send({0x90, 87, 100});
  ASSERT_TRUE(Until([&] { return !m.Broadcasting(); }));
  EXPECT_FALSE(m.btnAir->Down());
}

// The "Midi input" choice applies when the configuration is left, without a restart.
TEST_F(MidiRemoteTest, ANewMidiInputChoiceAppliesWhenTheConfigurationIsLeft) {
  settings->WriteString(kMidi, kMidiDevice, "no such port");
  TfrmMain& m = StartLoaded();
  ASSERT_TRUE(m.MidiIn);
  EXPECT_FALSE(m.MidiIn->isOpen());
  m.btnCfg->SetDown(true);
  m.btnMixCtrlClick(m.btnCfg);
  ASSERT_TRUE(m.frmCfg);
  QComboBox* ports = m.frmCfg->cbMidiDevice;
  const int at = ports->findData(QString::fromStdString(sender->portName()));
  ASSERT_GE(at, 0) << sender->portName();
  ports->setCurrentIndex(at);
  m.btnCfg->SetDown(false);
  m.btnMixCtrlClick(m.btnCfg);
  ASSERT_FALSE(m.frmCfg);
  ASSERT_TRUE(m.MidiIn && m.MidiIn->isOpen());
  EXPECT_EQ(m.MidiIn->portName(), sender->portName());
  // A note on it lights the MIDI lamp.
  EXPECT_FALSE(m.ledMidi->Lit());
  sender->send({0x90, 43, 100});
  ASSERT_TRUE(Until([&] { return m.ledMidi->Lit(); }));
}

TEST_F(RemoteTest, CtrlRStartsAndStopsRecordingAndPlainRDoesNot) {
  TfrmMain& m = StartLoaded();
  Down(m, Qt::Key_R);
  Up(m, Qt::Key_R);
  EXPECT_FALSE(m.RecordingMix());
  Down(m, Qt::Key_Control);
  Down(m, Qt::Key_R);
  Up(m, Qt::Key_R);
  EXPECT_TRUE(m.RecordingMix());
  EXPECT_TRUE(m.btnRec->Down());
  clock->advance(300ms);
  Down(m, Qt::Key_R);
  Up(m, Qt::Key_R);
  Up(m, Qt::Key_Control);
  EXPECT_FALSE(m.RecordingMix());
  EXPECT_FALSE(m.btnRec->Down());
  EXPECT_NEAR(double(m.Recorder()->ElapsedFrames()), 0.3 * 44100, 512);
}

// Whatever MIDI system there is (none, or one without that port), the console starts.
TEST_F(RemoteTest, WithoutItsMidiPortTheConsoleRunsAndSaysWhyOnce) {
  settings->WriteString(kMidi, kMidiDevice, "no such port");
  midiInput = true;
  TfrmMain& m = StartLoaded();
  ASSERT_TRUE(m.MidiIn);
  EXPECT_FALSE(m.MidiIn->isOpen());
  EXPECT_FALSE(m.ledMidi->Lit());
  const QString shown = m.MessageShown();
  EXPECT_TRUE(shown.startsWith("MIDI: ")) << shown.toStdString();
  if (ChooseMidiApi() != MidiApi::None) {
    EXPECT_EQ(shown, "MIDI: MIDI Input Device no such port not installed ");
  }
  EXPECT_EQ(m.MessagesWaiting(), 1u);  // the one shown, nothing after it
  EXPECT_TRUE(m.PlayerA->Stream());
}

}  // namespace
}  // namespace vx::test
