// The track info window: facts, lock, tempo by tapping, closing.
#include "trackinfo/trackinfo.h"
#include "trackinfo/info_widgets.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QTimer>
#include <algorithm>
#include <cmath>

#include "config/settings_keys.h"
#include "controls/dialogs.h"
#include "deck/player.h"
#include "library/group_file.h"
#include "platform/keyboard.h"
#include "platform/settings_store.h"
#include "platform/ui_thread.h"
#include "trackdata/mp3info.h"

namespace vx {

using info::Button;
using info::Label;

// Flashed by the constructor when the record refuses to save a newly given track id. From then on
// the window treats the track as read-only.
const char* const TfrmInfo::kReadOnlyText = "Track locked by another user, is read only";

namespace {

using namespace std::chrono_literals;

// Rounds with the current floating-point rounding mode, which is to nearest with ties to even by
// default. So 2.5 gives 2 and 3.5 gives 4.
int Nearest(double v) {
  return static_cast<int>(std::nearbyint(v));
}

// Used for the fact fields: 30 characters for the texts, 4 for the year and 5 for the id.
QLineEdit* Edit(QWidget* parent, int maxLength, const QRect& r) {
  auto* e = new QLineEdit(parent);
  e->setMaxLength(maxLength);
  e->setGeometry(r);
  return e;
}

QLabel* Caption(QWidget* parent, const QString& text, const QRect& r) {
  auto* l = new QLabel(text, parent);
  l->setGeometry(r);
  return l;
}

// The metronome click: a short 2 kHz burst that dies away, 16-bit mono at 22050 Hz.
void MakeClick(uint8_t* out, int bytes) {
  // Two bytes per sample. An odd byte count leaves the last byte as it was; the constructor
  // zero-fills the whole buffer before calling this.
  const int samples = bytes / 2;
  for (int i = 0; i < samples; ++i) {
    const double t = i / 22050.0;
    // The exp(-45 t) envelope leaves about 1% of the 24000 peak after 0.1 s (exp(-4.5) ≈ 0.011,
    // about 266). A 2 kHz sine at 22050 Hz takes about 11 samples per cycle.
    const double v = 24000.0 * std::exp(-t * 45.0) * std::sin(2 * M_PI * 2000.0 * t);
    // |v| never exceeds 24000, so the value fits int16_t unchanged.
    const auto s = static_cast<int16_t>(Nearest(v));
    // Little-endian, low byte first: s = -2 is written as 0xFE, 0xFF.
    out[2 * i] = static_cast<uint8_t>(s & 0xFF);
    out[2 * i + 1] = static_cast<uint8_t>((s >> 8) & 0xFF);
  }
}

}  // namespace

// Takes over the deck's stream for the life of the window: its events come here until the
// destructor hands them back to the deck. The numbered steps depend on their order. Step 4 fills
// widgets built in step 2, step 6 may overwrite the id text that step 4 wrote, and step 8 shows
// the current state only once every widget exists.
TfrmInfo::TfrmInfo(TfrmPlayer& deck, DeckHost& host, QWidget* parent)
    : QWidget(parent), deck_(deck), host_(host), sound_(deck.Stream()) {
  // 1. The deck's displays stop following the stream.
  sound_->OnStateChange = [this](uint16_t s) { ShowInfoState(s); };
  // From here on, ShowInfoState and ShowInfoTime drive the window's displays instead of the
  // deck's.
  sound_->OnTime = [this](int m, int s, int h, int p) { ShowInfoTime(m, s, h, p); };

  // 2. The panels.
  resize(396, 198);
  pnlInfo = new Panel(this);
  pnlInfo->setGeometry(0, 0, 396, 198);
  pnlTrackinfo = new Panel(pnlInfo);
  pnlTrackinfo->setGeometry(0, 0, 396, 198);
  // The cue panel lies exactly over the track panel and starts hidden. CuePanelShown tests its
  // hidden flag, and almost every handler below uses that to choose which panel's controls to
  // touch.
  pnlCueinfo = new Panel(pnlInfo);
  pnlCueinfo->setGeometry(0, 0, 396, 198);
  pnlCueinfo->hide();
  BuildTrackPanel();
  BuildCuePanel();
  // Created disabled. Each tap restarts it (disable then enable), so TimerTimer fires three
  // seconds after the last tap and ends the measurement.
  Timer = std::make_unique<UiTimer>([this] { TimerTimer(); }, 3000ms);
  Timer->setEnabled(false);

  // 3. The sampler and the click.
  sampler_ = std::make_unique<TVxSampler>(sound_->MainDevice, sound_->MonitorDevice);
  // Changes of any sampler slot are passed on to SlotChange. Slot 1 carries the metronome click.
  sampler_->OnChange = [this](int slot, uint8_t state) { SlotChange(slot, state); };
  // The buffer is zero-filled to its full size before the click is written into its first
  // kClickBytes. The rest is silence, which is what lets a long tick loop cover a whole slow beat.
  clickBuffer_.assign(kClickBufferBytes, 0);
  MakeClick(clickBuffer_.data(), kClickBytes);

  // 4. and 5.
  btnResetinfoClick(btnResetinfo);
  const TWaveFormat* f = sound_->Source.WaveFormat();
  // Forty sample frames per spin step; with no format known, 4 bytes per frame is assumed, which
  // gives 160. std::max keeps a zero blockAlign from giving a zero increment.
  const int step = std::max(1, (f ? f->blockAlign : 4) * 40);
  spinStagepos1->SetIncrement(step);
  spinStagepos2->SetIncrement(step);

  // 6. The track's identification number.
  TVXMP3Info& info = sound_->Info;
  // An id of 0 means the track has none yet. The next free number comes from the settings and is
  // counted up only after Save succeeds, so a failed save uses no number.
  if (info.TrackId == 0) {
    SettingsStore& settings = host_.Settings();
    const int next = settings.ReadInteger(kGeneral, kTrackIdNo, kTrackIdNoDefault);
    info.TrackId = next;
    if (info.Save()) {
      edId->setText(QString::number(next));
      settings.WriteInteger(kGeneral, kTrackIdNo, next + 1);
    } else {
      // On a failed save the record's id is put back to 0. readOnly_ then stops the close button
      // from writing facts, stops Reset from overwriting the "-----" id, and makes the destructor
      // skip the group files.
      info.TrackId = 0;
      readOnly_ = true;
      host_.FlashMessage(QString::fromLatin1(kReadOnlyText));
      edId->setText(QStringLiteral("-----"));
      edId->setReadOnly(true);
    }
  }

  // 7. The other deck's info button, the marker of this deck.
  const bool deckA = deck_.IsDeckA();
  // The other deck's info button stays off while this window is open; the destructor turns it on
  // again. OtherDeck may return null.
  if (TfrmPlayer* other = host_.OtherDeck(deck_)) other->playerbtnInfo->SetEnabled(false);
  // The A and B markers share one place on each panel, so exactly one of them shows.
  infoPlayerA->setVisible(deckA);
  cueinfoPlayerA->setVisible(deckA);
  infoPlayerB->setVisible(!deckA);
  cueinfoPlayerB->setVisible(!deckA);

  // 8. The keys; the progress bars of both panels.
  qApp->installEventFilter(this);
  for (LedGauge* bar : {ledProgress, ledProgress2}) WireProgress(bar);
  // Paints the buttons and status text for the state the stream is already in.
  ShowInfoState(sound_->GetState());
}

TfrmInfo::~TfrmInfo() {
  // The key filter and the timer go first, so no key or time-out reaches the window while it is
  // being taken apart.
  qApp->removeEventFilter(this);
  Timer.reset();
  // 1. The deck's fields from the record.
  const TVXMP3Info& info = sound_->Info;
  std::string bpm;
  info.BpmStr(bpm);
  deck_.lblBpm->SetCaption(QStringLiteral("BPM:") + QString::fromStdString(bpm));
  // The record keeps BPM in hundredths: 12050 becomes 120.5.
  deck_.SetBaseBpm(info.Bpm * 0.01);
  deck_.lblTrackname->SetCaption(QString::fromStdString(info.Title));
  deck_.lblTrackname2->SetCaption(QString::fromStdString(info.Artist));
  const int cue = sound_->GetCueNr();
  // Shows the current cue as number, colon and name, e.g. "3:Intro".
  deck_.lblCueName->SetCaption(QString::number(cue) + QLatin1Char(':') +
                               QString::fromStdString(info.Stage(cue).Name));
  // 2. Sampler and click freed, the events back to the deck.
  sampler_.reset();
  clickBuffer_.clear();
  TfrmPlayer* deck = &deck_;
  sound_->OnStateChange = [deck](uint16_t s) { deck->ShowState(s); };
  sound_->OnTime = [deck](int m, int s, int h, int p) { deck->ShowElapsed(m, s, h, p); };
  // 3. The info buttons.
  // (A deck without a track keeps its info button disabled: there is nothing to show.)
  for (TfrmPlayer* d : {&deck_, host_.OtherDeck(deck_)}) {
    // A deck that is playing keeps its info button disabled too.
    if (d && (d->State() & stLoaded) && !(d->State() & stPlaying))
      d->playerbtnInfo->SetEnabled(true);
  }
  // This deck's info button is shown up again.
  deck_.playerbtnInfo->SetDown(false);
  // 4. The library.
  if (!readOnly_) UpdateGroupFiles();
  // The state is repainted through the handler just given back to the deck.
  deck_.ShowState(sound_->GetState());
}

// Only buttons get the click handler. Every control gets mouse down and up, which
// btnControlMouseDown and btnControlMouseUp sort by tag.
void TfrmInfo::Wire(Control* c) {
  if (auto* b = qobject_cast<ButtonBase*>(c)) {
    connect(b, &Control::OnClick, this, [this](Control* s) { btnControlClick(s); });
  }
  connect(c, &Control::OnMouseDown, this,
          [this](Control* s, MouseButton b, ShiftState sh, int x, int y) {
            btnControlMouseDown(s, b, sh, x, y);
          });
  connect(c, &Control::OnMouseUp, this,
          [this](Control* s, MouseButton b, ShiftState sh, int x, int y) {
            btnControlMouseUp(s, b, sh, x, y);
          });
}

// Left column: a caption at x 4 and an edit at x 64 in rows 20 pixels apart. The right column
// starts at x 214.
void TfrmInfo::BuildTrackPanel() {
  QWidget* p = pnlTrackinfo;
  const int lx = 4, ex = 64, ew = 142;
  Caption(p, QStringLiteral("Title"), {lx, 4, 60, 18});
  edSongname = Edit(p, 30, {ex, 4, ew, 18});
  Caption(p, QStringLiteral("Artist"), {lx, 24, 60, 18});
  edArtist = Edit(p, 30, {ex, 24, ew, 18});
  Caption(p, QStringLiteral("Album"), {lx, 44, 60, 18});
  edAlbum = Edit(p, 30, {ex, 44, ew, 18});
  Caption(p, QStringLiteral("Comment"), {lx, 64, 60, 18});
  edComment = Edit(p, 30, {ex, 64, ew, 18});
  Caption(p, QStringLiteral("Version"), {lx, 84, 60, 18});
  edVersion = Edit(p, 30, {ex, 84, ew, 18});
  Caption(p, QStringLiteral("Year"), {lx, 104, 60, 18});
  edYear = Edit(p, 4, {ex, 104, 40, 18});
  cbCategory = new QComboBox(p);
  cbCategory->setGeometry(ex + 44, 104, ew - 44, 18);
  // The combo's index is the genre number: infobtnInfoClick stores it as info.Category.
  for (std::string_view g : kGenres) cbCategory->addItem(QString::fromLatin1(g.data(), g.size()));
  Caption(p, QStringLiteral("BPM"), {lx, 124, 60, 18});
  edBpm = new QLineEdit(p);
  // Three optional digits, a fixed point and one optional digit, with blank positions shown as
  // spaces. ParseBpm relies on that shape.
  edBpm->setInputMask(QStringLiteral("999.9; "));
  edBpm->setGeometry(ex, 124, 48, 18);
  Caption(p, QStringLiteral("Id"), {ex + 54, 124, 14, 18});
  edId = Edit(p, 5, {ex + 70, 124, 44, 18});
  edId->setText(QStringLiteral("00000"));
  cbLocked = new QCheckBox(QStringLiteral("Locked"), p);
  cbLocked->setGeometry(lx, 144, 80, 18);
  infobtnInfo =
      Button(p, QStringLiteral("Close"), 0, QStringLiteral("Close trackinfo"), {lx, 170, 60, 22});
  // The Close button is shown down while the window is open. ShowInfoState puts it down again
  // whenever the deck stops or closes.
  infobtnInfo->SetGroupIndex(101);
  infobtnInfo->SetAllowAllUp(true);
  infobtnInfo->SetDown(true);
  connect(infobtnInfo, &Control::OnClick, this, [this](Control* s) { infobtnInfoClick(s); });
  btnCues =
      Button(p, QStringLiteral("Cues"), 0, QStringLiteral("Show cueinfo"), {lx + 64, 170, 60, 22});
  btnCues->SetGroupIndex(103);
  btnCues->SetAllowAllUp(true);
  connect(btnCues, &Control::OnClick, this, [this](Control* s) { btnCuesClick(s); });
  btnResetinfo = Button(p, QStringLiteral("Reset"), 0, QStringLiteral("Reset information"),
                        {lx + 128, 170, 60, 22});
  connect(btnResetinfo, &Control::OnClick, this, [this](Control* s) { btnResetinfoClick(s); });
  infoPlayerA = Label(p, QStringLiteral("A"), {lx + 192, 170, 14, 22});
  // Same rectangle as infoPlayerA; the constructor shows only one of the two.
  infoPlayerB = Label(p, QStringLiteral("B"), {lx + 192, 170, 14, 22});

  // Right column: deck status and transport, the tempo measurement.
  const int rx = 214;
  pnlStatus = Label(p, QStringLiteral("STOPPED"), {rx, 4, 178, 18});
  pnlStatus->SetFramed(true);
  ledProgress = new LedGauge(p);
  ledProgress->setGeometry(rx, 26, 178, 10);
  // Tags 3 and 5 pick the seek direction in the mouse handlers. Stop and Play (tags 1 and 2) are
  // told apart by pointer in btnControlClick.
  btnFastRew = Button(p, QString(), 3, QStringLiteral("Fast reverse"), {rx, 40, 42, 22});
  btnFastRew->SetGlyph(Glyph::SeekRev);
  btnStop = Button(p, QString(), 1, QStringLiteral("Stop"), {rx + 45, 40, 42, 22});
  btnStop->SetGlyph(Glyph::Stop);
  btnControl = Button(p, QString(), 2, QStringLiteral("Play"), {rx + 90, 40, 42, 22});
  btnControl->SetGlyph(Glyph::Play);
  btnFastFwd = Button(p, QString(), 5, QStringLiteral("Fast forward"), {rx + 135, 40, 42, 22});
  btnFastFwd->SetGlyph(Glyph::SeekFwd);
  const int dx = rx, dy = 68;
  D100 = new LedDigit(p);
  D10 = new LedDigit(p);
  D1 = new LedDigit(p);
  DPeriod = new LedDigit(p);
  D01 = new LedDigit(p);
  int x = dx;
  // Digits are 22 wide at a 24-pixel pitch and the point is 10 wide, so x ends 106 pixels right of
  // dx. The spin button goes 4 pixels after that.
  for (LedDigit* d : {D100, D10, D1, DPeriod, D01}) {
    d->setGeometry(x, dy, d == DPeriod ? 10 : 22, 34);
    x += d == DPeriod ? 10 : 24;
  }
  DPeriod->SetChar(QLatin1Char(' '));
  DPeriod->SetPoint(true);
  spinBpm = new SpinButton(p);
  // Pitch units of 0.01%: spinBpmChange makes ±5000 mean ±50% of the measured tempo, and each step
  // of 5 means 0.05%.
  spinBpm->SetRange(-5000, 5000);
  spinBpm->SetIncrement(5);
  spinBpm->SetHint(QStringLiteral("Change bpm"));
  spinBpm->setGeometry(x + 4, dy, 16, 34);
  connect(spinBpm, &SpinButton::OnChange, this, [this](Control* s) { spinBpmChange(s); });
  pnlBpmStat = Label(p, QStringLiteral("OFF"), {rx, 106, 178, 18});
  pnlBpmStat->SetFramed(true);
  // Not passed to Wire: its own handler fires on the left mouse button going down, so a tap counts
  // at the press, not the release.
  btnTriggBpm = Button(p, QStringLiteral("TAP"), 300, QStringLiteral("Click for each beat"),
                       {rx, 130, 178, 30});
  btnBBenddn = Button(p, QString(), 7, QStringLiteral("Bend down"), {rx, 166, 56, 24});
  btnBBenddn->SetGlyph(Glyph::Minus);
  // HOLD shares tag 1 with Stop, so the mouse handlers also check the pointer. Tags 7 and 8 bend
  // the click down and up.
  btnHold = Button(p, QStringLiteral("HOLD"), 1, QStringLiteral("Hold"), {rx + 61, 166, 56, 24});
  btnBBendup = Button(p, QString(), 8, QStringLiteral("Bend up"), {rx + 122, 166, 56, 24});
  btnBBendup->SetGlyph(Glyph::Plus);
  for (Control* c : std::initializer_list<Control*>{btnFastRew, btnStop, btnControl, btnFastFwd,
                                                    btnBBenddn, btnHold, btnBBendup})
    Wire(c);
  connect(btnTriggBpm, &Control::OnMouseDown, this,
          [this](Control* s, MouseButton b, ShiftState, int, int) {
            if (b == MouseButton::Left) btnTriggBpmClick(s);
          });
  // The tempo controls stay off and the digits show dashes until a measurement completes.
  EnableBpmControls(false);
}

// ---------------------------------------------------------------------------------------------
// Facts

int TfrmInfo::ParseBpm(const QString& text) {
  // Takes the edBpm display text in the "999.9" shape and returns hundredths of BPM. "120.5"
  // becomes "1205" once the point at index 3 is removed, which gives 12050. " 98.0" becomes
  // "098.0" and then "0980", which gives 9800. Text that is not a number gives 0.
  QString t = text;
  t.replace(QLatin1Char(' '), QLatin1Char('0'));
  if (t.size() >= 4) t.remove(3, 1);
  bool ok = false;
  const int v = t.toInt(&ok);
  return ok ? v * 10 : 0;
}

QString TfrmInfo::FactField(QLineEdit* e) const {
  return e->text();
}

void TfrmInfo::btnResetinfoClick(Control*) {
  const TVXMP3Info& info = sound_->Info;
  auto text = [](const std::string& s) { return QString::fromStdString(s); };
  // An empty title or artist in the record falls back to what the deck's labels show.
  edSongname->setText(info.Title.empty() ? deck_.lblTrackname->Caption() : text(info.Title));
  edArtist->setText(info.Artist.empty() ? deck_.lblTrackname2->Caption() : text(info.Artist));
  if (info.Bpm != 0) {
    std::string bpm;
    info.BpmStr(bpm);
    // Cut to five characters, the width of the "999.9" mask.
    edBpm->setText(text(bpm).left(5));
  } else {
    // Skips the four-character "BPM:" prefix that the destructor writes into the deck's label.
    // Spaces become zeros so the text fits the mask.
    edBpm->setText(deck_.lblBpm->Caption().mid(4, 5).replace(QLatin1Char(' '), QLatin1Char('0')));
  }
  edAlbum->setText(text(info.Album));
  edYear->setText(text(info.Year));
  edVersion->setText(text(info.Version));
  edComment->setText(text(info.Comment));
  // Clamped, so an out-of-range category in the record still selects a valid genre.
  cbCategory->setCurrentIndex(std::clamp<int>(info.Category, 0, kGenreCount - 1));
  if (!readOnly_) edId->setText(QString::number(info.TrackId));
  cbLocked->setChecked(info.GetLocked(ifLocked));
}

void TfrmInfo::infobtnInfoClick(Control*) {
  // closed_ makes a second close, by key 83 or by the button, do nothing.
  if (closed_) return;
  // 1. The facts into the record, unless the track is read-only.
  if (!readOnly_) {
    TVXMP3Info& info = sound_->Info;
    info.SetText(ifTitle, edSongname->text().toStdString());
    info.SetText(ifArtist, edArtist->text().toStdString());
    info.SetText(ifAlbum, edAlbum->text().toStdString());
    info.SetText(ifYear, edYear->text().toStdString());
    info.SetText(ifVersion, edVersion->text().toStdString());
    info.SetText(ifComment, edComment->text().toStdString());
    info.Category = std::max(0, cbCategory->currentIndex());
    // displayText keeps blank mask positions as spaces, which ParseBpm turns into zeros.
    info.Bpm = ParseBpm(edBpm->displayText());
    // Text that is not a number gives id 0.
    info.TrackId = edId->text().trimmed().toInt();
    info.SetLocked(ifLocked, cbLocked->isChecked());
    info.Save();
    deck_.ShowLoopMarks();
  }
  // 2. Back to the start of the track, prefilled (stop rewinds a stopped stream too).
  RunLocked([this] {
    if (!(sound_->GetState() & stClosed)) sound_->stop();
  });
  // For example, 245 seconds show as 4:05.
  const int len = sound_->LengthSec();
  deck_.ledMin1->SetValue(len / 60);
  deck_.ledSec1->SetValue(len % 60);
  deck_.ledMSec1->SetValue(0);
  deck_.ledProgress->SetPosition(0);
  deck_.lblStatus->SetCaption(QStringLiteral("STOPPED "));
  // 3.
  ProcessMessages();
  CloseWindow();
}

void TfrmInfo::CloseWindow() {
  // Once set, the state, time, key and close handlers ignore everything. The window is only hidden
  // here; OnClosed lets the owner act.
  closed_ = true;
  hide();
  if (OnClosed) OnClosed();
}

// Every entry of every group file whose "Id=" names this track gets the new facts; the part of
// the entry from its first '|' on (file, folder, volume) stays byte for byte.
void TfrmInfo::UpdateGroupFiles() {
  // The id is taken from the edit box. An empty box touches no group file.
  const QString id = edId->text().trimmed();
  if (id.isEmpty()) return;
  const TVXMP3Info& info = sound_->Info;
  std::string bpm;
  info.BpmStr(bpm);
  // Builds "<bpm>;<artist>;<title>;<version>;<comment>;Id=<n>;", which replaces everything before
  // the entry's first '|'.
  const std::string facts = bpm + ";" + info.Artist + ";" + info.Title + ";" + info.Version + ";" +
                            info.Comment + ";Id=" + std::to_string(info.TrackId) + ";";
  SettingsStore& settings = host_.Settings();
  for (const QString& group : ReadGroupNames(settings)) {
    IniFile file(GroupFilePath(settings, group));
    for (const std::string& section : file.ReadSections()) {
      // Keys Track0, Track1 and so on are read until the first missing one, so a gap in the
      // numbering ends the section.
      for (int n = 0;; ++n) {
        const std::string key = "Track" + std::to_string(n);
        if (!file.ValueExists(section, key)) break;
        const std::string entry = file.ReadString(section, key, "");
        const size_t at = entry.find("Id=");
        const size_t bar = entry.find('|');
        // "Id=" must come before the first '|', and its value must end at a ';' that also lies
        // before the bar. Other entries are left alone.
        if (at == std::string::npos || bar == std::string::npos || at > bar) continue;
        const size_t end = entry.find(';', at);
        if (end == std::string::npos || end > bar) continue;
        // The text between "Id=" and ';', e.g. " 42", is trimmed and compared with the id text,
        // e.g. "42".
        if (QString::fromStdString(entry.substr(at + 3, end - at - 3)).trimmed() != id) continue;
        // entry.substr(bar) starts at the '|', so the file, folder and volume part is kept
        // unchanged.
        file.WriteString(section, key, facts + entry.substr(bar));
      }
    }
  }
}

// ---------------------------------------------------------------------------------------------
// Stream events

bool TfrmInfo::CuePanelShown() const {
  return !pnlCueinfo->isHidden();
}

// The state bits can combine, and later checks overwrite the text: stopped wins over closed. While
// seeking, the play branch is skipped, so stPlaying|stSeekFwd shows only "SEEKFWD " and leaves the
// buttons as they were.
void TfrmInfo::ShowInfoState(uint16_t s) {
  if (closed_) return;
  const bool cue = CuePanelShown();
  QString text;
  if (s & stClosed) text = QStringLiteral("CLOSED ");
  if (s & stStopped) {
    text = QStringLiteral("STOPPED ");
    btnControl->SetEnabled(true);
  }
  if ((s & stPlaying) && !(s & (stSeekFwd | stSeekRev))) {
    text = QStringLiteral("PLAYING ");
    if (!cue) {
      btnControl->SetEnabled(false);
      infobtnInfo->SetEnabled(false);
      btnCues->SetEnabled(false);
      btnStop->SetEnabled(true);
      btnFastFwd->SetEnabled(true);
      btnFastRew->SetEnabled(true);
    } else {
      for (Control* c : std::initializer_list<Control*>{btnExitCues, btnControl2, spinZoom1,
                                                        spinZoom2, spinStagepos1, spinStagepos2,
                                                        btnResetcueinfo, spinCueNr})
        c->SetEnabled(false);
      btnStop2->SetEnabled(true);
      btnFastFwd2->SetEnabled(true);
      btnFastrew2->SetEnabled(true);
    }
  }
  if (s & (stStopped | stClosed)) {
    (cue ? ledProgress2 : ledProgress)->SetPosition(0);
    if (!cue) {
      infobtnInfo->SetEnabled(true);
      infobtnInfo->SetDown(true);
      btnCues->SetEnabled(true);
      btnControl->SetEnabled(true);
      btnStop->SetEnabled(false);
      btnFastFwd->SetEnabled(false);
      btnFastRew->SetEnabled(false);
      // If the deck stops while the click is still looping, the tempo on the digits becomes the
      // BPM field.
      if (sampler_ && (sampler_->GetState(1) & ssPlaying)) TakeTempo();
    } else {
      btnControl2->SetEnabled(true);
      btnStop2->SetEnabled(false);
      btnFastFwd2->SetEnabled(false);
      btnFastrew2->SetEnabled(false);
      spinStagepos1->SetEnabled(spinStagepos1->Value() != 0);
      spinZoom1->SetEnabled(spinStagepos1->Value() != 0);
      spinStagepos2->SetEnabled(spinStagepos2->Value() != 0);
      spinZoom2->SetEnabled(spinStagepos2->Value() != 0);
      // The cue panel's exit and cue controls return only when the click is not playing.
      if (!(sampler_ && (sampler_->GetState(1) & ssPlaying))) {
        btnExitCues->SetEnabled(true);
        btnExitCues->SetDown(true);
        btnResetcueinfo->SetEnabled(true);
        spinCueNr->SetEnabled(true);
      }
    }
  }
  if (s & stBending) text += QStringLiteral("BEND");
  if (s & stSeekRev) text += QStringLiteral("SEEKREV ");
  if (s & stSeekFwd) text += QStringLiteral("SEEKFWD ");
  if (s & stBusy) text += QStringLiteral("BUSY");
  (cue ? pnlStatus2 : pnlStatus)->SetCaption(text);
  // The split cursor marks the states in which WireProgress accepts a drag.
  const Qt::CursorShape cursor =
      (s & (stPlaying | stStopped)) ? Qt::SplitHCursor : Qt::ForbiddenCursor;
  ledProgress->setCursor(cursor);
  ledProgress2->setCursor(cursor);
}

void TfrmInfo::ShowInfoTime(int, int, int, int Percent) {
  // While a bar is being dragged, time events do not move it, so the drag position is not
  // overwritten.
  if (closed_ || Tracking) return;
  (CuePanelShown() ? ledProgress2 : ledProgress)->SetPosition(Percent);
}

// Dragging a progress bar (left button alone, deck playing or stopped, not paused) shows
// "TRACKING..." and jumps there on release; a refused jump puts the bar back to 0.
void TfrmInfo::WireProgress(LedGauge* bar) {
  connect(bar, &Control::OnMouseDown, this,
          [this](Control*, MouseButton b, ShiftState sh, int, int) {
            // Tracking is set again on every press, and it is true only for the plain left button
            // on a stream that is playing or stopped but not paused.
            const uint16_t s = sound_->GetState();
            Tracking = b == MouseButton::Left && sh.LeftAlone() && !(s & stPaused) &&
                       (s & (stPlaying | stStopped));
          });
  connect(bar, &Control::OnMouseMove, this, [this, bar](Control*, ShiftState, int x, int) {
    if (!Tracking) return;
    LedLabel* status = CuePanelShown() ? pnlStatus2 : pnlStatus;
    if (!status->Caption().contains(QStringLiteral("TRACKING")))
      status->SetCaption(QStringLiteral("TRACKING..."));
    // Clamped, so dragging outside the bar pins it at 0 or 100.
    bar->SetPosition(std::clamp(bar->PercentAt(x), 0, 100));
  });
  connect(bar, &Control::OnMouseUp, this,
          [this, bar](Control*, MouseButton, ShiftState, int x, int) {
            if (!Tracking) return;
            Tracking = false;
            const int percent = std::clamp(bar->PercentAt(x), 0, 100);
            RunLocked([this, bar, percent] {
              // A refused jump sets the bar back to 0 and repaints the state, which replaces the
              // "TRACKING..." caption.
              if (!sound_->posplay(percent)) {
                bar->SetPosition(0);
                ShowInfoState(sound_->GetState());
              }
            });
          });
}

// Never waits for the stream's lock on the UI thread. If the lock is busy, it retries the same
// command from a 1 ms single-shot timer, again and again until the lock is free. The QPointer
// drops the command if the window is gone by then.
void TfrmInfo::RunLocked(std::function<void()> cmd) {
  std::unique_lock lock(sound_->Lock, std::try_to_lock);
  if (!lock.owns_lock()) {
    QPointer<TfrmInfo> self(this);
    QTimer::singleShot(1, this, [self, cmd = std::move(cmd)]() mutable {
      if (self) self->RunLocked(std::move(cmd));
    });
    return;
  }
  cmd();
}

// ---------------------------------------------------------------------------------------------
// Tempo by tapping

void TfrmInfo::ShowDigits(int tenths) {
  // The value is in tenths of BPM: 1205 shows 1, 2, 0 and 5, that is "120.5". Negative values show
  // 0 and anything over 9999 shows 999.9.
  tenths = std::clamp(tenths, 0, 9999);
  D100->SetValue(tenths / 1000);
  D10->SetValue(tenths / 100 % 10);
  D1->SetValue(tenths / 10 % 10);
  D01->SetValue(tenths % 10);
}

QString TfrmInfo::DigitsText() const {
  // The same "ddd.d" shape as the edBpm mask, so TakeTempo can copy it straight in.
  return QString(D100->Char()) + D10->Char() + D1->Char() + QLatin1Char('.') + D01->Char();
}

void TfrmInfo::EnableBpmControls(bool On) {
  // Does nothing while the cue panel is shown, so the tempo controls keep their state.
  if (CuePanelShown()) return;
  for (Control* c : std::initializer_list<Control*>{btnHold, btnBBendup, btnBBenddn, spinBpm})
    c->SetEnabled(On);
  if (On) {
    ShowDigits(IntervalBpm);
  } else {
    for (LedDigit* d : {D100, D10, D1, D01}) d->SetChar(QLatin1Char('-'));
  }
}

void TfrmInfo::ReapplyMixer() {
  host_.ApplyMixControl(MixControl::sliderMixPlayerA);
  host_.ApplyMixControl(MixControl::sliderMixPlayerB);
  host_.ApplyMixControl(MixControl::MonitorVolume);
  // Sends both deck sliders, the monitor volume and this deck's cue switch through the host again.
  // The tap and time-out paths call this after loading a click sample.
  host_.ApplyMixControl(deck_.IsDeckA() ? MixControl::swCue1 : MixControl::swCue2);
}

void TfrmInfo::btnTriggBpmClick(Control*) {
  // Taps count only while the deck plays, and not while the caption says "(wait)", i.e. between a
  // completed measurement and the time-out.
  if (!(sound_->GetState() & stPlaying) || pnlBpmStat->Caption().contains(QStringLiteral("(wait)")))
    return;
  const Clock::Duration now = Clock::current().now();
  if (HaveLastTap) {
    // Only seconds and milliseconds of the interval count: taps are never a minute apart, the
    // time-out ends a measurement after three seconds.
    const auto ms = static_cast<int>(
        std::chrono::duration_cast<std::chrono::milliseconds>(now - LastTap).count() % 60000);
    // A bouncing button gives taps a few milliseconds apart: their tempo is capped where the
    // tenths of BPM still fit, rather than wrapping round to a negative tempo.
    IntervalBpm = static_cast<int16_t>(ms == 0 ? 60 : std::min(600000 / ms, 32767));
    TapSum += IntervalBpm;
    // TapCount counts intervals, so the tenth interval (the eleventh tap) completes a measurement,
    // and the count wraps to 0.
    if (TapCount + 1 >= 10) Complete = true;
    TapCount = (TapCount + 1) % 10;
    // TapSum holds ten readings in tenths, so a tenth of it is their mean: ten intervals of 500 ms
    // give 12000, which shows as 120.0.
    if (Complete) ShowDigits(Nearest(TapSum * 0.1));
  } else {
    // The first tap only sets the starting time. It clears the sum, stops the click, blanks the
    // digits and zeroes the spin.
    TapSum = 0;
    sampler_->Stop(1);
    EnableBpmControls(false);
    spinBpm->SetValue(0);
  }
  LastTap = now;
  HaveLastTap = true;
  if (!Complete) {
    // Shows the intervals still needed and the latest reading, e.g. "TIMING(9) 120.0" after the
    // first interval.
    pnlBpmStat->SetCaption(QStringLiteral("TIMING(") + QString::number(10 - TapCount) +
                           QStringLiteral(") ") + QString::number(IntervalBpm * 0.1, 'f', 1));
  }
  if (Complete && !TickArmed) {
    pnlBpmStat->SetCaption(QStringLiteral("TICKING (wait)"));
    // One beat of the click; below 30 BPM a beat would outlast the click buffer, so the loop
    // then holds the whole buffer (two seconds) and clicks at 30 BPM.
    int length = Nearest((600.0 / (TapSum * 0.1)) * 22050 * 2);
    // & ~1 keeps whole 16-bit samples.
    length = std::clamp(length, 2, kClickBufferBytes) & ~1;
    try {
      sampler_->LoadBuffSample(1, clickBuffer_.data(), TickFormat, length);
    } catch (const std::exception& e) {
      host_.FlashMessage(QString::fromStdString(e.what()));
    }
    ReapplyMixer();
    sampler_->SetPitch(1, 0);
    sampler_->Play(1, true);
    // The rounded mean becomes both the measured tempo and the shown one, so later spin changes
    // start from zero deviation.
    MeasuredBpm = static_cast<int16_t>(Nearest(TapSum * 0.1));
    IntervalBpm = MeasuredBpm;
    EnableBpmControls(true);
    TickArmed = true;
    host_.ShowButtonPressed(btnTriggBpm, false);
  } else if (Complete && TickArmed) {
    if (IntervalBpm != 0)
      sampler_->SetPitch(1, Nearest((1.0 - double(MeasuredBpm) / IntervalBpm) * 10000));
    sampler_->Play(1, true);
    spinBpm->SetValue(sampler_->GetPitch(1));
  }
  // Turning the timer off and on restarts the three-second time-out from this tap.
  Timer->setEnabled(false);
  Timer->setEnabled(true);
}

void TfrmInfo::TimerTimer() {
  // Does nothing while the cue panel is shown.
  if (CuePanelShown()) return;
  if (Complete) {
    if (!pnlBpmStat->Caption().contains(QStringLiteral("OFF")))
      pnlBpmStat->SetCaption(QStringLiteral("TICKING (ready)"));
  } else {
    try {
      // Loads a single click, unlooped, for the two warning clicks below.
      sampler_->LoadBuffSample(1, clickBuffer_.data(), TickFormat, kClickBytes & ~1);
    } catch (const std::exception& e) {
      host_.FlashMessage(QString::fromStdString(e.what()));
    }
    ReapplyMixer();
    pnlBpmStat->SetCaption(QStringLiteral("INCOMPLETE"));
    pnlBpmStat->repaint();
    Clock& clock = Clock::current();
    sampler_->SetPitch(1, 5000);
    sampler_->Play(1, false);
    // Blocks the UI thread: 400 ms, then 200 ms, between the two clicks.
    clock.sleepFor(400ms);
    sampler_->Stop(1);
    sampler_->Play(1, false);
    clock.sleepFor(200ms);
    sampler_->SetPitch(1, 0);
    EnableBpmControls(false);
    sampler_->Stop(1);
    pnlBpmStat->SetCaption((sound_->GetState() & stPlaying) ? QStringLiteral("ENTER=START")
                                                            : QStringLiteral("OFF"));
    // An incomplete measurement leaves no tempo behind.
    MeasuredBpm = 0;
    IntervalBpm = 0;
  }
  Timer->setEnabled(false);
  // Both branches end here, so the next tap starts a new measurement.
  HaveLastTap = false;
  LastTap = Clock::Duration{0};
  TapCount = 0;
  Complete = false;
  TickArmed = false;
}

void TfrmInfo::spinBpmChange(Control*) {
  // The tempo is worked out from the pitch read back from the sampler, not from the spin value.
  // For example, measured 1200 with pitch 500 gives 1200 × 0.05 + 1200 = 1260, that is 126.0.
  sampler_->SetPitch(1, spinBpm->Value());
  IntervalBpm =
      static_cast<int16_t>(Nearest(sampler_->GetPitch(1) * 0.0001 * MeasuredBpm + MeasuredBpm));
  ShowDigits(IntervalBpm);
}

// The tempo on the digits becomes the track's tempo field when the deck stops.
void TfrmInfo::TakeTempo() {
  // The digits include any spin or bend change made after the measurement.
  edBpm->setText(DigitsText());
  sampler_->Stop(1);
  pnlBpmStat->SetCaption(QStringLiteral("OFF"));
  for (Control* c : std::initializer_list<Control*>{btnBBendup, btnBBenddn, spinBpm, btnHold})
    c->SetEnabled(false);
}

// ---------------------------------------------------------------------------------------------
// Buttons of both panels

void TfrmInfo::btnControlClick(Control* Sender) {
  const int tag = Sender->Tag();
  if (Sender == btnControl || Sender == btnControl2) {
    // Play always starts from the beginning of the track, through posplay(0).
    RunLocked([this] { sound_->posplay(0); });
  } else if (Sender == btnStop || Sender == btnStop2) {
    RunLocked([this] {
      // Stops unless the stream is both not ready and at its end.
      if (!(!(sound_->GetState() & stReady) && sound_->EndReached)) sound_->stop();
    });
  } else if (tag == 102 || tag == 104) {
    // Tags 102 and 104 belong to cue panel buttons.
    CueButtonClick(Sender);
  }
}

void TfrmInfo::btnControlMouseDown(Control* Sender, MouseButton Button, ShiftState, int, int) {
  if (Button != MouseButton::Left) return;
  const int tag = Sender->Tag();
  // Tags from 101 up belong to the cue panel's buttons.
  if (tag >= 101) {
    CueButtonDown(Sender);
    return;
  }
  switch (tag) {
    case 1:
      if (Sender == btnHold) {
        pnlBpmStat->SetCaption(QStringLiteral("HOLDING"));
        sampler_->Stop(1);
      }
      break;
    case 3:
    case 5:
      RunLocked([this, tag] {
        // Seeking starts only while the deck plays.
        if (!(sound_->GetState() & stPlaying)) return;
        if (tag == 5)
          sound_->SeekFwdFastStart();
        else
          sound_->SeekRevFastStart();
      });
      break;
    case 7:
    case 8:
      pnlBpmStat->SetCaption(QStringLiteral("TICKING BEND"));
      // Bends the click by 125 up or down while the button is held; the mouse-up handler ends it
      // with the same amount.
      sampler_->BendOn(1, tag == 8 ? 125 : -125);
      break;
    default:
      break;
  }
}

void TfrmInfo::btnControlMouseUp(Control* Sender, MouseButton Button, ShiftState, int, int) {
  if (Button != MouseButton::Left) return;
  const int tag = Sender->Tag();
  if (tag >= 101) {
    CueButtonUp(Sender);
    return;
  }
  switch (tag) {
    case 1:
      if (Sender == btnHold) {
        pnlBpmStat->SetCaption(QStringLiteral("TICKING (ready)"));
        sampler_->Play(1, true);
      }
      break;
    case 3:
    case 5:
      // The seek is stopped whatever the state, so a seek that started always ends.
      RunLocked([this, tag] {
        if (tag == 5)
          sound_->SeekFwdStop();
        else
          sound_->SeekRevStop();
      });
      break;
    case 7:
    case 8:
      pnlBpmStat->SetCaption(QStringLiteral("TICKING (ready)"));
      sampler_->BendOff(1, tag == 8 ? 125 : -125);
      break;
    default:
      break;
  }
}

// ---------------------------------------------------------------------------------------------
// Keys (numeric keypad by scan code)

bool TfrmInfo::eventFilter(QObject* watched, QEvent* event) {
  // Only key events, and only while the window is open, are looked at; everything else takes the
  // normal path.
  if (closed_ || (event->type() != QEvent::KeyPress && event->type() != QEvent::KeyRelease))
    return QWidget::eventFilter(watched, event);
  auto* k = static_cast<QKeyEvent*>(event);
  // The same key numbers as the console's, whatever the keyboard's language.
  const int code = keys::ScanCodeOf(k->nativeScanCode(), k->key(), k->modifiers());
  // Code 0 is a key without a number of its own; it passes on unhandled.
  if (code == 0) return QWidget::eventFilter(watched, event);
  return HandleKey(code, event->type() == QEvent::KeyPress, k->isAutoRepeat());
}

// Codes outside the repeats set are latched: while one of them is held, presses of other latched
// keys and all auto-repeats are swallowed. For example, holding 75 makes a press of 77 do nothing
// until 75 is released. On the track panel, only 72 and 80, which step the spin button, repeat.
bool TfrmInfo::HandleKey(int code, bool down, bool autoRepeat) {
  static const ShiftState left{Qt::NoModifier, Qt::LeftButton};
  auto press = [&](Control* c) {
    if (down)
      btnControlMouseDown(c, MouseButton::Left, left, 0, 0);
    else
      btnControlMouseUp(c, MouseButton::Left, left, 0, 0);
  };
  const bool repeats = CuePanelShown() ? (code >= 71 && code <= 81 && code != 74 && code != 78 &&
                                          code != 75 && code != 76 && code != 77 && code != 80)
                                       : (code == 72 || code == 80);
  if (down) {
    if (lastKey_ != 0 && !repeats) return true;
    if (!repeats) lastKey_ = code;
    if (autoRepeat && !repeats) return true;
  } else {
    if (autoRepeat) return true;
    if (code == lastKey_) lastKey_ = 0;
  }
  // btnHold is enabled only while a measured tempo is ticking. That gates the spin, bend and hold
  // keys.
  const bool ticking = btnHold->Enabled();
  if (!CuePanelShown()) {
    switch (code) {
      case 78:
        if (down) {
          // Shows the Play button pressed for the length of the click, then sets the caption that
          // TimerTimer also uses when the deck plays.
          host_.ShowButtonPressed(btnControl, true);
          btnControlClick(btnControl);
          host_.ShowButtonPressed(btnControl, false);
          pnlBpmStat->SetCaption(QStringLiteral("ENTER=START"));
        }
        return true;
      case 74:
        if (down) {
          btnControlClick(btnStop);
          pnlBpmStat->SetCaption(QStringLiteral("OFF"));
        }
        return true;
      case 55:
        press(btnFastFwd);
        return true;
      case 256 + 53:
        press(btnFastRew);
        return true;
      case 256 + 28:
        host_.ShowButtonPressed(btnTriggBpm, down);
        if (down) btnTriggBpmClick(btnTriggBpm);
        return true;
      case 83:
        // Closes the window only when the deck is not playing.
        if (down && !(sound_->GetState() & stPlaying)) infobtnInfoClick(infobtnInfo);
        return true;
      case 72:
        if (down && ticking) spinBpm->StepUp();
        return true;
      case 80:
        if (down && ticking) spinBpm->StepDown();
        return true;
      case 75:
        if (ticking) press(btnBBenddn);
        return true;
      case 77:
        if (ticking) press(btnBBendup);
        return true;
      case 76:
        if (ticking) press(btnHold);
        return true;
      default:
        // Other codes return false, so the event goes on to the focused widget.
        return false;
    }
  }
  // Keys for the cue panel are handled by CueKey.
  return CueKey(code, down);
}

}  // namespace vx
