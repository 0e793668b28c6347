// A DJ controller on JACK MIDI ports under the test server: its mapping file moves faders
// with soft takeover, reaches the pitch with 14-bit and pitch-bend resolution, and runs deck
// functions from its buttons; its lamps follow the decks; a jog wheel moves a paused deck by
// frames; the Midi page learns a mapping that a restart loads; a port name can never put the
// file outside its folder.
#include <QApplication>
#include <QLabel>
#include <QPushButton>
#include <QTreeWidget>
#include <algorithm>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <thread>

#include "cfgdialog/cfgu.h"
#include "console/console_fixture.h"
#include "engine/cue_position.h"
#include "midi/midiin.h"
#include "platform/ui_thread.h"
#include "support/jack_midi_sender.h"

namespace vx::test {
namespace {

TEST(ControllerMapPathTest, PortNamesStayInsideTheFolder) {
  EXPECT_EQ(ControllerMapPath("/d/", "Pioneer DDJ-400:out 1"),
            "/d/Controllers/Pioneer DDJ-400_out 1.map");
  EXPECT_EQ(ControllerMapPath("/d/", "../../etc/passwd"), "/d/Controllers/.._.._etc_passwd.map");
  EXPECT_EQ(ControllerMapPath("/d/", ".."), "/d/Controllers/_...map");
  EXPECT_EQ(ControllerMapPath("/d/", ""), "/d/Controllers/_.map");
}

class ControllerTest : public ConsoleTest {
 protected:
  void SetUp() override {
    const char* server = std::getenv("VINYRA_JACK_SERVER");
    if (server == nullptr || *server == '\0') GTEST_SKIP() << "no JACK server";
    if (ChooseMidiApi() != MidiApi::Jack) GTEST_SKIP() << "the console's MIDI system is not JACK";
    ConsoleTest::SetUp();
    sender = std::make_unique<JackMidiSender>();
    settings->WriteString(kMidi, kMidiDevice, sender->portName());
    midiInput = true;
  }

  TfrmMain& StartWithMapping(const std::string& mapping, int seconds = 3) {
    const std::string path = ControllerMapPath(dir.path().string() + "/", sender->portName());
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    std::ofstream(path) << mapping;
    Configure(1);
    Track("a.wav", IndexTrack(seconds * 44100));
    Track("b.wav", IndexTrack(seconds * 44100));
    return StartWithTracks();
  }
  // The console with a track on each deck (the console reads no MIDI while a deck has none).
  TfrmMain& StartWithTracks() {
    TfrmMain& m = Start(
        {QString::fromStdString(dir.file("a.wav")), QString::fromStdString(dir.file("b.wav"))});
    EXPECT_TRUE(RunUntil([&] { return (m.PlayerB->State() & stStopped) != 0; }, 500ms));
    return m;
  }

  // Sends the messages, then a marker on the monitor balance (bound in every mapping here), and
  // waits until the marker has moved it: everything before it has been read by then. The
  // virtual clock creeps on meanwhile unless `frozen` (then no timer of the console runs).
  bool Send(TfrmMain& m, const std::vector<std::vector<unsigned char>>& messages,
            bool frozen = false) {
    for (const auto& message : messages) sender->send(message);
    const int value = 64 + marker_++;
    sender->send({0xB0, 9, static_cast<unsigned char>(value)});
    const int lo = m.sliderMonBal->Min(), hi = m.sliderMonBal->Max();
    const int expected = lo + static_cast<int>(std::lround(value / 127.0 * (hi - lo)));
    const auto limit = std::chrono::steady_clock::now() + 10s;
    while (m.sliderMonBal->Position() != expected && std::chrono::steady_clock::now() < limit) {
      ProcessMessages();
      if (!frozen) clock->advance(1ms);
      std::this_thread::sleep_for(1ms);
    }
    if (m.sliderMonBal->Position() != expected)
      ADD_FAILURE() << "monitor balance " << m.sliderMonBal->Position() << ", expected " << expected
                    << "; events waiting " << m.MidiIn->EventCount();
    return m.sliderMonBal->Position() == expected;
  }
  static constexpr const char* kMarker = "Mixer.MonitorBalance cc 1 9\n";
  int marker_ = 0;
  std::unique_ptr<JackMidiSender> sender;

  // Runs the console until `count` messages have reached `lamps`, then a while longer (lamp
  // polls on the virtual clock, real time for JACK to deliver): what came is everything sent.
  using Messages = std::vector<std::vector<unsigned char>>;
  Messages Receive(JackMidiReceiver& lamps, size_t count) {
    Messages got;
    const auto limit = std::chrono::steady_clock::now() + 10s;
    for (int after = 0; after < 100 && std::chrono::steady_clock::now() < limit;) {
      ProcessMessages();
      clock->advance(1ms);
      std::this_thread::sleep_for(1ms);
      for (auto& message : lamps.take()) got.push_back(std::move(message));
      if (got.size() >= count) ++after;
    }
    return got;
  }
};

TEST_F(ControllerTest, FadersTakeOverPitchHasFullResolutionButtonsPlay) {
  TfrmMain& m = StartWithMapping(std::string(kMarker) +
                                 "Mixer.Crossfader cc 1 8\n"
                                 "DeckA.Pitch cc14 1 0\n"
                                 "DeckB.Pitch pitchbend 1 0\n"
                                 "DeckA.PlayPause note 2 20\n"
                                 "DeckB.Low cc 1 10\n"
                                 "DeckB.KillHigh note 2 21\n"
                                 "DeckA.Jog rel2 1 16\n");
  ASSERT_TRUE(m.MidiIn && m.MidiIn->isOpen());
  ASSERT_EQ(m.controllerMap_.Bindings().size(), 8u) << m.MidiIn->portName();
  EXPECT_EQ(m.sliderMonBal->Position(), 0);
  m.sliderCross->SetPosition(0);
  // The hardware fader starts at the far left: the crossfader waits in the middle...
  ASSERT_TRUE(Send(m, {{0xB0, 8, 0}, {0xB0, 8, 20}, {0xB0, 8, 40}}));
  EXPECT_EQ(m.sliderCross->Position(), 0);
  // ...until the fader gets there, then follows it.
  ASSERT_TRUE(Send(m, {{0xB0, 8, 63}}));
  EXPECT_EQ(m.sliderCross->Position(), -1);  // 63/127 of -100..100
  ASSERT_TRUE(Send(m, {{0xB0, 8, 100}}));
  EXPECT_EQ(m.sliderCross->Position(), 57);
  ASSERT_TRUE(Send(m, {{0xB0, 8, 127}}));
  EXPECT_EQ(m.sliderCross->Position(), 100);
  // Moved by the mouse, it must be caught again.
  m.sliderCross->SetPosition(-50);
  ASSERT_TRUE(Send(m, {{0xB0, 8, 120}}));
  EXPECT_EQ(m.sliderCross->Position(), -50);

  // 14-bit: MSB then LSB reach positions between those a 7-bit message can reach.
  BitmapSlider* pitch = m.PlayerA->sliderPitch;
  auto at = [](const BitmapSlider* s, double fraction) {
    return s->Min() + static_cast<int>(std::lround(fraction * (s->Max() - s->Min())));
  };
  ASSERT_TRUE(Send(m, {{0xB0, 0, 64}, {0xB0, 32, 1}}));
  EXPECT_EQ(pitch->Position(), at(pitch, 8193 / 16383.0));
  ASSERT_TRUE(Send(m, {{0xB0, 0, 70}, {0xB0, 32, 5}}));
  const int fine = at(pitch, ((70 << 7) | 5) / 16383.0);
  EXPECT_EQ(pitch->Position(), fine);
  EXPECT_EQ(m.PlayerA->Stream()->GetPitch(), fine);
  for (int v = 0; v < 128; ++v) EXPECT_NE(at(pitch, v / 127.0), fine) << v;
  // Pitch bend: caught in the middle, then to the top of the range.
  ASSERT_TRUE(Send(m, {{0xE0, 0x00, 0x40}, {0xE0, 0x7F, 0x7F}}));
  EXPECT_EQ(m.PlayerB->sliderPitch->Position(), m.PlayerB->sliderPitch->Max());

  // The channel strip: a knob caught at its centre and turned to the left stop, a kill button.
  JogWheel* low = m.Strip[1].Eq[0];
  ASSERT_TRUE(Send(m, {{0xB0, 10, 64}, {0xB0, 10, 0}}));
  EXPECT_EQ(low->Value(), low->Min());
  ASSERT_TRUE(Send(m, {{0x91, 21, 100}, {0x91, 21, 0}}));
  EXPECT_TRUE(m.Strip[1].Kill[2]->Down());
  EXPECT_TRUE(m.PlayerB->Stream()->Strip->kill(audio::StripBand::High));

  // A button on channel 2 plays deck A (the note map's channel is 1).
  ASSERT_TRUE(Send(m, {{0x91, 20, 100}, {0x91, 20, 0}}));
  EXPECT_TRUE(m.PlayerA->State() & stPlaying);

  // The jog wheel on the playing deck bends the way it turns while it turns, then lets go.
  ASSERT_TRUE(Send(m, {{0xB0, 16, 2}}, true));
  EXPECT_TRUE(m.PlayerA->State() & stBending);
  EXPECT_TRUE(m.PlayerA->btnBendUp->Down());
  ASSERT_TRUE(Send(m, {{0xB0, 16, 126}}, true));  // -2: the other way
  EXPECT_TRUE(m.PlayerA->btnBendDown->Down());
  EXPECT_FALSE(m.PlayerA->btnBendUp->Down());
  for (int i = 0; i < 20 && (m.PlayerA->State() & stBending); ++i) {
    clock->advance(10ms);
    ProcessMessages();
  }
  EXPECT_FALSE(m.PlayerA->State() & stBending);
  EXPECT_FALSE(m.PlayerA->btnBendDown->Down());
}

TEST_F(ControllerTest, LampsFollowTheDecksAndSendOnlyChanges) {
  JackMidiReceiver lamps;
  settings->WriteString(kMidi, kMidiOutput, lamps.portName());
  TfrmMain& m = StartWithMapping(std::string(kMarker) +
                                     "DeckA.PlayPause note 2 20\n"
                                     "DeckB.KillHigh note 2 22\n"
                                     "DeckA.Play lampnote 2 20\n"
                                     "DeckA.Cue lampnote 2 21 3 1\n"
                                     "DeckA.Memory1 lampcc 3 40\n"
                                     "DeckB.KillHigh lampnote 2 22\n"
                                     "Mixer.Rec lampnote 2 23\n",
                                 20);
  ASSERT_TRUE(m.MidiOut && m.MidiOut->isOpen());
  // The whole state once when the port opens (deck A loaded at its start, nothing lit), in
  // whichever order the decks and the mixer came up.
  Messages all = Receive(lamps, 5);
  std::sort(all.begin(), all.end());
  EXPECT_EQ(all,
            (Messages{{0x91, 20, 0}, {0x91, 21, 1}, {0x91, 22, 0}, {0x91, 23, 0}, {0xB2, 40, 0}}));
  // Then only what changes, however often the lamps are polled.
  ASSERT_TRUE(Send(m, {{0x91, 20, 100}, {0x91, 20, 0}}));  // play
  EXPECT_EQ(Receive(lamps, 1), (Messages{{0x91, 20, 127}}));
  for (int i = 0; i < 20; ++i) {  // into the track: a pause at its very start stores nothing
    clock->advance(25ms);
    ProcessMessages();
  }
  ASSERT_TRUE(Send(m, {{0x91, 20, 100}, {0x91, 20, 0}}));  // pause: its cue goes to memory 1
  EXPECT_EQ(Receive(lamps, 3), (Messages{{0x91, 20, 0}, {0x91, 21, 3}, {0xB2, 40, 127}}));
  ASSERT_TRUE(Send(m, {{0x91, 22, 100}, {0x91, 22, 0}}));  // a kill on deck B
  EXPECT_EQ(Receive(lamps, 1), (Messages{{0x91, 22, 127}}));
  // The program closing the port leaves no lamp lit.
  m.CloseMidiInput();
  EXPECT_EQ(Receive(lamps, 3), (Messages{{0x91, 21, 1}, {0xB2, 40, 0}, {0x91, 22, 0}}));
}

// Buttons that send control changes work as buttons (above half is pressed, once per press);
// the Auto pilot's buttons are controller functions with lamps.
TEST_F(ControllerTest, ControlChangeButtonsAndTheAutoPilotsFunctionsAndLamps) {
  JackMidiReceiver lamps;
  settings->WriteString(kMidi, kMidiOutput, lamps.portName());
  TfrmMain& m = StartWithMapping(std::string(kMarker) +
                                     "DeckA.PlayPause cc 1 30\n"
                                     "Auto.Pilot cc 1 31\n"
                                     "Auto.Mix note 2 24\n"
                                     "Auto.Pilot lampnote 2 25\n"
                                     "Auto.Mix lampcc 3 41\n",
                                 20);
  ASSERT_TRUE(m.MidiOut && m.MidiOut->isOpen());
  Messages all = Receive(lamps, 2);
  std::sort(all.begin(), all.end());
  EXPECT_EQ(all, (Messages{{0x91, 25, 0}, {0xB2, 41, 0}}));
  // Pressed (127), held (100: still above half), released (0): one press.
  ASSERT_TRUE(Send(m, {{0xB0, 30, 127}, {0xB0, 30, 100}, {0xB0, 30, 0}}));
  EXPECT_TRUE(m.PlayerA->State() & stPlaying);
  ASSERT_TRUE(Send(m, {{0xB0, 30, 127}, {0xB0, 30, 0}}));
  EXPECT_TRUE(m.PlayerA->State() & stPaused);
  // The pilot will not start while a deck plays; a pause is not playing.
  ASSERT_TRUE(Send(m, {{0xB0, 31, 127}, {0xB0, 31, 0}}));
  EXPECT_TRUE(m.btnPilot->Down());
  ASSERT_TRUE(Send(m, {{0x91, 24, 100}, {0x91, 24, 0}}));
  EXPECT_TRUE(m.btnMixStart->Down());
  all = Receive(lamps, 2);
  std::sort(all.begin(), all.end());
  EXPECT_EQ(all, (Messages{{0x91, 25, 127}, {0xB2, 41, 127}}));
}

TEST_F(ControllerTest, JogOnAPausedDeckMovesThePositionByItsFrames) {
  TfrmMain& m = StartWithMapping(std::string(kMarker) +
                                     "DeckA.Jog rel2 1 16\n"
                                     "DeckA.PlayPause note 2 20\n",
                                 20);
  m.MainVolume->SetValue(100);  // deck A at full level: the output frames name the track's
  m.sliderMixPlayerA->SetPosition(10000);
  ASSERT_TRUE(Send(m, {{0x91, 20, 100}, {0x91, 20, 0}}));
  ASSERT_TRUE(m.PlayerA->State() & stPlaying);
  for (int i = 0; i < 40; ++i) {  // into the track
    clock->advance(25ms);
    ProcessMessages();
  }
  ASSERT_TRUE(Send(m, {{0x91, 20, 100}, {0x91, 20, 0}}));
  ASSERT_TRUE(RunUntil([&] { return (m.PlayerA->State() & stPaused) != 0; }, 500ms))
      << m.PlayerA->State();
  TVxSound& s = *m.PlayerA->Stream();
  // The point a start from the pause would be heard from, and the length of frames of the
  // track from a point on (the track's own frame grid).
  auto heard = [&] { return cue::Audible(s.Source, s.HalfSize, s.GetCue(2), s.GetCue(1)); };
  auto span = [&](int64_t from, int frames) {
    const int f = s.Source.FrameAt(from);
    return s.Source.FrameAddress(f + frames) - s.Source.FrameAddress(f);
  };
  struct Step {
    Messages messages;
    int frames;
  };
  const Step steps[] = {
      {{{0xB0, 16, 40}}, 40},                                     // one fast tick
      {{{0xB0, 16, 127}, {0xB0, 16, 127}, {0xB0, 16, 126}}, -4},  // back, tick by tick
      {{{0xB0, 16, 1}}, 1},
  };
  for (const Step& step : steps) {
    const int64_t before = heard();
    ASSERT_TRUE(Send(m, step.messages, true));
    ASSERT_TRUE(RunUntil([&] { return m.PlayerA->PendingCommands() == 0; }, 500ms));
    EXPECT_EQ(heard() - before, span(before, step.frames)) << step.frames;
    EXPECT_TRUE(m.PlayerA->State() & stPaused);
  }
  // Played on from there, the deck starts where the jog left it.
  const int64_t from = heard();
  const size_t mark = Output(1)->captured().size() / 2;
  ASSERT_TRUE(Send(m, {{0x91, 20, 100}, {0x91, 20, 0}}));
  for (int i = 0; i < 8; ++i) {
    clock->advance(25ms);
    ProcessMessages();
  }
  const auto& c = Output(1)->captured();
  int first = -1;
  for (size_t i = mark; i < c.size() / 2 && first < 0; ++i)
    first = FrameIndex(c[2 * i], c[2 * i + 1]);
  ASSERT_GE(first, 0) << "nothing of the track heard";
  EXPECT_NEAR(first, from / 4, s.HalfSize / 4) << from;
}

// The Midi page over the console's learning (the page's other duties are not wanted here).
class LearnOnly : public CfgConsole {
 public:
  explicit LearnOnly(TfrmMain& m) : m_(m) {}
  void PlaceConfigPanel(QWidget*) override {}
  void PressCfgButton() override {}
  void ResetDeckDisplays() override {}
  bool StartupFailed() const override { return false; }
  std::vector<ControllerItem> ControllerItems() override { return m_.ControllerItems(); }
  std::string LearnControl(const std::string& control, bool lamp,
                           std::function<void()> learnt) override {
    return m_.LearnControl(control, lamp, std::move(learnt));
  }
  void CancelLearn() override { m_.CancelLearn(); }
  void ClearControl(const std::string& control, bool lamp) override {
    m_.ClearControl(control, lamp);
  }

 private:
  TfrmMain& m_;
};

TEST_F(ControllerTest, LearningOnTheMidiPageBindsSavesAndARestartLoadsIt) {
  TfrmMain& m = StartWithMapping(kMarker);
  LearnOnly console(m);
  auto page = std::make_unique<TfrmCfg>(*settings, &console);
  auto item = [&](const QString& text) -> QTreeWidgetItem* {
    for (int i = 0; i < page->lvControllers->topLevelItemCount(); ++i)
      if (page->lvControllers->topLevelItem(i)->text(0) == text)
        return page->lvControllers->topLevelItem(i);
    ADD_FAILURE() << "no " << text.toStdString() << " in the list";
    return nullptr;
  };
  auto learn = [&](const QString& control, const Messages& messages) -> std::string {
    QTreeWidgetItem* it = item(control);
    if (!it) return {};
    page->lvControllers->setCurrentItem(it);
    page->btnLearn->click();
    EXPECT_EQ(page->lblLearn->text(), QStringLiteral("Touch the control for ") + control);
    EXPECT_TRUE(Send(m, messages));
    it = item(control);  // the list was filled again
    return it ? it->text(1).toStdString() : std::string();
  };
  // A release names no control: the next press or move does.
  EXPECT_EQ(learn("Mixer.Crossfader", {{0x80, 5, 0}, {0xB0, 12, 30}}), "cc 1 12");
  EXPECT_EQ(page->lblLearn->text(), QStringLiteral("Mixer.Crossfader learnt"));
  EXPECT_EQ(learn("DeckA.Pitch", {{0xB0, 3, 64}, {0xB0, 35, 0}}), "cc14 1 3");  // MSB, then LSB
  EXPECT_EQ(learn("DeckB.Jog", {{0xB1, 16, 65}}), "rel64 2 16");
  EXPECT_EQ(learn("DeckA.Play (lamp)", {{0x92, 20, 127}}), "lampnote 3 20");
  EXPECT_EQ(learn("DeckA.KillLow", {{0x92, 30, 127}}), "note 3 30");
  page->lvControllers->setCurrentItem(item("DeckA.KillLow"));
  page->btnClearBinding->click();
  EXPECT_EQ(item("DeckA.KillLow")->text(1), QString());
  page.reset();

  // The file says it all, readably.
  const std::string path = ControllerMapPath(dir.path().string() + "/", sender->portName());
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  for (const char* line : {"Mixer.Crossfader cc 1 12\n", "DeckA.Pitch cc14 1 3\n",
                           "DeckB.Jog rel64 2 16\n", "DeckA.Play lampnote 3 20\n"})
    EXPECT_NE(text.str().find(line), std::string::npos) << line << text.str();
  EXPECT_EQ(text.str().find("KillLow"), std::string::npos) << text.str();

  // A restart opens the port and loads the mapping: the learnt fader moves the crossfader.
  frm.reset();
  TfrmMain& again = StartWithTracks();
  ASSERT_TRUE(again.MidiIn && again.MidiIn->isOpen());
  EXPECT_EQ(again.controllerMap_.Bindings().size(), 5u);
  again.sliderCross->SetPosition(0);
  marker_ = 0;  // a new console takes the marker over from the centre again
  ASSERT_TRUE(Send(again, {{0xB0, 12, 64}}));
  EXPECT_EQ(again.sliderCross->Position(), 1);  // 64/127 of -100..100
}

}  // namespace
}  // namespace vx::test
