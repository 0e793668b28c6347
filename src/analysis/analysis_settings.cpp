#include "analysis/analysis_settings.h"

#include "config/settings_keys.h"
#include "platform/ini_file.h"

namespace vx::analysis {

AnalysisSettings ReadAnalysisSettings(const IniFile& settings) {
  AnalysisSettings s;
  const int32_t lo = settings.ReadInteger(kAnalysis, kAnalysisMinBpm, kAnalysisMinBpmDefault);
  const int32_t hi = settings.ReadInteger(kAnalysis, kAnalysisMaxBpm, kAnalysisMaxBpmDefault);
  // Folding halves and doubles into the range needs it to span at least an octave.
  if (lo >= 30 && hi <= 300 && hi >= 2 * lo) {
    s.minBpm = lo;
    s.maxBpm = hi;
  }
  const int32_t ref = settings.ReadInteger(kAnalysis, kReferenceLufs, kReferenceLufsDefault);
  if (ref >= -40 && ref <= 0) s.referenceLufs = ref;
  return s;
}

}  // namespace vx::analysis
