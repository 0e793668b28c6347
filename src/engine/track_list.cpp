/*
 * Builds the two track lists of a recording from the same tracks: a cue sheet that points at the
 * audio file by name, and a numbered plain-text list. Both turn each track's start frame into a
 * time, the cue sheet in minutes, seconds and 1/75 s frames, the text in hours, minutes and
 * seconds. WriteTrackLists writes both files next to the audio and reports success only when both
 * writes succeeded.
 */
#include "engine/track_list.h"

#include <cstdio>
#include <filesystem>

#include "platform/audio/sound_output.h"
#include "platform/audio/sound_types.h"

namespace vx {

namespace {

// A cue sheet's strings are quoted and have no escape: a quote in a name becomes an apostrophe,
// control characters a space.
std::string Quoted(const std::string& text) {
  std::string q = "\"";
  for (char c : text) {
    if (c == '"')
      q += '\'';
    else if (static_cast<unsigned char>(c) < 0x20)
      q += ' ';
    else
      q += c;
  }
  return q + "\"";
}

std::string Printf(const char* format, unsigned a, unsigned b, unsigned c) {
  // Output longer than 47 characters is cut off by snprintf; the formats used here stay far below
  // that.
  char text[48];
  std::snprintf(text, sizeof text, format, a, b, c);
  return text;
}

std::string Heading(const ListedTrack& t) {
  // Shows "Artist - Title" only when both are set, otherwise whichever one is set; both empty
  // gives an empty heading.
  if (t.artist.empty()) return t.title;
  if (t.title.empty()) return t.artist;
  return t.artist + " - " + t.title;
}

}  // namespace

std::string CueSheet(const std::string& audioFile, const std::vector<ListedTrack>& tracks) {
  std::string cue = "FILE " + Quoted(audioFile) + " WAVE\n";
  unsigned number = 0;
  for (const ListedTrack& t : tracks) {
    // Index times are minutes, seconds and frames of 1/75 s; minutes may pass 99.
    const uint64_t cdFrames = t.startFrame * 75 / audio::kOutputRate;
    cue += Printf("  TRACK %02u AUDIO\n", ++number, 0, 0);
    cue += "    TITLE " + Quoted(t.title) + "\n";
    cue += "    PERFORMER " + Quoted(t.artist) + "\n";
    // At 44100 Hz, a startFrame of 4,410,000 gives 7500 CD frames, which prints as 01:40:00.
    cue += Printf("    INDEX 01 %02u:%02u:%02u\n", static_cast<unsigned>(cdFrames / 75 / 60),
                  static_cast<unsigned>(cdFrames / 75 % 60), static_cast<unsigned>(cdFrames % 75));
  }
  return cue;
}

std::string PlainTrackList(const std::vector<ListedTrack>& tracks) {
  std::string text;
  unsigned number = 0;
  for (const ListedTrack& t : tracks) {
    // Seconds are truncated, and the hours field grows past two digits instead of wrapping.
    const uint64_t s = t.startFrame / audio::kOutputRate;
    text += Printf("%02u  ", ++number, 0, 0) +
            Printf("%02u:%02u:%02u  ", static_cast<unsigned>(s / 3600),
                   static_cast<unsigned>(s / 60 % 60), static_cast<unsigned>(s % 60)) +
            Heading(t) + "\n";
  }
  return text;
}

bool WriteTrackLists(const std::string& audioPath, const std::vector<ListedTrack>& tracks) {
  const std::filesystem::path path(audioPath);
  // The stem keeps the folder and drops only the extension, while the cue sheet names the file
  // without its folder.
  const std::string stem = std::filesystem::path(path).replace_extension().string();
  const bool cue = audio::ReplaceFile(stem + ".cue", CueSheet(path.filename().string(), tracks));
  // The cue result is stored first, so the text file is still written when the cue sheet fails.
  return audio::ReplaceFile(stem + ".txt", PlainTrackList(tracks)) && cue;
}

}  // namespace vx
