/*
 * Tests the group editor dialog TfrmGroups, which is opened on a group named through its window
 * title. The folder shown fills lbFiles, chosen files are added to the current sub-group, and
 * btnGroupCtrl codes add, remove, create, delete and rename. FormClose(true) writes the group file
 * with one section per non-empty sub-group holding Track0, Track1 and so on. It also stores the
 * search-exclusion flag under kInFind, while FormClose(false) writes neither. Media names are kept
 * in the settings, keyed by the volume serial that each stored file location ends with.
 */
#include "library/group_editor.h"

#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <QListWidget>
#include <QTabBar>
#include <filesystem>

#include "library/group_file.h"
#include "library/library_fixture.h"
#include "platform/files.h"
#include "platform/ini_file.h"

namespace vx::test {
namespace {

class GroupEditor : public LibraryTest {
 protected:
  // The group name reaches the dialog only through the window title, set before FormShow loads the
  // group.
  std::unique_ptr<TfrmGroups> Open(const QString& group) {
    auto d = std::make_unique<TfrmGroups>(settings);
    d->setWindowTitle(QStringLiteral("Edit group:") + group);
    d->FormShow();
    return d;
  }
  std::string Folder(const std::string& name) {
    const std::string path = dir.file(name);
    std::filesystem::create_directories(path);
    return path;
  }
  // Selects the named files of the folder shown and adds them to the current sub-group.
  static void AddFiles(TfrmGroups& d, const QStringList& names) {
    d.lbFiles->clearSelection();
    for (const QString& n : names) {
      const auto found = d.lbFiles->findItems(n, Qt::MatchExactly);
      ASSERT_EQ(found.size(), 1) << n.toStdString();
      found.first()->setSelected(true);
    }
    d.btnGroupCtrl(1);
  }
  static QStringList Items(const QListWidget* list) { return Lines(list); }
};

// A group without sections opens with a single empty "Default" sub-group; storing it writes no
// section, so the Record case shows no tab.
TEST_F(GroupEditor, ANewGroupShowsDefaultAndStoresNoSectionWithoutFiles) {
  SetGroups({"New"});
  auto d = Open(QStringLiteral("New"));
  EXPECT_EQ(Items(d->lbSubGrp), QStringList{QStringLiteral("Default")});
  EXPECT_EQ(d->lbSubGrp->currentRow(), 0);
  d->FormClose(true);
  EXPECT_TRUE(IniFile(GroupPath("New")).ReadSections().empty());
  auto rc = MakeCase();
  rc->SelectGroup(0);
  EXPECT_EQ(rc->tabCase->count(), 0);
}

TEST_F(GroupEditor, OkStoresFilesPerSubGroupWithTheirFactsAndCancelStoresNothing) {
  const std::string a = Folder("a");
  const std::string b = Folder("b");
  // Facts given as 12800 are stored below as "128.00".
  TrackWithFacts("a/Ann - Sun.mp3", "Ann", "Sun", 12800, "Club", "", "A long comment field");
  PlainFile("a/Bo - Sky.mp3");
  PlainFile("b/Bo - Sky.mp3");  // same name in another folder
  PlainFile("b/Cy - Sea.mp3");
  SetGroups({"G"});

  auto d = Open(QStringLiteral("G"));
  d->SetFolder(QString::fromStdString(a));
  EXPECT_EQ(d->Folder(), QString::fromStdString(a));
  EXPECT_EQ(Items(d->lbFiles), (QStringList{"Ann - Sun.mp3", "Bo - Sky.mp3"}));
  const QString serial = d->Serial();
  EXPECT_EQ(serial, SerialOfPath(QString::fromStdString(a)));
  AddFiles(*d, {"Ann - Sun.mp3", "Bo - Sky.mp3"});
  d->SetFolder(QString::fromStdString(b));
  AddFiles(*d, {"Bo - Sky.mp3", "Cy - Sea.mp3"});
  EXPECT_EQ(Items(d->lbSelected), (QStringList{"Ann - Sun.mp3", "Bo - Sky.mp3", "Cy - Sea.mp3"}));
  // Three entries for four added files: the second "Bo - Sky.mp3", from folder b, is not added,
  // and the entry that remains carries folder a's location.
  ASSERT_EQ(d->Entries()[0].size(), 3);
  EXPECT_EQ(d->Entries()[0][1], QStringLiteral("Bo - Sky.mp3||") + QString::fromStdString(a) +
                                    QStringLiteral("|||") + serial);

  // A second sub-group, and an empty third one that is not kept.
  dialogs.inputs = {QStringLiteral(" Vocal "), QStringLiteral("Empty")};
  // btnGroupCtrl(3) creates a sub-group from the next input, trimmed of spaces, and selects it
  // with an empty list.
  d->btnGroupCtrl(3);
  EXPECT_EQ(d->lbSubGrp->currentItem()->text(), QStringLiteral("Vocal"));
  EXPECT_EQ(d->lbSelected->count(), 0);
  AddFiles(*d, {"Cy - Sea.mp3"});
  d->btnGroupCtrl(3);
  d->lbSubGrp->setCurrentRow(0);
  EXPECT_EQ(d->lbSelected->count(), 3);

  // Removing the selected files of a sub-group.
  d->lbSelected->item(2)->setSelected(true);
  // btnGroupCtrl(2) removes the selected files of the current sub-group; here the third, "Cy -
  // Sea.mp3".
  d->btnGroupCtrl(2);
  EXPECT_EQ(Items(d->lbSelected), (QStringList{"Ann - Sun.mp3", "Bo - Sky.mp3"}));
  d->cbExclSearch->setChecked(true);

  // Cancel drops it all.
  d->FormClose(false);
  EXPECT_FALSE(FileExists(GroupPath("G")));
  EXPECT_FALSE(settings.ValueExists(kInFind, "G"));

  // The dialog keeps its state after the cancel, so OK stores it; the empty "Empty" sub-group gets
  // no section.
  d->FormClose(true);
  const IniFile group(GroupPath("G"));
  EXPECT_EQ(group.ReadSections(), (std::vector<std::string>{"Default", "Vocal"}));
  const std::string loc = "||" + a + "|||" + serial.toStdString();
  EXPECT_EQ(group.ReadString("Default", "Track0", ""),
            "128.00;Ann;Sun;Club;A long comment field;Id=7;|Ann - Sun.mp3" + loc);
  // A file without facts stores its full path before the name; a file with facts stores the fact
  // fields instead.
  EXPECT_EQ(group.ReadString("Default", "Track1", ""), a + "/Bo - Sky.mp3|Bo - Sky.mp3" + loc);
  EXPECT_EQ(group.ReadSectionKeys("Vocal"), std::vector<std::string>{"Track0"});
  EXPECT_TRUE(settings.ReadBool(kInFind, "G", false));

  // Opened again it shows what was stored.
  auto again = Open(QStringLiteral("G"));
  EXPECT_EQ(Items(again->lbSubGrp), (QStringList{"Default", "Vocal"}));
  EXPECT_EQ(Items(again->lbSelected), (QStringList{"Ann - Sun.mp3", "Bo - Sky.mp3"}));
  EXPECT_TRUE(again->cbExclSearch->isChecked());
  EXPECT_EQ(again->Entries()[0][1], QStringLiteral("Bo - Sky.mp3") + QString::fromStdString(loc));
}

TEST_F(GroupEditor, SubGroupsAreCreatedOnceRenamedAndTheFirstIsNeverRemoved) {
  SetGroups({"G"});
  WriteGroup("G", "[First]\nTrack0=" + Entry("100.00", "A", "One") +
                      "\n[Second]\nTrack0=" + Entry("100.00", "B", "Two") + "\n");
  auto d = Open(QStringLiteral("G"));
  EXPECT_EQ(Items(d->lbSubGrp), (QStringList{"First", "Second"}));
  EXPECT_EQ(Items(d->lbSelected), QStringList{QStringLiteral("A - One.mp3")});

  // Creating a name that exists only selects it; the lists stay with their rows.
  dialogs.inputs = {QStringLiteral("Second")};
  // Creating an existing name only selects that row, so no sub-group and no entry list is added.
  d->btnGroupCtrl(3);
  EXPECT_EQ(d->lbSubGrp->count(), 2);
  EXPECT_EQ(d->Entries().size(), 2u);
  EXPECT_EQ(Items(d->lbSelected), QStringList{QStringLiteral("B - Two.mp3")});

  dialogs.inputs = {QStringLiteral("  Renamed ")};
  // btnGroupCtrl(5) renames the current sub-group, trimming the input the same way creation does.
  d->btnGroupCtrl(5);
  EXPECT_EQ(d->lbSubGrp->item(1)->text(), QStringLiteral("Renamed"));

  // One Yes answer for each of the two deletions below.
  dialogs.answers = {QMessageBox::Yes, QMessageBox::Yes};
  d->btnGroupCtrl(4);
  EXPECT_EQ(dialogs.Texts("ask").front(), QStringLiteral("Delete subgroup:Renamed"));
  EXPECT_EQ(Items(d->lbSubGrp), QStringList{QStringLiteral("First")});
  EXPECT_EQ(Items(d->lbSelected), QStringList{QStringLiteral("A - One.mp3")});
  // Deleting the last sub-group leaves an empty "Default" in its place, so the list is never
  // empty.
  d->btnGroupCtrl(4);
  EXPECT_EQ(Items(d->lbSubGrp), QStringList{QStringLiteral("Default")});
  EXPECT_TRUE(d->Entries()[0].isEmpty());
  EXPECT_EQ(d->lbSelected->count(), 0);
  d->FormClose(true);
  EXPECT_TRUE(IniFile(GroupPath("G")).ReadSections().empty());
}

TEST_F(GroupEditor, MediaNameOfAVolumeDefaultsToItsSerialAndIsStored) {
  auto d = Open(QStringLiteral("G"));
  d->SetFolder(QString::fromStdString(dir.path().string()));
  const QString serial = d->Serial();
  // The serial has 8 characters, and the media name defaults to it within a 20-character limit.
  ASSERT_EQ(serial.size(), 8);
  EXPECT_EQ(d->edMediaName->text(), serial);
  EXPECT_EQ(d->edMediaName->maxLength(), 20);
  d->edMediaName->setText(QStringLiteral("Party CD 3"));
  d->edMediaNameExit();
  EXPECT_EQ(settings.ReadString(kMediaName, serial.toStdString(), ""), "Party CD 3");
  // A blank name falls back to the serial, and the serial itself is stored.
  d->edMediaName->setText(QStringLiteral("   "));
  d->edMediaNameExit();
  EXPECT_EQ(d->edMediaName->text(), serial);
  EXPECT_EQ(settings.ReadString(kMediaName, serial.toStdString(), ""), serial.toStdString());
}

TEST_F(GroupEditor, DoubleClickShowsTheTagOrNoInfo) {
  const std::string folder = Folder("t");
  // The comment given has 28 characters, and the tag text below shows only its first 25.
  TrackWithFacts("t/a.mp3", "Ann", "Sun", 12800, "Club", "", "0123456789012345678901234567");
  PlainFile("t/b.mp3");
  auto d = Open(QStringLiteral("G"));
  d->SetFolder(QString::fromStdString(folder));
  d->lbFiles->setCurrentRow(0);
  d->lbFilesDblClick();
  d->lbFiles->setCurrentRow(1);
  d->lbFilesDblClick();
  const auto texts = dialogs.Texts("tell");
  ASSERT_EQ(texts.size(), 2u);
  // The text starts with a newline, then artist, title, genre and the cut comment, one per line.
  EXPECT_EQ(texts[0], QStringLiteral("\nAnn\nSun\nClub\n0123456789012345678901234"));
  EXPECT_EQ(texts[1], QStringLiteral("No info found."));
}

TEST_F(GroupEditor, OnlyFilesDraggedFromTheFolderListDropOnASubGroup) {
  const std::string folder = Folder("d");
  PlainFile("d/x.mp3");
  auto d = Open(QStringLiteral("G"));
  d->SetFolder(QString::fromStdString(folder));
  // Dragging is accepted only from lbFiles, and only while something in it is selected.
  EXPECT_FALSE(d->lbSelectedDragOver(d->lbFiles));  // nothing selected
  d->lbFiles->item(0)->setSelected(true);
  EXPECT_TRUE(d->lbSelectedDragOver(d->lbFiles));
  EXPECT_FALSE(d->lbSelectedDragOver(d->lbSubGrp));
  d->lbSelectedDragDrop();
  EXPECT_EQ(Items(d->lbSelected), QStringList{QStringLiteral("x.mp3")});
}

}  // namespace
}  // namespace vx::test
