// vxtool library: the collection from the command line, for scripts and tests.
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iostream>

#include "analysis/track_analysis.h"
#include "app/json_writer.h"
#include "app/vxtool.h"
#include "librarydb/collection.h"
#include "librarydb/playlist_file.h"
#include "librarydb/scanner.h"
#include "librarydb/suggestions.h"
#include "librarydb/track_query.h"

namespace vx::tool {
namespace {

// The usage text for every command line that matches no command; Usage() prints it and returns 2.
constexpr const char* kUsage =
    "usage: vxtool library [--db FILE] COMMAND\n"
    "  add DIR                         add a music folder\n"
    "  folders                         list the music folders\n"
    "  scan [DIR...]                   scan the music folders (or these) into the collection\n"
    "  search QUERY [--json] [--limit N]\n"
    "  crate|playlist create NAME\n"
    "  crate|playlist add NAME QUERY   add the tracks QUERY finds (in the order listed)\n"
    "  crate|playlist list [NAME]      the lists, or the tracks of one [--json]\n"
    "  smart create NAME QUERY         a crate that is a saved search\n"
    "  import FILE.m3u|m3u8|pls [NAME] a playlist file as a new playlist\n"
    "  suggest FILE [--range PERCENT]  the tracks that mix with FILE, best first\n"
    "  export crate|playlist|smart|history NAME|SESSION OUT.m3u8|OUT.csv\n"
    "                                  (history: a session number, or 'last')\n";

// Prints the usage to stderr and returns 2, so a caller can return its value directly as the exit
// status of a malformed command line.
int Usage() {
  std::cerr << kUsage;
  return 2;
}

// One track as a JSON object, for --json output and for suggestions. The bpm and key (as a Camelot
// code) appear only for analysed tracks, and "unreadable" only when a reason was recorded, so
// readers must treat those keys as optional.
std::string TrackJson(const CollectionTrack& t) {
  JsonObject o;
  o.Add("id", t.id).Add("path", t.path).Add("artist", t.artist).Add("title", t.title);
  // Year, bitrate, rating and play count are widened to int64_t so that each goes through the same
  // integer Add overload.
  o.Add("album", t.album).Add("genre", t.genre).Add("year", int64_t{t.year});
  o.Add("seconds", t.seconds).Add("format", t.format).Add("bitrate", int64_t{t.bitRate});
  o.Add("rating", int64_t{t.rating}).Add("played", int64_t{t.playCount});
  o.Add("missing", t.missing);
  if (t.analysed) {
    o.Add("bpm", t.bpm).Add("key", analysis::CamelotCode(t.key));
  }
  if (!t.unreadable.empty()) o.Add("unreadable", t.unreadable);
  return o.str();
}

// One tab-separated line: "Artist - Title", tempo, Camelot key, path, then "(missing)" when the
// file is gone. Empty fields keep their tab so the columns stay in place: an unanalysed track
// gives "Artist - Title\t\t\t/path".
std::string TrackLine(const CollectionTrack& t) {
  char tempo[32] = "";
  // Tempo has two decimals, e.g. 127.996 becomes "128.00"; a tempo of zero or less leaves the
  // field empty, like an unanalysed track.
  if (t.analysed && t.bpm > 0) std::snprintf(tempo, sizeof tempo, "%.2f", t.bpm);
  std::string line = (t.artist.empty() ? "" : t.artist + " - ") + DisplayTitle(t) + "\t" + tempo +
                     "\t" + (t.analysed ? analysis::CamelotCode(t.key) : "") + "\t" + t.path;
  if (t.missing) line += "\t(missing)";
  return line;
}

// In JSON mode writes one array with one object per line; an empty list gives "[\n]\n", which is
// still a valid JSON array.
void PrintTracks(const std::vector<CollectionTrack>& tracks, bool json) {
  if (json) {
    std::cout << "[";
    // The separator goes before each element, so no trailing comma is written.
    for (size_t i = 0; i < tracks.size(); ++i)
      std::cout << (i ? ",\n" : "\n") << TrackJson(tracks[i]);
    std::cout << "\n]\n";
    return;
  }
  for (const auto& t : tracks) std::cout << TrackLine(t) << "\n";
}

// Turns stored ids into tracks in the given order; an id for which the collection returns no track
// is dropped without notice, so the result can be shorter than ids.
std::vector<CollectionTrack> Resolve(Collection& c, const std::vector<int64_t>& ids) {
  std::vector<CollectionTrack> out;
  for (const int64_t id : ids)
    if (auto t = c.Track(id)) out.push_back(std::move(*t));
  return out;
}

// Maps the lowercase command words to list kinds; any other word, "history" included, gives
// nullopt, so callers fall through to usage or handle it themselves.
std::optional<ListKind> KindOf(const std::string& word) {
  if (word == "crate") return ListKind::kCrate;
  if (word == "playlist") return ListKind::kPlaylist;
  if (word == "smart") return ListKind::kSmart;
  return std::nullopt;
}

// Query problems are only reported: the search still runs with whatever Parse made of the text,
// and the limit is passed on as given.
std::vector<CollectionTrack> Search(LibraryDb& db, const std::string& text, size_t limit = 0) {
  const TrackQuery q = TrackQuery::Parse(text);
  if (!q.Problems().empty()) std::cerr << "vxtool library: " << q.ProblemText() << "\n";
  return FindTracks(db, q, limit);
}

// With no name, prints each list of the kind with its query (smart lists) or its track count; with
// a name, prints that list's tracks. A smart list is searched afresh here, so its tracks follow
// the collection as it is now.
int Lists(LibraryDb& db, ListKind kind, const std::vector<std::string>& a, bool json) {
  Collection c(db);
  if (a.empty()) {
    for (const auto& l : c.Lists(kind))
      std::cout << l.name << "\t" << (kind == ListKind::kSmart ? l.query : std::to_string(l.count))
                << "\n";
    return 0;
  }
  const auto list = c.FindList(kind, a[0]);
  if (!list) {
    std::cerr << "vxtool library: no such list: " << a[0] << "\n";
    return 1;
  }
  PrintTracks(
      kind == ListKind::kSmart ? Search(db, list->query) : Resolve(c, c.ListTrackIds(list->id)),
      json);
  return 0;
}

int Export(LibraryDb& db, const std::vector<std::string>& a) {
  // Exactly three words are needed: the kind, the list name or session, and the output file.
  if (a.size() != 3) return Usage();
  Collection c(db);
  std::vector<CollectionTrack> tracks;
  std::vector<int64_t> playedAt;
  if (a[0] == "history") {
    const auto sessions = c.Sessions();
    int64_t session = 0;
    if (a[1] == "last") {
      // "last" takes the first entry that Sessions() returns; with no sessions it uses 0, and the
      // empty history below then ends in an error.
      session = sessions.empty() ? 0 : sessions.front();
    } else {
      // A word that is not a number parses as 0 through atoll.
      session = std::atoll(a[1].c_str());
    }
    // tracks and playedAt grow together, so entry i of each belongs to the same play; an entry
    // whose track no longer exists is skipped in both.
    for (const auto& h : c.SessionHistory(session)) {
      if (auto t = c.Track(h.trackId)) {
        tracks.push_back(*t);
        playedAt.push_back(h.playedAt);
      }
    }
    if (tracks.empty()) {
      std::cerr << "vxtool library: no history in session " << a[1] << "\n";
      return 1;
    }
  } else {
    const auto kind = KindOf(a[0]);
    if (!kind) return Usage();
    const auto list = c.FindList(*kind, a[1]);
    if (!list) {
      std::cerr << "vxtool library: no such list: " << a[1] << "\n";
      return 1;
    }
    tracks =
        *kind == ListKind::kSmart ? Search(db, list->query) : Resolve(c, c.ListTrackIds(list->id));
  }
  // Only an exact lowercase ".csv" extension selects CSV; "set.CSV" or "set.txt" get M3U8. For
  // crates and playlists playedAt stays empty.
  const bool csv = std::filesystem::path(a[2]).extension() == ".csv";
  std::ofstream out(a[2], std::ios::binary);
  out << (csv ? WriteCsv(tracks, playedAt) : WriteM3u8(tracks));
  // A file that could not be opened leaves the stream in a failed state too, so this one check
  // covers both opening and writing.
  if (!out.flush()) {
    std::cerr << "vxtool library: cannot write " << a[2] << "\n";
    return 1;
  }
  std::cout << tracks.size() << " tracks written to " << a[2] << "\n";
  return 0;
}

}  // namespace

// Options are taken out wherever they stand, so "--json" may come before or after the command;
// what remains is the command and its words. A final "--db" or "--limit" with no value stays in
// place as an ordinary word.
int Library(const Args& all) {
  Args args = all;
  std::string dbPath = LibraryDb::DefaultPath();
  bool json = false;
  size_t limit = 0;
  for (size_t i = 0; i < args.size();) {
    if (args[i] == "--db" && i + 1 < args.size()) {
      dbPath = args[i + 1];
      args.erase(args.begin() + static_cast<long>(i), args.begin() + static_cast<long>(i) + 2);
    } else if (args[i] == "--json") {
      json = true;
      args.erase(args.begin() + static_cast<long>(i));
    } else if (args[i] == "--limit" && i + 1 < args.size()) {
      // A negative limit is clamped to 0, and a value that is not a number parses as 0.
      limit = static_cast<size_t>(std::max(0ll, std::atoll(args[i + 1].c_str())));
      args.erase(args.begin() + static_cast<long>(i), args.begin() + static_cast<long>(i) + 2);
    } else {
      ++i;
    }
  }
  if (args.empty()) return Usage();
  LibraryDb db;
  if (!db.Open(dbPath)) {
    std::cerr << "vxtool library: " << db.Message() << "\n";
    return 1;
  }
  // Open can succeed and still leave a message, which is passed on as a warning.
  if (!db.Message().empty()) std::cerr << "vxtool library: " << db.Message() << "\n";
  Collection c(db);
  const std::string& cmd = args[0];
  const std::vector<std::string> rest(args.begin() + 1, args.end());

  if (cmd == "add" && rest.size() == 1) {
    std::error_code ec;
    // The folder is made absolute and lexically normalised, with "." and ".." removed without
    // touching the disk, so that later scans and TrackByPath see one spelling; on error the path
    // comes back empty and fails the folder test.
    const auto dir = std::filesystem::absolute(rest[0], ec).lexically_normal().string();
    if (!std::filesystem::is_directory(dir, ec)) {
      std::cerr << "vxtool library: not a folder: " << rest[0] << "\n";
      return 1;
    }
    if (!c.AddFolder(dir)) return 1;
    std::cout << "music folder: " << dir << "\n";
    return 0;
  }
  if (cmd == "folders" && rest.empty()) {
    for (const auto& f : c.Folders()) std::cout << f << "\n";
    return 0;
  }
  if (cmd == "scan") {
    std::vector<std::string> dirs;
    for (const auto& d : rest) {
      std::error_code ec;
      dirs.push_back(std::filesystem::absolute(d, ec).lexically_normal().string());
    }
    // With no DIR words the scanner gets an empty list, which the usage text describes as scanning
    // the stored music folders; so at least one must be stored.
    if (dirs.empty() && c.Folders().empty()) {
      std::cerr << "vxtool library: no music folders: add one with 'vxtool library add DIR'\n";
      return 1;
    }
    Scanner scanner(db);
    // Progress goes only to a terminal: "\r" returns to the start of the line and ESC[K clears it,
    // so each count overwrites the last, and the final clear leaves an empty line for the problem
    // list.
    const bool tty = ::isatty(STDERR_FILENO) != 0;
    if (tty)
      scanner.SetProgress([](int64_t files, const std::string&) {
        std::cerr << "\r\033[Kscanning: " << files << " files" << std::flush;
      });
    const ScanReport r = scanner.Scan(dirs);
    if (tty) std::cerr << "\r\033[K";
    for (const auto& [path, why] : r.problems) std::cerr << path << ": " << why << "\n";
    if (json) {
      std::cout << JsonObject()
                       .Add("files", r.files)
                       .Add("unchanged", r.unchanged)
                       .Add("added", r.added)
                       .Add("changed", r.changed)
                       .Add("moved", r.moved)
                       .Add("missing", r.missing)
                       .Add("returned", r.returned)
                       .Add("problems", static_cast<int64_t>(r.problems.size()))
                       .str()
                << "\n";
    } else {
      std::cout << r.files << " files: " << r.added << " new, " << r.changed << " changed, "
                << r.moved << " moved, " << r.unchanged << " unchanged, " << r.missing
                << " missing, " << r.returned << " back, " << r.problems.size()
                << " not readable\n";
    }
    return 0;
  }
  if (cmd == "search" && rest.size() == 1) {
    PrintTracks(Search(db, rest[0], limit), json);
    return 0;
  }
  if (cmd == "import" && (rest.size() == 1 || rest.size() == 2)) {
    // Without a NAME the playlist is named after the file's stem, e.g. "/sets/Friday mix.m3u8"
    // becomes "Friday mix".
    const std::string name =
        rest.size() == 2 ? rest[1] : std::filesystem::path(rest[0]).stem().string();
    const PlaylistImport r = ImportPlaylist(c, rest[0], name);
    // Skipped entries are reported even when the import then fails.
    for (const auto& s : r.skipped) std::cerr << "skipped: " << s << "\n";
    if (!r.error.empty()) {
      std::cerr << "vxtool library: " << r.error << "\n";
      return 1;
    }
    std::cout << "playlist \"" << name << "\": " << r.entries << " tracks (" << r.added
              << " new to the collection, " << r.missing << " missing)\n";
    return 0;
  }
  if (cmd == "export") return Export(db, rest);
  if (cmd == "suggest" && !rest.empty()) {
    SuggestionRules rules;
    // The range is read only in the exact form "suggest FILE --range N"; an N that is not a number
    // becomes 0 through atof.
    if (rest.size() == 3 && rest[1] == "--range")
      rules.pitchRangePercent = std::atof(rest[2].c_str());
    std::error_code ec;
    // Normalised the same way as for add and scan, so it matches the form in which the collection
    // stores paths.
    const auto path = std::filesystem::absolute(rest[0], ec).lexically_normal().string();
    const auto playing = c.TrackByPath(path);
    if (!playing || !playing->analysed) {
      std::cerr << "vxtool library: " << path
                << " is not an analysed track of the collection (vxtool analyze it)\n";
      return 1;
    }
    for (const auto& sg : SuggestFor(db, *playing, rules))
      std::cout
          << (json
                  ? JsonObject().Add("reason", sg.reason).AddRaw("track", TrackJson(sg.track)).str()
                  : sg.reason + "\t" + TrackLine(sg.track))
          << "\n";
    return 0;
  }
  // The list commands: rest[0] is the verb and more holds its words; a combination that matches no
  // branch falls through to usage.
  if (const auto kind = KindOf(cmd); kind && !rest.empty()) {
    const std::string& verb = rest[0];
    const std::vector<std::string> more(rest.begin() + 1, rest.end());
    if (verb == "create" && *kind == ListKind::kSmart && more.size() == 2) {
      // The query is parsed only to warn about problems; the text is stored as given either way.
      // On failure the comma expression prints the error and yields 1.
      const TrackQuery q = TrackQuery::Parse(more[1]);
      if (!q.Problems().empty()) std::cerr << "vxtool library: " << q.ProblemText() << "\n";
      return c.CreateList(*kind, more[0], more[1]) ? 0
                                                   : (std::cerr << "vxtool library: cannot "
                                                                   "create "
                                                                << more[0] << "\n",
                                                      1);
    }
    if (verb == "create" && *kind != ListKind::kSmart && more.size() == 1) {
      if (c.CreateList(*kind, more[0])) return 0;
      std::cerr << "vxtool library: cannot create " << more[0] << " (is the name taken?)\n";
      return 1;
    }
    if (verb == "add" && *kind != ListKind::kSmart && more.size() == 2) {
      const auto list = c.FindList(*kind, more[0]);
      if (!list) {
        std::cerr << "vxtool library: no such list: " << more[0] << "\n";
        return 1;
      }
      std::vector<int64_t> ids;
      // Tracks are added in the order the search returns them.
      for (const auto& t : Search(db, more[1])) ids.push_back(t.id);
      if (!c.AddToList(list->id, ids)) return 1;
      std::cout << ids.size() << " tracks added to " << more[0] << "\n";
      return 0;
    }
    // more holds no word (all lists of the kind) or one (the tracks of that list).
    if (verb == "list" && more.size() <= 1) return Lists(db, *kind, more, json);
  }
  return Usage();
}

}  // namespace vx::tool
