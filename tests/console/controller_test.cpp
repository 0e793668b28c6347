// A DJ controller on a JACK MIDI port under the test server: its mapping file moves faders
// with soft takeover, reaches the pitch with 14-bit and pitch-bend resolution, and runs deck
// functions from its buttons; a port name can never put the file outside its folder.
#include <QApplication>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <thread>

#include "console/console_fixture.h"
#include "midi/midiin.h"
#include "platform/ui_thread.h"
#include "support/jack_midi_sender.h"

namespace vx::test {
namespace {

TEST(ControllerMapPathTest, PortNamesStayInsideTheFolder) {
  EXPECT_EQ(ControllerMapPath("/d/", "Pioneer DDJ-400:out 1"), "/d/Controllers/Pioneer DDJ-400_out 1.map");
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

  TfrmMain& StartWithMapping(const std::string& mapping) {
    const std::string path = ControllerMapPath(dir.path().string() + "/", sender->portName());
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    std::ofstream(path) << mapping;
    Configure(1);
    const std::string a = Track("a.wav", IndexTrack(3 * 44100));
    const std::string b = Track("b.wav", IndexTrack(3 * 44100));
    TfrmMain& m = Start({QString::fromStdString(a), QString::fromStdString(b)});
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
      ADD_FAILURE() << "monitor balance " << m.sliderMonBal->Position() << ", expected "
                    << expected << "; events waiting " << m.MidiIn->EventCount();
    return m.sliderMonBal->Position() == expected;
  }
  static constexpr const char* kMarker = "Mixer.MonitorBalance cc 1 9\n";
  int marker_ = 0;
  std::unique_ptr<JackMidiSender> sender;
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

}  // namespace
}  // namespace vx::test
