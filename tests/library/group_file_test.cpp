/*
 * Checks the group-file code: ParseGroupValue reads an entry in either of its two forms, and text
 * is decoded as UTF-8 when it is valid and as Windows-1252 otherwise. ReadGroupFile returns
 * sections in file order, with each value cut at kMaxGroupValue characters, and WriteGroupNames
 * renumbers the Name keys. MakeLocation, FactsValue and PlainValue build values that the parser
 * reads back unchanged. Each test gets a fresh data path and settings store from LibraryTest and
 * writes its group files there with WriteGroup before reading them.
 */
#include "library/group_file.h"

#include "library/library_fixture.h"
#include "platform/ini_file.h"

namespace vx::test {
namespace {

class GroupFile : public LibraryTest {};

TEST_F(GroupFile, ParsesBothFormsOfAnEntry) {
  // One row per raw value, with the fields ParseGroupValue must give; form-2 rows expect no BPM,
  // version or fifth field.
  struct Case {
    const char* value;
    const char *bpm, *artist, *title, *version, *fifth, *path, *serial;
  };
  // In each value the file name follows the first "|", the directory follows "||" and the serial
  // follows "|||". For example "|Rain.mp3||D:\\Music\\" gives the path D:\\Music\\Rain.mp3.
  const Case cases[] = {
      // Form 1, as a Windows machine writes it.
      {"120.50;Kim;Rain;Radio edit;Live;Id=12;|Rain.mp3||D:\\Music\\|||1A2B3C4D", "120.50", "Kim",
       "Rain", "Radio edit", "Live", "D:\\Music\\Rain.mp3", "1A2B3C4D"},
      // Fields are trimmed; a directory without its final '\' gets one.
      {" 98.00 ; Ann ; Sun;;;Id=3;|x.mp3||E:\\CD|||0000FFFF", "98.00", "Ann", "Sun", "", "",
       "E:\\CD\\x.mp3", "0000FFFF"},
      // Form 2: artist and title from the file name.
      {"D:\\Music\\Kim - Rain.mp3|Kim - Rain.mp3||D:\\Music\\|||1A2B3C4D", "", "Kim", "Rain", "",
       "", "D:\\Music\\Kim - Rain.mp3", "1A2B3C4D"},
      // A directory written on this system is joined with '/'.
      {"/srv/a/Bo - Sky.mp3|Bo - Sky.mp3||/srv/a|||00000001", "", "Bo", "Sky", "", "",
       "/srv/a/Bo - Sky.mp3", "00000001"},
      // A ';' after the tenth character does not make form 1.
      {"/srv/longer;name/Bo - Sky.mp3|Bo - Sky.mp3||/srv/longer;name/|||00000002", "", "Bo", "Sky",
       "", "", "/srv/longer;name/Bo - Sky.mp3", "00000002"},
  };
  for (const Case& c : cases) {
    // Tags every failure with the raw value, so the failing row can be told apart.
    SCOPED_TRACE(c.value);
    const GroupEntry e = ParseGroupValue(QString::fromUtf8(c.value), settings);
    EXPECT_EQ(e.bpm, QString::fromUtf8(c.bpm));
    EXPECT_EQ(e.artist, QString::fromUtf8(c.artist));
    EXPECT_EQ(e.title, QString::fromUtf8(c.title));
    EXPECT_EQ(e.version, QString::fromUtf8(c.version));
    EXPECT_EQ(e.fifth, QString::fromUtf8(c.fifth));
    // Path() is compared rather than the stored pieces, so the joining rules of the second and
    // fourth rows are checked here.
    EXPECT_EQ(e.Path(), QString::fromUtf8(c.path));
    EXPECT_EQ(e.serial, QString::fromUtf8(c.serial));
  }
}

TEST_F(GroupFile, Form2FollowsTheFileNameSettings) {
  // With "_" as separator and file-name type 1, the name "Rain_Kim" is read title first, so the
  // artist comes from the second part.
  settings.WriteString(kGeneral, kSepchar, "_");
  settings.WriteInteger(kGeneral, kFilenameType, 1);  // title first
  const GroupEntry e = ParseGroupValue(
      QStringLiteral("C:\\x\\Rain_Kim.mp3|Rain_Kim.mp3||C:\\x|||00000000"), settings);
  EXPECT_EQ(e.artist, QStringLiteral("Kim"));
  EXPECT_EQ(e.title, QStringLiteral("Rain"));
}

TEST_F(GroupFile, TextIsUtf8WhenValidAndWindows1252Otherwise) {
  // Valid UTF-8 decodes as UTF-8. Any invalid input, including an overlong form, a surrogate or a
  // cut sequence, is decoded byte by byte as Windows-1252, and IsValidUtf8 must agree with that
  // choice.
  struct Case {
    std::string bytes;
    bool utf8;
    QString text;
  };
  const Case cases[] = {
      {"plain", true, QStringLiteral("plain")},
      {"Beyonc\xC3\xA9", true, QStringLiteral("Beyonc\u00e9")},
      {"Beyonc\xE9", false, QStringLiteral("Beyonc\u00e9")},
      {"\x93quoted\x94 \x80", false, QStringLiteral("\u201cquoted\u201d \u20ac")},
      {"\xC0\xAF", false, QStringLiteral("\u00c0\u00af")},            // overlong '/'
      {"\xED\xA0\x80", false, QStringLiteral("\u00ed\u00a0\u20ac")},  // a surrogate
      {"cut \xE2\x82", false, QStringLiteral("cut \u00e2\u201a")},    // sequence cut short
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.bytes);
    EXPECT_EQ(IsValidUtf8(c.bytes), c.utf8);
    EXPECT_EQ(DecodeGroupText(c.bytes), c.text);
  }
}

TEST_F(GroupFile, ReadsAWindowsMadeFileWithItsSectionsInOrder) {
  // 300 characters of directory push the Default value past kMaxGroupValue, so the serial at its
  // end is lost in the cut.
  const std::string longDir = "D:\\" + std::string(300, 'd') + "\\";
  // CRLF line ends, Windows-1252 bytes in the section name and values, and a blank line between
  // sections, as a Windows machine writes them.
  WriteGroup("Win",
             "[Sal\xE9n]\r\n"
             "Track0=120.50;Beyonc\xE9;Caf\xE9;Radio "
             "edit;Live;Id=12;|Caf\xE9.mp3||D:\\Music\\|||1A2B3C4D\r\n"
             "Track1=D:\\Music\\Kim - Rain.mp3|Kim - Rain.mp3||D:\\Music|||1A2B3C4D\r\n"
             "\r\n"
             "[Default]\r\n"
             "Track0=D:\\x.mp3|x.mp3||" +
                 longDir + "|||00000001\r\n");
  const std::vector<SubGroup> groups = ReadGroupFile(GroupPath("Win"), settings);
  ASSERT_EQ(groups.size(), 2u);
  EXPECT_EQ(groups[0].name, QStringLiteral("Sal\u00e9n"));
  EXPECT_EQ(groups[0].rawName, "Sal\xE9n");  // written back as the file holds it
  ASSERT_EQ(groups[0].entries.size(), 2u);
  EXPECT_EQ(groups[0].entries[0].artist, QStringLiteral("Beyonc\u00e9"));
  EXPECT_EQ(groups[0].entries[0].Path(), QStringLiteral("D:\\Music\\Caf\u00e9.mp3"));
  EXPECT_EQ(groups[0].entries[0].serial, QStringLiteral("1A2B3C4D"));
  EXPECT_EQ(groups[0].entries[1].Path(), QStringLiteral("D:\\Music\\Kim - Rain.mp3"));
  EXPECT_EQ(groups[0].entries[1].title, QStringLiteral("Rain"));
  // Values are cut at 255 characters: this one loses its serial in the cut.
  ASSERT_EQ(groups[1].entries.size(), 1u);
  // The values are read straight from IniFile to see the length of the cut value itself.
  const std::vector<QString> values = SectionValues(IniFile(GroupPath("Win")), "Default");
  EXPECT_EQ(values[0].size(), kMaxGroupValue);
  EXPECT_TRUE(groups[1].entries[0].serial.isEmpty());
  // A group file that does not exist gives an empty list rather than an error.
  EXPECT_TRUE(ReadGroupFile(GroupPath("Absent"), settings).empty());
}

TEST_F(GroupFile, ValuesAreCutByCharactersNotBytes) {
  const std::string eAcute = "\xC3\xA9";
  std::string value;
  // 300 two-byte characters make 600 bytes; the cut counts decoded characters, so exactly
  // kMaxGroupValue copies of the character remain.
  for (int i = 0; i < 300; ++i) value += eAcute;
  WriteGroup("Long", "[S]\nTrack0=" + value + "\n");
  const std::vector<QString> values = SectionValues(IniFile(GroupPath("Long")), "S");
  ASSERT_EQ(values.size(), 1u);
  EXPECT_EQ(values[0], QString(kMaxGroupValue, QChar(0xE9)));
}

TEST_F(GroupFile, GroupNamesAreRewrittenWithoutGaps) {
  SetGroups({"A", "B", "C", "D"});
  EXPECT_EQ(ReadGroupNames(settings), (QStringList{"A", "B", "C", "D"}));
  // The section is rewritten in full: with two names only Name0 and Name1 are left, and no Name2
  // or Name3 remains from before.
  ASSERT_TRUE(WriteGroupNames(settings, {"C", "A"}));
  EXPECT_EQ(ReadGroupNames(settings), (QStringList{"C", "A"}));
  EXPECT_EQ(settings.ReadSectionKeys(kGroups), (std::vector<std::string>{"Name0", "Name1"}));
}

TEST_F(GroupFile, FormsRoundTripThroughTheReader) {
  const QString loc = MakeLocation(QStringLiteral("Rain.mp3"), QStringLiteral("D:\\Music\\"),
                                   QStringLiteral("1A2B3C4D"));
  const QString form1 =
      FactsValue(QStringLiteral("120.50"), QStringLiteral("Kim"), QStringLiteral("Rain"),
                 QStringLiteral("Radio edit"), QStringLiteral("Live"), 12, loc);
  // MakeLocation and FactsValue together give exactly the form-1 text that the first test parses.
  EXPECT_EQ(form1, QStringLiteral(
                       "120.50;Kim;Rain;Radio edit;Live;Id=12;|Rain.mp3||D:\\Music\\|||1A2B3C4D"));
  const QString form2 = PlainValue(QStringLiteral("D:\\Music\\Rain.mp3"), loc);
  // A form-2 value goes back through the parser to the same path and the same location part.
  EXPECT_EQ(ParseGroupValue(form2, settings).Path(), QStringLiteral("D:\\Music\\Rain.mp3"));
  EXPECT_EQ(ParseGroupValue(form2, settings).Location(), loc);
}

TEST_F(GroupFile, MediaNameDefaultsToTheSerial) {
  // Without a kMediaName entry the serial itself is the name.
  EXPECT_EQ(MediaName(settings, QStringLiteral("1A2B3C4D")), QStringLiteral("1A2B3C4D"));
  settings.WriteString(kMediaName, "1A2B3C4D", "Party CD 3");
  EXPECT_EQ(MediaName(settings, QStringLiteral("1A2B3C4D")), QStringLiteral("Party CD 3"));
  // A serial taken from the temporary directory's path is eight characters long.
  EXPECT_EQ(SerialOfPath(QString::fromStdString(dir.path().string())).size(), 8);
}

}  // namespace
}  // namespace vx::test
