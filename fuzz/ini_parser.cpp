// Ini files with arbitrary contents: reading never fails, and a written value reads back exactly
// while every other readable value stays the same.
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <string>

#include "platform/ini_file.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const std::string path = "/tmp/vinyra-fuzz-ini-" + std::to_string(::getpid()) + ".ini";
  std::ofstream(path, std::ios::binary | std::ios::trunc)
      .write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
  vx::IniFile ini(path);
  auto sections = ini.ReadSections();
  std::vector<std::vector<std::string>> before;
  for (const auto& s : sections) {
    before.push_back(ini.ReadSectionLines(s));
    for (const auto& k : ini.ReadSectionKeys(s)) (void)ini.ReadInteger(s, k, 0);
  }
  if (!ini.WriteString("Fuzz", "Key", " value = x ")) std::abort();
  vx::IniFile again(path);
  if (again.ReadString("fuzz", "KEY", "") != " value = x ") std::abort();
  for (size_t i = 0; i < sections.size(); ++i) {
    if (vx::EqualsNoCase(sections[i], "Fuzz")) continue;
    if (again.ReadSectionLines(sections[i]) != before[i]) std::abort();
  }
  return 0;
}
