#include "platform/ini_file.h"

#include <gtest/gtest.h>

#include <filesystem>

namespace vx {
namespace {

TEST(IniFileTest, RoundTripsValuesAndMatchesKeysWithoutCase) {
  auto dir = std::filesystem::temp_directory_path() / "vx_ini_smoke";
  std::filesystem::create_directories(dir);
  IniFile ini((dir / "a.ini").string());
  ASSERT_TRUE(ini.WriteString("General", "Pitchspan", "  28 "));
  EXPECT_EQ(ini.ReadString("general", "PitchSpan", "x"), "  28 ");
  EXPECT_EQ(ini.ReadInteger("GENERAL", "PITCHSPAN", 0), 28);
  std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace vx
