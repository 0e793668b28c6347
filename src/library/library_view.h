// The collection in the console: a search box over a table of every track (TrackTableModel),
// sorted by any column (shift-click adds a second key), columns chosen from the header's menu,
// their order and widths kept in the settings. Keyboard first: arrows and Page keys move,
// typing a letter goes to the search box, Shift+Left and Shift+Right load the selected track
// into deck A or B, Insert adds it to the Wait list; rows drag out as files.
#pragma once

#include <QWidget>
#include <memory>

#include "library/track_table_model.h"

class QLabel;
class QLineEdit;
class QTableView;

namespace vx {

class SettingsStore;

class LibraryView : public QWidget {
  Q_OBJECT

 public:
  // `db` must outlive the view; `settings` (may be null) keeps the table's columns.
  LibraryView(LibraryDb& db, SettingsStore* settings, QWidget* parent = nullptr);
  ~LibraryView() override;

  TrackTableModel& Model() { return *model_; }
  QTableView* Table() const { return table_; }
  QLineEdit* SearchBox() const { return search_; }
  // The selected track's file; empty when none.
  QString SelectedPath() const;

 signals:
  void LoadIntoDeck(int deck, const QString& path);
  void AddToWaitList(const QString& path);

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void HeaderClicked(int section);
  void HeaderMenu(const QPoint& at);
  void SaveColumns();
  void ShowCount();

  SettingsStore* settings_;
  std::unique_ptr<TrackTableModel> model_;
  QLineEdit* search_ = nullptr;
  QLabel* status_ = nullptr;
  QTableView* table_ = nullptr;
};

}  // namespace vx
