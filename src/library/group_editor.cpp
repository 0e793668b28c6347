/*
 * Implements the group editor dialog. The left side browses mounted volumes, folders and files;
 * the right side holds a group's sub-groups and the files in each. lists_ keeps one QStringList of
 * location entries per row of lbSubGrp, and lbSelected shows only the file names of the current
 * row's list, so every edit must keep these indexes in step. FormShow must run once the window
 * title holds the group name, because it opens the group file by that name. FormClose with ok
 * saves the exclude-from-find flag and writes the whole group file in one atomic write, with tag
 * facts looked up through info_.
 */
#include "library/group_editor.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QDragMoveEvent>
#include <QDropEvent>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QStorageInfo>
#include <QVBoxLayout>

#include "config/settings_keys.h"
#include "controls/dialogs.h"
#include "library/group_file.h"
#include "platform/files.h"
#include "platform/ini_file.h"
#include "platform/settings_store.h"
#include "trackdata/mp3info.h"

namespace vx {

namespace {

const QString kHint = QStringLiteral("Doubleclick on file to show MPeg tag");

// Entries keep the file name before a "||" separator; lbSelected shows only that part, and an
// entry without the separator is shown whole.
QString FileNameOf(const QString& entry) {
  const int at = entry.indexOf(QStringLiteral("||"));
  return at < 0 ? entry : entry.left(at);
}

bool HasSelection(const QListWidget* list) {
  return !list->selectedItems().isEmpty();
}

}  // namespace

TfrmGroups::TfrmGroups(SettingsStore& settings, QWidget* parent)
    : QDialog(parent), settings_(settings), info_(std::make_unique<TVXMP3Info>(&settings)) {
  setWindowTitle(QStringLiteral("Edit group:"));
  resize(760, 460);
  auto* grid = new QGridLayout(this);

  // Where files come from: volume, folder, files.
  cbdrive = new QComboBox(this);
  cbdrive->setObjectName(QStringLiteral("cbdrive"));
  lbDirectory = new QListWidget(this);
  lbDirectory->setObjectName(QStringLiteral("lbDirectory"));
  lbFiles = new QListWidget(this);
  lbFiles->setObjectName(QStringLiteral("lbFiles"));
  // Extended selection lets several files be added or dragged at once; lbSelected accepts drags
  // only from lbFiles.
  lbFiles->setSelectionMode(QAbstractItemView::ExtendedSelection);
  lbFiles->setDragEnabled(true);
  lbFiles->setDragDropMode(QAbstractItemView::DragOnly);
  lbFiles->setToolTip(kHint);
  edMediaName = new QLineEdit(this);
  edMediaName->setObjectName(QStringLiteral("edMediaName"));
  edMediaName->setMaxLength(kMaxMediaName);
  auto* source = new QVBoxLayout;
  source->addWidget(new QLabel(QStringLiteral("Drive"), this));
  source->addWidget(cbdrive);
  auto* media = new QHBoxLayout;
  media->addWidget(new QLabel(QStringLiteral("Media name"), this));
  media->addWidget(edMediaName, 1);
  source->addLayout(media);
  source->addWidget(lbDirectory, 1);
  source->addWidget(lbFiles, 2);
  grid->addLayout(source, 0, 0);

  // The middle: add and remove files.
  btnAddSub = new QPushButton(QStringLiteral("Add selected files to sub group"), this);
  Button3 = new QPushButton(QStringLiteral("Delete selected files from sub group"), this);
  auto* middle = new QVBoxLayout;
  middle->addStretch(1);
  middle->addWidget(btnAddSub);
  middle->addWidget(Button3);
  middle->addStretch(1);
  grid->addLayout(middle, 0, 1);

  // Where files go: sub-groups and their files.
  lbSubGrp = new QListWidget(this);
  lbSubGrp->setObjectName(QStringLiteral("lbSubGrp"));
  // A group starts with one sub-group named Default, matching the single empty list that FormShow
  // assigns when the file has no sections.
  lbSubGrp->addItem(QStringLiteral("Default"));
  lbSelected = new QListWidget(this);
  lbSelected->setObjectName(QStringLiteral("lbSelected"));
  lbSelected->setSelectionMode(QAbstractItemView::ExtendedSelection);
  lbSelected->setAcceptDrops(true);
  lbSelected->viewport()->setAcceptDrops(true);
  // Drag events reach a list view through its viewport, so drops on lbSelected are handled in
  // eventFilter.
  lbSelected->viewport()->installEventFilter(this);
  lbSelected->setToolTip(kHint);
  Button1 = new QPushButton(QStringLiteral("Create"), this);
  Button2 = new QPushButton(QStringLiteral("Delete"), this);
  Button4 = new QPushButton(QStringLiteral("Rename"), this);
  cbExclSearch = new QCheckBox(QStringLiteral("Exclude from find"), this);
  auto* target = new QVBoxLayout;
  target->addWidget(new QLabel(QStringLiteral("Sub groups"), this));
  target->addWidget(lbSubGrp, 1);
  auto* subButtons = new QHBoxLayout;
  subButtons->addWidget(Button1);
  subButtons->addWidget(Button2);
  subButtons->addWidget(Button4);
  target->addLayout(subButtons);
  target->addWidget(lbSelected, 2);
  target->addWidget(cbExclSearch);
  grid->addLayout(target, 0, 2);

  BitBtn1 = new QPushButton(QStringLiteral("OK"), this);
  BitBtn2 = new QPushButton(QStringLiteral("Cancel"), this);
  auto* bottom = new QHBoxLayout;
  bottom->addStretch(1);
  bottom->addWidget(BitBtn1);
  bottom->addWidget(BitBtn2);
  grid->addLayout(bottom, 1, 0, 1, 3);
  grid->setColumnStretch(0, 1);
  grid->setColumnStretch(2, 1);

  // Each button passes its tag to btnGroupCtrl: 1 adds files, 2 removes files, and 3, 4 and 5
  // create, delete and rename a sub-group.
  const std::pair<QPushButton*, int> tags[] = {
      {btnAddSub, 1}, {Button3, 2}, {Button1, 3}, {Button2, 4}, {Button4, 5}};
  for (const auto& [button, tag] : tags)
    connect(button, &QPushButton::clicked, this, [this, tag = tag] { btnGroupCtrl(tag); });
  connect(BitBtn1, &QPushButton::clicked, this, &QDialog::accept);
  connect(BitBtn2, &QPushButton::clicked, this, &QDialog::reject);
  // Selecting another sub-group refills lbSelected from lists_. Code that changes the row blocks
  // this signal and calls lbSubGrpClick itself.
  connect(lbSubGrp, &QListWidget::currentRowChanged, this, [this](int) { lbSubGrpClick(); });
  connect(lbFiles, &QListWidget::itemDoubleClicked, this,
          [this](QListWidgetItem*) { lbFilesDblClick(); });
  connect(lbSelected, &QListWidget::itemDoubleClicked, this,
          [this](QListWidgetItem*) { lbSelectedDblClick(); });
  // Folder names are resolved against folder_, so ".." moves to the parent; ListFolder stores the
  // absolute path.
  connect(lbDirectory, &QListWidget::itemActivated, this, [this](QListWidgetItem* item) {
    ListFolder(QDir(folder_).absoluteFilePath(item->text()));
  });
  connect(edMediaName, &QLineEdit::editingFinished, this, &TfrmGroups::edMediaNameExit);

  // The "drives" are the mounted volumes, by mount point.
  QList<QStorageInfo> volumes = QStorageInfo::mountedVolumes();
  // Volumes are listed in mount-point order. Each item's data is its root path, which SetFolder
  // and cbdriveChange look up.
  std::sort(volumes.begin(), volumes.end(), [](const QStorageInfo& a, const QStorageInfo& b) {
    return a.rootPath() < b.rootPath();
  });
  for (const QStorageInfo& v : volumes) {
    // Volumes that are not ready are left out; SetFolder may still add a missing root as a plain
    // item.
    if (!v.isValid() || !v.isReady()) continue;
    const QString label = v.displayName();
    // A volume whose display name is its path shows once; others show the name with the path in
    // brackets.
    cbdrive->addItem(label == v.rootPath()
                         ? label
                         : label + QStringLiteral("  (") + v.rootPath() + QLatin1Char(')'),
                     v.rootPath());
  }
  // Connected only after the list is filled, so adding the first item does not already run
  // cbdriveChange.
  connect(cbdrive, &QComboBox::currentIndexChanged, this, &TfrmGroups::cbdriveChange);
  SetFolder(QDir::homePath());
}

TfrmGroups::~TfrmGroups() = default;

// The group name is the title text after the first colon, trimmed: "Edit group: Dance" gives
// "Dance". A title with no colon is used whole.
QString TfrmGroups::GroupName() const {
  const QString caption = windowTitle();
  const int colon = caption.indexOf(QLatin1Char(':'));
  return (colon < 0 ? caption : caption.mid(colon + 1)).trimmed();
}

void TfrmGroups::FormShow() {
  // A fresh IniFile each time the form shows, so reopening reads the file anew.
  group_ = std::make_unique<IniFile>(GroupFilePath(settings_, GroupName()));
  lbSubGrp->setCurrentRow(0);
  // Without sections the dialog keeps the one Default row and one empty list.
  lists_.assign(1, QStringList());
  const std::vector<std::string> sections = group_->ReadSections();
  if (!sections.empty()) {
    // Signals are blocked while the rows are rebuilt, so lbSubGrpClick does not run against lists_
    // of the old size; it runs once at the end.
    const QSignalBlocker block(lbSubGrp);
    lbSubGrp->clear();
    for (const std::string& s : sections) lbSubGrp->addItem(DecodeGroupText(s));
    lbSubGrp->setCurrentRow(0);
    lists_.assign(sections.size(), QStringList());
    for (size_t i = 0; i < sections.size(); ++i) {
      for (const QString& value : SectionValues(*group_, sections[i])) {
        const int bar = value.indexOf(QLatin1Char('|'));
        // Each stored value keeps only the text after its first "|", the location entry. A value
        // without "|" is kept whole, since indexOf gives -1.
        lists_[i] << value.mid(bar + 1);
      }
    }
  }
  cbExclSearch->setChecked(ExcludedFromFind(settings_, GroupName()));
  lbSubGrpClick();
}

void TfrmGroups::FormClose(bool ok) {
  // Cancel, or a form that was never shown, writes nothing.
  if (!ok || group_ == nullptr) return;
  settings_.WriteBool(kInFind, GroupName().toStdString(), cbExclSearch->isChecked());
  // The file is written whole in one go: one write per entry would rewrite it every time.
  std::string content;
  // Rows and lists are walked together and the loop stops at the shorter: sub-group names come
  // from the list widget, entries from lists_.
  for (int i = 0; i < lbSubGrp->count() && i < static_cast<int>(lists_.size()); ++i) {
    const QStringList& entries = lists_[static_cast<size_t>(i)];
    if (entries.isEmpty()) continue;  // a sub-group without files is not kept
    // Sections are separated by a blank line, and every line ends in CRLF.
    if (!content.empty()) content += "\r\n";
    content += '[' + lbSubGrp->item(i)->text().toStdString() + "]\r\n";
    for (int j = 0; j < entries.size(); ++j) {
      const GroupEntry e = ParseLocation(entries[j]);
      const QString path = e.Path();
      info_->Load(path.toStdString());
      QString value;
      // A file whose tag has a title is stored with its facts; one without a title is stored by
      // path only.
      if (!QString::fromStdString(info_->Title).trimmed().isEmpty()) {
        std::string bpm;
        info_->BpmStr(bpm);
        value =
            FactsValue(QString::fromStdString(bpm), QString::fromStdString(info_->Artist),
                       QString::fromStdString(info_->Title), QString::fromStdString(info_->Version),
                       QString::fromStdString(info_->Comment), info_->TrackId, entries[j]);
      } else {
        value = PlainValue(path, entries[j]);
      }
      // Keys are numbered from Track0 within each section, in list order.
      content += "Track" + std::to_string(j) + '=' + value.toStdString() + "\r\n";
    }
  }
  std::string error;
  // A failed write only tells the user; the dialog has already been accepted.
  if (!WriteFileAtomically(group_->FileName(), content, &error))
    CurrentDialogs().Tell(
        this, QStringLiteral("Vinyra"),
        QStringLiteral("The group file could not be written.\n") + QString::fromStdString(error),
        QMessageBox::Critical);
}

// Switching volume looks up its serial, shows the media name saved for it and lists its root.
void TfrmGroups::cbdriveChange(int index) {
  if (index < 0) return;
  const QString root = cbdrive->itemData(index).toString();
  // serial_ goes into every entry added while this volume is shown, through MakeLocation.
  serial_ = SerialOfPath(root);
  edMediaName->setText(MediaName(settings_, serial_));
  ListFolder(root);
}

void TfrmGroups::edMediaNameExit() {
  // Without a serial there is no key to save the name under. An emptied name falls back to the
  // serial itself.
  if (serial_.isEmpty()) return;
  if (edMediaName->text().trimmed().isEmpty()) edMediaName->setText(serial_);
  settings_.WriteString(kMediaName, serial_.toStdString(), edMediaName->text().toStdString());
}

// Selects the volume holding path and adds its root as a plain item when the volume list lacks it.
void TfrmGroups::SetFolder(const QString& path) {
  const QString root = QStorageInfo(path).rootPath();
  int index = cbdrive->findData(root);
  if (index < 0 && !root.isEmpty()) {
    cbdrive->addItem(root, root);
    index = cbdrive->count() - 1;
  }
  if (index >= 0 && index != cbdrive->currentIndex()) {
    // The signal is blocked and cbdriveChange is called directly, so it runs exactly once, even
    // when the index is unchanged. ListFolder then replaces the root listing with path.
    const QSignalBlocker block(cbdrive);
    cbdrive->setCurrentIndex(index);
  }
  if (index >= 0) cbdriveChange(index);
  ListFolder(path);
}

void TfrmGroups::ListFolder(const QString& path) {
  QDir dir(path);
  // A missing folder leaves the listings and folder_ as they were.
  if (!dir.exists()) return;
  folder_ = dir.absolutePath();
  lbDirectory->clear();
  // ".." is offered everywhere except at a root, which has no parent.
  if (!dir.isRoot()) lbDirectory->addItem(QStringLiteral(".."));
  lbDirectory->addItems(
      dir.entryList(QDir::Dirs | QDir::NoDotAndDotDot, QDir::Name | QDir::IgnoreCase));
  lbFiles->clear();
  // Hidden and system files are listed too, with no filter by extension.
  lbFiles->addItems(
      dir.entryList(QDir::Files | QDir::Hidden | QDir::System, QDir::Name | QDir::IgnoreCase));
}

void TfrmGroups::lbSubGrpClick() {
  lbSelected->clear();
  const int row = lbSubGrp->currentRow();
  // lbSelected stays empty when no valid row is current.
  if (row < 0 || row >= static_cast<int>(lists_.size())) return;
  for (const QString& entry : lists_[static_cast<size_t>(row)])
    lbSelected->addItem(FileNameOf(entry));
}

// Shows album, artist, title, version and the first 25 characters of the comment; a file without a
// title counts as having no info. Loading an empty path afterwards leaves info_ cleared.
void TfrmGroups::ShowFacts(const QString& path) {
  info_->Load(path.toStdString());
  if (!QString::fromStdString(info_->Title).trimmed().isEmpty()) {
    const QString text = QString::fromStdString(info_->Album) + QLatin1Char('\n') +
                         QString::fromStdString(info_->Artist) + QLatin1Char('\n') +
                         QString::fromStdString(info_->Title) + QLatin1Char('\n') +
                         QString::fromStdString(info_->Version) + QLatin1Char('\n') +
                         QString::fromStdString(info_->Comment).left(25);
    CurrentDialogs().Tell(this, QStringLiteral("Vinyra"), text, QMessageBox::Information);
  } else {
    CurrentDialogs().Tell(this, QStringLiteral("Vinyra"), QStringLiteral("No info found."),
                          QMessageBox::Information);
  }
  info_->Load(std::string());
}

void TfrmGroups::lbFilesDblClick() {
  if (QListWidgetItem* item = lbFiles->currentItem())
    ShowFacts(QDir(folder_).absoluteFilePath(item->text()));
}

void TfrmGroups::lbSelectedDblClick() {
  const int sub = lbSubGrp->currentRow();
  const int row = lbSelected->currentRow();
  if (sub < 0 || sub >= static_cast<int>(lists_.size()) || row < 0) return;
  const QStringList& entries = lists_[static_cast<size_t>(sub)];
  // Rows of lbSelected match indexes in the current list, so the row picks the entry and its full
  // path.
  if (row < entries.size()) ShowFacts(ParseLocation(entries[row]).Path());
}

// Accepts only drags from lbFiles that carry a selection while a sub-group is current.
bool TfrmGroups::lbSelectedDragOver(const QObject* source) const {
  return source == lbFiles && HasSelection(lbFiles) && lbSubGrp->currentRow() >= 0;
}

void TfrmGroups::lbSelectedDragDrop() {
  btnGroupCtrl(1);
}

// Enter and move must both be accepted for the drop to arrive. Returning true keeps lbSelected's
// own drop handling out, so a drop only adds the selected files, as the add button does.
bool TfrmGroups::eventFilter(QObject* watched, QEvent* event) {
  if (watched == lbSelected->viewport()) {
    switch (event->type()) {
      case QEvent::DragEnter:
      case QEvent::DragMove: {
        auto* e = static_cast<QDragMoveEvent*>(event);
        if (lbSelectedDragOver(e->source()))
          e->acceptProposedAction();
        else
          e->ignore();
        return true;
      }
      case QEvent::Drop: {
        auto* e = static_cast<QDropEvent*>(event);
        if (lbSelectedDragOver(e->source())) {
          e->acceptProposedAction();
          // Adds every selected file in lbFiles, not just the dragged item.
          lbSelectedDragDrop();
        }
        return true;
      }
      default:
        break;
    }
  }
  return QDialog::eventFilter(watched, event);
}

void TfrmGroups::btnGroupCtrl(int tag) {
  const int sub = lbSubGrp->currentRow();
  const bool subSelected = sub >= 0 && sub < static_cast<int>(lists_.size());
  switch (tag) {
    case 1: {
      if (!subSelected || !HasSelection(lbFiles)) return;
      QStringList& entries = lists_[static_cast<size_t>(sub)];
      for (int i = 0; i < lbFiles->count(); ++i) {
        QListWidgetItem* item = lbFiles->item(i);
        if (!item->isSelected()) continue;
        const QString name = item->text();
        // One file name per sub-group, whatever folder it comes from.
        if (!lbSelected->findItems(name, Qt::MatchExactly | Qt::MatchCaseSensitive).isEmpty())
          continue;
        // The name goes to the list view and the full location to lists_ in the same order,
        // keeping row i of lbSelected and entry i together.
        lbSelected->addItem(name);
        entries << MakeLocation(name, folder_, serial_);
      }
      break;
    }
    case 2: {
      if (!subSelected || !HasSelection(lbSelected)) return;
      QStringList& entries = lists_[static_cast<size_t>(sub)];
      // Advances only past rows that are kept, since takeItem shifts later rows up. The entry at
      // the same index is removed too, so view and list stay aligned.
      int i = 0;
      while (i < lbSelected->count()) {
        if (lbSelected->item(i)->isSelected()) {
          delete lbSelected->takeItem(i);
          if (i < entries.size()) entries.removeAt(i);
        } else {
          ++i;
        }
      }
      break;
    }
    case 3: {
      QString name;
      // A cancelled or blank input changes nothing.
      if (!CurrentDialogs().Input(this, QStringLiteral("Add new subgroup"),
                                  QStringLiteral("Enter subgroupname:"), name))
        return;
      name = name.trimmed();
      if (name.isEmpty()) return;
      const QList<QListWidgetItem*> found =
          lbSubGrp->findItems(name, Qt::MatchExactly | Qt::MatchCaseSensitive);
      if (found.isEmpty()) {
        // Only a new sub-group gets a list of its own, or the lists would no longer match
        // the rows.
        lists_.emplace_back();
        const QSignalBlocker block(lbSubGrp);
        lbSubGrp->addItem(name);
        lbSubGrp->setCurrentRow(lbSubGrp->count() - 1);
      } else {
        // An existing name just selects that sub-group.
        const QSignalBlocker block(lbSubGrp);
        lbSubGrp->setCurrentItem(found.first());
      }
      // Called directly because the row changed with signals blocked.
      lbSubGrpClick();
      break;
    }
    case 4: {
      if (!subSelected) return;
      const QString name = lbSubGrp->item(sub)->text();
      if (CurrentDialogs().Ask(
              this, QStringLiteral("Vinyra"), QStringLiteral("Delete subgroup:") + name,
              QMessageBox::Yes | QMessageBox::No, QMessageBox::No) != QMessageBox::Yes)
        return;
      // The first sub-group's files are cleared but its row and list remain; a later sub-group
      // loses both row and list.
      lists_[static_cast<size_t>(sub)].clear();
      lbSelected->clear();
      if (sub > 0) {
        lists_.erase(lists_.begin() + sub);
        const QSignalBlocker block(lbSubGrp);
        delete lbSubGrp->takeItem(sub);
        // The row above the deleted one becomes current.
        lbSubGrp->setCurrentRow(sub - 1);
        lbSubGrpClick();
      } else {
        // The first sub-group always stays.
        lbSubGrp->item(0)->setText(QStringLiteral("Default"));
      }
      break;
    }
    case 5: {
      if (!subSelected) return;
      QString name = lbSubGrp->item(sub)->text();
      if (!CurrentDialogs().Input(this, QStringLiteral("Rename subgroup"),
                                  QStringLiteral("Enter new subgroupname:"), name))
        return;
      name = name.trimmed();
      // A blank new name keeps the old one.
      if (!name.isEmpty()) lbSubGrp->item(sub)->setText(name);
      break;
    }
    default:
      break;
  }
}

}  // namespace vx
