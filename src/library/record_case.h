// The console's track browser as one panel: the group list lbGroups with its popup menu, the
// Record case notebook nbGroups (one page per sub-group, tabs in tabCase) with its sort
// buttons, the Wait list and the find page, the position displays, and the handlers that
// show a group, re-sort pages, queue tracks, take dropped files and run the group operations.
// The console forwards the Tags of its shared button handler that belong here (10 to 18, 23,
// 24) to btnCaseCtrlClick and reaches the decks' load buttons through LibraryHost.
#pragma once

#include <QListWidget>
#include <QMenu>
#include <QPointer>
#include <QStringList>
#include <functional>
#include <memory>

#include "controls/buttons.h"
#include "controls/led.h"
#include "controls/notebook.h"
#include "library/track_find.h"

class QLineEdit;
class QStackedWidget;
class QTabBar;

namespace vx {

class AnalyseWindow;
class LibraryHost;
class LibraryView;
class SettingsStore;
class TfrmGroups;
class TVXMP3Info;

class RecordCase : public QWidget {
  Q_OBJECT

 public:
  RecordCase(SettingsStore& settings, LibraryHost& host, QWidget* parent = nullptr);
  ~RecordCase() override;

  // Lines of the sub-group pages, the Wait list and the find page can be dragged onto a
  // target that accepts mime: "waitlist" from the Wait list, "case" from the others. The
  // target then loads the selected line, as the right button on a deck's load button does.
  void SetEntryDragMime(const QString& mime);

  // Clears lbGroups and fills it from "Groups".
  void LoadGroupList();
  // Shows the selected group unless it is the one shown (ledGrpPos); the console sets
  // ledGrpPos to 0 first to force a reload.
  void lbGroupsClick();
  // Selects group `index` (0-based, -1 none) and shows it.
  void SelectGroup(int index);
  // Moves a group within lbGroups as a drag does, then stores the new order.
  void lbGroupsDragDrop(int from, int to);

  // Group list popup: 100 = the menu opening, 1 Edit, 2 Add, 3 Rename, 4 Delete, 5 Analyse
  // (the selected group), 6 Analyse all (every group).
  void popGrpCtrlClick(int tag);
  // Record case popup: 100 = the menu opening, 4 remove from, 7 add to the Wait list,
  // 5 / 6 load into Player A / B.
  void popmCaseCtrlClick(int tag);
  // Tags 10 to 18, 23 and 24 of the console's shared button handler, and 25 (the Library
  // page).
  void btnCaseCtrlClick(int tag);
  // Files dropped from a file manager on a sub-group page (nbGroups' current list) or on
  // lbWaitlist.
  void lbWaitlistDragDrop(QListWidget* target, const QStringList& files);
  // Removes the selected Wait list line (a deck loaded it), whichever page is shown.
  void RemoveFromWaitList();
  void nbGroupsListPosChange(int position);
  void tabCaseClick(int index);

  // What a deck's load button loads: the selected Wait-list line while the Wait list is
  // shown, the selected find result while the find page is shown, else the selected line of
  // the current page. Empty when nothing is selected.
  struct Track {
    QString path;    // as stored (a ".lnk" shortcut is not yet followed)
    QString serial;  // of the medium that holds it
  };
  Track SelectedTrack() const;
  // The file a deck should open for `track`: ".lnk" shortcuts followed. Empty, with
  // "Insert media named:" and the medium's name in `message`, when the file is absent.
  QString ResolveTrack(const Track& track, QString* message) const;

  // Lets go of the library database before the console closes it: the Library page empties.
  void ReleaseCollection();

  // Runs the group editor; the default shows it modally. Tests replace it.
  std::function<int(TfrmGroups&)> runEditor;

  // The find page's search text changed.
  void edFindChange(const QString& text);

  // Components, named as the console's own.
  QListWidget* lbGroups = nullptr;
  QMenu* popmCaseGroups = nullptr;
  QAction* mEditGrp = nullptr;
  QAction* Editgroup1 = nullptr;
  QAction* mRenGrp = nullptr;
  QAction* mRemGrp = nullptr;
  QAction* mAnalyseGrp = nullptr;
  QAction* mAnalyseAll = nullptr;
  QTabBar* tabCase = nullptr;
  TVxNotebook* nbGroups = nullptr;
  QStackedWidget* nbRecCase = nullptr;
  QWidget* pgGroups = nullptr;
  QWidget* pgWList = nullptr;
  QWidget* pgSearch = nullptr;
  QListWidget* lbWaitlist = nullptr;
  QLineEdit* edFind = nullptr;
  QListWidget* lbFind = nullptr;
  QMenu* popmCase = nullptr;
  QAction* mRemEntry = nullptr;
  QAction* mLoadA = nullptr;
  QAction* mLoadB = nullptr;
  QAction* mAddtowlist = nullptr;
  SpeedButton* btnCaseUp = nullptr;
  SpeedButton* btnCaseDn = nullptr;
  SpeedButton* btnWListAdd = nullptr;
  SpeedButton* btnWlistRem = nullptr;
  SpeedButton* btnSortBpm = nullptr;
  SpeedButton* btnSortArtist = nullptr;
  SpeedButton* btnSortTrackname = nullptr;
  SpeedButton* btnSortVersion = nullptr;
  SpeedButton* btnSortComment = nullptr;
  SpeedButton* btnWaitList = nullptr;
  SpeedButton* btnSearch = nullptr;
  SpeedButton* btnLibrary = nullptr;
  QWidget* pgLibrary = nullptr;
  // The collection's table on the Library page; null without a library database.
  LibraryView* libraryView = nullptr;
  LedNumber* ledGrpPos = nullptr;
  LedNumber* ledCasePos = nullptr;

  const TrackFind& FindIndex() const { return find_; }
  // The batch analysis window while it is open.
  AnalyseWindow* AnalyseShown() const;

 private:
  bool WaitListShown() const;
  bool FindShown() const;
  bool LibraryShown() const;
  void ShowGroup(const QString& name);
  void AnalyseGroups(const QStringList& names);
  void RewriteGroups();
  void EditGroup();
  void AddGroup();
  void RenameGroup();
  void DeleteGroup();
  void AddToWaitList();
  void MoveUpDown(int delta);
  void SortBy(SpeedButton* button, int mode);
  SpeedButton* SortButton(int mode) const;
  void ShowWaitListPos();
  bool DropOnPage(const QStringList& files);
  void DropOnWaitList(const QStringList& files);
  // A dropped file's columns and its group-file value.
  struct Dropped {
    QString bpm, artist, title, version, fifth, path, serial, value;
    QString Line() const;  // the record-case line without key
  };
  Dropped DroppedTrack(const QString& file);

  SettingsStore& settings_;
  LibraryHost& host_;
  std::unique_ptr<TVXMP3Info> info_;
  std::vector<std::string> sections_;  // raw section names of the pages shown
  QString shownGroup_;
  TrackFind find_;
  std::vector<int> hits_;
  QPointer<AnalyseWindow> analyse_;
};

}  // namespace vx
