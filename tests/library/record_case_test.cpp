/*
 * Drives the Record case through its buttons, menus, lists and drops against group files in a
 * temporary data path. It covers showing a group as one tab per section in a chosen sort order,
 * the Wait list, adding files to a sub-group, adding, renaming, deleting and reordering groups,
 * loading into decks through RecordingHost, and the cross-group find. Most actions go through
 * numbered handlers (btnCaseCtrlClick, popGrpCtrlClick, popmCaseCtrlClick), with dialog answers
 * and inputs queued beforehand in the fixture's ScriptedDialogs. Lines are read by fixed columns:
 * BPM at 0 (6 wide), artist at 7 (24), title at 32 (27), version at 60 (12), fifth at 73 (10).
 */
#include "library/record_case.h"

#include <QCheckBox>
#include <QDialog>
#include <QDragEnterEvent>
#include <QLineEdit>
#include <QMimeData>
#include <QStackedWidget>
#include <QTabBar>
#include <QUrl>

#include "controls/mouse.h"
#include "library/group_editor.h"
#include "library/group_file.h"
#include "library/library_fixture.h"
#include "platform/files.h"
#include "platform/ini_file.h"
#include "platform/shell_link.h"

namespace vx::test {
namespace {

void Click(ButtonBase* b) {
  // The press goes through the button's own mouse handling, not straight to its handler.
  ClickAt(b, Qt::LeftButton, b->rect().center());
}

class RecordCaseTest : public LibraryTest {
 protected:
  // The text of line i (1-based) of the current page without its key.
  static QString Shown(const RecordCase& rc, int i) {
    // Each line starts with a sort key kKeyWidth characters long, which is dropped here.
    return rc.nbGroups->EntryFileName(i).mid(TVxNotebook::kKeyWidth);
  }
  static QString Column(const QString& line, int from, int width) {
    // Trimmed, because each column is padded with spaces to its width.
    return line.mid(from, width).trimmed();
  }
};

TEST_F(RecordCaseTest, ShowsOneSortedPagePerSubGroupAndReloadsOnlyWhenAsked) {
  SetGroups({"House", "Gone"});
  // Default holds three entries out of BPM order, one of them in Windows form; Vocal makes a
  // second tab.
  WriteGroup(
      "House",
      "[Default]\r\nTrack0=" + Entry("130.00", "Bea", "Later") +
          "\r\nTrack1=120.50;Kim;Rain;Radio edit;Live;Id=12;|Rain.mp3||D:\\Music\\|||1A2B3C4D\r\n"
          "Track2=" +
          Entry("099.90", "Cid", "Early") +
          "\r\n[Vocal]\r\nTrack0=" + Entry("110.00", "Dee", "Voice") + "\r\n");
  auto rc = MakeCase();
  rc->SelectGroup(0);
  // ledGrpPos holds the shown group's number counted from 1.
  EXPECT_EQ(rc->ledGrpPos->Value(), 1);
  ASSERT_EQ(rc->tabCase->count(), 2);
  EXPECT_EQ(rc->tabCase->tabText(0), QStringLiteral("Default"));
  EXPECT_EQ(rc->tabCase->tabText(1), QStringLiteral("Vocal"));
  EXPECT_EQ(rc->tabCase->currentIndex(), 0);
  ASSERT_EQ(rc->nbGroups->ItemCount(), 3);
  // Sorted by BPM; the example entry in its columns.
  EXPECT_TRUE(Shown(*rc, 1).startsWith(QStringLiteral("099.90")));
  const QString rain = Shown(*rc, 2);
  EXPECT_EQ(Column(rain, 0, 6), QStringLiteral("120.50"));
  EXPECT_EQ(Column(rain, 7, 24), QStringLiteral("Kim"));
  EXPECT_EQ(Column(rain, 32, 27), QStringLiteral("Rain"));
  EXPECT_EQ(Column(rain, 60, 12), QStringLiteral("Radio edit"));
  EXPECT_EQ(Column(rain, 73, 10), QStringLiteral("Live"));
  // The line ends with the location: " ||", the joined path, "|||" and the serial.
  EXPECT_TRUE(rain.endsWith(QStringLiteral(" ||D:\\Music\\Rain.mp3|||1A2B3C4D")));

  // The shown group is not read again until the counter is cleared.
  WriteGroup("House", "[Default]\r\nTrack0=" + Entry("100.00", "Only", "One") + "\r\n");
  // While ledGrpPos still names the shown group, a click does not read the file again. Clearing it
  // to 0 makes the next click read the new single-entry file.
  rc->lbGroupsClick();
  EXPECT_EQ(rc->nbGroups->ItemCount(), 3);
  rc->ledGrpPos->SetValue(0);
  rc->lbGroupsClick();
  EXPECT_EQ(rc->tabCase->count(), 1);
  EXPECT_EQ(rc->nbGroups->ItemCount(), 1);

  // A group without a file shows no tabs.
  rc->SelectGroup(1);
  EXPECT_EQ(rc->ledGrpPos->Value(), 2);
  EXPECT_EQ(rc->tabCase->count(), 0);
  EXPECT_EQ(rc->nbGroups->ItemCount(), 0);
}

TEST_F(RecordCaseTest, ShowingAGroupTakesTheGroupFileNotTheTrackFiles) {
  // The file's own facts differ from the entry: the page shows the entry.
  const std::string track = TrackWithFacts("t.mp3", "File artist", "File title", 14000, "", "");
  SetGroups({"G"});
  WriteGroup("G", "[S]\nTrack0=101.00;Entry artist;Entry title;;;Id=1;|t.mp3||" +
                      dir.path().string() + "|||00000001\n");
  auto rc = MakeCase();
  rc->SelectGroup(0);
  ASSERT_EQ(rc->nbGroups->ItemCount(), 1);
  EXPECT_EQ(Column(Shown(*rc, 1), 7, 24), QStringLiteral("Entry artist"));
  EXPECT_EQ(Column(Shown(*rc, 1), 0, 6), QStringLiteral("101.00"));
  rc->nbGroups->SelectFirst();
  // The selected track's path joins the entry's directory and name, which lands on the real file.
  EXPECT_EQ(rc->SelectedTrack().path, QString::fromStdString(track));
}

TEST_F(RecordCaseTest, SortButtonsReSortThePageAndFollowTheTabs) {
  SetGroups({"G"});
  WriteGroup("G", "[One]\nTrack0=" + Entry("100.00", "Abe", "Beta") +
                      "\nTrack1=" + Entry("090.00", "Zed", "Beta") +
                      "\nTrack2=" + Entry("130.00", "Max", "Alpha") +
                      "\n[Two]\nTrack0=" + Entry("100.00", "Kim", "Sun") + "\n");
  auto rc = MakeCase();
  rc->show();
  rc->SelectGroup(0);
  // A new group is shown sorted by BPM.
  EXPECT_TRUE(rc->btnSortBpm->Down());
  Click(rc->btnSortTrackname);
  EXPECT_EQ(rc->nbGroups->SortKey(), TVxNotebook::kByTitle);
  EXPECT_FALSE(rc->btnSortBpm->Down());
  // Title order; the two "Beta" lines follow the list's own order for equal keys (the rest of
  // the line, which starts with the BPM).
  EXPECT_EQ(Column(Shown(*rc, 1), 32, 27), QStringLiteral("Alpha"));
  EXPECT_EQ(Column(Shown(*rc, 2), 7, 24), QStringLiteral("Zed"));
  EXPECT_EQ(Column(Shown(*rc, 3), 7, 24), QStringLiteral("Abe"));
  Click(rc->btnSortArtist);
  EXPECT_EQ(Column(Shown(*rc, 1), 7, 24), QStringLiteral("Abe"));
  EXPECT_EQ(Column(Shown(*rc, 3), 7, 24), QStringLiteral("Zed"));

  // The other page keeps its own mode; the sort button follows the tab.
  rc->tabCase->setCurrentIndex(1);
  EXPECT_EQ(rc->nbGroups->SortKey(), TVxNotebook::kByBpm);
  EXPECT_TRUE(rc->btnSortBpm->Down());
  rc->tabCase->setCurrentIndex(0);
  EXPECT_TRUE(rc->btnSortArtist->Down());
  EXPECT_EQ(rc->nbGroups->SortKey(), TVxNotebook::kByArtist);
}

TEST_F(RecordCaseTest, ReSortingCutsOverlongLines) {
  SetGroups({"Long"});
  // 200 characters of directory make the line longer than 286. Re-sorting with control 15 cuts it
  // to 286 characters while the artist column stays in place.
  const std::string dirName = "/" + std::string(200, 'p') + "/";
  WriteGroup("Long", "[S]\nTrack0=1;Kim;Rain;;;Id=1;|Rain.mp3||" + dirName + "|||00000001\n");
  auto rc = MakeCase();
  rc->SelectGroup(0);
  ASSERT_GT(rc->nbGroups->EntryFileName(1).size(), 286);
  rc->btnSortArtist->SetDown(true);
  rc->btnCaseCtrlClick(15);
  EXPECT_EQ(rc->nbGroups->EntryFileName(1).size(), 286);
  EXPECT_EQ(Column(Shown(*rc, 1), 7, 24), QStringLiteral("Kim"));
}

TEST_F(RecordCaseTest, WaitListKeepsOneOfEachLineAndSelectsTheLineBeforeARemovedOne) {
  SetGroups({"G", "H"});
  WriteGroup("G", "[S]\nTrack0=" + Entry("100.00", "A", "One") +
                      "\nTrack1=" + Entry("110.00", "B", "Two") +
                      "\nTrack2=" + Entry("120.00", "C", "Three") + "\n");
  auto rc = MakeCase();
  rc->show();
  rc->SelectGroup(0);
  rc->nbGroups->SelectFirst();
  EXPECT_EQ(rc->ledCasePos->Value(), 1);
  // The first add puts the selected line on the Wait list with a leading space; the second add of
  // the same line is ignored.
  rc->btnCaseCtrlClick(12);
  rc->btnCaseCtrlClick(12);
  ASSERT_EQ(rc->lbWaitlist->count(), 1);
  EXPECT_EQ(rc->lbWaitlist->item(0)->text(), QLatin1Char(' ') + Shown(*rc, 1));
  for (int i = 0; i < 2; ++i) {
    rc->btnCaseCtrlClick(11);
    rc->btnCaseCtrlClick(12);
  }
  EXPECT_EQ(rc->ledCasePos->Value(), 3);
  ASSERT_EQ(rc->lbWaitlist->count(), 3);

  Click(rc->btnWaitList);
  // On the Wait-list page only Remove is enabled, not Add.
  EXPECT_EQ(rc->nbRecCase->currentWidget(), rc->pgWList);
  EXPECT_TRUE(rc->btnWlistRem->Enabled());
  EXPECT_FALSE(rc->btnWListAdd->Enabled());
  rc->btnCaseCtrlClick(12);  // disabled while the Wait list is shown
  EXPECT_EQ(rc->lbWaitlist->count(), 3);

  rc->btnCaseCtrlClick(11);  // nothing selected: down selects the first line
  rc->btnCaseCtrlClick(11);
  EXPECT_EQ(rc->lbWaitlist->currentRow(), 1);
  EXPECT_EQ(rc->ledCasePos->Value(), 2);
  // Control 13 removes row 1, the line before it (row 0) becomes selected, and ledCasePos follows
  // to 1.
  rc->btnCaseCtrlClick(13);
  EXPECT_EQ(rc->lbWaitlist->count(), 2);
  EXPECT_EQ(rc->lbWaitlist->currentRow(), 0);
  EXPECT_EQ(rc->ledCasePos->Value(), 1);
  EXPECT_TRUE(rc->lbWaitlist->item(1)->text().contains(QStringLiteral("Three")));
  rc->btnCaseCtrlClick(13);  // the first one: the new first is selected
  EXPECT_EQ(rc->lbWaitlist->count(), 1);
  EXPECT_EQ(rc->lbWaitlist->currentRow(), 0);
  EXPECT_TRUE(rc->lbWaitlist->item(0)->text().contains(QStringLiteral("Three")));
  rc->btnCaseCtrlClick(10);  // no line above: stays
  EXPECT_EQ(rc->lbWaitlist->currentRow(), 0);

  // Showing another group leaves the Wait list.
  rc->SelectGroup(1);
  EXPECT_FALSE(rc->btnWaitList->Down());
  EXPECT_EQ(rc->nbRecCase->currentWidget(), rc->pgGroups);
  EXPECT_TRUE(rc->btnWListAdd->Enabled());
  EXPECT_FALSE(rc->btnWlistRem->Enabled());
}

class Drops : public RecordCaseTest {
 protected:
  void SetUp() override {
    // Group "Drop" starts with five entries (100.00 to 104.00). The three files are one with facts
    // and a stamp, one plain mp3 and one plain wav.
    SetGroups({"Drop"});
    std::string content = "[Default]\r\n";
    for (int i = 0; i < 5; ++i)
      content += "Track" + std::to_string(i) + "=" +
                 Entry("10" + std::to_string(i) + ".00", "Old", "Track" + std::to_string(i)) +
                 "\r\n";
    WriteGroup("Drop", content);
    files = {QString::fromStdString(
                 TrackWithFacts("facts.mp3", "Ann", "Sun", 12800, "Club mix", "20261213021500")),
             QString::fromStdString(PlainFile("Bo - Sky.mp3")),
             QString::fromStdString(PlainFile("Cy - Sea.wav"))};
  }
  QStringList files;
};

TEST_F(Drops, NewFilesOnASubGroupAreAddedAndWrittenAfterTheLastKey) {
  auto rc = MakeCase();
  rc->SelectGroup(0);
  // The only question, whether to add to the sub-group, gets Yes.
  dialogs.answers = {QMessageBox::Yes};
  rc->lbWaitlistDragDrop(rc->nbGroups->CurrentList(), files);
  EXPECT_EQ(dialogs.Texts("ask"),
            std::vector<QString>{QStringLiteral("Add selected file(s) to sub group ?")});
  // Five lines plus three files gives eight lines, and the file gets eight keys.
  EXPECT_EQ(rc->nbGroups->ItemCount(), 8);
  const IniFile group(GroupPath("Drop"));
  EXPECT_EQ(group.ReadSectionKeys("Default").size(), 8u);
  const std::string serial = SerialOfPath(files[0]).toStdString();
  const std::string folder = dir.path().string() + "/";
  // The file with facts is written in form 1 with its own Id=7 and the serial of its folder. The
  // plain mp3 is written in form 2, led by its full path. Track7 holds the wav.
  EXPECT_EQ(group.ReadString("Default", "Track5", ""),
            "128.00;Ann;Sun;Club mix;20261213021500;Id=7;|facts.mp3||" + folder + "|||" + serial);
  EXPECT_EQ(group.ReadString("Default", "Track6", ""),
            folder + "Bo - Sky.mp3|Bo - Sky.mp3||" + folder + "|||" + serial);
  EXPECT_TRUE(group.ValueExists("Default", "Track7"));
  // The dropped track shows its facts, the stamp's characters 5 to 13 in the fifth column.
  bool found = false;
  for (int i = 1; i <= rc->nbGroups->ItemCount(); ++i) {
    const QString line = Shown(*rc, i);
    if (Column(line, 7, 24) != QStringLiteral("Ann")) continue;
    found = true;
    EXPECT_EQ(Column(line, 0, 6), QStringLiteral("128.00"));
    EXPECT_EQ(Column(line, 73, 10), QStringLiteral("121302150"));
  }
  EXPECT_TRUE(found);

  // The same files again: already on the page, neither added nor written.
  dialogs.answers = {QMessageBox::Yes};
  rc->lbWaitlistDragDrop(rc->nbGroups->CurrentList(), files);
  EXPECT_EQ(rc->nbGroups->ItemCount(), 8);
  EXPECT_FALSE(IniFile(GroupPath("Drop")).ValueExists("Default", "Track8"));
  // The file read back shows the same lines.
  rc->ledGrpPos->SetValue(0);
  rc->lbGroupsClick();
  EXPECT_EQ(rc->nbGroups->ItemCount(), 8);
}

TEST_F(Drops, WithoutAGroupOrAnsweredNoNothingIsAdded) {
  auto rc = MakeCase();
  rc->SelectGroup(0);
  const std::string before = TempDir::Read(GroupPath("Drop"));
  // A No answer leaves the page unchanged. With no group selected, the second drop asks nothing.
  // The file stays identical byte for byte.
  dialogs.answers = {QMessageBox::No};
  rc->lbWaitlistDragDrop(rc->nbGroups->CurrentList(), files);
  EXPECT_EQ(rc->nbGroups->ItemCount(), 5);
  rc->lbGroups->clearSelection();
  rc->lbWaitlistDragDrop(rc->nbGroups->CurrentList(), files);  // no question asked
  EXPECT_EQ(dialogs.Texts("ask").size(), 1u);
  EXPECT_EQ(rc->nbGroups->ItemCount(), 5);
  EXPECT_EQ(TempDir::Read(GroupPath("Drop")), before);
}

TEST_F(Drops, FilesOnTheWaitListAreQueuedOnlyOnce) {
  auto rc = MakeCase();
  rc->SelectGroup(0);
  const std::string before = TempDir::Read(GroupPath("Drop"));
  // A drop on the Wait list neither asks nor writes to the group file. The second drop of the mp3
  // that is already queued adds nothing, so three lines remain.
  rc->lbWaitlistDragDrop(rc->lbWaitlist, files);
  rc->lbWaitlistDragDrop(rc->lbWaitlist, {files[1]});
  ASSERT_EQ(rc->lbWaitlist->count(), 3);
  // The file with facts shows its BPM and artist; the plain file has no BPM, so its line starts
  // with blank columns.
  EXPECT_TRUE(rc->lbWaitlist->item(0)->text().startsWith(QStringLiteral(" 128.00 Ann")));
  EXPECT_TRUE(rc->lbWaitlist->item(1)->text().startsWith(QStringLiteral("        Bo")));
  EXPECT_TRUE(dialogs.requests.empty());
  EXPECT_EQ(TempDir::Read(GroupPath("Drop")), before);
  EXPECT_EQ(rc->nbGroups->ItemCount(), 5);
}

TEST_F(Drops, FilesFromAFileManagerArriveByDragAndDrop) {
  auto rc = MakeCase();
  rc->show();
  rc->SelectGroup(0);
  // Enters, then drops `mime` on a list's viewport; true when the drag was accepted.
  auto drag = [](QWidget* viewport, QMimeData* mime) {
    QDragEnterEvent enter(QPoint(5, 5), Qt::CopyAction, mime, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(viewport, &enter);
    if (!enter.isAccepted()) return false;
    QDropEvent drop(QPointF(5, 5), Qt::CopyAction, mime, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(viewport, &drop);
    return true;
  };
  QMimeData files2;
  // Local URLs like those a file manager sends. Both lists accept them: the Wait list gets 2
  // lines, and the sub-group grows from 5 to 7 with Track5 and Track6 written.
  files2.setUrls({QUrl::fromLocalFile(files[1]), QUrl::fromLocalFile(files[2])});
  EXPECT_TRUE(drag(rc->lbWaitlist->viewport(), &files2));
  EXPECT_EQ(rc->lbWaitlist->count(), 2);
  dialogs.answers = {QMessageBox::Yes};
  EXPECT_TRUE(drag(rc->nbGroups->CurrentList()->viewport(), &files2));
  EXPECT_EQ(rc->nbGroups->ItemCount(), 7);
  EXPECT_TRUE(IniFile(GroupPath("Drop")).ValueExists("Default", "Track6"));
  // A drag that carries no files is refused by both.
  QMimeData text;
  text.setText(QStringLiteral("Kim - Rain"));
  EXPECT_FALSE(drag(rc->lbWaitlist->viewport(), &text));
  EXPECT_FALSE(drag(rc->nbGroups->CurrentList()->viewport(), &text));
  EXPECT_EQ(rc->lbWaitlist->count(), 2);
}

class GroupOperations : public RecordCaseTest {
 protected:
  void SetUp() override {
    // Rock has no file; Best is flagged in kInFind, so flag handling can be checked on rename and
    // delete.
    SetGroups({"Best", "Chill", "Rock"});
    WriteGroup("Best", "[Default]\nTrack0=" + Entry("100.00", "A", "One") + "\n");
    WriteGroup("Chill", "[Default]\nTrack0=" + Entry("090.00", "B", "Two") + "\n");
    settings.WriteBool(kInFind, "Best", true);
  }
};

TEST_F(GroupOperations, MenuItemsNeedASelectedGroupExceptAdd) {
  auto rc = MakeCase();
  // Handler 100 sets which menu items are enabled; with no group selected only Editgroup1 (add) is
  // enabled.
  rc->popGrpCtrlClick(100);
  EXPECT_FALSE(rc->mEditGrp->isEnabled());
  EXPECT_FALSE(rc->mRenGrp->isEnabled());
  EXPECT_FALSE(rc->mRemGrp->isEnabled());
  EXPECT_TRUE(rc->Editgroup1->isEnabled());
  rc->SelectGroup(1);
  rc->popGrpCtrlClick(100);
  EXPECT_TRUE(rc->mEditGrp->isEnabled() && rc->mRenGrp->isEnabled() && rc->mRemGrp->isEnabled());
}

TEST_F(GroupOperations, AddStoresTheTrimmedNameAndOpensTheEditorWithTheHookDetached) {
  auto rc = MakeCase();
  QString caption;
  int hookOffInEditor = -1;
  // Replaces running the editor. It checks the editor's position (5 pixels right of the group
  // list, centred on the console's height) and records how many key-hook detaches are open, then
  // cancels.
  rc->runEditor = [&](TfrmGroups& d) {
    caption = d.windowTitle();
    const QRect console = rc->window()->geometry();
    EXPECT_EQ(d.pos(), QPoint(console.left() + rc->lbGroups->width() + 5,
                              console.top() + console.height() / 2 - d.height() / 2));
    hookOffInEditor = host.detached - host.attached;
    return int(QDialog::Rejected);
  };
  // The first add stores "Techno" trimmed as Name3 and selects it. The second input, all blanks,
  // is taken by the later add, which changes nothing.
  dialogs.inputs = {QStringLiteral("  Techno  "), QStringLiteral("   ")};
  rc->popGrpCtrlClick(2);
  EXPECT_EQ(settings.ReadString(kGroups, "Name3", ""), "Techno");
  EXPECT_EQ(rc->lbGroups->count(), 4);
  EXPECT_EQ(rc->lbGroups->currentRow(), 3);
  EXPECT_EQ(caption, QStringLiteral("Edit group:Techno"));
  EXPECT_EQ(hookOffInEditor, 1);
  // Every detach of the key hook is matched by an attach once the editor closes.
  EXPECT_EQ(host.detached, host.attached);
  EXPECT_FALSE(FileExists(GroupPath("Techno")));  // nothing before OK
  rc->popGrpCtrlClick(2);                         // a blank name does nothing
  EXPECT_EQ(ReadGroupNames(settings).size(), 4);
}

TEST_F(GroupOperations, RenameRemovesDotsMovesTheFileAndCarriesTheFindFlag) {
  auto rc = MakeCase();
  rc->SelectGroup(0);
  // Dots are removed from the new name, the file moves to the new name, and the kInFind flag
  // follows it. The key hook is detached and attached once around the question.
  dialogs.inputs = {QStringLiteral("Best of 1999.final")};
  rc->popGrpCtrlClick(3);
  EXPECT_EQ(ReadGroupNames(settings), (QStringList{"Best of 1999final", "Chill", "Rock"}));
  EXPECT_TRUE(FileExists(GroupPath("Best of 1999final")));
  EXPECT_FALSE(FileExists(GroupPath("Best")));
  EXPECT_FALSE(settings.ValueExists(kInFind, "Best"));
  EXPECT_TRUE(settings.ReadBool(kInFind, "Best of 1999final", false));
  EXPECT_EQ(host.detached, 1);
  EXPECT_EQ(host.attached, 1);

  // A group without a file is renamed in the settings only.
  rc->lbGroups->setCurrentRow(2);
  dialogs.inputs = {QStringLiteral("AC/DC")};
  // The slash is removed from "AC/DC"; Rock has no file, so only its name changes.
  rc->popGrpCtrlClick(3);
  EXPECT_EQ(ReadGroupNames(settings), (QStringList{"Best of 1999final", "Chill", "ACDC"}));
  // Separators never lead a group file out of the data path.
  dialogs.inputs = {QStringLiteral("../up"), QStringLiteral("..\\..\\x")};
  // Renaming takes "../up" and gives "up". The next input is used by an add, which gives "....x":
  // the backslashes are removed and the dots stay.
  rc->popGrpCtrlClick(3);
  EXPECT_EQ(ReadGroupNames(settings).back(), QStringLiteral("up"));
  rc->runEditor = [](TfrmGroups&) { return int(QDialog::Rejected); };
  rc->popGrpCtrlClick(2);
  EXPECT_EQ(ReadGroupNames(settings).back(), QStringLiteral("....x"));
}

TEST_F(GroupOperations, RenameOntoAnotherGroupsFileChangesNothing) {
  auto rc = MakeCase();
  rc->lbGroups->setCurrentRow(0);
  const std::string chill = TempDir::Read(GroupPath("Chill"));
  dialogs.inputs = {QStringLiteral("Chill")};
  // Chill's file already exists, so the rename gives one message and changes no file, name or
  // flag.
  rc->popGrpCtrlClick(3);
  EXPECT_EQ(dialogs.Texts("tell").size(), 1u);
  EXPECT_EQ(TempDir::Read(GroupPath("Chill")), chill);
  EXPECT_TRUE(FileExists(GroupPath("Best")));
  EXPECT_EQ(ReadGroupNames(settings), (QStringList{"Best", "Chill", "Rock"}));
  EXPECT_TRUE(settings.ReadBool(kInFind, "Best", false));
}

TEST_F(GroupOperations, DeleteAsksThenRemovesFileFlagAndNameAndShowsTheSelectedGroup) {
  auto rc = MakeCase();
  rc->SelectGroup(0);
  // The first question is answered No, so nothing is deleted; the Yes that follows removes the
  // file, the flag and the name, and renumbers the keys.
  dialogs.answers = {QMessageBox::No};
  rc->popGrpCtrlClick(4);
  EXPECT_EQ(dialogs.Texts("ask"), std::vector<QString>{QStringLiteral("Delete group:Best")});
  EXPECT_EQ(rc->lbGroups->count(), 3);
  dialogs.answers = {QMessageBox::Yes};
  rc->popGrpCtrlClick(4);
  EXPECT_FALSE(FileExists(GroupPath("Best")));
  EXPECT_FALSE(settings.ValueExists(kInFind, "Best"));
  EXPECT_EQ(ReadGroupNames(settings), (QStringList{"Chill", "Rock"}));
  EXPECT_EQ(settings.ReadSectionKeys(kGroups), (std::vector<std::string>{"Name0", "Name1"}));
  // Whatever is selected now is what the Record case shows, not the deleted group.
  const int row = rc->lbGroups->currentRow();
  EXPECT_EQ(rc->ledGrpPos->Value(), row + 1);
  if (row == 0) {
    EXPECT_TRUE(Shown(*rc, 1).contains(QStringLiteral("Two")));
  }
  // A group that never had a file is deleted without complaint.
  rc->lbGroups->setCurrentRow(1);
  dialogs.answers = {QMessageBox::Yes};
  rc->popGrpCtrlClick(4);
  EXPECT_EQ(ReadGroupNames(settings), (QStringList{"Chill"}));
  EXPECT_TRUE(dialogs.Texts("tell").empty());
}

TEST_F(GroupOperations, ReorderingRewritesTheGroupsAndShowsTheMovedGroup) {
  auto rc = MakeCase();
  rc->SelectGroup(0);
  // Dragging row 0 to row 2 rewrites the names in the new order. The selection follows the moved
  // group, and that group is shown.
  rc->lbGroupsDragDrop(0, 2);
  EXPECT_EQ(ReadGroupNames(settings), (QStringList{"Chill", "Rock", "Best"}));
  EXPECT_EQ(rc->lbGroups->currentRow(), 2);
  EXPECT_EQ(rc->ledGrpPos->Value(), 3);
  EXPECT_TRUE(Shown(*rc, 1).contains(QStringLiteral("One")));
}

TEST_F(GroupOperations, EditorClosedWithOkShowsTheGroupAgain) {
  auto rc = MakeCase();
  rc->SelectGroup(1);
  // Accepting with the exclude box checked stores the kInFind flag for Chill, and the group is
  // shown again.
  rc->runEditor = [&](TfrmGroups& d) {
    d.cbExclSearch->setChecked(true);
    return int(QDialog::Accepted);
  };
  rc->popGrpCtrlClick(1);
  EXPECT_TRUE(settings.ReadBool(kInFind, "Chill", false));
  EXPECT_EQ(rc->ledGrpPos->Value(), 2);
  // The entry's file is absent, so it is kept in form 2 and still shown.
  EXPECT_EQ(rc->nbGroups->ItemCount(), 1);
  EXPECT_TRUE(
      IniFile(GroupPath("Chill")).ReadString("Default", "Track0", "").starts_with("/music/"));
}

class Loading : public RecordCaseTest {};

TEST_F(Loading, LoadMenuPressesTheDeckAndAbsentMediaAreAskedForByName) {
  const std::string real = PlainFile("Kim - Here.mp3");
  // A shell link to the real file, to check that loading follows it.
  const std::string link = dir.file("Kim - Linked.mp3.lnk");
  ASSERT_TRUE(WriteShellLink(link, real, dir.path().string(), nullptr));
  SetGroups({"G"});
  // Three lines: an entry whose file is absent, the real file, and the link.
  WriteGroup("G",
             "[S]\nTrack0=D:\\Music\\Aaa - Away.mp3|Aaa - Away.mp3||D:\\Music\\|||1A2B3C4D\n"
             "Track1=" +
                 real + "|Kim - Here.mp3||" + dir.path().string() +
                 "|||00000001\n"
                 "Track2=" +
                 link + "|Kim - Linked.mp3.lnk||" + dir.path().string() + "/|||00000001\n");
  auto rc = MakeCase();
  rc->SelectGroup(0);

  // With no line selected, Load A is disabled.
  rc->popmCaseCtrlClick(100);
  EXPECT_FALSE(rc->mLoadA->isEnabled());  // nothing selected
  rc->nbGroups->SelectFirst();
  // With deck B's open button disabled, Load B is disabled too.
  host.open[1] = false;
  rc->popmCaseCtrlClick(100);
  EXPECT_TRUE(rc->mLoadA->isEnabled());
  EXPECT_FALSE(rc->mLoadB->isEnabled());
  EXPECT_TRUE(rc->mAddtowlist->isEnabled());
  EXPECT_FALSE(rc->mRemEntry->isEnabled());

  // Without BPM the lines go by artist: the absent entry comes first.
  rc->popmCaseCtrlClick(5);
  // Load A presses deck 0. The file is absent, so the console flashes a request for the media,
  // named by its serial until kMediaName gives it a name.
  EXPECT_EQ(host.pressed, std::vector<int>{0});
  EXPECT_EQ(host.flashes, std::vector<QString>{QStringLiteral("Insert media named:1A2B3C4D")});
  settings.WriteString(kMediaName, "1A2B3C4D", "Party CD 3");
  rc->popmCaseCtrlClick(5);
  EXPECT_EQ(host.flashes.back(), QStringLiteral("Insert media named:Party CD 3"));
  rc->popmCaseCtrlClick(6);  // Player B's load button is disabled
  EXPECT_EQ(host.pressed.size(), 2u);

  // Present files load; a shortcut is followed to its target.
  for (int i = 2; i <= 3; ++i) {
    rc->nbGroups->MoveSelection(1);
    rc->popmCaseCtrlClick(5);
  }
  // The link resolves to its target, so both loads give the real file's path.
  EXPECT_EQ(host.loaded,
            (std::vector<QString>{QString::fromStdString(real), QString::fromStdString(real)}));

  // With the Wait list shown, the deck takes the Wait-list line.
  rc->nbGroups->SelectFirst();
  // Item 7 queues the first line; control 23, with the Wait-list button down, shows the Wait list.
  rc->popmCaseCtrlClick(7);
  rc->btnWaitList->SetDown(true);
  rc->btnCaseCtrlClick(23);
  rc->lbWaitlist->setCurrentRow(0);
  rc->popmCaseCtrlClick(100);
  EXPECT_TRUE(rc->mRemEntry->isEnabled());
  EXPECT_FALSE(rc->mAddtowlist->isEnabled());
  EXPECT_EQ(rc->SelectedTrack().path, QStringLiteral("D:\\Music\\Aaa - Away.mp3"));
  EXPECT_EQ(rc->SelectedTrack().serial, QStringLiteral("1A2B3C4D"));
  // Item 4 removes the selected Wait-list line.
  rc->popmCaseCtrlClick(4);
  EXPECT_EQ(rc->lbWaitlist->count(), 0);
}

class Find : public RecordCaseTest {
 protected:
  void SetUp() override {
    SetGroups({"A", "B", "C"});
    // Group A holds the real "Kim - Rain" file in form 2 and an entry whose fifth field is
    // "Kimono". B is excluded from find. C spreads its lines over two sections.
    track = PlainFile("Kim - Rain.mp3");
    WriteGroup("A", "[S]\nTrack0=" + track + "|Kim - Rain.mp3||" + dir.path().string() +
                        "|||00000001\n" +
                        "Track1=" + Entry("100.00", "Ann", "Sun", "Radio", "Kimono") + "\n");
    WriteGroup("B", "[S]\nTrack0=" + Entry("100.00", "Kim", "Rain", "Club") + "\n");
    WriteGroup("C", "[X]\nTrack0=" + Entry("100.00", "Rainer", "Kimball") +
                        "\n[Y]\nTrack0=" + Entry("100.00", "Kim", "Snow") + "\n");
    settings.WriteBool(kInFind, "B", true);
  }
  std::string track;
};

TEST_F(Find, EveryWordInAnyColumnAnyOrderExcludedGroupsLeftOut) {
  TrackFind find;
  find.Build(settings);
  // Four lines: two from A and two from C; B is left out.
  EXPECT_EQ(find.Size(), 4);
  auto titles = [&](const QString& text) {
    QStringList out;
    for (int i : find.Search(text)) out << find.Line(i).mid(32, 27).trimmed();
    return out;
  };
  // Every word must appear in some column, in any order and any case, so Rainer/Kimball matches as
  // well. A's line comes before C's.
  EXPECT_EQ(titles(QStringLiteral("rain KIM")), (QStringList{"Rain", "Kimball"}));
  EXPECT_EQ(titles(QStringLiteral("kim  rain")), (QStringList{"Rain", "Kimball"}));
  EXPECT_EQ(titles(QStringLiteral("kimono")), (QStringList{"Sun"}));  // the fifth column
  EXPECT_EQ(titles(QStringLiteral("radio sun")), (QStringList{"Sun"}));
  // Only B has "Club", and B is excluded.
  EXPECT_EQ(titles(QStringLiteral("kim club")), QStringList());  // only in the excluded group
  EXPECT_TRUE(titles(QStringLiteral("   ")).isEmpty());
}

TEST_F(Find, ResultsLoadIntoADeckAndGoToTheWaitList) {
  auto rc = MakeCase();
  rc->show();
  rc->SelectGroup(0);
  // The search button shows the search page, and setting the text fills lbFind at once.
  Click(rc->btnSearch);
  EXPECT_EQ(rc->nbRecCase->currentWidget(), rc->pgSearch);
  rc->edFind->setText(QStringLiteral("Rain kim"));
  ASSERT_EQ(rc->lbFind->count(), 2);
  rc->btnCaseCtrlClick(11);
  EXPECT_EQ(rc->lbFind->currentRow(), 0);
  rc->popmCaseCtrlClick(100);
  EXPECT_TRUE(rc->mLoadB->isEnabled());
  // Load B presses deck 1, which loads the real file behind A's line.
  rc->popmCaseCtrlClick(6);
  EXPECT_EQ(host.pressed, std::vector<int>{1});
  EXPECT_EQ(host.loaded, std::vector<QString>{QString::fromStdString(track)});
  // Adding the same result twice leaves one Wait-list line.
  rc->popmCaseCtrlClick(7);
  rc->popmCaseCtrlClick(7);
  ASSERT_EQ(rc->lbWaitlist->count(), 1);
  EXPECT_EQ(rc->lbWaitlist->item(0)->text(), QLatin1Char(' ') + rc->lbFind->item(0)->text());
  // Leaving the page returns to the Record case.
  Click(rc->btnSearch);
  EXPECT_EQ(rc->nbRecCase->currentWidget(), rc->pgGroups);
}

}  // namespace
}  // namespace vx::test
