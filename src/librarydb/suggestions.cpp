/*
 * Builds one SQL query that filters the collection by loudness, session history and tempo at three
 * speeds, and also by compatible keys when the deck's key is known, binding every value as a
 * parameter. Each row found is then given the pitch change to its nearest tempo and a text reason.
 * The list is ordered by a weighted cost and cut to rules.limit.
 */
#include "librarydb/suggestions.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "analysis/track_analysis.h"
#include "librarydb/sql.h"

namespace vx {

std::vector<Suggestion> SuggestFor(LibraryDb& db, const CollectionTrack& playing,
                                   const SuggestionRules& rules) {
  std::vector<Suggestion> out;
  if (!playing.analysed || playing.bpm <= 0) return out;
  // A pitch range of 8 % gives 0.08; a negative range counts as none.
  const double range = std::max(0.0, rules.pitchRangePercent) / 100;
  std::vector<int> keys;
  for (int k = 0; k < 24; ++k)
    if (playing.key < 0 || analysis::KeysCompatible(playing.key, k)) keys.push_back(k);
  std::string sql = std::string("SELECT ") + kTrackColumns +
                    " FROM collection c JOIN tracks t ON t.path = c.path WHERE c.missing = 0 "
                    "AND c.id <> ?1 AND t.bpm > 0 AND abs(t.loudness_lufs - ?2) <= ?3 AND "
                    "c.id NOT IN (SELECT track_id FROM history WHERE session_id = ?4) AND (";
  // The candidate's tempo, pitched within the range, reaches the deck's; or at half or double.
  for (int i = 0; i < 3; ++i)
    sql +=
        std::string(i ? " OR " : "") + "t.bpm * ?" + std::to_string(5 + i) + " BETWEEN ?8 AND ?9";
  sql += ")";
  if (playing.key >= 0) {
    sql += " AND t.musical_key IN (";
    for (size_t i = 0; i < keys.size(); ++i) sql += (i ? ", ?" : "?") + std::to_string(10 + i);
    sql += ")";
  }
  {
    auto l = db.Lock();
    sql::Statement s(l.db(), sql);
    s.Bind(1, playing.id);
    s.Bind(2, playing.loudnessLufs);
    s.Bind(3, rules.loudnessLu);
    s.Bind(4, rules.sessionId);
    s.Bind(5, 1.0);
    s.Bind(6, 0.5);
    s.Bind(7, 2.0);
    // The candidate's scaled tempo must land where the deck's pitch can reach: for 120 BPM and 8
    // %, that is 120/1.08 = 111.1 to 120/0.92 = 130.4; the range is capped at 0.99 so the divisor
    // stays positive.
    s.Bind(8, playing.bpm / (1 + range));
    s.Bind(9, playing.bpm / (1 - std::min(range, 0.99)));
    for (size_t i = 0; i < keys.size() && playing.key >= 0; ++i)
      s.Bind(static_cast<int>(10 + i), keys[i]);
    while (s.Step() == SQLITE_ROW) out.push_back({ReadTrack(s.get()), 0, ""});
  }
  for (auto& sg : out) {
    // The nearest of the three tempos.
    double best = HUGE_VAL;
    for (const double scale : {1.0, 0.5, 2.0}) {
      // For 120 BPM on the deck and a 64 BPM candidate, scale 2 gives 120/128 - 1 = -0.0625, the
      // smallest of the three, so pitchPercent is -6.25.
      const double change = playing.bpm / (sg.track.bpm * scale) - 1;
      if (std::fabs(change) < std::fabs(best)) best = change;
    }
    sg.pitchPercent = best * 100;
    char text[64];
    std::snprintf(text, sizeof text, "%s->%s, %+.1f %%", analysis::CamelotCode(playing.key).c_str(),
                  analysis::CamelotCode(sg.track.key).c_str(), sg.pitchPercent);
    // Without a key, only the part after the first space is kept, e.g. "+2.1 %".
    sg.reason = playing.key >= 0 ? text : std::string(text).substr(std::string(text).find(' ') + 1);
  }
  // The same key before a neighbour, then the least pitch change, then the closest loudness.
  auto cost = [&](const Suggestion& s) {
    // E.g. the same key, 2 % of pitch and 2 LU apart cost 0 + 1 + 0.5 = 1.5; stable_sort keeps the
    // query's order among equal costs.
    return (s.track.key == playing.key ? 0.0 : 1.0) + std::fabs(s.pitchPercent) / 2 +
           std::fabs(s.track.loudnessLufs - playing.loudnessLufs) / 4;
  };
  std::stable_sort(out.begin(), out.end(),
                   [&](const Suggestion& a, const Suggestion& b) { return cost(a) < cost(b); });
  if (out.size() > rules.limit) out.resize(rules.limit);
  return out;
}

}  // namespace vx
