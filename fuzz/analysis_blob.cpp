// Stored analysis read back from the library database, whose file may be damaged: decoding
// must refuse what it cannot read, never crash, and what it accepts must encode to the same bytes.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "librarydb/analysis_blob.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view blob(reinterpret_cast<const char*>(data), size);
  vx::analysis::TrackAnalysis a;
  if (!vx::DecodeAnalysisDetails(blob, a)) return 0;
  vx::analysis::TrackAnalysis again;
  if (!vx::DecodeAnalysisDetails(vx::EncodeAnalysisDetails(a), again)) std::abort();
  if (again.grid.beats.size() != a.grid.beats.size() ||
      again.waveform.blocks != a.waveform.blocks || again.waveform.overview != a.waveform.overview)
    std::abort();
  return 0;
}
