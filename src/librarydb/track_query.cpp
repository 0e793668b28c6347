/*
 * Parses a search text into a tree of nodes: words separated by spaces must all match, | separates
 * alternatives, a leading - negates, quotes keep a phrase whole, and name:value applies one
 * filter. Parse builds the tree once and records problems without failing. It then writes the tree
 * as a SQL condition with positional parameters, which FindTracks and BindQuery run, while Matches
 * tests a track in memory against the same tree. The two ways of matching are kept in agreement:
 * they use the same ASCII case folding, the same needle bytes and the same values for tracks
 * without an analysis.
 */
#include "librarydb/track_query.h"

#include <cctype>
#include <cmath>
#include <cstdlib>

#include "analysis/track_analysis.h"
#include "librarydb/sql.h"

namespace vx {

enum class Field { kArtist, kTitle, kAlbum, kGenre, kComment, kComposer, kPath };
enum class Number { kBpm, kYear, kRating, kPlayed };

// children serve kAll, kAny and kNot (one child); a kAll with no children matches everything, and
// a kAny with none matches nothing.
struct TrackQuery::Node {
  enum class Kind { kAll, kAny, kNot, kText, kRange, kKeys } kind = Kind::kAll;
  std::vector<std::unique_ptr<Node>> children;
  std::vector<Field> fields;  // kText
  std::string needle;         // kText, lower case
  Number number = Number::kBpm;
  // An infinite end stands for an open side, as in ">=4".
  double lo = -HUGE_VAL, hi = HUGE_VAL;  // kRange, both ends included
  std::vector<int> keys;                 // kKeys
};

namespace {

using Node = TrackQuery::Node;
using Kind = Node::Kind;

const char* ColumnOf(Field f) {
  switch (f) {
    case Field::kArtist:
      return "c.artist";
    case Field::kTitle:
      return "c.title";
    case Field::kAlbum:
      return "c.album";
    case Field::kGenre:
      return "c.genre";
    case Field::kComment:
      return "c.comment";
    case Field::kComposer:
      return "c.composer";
    case Field::kPath:
      return "c.path";
  }
  return "c.title";
}

// Unknown analyses read as 0 and -1, the same as in memory, so that NOT stays the complement.
const char* ColumnOf(Number n) {
  switch (n) {
    case Number::kBpm:
      // The LEFT JOIN in FindTracks leaves t.bpm NULL for a track with no analysis row; coalesce
      // makes it 0, as NumberOf does.
      return "coalesce(t.bpm, 0)";
    case Number::kYear:
      return "c.year";
    case Number::kRating:
      return "c.rating";
    case Number::kPlayed:
      return "c.play_count";
  }
  return "c.year";
}

const std::string& FieldText(const CollectionTrack& t, Field f) {
  switch (f) {
    case Field::kArtist:
      return t.artist;
    case Field::kTitle:
      return t.title;
    case Field::kAlbum:
      return t.album;
    case Field::kGenre:
      return t.genre;
    case Field::kComment:
      return t.comment;
    case Field::kComposer:
      return t.composer;
    case Field::kPath:
      return t.path;
  }
  return t.title;
}

double NumberOf(const CollectionTrack& t, Number n) {
  switch (n) {
    case Number::kBpm:
      // An unanalysed track reads as 0, whatever its bpm field holds.
      return t.analysed ? t.bpm : 0;
    case Number::kYear:
      return t.year;
    case Number::kRating:
      return t.rating;
    case Number::kPlayed:
      return t.playCount;
  }
  return 0;
}

// SQLite's LIKE folds ASCII letters only; so does the match in memory.
std::string Lower(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

bool Space(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
}

std::unique_ptr<Node> Make(Kind kind) {
  auto n = std::make_unique<Node>();
  n->kind = kind;
  return n;
}

std::unique_ptr<Node> Text(std::vector<Field> fields, std::string_view needle) {
  auto n = Make(Kind::kText);
  n->fields = std::move(fields);
  // SQLite's LIKE ends a pattern at a NUL and compares characters, not bytes: what is not whole
  // UTF-8 characters is left out of the search, so that both ways of matching agree.
  const std::string lower = Lower(needle);
  // Walks the lower-cased needle one UTF-8 character at a time; a byte that does not start a whole
  // character, NUL included, is skipped on its own, e.g. "caf" followed by a lone lead byte keeps
  // only "caf".
  for (size_t i = 0; i < lower.size();) {
    const auto c = static_cast<unsigned char>(lower[i]);
    // The length comes from the lead byte's high bits: 0xxxxxxx gives 1, 110xxxxx gives 2,
    // 1110xxxx gives 3 and 11110xxx gives 4; anything else gives 0.
    const size_t len = c < 0x80         ? 1
                       : (c >> 5) == 6  ? 2
                       : (c >> 4) == 14 ? 3
                       : (c >> 3) == 30 ? 4
                                        : 0;
    bool whole = len > 0 && i + len <= lower.size() && c != 0;
    // Every following byte must be a continuation byte, 10xxxxxx.
    for (size_t k = 1; whole && k < len; ++k)
      whole = (static_cast<unsigned char>(lower[i + k]) & 0xc0) == 0x80;
    if (whole) n->needle.append(lower, i, len);
    i += whole ? len : 1;
  }
  return n;
}

std::unique_ptr<Node> Range(Number number, double lo, double hi) {
  auto n = Make(Kind::kRange);
  n->number = number;
  n->lo = lo;
  n->hi = hi;
  return n;
}

// These are the fields that a plain word or phrase searches; composer is left out and is reached
// only by composer:.
const std::vector<Field> kEveryField = {Field::kArtist, Field::kTitle,   Field::kAlbum,
                                        Field::kGenre,  Field::kComment, Field::kPath};

bool ParseNumber(std::string_view s, double& out) {
  if (s.empty() || s.size() > 32) return false;
  const std::string copy(s);
  char* end = nullptr;
  out = std::strtod(copy.c_str(), &end);
  // strtod would skip leading white space and stop at junk, so the whole text must be used and
  // must not start with a space: "1e3" gives 1000, while " 5", "5x", "inf" and "nan" fail, and
  // more than 32 characters is refused.
  return end == copy.c_str() + copy.size() && std::isfinite(out) && Space(copy[0]) == false;
}

// "125", "120-128", ">=4", "<3", "=5" into the range of values that match; `exact` when it is
// one number (the tempo filter widens that).
bool ParseRange(std::string_view v, double& lo, double& hi, bool& exact) {
  exact = false;
  double x = 0;
  auto after = [&](size_t n) { return v.substr(n); };
  if (v.rfind(">=", 0) == 0 && ParseNumber(after(2), x)) return lo = x, hi = HUGE_VAL, true;
  if (v.rfind("<=", 0) == 0 && ParseNumber(after(2), x)) return lo = -HUGE_VAL, hi = x, true;
  // Whole-number fields make > and < exact by a step below one.
  if (v.rfind(">", 0) == 0 && ParseNumber(after(1), x))
    return lo = std::nextafter(x, HUGE_VAL), hi = HUGE_VAL, true;
  if (v.rfind("<", 0) == 0 && ParseNumber(after(1), x))
    return lo = -HUGE_VAL, hi = std::nextafter(x, -HUGE_VAL), true;
  if (v.rfind("=", 0) == 0) v = after(1);
  // A single number is tried before a range, so "-5" is the exact value -5 and "=120" is 120.
  if (ParseNumber(v, x)) return lo = hi = x, exact = true, true;
  // A range; the dash after the first character, so that a negative number is not a range.
  const size_t dash = v.find('-', 1);
  double y = 0;
  if (dash != std::string_view::npos && ParseNumber(v.substr(0, dash), x) &&
      ParseNumber(v.substr(dash + 1), y)) {
    // The ends may come in either order: "128-120" is the same as "120-128".
    lo = std::min(x, y);
    hi = std::max(x, y);
    return true;
  }
  return false;
}

// Accepts, with case ignored, the wheel code, the key name with or without its space, or the first
// word of the name with "m" added for keys 12 and up; returns -1 when none of the 24 matches.
int ParseKey(std::string_view v) {
  const std::string want = Lower(v);
  for (int k = 0; k < 24; ++k) {
    std::string name = Lower(analysis::KeyName(k));  // "a minor"
    std::string joined, shorter;
    for (char c : name)
      if (c != ' ') joined += c;
    shorter = name.substr(0, name.find(' ')) + (k >= 12 ? "m" : "");
    if (want == Lower(analysis::CamelotCode(k)) || want == joined || want == name ||
        want == shorter)
      return k;
  }
  return -1;
}

// Reads a string_view it does not own and appends to the caller's problem list, so both must
// outlive the parser.
class Parser {
 public:
  Parser(std::string_view text, std::vector<QueryProblem>& problems)
      : s_(text), problems_(problems) {}

  // E.g. "a b | -c" becomes Any(All(a, b), Not(c)): terms gather into an All for each group and
  // groups into an Any, and Simplify drops wrappers of one child; empty groups such as those in "a
  // || b" add nothing, and empty text gives an All that matches every track.
  std::unique_ptr<Node> Query() {
    auto any = Make(Kind::kAny);
    for (;;) {
      auto all = Make(Kind::kAll);
      for (;;) {
        while (pos_ < s_.size() && Space(s_[pos_])) ++pos_;
        if (pos_ >= s_.size() || s_[pos_] == '|') break;
        // Term always moves pos_ past at least one character, so the loop ends even when a term
        // yields no node.
        if (auto term = Term()) all->children.push_back(std::move(term));
      }
      if (!all->children.empty()) any->children.push_back(Simplify(std::move(all)));
      if (pos_ >= s_.size()) break;
      ++pos_;  // the |
    }
    if (any->children.empty()) return Make(Kind::kAll);
    return Simplify(std::move(any));
  }

 private:
  static std::unique_ptr<Node> Simplify(std::unique_ptr<Node> n) {
    if (n->children.size() == 1) return std::move(n->children.front());
    return n;
  }

  void Problem(size_t at, std::string message) { problems_.push_back({at, std::move(message)}); }

  std::string Quoted() {
    // Skips the opening quote; a problem is reported at the offset of that quote.
    const size_t open = pos_++;
    const size_t close = s_.find('"', pos_);
    std::string_view inside;
    if (close == std::string_view::npos) {
      Problem(open, "the quote is not closed: searched to the end");
      inside = s_.substr(pos_);
      pos_ = s_.size();
    } else {
      inside = s_.substr(pos_, close - pos_);
      pos_ = close + 1;
    }
    return std::string(inside);
  }

  std::unique_ptr<Node> Term() {
    bool negate = false;
    // A dash negates only when something other than a space or | follows it, so in "a - b" the
    // lone dash is dropped and b is not negated.
    if (s_[pos_] == '-' && pos_ + 1 < s_.size() && !Space(s_[pos_ + 1]) && s_[pos_ + 1] != '|') {
      negate = true;
      ++pos_;
    }
    std::unique_ptr<Node> node;
    if (s_[pos_] == '"') {
      const std::string phrase = Quoted();
      if (!phrase.empty()) node = Text(kEveryField, phrase);
    } else {
      const size_t wordStart = pos_;
      while (pos_ < s_.size() && !Space(s_[pos_]) && s_[pos_] != '|') {
        // Ends the word at a quote right after a colon, so that artist:"two words" takes the
        // quoted phrase as its value.
        if (s_[pos_] == '"' && pos_ > wordStart && s_[pos_ - 1] == ':') break;  // field:"a b"
        ++pos_;
      }
      std::string_view word = s_.substr(wordStart, pos_ - wordStart);
      const size_t colon = word.find(':');
      if (word == "-") {
        return nullptr;  // a dash on its own excludes nothing
      } else if (colon == std::string_view::npos || colon == 0) {
        // A word with no colon, or one starting with a colon such as ":x", is searched as it
        // stands in every field.
        node = Text(kEveryField, word);
      } else {
        std::string value(word.substr(colon + 1));
        if (value.empty() && pos_ < s_.size() && s_[pos_] == '"') value = Quoted();
        // The filter name is lower-cased, so Artist:x works too.
        node = Filter(Lower(word.substr(0, colon)), value, wordStart, word);
      }
    }
    if (!node) return nullptr;
    if (!negate) return node;
    auto n = Make(Kind::kNot);
    n->children.push_back(std::move(node));
    return n;
  }

  std::unique_ptr<Node> Filter(const std::string& field, const std::string& value, size_t at,
                               std::string_view word) {
    static const std::pair<const char*, Field> kTextFields[] = {
        {"artist", Field::kArtist}, {"title", Field::kTitle},     {"album", Field::kAlbum},
        {"genre", Field::kGenre},   {"comment", Field::kComment}, {"composer", Field::kComposer},
        {"file", Field::kPath}};
    for (const auto& [name, f] : kTextFields) {
      if (field != name) continue;
      if (value.empty()) {
        Problem(at, field + ": needs a word or a \"phrase\" after it");
        return nullptr;
      }
      return Text({f}, value);
    }
    static const std::pair<const char*, Number> kNumbers[] = {{"bpm", Number::kBpm},
                                                              {"year", Number::kYear},
                                                              {"rating", Number::kRating},
                                                              {"played", Number::kPlayed}};
    for (const auto& [name, n] : kNumbers) {
      if (field != name) continue;
      double lo = 0, hi = 0;
      bool exact = false;
      if (!ParseRange(value, lo, hi, exact)) {
        Problem(at, field + ": needs a number, a range such as 120-128, or >= 4 and the like");
        return nullptr;
      }
      if (n != Number::kBpm) return Range(n, lo, hi);
      // A tempo without a steady beat (0) matches no tempo filter.
      lo = std::max(lo, 1e-9);
      if (!exact) return Range(n, lo, hi);
      // One tempo: within half a beat per minute, and the same at half and double speed.
      auto any = Make(Kind::kAny);
      // E.g. bpm:125 gives [124.5, 125.5], [62.25, 62.75] and [249, 251], so a track analysed at
      // half or double the tempo matches too.
      for (const double scale : {1.0, 0.5, 2.0})
        any->children.push_back(Range(n, (lo - 0.5) * scale, (lo + 0.5) * scale));
      return any;
    }
    if (field == "key") {
      // A leading ~ widens the filter to every key that KeysCompatible accepts with the given one;
      // the key itself is always included.
      const bool near = !value.empty() && value[0] == '~';
      const int key = ParseKey(near ? std::string_view(value).substr(1) : value);
      if (key < 0) {
        Problem(at,
                "key: needs a wheel code such as 8A or a key such as Am, ~8A for the keys "
                "that mix with it");
        return nullptr;
      }
      auto n = Make(Kind::kKeys);
      for (int k = 0; k < 24; ++k)
        if (k == key || (near && analysis::KeysCompatible(key, k))) n->keys.push_back(k);
      return n;
    }
    // An unknown name is not dropped: the whole word, colon included, is searched in every field.
    Problem(at, "'" + field + ":' is not a filter: searched as a word");
    return Text(kEveryField, word);
  }

  std::string_view s_;
  size_t pos_ = 0;
  std::vector<QueryProblem>& problems_;
};

// Wraps the needle in % for a substring match and escapes the LIKE wild cards with the backslash
// named by ESCAPE, e.g. 50%_off becomes %50\%\_off%.
std::string EscapeLike(const std::string& s) {
  std::string out = "%";
  for (const char c : s) {
    if (c == '%' || c == '_' || c == '\\') out += '\\';
    out += c;
  }
  return out + "%";
}

// Appends to sql and params in the same depth-first order, so the nth ? is bound to params[n-1].
void WriteSql(const Node& n, std::string& sql, std::vector<TrackQuery::Value>& params) {
  switch (n.kind) {
    case Kind::kAll:
    case Kind::kAny: {
      if (n.children.empty()) {
        // The literals 1 and 0 keep an empty group valid SQL and agree with Match on an empty All
        // or Any.
        sql += n.kind == Kind::kAll ? "1" : "0";
        return;
      }
      sql += "(";
      for (size_t i = 0; i < n.children.size(); ++i) {
        if (i) sql += n.kind == Kind::kAll ? " AND " : " OR ";
        WriteSql(*n.children[i], sql, params);
      }
      sql += ")";
      return;
    }
    case Kind::kNot:
      sql += "NOT ";
      WriteSql(*n.children.front(), sql, params);
      return;
    case Kind::kText: {
      sql += "(";
      for (size_t i = 0; i < n.fields.size(); ++i) {
        if (i) sql += " OR ";
        sql += ColumnOf(n.fields[i]);
        sql += " LIKE ? ESCAPE '\\'";
        // One parameter for each field, since each LIKE has its own placeholder.
        params.emplace_back(EscapeLike(n.needle));
      }
      sql += ")";
      return;
    }
    case Kind::kRange: {
      sql += "(";
      sql += ColumnOf(n.number);
      sql += " BETWEEN ? AND ?)";
      // Open ends are bound as the finite values -1e300 and 1e300.
      params.emplace_back(std::max(n.lo, -1e300));
      params.emplace_back(std::min(n.hi, 1e300));
      return;
    }
    case Kind::kKeys: {
      // An unanalysed track has key -1 here, as in Match, so a NOT over keys still selects it.
      sql += "coalesce(t.musical_key, -1) IN (";
      for (size_t i = 0; i < n.keys.size(); ++i) {
        sql += i ? ", ?" : "?";
        params.emplace_back(int64_t{n.keys[i]});
      }
      sql += ")";
      return;
    }
  }
}

// Evaluates the tree against one track by the same rules as the SQL, for tracks already in memory.
bool Match(const Node& n, const CollectionTrack& t) {
  switch (n.kind) {
    case Kind::kAll:
      for (const auto& c : n.children)
        if (!Match(*c, t)) return false;
      return true;
    case Kind::kAny:
      for (const auto& c : n.children)
        if (Match(*c, t)) return true;
      return false;
    case Kind::kNot:
      return !Match(*n.children.front(), t);
    case Kind::kText:
      for (const Field f : n.fields)
        if (Lower(FieldText(t, f)).find(n.needle) != std::string::npos) return true;
      return false;
    case Kind::kRange: {
      const double v = NumberOf(t, n.number);
      return v >= n.lo && v <= n.hi;
    }
    case Kind::kKeys: {
      const int key = t.analysed ? t.key : -1;
      for (const int k : n.keys)
        if (k == key) return true;
      return false;
    }
  }
  return false;
}

}  // namespace

// A default query has an empty All root, which matches every track.
TrackQuery::TrackQuery() : root_(Make(Kind::kAll)) {}
TrackQuery::~TrackQuery() = default;
TrackQuery::TrackQuery(TrackQuery&&) noexcept = default;
TrackQuery& TrackQuery::operator=(TrackQuery&&) noexcept = default;

TrackQuery TrackQuery::Parse(std::string_view text) {
  TrackQuery q;
  // Parsing never fails: problems are collected in problems_, and the parts that were understood
  // still form the query.
  q.root_ = Parser(text, q.problems_).Query();
  q.sql_.clear();
  // The SQL and its parameters are made once, at parse time.
  WriteSql(*q.root_, q.sql_, q.params_);
  return q;
}

bool TrackQuery::Matches(const CollectionTrack& t) const {
  return Match(*root_, t);
}

std::string TrackQuery::ProblemText() const {
  std::string out;
  for (const auto& p : problems_) {
    if (!out.empty()) out += "; ";
    // Offsets are shown counting from 1, e.g. a problem at offset 0 reads "at 1: ..."; several are
    // joined with "; ".
    out += "at " + std::to_string(p.offset + 1) + ": " + p.message;
  }
  return out;
}

std::vector<CollectionTrack> FindTracks(LibraryDb& db, const TrackQuery& q, size_t limit) {
  // The LEFT JOIN keeps tracks with no analysis row; ties of artist and title, compared without
  // case, are broken by id, so the order is fully determined.
  std::string text = std::string("SELECT ") + kTrackColumns +
                     " FROM collection c LEFT JOIN tracks t ON t.path = c.path WHERE " + q.Sql() +
                     " ORDER BY c.artist COLLATE NOCASE, c.title COLLATE NOCASE, c.id";
  // A limit of 0 means no limit.
  if (limit) text += " LIMIT " + std::to_string(limit);
  // The lock is taken before the statement is prepared and held through every step.
  auto l = db.Lock();
  sql::Statement s(l.db(), text);
  BindQuery(s, q);
  std::vector<CollectionTrack> out;
  while (s.Step() == SQLITE_ROW) out.push_back(ReadTrack(s.get()));
  return out;
}

// first is the placeholder number for the query's first value, for statements with earlier
// parameters of their own; each value is bound by its type, with int64 and double as numbers and
// string as text.
void BindQuery(sql::Statement& s, const TrackQuery& q, int first) {
  int i = first;
  for (const auto& v : q.Params()) {
    if (const auto* n = std::get_if<int64_t>(&v))
      s.Bind(i++, *n);
    else if (const auto* d = std::get_if<double>(&v))
      s.Bind(i++, *d);
    else
      s.Bind(i++, std::get<std::string>(v));
  }
}

}  // namespace vx
