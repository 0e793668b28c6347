#include "analysis/bpm_facts.h"

#include <cmath>

#include "trackdata/mp3info.h"

namespace vx::analysis {

bool ApplyAnalysedBpm(const std::string& path, double bpm, const SettingsStore* settings) {
  const auto hundredths = static_cast<int32_t>(std::lround(bpm * 100.0));
  if (hundredths <= 0) return false;
  TVXMP3Info info(settings);
  info.Load(path);
  if (info.FileName.empty() || info.Bpm != 0 || info.GetLocked(ifLocked)) return false;
  info.SetValue(ifBpm, hundredths);
  return info.Save();
}

}  // namespace vx::analysis
