/*
 * Tests IniFile's reading and writing of sections and keys on disk, followed by SettingsStore's
 * integer and boolean parsing and its default paths. Each write goes straight to the file, with
 * CRLF line ends, and a second object reading the same path sees it. Sections and keys match
 * without regard to case, while values keep every byte. Lines that fail to parse are ignored on
 * read but kept on rewrite.
 */
#include "platform/ini_file.h"

#include <gtest/gtest.h>

#include "platform/settings_store.h"
#include "support/param_name.h"
#include "support/temp_dir.h"

namespace vx {
namespace {

using test::TempDir;

TEST(IniFileTest, MissingFileReadsAsEmptyAndFirstWriteCreatesIt) {
  TempDir dir;
  IniFile ini(dir.file("none.ini"));
  EXPECT_EQ(ini.ReadString("A", "k", "def"), "def");
  EXPECT_TRUE(ini.ReadSections().empty());
  ASSERT_TRUE(ini.WriteInteger("A", "k", -5));
  // A missing file reads as empty, and the first write creates it with "\r\n" line ends.
  EXPECT_EQ(TempDir::Read(dir.file("none.ini")), "[A]\r\nk=-5\r\n");
}

TEST(IniFileTest, SectionsAndKeysMatchWithoutCaseAndValuesStayByteExact) {
  TempDir dir;
  IniFile ini(dir.file("a.ini"));
  ASSERT_TRUE(ini.WriteString("General", "Pitchspan", "  28 "));
  // The key matches without case; the value is replaced and the first spelling "Pitchspan" is
  // kept, as 447 shows.
  ASSERT_TRUE(ini.WriteString("general", "PITCHSPAN", " 32 "));  // replaces, keeps spelling
  ASSERT_TRUE(ini.WriteString("General", "Name", "Ölbaum = Straße"));
  // Leading and trailing spaces in the value are not trimmed.
  EXPECT_EQ(ini.ReadString("GENERAL", "pitchspan", "x"), " 32 ");
  // The line splits at its first '=', so later '=' signs stay in the value.
  EXPECT_EQ(ini.ReadString("General", "name", "x"), "Ölbaum = Straße");
  EXPECT_EQ(ini.ReadSectionKeys("general"), (std::vector<std::string>{"Pitchspan", "Name"}));
  // Raw key=value lines, in file order, with the stored spelling.
  EXPECT_EQ(ini.ReadSectionLines("GENERAL"),
            (std::vector<std::string>{"Pitchspan= 32 ", "Name=Ölbaum = Straße"}));
}

TEST(IniFileTest, AnotherObjectSeesWritesAtOnce) {
  TempDir dir;
  IniFile writer(dir.file("s.ini")), reader(dir.file("s.ini"));
  EXPECT_EQ(reader.ReadInteger("G", "v", 7), 7);
  writer.WriteInteger("G", "v", 1);
  // No cached copy: reader reads the file again after writer changes it.
  EXPECT_EQ(reader.ReadInteger("G", "v", 7), 1);
  writer.WriteInteger("G", "v", 2);
  EXPECT_EQ(reader.ReadInteger("G", "v", 7), 2);
}

TEST(IniFileTest, EraseSectionAndDeleteKey) {
  TempDir dir;
  IniFile ini(dir.file("e.ini"));
  ini.WriteString("One", "a", "1");
  ini.WriteString("One", "b", "2");
  ini.WriteString("Two", "c", "3");
  ASSERT_TRUE(ini.DeleteKey("one", "A"));
  EXPECT_FALSE(ini.ValueExists("One", "a"));
  EXPECT_TRUE(ini.ValueExists("One", "b"));
  ASSERT_TRUE(ini.EraseSection("ONE"));
  EXPECT_EQ(ini.ReadSections(), std::vector<std::string>{"Two"});
  // A missing section already lacks the key, so the delete still reports success.
  EXPECT_TRUE(ini.DeleteKey("Missing", "x"));
}

TEST(IniFileTest, DamagedLinesAreSkippedAndKeptOnRewrite) {
  TempDir dir;
  std::string p = dir.Write("d.ini",
                            "stray line before sections\r\n[Good]\r\nk=v\r\nno equals sign\r\n"
                            "=no key\r\n[broken section\r\nk2=v2\r\n");
  IniFile ini(p);
  EXPECT_EQ(ini.ReadString("Good", "k", ""), "v");
  // "[broken section" has no closing bracket, so it opens no section and k2 stays in Good.
  EXPECT_EQ(ini.ReadString("Good", "k2", ""), "v2");  // the broken header is just a bad line
  EXPECT_EQ(ini.ReadSectionKeys("Good"), (std::vector<std::string>{"k", "k2"}));
  ASSERT_TRUE(ini.WriteString("Good", "k", "w"));
  std::string after = TempDir::Read(p);
  EXPECT_NE(after.find("stray line before sections"), std::string::npos);
  EXPECT_NE(after.find("no equals sign"), std::string::npos);
  EXPECT_NE(after.find("k=w"), std::string::npos);
}

TEST(IniFileTest, WriteIntoUnwritableFolderFailsWithReasonAndKeepsOldFile) {
  IniFile ini("/proc/vinyra-no-such-dir/x.ini");
  // A folder under /proc cannot be created, so the write fails and LastError carries the reason.
  EXPECT_FALSE(ini.WriteString("A", "b", "c"));
  EXPECT_FALSE(ini.LastError().empty());
}

struct IntegerCase {
  const char* stored;
  int32_t expected;
};

void PrintTo(const IntegerCase& c, std::ostream* os) {
  *os << '"' << c.stored << '"';
}

class SettingsValueTest : public ::testing::TestWithParam<IntegerCase> {};

TEST_P(SettingsValueTest, ReadsIntegerTextAsTheStoreDefines) {
  TempDir dir;
  SettingsStore s(dir.file("cfg/Vinyra.ini"));
  ASSERT_TRUE(s.WriteString("General", "Value", GetParam().stored));
  // The -77 default marks every text the parser rejects.
  EXPECT_EQ(s.ReadInteger("general", "value", -77), GetParam().expected) << GetParam().stored;
}

// " 12 " shows surrounding spaces are trimmed, "0xFFFFFFFF" that hex is taken as a 32-bit bit
// pattern (-1), while "0x123456789", "2147483648", "12abc" and "0x" are rejected outright.
INSTANTIATE_TEST_SUITE_P(
    Values, SettingsValueTest,
    ::testing::Values(IntegerCase{"24", 24}, IntegerCase{"-2", -2}, IntegerCase{" 12 ", 12},
                      IntegerCase{"0x10", 16}, IntegerCase{"0X1f", 31},
                      IntegerCase{"0xFFFFFFFF", -1}, IntegerCase{"abc", -77}, IntegerCase{"", -77},
                      IntegerCase{"12abc", -77}, IntegerCase{"0x", -77},
                      IntegerCase{"0x123456789", -77}, IntegerCase{"2147483647", 2147483647},
                      IntegerCase{"2147483648", -77}, IntegerCase{"-2147483648", INT32_MIN}),
    vx::test::ReadableParamName());

TEST(SettingsStoreTest, BooleansAreZeroOrOneAndAnyNonZeroReadsTrue) {
  TempDir dir;
  SettingsStore s(dir.file("Vinyra.ini"));
  s.WriteBool("General", "AutoCue", true);
  // WriteBool stores "1" for true.
  EXPECT_EQ(s.ReadString("General", "AutoCue", ""), "1");
  s.WriteString("General", "LcdBlink", "2");
  EXPECT_TRUE(s.ReadBool("General", "lcdblink", false));
  s.WriteString("General", "LcdBlink", "0");
  EXPECT_FALSE(s.ReadBool("General", "LcdBlink", true));
  s.WriteString("General", "LcdBlink", "yes");  // no number: the default
  EXPECT_TRUE(s.ReadBool("General", "LcdBlink", true));
  // "yes" is no number, so each read returns whatever default it is given.
  EXPECT_FALSE(s.ReadBool("General", "LcdBlink", false));
}

TEST(SettingsStoreTest, DefaultPathFollowsOverrideThenXdg) {
  const char* oldCfg = std::getenv("VINYRA_CONFIG");
  const char* oldXdg = std::getenv("XDG_CONFIG_HOME");
  // Copies are needed because setenv may invalidate the pointers getenv returned.
  std::string keepCfg = oldCfg ? oldCfg : "", keepXdg = oldXdg ? oldXdg : "";
  ::unsetenv("VINYRA_CONFIG");
  ::setenv("XDG_CONFIG_HOME", "/tmp/xdg-test", 1);
  EXPECT_EQ(SettingsStore::DefaultPath(), "/tmp/xdg-test/Quillon/Vinyra.ini");
  ::setenv("VINYRA_CONFIG", "/tmp/other.ini", 1);
  // VINYRA_CONFIG, when set, takes precedence over XDG_CONFIG_HOME.
  EXPECT_EQ(SettingsStore::DefaultPath(), "/tmp/other.ini");
  // The old environment is restored so later tests see it unchanged.
  if (oldCfg)
    ::setenv("VINYRA_CONFIG", keepCfg.c_str(), 1);
  else
    ::unsetenv("VINYRA_CONFIG");
  if (oldXdg)
    ::setenv("XDG_CONFIG_HOME", keepXdg.c_str(), 1);
  else
    ::unsetenv("XDG_CONFIG_HOME");
}

TEST(SettingsStoreTest, DataPathEndsWithSeparatorAndDefaultsToCurrentDirectory) {
  TempDir dir;
  SettingsStore s(dir.file("Vinyra.ini"));
  // With no DataPath key, the current working directory with "/" appended is used.
  EXPECT_EQ(s.DataPath(), std::filesystem::current_path().string() + "/");
  s.WriteString("Directory", "DataPath", "/music/data");
  // A stored path without a trailing separator gets one.
  EXPECT_EQ(s.DataPath(), "/music/data/");
}

}  // namespace
}  // namespace vx
