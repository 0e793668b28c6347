/*
 * Reads and writes group data: each group-file value is decoded as UTF-8 or, failing that,
 * Windows-1252, cut to kMaxGroupValue, and split into a GroupEntry by ParseGroupValue, which hands
 * the part after the first '|' to ParseLocation. FactsValue and PlainValue build the two value
 * forms that ParseGroupValue tells apart, and MakeLocation builds the location both end with.
 * ReadGroupFile runs every section of a group file through SectionValues and ParseGroupValue. The
 * remaining functions read and write the kGroups, kInFind and kMediaName sections of the settings
 * file.
 */
#include "library/group_file.h"

#include <QStringDecoder>

#include "config/settings_keys.h"
#include "platform/files.h"
#include "platform/ini_file.h"
#include "platform/settings_store.h"
#include "platform/text_codec.h"
#include "trackdata/filename_scheme.h"

namespace vx {

namespace {

// The serial separator "|||" begins with "||", so a search for kLocSep can also stop at a serial
// separator.
const QString kLocSep = QStringLiteral("||");
const QString kSerialSep = QStringLiteral("|||");

// Key("Name", 2) gives "Name2".
std::string Key(std::string_view prefix, int n) {
  return std::string(prefix) + std::to_string(n);
}

}  // namespace

bool IsValidUtf8(std::string_view bytes) {
  QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
  const QString text = decoder(QByteArrayView(bytes.data(), static_cast<qsizetype>(bytes.size())));
  return !decoder.hasError();
}

// Decodes the same way as IsValidUtf8 and falls back to Windows-1252 only when that fails, so each
// value or section name picks its own encoding.
QString DecodeGroupText(std::string_view bytes) {
  QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
  const QString text = decoder(QByteArrayView(bytes.data(), static_cast<qsizetype>(bytes.size())));
  if (!decoder.hasError()) return text;
  return QString::fromStdString(Cp1252ToUtf8(bytes));
}

// "C:\Music" and "a.mp3" give "C:\Music\a.mp3"; "/home/x" gives "/home/x/a.mp3"; "D:\" gives
// "D:\a.mp3"; an empty directory gives "a.mp3".
QString JoinPath(const QString& directory, const QString& fileName) {
  if (directory.isEmpty()) return fileName;
  if (directory.endsWith(QLatin1Char('\\')) || directory.endsWith(QLatin1Char('/')))
    return directory + fileName;
  const bool posix =
      directory.startsWith(QLatin1Char('/')) && !directory.contains(QLatin1Char('\\'));
  return directory + (posix ? QLatin1Char('/') : QLatin1Char('\\')) + fileName;
}

QString GroupEntry::Path() const {
  return JoinPath(directory, fileName);
}

QString GroupEntry::Location() const {
  return MakeLocation(fileName, directory, serial);
}

QString MakeLocation(const QString& fileName, const QString& directory, const QString& serial) {
  return fileName + kLocSep + directory + kSerialSep + serial;
}

// For "a.mp3||C:\Music|||1A2B3C4D", loc is 5 and ser is 15, giving file "a.mp3", directory
// "C:\Music" and serial "1A2B3C4D". Without "||", the file name runs up to "|||" or to the end,
// and the directory stays empty.
GroupEntry ParseLocation(const QString& location) {
  GroupEntry e;
  const int loc = location.indexOf(kLocSep);
  const int ser = location.indexOf(kSerialSep, loc < 0 ? 0 : loc);
  if (loc < 0) {
    e.fileName = ser < 0 ? location : location.left(ser);
  } else {
    e.fileName = location.left(loc);
    e.directory = ser < 0 ? location.mid(loc + 2) : location.mid(loc + 2, ser - loc - 2);
  }
  if (ser >= 0) e.serial = location.mid(ser + 3);
  return e;
}

GroupEntry ParseGroupValue(const QString& value, const IniFile& settings) {
  const int bar = value.indexOf(QLatin1Char('|'));
  GroupEntry e = ParseLocation(bar < 0 ? QString() : value.mid(bar + 1));
  // The serial is whatever follows the first "|||" of the whole value.
  const int ser = value.indexOf(kSerialSep);
  e.serial = ser < 0 ? QString() : value.mid(ser + 3);
  // "128;A;B;;;Id=7;|..." is form 1; "C:\Music\A - B.mp3|..." has no ';' in its first ten
  // characters and is form 2.
  if (value.left(10).contains(QLatin1Char(';'))) {
    const QStringList f = value.left(bar < 0 ? value.size() : bar).split(QLatin1Char(';'));
    // A missing field comes back empty, and fields after the fifth, such as "Id=7", are not read.
    auto field = [&f](int i) { return i < f.size() ? f[i].trimmed() : QString(); };
    e.bpm = field(0);
    e.artist = field(1);
    e.title = field(2);
    e.version = field(3);
    e.fifth = field(4);
  } else {
    const QString before = bar < 0 ? value : value.left(bar);
    std::string artist, title;
    SplitTrackName(settings, ExtractFileName(before.toStdString()), artist, title);
    e.artist = QString::fromStdString(artist);
    e.title = QString::fromStdString(title);
  }
  return e;
}

QString FactsValue(const QString& bpm, const QString& artist, const QString& title,
                   const QString& version, const QString& fifth, int trackId,
                   const QString& location) {
  // With bpm "128", artist "A", title "B", empty version and fifth, and trackId 7, the result is
  // "128;A;B;;;Id=7;|" followed by the location, which ParseGroupValue reads back as form 1.
  const QChar s = QLatin1Char(';');
  return bpm + s + artist + s + title + s + version + s + fifth + s + QStringLiteral("Id=") +
         QString::number(trackId) + s + QLatin1Char('|') + location;
}

QString PlainValue(const QString& path, const QString& location) {
  return path + QLatin1Char('|') + location;
}

std::vector<QString> SectionValues(const IniFile& file, std::string_view section) {
  std::vector<QString> out;
  const std::vector<std::string> lines = file.ReadSectionLines(section);
  out.reserve(lines.size());
  for (const std::string& line : lines) {
    // A line without '=' yields an empty value rather than being skipped, so the result still has
    // one value per line.
    const size_t eq = line.find('=');
    const std::string_view value =
        eq == std::string::npos ? std::string_view() : std::string_view(line).substr(eq + 1);
    out.push_back(DecodeGroupText(value).left(kMaxGroupValue));
  }
  return out;
}

std::vector<SubGroup> ReadGroupFile(const std::string& path, const IniFile& settings) {
  std::vector<SubGroup> groups;
  if (!FileExists(path)) return groups;
  const IniFile file(path);
  for (const std::string& section : file.ReadSections()) {
    SubGroup g;
    // The undecoded bytes are kept so that a Windows-1252 section name can be written back byte
    // for byte.
    g.rawName = section;
    g.name = DecodeGroupText(section);
    for (const QString& value : SectionValues(file, section))
      g.entries.push_back(ParseGroupValue(value, settings));
    groups.push_back(std::move(g));
  }
  return groups;
}

std::string GroupFilePath(const SettingsStore& settings, const QString& name) {
  // The name is appended to DataPath with no separator inserted.
  return settings.DataPath() + name.toStdString() + ".ini";
}

QStringList ReadGroupNames(const IniFile& settings) {
  QStringList names;
  for (const QString& v : SectionValues(settings, kGroups)) names << v;
  return names;
}

bool WriteGroupNames(IniFile& settings, const QStringList& names) {
  bool ok = settings.EraseSection(kGroups);
  for (int i = 0; i < names.size(); ++i)
    ok = settings.WriteString(kGroups, Key("Name", i), names[i].toStdString()) && ok;
  return ok;
}

bool ExcludedFromFind(const IniFile& settings, const QString& group) {
  return settings.ReadBool(kInFind, group.toStdString(), false);
}

QString MediaName(const IniFile& settings, const QString& serial) {
  const std::string s = serial.toStdString();
  // An unnamed serial is returned as is, so the caller always has something to show.
  return DecodeGroupText(settings.ReadString(kMediaName, s, s));
}

QString SerialOfPath(const QString& path) {
  const auto info = GetVolumeInfo(path.toStdString());
  // A path whose volume cannot be queried gets serial 0.
  return QString::fromStdString(FormatSerial(info ? info->serial : 0));
}

}  // namespace vx
