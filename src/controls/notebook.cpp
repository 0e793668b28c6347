/*
 * Keeps a stack of list pages, optionally tied to a tab bar, each holding sorted fixed-width text
 * lines built from entry fields. Each stored line (kLineRole) starts with a sort key exactly
 * kKeyWidth long, cut from one column of the line. The visible text is the line with that key
 * removed. Insert places lines by binary search, and SetSortKey rebuilds every key and re-inserts
 * the lines. Public entry indices are 1-based, with 0 meaning no selection. Drag events on each
 * list's viewport are caught by the event filter and passed on through signals.
 */
#include "controls/notebook.h"

#include <QDragEnterEvent>
#include <QDragMoveEvent>
#include <QDropEvent>
#include <QListWidget>
#include <QMenu>
#include <QStackedWidget>
#include <QTabBar>
#include <QVBoxLayout>
#include <algorithm>

#include "controls/entry_drag.h"
#include "controls/theme.h"

namespace vx {

namespace {

QString Column(const QString& text, int cut, int width) {
  // Truncates to cut characters and then pads to width; a cut of width-1, as BuildLine uses,
  // leaves at least one blank between columns.
  return text.left(cut).leftJustified(width, QLatin1Char(' '), true);
}

// The list shows a line from its BPM column on: the key stays in the data only.
constexpr int kLineRole = Qt::UserRole + 1;

}  // namespace

TVxNotebook::TVxNotebook(QWidget* parent) : Control(parent) {
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  stack_ = new QStackedWidget(this);
  layout->addWidget(stack_);
}

void TVxNotebook::SetNoteBookTab(QTabBar* tabs) {
  tabs_ = tabs;
  if (tabs_ == nullptr) return;
  connect(tabs_, &QTabBar::currentChanged, this, &TVxNotebook::SetPageIndex);
}

void TVxNotebook::SetPopupMenu(QMenu* menu) {
  menu_ = menu;
}

QString TVxNotebook::BuildLine(const QString& bpm, const QString& artist, const QString& tail,
                               const QString& path, const QString& fifth, const QString& version,
                               const QString& title) {
  // The path sits between " ||" and "|||", and the tail follows the "|||"; SelectedFileName and
  // GetSelectedSerial find the fields by those markers.
  return Column(bpm, kBpmWidth, kBpmWidth) + Column(artist, kArtistWidth - 1, kArtistWidth) +
         Column(title, kTitleWidth - 1, kTitleWidth) +
         Column(version, kVersionWidth - 1, kVersionWidth) +
         fifth.leftJustified(kFifthWidth, QLatin1Char(' ')) + QStringLiteral(" ||") + path +
         QStringLiteral("|||") + tail;
}

QString TVxNotebook::KeyFor(const QString& line, int mode) {
  // Columns of a line without key, 0-based: BPM 0..5, artist 7..30, title 32..58, version
  // 60..71, fifth 73..82.
  QString field;
  switch (mode) {
    case kByArtist:
      field = line.mid(7, 24);
      break;
    case kByTitle:
      field = line.mid(32, 27);
      break;
    case kByVersion:
      field = line.mid(60, 12);
      break;
    case kByFifth:
      field = line.mid(73, 10);
      break;
    default:
      // Any mode other than the four above sorts by the BPM column.
      field = line.mid(0, 6);
      break;
  }
  // A key is always exactly kKeyWidth long, or a re-sort would cut into the BPM column.
  return field.leftJustified(kKeyWidth, QLatin1Char(' '), true);
}

void TVxNotebook::AddPage(const QString& name) {
  Page page;
  page.name = name;
  page.list = new QListWidget(stack_);
  // A monospaced font keeps the padded columns aligned.
  QFont mono(QStringLiteral("DejaVu Sans Mono"));
  mono.setStyleHint(QFont::TypeWriter);
  mono.setPixelSize(12);
  page.list->setFont(mono);
  page.list->setUniformItemSizes(true);
  page.list->setAcceptDrops(true);
  page.list->viewport()->setAcceptDrops(true);
  page.list->setDropIndicatorShown(false);
  page.viewport = page.list->viewport();
  // Drag events on this viewport are forwarded by eventFilter.
  page.viewport->installEventFilter(this);
  // Pages created after SetEntryDrag get the drag here; earlier pages got it in SetEntryDrag.
  if (!dragMime_.isEmpty()) new EntryDrag(page.list, dragMime_, dragPayload_);
  page.list->setContextMenuPolicy(Qt::CustomContextMenu);
  QListWidget* list = page.list;
  connect(list, &QListWidget::customContextMenuRequested, this, [this, list](const QPoint& at) {
    if (menu_ != nullptr) menu_->popup(list->viewport()->mapToGlobal(at));
  });
  connect(list, &QListWidget::itemClicked, this,
          [this](QListWidgetItem*) { emit OnListPosChange(this, SelectedIndex()); });
  stack_->addWidget(list);
  pages_.push_back(page);
  if (tabs_ != nullptr) {
    // Signals are blocked so adding a tab cannot call SetPageIndex through currentChanged; the
    // call below selects the new page and syncs the tab instead.
    const QSignalBlocker block(tabs_);
    tabs_->addTab(name);
  }
  SetPageIndex(PageCount() - 1);
}

void TVxNotebook::ClearPages() {
  if (tabs_ != nullptr) {
    const QSignalBlocker block(tabs_);
    while (tabs_->count() > 0) tabs_->removeTab(0);
  }
  std::vector<Page> gone;
  // pages_ is emptied before the lists are deleted, so eventFilter finds no page for a viewport
  // that is being torn down.
  gone.swap(pages_);
  current_ = -1;
  for (Page& p : gone) {
    p.viewport->removeEventFilter(this);
    stack_->removeWidget(p.list);
    delete p.list;
  }
}

void TVxNotebook::SetPageIndex(int index) {
  if (index < 0 || index >= PageCount()) return;
  current_ = index;
  stack_->setCurrentWidget(pages_[static_cast<size_t>(index)].list);
  if (tabs_ != nullptr && tabs_->currentIndex() != index) {
    // Blocked to avoid calling SetPageIndex again through currentChanged.
    const QSignalBlocker block(tabs_);
    tabs_->setCurrentIndex(index);
  }
}

QString TVxNotebook::PageName(int index) const {
  if (index < 0 || index >= PageCount()) return {};
  return pages_[static_cast<size_t>(index)].name;
}

TVxNotebook::Page* TVxNotebook::Current() {
  return current_ < 0 ? nullptr : &pages_[static_cast<size_t>(current_)];
}

const TVxNotebook::Page* TVxNotebook::Current() const {
  return current_ < 0 ? nullptr : &pages_[static_cast<size_t>(current_)];
}

QListWidget* TVxNotebook::CurrentList() const {
  const Page* p = Current();
  return p ? p->list : nullptr;
}

int TVxNotebook::Insert(Page& page, const QString& line) {
  // Sorted without regard to case; a line equal to others goes after them.
  QListWidget* list = page.list;
  // An upper-bound search over the whole stored line, key included, ignoring case: inserting "B"
  // among "a", "b", "b" ends at lo = 3, after the equal lines. Returns the 0-based row.
  int lo = 0, hi = list->count();
  while (lo < hi) {
    const int mid = (lo + hi) / 2;
    const QString other = list->item(mid)->data(kLineRole).toString();
    if (QString::compare(other, line, Qt::CaseInsensitive) <= 0)
      lo = mid + 1;
    else
      hi = mid;
  }
  auto* item = new QListWidgetItem(line.mid(kKeyWidth));
  item->setData(kLineRole, line);
  list->insertItem(lo, item);
  return lo;
}

int TVxNotebook::AddEntry(const QString& bpm, const QString& artist, const QString& tail,
                          const QString& path, const QString& fifth, const QString& version,
                          const QString& title) {
  Page* page = Current();
  if (page == nullptr) return -1;
  const QString line = BuildLine(bpm, artist, tail, path, fifth, version, title);
  // Returns the 0-based row, or -1 when there is no page; the key follows the current page's sort
  // mode.
  return Insert(*page, KeyFor(line, page->sortMode) + line);
}

int TVxNotebook::SortKey() const {
  const Page* p = Current();
  return p ? p->sortMode : kByBpm;
}

void TVxNotebook::SetSortKey(int mode) {
  Page* page = Current();
  if (page == nullptr) return;
  page->sortMode = std::clamp(mode, 0, 4);
  std::vector<QString> lines;
  for (int i = 0; i < page->list->count(); ++i)
    lines.push_back(page->list->item(i)->data(kLineRole).toString());
  page->list->clear();
  for (const QString& old : lines) {
    // Drops the old key, which is why keys must have exactly kKeyWidth characters, and builds a
    // new key from the rest of the line.
    const QString rest = old.mid(kKeyWidth, kMaxRest);
    Insert(*page, KeyFor(rest, page->sortMode) + rest);
  }
}

int TVxNotebook::ItemCount() const {
  const Page* p = Current();
  return p ? p->list->count() : 0;
}

void TVxNotebook::ClearList() {
  if (Page* p = Current()) p->list->clear();
}

// Takes a 1-based index and returns the whole stored line, key included, or an empty string when
// out of range.
QString TVxNotebook::EntryFileName(int index) const {
  const Page* p = Current();
  if (p == nullptr || index < 1 || index > p->list->count()) return {};
  return p->list->item(index - 1)->data(kLineRole).toString();
}

int TVxNotebook::SelectedIndex() const {
  const Page* p = Current();
  if (p == nullptr) return 0;
  const QListWidgetItem* item = p->list->currentItem();
  // A current item that is not selected counts as no selection.
  if (item == nullptr || !item->isSelected()) return 0;
  return p->list->row(item) + 1;
}

QString TVxNotebook::SelectedFileName() const {
  const QString line = EntryFileName(SelectedIndex());
  const int from = line.indexOf(QStringLiteral("||"));
  if (from < 0) return {};
  // The search starts after the "||", so the path runs up to the next "|||".
  const int to = line.indexOf(QStringLiteral("|||"), from + 2);
  if (to < 0) return {};
  return line.mid(from + 2, to - from - 2);
}

QString TVxNotebook::GetSelectedSerial() const {
  const QString line = EntryFileName(SelectedIndex());
  const int at = line.indexOf(QStringLiteral("|||"));
  if (at < 0) return {};
  // Returns at most 8 characters after the "|||".
  return line.mid(at + 3, 8);
}

int TVxNotebook::RowsPerPage() const {
  const QListWidget* list = CurrentList();
  if (list == nullptr || list->count() == 0) return 1;
  const int row = std::max(1, list->sizeHintForRow(0));
  // Visible rows minus one, at least 1, measured from the first row's height.
  return std::max(1, list->viewport()->height() / row - 1);
}

void TVxNotebook::Select(int row) {
  QListWidget* list = CurrentList();
  if (list == nullptr || list->count() == 0) return;
  // Out-of-range rows are clamped, so paging past either end stops at the first or last row.
  row = std::clamp(row, 0, list->count() - 1);
  list->setCurrentRow(row);
  list->item(row)->setSelected(true);
  list->scrollToItem(list->item(row));
  emit OnListPosChange(this, SelectedIndex());
}

void TVxNotebook::MoveSelection(int delta) {
  // Steps of ±1 move one row; any other delta moves one page in its direction. With nothing
  // selected, both start at the first row.
  const int selected = SelectedIndex() - 1;  // -1 when none
  if (delta == 1 || delta == -1) {
    Select(selected < 0 ? 0 : selected + delta);
    return;
  }
  const int page = RowsPerPage();
  Select(selected < 0 ? 0 : selected + (delta > 0 ? page : -page));
}

void TVxNotebook::SelectFirst() {
  Select(0);
}

void TVxNotebook::SelectLast() {
  if (QListWidget* list = CurrentList()) Select(list->count() - 1);
}

void TVxNotebook::SetEntryDrag(const QString& mime, const QByteArray& payload) {
  if (!dragMime_.isEmpty()) return;  // once: a second filter would start a second drag
  dragMime_ = mime;
  dragPayload_ = payload;
  for (const Page& p : pages_) new EntryDrag(p.list, mime, payload);
}

bool TVxNotebook::eventFilter(QObject* watched, QEvent* event) {
  for (const Page& p : pages_) {
    if (watched != p.viewport) continue;
    switch (event->type()) {
      case QEvent::DragEnter:
      case QEvent::DragMove:
        // Drag enter, drag move and drop on a page viewport are consumed here and handled only by
        // whatever is connected to these signals; other events on a viewport go through unchanged.
        emit OnDragOver(p.list, static_cast<QDragMoveEvent*>(event));
        return true;
      case QEvent::Drop:
        emit OnDragDrop(p.list, static_cast<QDropEvent*>(event));
        return true;
      default:
        return false;
    }
  }
  return Control::eventFilter(watched, event);
}

}  // namespace vx
