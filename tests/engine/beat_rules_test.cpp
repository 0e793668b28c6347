// The beat tools' rules on a grid whose beat is a fractional number of frames (128 BPM at
// 44.1 kHz: 20 671.875 frames), where every rounding shows.
#include "engine/beat_rules.h"

#include <gtest/gtest.h>

#include <cmath>

namespace vx::beats {
namespace {

constexpr double kBeat = 44100 * 60.0 / 128;  // 20671.875
// The first beat lies on a fractional frame too: 0.6 + 0.875k is never whole, so no beat falls on
// a whole frame.
constexpr double kFirst = 1234.6;

Grid TestGrid() {
  Grid g;
  g.firstBeat = kFirst;
  g.beatFrames = kBeat;
  g.downbeat = kFirst + kBeat;  // bars begin on the grid's second beat
  return g;
}

TEST(BeatRulesTest, GridFromSecondsCountsBarsFromTheFirstBeat) {
  // A first beat at 0.5 s is frame 22050, and a 60/128 s beat is 20671.875 frames. Bars then start
  // on the first beat, and a zero beat length gives a grid that is not known.
  const Grid g = Grid::FromSeconds(0.5, 60.0 / 128, 44100);
  EXPECT_DOUBLE_EQ(g.beatFrames, kBeat);
  EXPECT_DOUBLE_EQ(g.firstBeat, 22050);
  EXPECT_DOUBLE_EQ(g.downbeat, g.firstBeat);
  EXPECT_FALSE(Grid::FromSeconds(0.5, 0, 44100).Known());
}

TEST(BeatRulesTest, QuantizedActionsLandOnTheNearestBeat) {
  const Grid g = TestGrid();
  struct Case {
    double beat;  // where the action is, in beats of the grid
    bool quantize;
    double lands;  // in beats
  } cases[] = {{10.2, true, 10}, {10.7, true, 11}, {10.2, false, 10.2}, {-0.4, true, 0},
               {-0.6, true, -1}, {3, true, 3},     {999.49, true, 999}, {999.51, true, 1000}};
  // Quantize rounds to the nearest beat on both sides of beat 0 (-0.6 goes to -1) and at high beat
  // numbers. Unquantized actions stay where they are, as does any action on an empty grid.
  for (const auto& c : cases) {
    const double at = Quantized(g, g.FrameOf(c.beat), c.quantize);
    EXPECT_NEAR(g.BeatAt(at), c.lands, 1e-9) << c.beat << " quantize " << c.quantize;
  }
  EXPECT_EQ(Quantized(Grid{}, 777.7, true), 777.7) << "no grid: where it is";
}

TEST(BeatRulesTest, BeatsAroundAPointTakeAPointOnTheBeatAsItsOwn) {
  const Grid g = TestGrid();
  // A point within 0.0001 frame of beat 7 counts as on it from either side. A whole frame off
  // moves to the neighbouring beat.
  EXPECT_DOUBLE_EQ(g.AtOrBefore(g.FrameOf(7) + 0.0001), g.FrameOf(7));
  EXPECT_DOUBLE_EQ(g.AtOrBefore(g.FrameOf(7) - 0.0001), g.FrameOf(7));
  EXPECT_DOUBLE_EQ(g.AtOrBefore(g.FrameOf(7) - 1), g.FrameOf(6));
  EXPECT_DOUBLE_EQ(g.AtOrAfter(g.FrameOf(7) + 1), g.FrameOf(8));
  EXPECT_DOUBLE_EQ(g.AtOrAfter(g.FrameOf(7) + 0.0001), g.FrameOf(7));
}

TEST(BeatRulesTest, JumpsArriveAtTheSamePhaseWholeBeatsAway) {
  const Grid g = TestGrid();
  for (double beats : {1.0, -1.0, 4.0, 32.0, -32.0, 64.0}) {
    for (double from : {100000.0, g.FrameOf(40), g.FrameOf(40.37)}) {
      // The starts are a whole frame, a beat and a point between beats. The target is from + beats
      // × 20671.875 rounded to a whole frame, so the phase may differ by at most half a frame, 0.5
      // / kBeat of a beat.
      const int64_t to = JumpTarget(g, from, beats);
      EXPECT_EQ(to, std::llround(from + beats * kBeat)) << beats << " from " << from;
      double phase = PhaseAt(g, static_cast<double>(to)) - PhaseAt(g, from);
      phase -= std::round(phase);  // 0.99999 and 0 are the same phase
      EXPECT_LE(std::abs(phase), 0.5 / kBeat + 1e-9) << beats << " from " << from;
    }
  }
  // 32 beats of 20671.875 frames are 661500 frames exactly, whatever the start.
  EXPECT_EQ(JumpTarget(g, 5000, 32) - 5000, 661500);
}

TEST(BeatRulesTest, QuantizedJumpsKeepThePhaseOfThePointLeft) {
  const Grid g = TestGrid();
  const double cue = g.FrameOf(100);
  // Leaving at beat 20.25 lands a quarter beat after the cue, and leaving at 20.75 lands a quarter
  // beat before it, the phase taken the short way. With no grid, the cue is used as is.
  EXPECT_DOUBLE_EQ(PhaseKeptTarget(g, g.FrameOf(20.25), cue), cue + 0.25 * kBeat);
  EXPECT_DOUBLE_EQ(PhaseKeptTarget(g, g.FrameOf(20.75), cue), cue - 0.25 * kBeat);
  EXPECT_DOUBLE_EQ(PhaseKeptTarget(Grid{}, 5, cue), cue);
}

TEST(BeatRulesTest, StartsMatchTheOtherDecksPhaseTheNearerWay) {
  const Grid g = TestGrid();
  struct Case {
    // From beat 8 with the other deck at 0.75, the start moves back 0.25 rather than on 0.75. From
    // 8.9 with 0.1 it moves on 0.2 rather than back 0.8. At beat 0 the back way would give frame
    // 1234.6 − 2067.2, below zero, so it goes on to 0.9.
    double startBeat, otherPhase, startsAt;
  } cases[] = {{8, 0.25, 8.25},
               {8, 0.75, 7.75},
               {8.1, 0.1, 8.1},
               {8.9, 0.1, 9.1},
               {0, 0.9, 0.9}};  // not back before the track's first frame
  for (const auto& c : cases) {
    const double to = PhaseMatchedStart(g, g.FrameOf(c.startBeat), c.otherPhase);
    EXPECT_NEAR(g.BeatAt(to), c.startsAt, 1e-9) << c.startBeat << " " << c.otherPhase;
    EXPECT_NEAR(PhaseAt(g, to), c.otherPhase, 1e-9);
  }
}

TEST(BeatRulesTest, LoopSeamsCarryTheRemainderSoAThousandRepeatsStayOnTheGrid) {
  const Grid g = TestGrid();
  for (double beats : {4.0, 1.0 / 32, 0.75, 64.0}) {
    const Loop loop = BeatLoopAt(g, g.FrameOf(12.3), beats, true);
    ASSERT_TRUE(loop.Set());
    int64_t played = 0;
    for (int64_t k = 0; k < 1000; ++k) {
      // Each repeat plays a whole number of frames, the floor or ceiling of the fractional length,
      // so each repeat's rounding is carried into the next.
      const int64_t n = loop.RepeatFrames(k);
      ASSERT_TRUE(n == static_cast<int64_t>(std::floor(loop.length)) ||
                  n == static_cast<int64_t>(std::ceil(loop.length)))
          << beats << " repeat " << k << ": " << n;
      played += n;
    }
    // The 1000th seam against the exact grid: within half a frame, never a drift.
    const double exact = loop.start + 1000 * loop.length;
    // The 1000 repeats, added to the loop's whole start frame, must end within half a frame of
    // start + 1000 × length.
    EXPECT_LE(std::abs(static_cast<double>(loop.StartFrame() + played) - exact), 0.5) << beats;
  }
  // Without the carry a 4-beat loop would lose 0.5 frame a repeat: 500 frames after 1000.
  const Loop four = BeatLoopAt(g, g.FrameOf(12.3), 4, true);
  // Four beats are 82687.5 frames, and Seam(1000) is 82687500, exactly 1000 lengths from the
  // loop's start.
  EXPECT_EQ(four.Seam(1000), 82687500);
}

TEST(BeatRulesTest, BeatLoopsStartOnTheBeatOrSubdivisionHoldingThePoint) {
  const Grid g = TestGrid();
  struct Case {
    double atBeat, beats;
    bool quantize;
    double startBeat;
  } cases[] = {{12.3, 4, true, 12},     {12.3, 4, false, 12.3}, {12.3, 0.25, true, 12.25},
               {12.9, 0.5, true, 12.5}, {12.0, 1, true, 12},    {12.3, 1.0 / 32, true, 12.28125}};
  // A quantized loop starts on the multiple of its own length at or before the point. So 12.9 with
  // half a beat starts at 12.5, not the nearer 13, and 12.3 with 1/32 beat starts at 393/32 =
  // 12.28125. Unquantized loops start at the point.
  for (const auto& c : cases) {
    const Loop loop = BeatLoopAt(g, g.FrameOf(c.atBeat), c.beats, c.quantize);
    EXPECT_NEAR(g.BeatAt(loop.start), c.startBeat, 1e-9) << c.atBeat << " " << c.beats;
    EXPECT_NEAR(loop.length, c.beats * kBeat, 1e-9);
    EXPECT_TRUE(loop.Contains(g.FrameOf(c.atBeat)));
  }
  // Without a grid no beat loop can be set.
  EXPECT_FALSE(BeatLoopAt(Grid{}, 1000, 4, true).Set());
}

TEST(BeatRulesTest, LocateFindsTheRepetitionAcrossRoundedSeams) {
  const Grid g = TestGrid();
  const Loop loop = BeatLoopAt(g, g.FrameOf(3), 0.5, true);  // 10335.9375 frames
  // The seam frame of repeat k is its first frame (into 0). One frame earlier is the last frame of
  // repeat k − 1, whatever that repeat's rounded length.
  for (int64_t k : {0, 1, 2, 15, 999}) {
    const int64_t seam = loop.Seam(k);
    EXPECT_EQ(Locate(loop, seam).repeat, k);
    EXPECT_EQ(Locate(loop, seam).into, 0);
    if (k > 0) {
      EXPECT_EQ(Locate(loop, seam - 1).repeat, k - 1);
      EXPECT_EQ(Locate(loop, seam - 1).into, loop.RepeatFrames(k - 1) - 1);
    }
  }
}

TEST(BeatRulesTest, HalvingKeepsTheHalfHeardAndDoublingTheStart) {
  const Grid g = TestGrid();
  const Loop eight = BeatLoopAt(g, g.FrameOf(16), 8, true);
  struct Case {
    double heardBeat;  // of the track, the loop repeating from beat 16
    double halfStartBeat;
  } cases[] = {{18, 16}, {22, 20}, {16, 16}, {20, 20}, {16 + 8 + 6, 20}, {16 + 16 + 1, 16}};
  // The heard frame may lie in a later pass. Beat 30 is beat 6 of the second pass and keeps the
  // second half (20), and beat 33 is beat 1 of the third pass and keeps the first half (16). A
  // point exactly on beat 20 keeps the second half.
  for (const auto& c : cases) {
    const Loop half = Halved(eight, g.FrameOf(c.heardBeat));
    EXPECT_NEAR(g.BeatAt(half.start), c.halfStartBeat, 1e-9) << c.heardBeat;
    EXPECT_NEAR(half.length, 4 * kBeat, 1e-9);
  }
  // Halving at beat 6 of the loop: the half's seam falls where the whole loop's did.
  const Loop half = Halved(eight, g.FrameOf(22));
  // The half starting at beat 20 ends at beat 24, where the eight-beat loop's first repeat ended,
  // and it matches in whole frames too.
  EXPECT_EQ(half.StartFrame() + half.RepeatFrames(0), eight.StartFrame() + eight.RepeatFrames(0));
  const Loop twice = Doubled(eight);
  // Doubling keeps the start. Moving by −8 beats shifts the start from beat 16 to 8 and keeps the
  // length.
  EXPECT_EQ(twice.start, eight.start);
  EXPECT_NEAR(twice.length, 16 * kBeat, 1e-9);
  const Loop moved = Moved(g, eight, -8);
  EXPECT_NEAR(g.BeatAt(moved.start), 8, 1e-9);
  EXPECT_EQ(moved.length, eight.length);
}

TEST(BeatRulesTest, LoopSizesStepByPowersOfTwoWithinTheirLimits) {
  // Loop sizes are powers of two from 1/32 to 64 beats, and halving and doubling stop at those
  // ends. Sizes below one beat are shown as fractions.
  EXPECT_TRUE(ValidLoopBeats(1.0 / 32));
  EXPECT_TRUE(ValidLoopBeats(64));
  EXPECT_FALSE(ValidLoopBeats(128));
  EXPECT_FALSE(ValidLoopBeats(3));
  EXPECT_FALSE(ValidLoopBeats(1.0 / 64));
  EXPECT_EQ(HalvedBeats(1.0 / 32), 1.0 / 32);
  EXPECT_EQ(DoubledBeats(64), 64);
  EXPECT_EQ(HalvedBeats(4), 2);
  EXPECT_EQ(LoopBeatsText(0.25), "1/4");
  EXPECT_EQ(LoopBeatsText(16), "16");
}

TEST(BeatRulesTest, BarsAndPhrasesCountFromTheDownbeat) {
  const Grid g = TestGrid();  // bar 1 begins on beat 1 of the grid
  struct Case {
    double beat;
    int64_t bar;
    int beatInBar, barsToPhrase;
    bool phraseStart;
  } cases[] = {{1, 1, 1, 8, true},      {1.5, 1, 1, 8, true}, {4, 1, 4, 8, true},
               {5, 2, 1, 7, false},     {33, 9, 1, 8, true},  {67, 17, 3, 8, true},
               {83.2, 21, 3, 4, false}, {0, 0, 4, 1, false},  {-3, 0, 1, 1, false},
               {-31, -7, 1, 8, true}};
  // Bars are four beats from grid beat 1, and phrases are eight bars. Beat 0 is the last beat of
  // bar 0, one bar before a phrase, and bar -7 starts a phrase, eight bars before bar 1.
  // phraseStart holds through the whole first bar, as at beat 67 (bar 17, beat 3).
  for (const auto& c : cases) {
    const BarPlace p = BarAt(g, g.FrameOf(c.beat));
    EXPECT_EQ(p.bar, c.bar) << c.beat;
    EXPECT_EQ(p.beat, c.beatInBar) << c.beat;
    EXPECT_EQ(p.barsToPhrase, c.barsToPhrase) << c.beat;
    EXPECT_EQ(p.phraseStart, c.phraseStart) << c.beat;
  }
  // The text shows bar.beat and the bars to the next phrase, with "bar" singular for one.
  EXPECT_EQ(BarText(BarAt(g, g.FrameOf(83.2))), "bar 21.3, 4 bars to the phrase");
  EXPECT_EQ(BarText(BarAt(g, g.FrameOf(29))), "bar 8.1, 1 bar to the phrase");
}

// Grid edits hold the beat nearest the point heard, and its place in the bar.
TEST(BeatRulesTest, GridEditsKeepTheBeatHeardInItsPlace) {
  const Grid g = TestGrid();             // 128 BPM, bars from beat 1
  const double heard = g.FrameOf(22.2);  // nearest beat 22: beat 2 of bar 6
  struct Case {
    const char* name;
    Grid edited;
    double bpm;
  } cases[] = {{"halve", ScaledTempo(g, 0.5, heard, 44100), 64},
               {"double", ScaledTempo(g, 2, heard, 44100), 256},
               {"faster", WithTempo(g, TempoOf(g, 44100) + 0.01, heard, 44100), 128.01},
               {"slower", WithTempo(g, TempoOf(g, 44100) - 0.01, heard, 44100), 127.99}};
  // Each edit must give its tempo within 1e-9 BPM, keep a beat on FrameOf(22), and keep that
  // beat's place in its bar.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_NEAR(TempoOf(c.edited, 44100), c.bpm, 1e-9);
    EXPECT_NEAR(c.edited.Nearest(g.FrameOf(22)), g.FrameOf(22), 1e-6) << "the beat held";
    EXPECT_EQ(BarAt(c.edited, g.FrameOf(22)).beat, BarAt(g, g.FrameOf(22)).beat);
  }
  // Slower by 0.01 BPM: 32 beats on, the grid lies 16 frames later.
  const Grid slower = WithTempo(g, 127.99, heard, 44100);
  // Beats grow by 128 / 127.99 − 1 = 1/12799, so 32 beats (661500 frames) end 661500 / 12799 ≈
  // 51.7 frames later.
  EXPECT_NEAR(slower.FrameOf(slower.BeatAt(g.FrameOf(22)) + 32) - g.FrameOf(54), 32 * kBeat / 12799,
              1e-6);

  // Shifting by 44.1 frames moves every beat by that much, and each beat keeps its place in the
  // bar.
  const Grid shifted = Shifted(g, 44.1);  // 1 ms later
  EXPECT_NEAR(shifted.Nearest(g.FrameOf(30)), g.FrameOf(30) + 44.1, 1e-6);
  EXPECT_EQ(BarAt(shifted, g.FrameOf(30) + 44.1).beat, BarAt(g, g.FrameOf(30)).beat);

  const Grid later = DownbeatMoved(g, 1);
  // Moving the downbeat by one beat makes grid beat 2 start a bar, without moving any beat.
  EXPECT_EQ(BarAt(later, g.FrameOf(2)).beat, 1) << "bars start a beat later";
  EXPECT_DOUBLE_EQ(later.Nearest(g.FrameOf(7.1)), g.FrameOf(7)) << "the beats stay";

  const double here = g.FrameOf(40.3);
  // DownbeatAt moves the beats so one falls exactly on the point and makes it beat 1 of a bar, as
  // it is four beats later too. The beat length stays the same.
  const Grid down = DownbeatAt(g, here);
  EXPECT_NEAR(down.Nearest(here), here, 1e-6);
  EXPECT_EQ(BarAt(down, here).beat, 1);
  EXPECT_EQ(BarAt(down, here + 4 * kBeat).beat, 1);
  EXPECT_DOUBLE_EQ(down.beatFrames, g.beatFrames);
}

}  // namespace
}  // namespace vx::beats
