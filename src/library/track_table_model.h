// The collection as a table for Qt's views, over the library database: the rows of the current
// search in the current order are held as track ids only, and the rows' contents are read a
// page at a time when a view asks for them, so that a collection of 100 000 tracks costs a
// list of ids, not 100 000 rows of strings. The ids of a new search or order are found on a
// worker thread; the model swaps them in when they arrive (Refreshed), so typing never waits
// on the database.
// Threads: the UI thread; the database's own lock serialises the worker's reads with it.
#pragma once

#include <QAbstractTableModel>
#include <QThreadPool>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "librarydb/collection.h"

namespace vx {

class TrackTableModel : public QAbstractTableModel {
  Q_OBJECT

 public:
  enum Column {
    kArtist,
    kTitle,
    kAlbum,
    kGenre,
    kBpm,
    kKey,
    kLength,
    kRating,
    kColour,
    kPlays,
    kLastPlayed,
    kAdded,
    kComment,
    kFormat,
    kLocation,
    kColumnCount
  };
  static constexpr int kTrackIdRole = Qt::UserRole + 1;
  static constexpr int kPathRole = Qt::UserRole + 2;
  static constexpr int kPageRows = 128;

  // `db` must outlive the model.
  explicit TrackTableModel(LibraryDb& db, QObject* parent = nullptr);
  ~TrackTableModel() override;

  // The search (TrackQuery's language); the rows follow when Refreshed is emitted.
  void SetQuery(const QString& text);
  // The order: the keys in turn, the first deciding. SortBy(column) makes it the only key;
  // with `add`, it is added after the others (or turned round when it is one of them).
  void SortBy(int column, Qt::SortOrder order, bool add = false);
  struct SortKey {
    int column;
    Qt::SortOrder order;
  };
  const std::vector<SortKey>& Sorting() const { return sort_; }
  // Finds the rows again (after a scan, or an edit elsewhere).
  void Refresh();
  QString Problems() const { return problems_; }

  int rowCount(const QModelIndex& parent = {}) const override;
  int columnCount(const QModelIndex& parent = {}) const override;
  QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
  QVariant headerData(int section, Qt::Orientation o, int role = Qt::DisplayRole) const override;
  void sort(int column, Qt::SortOrder order) override { SortBy(column, order); }
  Qt::ItemFlags flags(const QModelIndex& index) const override;
  QStringList mimeTypes() const override;
  QMimeData* mimeData(const QModelIndexList& indexes) const override;

  // The track of a row (read from the page cache), nullptr when out of range.
  const CollectionTrack* TrackAt(int row) const;
  int64_t TrackIdAt(int row) const;
  static QString ColumnName(int column);
  // A key's colour on the wheel (the hue goes round with the number).
  static QColor KeyColour(int key);

 signals:
  void Refreshed();

 private:
  void Start();
  void Apply(uint64_t generation, std::vector<int64_t> ids, QString problems);

  LibraryDb& db_;
  QThreadPool pool_;  // one worker: searches run in order, the newest wins
  uint64_t generation_ = 0;
  QString query_;
  QString problems_;
  std::vector<SortKey> sort_{{kArtist, Qt::AscendingOrder}, {kTitle, Qt::AscendingOrder}};
  std::vector<int64_t> ids_;
  mutable std::map<int, std::vector<CollectionTrack>> pages_;
};

}  // namespace vx
