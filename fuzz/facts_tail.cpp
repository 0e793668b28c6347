// Track facts on arbitrary file contents: loading must never crash, and a save must leave every
// byte before the tail as it was.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

#include "platform/error_report.h"
#include "platform/settings_store.h"
#include "trackdata/mp3info.h"

namespace {
std::string Path() {
  static const std::string p = "/tmp/vinyra-fuzz-facts-" + std::to_string(::getpid()) + ".mp3";
  return p;
}
// Bytes that look like FLAC, Ogg, AIFF or M4A have their facts in a companion in the data path:
// kept in /tmp, and removed before each input so that every input stands alone.
const vx::SettingsStore& Settings() {
  static vx::SettingsStore* s = [] {
    auto* store =
        new vx::SettingsStore("/tmp/vinyra-fuzz-facts-" + std::to_string(::getpid()) + ".ini");
    store->WriteString("Directory", "DataPath", "/tmp");
    return store;
  }();
  return *s;
}
std::string ReadAll(const std::string& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static bool quiet = (vx::SetErrorReporter([](const std::string&) {}), true);
  (void)quiet;
  const std::string input(reinterpret_cast<const char*>(data), size);
  std::ofstream(Path(), std::ios::binary | std::ios::trunc) << input;
  std::remove((Path() + ".lnk").c_str());
  vx::TVXMP3Info info(&Settings());
  info.Load(Path());
  std::string bpm;
  info.BpmStr(bpm);
  for (int i = 1; i <= vx::kStageCount; ++i) info.StageBpmStr(i, bpm);
  if (info.Save()) {
    const std::string after = ReadAll(Path());
    // The audio part is whatever precedes the blocks the file already had.
    if (after.size() < input.size() || after.size() > input.size() + vx::kFactsTailSize)
      std::abort();
    const size_t kept = after.size() - vx::kFactsTailSize;
    if (after.compare(0, kept, input, 0, kept) != 0) std::abort();
    vx::TVXMP3Info back(&Settings());
    back.Load(Path());
    if (back.Title != info.Title || back.Bpm != info.Bpm) std::abort();
  }
  return 0;
}
