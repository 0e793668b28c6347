// The analysis settings as the settings store holds them, checked: a value out of its range or
// a tempo range the wrong way round falls back to the default, so a broken settings file never
// makes every tempo fold into nonsense.
#pragma once

#include "analysis/track_analysis.h"

namespace vx {
class IniFile;
}

namespace vx::analysis {

AnalysisSettings ReadAnalysisSettings(const IniFile& settings);

}  // namespace vx::analysis
