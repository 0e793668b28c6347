// Ini files with the platform's semantics: sections and keys match without regard to case,
// values round-trip byte-exact (surrounding spaces included), text is UTF-8.
// Every read sees the file as it is on disk now (several objects may share one file), and
// every write rewrites the whole file atomically (temporary file, then rename) so that a
// crash never leaves half a file. Lines that cannot be parsed are kept as they are.
// Not thread-safe: one object is used by one thread at a time.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

namespace vx {

class IniFile {
 public:
  explicit IniFile(std::string path);
  virtual ~IniFile() = default;

  const std::string& FileName() const { return path_; }

  std::string ReadString(std::string_view section, std::string_view key,
                         std::string_view def) const;
  int32_t ReadInteger(std::string_view section, std::string_view key, int32_t def) const;
  bool ReadBool(std::string_view section, std::string_view key, bool def) const;

  // Writes return false when the file cannot be written; the message is in LastError().
  bool WriteString(std::string_view section, std::string_view key, std::string_view value);
  bool WriteInteger(std::string_view section, std::string_view key, int32_t value);
  bool WriteBool(std::string_view section, std::string_view key, bool value);

  std::vector<std::string> ReadSections() const;
  std::vector<std::string> ReadSectionKeys(std::string_view section) const;
  // "key=value" lines of a section, in file order.
  std::vector<std::string> ReadSectionLines(std::string_view section) const;
  bool SectionExists(std::string_view section) const;
  bool ValueExists(std::string_view section, std::string_view key) const;

  bool EraseSection(std::string_view section);
  bool DeleteKey(std::string_view section, std::string_view key);

  const std::string& LastError() const { return lastError_; }

 private:
  struct Line {
    std::string key;    // empty for a line kept verbatim
    std::string value;  // the value, or the verbatim line
    bool raw = false;
  };
  struct Section {
    std::string name;
    std::vector<Line> lines;
  };
  struct Content {
    std::vector<std::string> preamble;  // lines before the first section, kept verbatim
    std::vector<Section> sections;
  };

  const Content& Load() const;
  bool Store(const Content& content);
  static Section* FindSection(Content& c, std::string_view name);
  static const Section* FindSection(const Content& c, std::string_view name);
  static const Line* FindKey(const Section& s, std::string_view key);

  std::string path_;
  mutable Content cache_;
  mutable std::optional<std::tuple<int64_t, int64_t, uint64_t>> stamp_;  // mtime ns, size, inode
  std::string lastError_;
};

// Integer text as the settings store reads it: optional surrounding blanks, an optional sign,
// decimal digits or "0x"/"0X" and hexadecimal digits (32 bits, wrapping as a signed value).
// Anything else, or a decimal value outside 32 bits, is not a number.
std::optional<int32_t> ParseIniInteger(std::string_view text);

bool EqualsNoCase(std::string_view a, std::string_view b);

}  // namespace vx
