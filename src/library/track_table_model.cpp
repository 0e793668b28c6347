/*
 * Turns a search and a sort into an ordered list of collection ids, and reads the rows for those
 * ids page by page when a view asks. Start builds the ORDER BY text and queues one query on the
 * single worker thread. Each request is tagged with a generation number, and the result is posted
 * back to the model's thread, where Apply keeps only the newest and resets the model. data,
 * TrackAt and mimeData then read rows lazily from pages_, which Apply empties.
 */
#include "library/track_table_model.h"

#include <sqlite3.h>
#include <QColor>
#include <QDateTime>
#include <QFile>
#include <QMimeData>
#include <QUrl>

#include "analysis/track_analysis.h"
#include "librarydb/sql.h"
#include "librarydb/track_query.h"

namespace vx {
namespace {

// The SQL of each column's order, its terms apart by line ends; none of it comes from outside.
std::string OrderOf(int column) {
  switch (column) {
    case TrackTableModel::kArtist:
      return "c.artist COLLATE NOCASE";
    case TrackTableModel::kTitle:
      return "c.title COLLATE NOCASE";
    case TrackTableModel::kAlbum:
      return "c.album COLLATE NOCASE";
    case TrackTableModel::kGenre:
      return "c.genre COLLATE NOCASE";
    case TrackTableModel::kBpm:
      return "coalesce(t.bpm, 0)";
    // Each wheel position k gets the rank number * 2, plus 1 for a B code, so a code "1A" ranks 2,
    // "1B" ranks 3 and "12B" ranks 25. A missing key is coalesced to -1, matches no WHEN and gets
    // 99, so it sorts after every known key when ascending.
    case TrackTableModel::kKey: {
      // Round the wheel: 1A 1B 2A 2B ..., unknown last.
      std::string order = "CASE coalesce(t.musical_key, -1)";
      for (int k = 0; k < 24; ++k) {
        const std::string code = analysis::CamelotCode(k);
        const int number = std::stoi(code);
        order += " WHEN " + std::to_string(k) + " THEN " +
                 std::to_string(number * 2 + (code.back() == 'B' ? 1 : 0));
      }
      return order + " ELSE 99 END";
    }
    case TrackTableModel::kLength:
      return "c.seconds";
    case TrackTableModel::kRating:
      return "c.rating";
    case TrackTableModel::kColour:
      return "c.colour";
    case TrackTableModel::kPlays:
      return "c.play_count";
    case TrackTableModel::kLastPlayed:
      return "c.last_played";
    case TrackTableModel::kAdded:
      return "c.added_at";
    case TrackTableModel::kComment:
      return "c.comment COLLATE NOCASE";
    case TrackTableModel::kFormat:
      return "c.format, c.bit_rate";
    default:
      return "c.path";
  }
}

QString Utf8(const std::string& s) {
  return QString::fromUtf8(s.data(), static_cast<qsizetype>(s.size()));
}

QString Duration(double seconds) {
  if (seconds <= 0) return {};
  // Rounds to the nearest second, then pads the seconds to two digits: 125.6 becomes 126, shown as
  // "2:06". Zero or negative lengths show nothing.
  const int s = static_cast<int>(seconds + 0.5);
  return QStringLiteral("%1:%2").arg(s / 60).arg(s % 60, 2, 10, QLatin1Char('0'));
}

QString Date(int64_t t) {
  if (t <= 0) return {};
  return QDateTime::fromSecsSinceEpoch(t).toString(QStringLiteral("yyyy-MM-dd"));
}

}  // namespace

TrackTableModel::TrackTableModel(LibraryDb& db, QObject* parent)
    : QAbstractTableModel(parent), db_(db) {
  // With one thread, at most one search runs at a time, and the queued ones can be dropped
  // together by pool_.clear().
  pool_.setMaxThreadCount(1);
  Start();
}

TrackTableModel::~TrackTableModel() {
  // Queued searches are dropped and a running one is waited for, because its lambda uses `this`
  // and db_.
  pool_.clear();
  pool_.waitForDone();
}

QString TrackTableModel::ColumnName(int column) {
  static const char* const kNames[kColumnCount] = {
      "Artist", "Title",  "Album",       "Genre", "BPM",     "Key",    "Length",  "Rating",
      "Colour", "Played", "Last played", "Added", "Comment", "Format", "Location"};
  return column >= 0 && column < kColumnCount ? QString::fromLatin1(kNames[column]) : QString();
}

QColor TrackTableModel::KeyColour(int key) {
  if (key < 0 || key > 23) return {};
  const std::string code = analysis::CamelotCode(key);
  const int number = std::stoi(code);
  // Minor keys a little darker than their relative majors.
  return QColor::fromHsv((number - 1) * 30, 170, code.back() == 'A' ? 210 : 255);
}

void TrackTableModel::SetQuery(const QString& text) {
  query_ = text;
  Start();
}

void TrackTableModel::SortBy(int column, Qt::SortOrder order, bool add) {
  if (column < 0 || column >= kColumnCount) return;
  // Without `add`, the column becomes the only key. With it, an existing key keeps its place and
  // only takes the new direction, and a new column is appended as the last tie-breaker.
  if (!add) {
    sort_ = {{column, order}};
  } else {
    bool found = false;
    for (auto& k : sort_) {
      if (k.column != column) continue;
      k.order = order;
      found = true;
    }
    if (!found) sort_.push_back({column, order});
  }
  Start();
}

void TrackTableModel::Refresh() {
  Start();
}

void TrackTableModel::Start() {
  // The number is taken on the UI thread before the worker starts, so the result of this call is
  // kept by Apply only if no later call to Start has raised generation_ in the meantime.
  const uint64_t generation = ++generation_;
  const std::string text = query_.toStdString();
  std::string order;
  for (const auto& k : sort_) {
    // Each key's expression may have several terms (format, then bit rate): each takes the
    // direction.
    std::string expr = OrderOf(k.column);
    const char* dir = k.order == Qt::AscendingOrder ? " ASC" : " DESC";
    for (size_t at = 0; (at = expr.find('\n', at)) != std::string::npos;)
      expr.replace(at, 1, std::string(dir) + ",");
    order += expr + dir + ", ";
  }
  // c.id comes last, so rows that tie on every key still have one fixed order from one search to
  // the next.
  order += "c.id";
  // Searches still queued are of no use any more.
  pool_.clear();
  pool_.start([this, generation, text, order] {
    const TrackQuery q = TrackQuery::Parse(text);
    std::vector<int64_t> ids;
    {
      auto l = db_.Lock();
      sql::Statement s(l.db(),
                       "SELECT c.id FROM collection c LEFT JOIN tracks t ON t.path = "
                       "c.path WHERE " +
                           q.Sql() + " ORDER BY " + order);
      BindQuery(s, q);
      while (s.Step() == SQLITE_ROW) ids.push_back(s.Int(0));
    }
    // The ids are posted to the model's own thread with a queued call, because beginResetModel and
    // the views must only be used there.
    QMetaObject::invokeMethod(
        this,
        [this, generation, ids = std::move(ids),
         problems = QString::fromStdString(q.ProblemText())]() mutable {
          Apply(generation, std::move(ids), problems);
        },
        Qt::QueuedConnection);
  });
}

void TrackTableModel::Apply(uint64_t generation, std::vector<int64_t> ids, QString problems) {
  // Any other generation belongs to an older search, and dropping it stops a slow search from
  // overwriting a newer result.
  if (generation != generation_) return;  // a newer search is on its way
  beginResetModel();
  ids_ = std::move(ids);
  // The cached pages belong to the old id list, so they are dropped together with it.
  pages_.clear();
  problems_ = std::move(problems);
  endResetModel();
  emit Refreshed();
}

int TrackTableModel::rowCount(const QModelIndex& parent) const {
  return parent.isValid() ? 0 : static_cast<int>(ids_.size());
}

int TrackTableModel::columnCount(const QModelIndex& parent) const {
  return parent.isValid() ? 0 : kColumnCount;
}

int64_t TrackTableModel::TrackIdAt(int row) const {
  return row >= 0 && row < static_cast<int>(ids_.size()) ? ids_[static_cast<size_t>(row)] : 0;
}

const CollectionTrack* TrackTableModel::TrackAt(int row) const {
  if (row < 0 || row >= static_cast<int>(ids_.size())) return nullptr;
  // Rows are fetched in blocks of kPageRows. For example, row 300 is in page 2, which covers rows
  // 256 to 383, and the row is at index 300 % 128 = 44 within that page.
  const int page = row / kPageRows;
  auto it = pages_.find(page);
  if (it == pages_.end()) {
    // A view shows a screenful or two: a few dozen pages at most are worth keeping.
    if (pages_.size() > 64) pages_.clear();
    const size_t first = static_cast<size_t>(page) * kPageRows;
    const size_t last = std::min(ids_.size(), first + kPageRows);
    std::string list = "[";
    // The page's ids are passed as one JSON array bound to ?1, which json_each expands. This keeps
    // the SQL text the same for any page size, with no id pasted into it.
    for (size_t i = first; i < last; ++i) list += (i > first ? "," : "") + std::to_string(ids_[i]);
    list += "]";
    std::map<int64_t, CollectionTrack> byId;
    {
      auto l = db_.Lock();
      sql::Statement s(l.db(), std::string("SELECT ") + kTrackColumns +
                                   " FROM collection c LEFT JOIN tracks t ON t.path = c.path "
                                   "WHERE c.id IN (SELECT value FROM json_each(?1))");
      s.Bind(1, list);
      while (s.Step() == SQLITE_ROW) {
        CollectionTrack t = ReadTrack(s.get());
        byId.emplace(t.id, std::move(t));
      }
    }
    std::vector<CollectionTrack> rows;
    rows.reserve(last - first);
    // The rows are put back in ids_ order from the map. An id that no longer has a row gives an
    // empty CollectionTrack, so the page always holds one entry for each row.
    for (size_t i = first; i < last; ++i) {
      auto found = byId.find(ids_[i]);
      rows.push_back(found != byId.end() ? std::move(found->second) : CollectionTrack{});
    }
    it = pages_.emplace(page, std::move(rows)).first;
  }
  return &it->second[static_cast<size_t>(row % kPageRows)];
}

QVariant TrackTableModel::data(const QModelIndex& index, int role) const {
  if (!index.isValid()) return {};
  const CollectionTrack* t = TrackAt(index.row());
  if (!t) return {};
  const int column = index.column();
  if (role == kTrackIdRole) return QVariant::fromValue<qlonglong>(t->id);
  if (role == kPathRole) return QFile::decodeName(QByteArray::fromStdString(t->path));
  if (role == Qt::ForegroundRole) {
    if (column == kKey && t->analysed && t->key >= 0) return KeyColour(t->key);
    // The stored colour holds the RGB part only, so the alpha byte is forced to opaque before the
    // value is made into a QColor.
    if (column == kColour && t->colour >= 0) return QColor(QRgb(0xff000000u | unsigned(t->colour)));
    if (t->missing || !t->unreadable.empty()) return QColor(0x70, 0x70, 0x70);
    return {};
  }
  if (role == Qt::TextAlignmentRole) {
    switch (column) {
      case kBpm:
      case kLength:
      case kPlays:
        return int(Qt::AlignRight | Qt::AlignVCenter);
      default:
        return {};
    }
  }
  if (role == Qt::ToolTipRole) {
    if (column == kKey && t->analysed) return QString::fromStdString(analysis::KeyName(t->key));
    if (t->missing) return QStringLiteral("Missing: %1").arg(data(index, kPathRole).toString());
    if (!t->unreadable.empty()) return Utf8(t->unreadable);
    return {};
  }
  if (role != Qt::DisplayRole) return {};
  switch (column) {
    case kArtist:
      return Utf8(t->artist);
    case kTitle:
      return Utf8(DisplayTitle(*t));
    case kAlbum:
      return Utf8(t->album);
    case kGenre:
      return Utf8(t->genre);
    case kBpm:
      return t->analysed && t->bpm > 0 ? QString::number(t->bpm, 'f', 2) : QString();
    case kKey:
      return t->analysed && t->key >= 0 ? QString::fromStdString(analysis::CamelotCode(t->key))
                                        : QString();
    case kLength:
      return Duration(t->seconds);
    case kRating:
      // Shows one star character for each point of the rating, so a rating of 3 shows three stars.
      return t->rating > 0 ? QString(t->rating, QChar(0x2605)) : QString();
    case kColour:
      return t->colour >= 0 ? QString(QChar(0x25a0)) : QString();
    case kPlays:
      return t->playCount > 0 ? QString::number(t->playCount) : QString();
    case kLastPlayed:
      return Date(t->lastPlayed);
    case kAdded:
      return Date(t->addedAt);
    case kComment:
      return Utf8(t->comment);
    case kFormat:
      return t->bitRate > 0 ? QStringLiteral("%1 %2k").arg(Utf8(t->format)).arg(t->bitRate)
                            : Utf8(t->format);
    case kLocation:
      return data(index, kPathRole);
    default:
      return {};
  }
}

QVariant TrackTableModel::headerData(int section, Qt::Orientation o, int role) const {
  if (o != Qt::Horizontal || role != Qt::DisplayRole) return {};
  return ColumnName(section);
}

Qt::ItemFlags TrackTableModel::flags(const QModelIndex& index) const {
  if (!index.isValid()) return Qt::NoItemFlags;
  return Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemIsDragEnabled;
}

QStringList TrackTableModel::mimeTypes() const {
  return {QStringLiteral("text/uri-list")};
}

QMimeData* TrackTableModel::mimeData(const QModelIndexList& indexes) const {
  QList<QUrl> urls;
  std::vector<int> rows;
  // A view passes one index per selected cell, so rows are made unique first, in the order first
  // seen, and each row then yields one file URL.
  for (const QModelIndex& i : indexes)
    if (std::find(rows.begin(), rows.end(), i.row()) == rows.end()) rows.push_back(i.row());
  for (const int r : rows) urls << QUrl::fromLocalFile(data(index(r, 0), kPathRole).toString());
  auto* mime = new QMimeData;
  mime->setUrls(urls);
  return mime;
}

}  // namespace vx
