/*
 * Holds one deck's beats on another's: BeatsOf picks the beat layout a deck counts, MatchTempo
 * chooses the follower's speed and octave ratio, and Engage stores both streams and starts a timer
 * that calls Tick every kTickMs. Tick follows the leader's speed and, while both decks play, bends
 * the follower's speed by its phase error from PhaseError, limited to kMaxNudge. The speed Tick
 * last set is remembered; any other speed seen on the follower releases the sync and fires
 * OnReleased. Streams must stay open until Release.
 */
#include "sync/beat_sync.h"

#include <algorithm>
#include <cmath>

#include "engine/soundengine.h"

namespace vx::sync {

double Beats::BeatAt(double seconds) const {
  if (beats.size() < 2) return period > 0 ? (seconds - firstBeat) / period : 0.0;
  // Between two listed beats the count runs evenly; before the first and after the last it goes
  // on at the edge beat's period.
  auto next = std::upper_bound(beats.begin(), beats.end(), seconds);
  // Example with beats {10, 10.5, 11}: 10.75 s finds 11 at index 2, so i = 1 and the count is 1.5;
  // 12 s clamps i to 1 and gives 3; 9 s gives i = 0 and -2.
  size_t i = next == beats.begin() ? 0 : static_cast<size_t>(next - beats.begin()) - 1;
  i = std::min(i, beats.size() - 2);
  return static_cast<double>(i) + (seconds - beats[i]) / (beats[i + 1] - beats[i]);
}

Beats BeatsOf(const analysis::BeatGrid* grid, double factsBpm) {
  Beats b;
  const bool analysed = grid && grid->bpm > 0 && grid->period > 0;
  // A facts tempo within 0.005 of the analysed one counts as the analysed tempo itself, so it
  // keeps the drifting beat list.
  const bool ownTempo = factsBpm > 0 && !(analysed && std::abs(factsBpm - grid->bpm) < 0.005);
  if (ownTempo) {
    b.bpm = factsBpm;
    b.period = 60.0 / factsBpm;
  } else if (analysed) {
    b.bpm = grid->bpm;
    b.period = grid->period;
    // The beat list is taken only when the grid drifts and only at the analysed tempo; a typed or
    // tapped tempo runs on period alone.
    if (grid->drifting) b.beats = grid->beats;
  }
  if (analysed) b.firstBeat = grid->firstBeat;
  return b;
}

std::optional<TempoMatch> MatchTempo(double leaderBpm, double leaderSpeed, double followerBpm,
                                     double maxDeviation) {
  if (!(leaderBpm > 0) || !(followerBpm > 0) || !(leaderSpeed > 0)) return std::nullopt;
  const double target = leaderBpm * leaderSpeed;
  std::optional<TempoMatch> best;
  for (double ratio : {1.0, 2.0, 0.5}) {
    const double speed = target / (followerBpm * ratio);
    // Example: leader 140 BPM at speed 1, follower 70 BPM: ratio 1 needs speed 2 and ratio 0.5
    // needs 4, both out of range, while ratio 2 needs exactly 1, so beatRatio is 2.
    if (std::abs(speed - 1) > maxDeviation + 1e-9) continue;
    // A later ratio must be closer by more than 1e-9, so on ties the order 1, 2, 0.5 decides.
    if (!best || std::abs(speed - 1) < std::abs(best->speed - 1) - 1e-9)
      best = TempoMatch{speed, ratio};
  }
  return best;
}

double PhaseError(double leaderBeat, double followerBeat, double beatRatio) {
  const double d = followerBeat * beatRatio - leaderBeat;
  // Folds the difference to the nearest beat: 0.7 gives -0.3, 0.5 gives -0.5, -0.5 stays -0.5.
  return d - std::floor(d + 0.5);
}

const char* SyncResultText(SyncResult result) {
  switch (result) {
    case SyncResult::Engaged:
      return "engaged";
    case SyncResult::NoTempo:
      return "no-tempo";
    case SyncResult::LeaderNoTempo:
      return "leader-no-tempo";
    case SyncResult::OutOfRange:
      return "out-of-range";
    case SyncResult::NotLoaded:
      return "not-loaded";
  }
  return "";
}

BeatSync::BeatSync(Clock& clock)
    : timer_(std::make_unique<UiTimer>([this] { Tick(); }, std::chrono::milliseconds(kTickMs),
                                       clock)) {}

BeatSync::~BeatSync() {
  // Stops the timer first so that no tick runs while the object is being torn down.
  timer_->setEnabled(false);
}

bool BeatSync::Playing(TVxSound& s) const {
  const uint16_t st = s.GetState();
  // Seeking or busy streams count as not playing, so their cursors are not used for phase.
  return (st & stPlaying) && (st & stReady) && !(st & (stSeekFwd | stSeekRev | stBusy));
}

SyncResult BeatSync::Engage(TVxSound& leader, Beats leaderBeats, TVxSound& follower,
                            Beats followerBeats, double maxDeviation) {
  Release();
  if ((leader.GetState() & stClosed) || (follower.GetState() & stClosed))
    return SyncResult::NotLoaded;
  if (!followerBeats.Known()) return SyncResult::NoTempo;
  if (!leaderBeats.Known()) return SyncResult::LeaderNoTempo;
  // The tempos come from the periods, which are finer than the bpm fields.
  const auto match = MatchTempo(60.0 / leaderBeats.period, leader.Speed(),
                                60.0 / followerBeats.period, maxDeviation);
  if (!match) return SyncResult::OutOfRange;
  leader_ = &leader;
  follower_ = &follower;
  leaderBeats_ = std::move(leaderBeats);
  followerBeats_ = std::move(followerBeats);
  maxDeviation_ = maxDeviation;
  beatRatio_ = match->beatRatio;
  follower.SetSpeed(match->speed);
  // Read back from the stream, since Tick compares the stream's own value with this one.
  lastSpeed_ = follower.Speed();
  errorMs_ = 0;
  // Runs one step at once, so the first phase correction does not wait for the timer.
  Tick();
  timer_->setEnabled(true);
  return SyncResult::Engaged;
}

void BeatSync::Release() {
  timer_->setEnabled(false);
  leader_ = follower_ = nullptr;
  errorMs_ = 0;
}

void BeatSync::Tick() {
  if (!follower_) return;
  if (follower_->Speed() != lastSpeed_) {
    // The DJ moved this deck's pitch: it plays on at that speed, no longer synced.
    Release();
    if (OnReleased) OnReleased();
    return;
  }
  const double leaderSpeed = leader_->Speed();
  // Example: leader period 0.5 s, follower period 0.4 s, ratio 1, leader at speed 1 gives 0.8.
  double speed = leaderSpeed * followerBeats_.period / (leaderBeats_.period * beatRatio_);
  // The leader went where this deck cannot follow: it holds its last speed.
  if (std::abs(speed - 1) > maxDeviation_ + kMaxNudge) return;
  errorMs_ = 0;
  if (Playing(*leader_) && Playing(*follower_)) {
    // Both cursors of one moment: a mixing period that ends between the two reads is seen as
    // the leader's cursor moving, and the reads are taken again.
    double lt = leader_->PlayedSeconds(), ft = 0;
    // At most three tries; if the leader's cursor still moves, the last pair read is used.
    for (int i = 0; i < 3; ++i) {
      ft = follower_->PlayedSeconds();
      const double again = leader_->PlayedSeconds();
      if (again == lt) break;
      lt = again;
    }
    const double beats = PhaseError(leaderBeats_.BeatAt(lt), followerBeats_.BeatAt(ft), beatRatio_);
    const double errorSeconds = beats * leaderBeats_.period / leaderSpeed;
    errorMs_ = errorSeconds * 1000.0;
    // Negative feedback: 2 ms ahead gives -0.01, so speed * 0.99; errors of 8 ms or more hit the 4
    // % limit.
    speed *= 1 + std::clamp(-kGain * errorSeconds, -kMaxNudge, kMaxNudge);
  }
  // A refused speed leaves lastSpeed_ unchanged, so the next tick still sees the follower's own
  // speed.
  if (follower_->SetSpeed(speed)) lastSpeed_ = follower_->Speed();
}

}  // namespace vx::sync
