/*
 * Reads and writes ini files by parsing the whole file into a cached Content (preamble lines, then
 * sections of key lines and verbatim lines) and writing that Content back out. Every reader goes
 * through Load, which parses again only when the file's modification time, size or inode has
 * changed. Every writer copies the loaded Content, edits the copy and passes it to Store. Store
 * rewrites the file atomically and clears the stamp, so the next Load reads the new file.
 */
#include "platform/ini_file.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>

#include "platform/files.h"

namespace vx {
namespace {

char LowerAscii(char c) {
  return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c;
}

std::string_view TrimBlanks(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

}  // namespace

bool EqualsNoCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (LowerAscii(a[i]) != LowerAscii(b[i])) return false;
  }
  return true;
}

// The hexadecimal branch collects at most eight digits in an unsigned value and negates modulo
// 2^32, so "0xFFFFFFFF" and "-0x1" both give -1.
std::optional<int32_t> ParseIniInteger(std::string_view text) {
  std::string_view s = TrimBlanks(text);
  bool negative = false;
  if (!s.empty() && (s.front() == '-' || s.front() == '+')) {
    negative = s.front() == '-';
    s.remove_prefix(1);
  }
  if (s.empty()) return std::nullopt;
  // At least one digit must follow the prefix; a bare "0x" falls to the decimal loop and fails at
  // 'x'.
  if (s.size() > 2 && s[0] == '0' && (s[1] == 'x' || s[1] == 'X')) {
    s.remove_prefix(2);
    if (s.size() > 8) return std::nullopt;
    uint32_t v = 0;
    for (char c : s) {
      int d;
      if (c >= '0' && c <= '9')
        d = c - '0';
      else if (c >= 'a' && c <= 'f')
        d = c - 'a' + 10;
      else if (c >= 'A' && c <= 'F')
        d = c - 'A' + 10;
      else
        return std::nullopt;
      v = (v << 4) | static_cast<uint32_t>(d);
    }
    if (negative) v = 0u - v;
    return static_cast<int32_t>(v);
  }
  // Decimal digits accumulate in 64 bits and stop once the value passes 2^32, so a long digit
  // string cannot overflow before the range check: "2147483648" fails, "-2147483648" gives
  // INT32_MIN.
  int64_t v = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return std::nullopt;
    v = v * 10 + (c - '0');
    if (v > int64_t{1} << 32) return std::nullopt;
  }
  if (negative) v = -v;
  if (v < INT32_MIN || v > INT32_MAX) return std::nullopt;
  return static_cast<int32_t>(v);
}

IniFile::IniFile(std::string path) : path_(std::move(path)) {}

// The stamp is the modification time in nanoseconds, the size and the inode. A missing or
// unreadable file reads as empty content with no stamp, so the next call stats the file again.
const IniFile::Content& IniFile::Load() const {
  struct stat st {};
  if (::stat(path_.c_str(), &st) != 0) {
    cache_ = Content{};
    stamp_.reset();
    return cache_;
  }
  auto stamp =
      std::make_tuple(static_cast<int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec,
                      static_cast<int64_t>(st.st_size), static_cast<uint64_t>(st.st_ino));
  // A rename over the file changes the inode, so the cache is dropped even when time and size
  // happen to match.
  if (stamp_ && *stamp_ == stamp) return cache_;

  Content c;
  std::ifstream in(path_, std::ios::binary);
  if (!in) {  // unreadable reads as empty
    cache_ = Content{};
    stamp_.reset();
    return cache_;
  }
  std::string line;
  Section* current = nullptr;
  bool first = true;
  while (std::getline(in, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (first) {  // a UTF-8 byte order mark written by other editors
      first = false;
      if (line.rfind("\xEF\xBB\xBF", 0) == 0) line.erase(0, 3);
    }
    std::string_view t = TrimBlanks(line);
    // A line that starts with '[' but has no ']' is not a header and falls through to the key
    // parsing below.
    if (!t.empty() && t.front() == '[') {
      size_t close = t.find(']');
      if (close != std::string_view::npos) {
        std::string name(TrimBlanks(t.substr(1, close - 1)));
        // A repeated header, in any case, continues the earlier section, so its keys join that
        // section and are written back under the first header's spelling.
        Section* existing = FindSection(c, name);
        if (existing) {
          current = existing;
        } else {
          c.sections.push_back(Section{name, {}});
          current = &c.sections.back();
        }
        continue;
      }
    }
    Line l;
    size_t eq = line.find('=');
    // Blank lines, ';' comments, lines without '=' and lines with an empty key are kept verbatim.
    // The key is trimmed but the value keeps its spaces, so "k = v " stores " v ".
    if (t.empty() || t.front() == ';' || eq == std::string::npos ||
        TrimBlanks(std::string_view(line).substr(0, eq)).empty()) {
      l.raw = true;
      l.value = line;
    } else {
      l.key = std::string(TrimBlanks(std::string_view(line).substr(0, eq)));
      l.value = line.substr(eq + 1);
    }
    if (current) {
      current->lines.push_back(std::move(l));
    } else {
      // Before the first header even key lines go to the preamble unparsed, so the key methods
      // never see them.
      c.preamble.push_back(line);
    }
  }
  cache_ = std::move(c);
  stamp_ = stamp;
  return cache_;
}

bool IniFile::Store(const Content& c) {
  // Lines end in CR LF, as ini files made on Windows do; reading drops one CR before each LF,
  // so a value that itself ends in CR still round-trips.
  std::ostringstream out;
  for (const auto& l : c.preamble) out << l << "\r\n";
  bool firstSection = true;
  for (const auto& s : c.sections) {
    if (!firstSection) out << "\r\n";
    firstSection = false;
    out << '[' << s.name << "]\r\n";
    for (const auto& l : s.lines) {
      if (l.raw) {
        // Blank verbatim lines are dropped because Store writes its own blank line before each
        // header after the first; keeping them would add one more blank line on every
        // read-and-write cycle.
        if (!TrimBlanks(l.value).empty()) out << l.value << "\r\n";
      } else {
        out << l.key << '=' << l.value << "\r\n";
      }
    }
  }
  std::string error;
  if (!WriteFileAtomically(path_, out.str(), &error)) {
    lastError_ = error;
    stamp_.reset();
    return false;
  }
  lastError_.clear();
  stamp_.reset();  // re-read on next access: cheap, and picks up the new inode
  return true;
}

// The mutable overload serves writers editing their copy, and the const one serves readers of the
// cache. Both return the first match.
IniFile::Section* IniFile::FindSection(Content& c, std::string_view name) {
  for (auto& s : c.sections) {
    if (EqualsNoCase(s.name, name)) return &s;
  }
  return nullptr;
}

const IniFile::Section* IniFile::FindSection(const Content& c, std::string_view name) {
  for (const auto& s : c.sections) {
    if (EqualsNoCase(s.name, name)) return &s;
  }
  return nullptr;
}

// Verbatim lines are skipped. With duplicate keys the first one wins, which is also the one
// WriteString updates.
const IniFile::Line* IniFile::FindKey(const Section& s, std::string_view key) {
  for (const auto& l : s.lines) {
    if (!l.raw && EqualsNoCase(l.key, key)) return &l;
  }
  return nullptr;
}

std::string IniFile::ReadString(std::string_view section, std::string_view key,
                                std::string_view def) const {
  const Section* s = FindSection(Load(), section);
  if (!s) return std::string(def);
  const Line* l = FindKey(*s, key);
  return l ? l->value : std::string(def);
}

int32_t IniFile::ReadInteger(std::string_view section, std::string_view key, int32_t def) const {
  const Section* s = FindSection(Load(), section);
  if (!s) return def;
  const Line* l = FindKey(*s, key);
  if (!l) return def;
  return ParseIniInteger(l->value).value_or(def);
}

// The default maps to 1 or 0, so a missing or non-numeric value gives def, and any other non-zero
// number gives true.
bool IniFile::ReadBool(std::string_view section, std::string_view key, bool def) const {
  return ReadInteger(section, key, def ? 1 : 0) != 0;
}

bool IniFile::WriteString(std::string_view section, std::string_view key, std::string_view value) {
  // A CR or LF in the value would become extra lines on the next read, and an empty key would read
  // back as a verbatim line, so both are refused before anything is loaded.
  std::string k(TrimBlanks(key));
  if (k.empty() || value.find('\n') != std::string_view::npos ||
      value.find('\r') != std::string_view::npos) {
    lastError_ = "invalid key or value";
    return false;
  }
  // This copies the cache, so a failed Store leaves the cached content matching the disk.
  Content c = Load();
  Section* s = FindSection(c, section);
  if (!s) {
    c.sections.push_back(Section{std::string(TrimBlanks(section)), {}});
    s = &c.sections.back();
  }
  bool found = false;
  for (auto& l : s->lines) {
    if (!l.raw && EqualsNoCase(l.key, k)) {
      l.value = std::string(value);
      found = true;
      break;
    }
  }
  if (!found) s->lines.push_back(Line{k, std::string(value), false});
  return Store(c);
}

bool IniFile::WriteInteger(std::string_view section, std::string_view key, int32_t value) {
  return WriteString(section, key, std::to_string(value));
}

bool IniFile::WriteBool(std::string_view section, std::string_view key, bool value) {
  return WriteString(section, key, value ? "1" : "0");
}

std::vector<std::string> IniFile::ReadSections() const {
  std::vector<std::string> out;
  for (const auto& s : Load().sections) out.push_back(s.name);
  return out;
}

std::vector<std::string> IniFile::ReadSectionKeys(std::string_view section) const {
  std::vector<std::string> out;
  if (const Section* s = FindSection(Load(), section)) {
    for (const auto& l : s->lines) {
      if (!l.raw) out.push_back(l.key);
    }
  }
  return out;
}

std::vector<std::string> IniFile::ReadSectionLines(std::string_view section) const {
  std::vector<std::string> out;
  if (const Section* s = FindSection(Load(), section)) {
    for (const auto& l : s->lines) {
      if (!l.raw) out.push_back(l.key + "=" + l.value);
    }
  }
  return out;
}

bool IniFile::SectionExists(std::string_view section) const {
  return FindSection(Load(), section) != nullptr;
}

bool IniFile::ValueExists(std::string_view section, std::string_view key) const {
  const Section* s = FindSection(Load(), section);
  return s && FindKey(*s, key);
}

// A section that is absent counts as success and the file is not touched. After Load's merging, at
// most one section can match.
bool IniFile::EraseSection(std::string_view section) {
  Content c = Load();
  auto before = c.sections.size();
  std::erase_if(c.sections, [&](const Section& s) { return EqualsNoCase(s.name, section); });
  if (c.sections.size() == before) return true;
  return Store(c);
}

// Every line with a matching key is removed, duplicates included. A missing section or key counts
// as success without a write.
bool IniFile::DeleteKey(std::string_view section, std::string_view key) {
  Content c = Load();
  Section* s = FindSection(c, section);
  if (!s) return true;
  auto before = s->lines.size();
  std::erase_if(s->lines, [&](const Line& l) { return !l.raw && EqualsNoCase(l.key, key); });
  if (s->lines.size() == before) return true;
  return Store(c);
}

}  // namespace vx
