/*
 * Finds the per-user settings file and the data directory it names, on top of IniFile.
 */
#include "platform/settings_store.h"

#include <unistd.h>

#include <cstdlib>
#include <filesystem>

#include "config/settings_keys.h"
#include "platform/files.h"

namespace vx {

SettingsStore::SettingsStore(std::string path) : IniFile(std::move(path)) {
  // The folder must exist before the first atomic write can place its temporary file there.
  std::error_code ec;
  auto parent = std::filesystem::path(FileName()).parent_path();
  // The error-code overload does not throw, so a folder that cannot be made does not stop
  // construction.
  if (!parent.empty()) std::filesystem::create_directories(parent, ec);
}

std::string SettingsStore::DefaultPath() {
  // An empty variable counts as unset. With neither XDG_CONFIG_HOME nor HOME set, the path is
  // relative to the current directory.
  if (const char* p = std::getenv("VINYRA_CONFIG"); p && *p) return p;
  std::string base(".");
  if (const char* x = std::getenv("XDG_CONFIG_HOME"); x && *x) {
    base.assign(x);
  } else if (const char* h = std::getenv("HOME"); h && *h) {
    base.assign(h).append("/.config");
  }
  return IncludeTrailingSeparator(base).append("Quillon/Vinyra.ini");
}

std::string SettingsStore::DataPath() const {
  std::error_code ec;
  std::string cwd = std::filesystem::current_path(ec).string();
  return IncludeTrailingSeparator(ReadString(kDirectory, kDataPath, cwd));
}

}  // namespace vx
