// The per-user settings store: an ini file at $XDG_CONFIG_HOME/Quillon/Vinyra.ini (default
// ~/.config), or wherever VINYRA_CONFIG points. Same semantics as IniFile: keys match without
// case, integers and Booleans are decimal text (Booleans 0 and 1, any non-zero reads as true),
// "0x"/"0X" text reads as hexadecimal, and a text that is no number yields the reader's default.
#pragma once

#include <string>

#include "platform/ini_file.h"

namespace vx {

class SettingsStore : public IniFile {
 public:
  // Opens (and, on the first write, creates) the store at `path`.
  explicit SettingsStore(std::string path);

  // The user's store: VINYRA_CONFIG, else $XDG_CONFIG_HOME/Quillon/Vinyra.ini, else
  // $HOME/.config/Quillon/Vinyra.ini.
  static std::string DefaultPath();

  // Data path ("Directory"/"DataPath", default the current directory) with its trailing
  // separator, as every reader of that setting needs it.
  std::string DataPath() const;
};

}  // namespace vx
