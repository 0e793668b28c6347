/*
 * Reads and writes a track's facts kept at the end of a file. The file ends with a 128-byte "TAG"
 * record, an info block with its own magic sits in front of it, and a run of stage blocks sits in
 * front of that. Load chooses the file, clears the fields and fills them from whichever blocks it
 * finds. Save looks again at what the file really ends with, appends each missing block by
 * rewriting the blocks behind its place, and then overwrites all three. Tracks that are read-only
 * or sit in a codec container keep these blocks in a companion link file under DataPath instead.
 */
#include "trackdata/mp3info.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QLocale>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <optional>

#include "config/settings_keys.h"
#include "platform/error_report.h"
#include "platform/files.h"
#include "platform/settings_store.h"
#include "platform/shell_link.h"
#include "platform/text_codec.h"
#include "trackdata/file_tags.h"
#include "trackdata/track_container.h"

namespace vx {

// Genre names indexed by the last byte of the tag. Load maps any byte beyond the table to
// kCategoryOther.
const std::array<std::string_view, kGenreCount> kGenres = {"Blues",
                                                           "Classic Rock",
                                                           "Country",
                                                           "Dance",
                                                           "Disco",
                                                           "Funk",
                                                           "Grunge",
                                                           "Hip-Hop",
                                                           "Jazz",
                                                           "Metal",
                                                           "New Age",
                                                           "Oldies",
                                                           "Other",
                                                           "Pop",
                                                           "R&B",
                                                           "Rap",
                                                           "Reggae",
                                                           "Rock",
                                                           "Techno",
                                                           "Industrial",
                                                           "Alternative",
                                                           "Ska",
                                                           "Death Metal",
                                                           "Pranks",
                                                           "Soundtrack",
                                                           "Euro-Techno",
                                                           "Ambient",
                                                           "Trip-Hop",
                                                           "Vocal",
                                                           "Jazz+Funk",
                                                           "Fusion",
                                                           "Trance",
                                                           "Classical",
                                                           "Instrumental",
                                                           "Acid",
                                                           "House",
                                                           "Game",
                                                           "Sound Clip",
                                                           "Gospel",
                                                           "Noise",
                                                           "AlternRock",
                                                           "Bass",
                                                           "Soul",
                                                           "Punk",
                                                           "Space",
                                                           "Meditative",
                                                           "Instrumental Pop",
                                                           "Instrumental Rock",
                                                           "Ethnic",
                                                           "Gothic",
                                                           "Darkwave",
                                                           "Techno-Industrial",
                                                           "Electronic",
                                                           "Pop-Folk",
                                                           "Eurodance",
                                                           "Dream",
                                                           "Southern Rock",
                                                           "Comedy",
                                                           "Cult",
                                                           "Gangsta",
                                                           "Top 40",
                                                           "Christian Rap",
                                                           "Pop/Funk",
                                                           "Jungle",
                                                           "Native American",
                                                           "Cabaret",
                                                           "New Wave",
                                                           "Psychadelic",
                                                           "Rave",
                                                           "Showtunes",
                                                           "Trailer",
                                                           "Lo-Fi",
                                                           "Tribal",
                                                           "Acid Punk",
                                                           "Acid Jazz",
                                                           "Polka",
                                                           "Retro",
                                                           "Musical",
                                                           "Rock & Roll",
                                                           "Hard Rock",
                                                           "Folk",
                                                           "Folk/Rock",
                                                           "National Folk",
                                                           "Swing",
                                                           "Bebob",
                                                           "Latin",
                                                           "Revival",
                                                           "Celtic",
                                                           "Bluegrass",
                                                           "Avantgarde",
                                                           "Gothic Rock",
                                                           "Progressive Rock",
                                                           "Psychedelic Rock",
                                                           "Symphonic Rock",
                                                           "Slow Rock",
                                                           "Big Band",
                                                           "Chorus",
                                                           "Easy Listening",
                                                           "Acoustic",
                                                           "Humour",
                                                           "Speech",
                                                           "Chanson",
                                                           "Opera",
                                                           "Chamber Music",
                                                           "Sonata",
                                                           "Symphony",
                                                           "Booty Bass",
                                                           "Primus",
                                                           "Porn Groove",
                                                           "Satire",
                                                           "Slow Jam",
                                                           "Club",
                                                           "Tango",
                                                           "Samba",
                                                           "Folklore"};

namespace {

// Field widths in bytes as stored: text fields, the year in the tag and the stamp in the info
// block.
constexpr size_t kTextWidth = 30;
constexpr size_t kYearWidth = 4;
constexpr size_t kStampWidth = 15;
// StartsWith sees these arrays only up to their terminating NUL, so only the six letters are
// compared. Save copies exactly six bytes.
constexpr char kStageMagic[] = "VXSTG0";
constexpr char kInfoMagic[] = "VXTAG0";

// A failure while reading or writing the facts, with the class name the message box shows.
struct FactsError {
  std::string className;
  std::string message;
};

// Reads errno when it is called, so it must be built right after the failed system call, before
// anything else can change errno.
FactsError OsError(const char* className, const std::string& what) {
  return FactsError{className, what + ": " + std::strerror(errno)};
}

// An open file descriptor, closed on every path out.
class File {
 public:
  // A failed open only shows through ok(), and every user checks it before any other call.
  File(const std::string& path, int flags) : fd_(::open(path.c_str(), flags | O_CLOEXEC)) {}
  ~File() {
    if (fd_ >= 0) ::close(fd_);
  }
  File(const File&) = delete;
  File& operator=(const File&) = delete;
  bool ok() const { return fd_ >= 0; }

  int64_t Size() const {
    struct stat st {};
    if (::fstat(fd_, &st) != 0) throw OsError("EInOutError", "cannot get the file size");
    return st.st_size;
  }
  // Reads exactly n bytes at pos without moving a file offset. It loops over short reads and
  // retries on EINTR. Reaching the end of the file is an error, so asking for bytes past the end
  // throws.
  std::string ReadAt(int64_t pos, size_t n) const {
    std::string buf(n, '\0');
    size_t done = 0;
    while (done < n) {
      ssize_t r = ::pread(fd_, buf.data() + done, n - done,
                          static_cast<off_t>(pos) + static_cast<off_t>(done));
      if (r < 0 && errno == EINTR) continue;
      if (r < 0) throw OsError("EReadError", "Stream read error");
      if (r == 0) throw FactsError{"EReadError", "Stream read error"};
      done += static_cast<size_t>(r);
    }
    return buf;
  }
  // Writes all of `data` at pos, which extends the file when pos is at or past its end. A write
  // that returns zero bytes also throws.
  void WriteAt(int64_t pos, std::string_view data) const {
    size_t done = 0;
    while (done < data.size()) {
      ssize_t r = ::pwrite(fd_, data.data() + done, data.size() - done,
                           static_cast<off_t>(pos) + static_cast<off_t>(done));
      if (r < 0 && errno == EINTR) continue;
      if (r <= 0) throw OsError("EWriteError", "Stream write error");
      done += static_cast<size_t>(r);
    }
  }

 private:
  int fd_;
};

// Little-endian: the bytes 10 27 00 00 read as 10000. PutI32 writes the same byte order.
int32_t GetI32(std::string_view b, size_t at) {
  uint32_t v = 0;
  for (int i = 3; i >= 0; --i)
    v = (v << 8) | static_cast<unsigned char>(b[at + static_cast<size_t>(i)]);
  return static_cast<int32_t>(v);
}

void PutI32(std::string& b, size_t at, uint32_t v) {
  for (size_t i = 0; i < 4; ++i) b[at + i] = static_cast<char>((v >> (8 * i)) & 0xFF);
}

// Bytes of a text field as stored: trimmed of blanks and control characters at both ends.
std::string FieldText(std::string_view b, size_t at, size_t width) {
  // Blanks, NUL padding and other control bytes are dropped, so a field of only spaces or zeros
  // reads as empty. Inner spaces stay.
  std::string_view s = b.substr(at, width);
  while (!s.empty() && static_cast<unsigned char>(s.front()) <= ' ') s.remove_prefix(1);
  while (!s.empty() && static_cast<unsigned char>(s.back()) <= ' ') s.remove_suffix(1);
  return Cp1252ToUtf8(s);
}

void PutText(std::string& b, size_t at, size_t width, std::string_view text) {
  // The text is cut to the width, and the copy is capped at the width again. Bytes behind the text
  // keep the caller's prefill: blanks in tag and info, NUL in stage blocks.
  std::string bytes = Utf8ToCp1252(Utf8Left(text, width));
  std::memcpy(b.data() + at, bytes.data(), std::min(bytes.size(), width));
}

bool StartsWith(std::string_view b, std::string_view magic) {
  return b.substr(0, magic.size()) == magic;
}

size_t WidthOf(TInfoField kind) {
  switch (kind) {
    case ifYear:
      return kYearWidth;
    case ifStamp:
      return kStampWidth;
    default:
      return kTextWidth;
  }
}

// Which of the three blocks a file of `size` bytes ends with, by the same rules Load uses.
struct TailPresence {
  bool tag = false, info = false, stages = false;
};

TailPresence DetectTail(const File& f, int64_t size) {
  // Our blocks only ever sit in front of a tag, and the stages in front of the info block, so a
  // magic found anywhere else is audio that happens to look like one.
  TailPresence p;
  // Same thresholds as Load: a tag needs more than its own 128 bytes of file, and the info block
  // needs more than 195.
  if (size > static_cast<int64_t>(kTagSize)) p.tag = StartsWith(f.ReadAt(size - 128, 3), "TAG");
  if (p.tag && size > 195) p.info = StartsWith(f.ReadAt(size - 195, 6), kInfoMagic);
  // A file that is nothing but a tail (the first save of an empty file makes one) still
  // carries its stage blocks: with all three magics in place it cannot be audio.
  if (p.info && size >= static_cast<int64_t>(kFactsTailSize)) {
    p.stages = StartsWith(f.ReadAt(size - static_cast<int64_t>(kFactsTailSize), 6), kStageMagic);
  }
  return p;
}

// Returns the first character that is not a letter, digit, blank or apostrophe; Qt formats use
// apostrophes to quote literal text. "dd.MM.yy" gives "." and "h:mm" gives ":". A format without
// such a character gives "".
std::string FirstSeparator(const QString& format) {
  for (QChar c : format) {
    if (!c.isLetterOrNumber() && !c.isSpace() && c != u'\'') return QString(c).toStdString();
  }
  return {};
}

}  // namespace

// Hundredths become text with two decimals, with a '.' before each group of three whole digits,
// left-filled with zeros to six characters. 12850 gives "128.50", 5 gives "000.05" and 123456
// gives "1.234.56".
std::string FormatBpm(int32_t hundredths) {
  const int64_t v = hundredths;
  const int64_t whole = (v < 0 ? -v : v) / 100;
  const int64_t frac = (v < 0 ? -v : v) % 100;
  // Thousands are grouped; the grouping mark ends up as '.' too, because the first ','
  // (the decimal or the grouping mark, whatever the locale) becomes '.'.
  std::string digits = std::to_string(whole);
  std::string grouped;
  for (size_t i = 0; i < digits.size(); ++i) {
    if (i > 0 && (digits.size() - i) % 3 == 0) grouped.push_back('.');
    grouped.push_back(digits[i]);
  }
  std::string text =
      (v < 0 ? "-" : "") + grouped + "." + (frac < 10 ? "0" : "") + std::to_string(frac);
  if (text.size() < 6) text.insert(0, 6 - text.size(), '0');
  return text;
}

std::string LocaleDateSeparator() {
  return FirstSeparator(QLocale::system().dateFormat(QLocale::ShortFormat));
}

std::string LocaleTimeSeparator() {
  return FirstSeparator(QLocale::system().timeFormat(QLocale::ShortFormat));
}

TVXMP3Info::TVXMP3Info(const SettingsStore* settings) : settings_(settings) {}

std::string TVXMP3Info::DataPath() const {
  // Companion links live in this folder. Without settings the current directory is used.
  if (settings_) return settings_->DataPath();
  std::error_code ec;
  return IncludeTrailingSeparator(std::filesystem::current_path(ec).string());
}

bool TVXMP3Info::KeepsFactsApart(const std::string& track) {
  // A FLAC, Ogg, Opus, AIFF or M4A file keeps its own tags in its own structure; bytes
  // appended behind it would be taken for damage by other players and taggers.
  return IsCodecContainer(SniffTrackContainer(track));
}

// The texts go through SetText, so the usual widths and the stamp rule apply. Category changes
// only when the file tags carry a genre (value >= 0).
void TVXMP3Info::TakeFileTags(const std::string& track) {
  const std::optional<TFileTags> tags = ReadFileTags(track);
  if (!tags) return;
  SetText(ifTitle, tags->title);
  SetText(ifArtist, tags->artist);
  SetText(ifAlbum, tags->album);
  SetText(ifYear, tags->year);
  if (tags->genre >= 0) Category = tags->genre;
}

std::string TVXMP3Info::CompanionName(const std::string& track) const {
  // Example: track "/music/a.mp3" with data path "/data/" gives "/data/a.mp3.lnk".
  return DataPath() + ExtractFileName(track) + ".lnk";
}

void TVXMP3Info::Load(const std::string& fileName) {
  // These fields are cleared before the existence check. For a missing file they are gone and
  // Category becomes 0, while flags, stages and FileName keep their old values.
  Artist.clear();
  Title.clear();
  Album.clear();
  Comment.clear();
  Year.clear();
  Category = 0;
  TrackId = 0;
  if (!FileExists(fileName)) return;

  std::string f = fileName;
  try {
    if (IsReadOnlyFile(f) || KeepsFactsApart(f)) {
      // Facts of a track that cannot or must not be written live in its companion link.
      std::string link = FindFileIgnoringSuffixCase(CompanionName(f), 4);
      if (!link.empty()) {
        std::string why;
        if (!ReadShellLink(link, &why)) throw FactsError{"EOleSysError", why};
        f = link;
      }
    }
    File file(f, O_RDONLY);
    if (!file.ok()) throw OsError("EFOpenError", "Cannot open file \"" + f + "\"");

    // A second, full reset with Category set to Other, so nothing from an earlier load survives
    // once the file is open.
    HasTag = HasInfo = HasStages = false;
    Stages = {};
    Artist.clear();
    Title.clear();
    Album.clear();
    Comment.clear();
    Year.clear();
    TrackNo = Bpm = Reserved = 0;
    Stamp.clear();
    Version.clear();
    Flags = 0;
    FileName.clear();
    Category = kCategoryOther;

    const int64_t size = file.Size();
    if (size > static_cast<int64_t>(kTagSize)) {
      std::string tag = file.ReadAt(size - 128, kTagSize);
      if (StartsWith(tag, "TAG")) {
        HasTag = true;
        Title = FieldText(tag, 3, 30);
        Artist = FieldText(tag, 33, 30);
        Album = FieldText(tag, 63, 30);
        Comment = FieldText(tag, 97, 30);
        Year = FieldText(tag, 93, 4);
        Category = static_cast<unsigned char>(tag[127]);
        if (Category > kGenreCount - 1) Category = kCategoryOther;
      }
    }
    if (size > 195) {
      std::string info = file.ReadAt(size - 195, kInfoBlockSize);
      if (StartsWith(info, kInfoMagic)) {
        HasInfo = true;
        // TrackId and TrackNo both take the stored number, and Save writes TrackId.
        TrackId = TrackNo = GetI32(info, 6);
        Reserved = GetI32(info, 10);
        Bpm = GetI32(info, 14);
        Version = FieldText(info, 18, 30);
        Stamp = FieldText(info, 48, 15);
        Flags = static_cast<uint32_t>(GetI32(info, 63));
      }
    }
    // Stage blocks are read only when the file is longer than the whole tail, or exactly that long
    // with both tag and info present (a file that is nothing but a tail).
    if (size > static_cast<int64_t>(kFactsTailSize) ||
        (size == static_cast<int64_t>(kFactsTailSize) && HasTag && HasInfo)) {
      std::string blocks =
          file.ReadAt(size - static_cast<int64_t>(kFactsTailSize), kStageCount * kStageBlockSize);
      for (int i = 0; i < kStageCount; ++i) {
        std::string_view b = std::string_view(blocks).substr(
            static_cast<size_t>(i) * kStageBlockSize, kStageBlockSize);
        // Reading stops at the first block without its magic. The remaining Stages entries keep
        // their cleared values.
        if (!StartsWith(b, kStageMagic)) break;
        HasStages = true;
        TVXStage& s = Stages[static_cast<size_t>(i)];
        s.Position = GetI32(b, 6);
        s.Bpm = GetI32(b, 10);
        // A stage at position 0 keeps an empty name, matching Save, which writes no name for it.
        if (s.Position != 0) s.Name = FieldText(b, 14, 30);
        s.Flags = static_cast<uint32_t>(GetI32(b, 44));
      }
    }
    // FileName is the file actually read, the companion link if one was used. Save writes there.
    FileName = f;
    // Used only when neither own block was found, and it reads the original track, not the link.
    if (!HasTag && !HasInfo) TakeFileTags(fileName);
  } catch (const FactsError& e) {
    // Errors are reported, not thrown. Fields read before the failure keep their values.
    ReportError("Error reading trackinfo.\nError type:" + e.className +
                "\nError message:" + e.message + "\nFile damaged or truncated.");
  }
}

bool TVXMP3Info::Save() {
  if (!FileExists(FileName)) return false;
  try {
    ReadOnly = IsReadOnlyFile(FileName);
    if (ReadOnly || KeepsFactsApart(FileName)) {
      const std::string track = FileName;
      std::string link = FindFileIgnoringSuffixCase(CompanionName(track), 4);
      // A new link points at the absolute track path, or at the path as given when no absolute
      // form can be made. It starts with no blocks, so all three get appended to it below.
      if (link.empty()) {
        link = CompanionName(track);
        std::string why;
        std::error_code ec;
        std::string target = std::filesystem::absolute(track, ec).string();
        if (!WriteShellLink(link, ec ? track : target, DataPath(), &why)) {
          throw FactsError{"EOleSysError", why};
        }
        HasTag = HasInfo = HasStages = false;
      } else {
        std::string why;
        if (!ReadShellLink(link, &why)) throw FactsError{"EOleSysError", why};
      }
      // From here on FileName names the link, so later saves go to it directly.
      FileName = link;
    }

    File file(FileName, O_RDWR);
    // A file that cannot be opened for writing fails without a report.
    if (!file.ok()) return false;

    // Which blocks the file really ends with decides where we write: trusting flags from an
    // earlier load would overwrite audio if the file changed since (or is another file).
    int64_t size = file.Size();
    const TailPresence present = DetectTail(file, size);
    HasTag = present.tag;
    HasInfo = present.info;
    HasStages = present.stages;

    // The tag is built blank-filled, and only the low byte of Category fits its last byte.
    std::string tag(kTagSize, ' ');
    std::memcpy(tag.data(), "TAG", 3);
    PutText(tag, 3, 30, Title);
    PutText(tag, 33, 30, Artist);
    PutText(tag, 63, 30, Album);
    PutText(tag, 93, 4, Year);
    PutText(tag, 97, 30, Comment);
    tag[127] = static_cast<char>(Category & 0xFF);
    // A missing tag is appended at the old end. The write below then covers it again, so both
    // cases share one path.
    if (!HasTag) {
      file.WriteAt(size, tag);
      size += static_cast<int64_t>(kTagSize);
      HasTag = true;
    }
    file.WriteAt(size - 128, tag);

    // The file gets TrackId. TrackNo is set to match it, so a TrackNo set through SetValue does
    // not reach the file.
    TrackNo = TrackId;
    std::string info(kInfoBlockSize, ' ');
    std::memcpy(info.data(), kInfoMagic, 6);
    PutI32(info, 6, static_cast<uint32_t>(TrackId));
    PutI32(info, 10, static_cast<uint32_t>(Reserved));
    PutI32(info, 14, static_cast<uint32_t>(Bpm));
    PutText(info, 18, 30, Version);
    PutText(info, 48, 15, Stamp);
    PutI32(info, 63, Flags);
    // A new info block goes where the tag was, written together with the tag, so the tag moves
    // back by the block size and stays last.
    if (!HasInfo) {
      file.WriteAt(size - 128, info + tag);
      size += static_cast<int64_t>(kInfoBlockSize);
      HasInfo = true;
    }
    file.WriteAt(size - 195, info);

    // Example for 1000 bytes of audio and no tail: the tag goes at 1000 (size 1128), then info and
    // tag at 1000 (size 1195), then blank stages, info and tag at 1000. The stages then start at
    // the end minus kFactsTailSize.
    if (!HasStages) {
      file.WriteAt(size - 195, std::string(kStageCount * kStageBlockSize, ' ') + info + tag);
      size += static_cast<int64_t>(kStageCount * kStageBlockSize);
      HasStages = true;
    }
    std::string blocks(kStageCount * kStageBlockSize, '\0');
    for (int i = 0; i < kStageCount; ++i) {
      TVXStage& s = Stages[static_cast<size_t>(i)];
      // Among the first 18 stages, one at position 0 is reset completely (name, BPM, flags), in
      // memory as well. Stages from 18 on keep their values even at position 0.
      if (i < 18 && s.Position == 0) s = TVXStage{};
      const size_t at = static_cast<size_t>(i) * kStageBlockSize;
      std::memcpy(blocks.data() + at, kStageMagic, 6);
      PutI32(blocks, at + 6, static_cast<uint32_t>(s.Position));
      PutI32(blocks, at + 10, static_cast<uint32_t>(s.Bpm));
      // For position 0 the name bytes stay NUL, which Load reads back as empty.
      if (s.Position != 0) PutText(blocks, at + 14, 30, s.Name);
      PutI32(blocks, at + 44, s.Flags);
    }
    file.WriteAt(size - static_cast<int64_t>(kFactsTailSize), blocks);
    return true;
  } catch (const FactsError& e) {
    ReportError("Error saving trackinfo.\nError type:" + e.className +
                "\nError message:" + e.message);
    return false;
  }
}

void TVXMP3Info::BpmStr(std::string& out) const {
  out = FormatBpm(Bpm);
}

void TVXMP3Info::StageBpmStr(int index, std::string& out) const {
  out = FormatBpm(Stage(index).Bpm);
}

void TVXMP3Info::SetText(TInfoField kind, std::string_view text) {
  std::string t(text);
  std::string* field = nullptr;
  switch (kind) {
    case ifTitle:
      field = &Title;
      break;
    case ifArtist:
      field = &Artist;
      break;
    case ifAlbum:
      field = &Album;
      break;
    case ifComment:
      field = &Comment;
      break;
    case ifYear:
      field = &Year;
      break;
    case ifVersion:
      field = &Version;
      break;
    case ifStamp: {
      field = &Stamp;
      // Example: with "." and ":" as separators, "12.03.24 10:15" becomes "120324 1015" before the
      // cut to 15. Empty separators are skipped, because find("") would match at every place.
      for (const std::string& sep : {LocaleDateSeparator(), LocaleTimeSeparator()}) {
        if (sep.empty()) continue;
        for (size_t at; (at = t.find(sep)) != std::string::npos;) t.erase(at, sep.size());
      }
      break;
    }
    default:
      // Kinds without a text field are ignored.
      return;
  }
  *field = Utf8Left(t, WidthOf(kind));
}

void TVXMP3Info::SetValue(TInfoField kind, int32_t value) {
  switch (kind) {
    case ifCategory:
      // Not range-checked here. Save stores only the low byte, and Load maps values beyond the
      // table to Other.
      Category = value;
      break;
    case ifTrackNo:
      TrackNo = value;
      break;
    case ifReserved:
      Reserved = value;
      break;
    case ifBpm:
      Bpm = value;
      break;
    default:
      break;
  }
}

bool TVXMP3Info::GetLocked(TInfoField kind) const {
  // Any other kind reads as unlocked.
  return kind == ifLocked && (Flags & kLockedBit) != 0;
}

void TVXMP3Info::SetLocked(TInfoField kind, bool locked) {
  if (kind != ifLocked) return;
  Flags = locked ? (Flags | kLockedBit) : (Flags & ~kLockedBit);
}

int32_t TVXMP3Info::GetStageValue(int index, TInfoField kind) const {
  if (kind == ifStagePos) return Stage(index).Position;
  if (kind == ifStageBpm) return Stage(index).Bpm;
  return 0;
}

void TVXMP3Info::SetStageValue(int index, TInfoField kind, int32_t value) {
  if (kind == ifStagePos) Stage(index).Position = value;
  if (kind == ifStageBpm) Stage(index).Bpm = value;
}

std::string TVXMP3Info::GetStageName(int index, TInfoField kind) const {
  // The name is cut to the text width on reading as well as on writing.
  return kind == ifStageName ? Utf8Left(Stage(index).Name, kTextWidth) : std::string();
}

void TVXMP3Info::SetStageName(int index, TInfoField kind, std::string_view name) {
  if (kind == ifStageName) Stage(index).Name = Utf8Left(name, kTextWidth);
}

bool TVXMP3Info::GetStageLock(int index, TInfoField kind) const {
  return kind == ifStageLock && (Stage(index).Flags & kLockedBit) != 0;
}

void TVXMP3Info::SetStageLock(int index, TInfoField kind, bool locked) {
  if (kind != ifStageLock) return;
  // Only kLockedBit changes; the stage's other flag bits are kept.
  uint32_t& f = Stage(index).Flags;
  f = locked ? (f | kLockedBit) : (f & ~kLockedBit);
}

}  // namespace vx
