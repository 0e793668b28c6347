/*
 * Decides from the extension whether a file is a track, and reads its tags and audio properties
 * through TagLib's FileRef, with cover detection done per container type. ReadTrackFile stats the
 * file, opens it and checks that it holds audio. It then copies the common tags, cut to
 * kMaxTagBytes, and a few property-map entries into the CollectionTrack. Each failure stops early
 * and leaves a reason in t.unreadable.
 */
#include "librarydb/track_file.h"

#include <sys/stat.h>
#include <taglib/aifffile.h>
#include <taglib/fileref.h>
#include <taglib/flacfile.h>
#include <taglib/id3v2tag.h>
#include <taglib/mp4file.h>
#include <taglib/mpegfile.h>
#include <taglib/tag.h>
#include <taglib/tpropertymap.h>
#include <taglib/vorbisfile.h>
#include <taglib/wavfile.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cctype>

namespace vx {
namespace {

// Compared against FileFormat's lower-case result, so the list holds lower-case extensions only.
constexpr std::array<std::string_view, 14> kFormats = {"mp3",  "mp2", "mp1",  "wav", "flac",
                                                       "ogg",  "oga", "opus", "aif", "aiff",
                                                       "aifc", "m4a", "mp4",  "mpa"};

std::string Cut(const TagLib::String& s) {
  // to8Bit(true) yields UTF-8, so the cut steps back over continuation bytes (10xxxxxx) to the
  // start of a character: a two-byte character that starts at byte 4095 is dropped whole.
  std::string text = s.to8Bit(true);
  if (text.size() <= kMaxTagBytes) return text;
  size_t end = kMaxTagBytes;
  // Back to the first byte of a character.
  while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xc0) == 0x80) --end;
  text.resize(end);
  return text;
}

bool HasId3Picture(TagLib::ID3v2::Tag* tag) {
  return tag && !tag->frameListMap()["APIC"].isEmpty();
}

// Each container keeps its pictures in its own place; any other file type reports no cover.
bool HasCover(TagLib::File* file) {
  if (auto* f = dynamic_cast<TagLib::MPEG::File*>(file)) return HasId3Picture(f->ID3v2Tag());
  if (auto* f = dynamic_cast<TagLib::FLAC::File*>(file)) {
    if (!f->pictureList().isEmpty()) return true;
    return f->hasXiphComment() && !f->xiphComment()->pictureList().isEmpty();
  }
  if (auto* f = dynamic_cast<TagLib::Ogg::Vorbis::File*>(file))
    return f->tag() && !f->tag()->pictureList().isEmpty();
  if (auto* f = dynamic_cast<TagLib::MP4::File*>(file))
    return f->tag() && f->tag()->contains("covr");
  if (auto* f = dynamic_cast<TagLib::RIFF::AIFF::File*>(file))
    return f->hasID3v2Tag() && HasId3Picture(f->tag());
  if (auto* f = dynamic_cast<TagLib::RIFF::WAV::File*>(file))
    return f->hasID3v2Tag() && HasId3Picture(f->ID3v2Tag());
  return false;
}

int FirstNumber(const TagLib::StringList& values) {
  if (values.isEmpty()) return 0;
  // "3/12" is track 3 of 12.
  const std::string s = values.front().to8Bit(true);
  int n = 0;
  for (const char c : s) {
    // Stops at the first non-digit, so "3/12" gives 3 and "/12" gives 0; the bound keeps n from
    // growing past the range of int.
    if (c < '0' || c > '9' || n > 100000) break;
    n = n * 10 + (c - '0');
  }
  return n;
}

}  // namespace

std::string FileFormat(std::string_view name) {
  const size_t dot = name.rfind('.');
  const size_t slash = name.rfind('/');
  // A dot before the last slash belongs to a folder name: "a.b/track" has no extension.
  if (dot == std::string_view::npos || (slash != std::string_view::npos && dot < slash)) return "";
  std::string ext(name.substr(dot + 1));
  for (char& c : ext) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return ext;
}

bool IsTrackFileName(std::string_view name) {
  const std::string ext = FileFormat(name);
  return std::find(kFormats.begin(), kFormats.end(), ext) != kFormats.end();
}

void ReadTrackFile(CollectionTrack& t) {
  t.format = FileFormat(t.path);
  struct stat st {};
  // The scanner takes this exact text to mean a file that vanished during the scan.
  if (::stat(t.path.c_str(), &st) != 0) {
    t.unreadable = "the file cannot be found";
    return;
  }
  if (st.st_size == 0) {
    t.unreadable = "the file is empty";
    return;
  }
  TagLib::FileRef ref(t.path.c_str(), true, TagLib::AudioProperties::Fast);
  if (ref.isNull()) {
    // access tells a permission failure apart from a file in a format TagLib does not open.
    t.unreadable = ::access(t.path.c_str(), R_OK) != 0 ? "the file cannot be opened for reading"
                                                       : "not a track file TagLib can read";
    return;
  }
  const TagLib::AudioProperties* p = ref.audioProperties();
  // TagLib opens an MPEG file by its name even when no frame is found in it.
  if (!p || p->sampleRate() <= 0) {
    t.unreadable = "no audio found in the file";
    return;
  }
  t.seconds = p->lengthInMilliseconds() / 1000.0;
  t.sampleRate = p->sampleRate();
  t.bitRate = p->bitrate();
  if (const TagLib::Tag* tag = ref.tag()) {
    t.artist = Cut(tag->artist());
    t.title = Cut(tag->title());
    t.album = Cut(tag->album());
    t.genre = Cut(tag->genre());
    t.comment = Cut(tag->comment());
    // Years and track numbers out of range are stored as 0, the same as no value.
    t.year = tag->year() < 10000 ? static_cast<int>(tag->year()) : 0;
    t.trackNumber = tag->track() < 100000 ? static_cast<int>(tag->track()) : 0;
    const TagLib::PropertyMap props = tag->properties();
    auto first = [&](const char* key) {
      const auto it = props.find(key);
      return it == props.end() || it->second.isEmpty() ? std::string() : Cut(it->second.front());
    };
    t.albumArtist = first("ALBUMARTIST");
    t.composer = first("COMPOSER");
    // When track() gives 0, the leading number of the TRACKNUMBER property is used instead.
    if (t.trackNumber == 0) {
      const auto it = props.find("TRACKNUMBER");
      if (it != props.end()) t.trackNumber = FirstNumber(it->second);
    }
  }
  t.hasCover = HasCover(ref.file());
  // Cleared last, so a track read again after an earlier failure loses the old reason.
  t.unreadable.clear();
}

}  // namespace vx
