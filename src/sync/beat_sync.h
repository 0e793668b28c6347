// Beat sync: a deck (the follower) plays at the tempo of the other deck (the leader) with its
// beats on the leader's beats, and stays there while the leader's speed moves, until it is let
// go or someone else changes the follower's speed.
// Threads: every call on the thread that runs the streams' operations (the user-interface
// thread in the program, the render's thread in vxtool); the streams' positions and speeds are
// read without their locks, so a tick never waits for a fill thread.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "analysis/track_analysis.h"
#include "platform/ui_timer.h"

namespace vx {
class TVxSound;
}

namespace vx::sync {

// Where a track's beats fall, in seconds of its decoded audio at its own speed.
struct Beats {
  double bpm = 0;             // the tempo the deck counts; 0: none known
  double period = 0;          // seconds per beat (finer than the tempo's two decimals)
  double firstBeat = 0;       // one beat of the grid
  std::vector<double> beats;  // every beat of a drifting track; empty: the grid alone

  bool Known() const { return bpm > 0 && period > 0; }
  // The beat count at a track time: whole numbers on the beats, fractions between them.
  double BeatAt(double seconds) const;
};

// The beats a deck counts: the analysis' grid, at the tempo of the facts when the DJ tapped or
// typed one (`factsBpm` > 0 and not the analysed tempo the facts were filled with), else at the
// analysed tempo. The analysed phase holds either way.
Beats BeatsOf(const analysis::BeatGrid* grid, double factsBpm);

// The follower's speed that puts it on the leader's tempo, with the tempo folded by octaves to
// the ratio nearest the follower's own speed (a 70 BPM track follows 140 at one beat for two):
// `beatRatio` is leader beats per follower beat (0.5, 1 or 2). None when the speed needed lies
// beyond `maxDeviation` (0.08 for a pitch span of 8 %).
struct TempoMatch {
  double speed = 1;
  double beatRatio = 1;
};
std::optional<TempoMatch> MatchTempo(double leaderBpm, double leaderSpeed, double followerBpm,
                                     double maxDeviation);

// The follower's phase against the leader's in leader beats, in [-0.5, 0.5): positive when the
// follower is ahead.
double PhaseError(double leaderBeat, double followerBeat, double beatRatio);

enum class SyncResult { Engaged, NoTempo, LeaderNoTempo, OutOfRange, NotLoaded };
// One word per result for logs: "engaged", "no-tempo", "leader-no-tempo", "out-of-range",
// "not-loaded".
const char* SyncResultText(SyncResult result);

class BeatSync {
 public:
  // How often the follower is steered, the most the phase may bend its speed, and how hard
  // (speed change per second of phase error).
  static constexpr int kTickMs = 10;
  static constexpr double kMaxNudge = 0.04;
  static constexpr double kGain = 5.0;

  explicit BeatSync(Clock& clock = Clock::current());
  ~BeatSync();
  BeatSync(const BeatSync&) = delete;
  BeatSync& operator=(const BeatSync&) = delete;

  // Puts the follower on the leader's tempo now and keeps it on the leader's beats. Both streams
  // must outlive the engagement (Release before closing either).
  SyncResult Engage(TVxSound& leader, Beats leaderBeats, TVxSound& follower, Beats followerBeats,
                    double maxDeviation);
  void Release();
  bool Engaged() const { return follower_ != nullptr; }
  const TVxSound* Leader() const { return leader_; }
  // One steering step (the timer runs it every kTickMs while engaged).
  void Tick();
  // The phase error of the last step, in milliseconds of the leader's time (0 while either deck
  // is not playing).
  double ErrorMs() const { return errorMs_; }
  // Called when sync lets go by itself (the follower's speed was changed from elsewhere).
  std::function<void()> OnReleased;

 private:
  bool Playing(TVxSound& s) const;

  TVxSound* leader_ = nullptr;
  TVxSound* follower_ = nullptr;
  Beats leaderBeats_, followerBeats_;
  double maxDeviation_ = 0.08;
  double beatRatio_ = 1;  // chosen when engaged, kept while the leader's speed moves
  double lastSpeed_ = 0;  // what this gave the follower; anything else is someone else's move
  double errorMs_ = 0;
  std::unique_ptr<UiTimer> timer_;
};

}  // namespace vx::sync
