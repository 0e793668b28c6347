/*
 * Tests the path helpers, the companion-file lookup, atomic writes, volume serials, the
 * Windows-1252 and UTF-8/UTF-16 converters, and the shell-link reader and writer. Several cases
 * build files in a fresh TempDir and inspect them through TempDir::Read or stat. WindowsStyleLink
 * assembles a link byte by byte, and the damaged-link test reuses it to check truncations and a
 * bad header field.
 */
#include "platform/files.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "platform/shell_link.h"
#include "platform/text_codec.h"
#include "support/param_name.h"
#include "support/temp_dir.h"

namespace vx {
namespace {

using test::TempDir;

// One path and the three pieces expected from it; the directory keeps its trailing separator, and
// an empty ext means no extension.
struct PathCase {
  const char* path;
  const char* name;
  const char* dir;
  const char* ext;
};

// Only the path is printed, so a failing case names its input instead of dumping four raw
// pointers.
void PrintTo(const PathCase& c, std::ostream* os) {
  *os << '"' << c.path << '"';
}

class PathPiecesTest : public ::testing::TestWithParam<PathCase> {};

TEST_P(PathPiecesTest, SplitsWindowsAndPosixPaths) {
  const PathCase& c = GetParam();
  EXPECT_EQ(ExtractFileName(c.path), c.name);
  EXPECT_EQ(ExtractFilePath(c.path), c.dir);
  EXPECT_EQ(ExtractFileExt(c.path), c.ext);
}

// "/a.b/c" shows a dot inside a folder is no extension, "Mr. Big.mp3" that the last dot decides,
// and "D:track.wav" that a bare drive prefix counts as the directory.
INSTANTIATE_TEST_SUITE_P(
    Paths, PathPiecesTest,
    ::testing::Values(PathCase{"C:\\Music\\Kim - Rain.mp3", "Kim - Rain.mp3", "C:\\Music\\",
                               ".mp3"},
                      PathCase{"/home/dj/Rain.MP3", "Rain.MP3", "/home/dj/", ".MP3"},
                      PathCase{"D:track.wav", "track.wav", "D:", ".wav"},
                      PathCase{"noext", "noext", "", ""}, PathCase{"/a.b/c", "c", "/a.b/", ""},
                      PathCase{"Mr. Big.mp3", "Mr. Big.mp3", "", ".mp3"}),
    vx::test::ReadableParamName());

TEST(FilesTest, TrailingSeparatorIsAddedOnce) {
  EXPECT_EQ(IncludeTrailingSeparator("/data"), "/data/");
  EXPECT_EQ(IncludeTrailingSeparator("/data/"), "/data/");
  // A trailing backslash already counts as a separator, so nothing is appended.
  EXPECT_EQ(IncludeTrailingSeparator("C:\\data\\"), "C:\\data\\");
}

TEST(FilesTest, FindsCompanionWhateverTheCaseOfItsSuffix) {
  TempDir dir;
  dir.Write("track.mp3.LnK", "x");
  // Only the last 4 characters (".lnk") are compared without case; the hit returns the name as it
  // is spelled on disk.
  EXPECT_EQ(FindFileIgnoringSuffixCase(dir.file("track.mp3.lnk"), 4), dir.file("track.mp3.LnK"));
  EXPECT_EQ(FindFileIgnoringSuffixCase(dir.file("TRACK.mp3.lnk"), 4), "");  // name keeps its case
  EXPECT_EQ(FindFileIgnoringSuffixCase(dir.file("other.lnk"), 4), "");
}

TEST(FilesTest, AtomicWriteReplacesWholeFileAndKeepsPermissions) {
  TempDir dir;
  std::string p = dir.Write("f.txt", "old content that is longer");
  ::chmod(p.c_str(), 0600);
  std::string error;
  ASSERT_TRUE(WriteFileAtomically(p, "new", &error)) << error;
  EXPECT_EQ(TempDir::Read(p), "new");
  struct stat st {};
  ::stat(p.c_str(), &st);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  // Exactly one entry is left in the folder, so the write leaves no temporary file behind.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()), {}), 1);
}

TEST(FilesTest, VolumeOfAnExistingPathHasAStableSerial) {
  TempDir dir;
  auto a = GetVolumeInfo(dir.path().string());
  auto b = GetVolumeInfo(dir.Write("x", "1"));
  ASSERT_TRUE(a && b);
  EXPECT_EQ(a->serial, b->serial);
  EXPECT_EQ(FormatSerial(a->serial).size(), 8u);
  // The serial is printed as eight upper-case hex digits padded with zeros.
  EXPECT_EQ(FormatSerial(0x1a2bu), "00001A2B");
  // A path that does not exist yields an empty result rather than a volume.
  EXPECT_FALSE(GetVolumeInfo(dir.file("missing")));
}

TEST(TextCodecTest, Windows1252RoundTripsAndUnknownCharactersBecomeQuestionMarks) {
  EXPECT_EQ(Cp1252ToUtf8("Caf\xE9 \x80 \x99"), "Café € ™");
  EXPECT_EQ(Utf8ToCp1252("Café € ™"), "Caf\xE9 \x80 \x99");
  EXPECT_EQ(Utf8ToCp1252("日本 ok"), "?? ok");
  EXPECT_EQ(Utf8ToCp1252("bad \xFF byte"), "bad ? byte");
  // All 256 byte values, including 0 and any slot without a character, must come back unchanged.
  for (int b = 0; b < 256; ++b) {  // every byte survives a round trip
    std::string one(1, static_cast<char>(b));
    EXPECT_EQ(Utf8ToCp1252(Cp1252ToUtf8(one)), one) << b;
  }
}

TEST(TextCodecTest, LengthsAndCutsCountCharacters) {
  // "Straße" is 7 bytes but 6 characters; Utf8Left cuts after 5 characters (6 bytes), and a limit
  // past the end returns the whole string.
  EXPECT_EQ(Utf8Length("Straße"), 6u);
  EXPECT_EQ(Utf8Left("Straße", 5), "Straß");
  EXPECT_EQ(Utf8Left("ab", 5), "ab");
  // The clef lies outside the 16-bit range, so this round trip goes through a surrogate pair.
  EXPECT_EQ(Utf16LeToUtf8(Utf8ToUtf16Le("Ä𝄞x")), "Ä𝄞x");
}

TEST(ShellLinkTest, WrittenLinkReadsBackTargetAndWorkingDirectory) {
  TempDir dir;
  std::string p = dir.file("Kim - Rain.mp3.lnk");
  std::string error;
  ASSERT_TRUE(WriteShellLink(p, "/media/cdrom/Kim - Räin.mp3", "/home/dj/data/", &error)) << error;
  auto link = ReadShellLink(p, &error);
  ASSERT_TRUE(link) << error;
  EXPECT_EQ(link->target, "/media/cdrom/Kim - Räin.mp3");
  EXPECT_EQ(link->workingDir, "/home/dj/data/");
  // linkSize counts the whole written file, so the 1155 extra bytes below fall outside it.
  EXPECT_EQ(link->linkSize, TempDir::Read(p).size());

  // Facts appended after the link do not disturb it.
  std::string withTail = TempDir::Read(p) + std::string(1155, 'T');
  auto again = ParseShellLink(withTail, &error);
  ASSERT_TRUE(again) << error;
  EXPECT_EQ(again->target, link->target);
}

// A link as Windows writes it: an item list, link information with a local base path in the
// ANSI code page only, a relative path and a working directory in Unicode, and an extra block.
std::string WindowsStyleLink() {
  auto u16 = [](std::string& s, uint16_t v) {
    s += char(v & 0xFF);
    s += char(v >> 8);
  };
  auto u32 = [](std::string& s, uint32_t v) {
    for (int i = 0; i < 4; ++i) s += char((v >> (8 * i)) & 0xFF);
  };
  std::string s;
  u32(s, 0x4C);
  // Header bytes copied as they stand; the parser is expected to accept them.
  s += std::string("\x01\x14\x02\x00\x00\x00\x00\x00\xC0\x00\x00\x00\x00\x00\x00\x46", 16);
  u32(s, 0x1 | 0x2 | 0x8 | 0x10 | 0x80);  // id list, link info, relative path, work dir, unicode
  s.append(0x4C - s.size(), '\0');
  // 20 bytes whose first two give the item's own size, 0x14 = 20.
  std::string idl = "\x14\x00" + std::string(18, 'i');  // one opaque item
  // 22: the item plus the 2-byte zero terminator appended after it.
  u16(s, static_cast<uint16_t>(idl.size() + 2));
  s += idl;
  s += std::string("\x00\x00", 2);
  std::string vol;
  // Volume block of four 32-bit fields plus one NUL, 4 × 4 + 1 = 17 bytes, matching its leading
  // size field.
  u32(vol, 17);
  u32(vol, 3);
  u32(vol, 0x1234ABCD);
  u32(vol, 16);
  vol += '\0';
  const std::string base = std::string("C:\\Music\\Caf\xE9.mp3") + '\0';
  std::string info;
  // Seven 32-bit fields make the 0x1C = 28-byte header; the volume block starts at 28, the base
  // path at 28 + 17 = 45 and the empty suffix at 45 + 18 = 63.
  const uint32_t hdr = 0x1C, volOff = hdr, baseOff = volOff + 17,
                 sufOff = baseOff + uint32_t(base.size());
  u32(info, 0);
  u32(info, hdr);
  u32(info, 1);
  u32(info, volOff);
  u32(info, baseOff);
  u32(info, 0);
  u32(info, sufOff);
  info += vol + base + '\0';
  uint32_t size = uint32_t(info.size());
  // The block is 28 + 17 + 18 + 1 = 64 bytes; that size is patched into its first field once
  // known.
  for (int i = 0; i < 4; ++i) info[i] = char((size >> (8 * i)) & 0xFF);
  s += info;
  // Counted string: a 16-bit unit count, then each ASCII character widened to one 16-bit unit.
  auto wstr = [&](const std::string& ascii) {
    u16(s, uint16_t(ascii.size()));
    for (char c : ascii) u16(s, uint16_t(c));
  };
  wstr("..\\Music\\Cafe.mp3");
  wstr("C:\\Music");
  u32(s, 12);
  u32(s, 0xA0000009);
  u32(s, 0);  // an extra block
  u32(s, 0);
  return s;
}

TEST(ShellLinkTest, ReadsLocalPathOfAWindowsLink) {
  std::string error;
  auto link = ParseShellLink(WindowsStyleLink(), &error);
  ASSERT_TRUE(link) << error;
  // The ANSI base path wins over the relative path and is decoded as Windows-1252, which turns
  // byte E9 into é.
  EXPECT_EQ(link->target, "C:\\Music\\Café.mp3");
  EXPECT_EQ(link->workingDir, "C:\\Music");
}

TEST(ShellLinkTest, CountedStringsEndAtAnEmbeddedNul) {
  std::string s = BuildShellLink("x", "");
  s.resize(0x4C);
  // Byte 20 is the first flags byte: 4 bytes of header size plus 16 bytes of class id.
  s[20] = static_cast<char>(0x8 | 0x80);  // only a relative path, in Unicode
  s.append(
      std::string("\x03\x00"
                  "a\x00\x00\x00"
                  "b\x00",
                  8));
  s.append(4, '\0');
  std::string error;
  auto link = ParseShellLink(s, &error);
  ASSERT_TRUE(link) << error;
  EXPECT_EQ(link->target, "a");
  // The string stops at the NUL after "a", yet all 3 counted units are consumed; otherwise
  // linkSize would not reach the end.
  EXPECT_EQ(link->linkSize, s.size());
}

TEST(ShellLinkTest, DamagedLinksAreErrorsNeverCrashes) {
  const std::string good = WindowsStyleLink();
  std::string error;
  EXPECT_FALSE(ParseShellLink("", &error));
  EXPECT_FALSE(ParseShellLink(
      "not a link at all, just text that is long enough......................", &error));
  EXPECT_EQ(error, "not a shell link");
  // Every prefix, starting with the empty one, must be rejected.
  for (size_t cut = 0; cut < good.size(); ++cut) {  // every truncation
    EXPECT_FALSE(ParseShellLink(good.substr(0, cut), &error)) << cut;
  }
  std::string badInfo = good;
  // Index 0x4C + 2 + 20 + 2 + 4 lands on the link-info header-size field; 0x7F = 127 exceeds the
  // 64-byte block.
  badInfo[0x4C + 2 + 20 + 2 + 4] = '\x7F';  // link-info header size beyond the block
  EXPECT_FALSE(ParseShellLink(badInfo, &error));
}

}  // namespace
}  // namespace vx
