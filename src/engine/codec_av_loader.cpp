// Finds and loads the FFmpeg module (libvinyra-ffmpeg.so) the first time an AAC or ALAC track is
// opened: beside the build that made this program, or where it is installed.
#include <dlfcn.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "engine/codec_reader.h"
#include "engine/mmwave.h"

namespace vx {
namespace {

using OpenFn = TCodecReader* (*)(const char*, char*, size_t);

struct AvModule {
  OpenFn open = nullptr;
  std::string error;
};

std::string RunningProgram() {
  std::error_code ec;
  return std::filesystem::read_symlink("/proc/self/exe", ec).string();
}

// Loaded once and never unloaded: readers made by it live on in the decks.
const AvModule& Module() {
  static const AvModule module = [] {
    AvModule m;
    std::vector<std::string> candidates;
    // A program run from its build tree takes the module built with it.
    if (RunningProgram().starts_with(VX_BUILD_DIR "/")) candidates.emplace_back(VX_AV_MODULE_BUILT);
    candidates.emplace_back(VX_AV_MODULE_INSTALLED);
    for (const std::string& path : candidates) {
      void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
      if (!handle) {
        if (m.error.empty()) m.error = dlerror();
        continue;
      }
      m.open = reinterpret_cast<OpenFn>(dlsym(handle, "vx_av_open_reader"));
      if (m.open) return m;
      m.error = "the FFmpeg module has no entry: " + path;
    }
    return m;
  }();
  return module;
}

}  // namespace

std::unique_ptr<TCodecReader> OpenAvReader(const std::string& fileName) {
  const AvModule& m = Module();
  if (!m.open) throw EMMWaveError("AAC and ALAC cannot be read (" + m.error + "): " + fileName);
  char error[512] = {};
  std::unique_ptr<TCodecReader> reader(m.open(fileName.c_str(), error, sizeof error));
  if (!reader) throw EMMWaveError(error);
  return reader;
}

}  // namespace vx
