// The deck's beat tools from its buttons, heard through the engine: every output frame names the
// track frame it carries, so a seam or a jump is checked to the sample. The tracks are at
// 120 BPM by their facts: a beat is 22 050 frames, the grid starts at frame 0.
#include "config/settings_keys.h"
#include "deck_fixture.h"

namespace vx::test {
namespace {

constexpr int kBeat = 22050;

class DeckBeatsTest : public DeckTest {
 protected:
  void LoadAndPlay(double seconds = 30) {
    deckA->LoadTrack(Track("beats.wav", seconds, [](TVXMP3Info& i) { i.Bpm = 12000; }));
    Click(*deckA, deckA->btnControl);
    ASSERT_TRUE(deckA->State() & stPlaying);
  }
  size_t Captured() const { return output->captured().size() / 2; }
  void PressPad(int k, MouseButton button = MouseButton::Left) {
    deckA->btnControlMouseDown(deckA->btnHotCue[static_cast<size_t>(k - 1)], button, {}, 0, 0);
  }
};

// Where the frames heard do not follow one another: (frame before, frame after).
std::vector<std::pair<int, int>> Seams(const std::vector<int>& heard) {
  std::vector<std::pair<int, int>> seams;
  for (size_t i = 1; i < heard.size(); ++i)
    if (heard[i - 1] >= 0 && heard[i] != heard[i - 1] + 1)
      seams.emplace_back(heard[i - 1], heard[i]);
  return seams;
}

TEST_F(DeckBeatsTest, QuantizeIsOnAtFirstAndRememberedPerDeck) {
  EXPECT_TRUE(deckA->btnQuantize->Down());
  EXPECT_TRUE(deckA->Stream()->Quantize);
  deckA->btnQuantize->SetDown(false);
  Click(*deckA, deckA->btnQuantize);
  EXPECT_FALSE(host->settings.ReadBool(kBeats, "QuantizeA", true));
  deckA->CloseDeck();
  deckA->OpenDeck(device.get(), nullptr);
  EXPECT_FALSE(deckA->btnQuantize->Down());
  EXPECT_FALSE(deckA->Stream()->Quantize);
  deckB->OpenDeck(device.get(), nullptr);
  EXPECT_TRUE(deckB->btnQuantize->Down()) << "deck B keeps its own";
}

// LOOP at 1.2 s: four beats from the beat at or before the point heard, every seam from the
// loop's last frame straight to its first; halved, it keeps the half that plays.
TEST_F(DeckBeatsTest, TheLoopButtonRepeatsFourBeatsToTheSampleAndHalves) {
  LoadAndPlay();
  clock->advance(1200ms);
  Click(*deckA, deckA->btnBeatLoop);
  EXPECT_TRUE(deckA->btnBeatLoop->Down());
  EXPECT_EQ(deckA->lblLoopSize->Caption(), QStringLiteral("4"));
  clock->advance(5000ms);
  const auto seams = Seams(Heard());
  ASSERT_GE(seams.size(), 2u);
  const int start = seams[0].second;
  EXPECT_EQ(start % kBeat, 0) << "the loop starts on a beat";
  EXPECT_LE(start, 1200 * 44100 / 1000);
  for (const auto& [from, to] : seams) {
    EXPECT_EQ(from, start + 4 * kBeat - 1);
    EXPECT_EQ(to, start);
  }
  const size_t halvedAt = Captured();
  Click(*deckA, deckA->btnLoopHalve);
  EXPECT_EQ(deckA->lblLoopSize->Caption(), QStringLiteral("2"));
  clock->advance(3000ms);
  const auto halved = Seams(Heard(halvedAt + 44100 / 2));
  ASSERT_GE(halved.size(), 2u);
  for (const auto& [from, to] : halved) {
    EXPECT_TRUE(to == start || to == start + 2 * kBeat) << to;
    EXPECT_EQ(from, to + 2 * kBeat - 1);
  }
  // Off again: the track runs on from the loop.
  Click(*deckA, deckA->btnBeatLoop);
  EXPECT_FALSE(deckA->btnBeatLoop->Down());
  const size_t offAt = Captured();
  clock->advance(2000ms);
  EXPECT_TRUE(Seams(Heard(offAt + 44100 / 2)).empty());
}

// A pad sets its hot cue on the nearest beat while the deck plays, lights, and later plays
// from it in the beat's phase; a right click clears it.
TEST_F(DeckBeatsTest, HotCuePadsSetOnTheBeatPlayFromItAndClear) {
  LoadAndPlay();
  clock->advance(1300ms);  // about 1.3 s heard: the nearest beat is at 1.5 s
  PressPad(2);
  ASSERT_FALSE(deckA->Stream()->CueIsEmpty(2));
  EXPECT_NEAR(deckA->Stream()->CueSeconds(2) * 44100, 3 * kBeat, 0.5);
  deckA->ShowBeatTools();
  EXPECT_TRUE(deckA->btnHotCue[1]->Down());
  EXPECT_FALSE(deckA->btnHotCue[0]->Down());
  clock->advance(3000ms);
  const size_t goAt = Captured();
  PressPad(2);
  clock->advance(1000ms);
  const auto seams = Seams(Heard(goAt));
  ASSERT_EQ(seams.size(), 1u);
  const auto [from, to] = seams[0];
  EXPECT_LT(to, from);
  EXPECT_EQ((from + 1) % kBeat, to % kBeat) << "the jump keeps the phase of the beat";
  EXPECT_LT(std::abs(to - 3 * kBeat), kBeat / 2) << "near the cue";
  PressPad(2, MouseButton::Right);
  EXPECT_TRUE(deckA->Stream()->CueIsEmpty(2));
  EXPECT_FALSE(deckA->btnHotCue[1]->Down());
}

// A roll held from the ROLL button: on release the track is where it would have been.
TEST_F(DeckBeatsTest, RollFromItsButtonReturnsWhereTheTrackWouldBe) {
  LoadAndPlay();
  for (int i = 0; i < 3; ++i) Click(*deckA, deckA->btnLoopHalve);  // rolls of half a beat
  EXPECT_EQ(deckA->lblLoopSize->Caption(), QStringLiteral("1/2"));
  clock->advance(1000ms);
  const size_t pressAt = Captured();
  deckA->btnControlMouseDown(deckA->btnRoll, MouseButton::Left, {}, 0, 0);
  clock->advance(1700ms);
  deckA->btnControlMouseUp(deckA->btnRoll, MouseButton::Left, {}, 0, 0);
  clock->advance(1000ms);
  const auto heard = Heard(pressAt);
  const auto seams = Seams(heard);
  ASSERT_GE(seams.size(), 3u);
  // The last frame heard is as far into the track from the first as it is into the output.
  EXPECT_EQ(heard.back() - heard.front(), static_cast<int>(heard.size()) - 1);
}

}  // namespace
}  // namespace vx::test
