// Groups and their files: the "Groups", "InFind" and "MediaName" sections of the settings, and
// the group files in the data path, one section per sub-group, one "Track"<n> key per entry.
// Group files made on Windows are read as they are: '\' separators and drive letters in the
// paths, CR LF line ends, and Windows-1252 text wherever a value is not valid UTF-8.
#pragma once

#include <QString>
#include <QStringList>
#include <string>
#include <string_view>
#include <vector>

namespace vx {

class IniFile;
class SettingsStore;

// Group-file values longer than this many characters are cut when read.
inline constexpr int kMaxGroupValue = 255;
// A media name is at most this long.
inline constexpr int kMaxMediaName = 20;

// One entry of a group file, split into the columns the Record case shows.
struct GroupEntry {
  QString bpm, artist, title, version, fifth;
  QString fileName, directory, serial;

  // Directory and file name joined as the directory's own separators ask.
  QString Path() const;
  // File name, "||", directory, "|||", serial: the part of a value after its first '|'.
  QString Location() const;
};

struct SubGroup {
  std::string rawName;  // the section name as the file holds it (written back unchanged)
  QString name;         // the same, as text
  std::vector<GroupEntry> entries;
};

bool IsValidUtf8(std::string_view bytes);
// Bytes of a group file as text: UTF-8 when they are valid UTF-8, Windows-1252 otherwise.
QString DecodeGroupText(std::string_view bytes);

// Directory and file name joined with '\' or '/' unless the directory already ends with one:
// '/' for a POSIX directory, '\' for anything that looks like a Windows one.
QString JoinPath(const QString& directory, const QString& fileName);

// Splits one value (already decoded and cut). Form 1 (';' within the first ten characters)
// gives the five columns; form 2 takes artist and title from the file name.
GroupEntry ParseGroupValue(const QString& value, const IniFile& settings);
// Splits a location (file name "||" directory "|||" serial).
GroupEntry ParseLocation(const QString& location);

// Form 1: the facts, then the location.
QString FactsValue(const QString& bpm, const QString& artist, const QString& title,
                   const QString& version, const QString& fifth, int trackId,
                   const QString& location);
// Form 2: the full path, then the location.
QString PlainValue(const QString& path, const QString& location);
QString MakeLocation(const QString& fileName, const QString& directory, const QString& serial);

// Every sub-group of a group file in file order; nothing when the file does not exist.
std::vector<SubGroup> ReadGroupFile(const std::string& path, const IniFile& settings);
// The text after the first '=' of each line of a section, decoded and cut.
std::vector<QString> SectionValues(const IniFile& file, std::string_view section);

// Data path + name + ".ini".
std::string GroupFilePath(const SettingsStore& settings, const QString& name);
// Group names in the order the store lists them.
QStringList ReadGroupNames(const IniFile& settings);
// Erases "Groups" and writes "Name"0, 1, ... in the given order.
bool WriteGroupNames(IniFile& settings, const QStringList& names);
bool ExcludedFromFind(const IniFile& settings, const QString& group);
// The name given to the volume with that serial, else the serial itself.
QString MediaName(const IniFile& settings, const QString& serial);
// Eight upper-case hexadecimal digits of the volume holding `path`, "00000000" when unknown.
QString SerialOfPath(const QString& path);

}  // namespace vx
