#include "sync/beat_sync.h"

#include <gtest/gtest.h>

namespace vx::sync {
namespace {

TEST(BeatsTest, CountsBeatsOnTheGridAndBetweenListedBeats) {
  const Beats grid{120, 0.5, 0.25, {}};
  EXPECT_DOUBLE_EQ(grid.BeatAt(0.25), 0);
  EXPECT_DOUBLE_EQ(grid.BeatAt(1.5), 2.5);
  EXPECT_DOUBLE_EQ(grid.BeatAt(0), -0.5);
  // A drummer slowing down: the count follows the listed beats and goes on at the edge periods.
  const Beats live{100, 0.6, 1.0, {1.0, 1.5, 2.1, 2.8}};
  EXPECT_DOUBLE_EQ(live.BeatAt(1.8), 1.5);
  EXPECT_DOUBLE_EQ(live.BeatAt(2.45), 2.5);
  EXPECT_DOUBLE_EQ(live.BeatAt(0.75), -0.5);
  EXPECT_DOUBLE_EQ(live.BeatAt(3.15), 3.5);
}

TEST(BeatsTest, ATempoTheDjSetWinsOverTheAnalysedOneAndThePhaseStays) {
  analysis::BeatGrid grid;
  grid.bpm = 124.0;
  grid.period = 60.0 / 124.002;
  grid.firstBeat = 0.31;
  grid.drifting = true;
  grid.beats = {0.31, 0.79, 1.28};
  struct Case {
    const analysis::BeatGrid* grid;
    double facts;
    double bpm, period, first;
    size_t beats;
  } cases[] = {
      {&grid, 0, 124.0, grid.period, 0.31, 3},      // analysed only
      {&grid, 124.0, 124.0, grid.period, 0.31, 3},  // the facts hold the analysed tempo
      {&grid, 125.5, 125.5, 60 / 125.5, 0.31, 0},   // tapped: its own tempo, the grid's phase
      {nullptr, 98.0, 98.0, 60 / 98.0, 0, 0},       // typed, never analysed
      {nullptr, 0, 0, 0, 0, 0},                     // nothing known
  };
  for (const auto& c : cases) {
    const Beats b = BeatsOf(c.grid, c.facts);
    EXPECT_DOUBLE_EQ(b.bpm, c.bpm) << c.facts;
    EXPECT_DOUBLE_EQ(b.period, c.period) << c.facts;
    EXPECT_DOUBLE_EQ(b.firstBeat, c.first) << c.facts;
    EXPECT_EQ(b.beats.size(), c.beats) << c.facts;
    EXPECT_EQ(b.Known(), c.bpm > 0);
  }
}

TEST(MatchTempoTest, FoldsOctavesAndRefusesWhatThePitchCannotReach) {
  struct Case {
    double leader, leaderSpeed, follower, span;
    std::optional<double> speed, ratio;
  } cases[] = {
      {126, 1.0, 120, 0.08, 1.05, 1},
      {120, 1.04, 126, 0.08, 120 * 1.04 / 126, 1},
      {140, 1.0, 72, 0.08, 140 / 144.0, 2},  // a half-tempo track follows one beat for two
      {87, 1.0, 172, 0.08, 174 / 172.0, 0.5},
      {140, 1.0, 120, 0.08, std::nullopt, std::nullopt},  // 16.7 % away
      {140, 1.0, 120, 0.24, 140 / 120.0, 1},
      {0, 1.0, 120, 0.08, std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) {
    const auto m = MatchTempo(c.leader, c.leaderSpeed, c.follower, c.span);
    ASSERT_EQ(m.has_value(), c.speed.has_value()) << c.leader << " " << c.follower;
    if (!m) continue;
    EXPECT_NEAR(m->speed, *c.speed, 1e-12) << c.leader << " " << c.follower;
    EXPECT_EQ(m->beatRatio, *c.ratio);
  }
}

TEST(PhaseErrorTest, WrapsToTheNearestBeat) {
  EXPECT_NEAR(PhaseError(10.0, 3.1, 1), 0.1, 1e-12);
  EXPECT_NEAR(PhaseError(10.9, 3.0, 1), 0.1, 1e-12);  // ahead of the next beat
  EXPECT_NEAR(PhaseError(10.2, 7.9, 1), -0.3, 1e-12);
  EXPECT_NEAR(PhaseError(10.5, 5.0, 1), -0.5, 1e-12);   // half a beat goes back
  EXPECT_NEAR(PhaseError(21.0, 10.55, 2), 0.1, 1e-12);  // one follower beat for two
}

}  // namespace
}  // namespace vx::sync
