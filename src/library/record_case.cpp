/*
 * Builds the console's record-case panel: a group list with a position counter on the left, and on
 * the right a button bar over four stacked pages (the selected group's sub-group notebook with its
 * tabs, the Wait list, a find page and the library view). Clicking a group reads its group file
 * into notebook pages and stores each sub-group's raw section name in sections_ in the same order,
 * so page index i later writes to sections_[i]. Buttons and both context menus send integer tags
 * to btnCaseCtrlClick, popmCaseCtrlClick and popGrpCtrlClick, and the page shown decides which
 * list MoveUpDown, AddToWaitList and SelectedTrack use. Dropped files go through DroppedTrack,
 * which reads their tags with info_ or falls back to splitting the file name. Adding, renaming and
 * deleting a group change both the group file on disk and the name list in the settings, then
 * reload the list.
 */
#include "library/record_case.h"

#include <QDialog>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMimeData>
#include <QStackedWidget>
#include <QTabBar>
#include <QTableView>
#include <QUrl>
#include <QVBoxLayout>
#include <algorithm>
#include <filesystem>
#include <set>

#include "config/settings_keys.h"
#include "controls/dialogs.h"
#include "controls/entry_drag.h"
#include "controls/theme.h"
#include "library/analyse_window.h"
#include "library/group_editor.h"
#include "library/group_file.h"
#include "library/library_host.h"
#include "library/library_view.h"
#include "platform/files.h"
#include "platform/settings_store.h"
#include "platform/shell_link.h"
#include "trackdata/filename_scheme.h"
#include "trackdata/mp3info.h"

namespace vx {

namespace {

constexpr int kTagRole = Qt::UserRole + 7;
// The notebook's lines begin with a key this long; the Wait list keeps one space of it.
constexpr int kWaitListCut = TVxNotebook::kKeyWidth - 1;

// Returns the paths of the URLs that name local files. It returns an empty list for a null mime,
// for data without URLs and when every URL is remote, and callers take empty to mean "not a file
// drop".
QStringList LocalFiles(const QMimeData* mime) {
  QStringList files;
  if (mime == nullptr || !mime->hasUrls()) return files;
  for (const QUrl& url : mime->urls())
    if (url.isLocalFile()) files << url.toLocalFile();
  return files;
}

// A list box that reorders its own items by drag and takes files dropped from a file
// manager.
class DropList : public QListWidget {
 public:
  // InternalMove makes a drag reorder this list's own items, and MoveAction makes it a move rather
  // than a copy.
  explicit DropList(QWidget* parent) : QListWidget(parent) {
    setDragDropMode(QAbstractItemView::InternalMove);
    setDefaultDropAction(Qt::MoveAction);
    setAcceptDrops(true);
  }
  // Set only on the Wait list; while it is empty, Accepts refuses files from outside, so a file
  // drag over the group list is ignored.
  std::function<void(const QStringList&)> onFiles;
  // Runs after QListWidget::dropEvent has applied an internal move, so the handler sees the list
  // in its new order.
  std::function<void()> afterMove;
  QString entryMime;  // also carried by a drag of a line, besides the list's own move data

 protected:
  // Adds the entry mime type, with "waitlist" as its payload, beside the list's own move data so
  // that widgets taking line drags can tell where a drag came from. Nothing is added while
  // entryMime is empty.
  QMimeData* mimeData(const QList<QListWidgetItem*>& items) const override {
    QMimeData* data = QListWidget::mimeData(items);
    if (data != nullptr && !entryMime.isEmpty()) data->setData(entryMime, "waitlist");
    return data;
  }
  // The base class only sees an internal move. For a file drag, Accepts has already accepted it
  // and returns false, so the base class cannot reject it again.
  void dragEnterEvent(QDragEnterEvent* e) override {
    if (Accepts(e)) QListWidget::dragEnterEvent(e);
  }
  void dragMoveEvent(QDragMoveEvent* e) override {
    if (Accepts(e)) QListWidget::dragMoveEvent(e);
  }
  // A file drop comes first: it is accepted and handed on, and the base class is skipped so no
  // item moves. Any other drop is an internal move, and afterMove runs once it is done.
  void dropEvent(QDropEvent* e) override {
    const QStringList files = LocalFiles(e->mimeData());
    if (!files.isEmpty()) {
      e->acceptProposedAction();
      if (onFiles) onFiles(files);
      return;
    }
    QListWidget::dropEvent(e);
    if (afterMove) afterMove();
  }

 private:
  // Files from outside when someone takes them; otherwise only a move of a selected item
  // within the list itself.
  bool Accepts(QDragMoveEvent* e) {
    // Returns false after accepting, so the caller skips the base class handler, which would judge
    // the drag as an item move instead.
    if (onFiles && !LocalFiles(e->mimeData()).isEmpty()) {
      e->acceptProposedAction();
      return false;
    }
    // Only a drag started from this list with a current item counts as a move; a drag from another
    // widget, or one with nothing to move, is ignored.
    if (e->source() == this && currentItem() != nullptr) return true;
    e->ignore();
    return false;
  }
};

// The console's shortcuts stay off while a group dialog asks something.
class HookDetached {
 public:
  // Constructing it detaches the hook and destroying it reattaches it, so every return from the
  // group operations reattaches. Copying is deleted so the hook is never reattached twice.
  explicit HookDetached(LibraryHost& host) : host_(host) { host_.DetachKeyHook(); }
  ~HookDetached() { host_.AttachKeyHook(); }
  HookDetached(const HookDetached&) = delete;
  HookDetached& operator=(const HookDetached&) = delete;

 private:
  LibraryHost& host_;
};

// A group name is a file name in the data path: separators would lead out of it.
QString FileSafe(QString name) {
  // Example: "a/b\c" becomes "abc". Only separators are removed; dots and spaces stay, and
  // RenameGroup removes dots itself.
  return name.remove(QLatin1Char('/')).remove(QLatin1Char('\\'));
}

// A position counter of `digits` digits, starting at 0.
LedNumber* Counter(QWidget* parent, int digits) {
  auto* led = new LedNumber(parent);
  led->SetDigits(digits);
  led->SetLeadingZeros(true);
  // max becomes 10^digits. For 4 digits that is 10000, so the range is 0..9999; 0 means nothing
  // selected and the 1-based row numbers fill the rest.
  int max = 1;
  for (int i = 0; i < digits; ++i) max *= 10;
  led->SetRange(0, max - 1);
  led->SetValue(0);
  return led;
}

QAction* MenuItem(QMenu* menu, const QString& caption, int tag) {
  QAction* a = menu->addAction(caption);
  // The tag is read back with toInt in the menu's triggered handler, which passes it to the
  // matching dispatch method.
  a->setData(tag);
  return a;
}

// Path and serial of a record-case or Wait-list line.
RecordCase::Track TrackOfLine(const QString& line) {
  // The path lies between the first "||" and the next "|||", and the serial is at most 8
  // characters after it. Example: "x||/m/a.mp3|||12345678" gives path "/m/a.mp3" and serial
  // "12345678". If either marker is missing, the Track is empty.
  RecordCase::Track t;
  const int from = line.indexOf(QStringLiteral("||"));
  if (from < 0) return t;
  const int to = line.indexOf(QStringLiteral("|||"), from + 2);
  if (to < 0) return t;
  t.path = line.mid(from + 2, to - from - 2);
  t.serial = line.mid(to + 3, 8);
  return t;
}

}  // namespace

RecordCase::RecordCase(SettingsStore& settings, LibraryHost& host, QWidget* parent)
    : QWidget(parent),
      settings_(settings),
      host_(host),
      info_(std::make_unique<TVXMP3Info>(&settings)) {
  // By default the group editor runs modally through exec. Because runEditor is a member,
  // EditGroup's modal step can be replaced without changing EditGroup.
  runEditor = [](TfrmGroups& dialog) { return dialog.exec(); };

  auto* outer = new QHBoxLayout(this);
  outer->setContentsMargins(4, 4, 4, 4);

  // Group list with its counter.
  auto* left = new QVBoxLayout;
  auto* groups = new DropList(this);
  groups->setObjectName(QStringLiteral("lbGroups"));
  // After a reorder, the names are saved in the new order. Setting the counter to 0 gets past
  // lbGroupsClick's "same number" early return, so the notebook is reloaded for the item now
  // current.
  groups->afterMove = [this] {
    RewriteGroups();
    ledGrpPos->SetValue(0);
    lbGroupsClick();
  };
  lbGroups = groups;
  lbGroups->setFixedWidth(170);
  lbGroups->setContextMenuPolicy(Qt::CustomContextMenu);
  // Shows the 1-based row of the selected group, or 0 when none is selected. lbGroupsClick
  // compares against this value to decide whether to reload.
  ledGrpPos = Counter(this, 4);
  left->addWidget(lbGroups, 1);
  left->addWidget(ledGrpPos, 0, Qt::AlignLeft);
  outer->addLayout(left);

  popmCaseGroups = new QMenu(this);
  // Tags 1-4 run under HookDetached and tags 5-6 start analysis. Tag 100 is not an action:
  // aboutToShow sends it to refresh what is enabled.
  mEditGrp = MenuItem(popmCaseGroups, QStringLiteral("Edit"), 1);
  Editgroup1 = MenuItem(popmCaseGroups, QStringLiteral("Add"), 2);
  mRenGrp = MenuItem(popmCaseGroups, QStringLiteral("Rename"), 3);
  mRemGrp = MenuItem(popmCaseGroups, QStringLiteral("Delete"), 4);
  popmCaseGroups->addSeparator();
  mAnalyseGrp = MenuItem(popmCaseGroups, QStringLiteral("Analyse"), 5);
  mAnalyseAll = MenuItem(popmCaseGroups, QStringLiteral("Analyse all"), 6);
  connect(popmCaseGroups, &QMenu::aboutToShow, this, [this] { popGrpCtrlClick(100); });
  connect(popmCaseGroups, &QMenu::triggered, this,
          [this](QAction* a) { popGrpCtrlClick(a->data().toInt()); });
  connect(lbGroups, &QListWidget::customContextMenuRequested, this, [this](const QPoint& at) {
    popmCaseGroups->popup(lbGroups->viewport()->mapToGlobal(at));
  });
  connect(lbGroups, &QListWidget::itemClicked, this, [this](QListWidgetItem*) { lbGroupsClick(); });

  // Buttons over the pages.
  auto* right = new QVBoxLayout;
  auto* bar = new QHBoxLayout;
  // Each button sends its tag to btnCaseCtrlClick on click, so the tag numbers given here must
  // match the case labels there.
  auto button = [this, bar](SpeedButton*& b, const QString& name, const QString& caption, int tag,
                            Glyph glyph = Glyph::None) {
    b = new SpeedButton(this);
    b->setObjectName(name);
    b->SetCaption(caption);
    b->SetGlyph(glyph);
    b->SetTag(tag);
    // Room for the caption beside a glyph.
    const int glyphRoom = glyph == Glyph::None ? 0 : 18;
    // Example: a caption 40 px wide with a glyph needs 40+14+18=72 px; a glyph with no caption
    // needs max(34, 14+18)=34 px.
    b->setMinimumWidth(std::max(34, b->fontMetrics().horizontalAdvance(caption) + 14 + glyphRoom));
    // A short Record case takes its room from the lists, never from the buttons.
    b->setMinimumHeight(28);
    bar->addWidget(b);
    connect(b, &Control::OnClick, this,
            [this](Control* sender) { btnCaseCtrlClick(sender->Tag()); });
  };
  button(btnSortBpm, QStringLiteral("btnSortBpm"), QStringLiteral("BPM"), 14);
  button(btnSortArtist, QStringLiteral("btnSortArtist"), QStringLiteral("Artist"), 15);
  button(btnSortTrackname, QStringLiteral("btnSortTrackname"), QStringLiteral("Title"), 16);
  button(btnSortVersion, QStringLiteral("btnSortVersion"), QStringLiteral("Version"), 17);
  button(btnSortComment, QStringLiteral("btnSortComment"), QStringLiteral("Comment"), 18);
  // These buttons share group index 1 and take tags 14-18. btnCaseCtrlClick subtracts 14 to get
  // sort modes 0-4 for SortButton and SetSortKey.
  for (SpeedButton* b :
       {btnSortBpm, btnSortArtist, btnSortTrackname, btnSortVersion, btnSortComment}) {
    b->SetGroupIndex(1);
    b->SetLedColor(theme::kLedAmber);
  }
  btnSortBpm->SetDown(true);
  bar->addSpacing(8);
  button(btnCaseUp, QStringLiteral("btnCaseUp"), QString(), 10, Glyph::Up);
  button(btnCaseDn, QStringLiteral("btnCaseDn"), QString(), 11, Glyph::Down);
  button(btnWListAdd, QStringLiteral("btnWListAdd"), QStringLiteral("Add"), 12, Glyph::Plus);
  button(btnWlistRem, QStringLiteral("btnWlistRem"), QStringLiteral("Rem"), 13, Glyph::Minus);
  // The groups page is shown first and the Wait list is hidden, so only Add starts enabled. Tag 23
  // swaps the two states.
  btnWlistRem->SetEnabled(false);
  bar->addSpacing(8);
  button(btnWaitList, QStringLiteral("btnWaitList"), QStringLiteral("Waitlist"), 23);
  button(btnSearch, QStringLiteral("btnSearch"), QStringLiteral("Find"), 24);
  button(btnLibrary, QStringLiteral("btnLibrary"), QStringLiteral("Library"), 25);
  // The three page buttons share group index 2. When the Waitlist button is not down, tag 23 shows
  // the groups page again.
  for (SpeedButton* b : {btnWaitList, btnSearch, btnLibrary}) {
    b->SetGroupIndex(2);
    b->SetLedColor(theme::kLedGreen);
  }
  btnWaitList->SetAllowAllUp(true);
  bar->addStretch(1);
  // Shows the 1-based position in whichever list is on the page shown, and 0 when nothing there is
  // selected.
  ledCasePos = Counter(this, 5);
  bar->addWidget(ledCasePos);
  right->addLayout(bar);

  // Pages are added in this order: groups, Wait list, find, library. The *Shown() checks compare
  // currentWidget with the page pointers, so they do not depend on this order.
  nbRecCase = new QStackedWidget(this);
  nbRecCase->setObjectName(QStringLiteral("nbRecCase"));

  pgGroups = new QWidget(nbRecCase);
  pgGroups->setObjectName(QStringLiteral("pgGroups"));
  auto* groupsLayout = new QVBoxLayout(pgGroups);
  groupsLayout->setContentsMargins(0, 0, 0, 0);
  groupsLayout->setSpacing(0);
  tabCase = new QTabBar(pgGroups);
  tabCase->setObjectName(QStringLiteral("tabCase"));
  tabCase->setExpanding(false);
  tabCase->setDrawBase(false);
  nbGroups = new TVxNotebook(pgGroups);
  nbGroups->setObjectName(QStringLiteral("nbGroups"));
  // The notebook is given the tab bar. A tab change then reaches tabCaseClick through
  // currentChanged, which is connected further down.
  nbGroups->SetNoteBookTab(tabCase);
  groupsLayout->addWidget(tabCase);
  groupsLayout->addWidget(nbGroups, 1);
  nbRecCase->addWidget(pgGroups);

  pgWList = new QWidget(nbRecCase);
  pgWList->setObjectName(QStringLiteral("pgWList"));
  auto* waitLayout = new QVBoxLayout(pgWList);
  waitLayout->setContentsMargins(0, 0, 0, 0);
  waitLayout->addWidget(new QLabel(QStringLiteral("Waitlist"), pgWList));
  auto* wait = new DropList(pgWList);
  wait->setObjectName(QStringLiteral("lbWaitlist"));
  // Only the Wait list gets onFiles. Files dropped on a notebook page come in through OnDragDrop
  // and lbWaitlistDragDrop instead.
  wait->onFiles = [this](const QStringList& files) { lbWaitlistDragDrop(lbWaitlist, files); };
  lbWaitlist = wait;
  waitLayout->addWidget(lbWaitlist, 1);
  nbRecCase->addWidget(pgWList);

  pgSearch = new QWidget(nbRecCase);
  pgSearch->setObjectName(QStringLiteral("pgSearch"));
  auto* findLayout = new QVBoxLayout(pgSearch);
  findLayout->setContentsMargins(0, 0, 0, 0);
  auto* findRow = new QHBoxLayout;
  findRow->addWidget(new QLabel(QStringLiteral("Find"), pgSearch));
  edFind = new QLineEdit(pgSearch);
  edFind->setObjectName(QStringLiteral("edFind"));
  edFind->setClearButtonEnabled(true);
  findRow->addWidget(edFind, 1);
  findLayout->addLayout(findRow);
  lbFind = new QListWidget(pgSearch);
  lbFind->setObjectName(QStringLiteral("lbFind"));
  lbFind->setUniformItemSizes(true);
  findLayout->addWidget(lbFind, 1);
  nbRecCase->addWidget(pgSearch);
  connect(edFind, &QLineEdit::textChanged, this, &RecordCase::edFindChange);

  for (QListWidget* list : {lbWaitlist, lbFind}) {
    QFont mono(QStringLiteral("DejaVu Sans Mono"));
    mono.setStyleHint(QFont::TypeWriter);
    mono.setPixelSize(12);
    list->setFont(mono);
  }
  // The collection: every track of the music folders, from the library database.
  pgLibrary = new QWidget(nbRecCase);
  pgLibrary->setObjectName(QStringLiteral("pgLibrary"));
  auto* libraryLayout = new QVBoxLayout(pgLibrary);
  libraryLayout->setContentsMargins(0, 0, 0, 0);
  // CollectionDb may be null. The page then shows a label and libraryView stays null, which is why
  // every later use of libraryView checks it first.
  if (LibraryDb* db = host_.CollectionDb()) {
    libraryView = new LibraryView(*db, &settings_, pgLibrary);
    libraryLayout->addWidget(libraryView);
    // The path in the signal is not used. The deck's open action is pressed only when the host
    // reports it enabled.
    connect(libraryView, &LibraryView::LoadIntoDeck, this, [this](int deck, const QString&) {
      if (host_.DeckOpenEnabled(deck)) host_.PressDeckOpen(deck);
    });
    connect(libraryView, &LibraryView::AddToWaitList, this,
            [this](const QString& path) { DropOnWaitList({path}); });
  } else {
    libraryLayout->addWidget(
        new QLabel(QStringLiteral("The library database is not available."), pgLibrary));
  }
  nbRecCase->addWidget(pgLibrary);
  right->addWidget(nbRecCase, 1);
  outer->addLayout(right, 1);

  popmCase = new QMenu(this);
  // The "Remove" and "Add" items go through button tags 13 and 12, so the enabled state of those
  // buttons also gates the menu items.
  mRemEntry = MenuItem(popmCase, QStringLiteral("Remove form waitlist"), 4);
  mLoadA = MenuItem(popmCase, QStringLiteral("Load to player A"), 5);
  mLoadB = MenuItem(popmCase, QStringLiteral("Load to player B"), 6);
  mAddtowlist = MenuItem(popmCase, QStringLiteral("Add to waitlist"), 7);
  connect(popmCase, &QMenu::aboutToShow, this, [this] { popmCaseCtrlClick(100); });
  connect(popmCase, &QMenu::triggered, this,
          [this](QAction* a) { popmCaseCtrlClick(a->data().toInt()); });
  nbGroups->SetPopupMenu(popmCase);
  for (QListWidget* list : {lbWaitlist, lbFind}) {
    list->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(list, &QListWidget::customContextMenuRequested, this,
            [this, list](const QPoint& at) { popmCase->popup(list->viewport()->mapToGlobal(at)); });
  }

  connect(nbGroups, &TVxNotebook::OnListPosChange, this,
          [this](Control*, int position) { nbGroupsListPosChange(position); });
  connect(tabCase, &QTabBar::currentChanged, this, &RecordCase::tabCaseClick);
  connect(lbWaitlist, &QListWidget::itemClicked, this,
          [this](QListWidgetItem*) { ShowWaitListPos(); });
  connect(lbFind, &QListWidget::itemClicked, this,
          [this](QListWidgetItem*) { ledCasePos->SetValue(lbFind->currentRow() + 1); });
  // The notebook accepts only drags that carry local files. The drop below passes its own list,
  // which is never lbWaitlist, so lbWaitlistDragDrop sends the files to DropOnPage.
  connect(nbGroups, &TVxNotebook::OnDragOver, this, [](QListWidget*, QDragMoveEvent* e) {
    if (!LocalFiles(e->mimeData()).isEmpty())
      e->acceptProposedAction();
    else
      e->ignore();
  });
  connect(nbGroups, &TVxNotebook::OnDragDrop, this, [this](QListWidget* list, QDropEvent* e) {
    const QStringList files = LocalFiles(e->mimeData());
    if (files.isEmpty()) return;
    e->acceptProposedAction();
    lbWaitlistDragDrop(list, files);
  });
}

RecordCase::~RecordCase() = default;

// The findChild check attaches at most one EntryDrag to lbFind, however often this is called. The
// cast holds because lbWaitlist was created as a DropList in the constructor.
void RecordCase::SetEntryDragMime(const QString& mime) {
  nbGroups->SetEntryDrag(mime, "case");
  if (lbFind->findChild<EntryDrag*>() == nullptr) new EntryDrag(lbFind, mime, "case");
  static_cast<DropList*>(lbWaitlist)->entryMime = mime;
}

bool RecordCase::WaitListShown() const {
  return nbRecCase->currentWidget() == pgWList;
}

void RecordCase::ReleaseCollection() {
  delete libraryView;  // its searches still running are waited for
  // Afterwards the library page stays in the stack with nothing in it, and every path that uses
  // libraryView sees null.
  libraryView = nullptr;
}

bool RecordCase::LibraryShown() const {
  return nbRecCase->currentWidget() == pgLibrary;
}

bool RecordCase::FindShown() const {
  return nbRecCase->currentWidget() == pgSearch;
}

// Rebuilds the list from the settings, which drops the current row; callers that need a selection
// set it again afterwards.
void RecordCase::LoadGroupList() {
  lbGroups->clear();
  lbGroups->addItems(ReadGroupNames(settings_));
}

// An index out of range clears both the current row and the selection. lbGroupsClick then reloads
// only if the 1-based number differs from the counter.
void RecordCase::SelectGroup(int index) {
  if (index < 0 || index >= lbGroups->count()) {
    lbGroups->setCurrentRow(-1);
    lbGroups->clearSelection();
  } else {
    lbGroups->setCurrentRow(index);
  }
  lbGroupsClick();
}

// Example: clicking the third group gives 3; clicking it again returns early and keeps the
// notebook as it is. If the Wait list is shown, its button is set up and tag 23 runs, which brings
// the groups page back. Pages, sections and the shown name are cleared before reading, so a
// deselect leaves the notebook empty.
void RecordCase::lbGroupsClick() {
  QListWidgetItem* item = lbGroups->currentItem();
  const bool selected = item != nullptr && item->isSelected();
  const int number = selected ? lbGroups->row(item) + 1 : 0;
  if (number == ledGrpPos->Value()) return;
  if (WaitListShown()) {
    btnWaitList->SetDown(false);
    btnCaseCtrlClick(23);
  }
  ledGrpPos->SetValue(number);
  nbGroups->ClearPages();
  sections_.clear();
  shownGroup_.clear();
  if (selected) ShowGroup(item->text());
}

// sections_ is filled in the same order as AddPage, so a notebook page index is also an index into
// sections_ for DropOnPage. Calling tabCaseClick directly updates the page, sort button and
// counter even when setting index 0 does not change the tab bar.
void RecordCase::ShowGroup(const QString& name) {
  shownGroup_ = name;
  const std::vector<SubGroup> groups = ReadGroupFile(GroupFilePath(settings_, name), settings_);
  for (const SubGroup& g : groups) {
    nbGroups->AddPage(g.name);
    sections_.push_back(g.rawName);
    for (const GroupEntry& e : g.entries)
      nbGroups->AddEntry(e.bpm, e.artist, e.serial, e.Path(), e.fifth, e.version, e.title);
  }
  if (nbGroups->PageCount() > 0) {
    tabCase->setCurrentIndex(0);
    tabCaseClick(0);
  }
}

void RecordCase::nbGroupsListPosChange(int position) {
  ledCasePos->SetValue(position);
}

// Maps a sort mode to its button; any mode not listed gets the BPM button. btnCaseCtrlClick passes
// tag minus 14 as the mode, so tags 15-18 reach these buttons only if the notebook's constants
// have those values.
SpeedButton* RecordCase::SortButton(int mode) const {
  switch (mode) {
    case TVxNotebook::kByArtist:
      return btnSortArtist;
    case TVxNotebook::kByTitle:
      return btnSortTrackname;
    case TVxNotebook::kByVersion:
      return btnSortVersion;
    case TVxNotebook::kByFifth:
      return btnSortComment;
    default:
      return btnSortBpm;
  }
}

void RecordCase::tabCaseClick(int index) {
  // Guards against -1 from an emptied tab bar and against tabs with no notebook page. It then
  // shows the page's current sort key on its button and the page's selected index on the counter.
  if (index < 0 || index >= nbGroups->PageCount()) return;
  nbGroups->SetPageIndex(index);
  SortButton(nbGroups->SortKey())->SetDown(true);
  ledCasePos->SetValue(nbGroups->SelectedIndex());
}

void RecordCase::SortBy(SpeedButton* button, int mode) {
  // The notebook is re-sorted only when the clicked button ended up down and names a different
  // key, so clicking the active key does nothing.
  if (button->Down() && nbGroups->SortKey() != mode) nbGroups->SetSortKey(mode);
}

// The enabled checks on tags 12 and 13 matter because menus and other code call this with tags,
// not only button clicks. Tags 23-25 switch pages and set Add and Rem to match the page.
void RecordCase::btnCaseCtrlClick(int tag) {
  switch (tag) {
    case 10:
      MoveUpDown(-1);
      break;
    case 11:
      MoveUpDown(1);
      break;
    case 12:
      if (btnWListAdd->Enabled()) AddToWaitList();
      break;
    case 13:
      if (btnWlistRem->Enabled()) RemoveFromWaitList();
      break;
    case 14:
    case 15:
    case 16:
    case 17:
    case 18:
      SortBy(SortButton(tag - 14), tag - 14);
      break;
    case 23:
      if (btnWaitList->Down()) {
        nbRecCase->setCurrentWidget(pgWList);
        btnWlistRem->SetEnabled(true);
        btnWListAdd->SetEnabled(false);
      } else {
        nbRecCase->setCurrentWidget(pgGroups);
        btnWlistRem->SetEnabled(false);
        btnWListAdd->SetEnabled(true);
      }
      break;
    case 24:
      // The find page offers its results to the Wait list like a Record-case page.
      btnWlistRem->SetEnabled(false);
      btnWListAdd->SetEnabled(true);
      if (btnSearch->Down()) {
        nbRecCase->setCurrentWidget(pgSearch);
        // The find index is rebuilt each time the page is shown, and the search is run again with
        // the box's current text so the results match the fresh index.
        find_.Build(settings_);
        edFindChange(edFind->text());
        edFind->setFocus();
      } else {
        nbRecCase->setCurrentWidget(pgGroups);
      }
      break;
    case 25:
      btnWlistRem->SetEnabled(false);
      btnWListAdd->SetEnabled(true);
      if (btnLibrary->Down()) {
        nbRecCase->setCurrentWidget(pgLibrary);
        if (libraryView) libraryView->Table()->setFocus();
      } else {
        nbRecCase->setCurrentWidget(pgGroups);
      }
      break;
    default:
      break;
  }
}

// With no current row, row() is -1. A delta of +1 then selects row 0, while -1 gives -2 and is
// ignored, which keeps the library and list cases in range.
void RecordCase::MoveUpDown(int delta) {
  if (LibraryShown()) {
    if (!libraryView) return;
    QTableView* table = libraryView->Table();
    const int next = table->currentIndex().row() + delta;
    if (next >= 0 && next < libraryView->Model().rowCount()) table->selectRow(next);
    return;
  }
  if (WaitListShown() || FindShown()) {
    QListWidget* list = WaitListShown() ? lbWaitlist : lbFind;
    const int next = list->currentRow() + delta;
    if (next < 0 || next >= list->count()) return;
    list->setCurrentRow(next);
    ledCasePos->SetValue(next + 1);
    return;
  }
  nbGroups->MoveSelection(delta);
}

// Every branch yields a line that starts with one space. Library tracks are read through
// DropOnWaitList, find lines get the space added, and the notebook entry keeps one space of its
// key after the cut. Lines already present, compared exactly and case-sensitively, are not added
// twice.
void RecordCase::AddToWaitList() {
  if (LibraryShown()) {
    if (libraryView && !libraryView->SelectedPath().isEmpty())
      DropOnWaitList({libraryView->SelectedPath()});
    return;
  }
  QString line;
  if (FindShown()) {
    QListWidgetItem* item = lbFind->currentItem();
    if (item == nullptr || !item->isSelected()) return;
    const int row = lbFind->row(item);
    // hits_ runs parallel to lbFind's rows; a row past its end gets nothing.
    if (row >= static_cast<int>(hits_.size())) return;
    line = QLatin1Char(' ') + find_.Line(hits_[static_cast<size_t>(row)]);
  } else {
    const int selected = nbGroups->SelectedIndex();
    // The notebook's entries are counted from 1, and 0 means no selection.
    if (selected <= 0) return;
    line = nbGroups->EntryFileName(selected).mid(kWaitListCut);
  }
  if (lbWaitlist->findItems(line, Qt::MatchExactly | Qt::MatchCaseSensitive).isEmpty())
    lbWaitlist->addItem(line);
}

// Example: removing row 3 selects row 2, and the counter shows 3. Removing row 0 selects the new
// first row, if any is left.
void RecordCase::RemoveFromWaitList() {
  QListWidgetItem* item = lbWaitlist->currentItem();
  if (item == nullptr || !item->isSelected()) return;
  const int row = lbWaitlist->row(item);
  delete lbWaitlist->takeItem(row);
  if (row > 0)
    lbWaitlist->setCurrentRow(row - 1);
  else if (lbWaitlist->count() > 0)
    lbWaitlist->setCurrentRow(0);
  ShowWaitListPos();
}

void RecordCase::ShowWaitListPos() {
  QListWidgetItem* item = lbWaitlist->currentItem();
  ledCasePos->SetValue(item != nullptr && item->isSelected() ? lbWaitlist->row(item) + 1 : 0);
}

// Tag 100 comes from aboutToShow and sets the enabled states for the page shown. The Load items
// need both a selection on that page and the host's deck-open action for that deck. Tags 5 and 6
// give deck indexes 0 and 1.
void RecordCase::popmCaseCtrlClick(int tag) {
  switch (tag) {
    case 100: {
      mRemEntry->setEnabled(btnWlistRem->Enabled());
      mAddtowlist->setEnabled(btnWListAdd->Enabled());
      auto selectedIn = [](QListWidget* list) {
        return list->currentItem() != nullptr && list->currentItem()->isSelected();
      };
      const bool selection =
          nbGroups->SelectedIndex() > 0 || (WaitListShown() && selectedIn(lbWaitlist)) ||
          (FindShown() && selectedIn(lbFind)) ||
          (LibraryShown() && libraryView && !libraryView->SelectedPath().isEmpty());
      mLoadA->setEnabled(host_.DeckOpenEnabled(0) && selection);
      mLoadB->setEnabled(host_.DeckOpenEnabled(1) && selection);
      break;
    }
    case 4:
      if (btnWlistRem->Enabled()) btnCaseCtrlClick(13);
      break;
    case 5:
    case 6:
      if (host_.DeckOpenEnabled(tag - 5)) host_.PressDeckOpen(tag - 5);
      break;
    case 7:
      if (btnWListAdd->Enabled()) btnCaseCtrlClick(12);
      break;
    default:
      break;
  }
}

// Returns the selected track of the page shown. Library tracks have no serial; the find and
// Wait-list lines are parsed by TrackOfLine. Nothing selected gives an empty Track.
RecordCase::Track RecordCase::SelectedTrack() const {
  auto selectedLine = [](QListWidget* list) {
    QListWidgetItem* item = list->currentItem();
    return item != nullptr && item->isSelected() ? item->text() : QString();
  };
  if (WaitListShown()) return TrackOfLine(selectedLine(lbWaitlist));
  if (LibraryShown()) return {libraryView ? libraryView->SelectedPath() : QString(), QString()};
  if (FindShown()) {
    const int row = lbFind->currentRow();
    if (row < 0 || row >= static_cast<int>(hits_.size()) || !lbFind->currentItem()->isSelected())
      return {};
    return TrackOfLine(find_.Line(hits_[static_cast<size_t>(row)]));
  }
  return {nbGroups->SelectedFileName(), nbGroups->GetSelectedSerial()};
}

// The message is cleared first, so an empty result with an empty message means a blank path. A
// missing file reports the media name for the serial. A ".lnk" file (any case) gives its target,
// or the reader's error if it cannot be read.
QString RecordCase::ResolveTrack(const Track& track, QString* message) const {
  if (message != nullptr) message->clear();
  if (track.path.trimmed().isEmpty()) return {};
  const std::string path = track.path.toStdString();
  if (!FileExists(path)) {
    if (message != nullptr)
      *message = QStringLiteral("Insert media named:") + MediaName(settings_, track.serial);
    return {};
  }
  if (QString::fromStdString(ExtractFileExt(path)).toUpper() == QStringLiteral(".LNK")) {
    std::string why;
    const auto link = ReadShellLink(path, &why);
    if (!link) {
      if (message != nullptr) *message = QString::fromStdString(why);
      return {};
    }
    return QString::fromStdString(link->target);
  }
  return track.path;
}

// Repainting is paused while the list is rebuilt. hits_ stays index-aligned with the rows, and the
// counter goes to 0 because the rebuilt list has no selection.
void RecordCase::edFindChange(const QString& text) {
  hits_ = find_.Search(text);
  lbFind->setUpdatesEnabled(false);
  lbFind->clear();
  QStringList lines;
  lines.reserve(static_cast<qsizetype>(hits_.size()));
  for (int i : hits_) lines << find_.Line(i);
  lbFind->addItems(lines);
  lbFind->setUpdatesEnabled(true);
  ledCasePos->SetValue(0);
}

// ---- Drops -------------------------------------------------------------------------------

QString RecordCase::Dropped::Line() const {
  // Built by the notebook's line builder, so dropped tracks compare equal to the lines the
  // notebook and the Wait list hold.
  return TVxNotebook::BuildLine(bpm, artist, serial, path, fifth, version, title);
}

// The serial is taken from the final path, after any link is resolved; a link that cannot be read
// keeps its own path. If the tags give an artist or a title, every field comes from the tags, with
// fifth being the 9 characters of the stamp starting at position 4. Otherwise only artist and
// title come from the file name, split using the settings, and bpm, version and fifth stay empty.
RecordCase::Dropped RecordCase::DroppedTrack(const QString& file) {
  Dropped d;
  info_->Load(file.toStdString());
  // A file that is not there (or not readable) leaves the record's name as it was.
  std::string path = FileExists(file.toStdString()) && !info_->FileName.empty()
                         ? info_->FileName
                         : file.toStdString();
  if (QString::fromStdString(ExtractFileExt(path)).toUpper() == QStringLiteral(".LNK")) {
    std::string why;
    if (const auto link = ReadShellLink(path, &why)) path = link->target;
  }
  d.path = QString::fromStdString(path);
  const QString name = QString::fromStdString(ExtractFileName(path));
  d.serial = SerialOfPath(d.path);
  const QString location =
      MakeLocation(name, QString::fromStdString(ExtractFilePath(path)), d.serial);
  if (!info_->Artist.empty() || !info_->Title.empty()) {
    std::string bpm;
    info_->BpmStr(bpm);
    const QString stamp = QString::fromStdString(info_->Stamp);
    d.bpm = QString::fromStdString(bpm);
    d.artist = QString::fromStdString(info_->Artist);
    d.title = QString::fromStdString(info_->Title);
    d.version = QString::fromStdString(info_->Version);
    d.fifth = stamp.mid(4, 9);
    d.value = FactsValue(d.bpm, d.artist, d.title, d.version, stamp, info_->TrackId, location);
  } else {
    std::string artist, title;
    SplitTrackName(settings_, name.toStdString(), artist, title);
    d.artist = QString::fromStdString(artist);
    d.title = QString::fromStdString(title);
    d.value = PlainValue(d.path, location);
  }
  return d;
}

// The target list decides: the Wait list itself takes the files directly, and any notebook list
// adds them to the current sub-group.
void RecordCase::lbWaitlistDragDrop(QListWidget* target, const QStringList& files) {
  if (files.isEmpty()) return;
  if (target == lbWaitlist)
    DropOnWaitList(files);
  else
    DropOnPage(files);
}

// Each file is read and checked on its own, so a file dropped twice in one drop, or a line already
// in the list, is added only once.
void RecordCase::DropOnWaitList(const QStringList& files) {
  for (const QString& file : files) {
    const QString line = QLatin1Char(' ') + DroppedTrack(file).Line();
    if (lbWaitlist->findItems(line, Qt::MatchExactly | Qt::MatchCaseSensitive).isEmpty())
      lbWaitlist->addItem(line);
  }
}

// Needs a notebook page and a selected group; page indexes sections_, which ShowGroup filled in
// page order. The first missing TrackN key sets n: with Track0-Track4 present, the next write goes
// to Track5. Files already on the page are skipped. On a write error the method stops, but files
// written before the error stay both in the file and on the page. It returns true even when every
// file was skipped.
bool RecordCase::DropOnPage(const QStringList& files) {
  const int page = nbGroups->PageIndex();
  QListWidgetItem* group = lbGroups->currentItem();
  if (page < 0 || group == nullptr || !group->isSelected()) return false;
  if (CurrentDialogs().Ask(
          this, QStringLiteral("Vinyra"), QStringLiteral("Add selected file(s) to sub group ?"),
          QMessageBox::Yes | QMessageBox::No, QMessageBox::Yes) != QMessageBox::Yes)
    return false;
  IniFile file(GroupFilePath(settings_, group->text()));
  const std::string& section = sections_[static_cast<size_t>(page)];
  int n = 0;
  while (!file.ReadString(section, "Track" + std::to_string(n), "").empty()) ++n;
  for (const QString& dropped : files) {
    const Dropped d = DroppedTrack(dropped);
    // Notebook entries carry the sort key before the line, so the dropped line gets the same key
    // before it is compared.
    const QString keyed = TVxNotebook::KeyFor(d.Line(), nbGroups->SortKey()) + d.Line();
    bool there = false;
    for (int i = 1; i <= nbGroups->ItemCount() && !there; ++i)
      there = nbGroups->EntryFileName(i) == keyed;
    if (there) continue;
    if (!file.WriteString(section, "Track" + std::to_string(n), d.value.toStdString())) {
      CurrentDialogs().Tell(this, QStringLiteral("Vinyra"),
                            QStringLiteral("The group file could not be written.\n") +
                                QString::fromStdString(file.LastError()),
                            QMessageBox::Critical);
      return false;
    }
    ++n;
    nbGroups->AddEntry(d.bpm, d.artist, d.serial, d.path, d.fifth, d.version, d.title);
  }
  return true;
}

// ---- Group operations ----------------------------------------------------------------------

void RecordCase::popGrpCtrlClick(int tag) {
  // Add is always enabled. The other items need a selected group, and analysis also needs the
  // host's analysis service.
  if (tag == 100) {
    QListWidgetItem* item = lbGroups->currentItem();
    const bool selected = item != nullptr && item->isSelected();
    mEditGrp->setEnabled(selected);
    mRenGrp->setEnabled(selected);
    mRemGrp->setEnabled(selected);
    Editgroup1->setEnabled(true);
    const bool analysis = host_.LibraryAnalysis() != nullptr;
    mAnalyseGrp->setEnabled(analysis && selected);
    mAnalyseAll->setEnabled(analysis && lbGroups->count() > 0);
    return;
  }
  // Analysis does not detach the key hook; only the dialog operations below do.
  if (tag == 5 || tag == 6) {
    QStringList names;
    if (tag == 6)
      for (int i = 0; i < lbGroups->count(); ++i) names << lbGroups->item(i)->text();
    else if (QListWidgetItem* item = lbGroups->currentItem(); item && item->isSelected())
      names << item->text();
    AnalyseGroups(names);
    return;
  }
  // Unknown tags return before the hook is detached.
  if (tag < 1 || tag > 4) return;
  const HookDetached detached(host_);
  switch (tag) {
    case 1:
      EditGroup();
      break;
    case 2:
      AddGroup();
      break;
    case 3:
      RenameGroup();
      break;
    default:
      DeleteGroup();
      break;
  }
}

// Returns the window opened by AnalyseGroups.
AnalyseWindow* RecordCase::AnalyseShown() const {
  return analyse_;
}

// Every entry of every sub-group of the named groups is resolved. Entries that fail with a message
// are listed as problems, and blank paths are dropped without one. The set keeps each resolved
// path once, in first-seen order, so a track held in two groups is analysed once. Each result is
// passed on to the host.
void RecordCase::AnalyseGroups(const QStringList& names) {
  AnalysisService* service = host_.LibraryAnalysis();
  if (!service || names.isEmpty()) return;
  if (analyse_) {  // one batch at a time; the one running shows itself
    analyse_->raise();
    analyse_->activateWindow();
    return;
  }
  std::vector<std::string> paths;
  std::set<std::string> seen;
  QStringList problems;
  for (const QString& name : names)
    for (const SubGroup& g : ReadGroupFile(GroupFilePath(settings_, name), settings_))
      for (const GroupEntry& e : g.entries) {
        QString message;
        const QString path = ResolveTrack({e.Path(), e.serial}, &message);
        if (path.isEmpty()) {
          if (!message.isEmpty()) problems << e.Path() + QStringLiteral(": ") + message;
          continue;
        }
        if (seen.insert(path.toStdString()).second) paths.push_back(path.toStdString());
      }
  analyse_ = new AnalyseWindow(
      *service, std::move(paths), problems,
      [this](const std::string& path, const analysis::TrackAnalysis& a) {
        host_.TrackAnalysed(path, a);
      },
      this);
  // The window gets its own frame even though it has a parent, and closing it deletes it.
  analyse_->setWindowFlag(Qt::Window);
  analyse_->setAttribute(Qt::WA_DeleteOnClose);
  analyse_->show();
}

// Saves the names in the order shown; if the write fails, the settings store's error is shown.
void RecordCase::RewriteGroups() {
  QStringList names;
  for (int i = 0; i < lbGroups->count(); ++i) names << lbGroups->item(i)->text();
  if (!WriteGroupNames(settings_, names))
    CurrentDialogs().Tell(this, QStringLiteral("Vinyra"),
                          QString::fromStdString(settings_.LastError()), QMessageBox::Critical);
}

// Moves one group, then saves the new order and forces a reload the same way a drag inside the
// list does.
void RecordCase::lbGroupsDragDrop(int from, int to) {
  if (from < 0 || from >= lbGroups->count() || to < 0 || to >= lbGroups->count()) return;
  QListWidgetItem* item = lbGroups->takeItem(from);
  lbGroups->insertItem(to, item);
  lbGroups->setCurrentItem(item);
  RewriteGroups();
  ledGrpPos->SetValue(0);
  lbGroupsClick();
}

// Example of the placement: a console at top 100 with height 800 and a dialog 300 high gives y =
// 100 + 400 - 150 = 350. FormShow runs before the editor and FormClose gets whether it was
// accepted; only an accepted edit reloads the notebook.
void RecordCase::EditGroup() {
  QListWidgetItem* item = lbGroups->currentItem();
  if (item == nullptr || !item->isSelected()) return;
  TfrmGroups dialog(settings_, window());
  dialog.setWindowTitle(QStringLiteral("Edit group:") + item->text());
  // Beside the group list, centred on the console's height.
  const QRect console = window()->geometry();
  dialog.move(console.left() + lbGroups->width() + 5,
              console.top() + console.height() / 2 - dialog.height() / 2);
  dialog.FormShow();
  const int result = runEditor(dialog);
  dialog.FormClose(result == QDialog::Accepted);
  if (result == QDialog::Accepted) {
    ledGrpPos->SetValue(0);
    lbGroupsClick();
  }
}

// Separators are removed and spaces trimmed; an empty name cancels. The name is stored as
// Name<count>, so with 3 groups it becomes "Name3", the slot after the last. The list is then
// reloaded and the new last row opened in the editor.
void RecordCase::AddGroup() {
  QString name;
  if (!CurrentDialogs().Input(this, QStringLiteral("Add new group"),
                              QStringLiteral("Enter groupname:"), name))
    return;
  name = FileSafe(name).trimmed();
  if (name.isEmpty()) return;
  const int count = lbGroups->count();
  settings_.WriteString(kGroups, "Name" + std::to_string(count), name.toStdString());
  LoadGroupList();
  lbGroups->setCurrentRow(lbGroups->count() - 1);
  EditGroup();
}

// The name is trimmed, then separators and dots are removed. The excluded-from-find flag is read
// under the old name, its key deleted and the flag written under the new name. The group file is
// renamed only if it exists and the path changes, and never over an existing file. Settings change
// only after that step, so a failed rename leaves them as they were; the Name<row> slot is then
// overwritten and the row reselected.
void RecordCase::RenameGroup() {
  QListWidgetItem* item = lbGroups->currentItem();
  if (item == nullptr || !item->isSelected()) return;
  const int row = lbGroups->row(item);
  const QString old = item->text();
  QString name = old;
  if (!CurrentDialogs().Input(this, QStringLiteral("Rename group"),
                              QStringLiteral("Enter new groupname:"), name))
    return;
  name = name.trimmed();
  if (name.isEmpty()) return;
  const bool excluded = ExcludedFromFind(settings_, old.trimmed());
  // A dot would end the name where the group file's ".ini" is looked for.
  name = FileSafe(name).remove(QLatin1Char('.')).trimmed();
  if (name.isEmpty()) return;
  const std::string oldPath = GroupFilePath(settings_, old);
  const std::string newPath = GroupFilePath(settings_, name);
  if (FileExists(oldPath) && oldPath != newPath) {
    std::error_code ec;
    // Renaming over another group's file would lose that group.
    if (FileExists(newPath))
      ec = std::make_error_code(std::errc::file_exists);
    else
      std::filesystem::rename(oldPath, newPath, ec);
    if (ec) {
      CurrentDialogs().Tell(
          this, QStringLiteral("Vinyra"),
          QStringLiteral("Cannot rename file %1 to %2.\n%3")
              .arg(QString::fromStdString(oldPath), QString::fromStdString(newPath),
                   QString::fromStdString(ec.message())),
          QMessageBox::Critical);
      return;
    }
  }
  settings_.DeleteKey(kInFind, old.trimmed().toStdString());
  settings_.WriteBool(kInFind, name.toStdString(), excluded);
  settings_.WriteString(kGroups, "Name" + std::to_string(row), name.toStdString());
  LoadGroupList();
  lbGroups->setCurrentRow(row);
}

// The question defaults to No. A group file that is missing or cannot be removed is ignored
// through ec. Rewriting the names after removing the item renumbers the Name slots of the groups
// that follow.
void RecordCase::DeleteGroup() {
  QListWidgetItem* item = lbGroups->currentItem();
  if (item == nullptr || !item->isSelected()) return;
  const QString name = item->text();
  if (CurrentDialogs().Ask(this, QStringLiteral("Vinyra"), QStringLiteral("Delete group:") + name,
                           QMessageBox::Yes | QMessageBox::No, QMessageBox::No) != QMessageBox::Yes)
    return;
  std::error_code ec;
  std::filesystem::remove(GroupFilePath(settings_, name), ec);  // absent: nothing to delete
  settings_.DeleteKey(kInFind, name.toStdString());
  delete lbGroups->takeItem(lbGroups->row(item));
  RewriteGroups();
  // The row numbers moved: the group now under the shown number is another one.
  ledGrpPos->SetValue(0);
  lbGroupsClick();
}

}  // namespace vx
