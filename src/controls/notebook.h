// TVxNotebook: the notebook under the Record case. One page per sub-group, each page a
// sorted list of fixed-width record-case lines (sort key, BPM, artist, title, version, fifth
// column, " ||" path "|||" serial) with its own sort mode; the key leads every line but is
// never shown. The tab set is the console's own, linked with SetNoteBookTab.
#pragma once

#include <QByteArray>
#include <QString>
#include <vector>

#include "controls/control.h"

class QDragEnterEvent;
class QDragMoveEvent;
class QDropEvent;
class QListWidget;
class QMenu;
class QStackedWidget;
class QTabBar;

namespace vx {

class TVxNotebook : public Control {
  Q_OBJECT

 public:
  // Column widths of a record-case line and the width of its leading sort key.
  static constexpr int kKeyWidth = 31;
  static constexpr int kBpmWidth = 7;
  static constexpr int kArtistWidth = 25;
  static constexpr int kTitleWidth = 28;
  static constexpr int kVersionWidth = 13;
  static constexpr int kFifthWidth = 10;
  // What follows the key of a line is kept to this many characters when a page is re-sorted.
  static constexpr int kMaxRest = 255;

  enum SortMode { kByBpm = 0, kByArtist = 1, kByTitle = 2, kByVersion = 3, kByFifth = 4 };

  explicit TVxNotebook(QWidget* parent = nullptr);

  // The tab set that shows one tab per page; selecting a tab shows its page.
  void SetNoteBookTab(QTabBar* tabs);
  // The popup menu every page's list opens on a right click.
  void SetPopupMenu(QMenu* menu);

  // New page and tab, sort mode 0; it becomes the current page.
  void AddPage(const QString& name);
  void ClearPages();
  int PageCount() const { return static_cast<int>(pages_.size()); }
  int PageIndex() const { return current_; }
  void SetPageIndex(int index);
  QString PageName(int index) const;

  // Builds a record-case line with the current page's key and adds it in sorted place;
  // returns its index (0-based) or -1 when there is no page. Tail is the serial text.
  int AddEntry(const QString& bpm, const QString& artist, const QString& tail, const QString& path,
               const QString& fifth, const QString& version, const QString& title);
  // The line without its key, as the columns define it.
  static QString BuildLine(const QString& bpm, const QString& artist, const QString& tail,
                           const QString& path, const QString& fifth, const QString& version,
                           const QString& title);
  // The key for a line without key: the chosen column, padded (or cut) to kKeyWidth.
  static QString KeyFor(const QString& lineWithoutKey, int mode);

  int SortKey() const;
  // Stores the mode and re-sorts the current page by it.
  void SetSortKey(int mode);
  int ItemCount() const;
  void ClearList();
  // Whole line Index (1-based) of the current page, key included; empty when out of range.
  QString EntryFileName(int index) const;
  int SelectedIndex() const;
  QString SelectedFileName() const;
  QString GetSelectedSerial() const;
  // +1 / -1: one line, staying within the list; other values: a page down or up.
  void MoveSelection(int delta);
  void SelectFirst();
  void SelectLast();
  // The current page's list (for the console's drop and popup handling).
  QListWidget* CurrentList() const;
  // Lines of every page, now and later, can be dragged out carrying mime with payload.
  void SetEntryDrag(const QString& mime, const QByteArray& payload);

 signals:
  // Selected line number (1-based, 0 when none), on a click in a list or a move by the
  // notebook.
  void OnListPosChange(vx::Control* sender, int position);
  // Drags over and drops on a page's list, for the console's handlers.
  void OnDragOver(QListWidget* list, QDragMoveEvent* event);
  void OnDragDrop(QListWidget* list, QDropEvent* event);

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  struct Page {
    QString name;
    QListWidget* list = nullptr;
    QWidget* viewport = nullptr;  // where drags arrive
    int sortMode = kByBpm;
  };
  Page* Current();
  const Page* Current() const;
  int Insert(Page& page, const QString& line);
  void Select(int row);
  int RowsPerPage() const;

  std::vector<Page> pages_;
  int current_ = -1;
  QStackedWidget* stack_ = nullptr;
  QTabBar* tabs_ = nullptr;
  QMenu* menu_ = nullptr;
  QString dragMime_;
  QByteArray dragPayload_;
};

}  // namespace vx
