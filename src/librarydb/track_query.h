// The search language of the collection. Words match artist, title, album, genre, comment and
// file name; filters narrow: artist: title: album: genre: comment: composer: (a word or a
// "quoted phrase"), bpm:120-128 bpm:125 (also at half and double tempo) bpm:>=120, key:8A
// key:Am key:~8A (the keys that mix with it on the wheel), year:2019 year:2010-2019,
// rating:>=4, played:0 played:>5; "quoted phrases"; -term excludes; a | b for either (terms
// side by side all apply, and bind tighter than |).
// The text becomes a tree that writes SQL with every value bound as a parameter (no text of the
// query is ever part of the SQL) and that matches a track in memory the same way. What cannot be
// read is reported with its place and left out; the rest is searched.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "librarydb/collection.h"

namespace vx {

struct QueryProblem {
  size_t offset = 0;  // byte offset into the query text
  std::string message;
};

class TrackQuery {
 public:
  using Value = std::variant<int64_t, double, std::string>;
  struct Node;

  static TrackQuery Parse(std::string_view text);
  TrackQuery();
  ~TrackQuery();
  TrackQuery(TrackQuery&&) noexcept;
  TrackQuery& operator=(TrackQuery&&) noexcept;

  // A condition on "c" (the collection row) and "t" (its analysis, LEFT JOINed), with a ? for
  // each of Params() in order. "1" when the query is empty.
  const std::string& Sql() const { return sql_; }
  const std::vector<Value>& Params() const { return params_; }
  bool Matches(const CollectionTrack& t) const;
  const std::vector<QueryProblem>& Problems() const { return problems_; }
  // "at 5: ..." for each problem, on one line.
  std::string ProblemText() const;

 private:
  std::unique_ptr<Node> root_;
  std::string sql_ = "1";
  std::vector<Value> params_;
  std::vector<QueryProblem> problems_;
};

// The tracks the query finds (missing ones too), by artist and title; all when limit is 0.
std::vector<CollectionTrack> FindTracks(LibraryDb& db, const TrackQuery& q, size_t limit = 0);

namespace sql {
class Statement;
}
// Binds the query's parameters to `s` from parameter number `first` on.
void BindQuery(sql::Statement& s, const TrackQuery& q, int first = 1);

}  // namespace vx
