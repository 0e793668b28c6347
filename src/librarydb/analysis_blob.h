// The stored form of the parts of an analysis that are not columns of their own: the beat list
// of a drifting track and the waveform summary, zlib-compressed behind a small header.
// Decoding takes bytes from the database file, which may be damaged: it checks every length.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "analysis/track_analysis.h"

namespace vx {

std::string EncodeAnalysisDetails(const analysis::TrackAnalysis& a);
// Fills a.grid.beats and a.waveform; false (and `a` unchanged) for bytes it cannot read.
bool DecodeAnalysisDetails(std::string_view blob, analysis::TrackAnalysis& a);

}  // namespace vx
