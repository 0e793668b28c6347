/*
 * Builds the Broadcast page: a list of streams, and beside it one form that edits whichever entry
 * is selected. The page works on its own copy of the settings in settings_. Load fills it from the
 * store, TakeEdits writes every field edit straight back into the selected entry, and Save writes
 * the copy back together with the title template and retry pause, which are read from their fields
 * only at that moment. Select keeps selected_ and the list's current row equal. showing_ stops the
 * form's own refill from being taken as user edits.
 */
#include "cfgdialog/broadcast_page.h"

#include <QCheckBox>
#include <QComboBox>
#include <QGridLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QSpinBox>

namespace vx {

namespace {

QLineEdit* Edit(QWidget* parent, const char* name) {
  auto* e = new QLineEdit(parent);
  e->setObjectName(QString::fromLatin1(name));
  return e;
}

// The list text is displayName, two spaces, then the format's name and the bit rate in kbit/s in
// parentheses, with no unit. TakeEdits recomputes it after every edit so the list follows the
// form.
QString Caption(const broadcast::ConnectionSettings& c) {
  return QString::fromStdString(c.displayName() + "  (" +
                                std::string(broadcast::FormatName(c.format)) + " " +
                                std::to_string(c.bitrateKbps) + ")");
}

}  // namespace

// The list takes columns 0 and 1 with Add and Remove under it, and the labelled form takes columns
// 2 and 3. ShowSelected at the end runs with selected_ still -1, so the form starts disabled.
BroadcastPage::BroadcastPage(QWidget* parent) : QWidget(parent) {
  setObjectName(QStringLiteral("pgBroadcast"));
  auto* g = new QGridLayout(this);
  lbStreams = new QListWidget(this);
  lbStreams->setObjectName(QStringLiteral("lbStreams"));
  auto* add = new QPushButton(QStringLiteral("Add"), this);
  add->setObjectName(QStringLiteral("btnStreamAdd"));
  auto* remove = new QPushButton(QStringLiteral("Remove"), this);
  remove->setObjectName(QStringLiteral("btnStreamRemove"));
  g->addWidget(lbStreams, 0, 0, 8, 2);
  g->addWidget(add, 8, 0);
  g->addWidget(remove, 8, 1);

  edLabel = Edit(this, "edStreamLabel");
  cbServer = new QComboBox(this);
  cbServer->setObjectName(QStringLiteral("cbStreamServer"));
  // TakeEdits casts the combo index straight to ServerType and ShowSelected casts it back, so the
  // order of these items has to match the enum's values.
  for (auto t : {broadcast::ServerType::Icecast2, broadcast::ServerType::Shoutcast1,
                 broadcast::ServerType::Shoutcast2})
    cbServer->addItem(QString::fromStdString(std::string(broadcast::ServerTypeName(t))));
  edHost = Edit(this, "edStreamHost");
  spPort = new QSpinBox(this);
  spPort->setObjectName(QStringLiteral("spStreamPort"));
  // An entry whose port lies outside 1..65535 is shown clamped. The clamped value reaches the
  // entry only on a later edit, because the clamp happens while showing_ is set.
  spPort->setRange(1, 65535);
  edMount = Edit(this, "edStreamMount");
  edUser = Edit(this, "edStreamUser");
  edPassword = Edit(this, "edStreamPassword");
  edPassword->setEchoMode(QLineEdit::Password);
  cbFormat = new QComboBox(this);
  cbFormat->setObjectName(QStringLiteral("cbStreamFormat"));
  // As with the server list, the item order must match StreamFormat's values, since the index is
  // cast to and from the enum.
  cbFormat->addItems({QStringLiteral("MP3"), QStringLiteral("Ogg Vorbis"), QStringLiteral("Opus")});
  spBitrate = new QSpinBox(this);
  spBitrate->setObjectName(QStringLiteral("spStreamBitrate"));
  spBitrate->setRange(broadcast::kMinBitrateKbps, broadcast::kMaxBitrateKbps);
  spBitrate->setSuffix(QStringLiteral(" kbit/s"));
  edName = Edit(this, "edStreamName");
  edDescription = Edit(this, "edStreamDescription");
  edGenre = Edit(this, "edStreamGenre");
  cbPublic = new QCheckBox(QStringLiteral("Listed in public directories"), this);
  cbPublic->setObjectName(QStringLiteral("cbStreamPublic"));
  cbEnabled = new QCheckBox(QStringLiteral("Streamed when AIR is pressed"), this);
  cbEnabled->setObjectName(QStringLiteral("cbStreamEnabled"));

  const std::pair<const char*, QWidget*> rows[] = {
      {"Name", edLabel},
      {"Server", cbServer},
      {"Host", edHost},
      {"Port", spPort},
      {"Mount", edMount},
      {"User", edUser},
      {"Password", edPassword},
      {"Format", cbFormat},
      {"Bit rate", spBitrate},
      {"Stream name", edName},
      {"Description", edDescription},
      {"Genre", edGenre},
  };
  int row = 0;
  // Each pair takes the next grid row, label in column 2 and field in column 3, so the order of
  // rows is the on-screen order.
  for (const auto& [label, field] : rows) {
    g->addWidget(new QLabel(QString::fromLatin1(label), this), row, 2);
    g->addWidget(field, row, 3);
    ++row;
  }
  // The two check boxes carry their own text and need no label, so they sit in column 3 alone.
  g->addWidget(cbPublic, row++, 3);
  g->addWidget(cbEnabled, row++, 3);
  edTemplate = Edit(this, "edStreamTemplate");
  edTemplate->setToolTip(QStringLiteral("$artist and $title are replaced"));
  spRetryMax = new QSpinBox(this);
  spRetryMax->setObjectName(QStringLiteral("spStreamRetryMax"));
  spRetryMax->setRange(1, 3600);
  spRetryMax->setSuffix(QStringLiteral(" s"));
  g->addWidget(new QLabel(QStringLiteral("Title sent"), this), row, 2);
  g->addWidget(edTemplate, row++, 3);
  g->addWidget(new QLabel(QStringLiteral("Longest pause between attempts"), this), row, 2);
  g->addWidget(spRetryMax, row++, 3);
  // Column 3 takes the spare width, and the empty row after the last one takes the spare height,
  // so the form stays packed at the top.
  g->setColumnStretch(3, 1);
  g->setRowStretch(row, 1);

  connect(add, &QPushButton::clicked, this, [this] { AddConnection(); });
  connect(remove, &QPushButton::clicked, this, [this] { RemoveConnection(); });
  // setCurrentRow inside Select emits this signal again, but Select returns at once because
  // selected_ already holds the index, so there is no loop.
  connect(lbStreams, &QListWidget::currentRowChanged, this, [this](int r) { Select(r); });
  // Every change goes into the entry at once, so that switching entries loses nothing.
  for (QLineEdit* e :
       {edLabel, edHost, edMount, edUser, edPassword, edName, edDescription, edGenre})
    connect(e, &QLineEdit::textEdited, this, [this] { TakeEdits(); });
  // Unlike textEdited, these signals also fire when ShowSelected sets the widgets. TakeEdits
  // therefore checks showing_; without it, refilling the form would write half-loaded values into
  // the entry.
  for (QComboBox* c : {cbServer, cbFormat})
    connect(c, &QComboBox::currentIndexChanged, this, [this] { TakeEdits(); });
  for (QSpinBox* s : {spPort, spBitrate})
    connect(s, &QSpinBox::valueChanged, this, [this] { TakeEdits(); });
  for (QCheckBox* c : {cbPublic, cbEnabled})
    connect(c, &QCheckBox::toggled, this, [this] { TakeEdits(); });
  ShowSelected();
}

// selected_ is reset before Select because Select ignores an unchanged index. If the old index was
// already 0, the form would otherwise keep showing the previous settings.
void BroadcastPage::Load(const IniFile& store) {
  settings_ = broadcast::LoadBroadcastSettings(store);
  edTemplate->setText(QString::fromStdString(settings_.metadataTemplate));
  spRetryMax->setValue(settings_.retryMaxSeconds);
  lbStreams->clear();
  for (const auto& c : settings_.connections) lbStreams->addItem(Caption(c));
  selected_ = -1;
  Select(settings_.connections.empty() ? -1 : 0);
}

// The new default entry is appended to both the vector and the list so their indexes stay equal,
// then selected. Once kMaxConnections entries exist, the click does nothing.
void BroadcastPage::AddConnection() {
  if (static_cast<int>(settings_.connections.size()) >= broadcast::kMaxConnections) return;
  settings_.connections.emplace_back();
  lbStreams->addItem(Caption(settings_.connections.back()));
  Select(static_cast<int>(settings_.connections.size()) - 1);
}

// The entry is removed from the vector before the list item, because takeItem can emit
// currentRowChanged and the Select that follows then reads the new vector. selected_ is cleared so
// the final Select always refreshes. For example, removing index 2 of three gives next = min(2, 1)
// = 1. Removing the only entry gives -1, which disables the form.
void BroadcastPage::RemoveConnection() {
  if (selected_ < 0) return;
  settings_.connections.erase(settings_.connections.begin() + selected_);
  delete lbStreams->takeItem(selected_);
  const int next = std::min<int>(selected_, static_cast<int>(settings_.connections.size()) - 1);
  selected_ = -1;
  Select(next);
}

void BroadcastPage::Select(int index) {
  if (index == selected_) return;
  selected_ = index;
  if (lbStreams->currentRow() != index) lbStreams->setCurrentRow(index);
  ShowSelected();
}

// With no selection, a default-constructed entry fills the fields so that no stale values stay
// visible. showing_ is held around the setters because each of them can emit a change signal
// connected to TakeEdits.
void BroadcastPage::ShowSelected() {
  showing_ = true;
  const bool any = selected_ >= 0;
  const broadcast::ConnectionSettings c =
      any ? settings_.connections[static_cast<size_t>(selected_)] : broadcast::ConnectionSettings{};
  for (QWidget* w : std::initializer_list<QWidget*>{edLabel, cbServer, edHost, spPort, edMount,
                                                    edUser, edPassword, cbFormat, spBitrate, edName,
                                                    edDescription, edGenre, cbPublic, cbEnabled})
    w->setEnabled(any);
  edLabel->setText(QString::fromStdString(c.label));
  cbServer->setCurrentIndex(static_cast<int>(c.server));
  edHost->setText(QString::fromStdString(c.host));
  spPort->setValue(c.port);
  edMount->setText(QString::fromStdString(c.mount));
  edUser->setText(QString::fromStdString(c.user));
  edPassword->setText(QString::fromStdString(c.password));
  cbFormat->setCurrentIndex(static_cast<int>(c.format));
  spBitrate->setValue(c.bitrateKbps);
  edName->setText(QString::fromStdString(c.streamName));
  edDescription->setText(QString::fromStdString(c.description));
  edGenre->setText(QString::fromStdString(c.genre));
  cbPublic->setChecked(c.isPublic);
  cbEnabled->setChecked(c.enabled);
  showing_ = false;
}

// Every field is copied back, not just the one that changed. Host and mount are trimmed and the
// other texts are kept as typed. The combo indexes become enum values by a plain cast.
void BroadcastPage::TakeEdits() {
  if (showing_ || selected_ < 0) return;
  broadcast::ConnectionSettings& c = settings_.connections[static_cast<size_t>(selected_)];
  c.label = edLabel->text().toStdString();
  c.server = static_cast<broadcast::ServerType>(cbServer->currentIndex());
  c.host = edHost->text().trimmed().toStdString();
  c.port = spPort->value();
  c.mount = edMount->text().trimmed().toStdString();
  c.user = edUser->text().toStdString();
  c.password = edPassword->text().toStdString();
  c.format = static_cast<broadcast::StreamFormat>(cbFormat->currentIndex());
  c.bitrateKbps = spBitrate->value();
  c.streamName = edName->text().toStdString();
  c.description = edDescription->text().toStdString();
  c.genre = edGenre->text().toStdString();
  c.isPublic = cbPublic->isChecked();
  c.enabled = cbEnabled->isChecked();
  if (QListWidgetItem* item = lbStreams->item(selected_)) item->setText(Caption(c));
}

// Only enabled entries block a save, and a disabled entry with errors is skipped. The first
// enabled entry that Validate rejects is selected so the form shows it, and its message is
// returned.
QString BroadcastPage::Check() {
  for (size_t i = 0; i < settings_.connections.size(); ++i) {
    const std::string bad = broadcast::Validate(settings_.connections[i]);
    if (bad.empty() || !settings_.connections[i].enabled) continue;
    Select(static_cast<int>(i));
    return QString::fromStdString(bad);
  }
  return {};
}

// This works on a copy, so the page-wide template and retry pause go into what is written without
// changing settings_. It returns SaveBroadcastSettings' message, which is empty on success.
std::string BroadcastPage::Save(IniFile& store) const {
  broadcast::BroadcastSettings s = settings_;
  s.metadataTemplate = edTemplate->text().toStdString();
  s.retryMaxSeconds = spRetryMax->value();
  return broadcast::SaveBroadcastSettings(store, s);
}

}  // namespace vx
