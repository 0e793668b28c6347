// The analysed tempo in the track's facts: written only into an empty BPM field of a record
// that is not locked, so a tempo the DJ tapped or typed always wins. Only the facts tail (or
// the companion of a read-only track) is written; the audio is never touched.
// Threads: any thread, one call per track at a time.
#pragma once

#include <string>

namespace vx {
class SettingsStore;
}

namespace vx::analysis {

// True when the tempo was written.
bool ApplyAnalysedBpm(const std::string& path, double bpm, const SettingsStore* settings);

}  // namespace vx::analysis
