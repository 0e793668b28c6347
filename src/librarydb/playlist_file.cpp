/*
 * Turns playlist text into absolute local paths with the titles and lengths given for them, and
 * writes track lists out as M3U8 or CSV. Lines splits the text, Location resolves each location
 * against the playlist's folder, and ReadM3u or ReadPls gathers the entries, keeping what could
 * not be resolved in skipped. ImportPlaylist reads a file this way and creates the list first. It
 * then finds or adds each entry's track, reusing one already in the collection by path, and fills
 * the list in file order.
 */
#include "librarydb/playlist_file.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <map>

#include "analysis/track_analysis.h"
#include "librarydb/track_file.h"

namespace vx {
namespace {

// Example: "a\r\nb\rc\n" gives a, b, c and a last empty line. \r\n counts as one line end, and
// text ending in a line end yields a trailing empty line, which the readers skip.
std::vector<std::string_view> Lines(std::string_view text) {
  if (text.substr(0, 3) == "\xEF\xBB\xBF") text.remove_prefix(3);
  std::vector<std::string_view> out;
  size_t start = 0;
  for (size_t i = 0; i <= text.size(); ++i) {
    if (i == text.size() || text[i] == '\n' || text[i] == '\r') {
      out.push_back(text.substr(start, i - start));
      if (i + 1 < text.size() && text[i] == '\r' && text[i + 1] == '\n') ++i;
      start = i + 1;
    }
  }
  return out;
}

std::string_view Trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

int Hex(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// A location as a path: file:// URLs decoded, relative ones put under `dir`; "" for what is not
// a local file.
std::string Location(std::string_view loc, const std::string& dir) {
  loc = Trim(loc);
  if (loc.empty()) return "";
  std::string path;
  if (loc.substr(0, 7) == "file://") {
    loc.remove_prefix(7);
    if (loc.substr(0, 9) == "localhost") loc.remove_prefix(9);
    for (size_t i = 0; i < loc.size(); ++i) {
      // Example: %20 becomes a space, while a % not followed by two hex digits, as in 100%, is
      // kept as written.
      if (loc[i] == '%' && i + 2 < loc.size() && Hex(loc[i + 1]) >= 0 && Hex(loc[i + 2]) >= 0) {
        path += static_cast<char>(Hex(loc[i + 1]) * 16 + Hex(loc[i + 2]));
        i += 2;
      } else {
        path += loc[i];
      }
    }
  } else if (loc.find("://") != std::string_view::npos) {
    return "";  // a stream or a web address
  } else {
    // Back slashes are converted only when the path has no forward slash at all, so a path mixing
    // both is left as written.
    path = std::string(loc);
    // Playlists written on Windows use back slashes.
    if (path.find('\\') != std::string::npos && path.find('/') == std::string::npos)
      for (char& c : path)
        if (c == '\\') c = '/';
  }
  if (path.empty()) return "";
  // Example: dir /music/lists and ../a.mp3 give /music/lists/../a.mp3, which lexically_normal
  // turns into /music/a.mp3 without touching the disk.
  if (path[0] != '/') path = dir + "/" + path;
  return std::filesystem::path(path).lexically_normal().string();
}

// Reads at most 32 characters. Returns -1 when no number starts the text or the number is
// infinite, NaN or negative, so #EXTINF:-1 also gives -1.
double Seconds(std::string_view s) {
  const std::string copy(Trim(s).substr(0, 32));
  char* end = nullptr;
  const double v = std::strtod(copy.c_str(), &end);
  return end != copy.c_str() && std::isfinite(v) && v >= 0 ? v : -1;
}

}  // namespace

PlaylistRead ReadM3u(std::string_view text, const std::string& dir) {
  PlaylistRead r;
  PlaylistEntry pending;
  for (std::string_view line : Lines(text)) {
    line = Trim(line);
    if (line.empty()) continue;
    if (line[0] == '#') {
      // #EXTINF:<seconds>[ attributes],<artist - title>
      if (line.substr(0, 8) == "#EXTINF:") {
        const std::string_view info = line.substr(8);
        const size_t comma = info.find(',');
        // Everything before the first comma goes to Seconds, which reads only the leading number,
        // so attributes after it are ignored.
        pending.seconds = Seconds(info.substr(0, comma));
        pending.title =
            comma == std::string_view::npos ? "" : std::string(Trim(info.substr(comma + 1)));
      }
      continue;
    }
    // pending carries the last #EXTINF to the next location line and is cleared after it, whether
    // that line is kept or skipped.
    pending.path = Location(line, dir);
    if (pending.path.empty())
      r.skipped.emplace_back(line.substr(0, 200));
    else
      r.entries.push_back(pending);
    pending = {};
  }
  return r;
}

PlaylistRead ReadPls(std::string_view text, const std::string& dir) {
  // Entries are numbered and may come in any order.
  std::map<long, PlaylistEntry> byNumber;
  PlaylistRead r;
  for (std::string_view line : Lines(text)) {
    line = Trim(line);
    const size_t eq = line.find('=');
    // Section headers and lines without = are ignored, and key names are compared
    // case-sensitively.
    if (line.empty() || line[0] == '[' || eq == std::string_view::npos) continue;
    const std::string key(Trim(line.substr(0, eq)));
    const std::string_view value = Trim(line.substr(eq + 1));
    for (const char* name : {"File", "Title", "Length"}) {
      const size_t len = std::char_traits<char>::length(name);
      // Example: File12 gives n = 12. File alone fails the length test, and File1x or File-3 fails
      // the parse check, which ends the search for that line.
      if (key.size() <= len || key.compare(0, len, name) != 0) continue;
      char* end = nullptr;
      const long n = std::strtol(key.c_str() + len, &end, 10);
      if (*end != '\0' || n < 0 || n > 1000000) break;
      // The same number collects File, Title and Length from separate lines into one entry.
      PlaylistEntry& e = byNumber[n];
      if (name[0] == 'F') {
        e.path = Location(value, dir);
        if (e.path.empty()) r.skipped.emplace_back(value.substr(0, 200));
      } else if (name[0] == 'T') {
        e.title = std::string(value);
      } else {
        e.seconds = Seconds(value);
      }
      break;
    }
  }
  // The map yields entries in number order, whatever order the file used. A number with only a
  // title or length, or with an unresolved File, is dropped.
  for (auto& [n, e] : byNumber)
    if (!e.path.empty()) r.entries.push_back(std::move(e));
  return r;
}

PlaylistRead ReadPlaylistFile(const std::string& path, std::string& error) {
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    error = "cannot open " + path;
    return {};
  }
  std::string text;
  // A playlist of many megabytes is not one.
  text.resize(16 << 20);
  in.read(text.data(), static_cast<std::streamsize>(text.size()));
  text.resize(static_cast<size_t>(in.gcount()));
  const std::string dir = std::filesystem::path(path).parent_path().string();
  return FileFormat(path) == "pls" ? ReadPls(text, dir) : ReadM3u(text, dir);
}

PlaylistImport ImportPlaylist(Collection& c, const std::string& file, const std::string& name) {
  PlaylistImport r;
  PlaylistRead read = ReadPlaylistFile(file, r.error);
  if (!r.error.empty()) return r;
  r.skipped = std::move(read.skipped);
  // The list is created before any track is looked at; an id of zero means CreateList refused the
  // name.
  r.listId = c.CreateList(ListKind::kPlaylist, name);
  if (!r.listId) {
    r.error = "a playlist named \"" + name + "\" is there already";
    return r;
  }
  std::vector<int64_t> ids;
  for (const auto& e : read.entries) {
    // A track already known by this path keeps its id and data, and the playlist's title and
    // length are not applied to it.
    if (auto known = c.TrackByPath(e.path)) {
      ids.push_back(known->id);
      continue;
    }
    std::vector<CollectionTrack> one(1);
    CollectionTrack& t = one[0];
    t.path = e.path;
    std::error_code ec;
    // For a file that exists, size and tags come from the file itself. Otherwise only what the
    // playlist said is kept, with an unknown length of -1 stored as 0.
    const bool there = std::filesystem::is_regular_file(e.path, ec);
    if (there) {
      t.size = static_cast<int64_t>(std::filesystem::file_size(e.path, ec));
      ReadTrackFile(t);
    } else {
      t.format = FileFormat(e.path);
      t.title = e.title;
      t.seconds = e.seconds > 0 ? e.seconds : 0;
    }
    // An entry whose track cannot be stored is left out of the list and out of both counts; t.id
    // is read only after PutTracks succeeds.
    if (!c.PutTracks(one)) continue;
    if (!there) c.SetMissing({t.id}, true);
    ++(there ? r.added : r.missing);
    ids.push_back(t.id);
  }
  // entries counts the tracks that reached ids, which can be fewer than the playlist's lines.
  r.entries = static_cast<int>(ids.size());
  // A failed fill leaves the created list in place; the error is reported with listId still set.
  if (!c.AddToList(r.listId, ids)) r.error = "the playlist could not be filled";
  return r;
}

std::string WriteM3u8(const std::vector<CollectionTrack>& tracks) {
  std::string out = "#EXTM3U\n";
  for (const auto& t : tracks) {
    // Line breaks in the name become spaces, so a title cannot be read back as a location line.
    // Lengths are rounded: 245.6 s is written as 246.
    std::string name = t.artist.empty() ? DisplayTitle(t) : t.artist + " - " + DisplayTitle(t);
    for (char& c : name)
      if (c == '\n' || c == '\r') c = ' ';
    out += "#EXTINF:" + std::to_string(static_cast<long>(std::lround(t.seconds))) + "," + name +
           "\n" + t.path + "\n";
  }
  return out;
}

namespace {

std::string CsvField(const std::string& s) {
  // Example: a"b becomes "a""b" and a,b becomes "a,b", while text with no comma, quote or line
  // break is written bare.
  if (s.find_first_of(",\"\n\r") == std::string::npos) return s;
  std::string out = "\"";
  for (const char c : s) {
    if (c == '"') out += '"';
    out += c;
  }
  return out + "\"";
}

std::string Number(double v, int decimals) {
  char buf[32];
  // Always prints exactly this many decimals, for example Number(128, 2) gives 128.00.
  std::snprintf(buf, sizeof buf, "%.*f", decimals, v);
  return buf;
}

std::string Time(int64_t t) {
  // A time of zero or below becomes an empty field; any other is written in UTC, in ISO 8601 form
  // with a trailing Z.
  if (t <= 0) return "";
  const std::time_t tt = static_cast<std::time_t>(t);
  std::tm tm{};
  gmtime_r(&tt, &tm);
  char buf[32];
  std::strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%SZ", &tm);
  return buf;
}

}  // namespace

std::string WriteCsv(const std::vector<CollectionTrack>& tracks,
                     const std::vector<int64_t>& playedAt) {
  // The played-at column appears only when times are passed, and rows past the end of playedAt get
  // an empty time.
  std::string out = playedAt.empty() ? "" : "played at,";
  out += "artist,title,album,genre,bpm,key,length,rating,year,location\n";
  for (size_t i = 0; i < tracks.size(); ++i) {
    const auto& t = tracks[i];
    if (!playedAt.empty()) out += Time(i < playedAt.size() ? playedAt[i] : 0) + ",";
    // bpm is written only for analysed tracks with a positive tempo, and the key only for analysed
    // ones. The year is empty when zero, while length and rating are always written.
    out += CsvField(t.artist) + "," + CsvField(t.title) + "," + CsvField(t.album) + "," +
           CsvField(t.genre) + "," + (t.analysed && t.bpm > 0 ? Number(t.bpm, 2) : "") + "," +
           (t.analysed ? analysis::CamelotCode(t.key) : "") + "," + Number(t.seconds, 1) + "," +
           std::to_string(t.rating) + "," + (t.year ? std::to_string(t.year) : "") + "," +
           CsvField(t.path) + "\n";
  }
  return out;
}

}  // namespace vx
