// The track list of a recording: each track that went on air while it ran, with the time into
// the recording at which it did. Written beside the recording as a cue sheet (players and
// burners jump to the tracks with it) and as plain text for people.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace vx {

struct ListedTrack {
  uint64_t startFrame = 0;  // 44100 Hz frames into the recording
  std::string artist;
  std::string title;
};

// `audioFile` is the recording's file name as the cue sheet refers to it (no folder).
std::string CueSheet(const std::string& audioFile, const std::vector<ListedTrack>& tracks);
// "01  00:03:15  Artist - Title" lines.
std::string PlainTrackList(const std::vector<ListedTrack>& tracks);
// Writes both beside `audioPath` (its name with .cue and .txt); false when either fails.
bool WriteTrackLists(const std::string& audioPath, const std::vector<ListedTrack>& tracks);

}  // namespace vx
