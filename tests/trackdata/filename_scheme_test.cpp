/*
 * Checks how track file names are split into artist and title under the settings held in an INI
 * file, and how tagged names that carry {A} to {E} fields are recognised and read. SplitTrackName
 * runs over a table of cases, each of which may set the separator and the field order first. A
 * second test shows that the settings are read again on every call.
 */
#include "trackdata/filename_scheme.h"

#include <gtest/gtest.h>

#include "platform/ini_file.h"
#include "support/param_name.h"
#include "support/temp_dir.h"

namespace vx {
namespace {

// One split case: the file name, an optional Sepchar value, the FilenameType value (0 puts the
// artist first and 1 the title first, as the first two cases show) and the expected artist and
// title.
struct SplitCase {
  const char* name;
  const char* sep;  // nullptr: the default
  int type;
  const char* artist;
  const char* title;
};

// Makes gtest print only the file name of a failing case instead of the raw bytes of the struct.
void PrintTo(const SplitCase& c, std::ostream* os) {
  *os << '"' << c.name << '"';
}

class SplitTrackNameTest : public ::testing::TestWithParam<SplitCase> {};

TEST_P(SplitTrackNameTest, SplitsPlainScheme) {
  const SplitCase& c = GetParam();
  test::TempDir dir;
  IniFile settings(dir.file("Vinyra.ini"));
  if (c.sep) settings.WriteString("General", "Sepchar", c.sep);
  settings.WriteInteger("General", "FilenameType", c.type);
  // Both outputs start as "stale", so a case that expects an empty string proves SplitTrackName
  // overwrites them.
  std::string artist = "stale", title = "stale";
  SplitTrackName(settings, c.name, artist, title);
  EXPECT_EQ(artist, c.artist);
  EXPECT_EQ(title, c.title);
}

// The cases cover both orders, Windows and POSIX directories, a missing separator or extension, a
// custom separator where only the first occurrence splits, a dot that ends the title, trimmed
// padding, and a tagged-looking name treated as a plain one.
INSTANTIATE_TEST_SUITE_P(
    Names, SplitTrackNameTest,
    ::testing::Values(SplitCase{"Kim - Rain.mp3", nullptr, 0, "Kim", "Rain"},
                      SplitCase{"Kim - Rain.mp3", nullptr, 1, "Rain", "Kim"},
                      SplitCase{"C:\\Music\\Kim - Rain.mp3", nullptr, 0, "Kim", "Rain"},
                      SplitCase{"/music/Kim - Rain.mp3", nullptr, 0, "Kim", "Rain"},
                      SplitCase{"Rain.mp3", nullptr, 0, "", "Rain"},
                      SplitCase{"Kim - Rain", nullptr, 0, "Kim", ""},
                      SplitCase{"Rain", nullptr, 0, "", ""},
                      SplitCase{"Kim_Rain_Remix.wav", "_", 0, "Kim", "Rain_Remix"},
                      SplitCase{"Kim - Mr. Big.mp3", nullptr, 0, "Kim", "Mr"},
                      SplitCase{"  Kim   -   Rain  .mp3", nullptr, 0, "Kim", "Rain"},
                      SplitCase{"2,{A}x - y.wav", nullptr, 0, "2,{A}x", "y"}),
    vx::test::ReadableParamName());

TEST(SplitTrackNameTest, ReadsSettingsAtEveryCall) {
  test::TempDir dir;
  IniFile settings(dir.file("Vinyra.ini"));
  std::string artist, title;
  // No Sepchar is stored yet, so "~" is not a separator and the whole stem becomes the title.
  SplitTrackName(settings, "A~B.mp3", artist, title);
  EXPECT_EQ(title, "A~B");
  settings.WriteString("General", "Sepchar", "~");
  SplitTrackName(settings, "A~B.mp3", artist, title);
  EXPECT_EQ(artist, "A");
  EXPECT_EQ(title, "B");
}

TEST(TaggedNameTest, ReadsFieldsOfTaggedNames) {
  const char* name =
      "C:\\x\\1,{A}00008,{B}116.1,{C}Divozoziz iv,{D}Davad ozo,{E}Radio version,.wav";
  EXPECT_TRUE(IsTaggedName(name));
  EXPECT_EQ(GetNameField(name, "{A}"), "00008");
  EXPECT_EQ(GetNameField(name, "{B}"), "116.1");
  EXPECT_EQ(GetNameField(name, "{C}"), "Divozoziz iv");
  EXPECT_EQ(GetNameField(name, "{D}"), "Davad ozo");
  EXPECT_EQ(GetNameField(name, "{E}"), "Radio version");
  // A field that is absent from the name yields an empty string.
  EXPECT_EQ(GetNameField("1,{A}1,{C}T,.wav", "{D}"), "");
  // Only stems that start with "1," and use upper-case field markers count as tagged.
  EXPECT_FALSE(IsTaggedName("2,{A}00008,.wav"));
  EXPECT_FALSE(IsTaggedName("1,{a}00008,.wav"));
  EXPECT_FALSE(IsTaggedName("/dir/x1,{A}.wav"));
}

}  // namespace
}  // namespace vx
