// The configuration's Broadcast page: the live streams (one entry per server, added and
// removed here) with each one's server, login, format and listing, the template of the
// announced title and how long a lost stream waits between attempts. The password field
// never shows what it holds. UI thread only.
#pragma once

#include <QWidget>

#include "broadcast/broadcast_settings.h"

class QCheckBox;
class QComboBox;
class QLineEdit;
class QListWidget;
class QSpinBox;

namespace vx {

class IniFile;

class BroadcastPage : public QWidget {
  Q_OBJECT

 public:
  explicit BroadcastPage(QWidget* parent = nullptr);

  void Load(const IniFile& store);
  // Empty, or what stops the settings from being saved (the entry in question is selected).
  QString Check();
  // Empty, or the message.
  std::string Save(IniFile& store) const;

  const broadcast::BroadcastSettings& Settings() const { return settings_; }
  void AddConnection();
  void RemoveConnection();
  void Select(int index);

  QListWidget* lbStreams = nullptr;
  QLineEdit* edLabel = nullptr;
  QComboBox* cbServer = nullptr;
  QLineEdit* edHost = nullptr;
  QSpinBox* spPort = nullptr;
  QLineEdit* edMount = nullptr;
  QLineEdit* edUser = nullptr;
  QLineEdit* edPassword = nullptr;
  QComboBox* cbFormat = nullptr;
  QSpinBox* spBitrate = nullptr;
  QLineEdit* edName = nullptr;
  QLineEdit* edDescription = nullptr;
  QLineEdit* edGenre = nullptr;
  QCheckBox* cbPublic = nullptr;
  QCheckBox* cbEnabled = nullptr;
  QLineEdit* edTemplate = nullptr;
  QSpinBox* spRetryMax = nullptr;

 private:
  void ShowSelected();
  void TakeEdits();  // the fields into the selected entry
  broadcast::BroadcastSettings settings_;
  int selected_ = -1;
  bool showing_ = false;
};

}  // namespace vx
