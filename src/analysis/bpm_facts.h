// The analysed tempo in the track's facts: written only into an empty BPM field of a record
// that is not locked, so a tempo the DJ tapped or typed always wins. Only the facts tail (or
// the companion of a read-only track) is written; the audio is never touched.
// Threads: any thread, one call per track at a time.
#pragma once

#include <string>

namespace vx {
class SettingsStore;
class TVXMP3Info;
}

namespace vx::analysis {

// True when the tempo was written.
bool ApplyAnalysedBpm(const std::string& path, double bpm, const SettingsStore* settings);
// The same rule on facts already loaded (a deck's own), so that the copy in memory, which the
// deck saves again with its cue points, holds the tempo too.
bool ApplyAnalysedBpm(TVXMP3Info& info, double bpm);

}  // namespace vx::analysis
