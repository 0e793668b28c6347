/*
 * Checks SuggestFor, which ranks collection tracks that can follow the playing one by tempo, key
 * and loudness, and gives a reason for each. Ten tracks are stored with analysis; one is played in
 * the session and one is flagged missing. The expected lists show which rows are left out and in
 * what order the rest come.
 */
#include "librarydb/suggestions.h"

#include <gtest/gtest.h>

#include "support/temp_dir.h"

namespace vx {
namespace {

// Finds the key index whose Camelot code matches by trying all 24, or returns -1.
int Key(const std::string& code) {
  for (int k = 0; k < 24; ++k)
    if (analysis::CamelotCode(k) == code) return k;
  return -1;
}

TEST(SuggestionsTest, RanksWhatMixesAndSaysWhy) {
  test::TempDir dir;
  LibraryDb db;
  ASSERT_TRUE(db.Open(dir.file("library.db")));
  Collection c(db);
  struct Row {
    const char* title;
    double bpm;
    const char* key;
    double lufs;
  };
  const Row rows[] = {
      {"Playing", 124, "8A", -9},        {"Same key", 126, "8A", -9},
      {"Next up", 121.5, "9A", -8},      {"Relative", 124, "8B", -10},
      {"Half time", 62.5, "7A", -9},     {"Clashing key", 124, "3B", -9},
      {"Too fast", 140, "8A", -9},       {"Too loud", 124, "8A", -2},
      {"Played already", 124, "8A", -9}, {"Gone", 124, "8A", -9},
  };
  std::vector<CollectionTrack> tracks;
  for (const auto& r : rows) {
    CollectionTrack t;
    t.title = r.title;
    t.path = std::string("/m/") + r.title + ".mp3";
    tracks.push_back(t);
  }
  ASSERT_TRUE(c.PutTracks(tracks));
  for (size_t i = 0; i < tracks.size(); ++i) {
    analysis::TrackAnalysis a;
    a.audioHash = i + 1;
    a.grid.bpm = rows[i].bpm;
    a.key.key = Key(rows[i].key);
    a.loudness.integratedLufs = rows[i].lufs;
    ASSERT_TRUE(db.Store(tracks[i].path, a));
  }
  const int64_t session = c.StartSession(100);
  // A track already played on air in this session, and a missing one, must both drop out.
  ASSERT_TRUE(c.PlayedOnAir(session, tracks[8].id, 0, 110));
  ASSERT_TRUE(c.SetMissing({tracks[9].id}, true));

  const auto playing = c.Track(tracks[0].id);
  SuggestionRules rules;
  rules.sessionId = session;
  const auto s = SuggestFor(db, *playing, rules);
  std::vector<std::string> titles, reasons;
  for (const auto& x : s) {
    titles.push_back(x.track.title);
    reasons.push_back(x.reason);
  }
  EXPECT_EQ(titles, (std::vector<std::string>{"Same key", "Relative", "Half time", "Next up"}));
  // Each reason gives the key move and the pitch change needed. 124 against 126 needs 124/126-1,
  // about -1.6 %, and against 121.5 about +2.1 %. Half time 62.5 doubled to 125 needs -0.8 %.
  EXPECT_EQ(reasons, (std::vector<std::string>{"8A->8A, -1.6 %", "8A->8B, +0.0 %", "8A->7A, -0.8 %",
                                               "8A->9A, +2.1 %"}));
  // A narrower range leaves out what needs more pitch.
  rules.pitchRangePercent = 1;
  // At 1 % only Relative (0 %) and Half time (-0.8 %) still fit.
  EXPECT_EQ(SuggestFor(db, *playing, rules).size(), 2u);
  // Without a tempo there is nothing to match.
  CollectionTrack unknown;
  // A default-constructed track has no stored analysis, so it has no tempo.
  EXPECT_TRUE(SuggestFor(db, unknown).empty());
}

}  // namespace
}  // namespace vx
