/*
 * Checks that a parsed TrackQuery selects the same tracks when run as SQL through FindTracks as
 * when matched in memory with Matches, over a fixed seven-track library. The fixture writes each
 * row's tags, rating and on-air plays, plus a stored analysis for rows with a tempo, then loads
 * every track with an empty query. Each case also fixes how many parts of the query are reported
 * as unreadable, and checks that no query text shows up quoted in the SQL. A separate test pins
 * the wording and positions of those reports.
 */
#include "librarydb/track_query.h"

#include <gtest/gtest.h>

#include <set>

#include "support/temp_dir.h"

namespace vx {
namespace {

using Titles = std::set<std::string>;

// Finds the Camelot index whose code equals the text by trying all 24 indices in turn. It returns
// -1 when none matches. Only rows with a tempo reach it, so the empty key text of untempoed rows
// is never looked up.
int Key(const std::string& code) {
  for (int k = 0; k < 24; ++k)
    if (analysis::CamelotCode(k) == code) return k;
  return -1;
}

// Row i of kRows becomes tracks[i] in SetUp, so the two orders must stay the same.
struct Row {
  const char* title;
  const char* artist;
  const char* genre;
  const char* path;
  double bpm;  // 0: not analysed
  const char* key;
  // year 0 stands for no year; played is the number of on-air plays recorded for the row.
  int year, rating, played;
};

// The rows carry the cases the queries probe: 62.5 and 250 are half and double of 125, "Ana" is an
// artist while "Ana Remix" is a title, and % and _ appear in a title and an artist. A folder name
// appears only in a path.
const Row kRows[] = {
    {"Deep One", "Ana", "House", "/m/a.mp3", 124, "8A", 2019, 4, 0},
    {"Peak Time", "Bob Stone", "Techno", "/m/b.mp3", 128, "9A", 2021, 5, 3},
    {"Slow Jam", "Cee", "Hip Hop", "/m/c.flac", 62.5, "8B", 2010, 2, 1},
    {"Double Time", "Dee", "Drum & Bass", "/m/dnb/d.mp3", 250, "3A", 1999, 0, 0},
    {"No Tempo", "Eve", "House", "/m/e.mp3", 0, "", 0, 3, 0},
    {"100% Pure", "Fay_x", "", "/m/f.mp3", 0, "", 0, 0, 0},
    {"Ana Remix", "Gus", "", "/m/g.mp3", 0, "", 0, 0, 0},
};

class TrackQueryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(db_.Open(dir_.file("library.db")));
    Collection c(db_);
    std::vector<CollectionTrack> tracks;
    for (const auto& r : kRows) {
      CollectionTrack t;
      t.title = r.title;
      t.artist = r.artist;
      t.genre = r.genre;
      t.path = r.path;
      t.year = r.year;
      tracks.push_back(t);
    }
    // The loop below reads tracks[i].id, so it depends on PutTracks setting ids in this vector.
    ASSERT_TRUE(c.PutTracks(tracks));
    for (size_t i = 0; i < tracks.size(); ++i) {
      const Row& r = kRows[i];
      ASSERT_TRUE(c.SetRating(tracks[i].id, r.rating));
      // Each track gets its own session, and every play of it is logged there.
      const int64_t session = c.StartSession(1);
      for (int p = 0; p < r.played; ++p) ASSERT_TRUE(c.PlayedOnAir(session, tracks[i].id, 0, 5));
      // Rows with bpm 0 get no analysis, so they have neither tempo nor key; bpm and key filters
      // must leave them out.
      if (r.bpm == 0) continue;
      analysis::TrackAnalysis a;
      // Each analysis gets a different hash (1 to 7 by row).
      a.audioHash = i + 1;
      a.grid.bpm = r.bpm;
      a.key.key = Key(r.key);
      ASSERT_TRUE(db_.Store(r.path, a));
    }
    // all_ is the whole library, against which Matches is checked in memory; it must hold all
    // seven rows or every in-memory comparison is off.
    all_ = FindTracks(db_, TrackQuery::Parse(""));
    ASSERT_EQ(all_.size(), std::size(kRows));
  }

  test::TempDir dir_;
  LibraryDb db_;
  std::vector<CollectionTrack> all_;
};

TEST_F(TrackQueryTest, FindsInTheDatabaseWhatItMatchesInMemory) {
  const Titles everything = {"Deep One", "Peak Time", "Slow Jam", "Double Time",
                             "No Tempo", "100% Pure", "Ana Remix"};
  // Returns every title except those given, for negated filters.
  auto allBut = [&](Titles out) {
    Titles t;
    for (const auto& x : everything)
      if (!out.count(x)) t.insert(x);
    return t;
  };
  struct Case {
    const char* query;
    Titles titles;
    // Number of parse problems the query must report; most cases have none.
    size_t problems = 0;
  };
  const Case cases[] = {
      {"", everything},
      {"   ", everything},
      {"ana", {"Deep One", "Ana Remix"}},
      {"ANA", {"Deep One", "Ana Remix"}},
      {"artist:ana", {"Deep One"}},
      {"title:ana", {"Ana Remix"}},
      {"artist:\"bob stone\"", {"Peak Time"}},
      {"\"peak time\"", {"Peak Time"}},
      {"peak stone", {"Peak Time"}},
      {"bpm:120-128", {"Deep One", "Peak Time"}},
      {"bpm:128-120", {"Deep One", "Peak Time"}},
      {"bpm:125", {"Slow Jam", "Double Time"}},  // half and double tempo
      {"bpm:124", {"Deep One"}},
      {"bpm:>=128", {"Peak Time", "Double Time"}},
      {"bpm:<100", {"Slow Jam"}},  // never the tracks without a tempo
      {"key:8A", {"Deep One"}},
      {"key:am", {"Deep One"}},
      {"key:~8A", {"Deep One", "Peak Time", "Slow Jam"}},
      {"year:2010-2019", {"Deep One", "Slow Jam"}},
      {"year:1999", {"Double Time"}},
      {"rating:>=4", {"Deep One", "Peak Time"}},
      {"rating:>4", {"Peak Time"}},
      {"played:0", {"Deep One", "Double Time", "No Tempo", "100% Pure", "Ana Remix"}},
      {"played:>=1", {"Peak Time", "Slow Jam"}},
      {"house -ana", {"No Tempo"}},
      {"-bpm:120-128", allBut({"Deep One", "Peak Time"})},
      {"-key:8A", allBut({"Deep One"})},
      {"techno | hip", {"Peak Time", "Slow Jam"}},
      {"genre:house bpm:120-130 | rating:5", {"Deep One", "Peak Time"}},
      {"| techno |", {"Peak Time"}},
      {"100%", {"100% Pure"}},  // % and _ are letters here, not patterns
      {"fay_x", {"100% Pure"}},
      {"y_x", {"100% Pure"}},
      {"dnb", {"Double Time"}},  // the file name
      {"file:c.flac", {"Slow Jam"}},
      {"-", everything},
      // What cannot be read is reported and the rest searched.
      {"bpm:fast house", {"Deep One", "No Tempo"}, 1},
      {"key:H", everything, 1},
      {"artist:", everything, 1},
      {"mood:dark", {}, 1},
      {"\"open phrase", {}, 1},
      {"rating:>= 4", {}, 1},  // the 4 alone is a word
      {"'; DROP TABLE collection; --", {}},
      // Bytes that are no whole UTF-8 character are left out: LIKE compares characters.
      {"\xaf", everything},
      {"ana\xc3", {"Deep One", "Ana Remix"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.query);
    const TrackQuery q = TrackQuery::Parse(c.query);
    Titles found;
    for (const auto& t : FindTracks(db_, q)) found.insert(t.title);
    EXPECT_EQ(found, c.titles);
    Titles matched;
    for (const auto& t : all_)
      if (q.Matches(t)) matched.insert(t.title);
    EXPECT_EQ(matched, c.titles) << "in memory";
    EXPECT_EQ(q.Problems().size(), c.problems) << q.ProblemText();
    // The first apostrophe in the SQL may only be the start of '\'. Both finds give npos when the
    // SQL has no apostrophe, so query text spliced in as a quoted literal would fail here.
    EXPECT_EQ(q.Sql().find('\''), q.Sql().find("'\\'")) << "query text in the SQL: " << q.Sql();
  }
  // The library still holds all seven rows after every query has run, including the DROP TABLE
  // one.
  EXPECT_EQ(FindTracks(db_, TrackQuery::Parse("")).size(), std::size(kRows));
}

// Positions count characters from 1. In "house bpm:x", "house " takes six characters, so bpm: is
// at 7; in "a \"b" the quote is the third character.
TEST(TrackQueryProblemTest, SaysWhereTheQueryCannotBeRead) {
  EXPECT_EQ(TrackQuery::Parse("house bpm:x").ProblemText(),
            "at 7: bpm: needs a number, a range such as 120-128, or >= 4 and the like");
  EXPECT_EQ(TrackQuery::Parse("a \"b").ProblemText(),
            "at 3: the quote is not closed: searched to the end");
  EXPECT_EQ(TrackQuery::Parse("mood:x").ProblemText(),
            "at 1: 'mood:' is not a filter: searched as a word");
  // A query with no problems gives empty text.
  EXPECT_EQ(TrackQuery::Parse("bpm:120-128 key:~8A").ProblemText(), "");
}

}  // namespace
}  // namespace vx
