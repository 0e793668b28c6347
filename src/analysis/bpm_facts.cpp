/*
 * Writes an analysed tempo into a track's facts as hundredths of a BPM. The path form refuses a
 * tempo that rounds to zero or less before loading. The loaded form also refuses records with no
 * file name, with a tempo already set, or that are locked.
 */
#include "analysis/bpm_facts.h"

#include <cmath>

#include "trackdata/mp3info.h"

namespace vx::analysis {

bool ApplyAnalysedBpm(const std::string& path, double bpm, const SettingsStore* settings) {
  if (std::lround(bpm * 100.0) <= 0) return false;
  TVXMP3Info info(settings);
  info.Load(path);
  return ApplyAnalysedBpm(info, bpm);
}

bool ApplyAnalysedBpm(TVXMP3Info& info, double bpm) {
  const auto hundredths = static_cast<int32_t>(std::lround(bpm * 100.0));
  if (hundredths <= 0) return false;
  if (info.FileName.empty() || info.Bpm != 0 || info.GetLocked(ifLocked)) return false;
  info.SetValue(ifBpm, hundredths);
  if (info.Save()) return true;
  info.SetValue(ifBpm, 0);  // the memory copy must not claim what the file does not hold
  return false;
}

}  // namespace vx::analysis
