// The group editor: sub-groups of one group filled with files picked from the mounted volumes
// and their folders, the media name of the volume shown, and the group's "Exclude from find"
// flag. Nothing is stored until the dialog closes with OK; then the group file is rewritten
// whole, each entry with the facts its track file holds now.
#pragma once

#include <QDialog>
#include <QStringList>
#include <memory>
#include <vector>

class QCheckBox;
class QComboBox;
class QLineEdit;
class QListWidget;
class QPushButton;

namespace vx {

class IniFile;
class SettingsStore;
class TVXMP3Info;

class TfrmGroups : public QDialog {
  Q_OBJECT

 public:
  explicit TfrmGroups(SettingsStore& settings, QWidget* parent = nullptr);
  ~TfrmGroups() override;

  // Reads the group named in the caption ("Edit group:" + name) into the sub-group lists.
  void FormShow();
  // Stores the group when `ok`; otherwise every change made in the dialog is dropped.
  void FormClose(bool ok);
  void cbdriveChange(int index);
  void edMediaNameExit();
  void lbSubGrpClick();
  void lbFilesDblClick();
  void lbSelectedDblClick();
  // Whether a drag from `source` may drop on lbSelected; a drop adds the selected files.
  bool lbSelectedDragOver(const QObject* source) const;
  void lbSelectedDragDrop();
  // 1 add selected files, 2 remove selected files, 3 create, 4 delete, 5 rename sub-group.
  void btnGroupCtrl(int tag);

  // Lists `path` in lbDirectory and lbFiles, choosing the volume that holds it in cbdrive.
  void SetFolder(const QString& path);
  QString Folder() const { return folder_; }
  // Serial of the volume chosen in cbdrive, as eight hexadecimal digits.
  QString Serial() const { return serial_; }
  // The entries (file name "||" folder "|||" serial) of each sub-group, in lbSubGrp order.
  const std::vector<QStringList>& Entries() const { return lists_; }

  QComboBox* cbdrive = nullptr;
  QListWidget* lbDirectory = nullptr;
  QListWidget* lbFiles = nullptr;
  QListWidget* lbSubGrp = nullptr;
  QListWidget* lbSelected = nullptr;
  QLineEdit* edMediaName = nullptr;
  QCheckBox* cbExclSearch = nullptr;
  QPushButton* Button1 = nullptr;  // "Create"
  QPushButton* Button2 = nullptr;  // "Delete"
  QPushButton* Button4 = nullptr;  // "Rename"
  QPushButton* btnAddSub = nullptr;
  QPushButton* Button3 = nullptr;
  QPushButton* BitBtn1 = nullptr;  // OK
  QPushButton* BitBtn2 = nullptr;  // Cancel

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void ListFolder(const QString& path);
  void ShowFacts(const QString& path);
  QString GroupName() const;

  SettingsStore& settings_;
  std::vector<QStringList> lists_;
  std::unique_ptr<IniFile> group_;
  QString serial_;
  QString folder_;
  std::unique_ptr<TVXMP3Info> info_;
};

}  // namespace vx
