/*
 * Shows the library database as a searchable, sortable table. The search field passes its text to
 * TrackTableModel::SetQuery, the model's Refreshed signal updates the status label, and header
 * clicks drive the model's multi-key sorting. Column order, widths and visibility are saved as a
 * base64 header state under Library/TableColumns whenever a section is resized, moved or toggled,
 * and restored at construction. An event filter on both the table and the search field turns keys
 * into LoadIntoDeck and AddToWaitList signals and moves focus between the two.
 */
#include "library/library_view.h"

#include <QApplication>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QTableView>
#include <QVBoxLayout>

#include "platform/settings_store.h"

namespace vx {
namespace {

constexpr const char* kSection = "Library";
constexpr const char* kColumnsKey = "TableColumns";

}  // namespace

LibraryView::LibraryView(LibraryDb& db, SettingsStore* settings, QWidget* parent)
    : QWidget(parent), settings_(settings), model_(std::make_unique<TrackTableModel>(db)) {
  setObjectName(QStringLiteral("LibraryView"));
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(2, 2, 2, 2);
  layout->setSpacing(2);
  auto* row = new QHBoxLayout;
  search_ = new QLineEdit(this);
  search_->setObjectName(QStringLiteral("edLibrarySearch"));
  search_->setPlaceholderText(
      QStringLiteral("Search   artist:  bpm:120-128  key:~8A  rating:>=4  -word  a | b"));
  search_->setClearButtonEnabled(true);
  status_ = new QLabel(this);
  status_->setObjectName(QStringLiteral("lblLibraryStatus"));
  row->addWidget(search_, 1);
  row->addWidget(status_);
  layout->addLayout(row);

  table_ = new QTableView(this);
  table_->setObjectName(QStringLiteral("tvLibrary"));
  table_->setModel(model_.get());
  table_->setSelectionBehavior(QAbstractItemView::SelectRows);
  table_->setSelectionMode(QAbstractItemView::ExtendedSelection);
  table_->setDragEnabled(true);
  table_->setDragDropMode(QAbstractItemView::DragOnly);
  table_->setAlternatingRowColors(true);
  table_->setWordWrap(false);
  table_->setShowGrid(false);
  table_->verticalHeader()->hide();
  // Every row the same height: the view never measures rows it does not show.
  table_->verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
  table_->verticalHeader()->setDefaultSectionSize(fontMetrics().height() + 4);
  QHeaderView* header = table_->horizontalHeader();
  header->setSectionsMovable(true);
  header->setSectionsClickable(true);
  header->setSortIndicatorShown(true);
  header->setSortIndicator(TrackTableModel::kArtist, Qt::AscendingOrder);
  header->setStretchLastSection(true);
  header->setContextMenuPolicy(Qt::CustomContextMenu);
  // One width per column in model order, so this list must grow with kColumnCount.
  const int widths[TrackTableModel::kColumnCount] = {160, 220, 150, 90, 60,  44, 52, 62,
                                                     30,  46,  84,  84, 160, 70, 300};
  for (int c = 0; c < TrackTableModel::kColumnCount; ++c) header->resizeSection(c, widths[c]);
  for (int c : {TrackTableModel::kColour, TrackTableModel::kAdded, TrackTableModel::kComment})
    header->hideSection(c);
  // Restored after the default widths and hidden columns, so a saved state wins, and before the
  // header signals are connected, so restoring does not save straight back.
  if (settings_) {
    const std::string saved = settings_->ReadString(kSection, kColumnsKey, "");
    if (!saved.empty())
      header->restoreState(QByteArray::fromBase64(QByteArray::fromStdString(saved)));
  }
  layout->addWidget(table_, 1);

  connect(header, &QHeaderView::sectionClicked, this, &LibraryView::HeaderClicked);
  connect(header, &QHeaderView::customContextMenuRequested, this, &LibraryView::HeaderMenu);
  connect(header, &QHeaderView::sectionResized, this, &LibraryView::SaveColumns);
  connect(header, &QHeaderView::sectionMoved, this, &LibraryView::SaveColumns);
  connect(search_, &QLineEdit::textChanged, model_.get(), &TrackTableModel::SetQuery);
  connect(model_.get(), &TrackTableModel::Refreshed, this, &LibraryView::ShowCount);
  // One filter serves both widgets; eventFilter tells them apart by `watched`.
  table_->installEventFilter(this);
  search_->installEventFilter(this);
  // The header's own click sorting is ours (for the second key).
  header->setSortIndicatorClearable(false);
}

LibraryView::~LibraryView() = default;

QString LibraryView::SelectedPath() const {
  const QModelIndex current = table_->currentIndex();
  // A current index on a row that is not selected, for example after Ctrl-clicking it off, counts
  // as no selection.
  if (!current.isValid() || !table_->selectionModel()->isRowSelected(current.row(), {})) return {};
  return model_->data(model_->index(current.row(), 0), TrackTableModel::kPathRole).toString();
}

// Shift adds the column as a further sort key. A column already among the keys toggles its order,
// any other starts ascending. With sorting by Artist ascending, clicking Artist gives Artist
// descending. With Artist then Title, a plain click on Title makes Title the sole key, ascending,
// while a plain click on Artist toggles it.
void LibraryView::HeaderClicked(int section) {
  const bool add = QApplication::keyboardModifiers() & Qt::ShiftModifier;
  Qt::SortOrder order = Qt::AscendingOrder;
  for (const auto& k : model_->Sorting())
    if (k.column == section)
      order = k.order == Qt::AscendingOrder ? Qt::DescendingOrder : Qt::AscendingOrder;
  const bool only = model_->Sorting().size() == 1 && model_->Sorting()[0].column == section;
  if (!add && !only && model_->Sorting()[0].column != section) order = Qt::AscendingOrder;
  model_->SortBy(section, order, add);
  // The indicator can show only one column, so it follows the primary key.
  table_->horizontalHeader()->setSortIndicator(model_->Sorting()[0].column,
                                               model_->Sorting()[0].order);
}

void LibraryView::HeaderMenu(const QPoint& at) {
  QHeaderView* header = table_->horizontalHeader();
  QMenu menu(this);
  for (int c = 0; c < TrackTableModel::kColumnCount; ++c) {
    QAction* a = menu.addAction(TrackTableModel::ColumnName(c));
    a->setCheckable(true);
    a->setChecked(!header->isSectionHidden(c));
    // Each toggle hides or shows its column at once and saves the layout; the actions go away with
    // the menu when exec returns.
    connect(a, &QAction::toggled, this, [this, header, c](bool on) {
      header->setSectionHidden(c, !on);
      SaveColumns();
    });
  }
  menu.exec(header->mapToGlobal(at));
}

void LibraryView::SaveColumns() {
  if (!settings_) return;
  settings_->WriteString(kSection, kColumnsKey,
                         table_->horizontalHeader()->saveState().toBase64().toStdString());
}

void LibraryView::ShowCount() {
  const QString problems = model_->Problems();
  // A problem report from the model takes the place of the track count and is drawn in orange.
  status_->setText(problems.isEmpty() ? QStringLiteral("%1 tracks").arg(model_->rowCount())
                                      : problems);
  status_->setStyleSheet(problems.isEmpty() ? QString() : QStringLiteral("color: #ffb01e"));
  // Selecting the first row when there is no current one lets Shift+arrow and Insert work right
  // after a search.
  if (model_->rowCount() > 0 && !table_->currentIndex().isValid()) table_->selectRow(0);
}

bool LibraryView::eventFilter(QObject* watched, QEvent* event) {
  if (event->type() != QEvent::KeyPress) return QWidget::eventFilter(watched, event);
  auto* key = static_cast<QKeyEvent*>(event);
  const bool shift = key->modifiers() & Qt::ShiftModifier;
  // Shift+Left loads into deck 0 and Shift+Right into deck 1. The key is consumed even with
  // nothing selected, so it never moves the cursor.
  if (shift && (key->key() == Qt::Key_Left || key->key() == Qt::Key_Right)) {
    const QString path = SelectedPath();
    if (!path.isEmpty()) emit LoadIntoDeck(key->key() == Qt::Key_Left ? 0 : 1, path);
    return true;
  }
  if (key->key() == Qt::Key_Insert) {
    const QString path = SelectedPath();
    if (!path.isEmpty()) emit AddToWaitList(path);
    return true;
  }
  // Returning false lets the search field still receive the key after focus has moved to the
  // table.
  if (watched == search_ && (key->key() == Qt::Key_Down || key->key() == Qt::Key_PageDown)) {
    table_->setFocus();
    return false;
  }
  // Typing in the table searches.
  if (watched == table_ && !key->text().isEmpty() && key->text()[0].isPrint() &&
      !(key->modifiers() & (Qt::ControlModifier | Qt::AltModifier))) {
    // The typed character is inserted into the search text, so the first keystroke is not lost.
    search_->setFocus();
    search_->insert(key->text());
    return true;
  }
  return QWidget::eventFilter(watched, event);
}

}  // namespace vx
