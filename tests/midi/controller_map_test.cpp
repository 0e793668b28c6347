// Controller mappings: the text file read and written back, what each kind of message decodes
// to (7-bit and 14-bit control changes, pitch bend, both relative encodings, notes), learning
// a binding from a message, lamps and the messages that light them, and soft takeover over a
// fader sweep.
#include "midi/controller_map.h"

#include <gtest/gtest.h>

namespace vx::midi {
namespace {

using Type = ControlEvent::Type;

TEST(ControllerMapTest, FileReadsWritesAndSaysWhatItSkipped) {
  std::vector<std::string> errors;
  const ControllerMap map = ControllerMap::Parse(
      "# my controller\n"
      "DeckA.Pitch cc14 1 0\n"
      "DeckB.Pitch pitchbend 2 99\r\n"
      "DeckA.Jog rel2 1 16   # the left wheel\n"
      "DeckA.Play note 1 11\n"
      "Mixer.Crossfader ccx 1 8\n"
      "Mixer.Main cc 17 7\n"
      "Mixer.Monitor cc14 1 40\n"
      "Lonely\n"
      "DeckA.Play lampnote 1 11\n"  // a lamp beside the button of the same name
      "DeckA.Memory1 lampcc 2 40 3 1\n"
      "DeckA.Loop lampnote 1 12 3\n"
      "DeckA.Cue lampcc 1 13 128 0\n",
      &errors);
  ASSERT_EQ(map.Bindings().size(), 6u);
  EXPECT_EQ(map.Bindings()[1], (Binding{"DeckB.Pitch", Kind::PitchBend, 1, 0}));
  EXPECT_EQ(map.Bindings()[2], (Binding{"DeckA.Jog", Kind::RelativeTwos, 0, 16}));
  EXPECT_EQ(errors,
            (std::vector<std::string>{
                "line 6: unknown kind \"ccx\"", "line 7: channel must be 1 to 16",
                "line 8: number must be 0 to 31", "line 9: expected CONTROL KIND CHANNEL NUMBER",
                "line 12: expected CONTROL KIND CHANNEL NUMBER [ON OFF]",
                "line 13: lamp values must be 0 to 127"}));
  EXPECT_EQ(map.Bindings()[4], (Binding{"DeckA.Play", Kind::LampNote, 0, 11, 127, 0}));
  EXPECT_EQ(map.Bindings()[5], (Binding{"DeckA.Memory1", Kind::LampControlChange, 1, 40, 3, 1}));
  const std::string text = map.Serialise();
  EXPECT_NE(text.find("DeckA.Play lampnote 1 11\n"), std::string::npos) << text;
  EXPECT_NE(text.find("DeckA.Memory1 lampcc 2 40 3 1\n"), std::string::npos) << text;
  const ControllerMap again = ControllerMap::Parse(text, &errors);
  EXPECT_EQ(again.Bindings(), map.Bindings());
  EXPECT_EQ(errors.size(), 6u);  // nothing new
}

TEST(ControllerMapTest, EachKindOfMessageDecodes) {
  ControllerMap map;
  map.Bind({"Mixer.Crossfader", Kind::ControlChange, 0, 8});
  map.Bind({"DeckA.Pitch", Kind::ControlChange14, 0, 1});
  map.Bind({"DeckB.Pitch", Kind::PitchBend, 1, 0});
  map.Bind({"DeckA.Jog", Kind::RelativeTwos, 0, 16});
  map.Bind({"DeckB.Jog", Kind::RelativeOffset64, 1, 16});
  map.Bind({"DeckA.Play", Kind::Note, 0, 11});
  map.Bind({"DeckA.Play", Kind::LampNote, 0, 12});  // lamps are never read
  map.Bind({"DeckA.Loop", Kind::LampControlChange, 0, 9});
  struct Case {
    uint8_t status, d1, d2;
    std::optional<ControlEvent> event;
  };
  const Case cases[] = {
      {0xB0, 8, 127, ControlEvent{"Mixer.Crossfader", Type::Absolute, 1.0, 0}},
      {0xB0, 8, 0, ControlEvent{"Mixer.Crossfader", Type::Absolute, 0.0, 0}},
      {0xB1, 8, 64, std::nullopt},  // another channel
      // 14-bit: the MSB alone, then with its LSB: every one of the 16384 steps is reachable.
      {0xB0, 1, 64, ControlEvent{"DeckA.Pitch", Type::Absolute, 8192 / 16383.0, 0}},
      {0xB0, 33, 1, ControlEvent{"DeckA.Pitch", Type::Absolute, 8193 / 16383.0, 0}},
      {0xB0, 1, 63, ControlEvent{"DeckA.Pitch", Type::Absolute, 8064 / 16383.0, 0}},
      {0xB0, 33, 127, ControlEvent{"DeckA.Pitch", Type::Absolute, 8191 / 16383.0, 0}},
      {0xE1, 0x7F, 0x7F, ControlEvent{"DeckB.Pitch", Type::Absolute, 1.0, 0}},
      {0xE1, 0x00, 0x40, ControlEvent{"DeckB.Pitch", Type::Absolute, 8192 / 16383.0, 0}},
      {0xB0, 16, 1, ControlEvent{"DeckA.Jog", Type::Relative, 0, 1}},
      {0xB0, 16, 127, ControlEvent{"DeckA.Jog", Type::Relative, 0, -1}},
      {0xB0, 16, 5, ControlEvent{"DeckA.Jog", Type::Relative, 0, 5}},
      {0xB1, 16, 65, ControlEvent{"DeckB.Jog", Type::Relative, 0, 1}},
      {0xB1, 16, 60, ControlEvent{"DeckB.Jog", Type::Relative, 0, -4}},
      {0x90, 11, 100, ControlEvent{"DeckA.Play", Type::Press, 0, 0}},
      {0x90, 11, 0, ControlEvent{"DeckA.Play", Type::Release, 0, 0}},  // note on, velocity 0
      {0x80, 11, 64, ControlEvent{"DeckA.Play", Type::Release, 0, 0}},
      {0x90, 12, 100, std::nullopt},
      {0xB0, 9, 100, std::nullopt},
      {0xC0, 8, 0, std::nullopt},  // program change
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message()
                 << std::hex << int(c.status) << " " << std::dec << int(c.d1) << " " << int(c.d2));
    EXPECT_EQ(map.Feed(c.status, c.d1, c.d2), c.event);
  }
}

TEST(ControllerMapTest, BindingReplacesClashesAndLearnMakesBindings) {
  ControllerMap map;
  map.Bind({"DeckA.Volume", Kind::ControlChange, 0, 39});
  map.Bind({"DeckA.Pitch", Kind::ControlChange14, 0, 7});  // its LSB is controller 39
  map.Bind({"DeckA.Pitch", Kind::ControlChange14, 0, 8});  // the control moves
  map.Bind({"DeckB.Play", Kind::Note, 0, 8});              // a note is another message
  ASSERT_EQ(map.Bindings().size(), 2u);
  EXPECT_EQ(map.Bindings()[0].number, 8);
  // A lamp on the button's own note stands beside the button; lamps replace lamps only.
  map.Bind({"DeckB.Play", Kind::LampNote, 0, 8});
  ASSERT_EQ(map.Bindings().size(), 3u);
  map.Bind({"DeckB.Cue", Kind::LampNote, 0, 8});  // the same message: the Play lamp goes
  ASSERT_EQ(map.Bindings().size(), 3u);
  EXPECT_EQ(map.Find("DeckB.Play", true), nullptr);
  map.Bind({"DeckB.Play", Kind::LampControlChange, 0, 8});
  ASSERT_EQ(map.Bindings().size(), 4u);
  EXPECT_EQ(map.Find("DeckB.Play")->kind, Kind::Note);
  EXPECT_EQ(map.Find("DeckB.Play", true)->kind, Kind::LampControlChange);
  map.Unbind("DeckB.Play");
  EXPECT_EQ(map.Find("DeckB.Play"), nullptr);
  EXPECT_NE(map.Find("DeckB.Play", true), nullptr);

  using As = ControllerMap::LearnAs;
  struct Case {
    As as;
    uint8_t status, d1, d2;
    std::optional<Binding> binding;
  };
  const Case cases[] = {
      {As::Absolute, 0x92, 30, 100, Binding{"X", Kind::Note, 2, 30}},
      {As::Fine, 0xB3, 5, 1, Binding{"X", Kind::ControlChange14, 3, 5}},
      {As::Fine, 0xB3, 50, 1, Binding{"X", Kind::ControlChange, 3, 50}},  // no 14-bit pair there
      {As::Absolute, 0xE0, 17, 64, Binding{"X", Kind::PitchBend, 0, 0}},
      {As::Absolute, 0xF8, 0, 0, std::nullopt},
      {As::Relative, 0xB0, 16, 1, Binding{"X", Kind::RelativeTwos, 0, 16}},
      {As::Relative, 0xB0, 16, 127, Binding{"X", Kind::RelativeTwos, 0, 16}},
      {As::Relative, 0xB0, 16, 63, Binding{"X", Kind::RelativeOffset64, 0, 16}},
      {As::Relative, 0xB0, 16, 66, Binding{"X", Kind::RelativeOffset64, 0, 16}},
      {As::Lamp, 0x91, 11, 127, Binding{"X", Kind::LampNote, 1, 11}},
      {As::Lamp, 0x81, 11, 0, Binding{"X", Kind::LampNote, 1, 11}},
      {As::Lamp, 0xB1, 70, 127, Binding{"X", Kind::LampControlChange, 1, 70}},
      {As::Lamp, 0xE0, 0, 64, std::nullopt},  // a pitch fader has no lamp
  };
  for (const Case& c : cases)
    EXPECT_EQ(ControllerMap::Learn("X", c.as, c.status, c.d1, c.d2), c.binding)
        << int(c.as) << " " << std::hex << int(c.status) << " " << std::dec << int(c.d1);
}

TEST(ControllerMapTest, LampMessagesCarryTheirValues) {
  using Bytes = std::array<uint8_t, 3>;
  const Binding note{"L", Kind::LampNote, 2, 11};
  const Binding cc{"L", Kind::LampControlChange, 15, 70, 5, 1};
  EXPECT_EQ(ControllerMap::LampMessage(note, true), (Bytes{0x92, 11, 127}));
  EXPECT_EQ(ControllerMap::LampMessage(note, false), (Bytes{0x92, 11, 0}));  // a note-off
  EXPECT_EQ(ControllerMap::LampMessage(cc, true), (Bytes{0xBF, 70, 5}));
  EXPECT_EQ(ControllerMap::LampMessage(cc, false), (Bytes{0xBF, 70, 1}));
}

TEST(SoftTakeoverTest, FaderFollowsOnlyOnceItReachedTheScreen) {
  SoftTakeover t;
  const double screen = 0.6;
  // The hardware starts at the bottom and sweeps up: nothing moves until it gets there.
  std::vector<double> applied;
  for (int v = 0; v <= 127; ++v)
    if (auto x = t.Move(v / 127.0, applied.empty() ? screen : applied.back()))
      applied.push_back(*x);
  ASSERT_FALSE(applied.empty());
  EXPECT_NEAR(applied.front(), screen, SoftTakeover::kCatch);
  EXPECT_DOUBLE_EQ(applied.back(), 1.0);

  // A jump past the value (a fast move) takes over too; moving the control by mouse lets go.
  t.Release();
  EXPECT_FALSE(t.Move(0.1, 0.5));
  EXPECT_EQ(t.Move(0.9, 0.5), 0.9);
  t.Release();
  EXPECT_FALSE(t.Engaged());
}

}  // namespace
}  // namespace vx::midi
