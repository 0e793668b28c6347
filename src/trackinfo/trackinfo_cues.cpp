// The cue and loop editor of the track info window: cue memories N and N + 1 with their
// positions, pictures, previews, and the loop between them cut into the sampler.
#include <QCheckBox>
#include <QLineEdit>
#include <QMessageBox>
#include <algorithm>
#include <cstdlib>

#include "controls/dialogs.h"
#include "deck/player.h"
#include "engine/cue_position.h"
#include "trackdata/mp3info.h"
#include "trackinfo/info_widgets.h"
#include "trackinfo/trackinfo.h"

namespace vx {
namespace {

// Each picture has 256 points. The picture code reads up to 256 × 256 = 65536 bytes of audio from
// the cue onward, and the points are cut from that block.
constexpr int kPicturePoints = 256;
constexpr int kPictureBytes = 256 * kPicturePoints;

// Builds a spin button with its range, step, tag and hint in one call. The tag tells the shared
// gain and zoom handlers which column sent the change.
SpinButton* Spin(QWidget* parent, int min, int max, int step, int tag, const QString& hint,
                 const QRect& r) {
  auto* s = new SpinButton(parent);
  s->SetRange(min, max);
  s->SetIncrement(step);
  s->SetTag(tag);
  s->SetHint(hint);
  s->setGeometry(r);
  return s;
}

// Builds an LED number display with a fixed digit count and range.
LedNumber* Number(QWidget* parent, int digits, int min, int max, const QRect& r) {
  auto* n = new LedNumber(parent);
  n->SetDigits(digits);
  n->SetRange(min, max);
  n->setGeometry(r);
  return n;
}

}  // namespace

// The cue number spin runs 1..19 in steps of 2, so it only stops on odd numbers, and the pair
// shown is always N and N + 1 (at most 19 and 20). The LED next to it allows 1..20.
void TfrmInfo::BuildCuePanel() {
  QWidget* p = pnlCueinfo;
  spinCueNr = Spin(p, 1, 19, 2, 0, QStringLiteral("Select cue memory"), {4, 2, 14, 20});
  spinCueNr->SetValue(1);
  ledCueNr = Number(p, 2, 1, 20, {20, 2, 30, 20});
  ledCueNr->SetValue(1);
  lblSmpStatus = info::Label(p, QStringLiteral("NO LOOP CUES"), {56, 2, 140, 20});
  lblSmpStatus->SetFramed(true);
  pnlStatus2 = info::Label(p, QStringLiteral("STOPPED"), {200, 2, 192, 20});
  pnlStatus2->SetFramed(true);

  // Holds the addresses of the member pointers, so one loop can create both the left and the right
  // column and fill the real members. Tag 1 or 2 marks the column, and x is its left edge.
  struct Side {
    LedLabel** no;
    LedLabel** o;
    SpinButton** pos;
    LedNumber** led;
    QLineEdit** name;
    QLineEdit** bpm;
    QCheckBox** lock;
    Oscilloscope** osc;
    SpinButton** gain;
    SpinButton** zoom;
    LedNumber** ledGain;
    LedNumber** ledZoom;
    SpeedButton** play;
    int tag;
    int x;
  };
  const Side sides[] = {
      {&lblNo1, &lblo1, &spinStagepos1, &ledStagepos1, &edCName1, &edBpm1, &cbLock1, &oscCue1,
       &spinGain1, &spinZoom1, &ledGain1, &ledZoom1, &btnPlayCue1, 1, 4},
      {&lblNo2, &lblo2, &spinStagepos2, &ledStagepos2, &edCname2, &edBpm2, &cbLock2, &oscCue2,
       &spinGain2, &spinZoom2, &ledGain2, &ledZoom2, &btnPlayCue2, 2, 200},
  };
  // Each column gets a position spin with a step of 160 bytes and an LED showing that position in
  // samples. It also gets a name, a tempo field masked as 999.9, a lock box, a picture with gain
  // and zoom, and a TEST button tagged 111 or 112.
  for (const Side& s : sides) {
    const int x = s.x;
    *s.no = info::Label(p, QString(), {x, 24, 22, 18});
    *s.led = Number(p, 9, -99999999, 999999999, {x + 24, 24, 150, 18});
    *s.pos = Spin(p, -2000000, 499999999, 160, 0, QStringLiteral("Cue sample adress"),
                  {x + 176, 24, 16, 18});
    *s.name = new QLineEdit(p);
    (*s.name)->setMaxLength(30);
    (*s.name)->setGeometry(x, 44, 192, 18);
    *s.bpm = new QLineEdit(p);
    (*s.bpm)->setInputMask(QStringLiteral("999.9; "));
    (*s.bpm)->setGeometry(x, 64, 48, 18);
    *s.lock = new QCheckBox(QStringLiteral("Lock"), p);
    (*s.lock)->setGeometry(x + 54, 64, 60, 18);
    *s.o = info::Label(p, QString(), {x + 170, 64, 22, 18});
    *s.osc = new Oscilloscope(p);
    (*s.osc)->setGeometry(x, 84, 192, 48);
    *s.gain = Spin(p, Oscilloscope::kMinGain, Oscilloscope::kMaxGain, 1, s.tag,
                   QStringLiteral("Gain view"), {x, 134, 14, 20});
    *s.ledGain = Number(p, 2, -9, 9, {x + 16, 134, 30, 20});
    *s.zoom = Spin(p, 8, 128, 8, s.tag, QStringLiteral("Zoom"), {x + 50, 134, 14, 20});
    (*s.zoom)->SetValue(128);
    *s.ledZoom = Number(p, 3, 0, 999, {x + 66, 134, 40, 20});
    (*s.ledZoom)->SetValue(128);
    *s.play = info::Button(p, QStringLiteral("TEST"), 110 + s.tag, QStringLiteral("Test Cue"),
                           {x + 110, 134, 82, 20});
    // The TEST button goes through Wire like the transport buttons. Gain and zoom of both columns
    // share one handler each, which picks the column by the sender's tag.
    Wire(*s.play);
    connect(*s.gain, &SpinButton::OnChange, this, [this](Control* c) { spinGain1Change(c); });
    connect(*s.zoom, &SpinButton::OnChange, this, [this](Control* c) { spinZoom1Change(c); });
    connect(*s.osc, &Oscilloscope::OnPostPaint, this, [this](Control* c) { oscCue1PostPaint(c); });
    // Letting go of a position spin refreshes its picture.
    SpinButton* spin = *s.pos;
    // A position change only updates its LED. The picture is read again only when the mouse is let
    // go, so holding the spin does not reload audio on every step. The refresh is skipped while a
    // picture is being built or a preview is held.
    connect(spin, &Control::OnMouseUp, this,
            [this, spin](Control*, MouseButton, ShiftState, int, int) {
              if (CueTestBusy) return;
              if (spin == spinStagepos1)
                UpdateCueScope(oscCue1, spinStagepos1->Value(), spinZoom1->Value());
              else
                UpdateCueScope(oscCue2, spinStagepos2->Value(), spinZoom2->Value());
            });
  }
  // The position spins are wired outside the loop because each column has its own change handler.
  connect(spinStagepos1, &SpinButton::OnChange, this,
          [this](Control* c) { spinStagepos1Change(c); });
  connect(spinStagepos2, &SpinButton::OnChange, this,
          [this](Control* c) { spinStagepos2Change(c); });
  connect(spinCueNr, &SpinButton::OnChange, this, [this](Control* c) { spinCueNrChange(c); });
  connect(cbLock1, &QCheckBox::toggled, this, [this] { cbLock1Click(); });
  connect(cbLock2, &QCheckBox::toggled, this, [this] { cbLock2Click(); });

  // The progress bar and the transport row sit under both columns.
  ledProgress2 = new LedGauge(p);
  ledProgress2->setGeometry(4, 158, 388, 8);
  const int y = 170, w = 31;
  int x = 4;
  // Places each new button 32 pixels to the right of the one before (31 wide plus a 1-pixel gap),
  // all in one row.
  auto next = [&](const QString& caption, int tag, const QString& hint) {
    SpeedButton* b = info::Button(p, caption, tag, hint, {x, y, w, 24});
    x += w + 1;
    return b;
  };
  btnLoad = next(QStringLiteral("LD"), 102, QStringLiteral("Load loop"));
  btnPlaysample = next(QStringLiteral("PL"), 103, QStringLiteral("Play loop"));
  btnTogglesample = next(QStringLiteral("TG"), 104, QStringLiteral("Toggle loop"));
  // Toggle and exit each get their own group index, with all-up allowed, so they stay down like
  // switches and can still be released.
  btnTogglesample->SetGroupIndex(111);
  btnTogglesample->SetAllowAllUp(true);
  btnsHold = next(QStringLiteral("HD"), 101, QStringLiteral("Hold"));
  btnSBendDn = next(QString(), 106, QStringLiteral("Bend down"));
  btnSBendDn->SetGlyph(Glyph::Minus);
  btnSBend = next(QString(), 105, QStringLiteral("Bend up"));
  btnSBend->SetGlyph(Glyph::Plus);
  btnFastrew2 = next(QString(), 3, QString());
  btnFastrew2->SetGlyph(Glyph::SeekRev);
  btnStop2 = next(QString(), 1, QString());
  btnStop2->SetGlyph(Glyph::Stop);
  btnControl2 = next(QString(), 2, QString());
  btnControl2->SetGlyph(Glyph::Play);
  btnFastFwd2 = next(QString(), 5, QString());
  btnFastFwd2->SetGlyph(Glyph::SeekFwd);
  btnResetcueinfo = next(QStringLiteral("RS"), 0, QStringLiteral("Reset information"));
  btnExitCues = next(QStringLiteral("X"), 0, QStringLiteral("Close cueinfo"));
  btnExitCues->SetGroupIndex(103);
  btnExitCues->SetAllowAllUp(true);
  cueinfoPlayerA = info::Label(p, QStringLiteral("A"), {x, y, 8, 24});
  cueinfoPlayerB = info::Label(p, QStringLiteral("B"), {x, y, 8, 24});
  // These ten buttons get their handlers through Wire. Reset and exit are connected directly to
  // their own handlers.
  for (Control* c : std::initializer_list<Control*>{btnLoad, btnPlaysample, btnTogglesample,
                                                    btnsHold, btnSBendDn, btnSBend, btnFastrew2,
                                                    btnStop2, btnControl2, btnFastFwd2})
    Wire(c);
  connect(btnResetcueinfo, &Control::OnClick, this,
          [this](Control* c) { btnResetcueinfoClick(c); });
  connect(btnExitCues, &Control::OnClick, this, [this](Control* c) { btnExitCuesClick(c); });
  // The loop buttons start disabled. CheckLoopCues enables load when the two positions form a
  // loop, and the sampler's slot events enable the rest.
  for (Control* c : std::initializer_list<Control*>{btnPlaysample, btnTogglesample, btnsHold,
                                                    btnSBend, btnSBendDn, btnLoad})
    c->SetEnabled(false);
}

// Returns how many bytes make up one sample frame for all channels. For 44100 Hz stereo 16-bit,
// 176400 / 44100 = 4. It returns 4 when there is no format or no rate, and never less than 1, so
// the position LEDs can always divide by it.
int TfrmInfo::BytesPerSample() const {
  const TWaveFormat* f = sound_->Source.WaveFormat();
  if (!f || !f->samplesPerSec) return 4;
  return std::max<int>(1, static_cast<int>(f->avgBytesPerSec / f->samplesPerSec));
}

// ---------------------------------------------------------------------------------------------
// Showing and storing a pair

void TfrmInfo::btnCuesClick(Control*) {
  // Switches from the facts panel to the cue panel. The reset click loads the pair's fields and
  // sets zoom to 128 and gain to 0 before ShowPair draws the pictures with those values.
  if (!btnCues->Down()) btnCues->SetDown(true);
  pnlTrackinfo->hide();
  pnlCueinfo->show();
  btnExitCues->SetDown(true);
  btnResetcueinfoClick(btnResetcueinfo);
  ShowPair();
  ShowInfoState(sound_->GetState());
}

void TfrmInfo::btnExitCuesClick(Control*) {
  // Stores the pair on screen and saves the track's record before returning to the facts panel, so
  // edits are not lost when the panel is left.
  StorePair();
  sound_->Info.Save();
  pnlCueinfo->hide();
  pnlTrackinfo->show();
  btnCues->SetDown(false);
  btnExitCues->SetDown(true);
  ShowInfoState(sound_->GetState());
}

// Reads the pair from ledCueNr, not spinCueNr. When the spin changes, the LED still holds the pair
// that was on screen, so those fields are stored under their own cue numbers before the new pair
// is shown.
void TfrmInfo::StorePair() {
  const int n = ledCueNr->Value();
  TVXMP3Info& info = sound_->Info;
  // F is at least 1, so the split below never divides by zero.
  const int F = std::max(1, sound_->BytesPerFrame());
  struct Side {
    int cue;
    QLineEdit* bpm;
    QLineEdit* name;
    SpinButton* pos;
    QCheckBox* lock;
  };
  for (const Side& s : {Side{n, edBpm1, edCName1, spinStagepos1, cbLock1},
                        Side{n + 1, edBpm2, edCname2, spinStagepos2, cbLock2}}) {
    // The tempo is parsed from the masked text as shown, in hundredths: "128.4" becomes 12840.
    info.SetStageValue(s.cue, ifStageBpm, ParseBpm(s.bpm->displayText()));
    info.SetStageName(s.cue, ifStageName, s.name->text().toStdString());
    info.SetStageValue(s.cue, ifStagePos, s.pos->Value());
    info.SetStageLock(s.cue, ifStageLock, s.lock->isChecked());
    const int pos = s.pos->Value();
    const int cue = s.cue;
    // Copies the position into the stream's cue table under the stream's lock. RunLocked may post
    // the command to run later, so the cue, position and F are captured by value. For pos = 10000
    // and F = 4608, the command writes c[0] = 784 and c[1] = 2.
    RunLocked([this, cue, pos, F] {
      auto& c = sound_->Cues[static_cast<size_t>(cue)];
      c[0] = pos % F;
      c[1] = pos / F;
      c[2] = 0;
    });
  }
}

// Loads both columns from the track's record for the pair the spin shows, and moves the LED to
// that pair.
void TfrmInfo::ShowPairFields() {
  const int n = spinCueNr->Value();
  const TVXMP3Info& info = sound_->Info;
  ledCueNr->SetValue(n);
  std::string bpm;
  info.StageBpmStr(n, bpm);
  // Cuts the text to five characters so it fits the 999.9 mask.
  edBpm1->setText(QString::fromStdString(bpm).left(5));
  info.StageBpmStr(n + 1, bpm);
  edBpm2->setText(QString::fromStdString(bpm).left(5));
  edCName1->setText(QString::fromStdString(info.GetStageName(n, ifStageName)));
  edCname2->setText(QString::fromStdString(info.GetStageName(n + 1, ifStageName)));
  spinStagepos1->SetValue(info.GetStageValue(n, ifStagePos));
  spinStagepos2->SetValue(info.GetStageValue(n + 1, ifStagePos));
  cbLock1->setChecked(info.GetStageLock(n, ifStageLock));
  cbLock2->setChecked(info.GetStageLock(n + 1, ifStageLock));
}

// An even value is moved down to the odd one below it, and the handler returns without storing or
// showing anything for that call. On an odd value, the old pair is stored first, and then the new
// one is read and drawn.
void TfrmInfo::spinCueNrChange(Control*) {
  if (spinCueNr->Value() % 2 == 0) {
    spinCueNr->SetValue(spinCueNr->Value() - 1);
    return;
  }
  StorePair();
  ShowPairFields();
  ShowPair();
}

// Throws away unsaved edits of the pair by reloading it from the record, and sets both views back
// to zoom 128 and gain 0.
void TfrmInfo::btnResetcueinfoClick(Control*) {
  ShowPairFields();
  for (SpinButton* z : {spinZoom1, spinZoom2}) z->SetValue(128);
  for (SpinButton* g : {spinGain1, spinGain2}) g->SetValue(0);
  CheckLoopCues();
}

// Side 1 is the left column; any other value selects the right column.
void TfrmInfo::SetSideEnabled(int side, bool on) {
  const std::initializer_list<QWidget*> left{edBpm1,       edCName1, spinStagepos1,
                                             ledStagepos1, oscCue1,  spinGain1,
                                             spinZoom1,    ledGain1, ledZoom1};
  const std::initializer_list<QWidget*> right{edBpm2,       edCname2, spinStagepos2,
                                              ledStagepos2, oscCue2,  spinGain2,
                                              spinZoom2,    ledGain2, ledZoom2};
  for (QWidget* w : side == 1 ? left : right) w->setEnabled(on);
}

// A column whose position is 0 is treated as an empty cue and disabled as a whole. If both columns
// are empty, no name field can take focus and the transport play button is disabled too. The lock
// handlers run last, so a locked cue keeps its edit fields disabled even when its column is
// enabled.
void TfrmInfo::ShowPair() {
  const int n = spinCueNr->Value();
  ledCueNr->SetValue(n);
  for (LedLabel* l : {lblNo1, lblo1}) l->SetCaption(QString::number(n));
  for (LedLabel* l : {lblNo2, lblo2}) l->SetCaption(QString::number(n + 1));
  const int p1 = spinStagepos1->Value(), p2 = spinStagepos2->Value();
  SetSideEnabled(1, p1 != 0);
  SetSideEnabled(2, p2 != 0);
  ledStagepos1->SetValue(p1 / BytesPerSample());
  ledStagepos2->SetValue(p2 / BytesPerSample());
  UpdateCueScope(oscCue1, p1, spinZoom1->Value());
  UpdateCueScope(oscCue2, p2, spinZoom2->Value());
  CheckLoopCues();
  btnControl2->SetEnabled(true);
  if (edCName1->isEnabled())
    edCName1->setFocus();
  else if (edCname2->isEnabled())
    edCname2->setFocus();
  else
    btnControl2->SetEnabled(false);
  cbLock1Click();
  cbLock2Click();
}

// Whole seconds are counted on each position separately and then subtracted. At 176400 bytes per
// second, cues at 10 s and 14 s give s = 4 and the loop is valid. Positions one byte apart across
// a second boundary give s = 1. A second cue before the first gives s <= 0, which is not a loop,
// and so does a gap of 20 seconds or more.
void TfrmInfo::CheckLoopCues() {
  const TWaveFormat* f = sound_->Source.WaveFormat();
  const int B = f && f->avgBytesPerSec ? static_cast<int>(f->avgBytesPerSec) : 176400;
  const int p1 = spinStagepos1->Value(), p2 = spinStagepos2->Value();
  const int s = p2 / B - p1 / B;
  // Play and toggle are disabled on every check, because a loop already loaded into the sampler
  // may no longer match the positions.
  btnPlaysample->SetEnabled(false);
  btnTogglesample->SetEnabled(false);
  const bool ok = p1 != 0 && p2 != 0 && s > 0 && s < 20;
  btnLoad->SetEnabled(ok);
  lblSmpStatus->SetCaption(ok ? QStringLiteral("LOOP CUES OK") : QStringLiteral("NO LOOP CUES"));
}

void TfrmInfo::cbLock1Click() {
  // The edit fields are enabled only if the cue is unlocked and its position is not 0. The picture
  // and view controls are left alone.
  const bool on = !cbLock1->isChecked() && spinStagepos1->Value() != 0;
  for (QWidget* w : std::initializer_list<QWidget*>{edBpm1, edCName1, ledStagepos1, spinStagepos1})
    w->setEnabled(on);
}

void TfrmInfo::cbLock2Click() {
  const bool on = !cbLock2->isChecked() && spinStagepos2->Value() != 0;
  for (QWidget* w : std::initializer_list<QWidget*>{edBpm2, edCname2, ledStagepos2, spinStagepos2})
    w->setEnabled(on);
}

// Shows the position in samples by dividing the byte position by the frame size, for example
// 400000 / 4 = 100000.
void TfrmInfo::spinStagepos1Change(Control*) {
  ledStagepos1->SetValue(spinStagepos1->Value() / BytesPerSample());
}

void TfrmInfo::spinStagepos2Change(Control*) {
  ledStagepos2->SetValue(spinStagepos2->Value() / BytesPerSample());
}

// Shared by both gain spins. Tag 1 selects the left column, and anything else the right column.
void TfrmInfo::spinGain1Change(Control* Sender) {
  const bool first = Sender->Tag() == 1;
  SpinButton* spin = first ? spinGain1 : spinGain2;
  (first ? ledGain1 : ledGain2)->SetValue(spin->Value());
  (first ? oscCue1 : oscCue2)->SetGain(spin->Value());
}

// Shared by both zoom spins. The picture is read again only when no picture or preview is in
// progress and the cue panel is visible.
void TfrmInfo::spinZoom1Change(Control* Sender) {
  const bool first = Sender->Tag() == 1;
  SpinButton* spin = first ? spinZoom1 : spinZoom2;
  (first ? ledZoom1 : ledZoom2)->SetValue(spin->Value());
  if (!CueTestBusy && CuePanelShown())
    UpdateCueScope(first ? oscCue1 : oscCue2, (first ? spinStagepos1 : spinStagepos2)->Value(),
                   spin->Value());
}

// After each paint, each TEST button follows its picture's enabled state, so a cue with no picture
// cannot be previewed.
void TfrmInfo::oscCue1PostPaint(Control*) {
  btnPlayCue1->SetEnabled(oscCue1->isEnabled());
  btnPlayCue2->SetEnabled(oscCue2->isEnabled());
}

// ---------------------------------------------------------------------------------------------
// Pictures and previews

// The preview is read with the sampler's own track source, so that the deck stream's source
// (which its fill thread reads under the stream's lock) is never moved from this thread. The
// picture and the preview start where the deck is first heard when it starts from the cue.
void TfrmInfo::UpdateCueScope(Oscilloscope* Scope, int Position, int Zoom) {
  // The flag blocks mouse-up, zoom and preview requests from starting another read while this one
  // runs. It is cleared on every way out of the method.
  CueTestBusy = true;
  // The buffer is larger than the 65536 bytes read, and it starts as silence.
  std::vector<uint8_t> audio(150000, 0);
  std::vector<int> points;
  if (Scope->isEnabled() && Position != 0) {
    for (;;) {
      try {
        TVxMpegFile& source = sampler_->Source;
        const std::string track = sound_->Source.FileName();
        source.Open(track);
        const TWaveFormat* f = source.WaveFormat();
        if (!f || !f->blockAlign) throw std::runtime_error("no format");
        // Locate gives the frame to seek to and the byte offset inside the read block where the
        // cue is first heard. Both the picture and the preview use that offset.
        const TVxSampler::SourceSpot spot =
            TVxSampler::Locate(source, cue::AudibleFromStored(source, Position));
        source.SeekFrame(static_cast<int>(spot.frame));
        int got = 0;
        // Short reads are repeated until the block is full or the source returns nothing.
        while (got < kPictureBytes) {
          const int n = source.Read(audio.data() + got, kPictureBytes - got, false);
          if (n <= 0) break;
          got += n;
        }
        // Trims the block to whole sample frames. For a 4-byte frame, 65535 bytes become 65532.
        got -= got % f->blockAlign;
        if (got <= 0) throw std::runtime_error("nothing read");
        // The left picture loads into sampler slot 3 and the right one into slot 4. CueButtonDown
        // plays the same slots from the stored offsets.
        const int slot = Scope == oscCue1 ? 3 : 4;
        sampler_->LoadBuffSample(slot, audio.data(), *f, got);
        ReapplyMixer();
        (Scope == oscCue1 ? CueOffset1 : CueOffset2) = spot.offset;
        host_.ApplyMixControl(MixControl::MainVolume);
        // The step is the number of bytes per point. At zoom 128, stereo 16-bit gives 128 bytes
        // (32 frames) per point, so 256 points cover 32768 bytes. Mono halves the step and 8-bit
        // halves it again. The step is kept at least one sample wide: 1 byte for 8-bit audio, 2
        // bytes for 16-bit.
        const bool eight = f->bitsPerSample == 8;
        int step = f->channels == 2 ? Zoom : Zoom / 2;
        if (eight) step /= 2;
        step = std::max(step, eight ? 1 : 2);
        Scope->SetBits(eight ? 8 : 16);
        Scope->SetStereo(f->channels == 2);
        Scope->SetSampleRate(static_cast<int>(f->samplesPerSec));
        points.clear();
        // Each point takes the sample in its span that lies farthest from silence: 128 for
        // unsigned 8-bit, 0 for signed 16-bit. 16-bit samples are read little-endian, and in
        // stereo both channels are mixed into one scan. Spans past the end of the read block keep
        // the silence value.
        for (int i = 0, at = spot.offset; i < kPicturePoints; ++i, at += step) {
          int best = eight ? 128 : 0;
          for (int b = at; b + (eight ? 1 : 2) <= std::min(at + step, got); b += eight ? 1 : 2) {
            const int v = eight ? audio[static_cast<size_t>(b)]
                                : static_cast<int16_t>(audio[static_cast<size_t>(b)] |
                                                       (audio[static_cast<size_t>(b) + 1] << 8));
            if (std::abs(v - (eight ? 128 : 0)) > std::abs(best - (eight ? 128 : 0))) best = v;
          }
          points.push_back(best);
        }
        Scope->SetPoints(points);
        break;
      } catch (const std::exception&) {
        // Each failure asks whether to try again. Answering no disables the picture (and through
        // it the TEST button) and clears it.
        if (CurrentDialogs().Ask(this, QStringLiteral("Vinyra"),
                                 QStringLiteral("Could not update sample, try again ?"),
                                 QMessageBox::Yes | QMessageBox::No,
                                 QMessageBox::Yes) == QMessageBox::Yes)
          continue;
        Scope->SetEnabled(false);
        Scope->SetPoints({});
        break;
      }
    }
  } else {
    // A disabled picture or an empty cue is drawn with no points.
    Scope->SetPoints({});
  }
  CueTestBusy = false;
}

// ---------------------------------------------------------------------------------------------
// Loop and preview buttons

void TfrmInfo::SlotChange(int Slot, uint8_t State) {
  // Only the loop slot (1) is shown. Its display is paused while hold is down, and it is ignored
  // once the window is closed.
  if (Slot != 1 || !slotDisplayOn_ || closed_) return;
  // Several flags can be set at once. Each one checked later writes its caption over the earlier
  // one, so bend wins over playing or stopped.
  if (State & ssLoading) lblSmpStatus->SetCaption(QStringLiteral("LOADING "));
  if (State & ssEmpty) {
    lblSmpStatus->SetCaption(QStringLiteral("EMPTY   "));
    btnPlaysample->SetEnabled(false);
    btnTogglesample->SetEnabled(false);
  }
  // While the loop plays, bend and hold are available. Loading, leaving, resetting and changing
  // the pair are blocked until it stops.
  if (State & ssPlaying) {
    lblSmpStatus->SetCaption(QStringLiteral("PLAYING "));
    for (Control* c : std::initializer_list<Control*>{btnSBend, btnSBendDn, btnsHold})
      c->SetEnabled(true);
    for (Control* c :
         std::initializer_list<Control*>{btnLoad, btnExitCues, btnResetcueinfo, spinCueNr})
      c->SetEnabled(false);
  }
  if (State & ssStopped) {
    lblSmpStatus->SetCaption(QStringLiteral("STOPPED "));
    for (Control* c : std::initializer_list<Control*>{btnSBend, btnSBendDn, btnsHold})
      c->SetEnabled(false);
    btnLoad->SetEnabled(true);
    // When the loop stops, the navigation controls come back only if the deck itself is not
    // playing.
    if (!(sound_->GetState() & stPlaying)) {
      btnExitCues->SetEnabled(true);
      btnExitCues->SetDown(true);
      btnResetcueinfo->SetEnabled(true);
      spinCueNr->SetEnabled(true);
    }
  }
  if (State & ssBend) lblSmpStatus->SetCaption(QStringLiteral(" BEND    "));
  lblSmpStatus->repaint();
}

void TfrmInfo::CueButtonClick(Control* Sender) {
  // Tag 102 loads the audio between the two cue positions into sampler slot 1. Play and toggle are
  // enabled again even if the load fails, after the error has been shown.
  if (Sender->Tag() == 102) {
    btnTogglesample->SetEnabled(false);
    btnPlaysample->SetEnabled(false);
    try {
      sampler_->LoadSample(1, spinStagepos1->Value(), sound_->Source.FileName(),
                           spinStagepos2->Value());
    } catch (const std::exception& e) {
      CurrentDialogs().Tell(
          this, QStringLiteral("Vinyra"),
          QStringLiteral("Error type:EVXMMedia\nError message:") + QString::fromStdString(e.what()),
          QMessageBox::Critical);
    }
    btnTogglesample->SetEnabled(true);
    btnPlaysample->SetEnabled(true);
    ReapplyMixer();
  } else if (Sender->Tag() == 104) {
    if (btnTogglesample->Down()) {
      sampler_->Play(1, true);
      btnPlaysample->SetEnabled(false);
    } else {
      sampler_->Stop(1);
      btnPlaysample->SetEnabled(true);
    }
  }
}

void TfrmInfo::CueButtonDown(Control* Sender) {
  switch (Sender->Tag()) {
    // The TEST buttons (111 left, 112 right) play their picture's sampler slot from the stored cue
    // offset while held. The busy flag keeps picture reads and a second preview out until the
    // button is released.
    case 111:
    case 112:
      if (CueTestBusy) return;
      CueTestBusy = true;
      sampler_->SetPosition(Sender->Tag() == 111 ? 3 : 4,
                            Sender->Tag() == 111 ? CueOffset1 : CueOffset2);
      sampler_->Play(Sender->Tag() == 111 ? 3 : 4, false);
      break;
    // Hold (101) stops the loop and pauses the slot display, so the HOLDING caption is not
    // overwritten.
    case 101:
      slotDisplayOn_ = false;
      lblSmpStatus->SetCaption(QStringLiteral("HOLDING"));
      sampler_->Stop(1);
      break;
    // Play (103) loops slot 1 only while the button is held.
    case 103:
      sampler_->Play(1, true);
      btnTogglesample->SetEnabled(false);
      break;
    // Bend up (105) and bend down (106) use +125 and -125, and the same values are passed again on
    // release.
    case 105:
    case 106:
      sampler_->BendOn(1, Sender->Tag() == 105 ? 125 : -125);
      break;
    default:
      break;
  }
}

// Each press case in CueButtonDown has a matching release here. Releasing hold starts the loop
// again and turns the slot display back on.
void TfrmInfo::CueButtonUp(Control* Sender) {
  switch (Sender->Tag()) {
    case 111:
    case 112:
      sampler_->Stop(Sender->Tag() == 111 ? 3 : 4);
      CueTestBusy = false;
      break;
    case 101:
      slotDisplayOn_ = true;
      sampler_->Play(1, true);
      break;
    case 103:
      sampler_->Stop(1);
      btnTogglesample->SetEnabled(true);
      break;
    case 105:
    case 106:
      sampler_->BendOff(1, Sender->Tag() == 105 ? 125 : -125);
      break;
    default:
      break;
  }
}

// Steps a position spin by one increment and redraws its picture at once. Nothing happens if the
// spin is disabled, for example because its cue is locked.
void TfrmInfo::StepPosition(SpinButton* spin, bool up) {
  if (!spin->isEnabled()) return;
  if (up)
    spin->StepUp();
  else
    spin->StepDown();
  if (spin == spinStagepos1)
    UpdateCueScope(oscCue1, spin->Value(), spinZoom1->Value());
  else
    UpdateCueScope(oscCue2, spin->Value(), spinZoom2->Value());
}

// Returns true when the code belongs to the cue panel, so the key is consumed. One-shot actions
// run only on key down. The press helper sends both down and up to the momentary button handlers,
// so a key behaves like holding a button, and disabled buttons are skipped.
bool TfrmInfo::CueKey(int code, bool down) {
  static const ShiftState left{Qt::NoModifier, Qt::LeftButton};
  auto press = [&](Control* c) {
    if (!c->isEnabled()) return;
    if (down)
      btnControlMouseDown(c, MouseButton::Left, left, 0, 0);
    else
      btnControlMouseUp(c, MouseButton::Left, left, 0, 0);
  };
  switch (code) {
    case 71:
      if (down) StepPosition(spinStagepos1, false);
      return true;
    case 73:
      if (down) StepPosition(spinStagepos1, true);
      return true;
    case 79:
      if (down) StepPosition(spinStagepos2, false);
      return true;
    case 81:
      if (down) StepPosition(spinStagepos2, true);
      return true;
    case 82:
      if (down && btnLoad->isEnabled()) btnControlClick(btnLoad);
      return true;
    case 72:
      // Flips the toggle's down state first, so the click handler sees the new state, just as it
      // would for a mouse click.
      if (down && btnTogglesample->isEnabled()) {
        btnTogglesample->SetDown(!btnTogglesample->Down());
        btnControlClick(btnTogglesample);
      }
      return true;
    case 80:
      press(btnPlaysample);
      return true;
    case 76:
      press(btnsHold);
      return true;
    case 75:
      press(btnSBendDn);
      return true;
    case 77:
      press(btnSBend);
      return true;
    case 256 + 73:
      press(btnPlayCue1);
      return true;
    case 256 + 81:
      press(btnPlayCue2);
      return true;
    case 78:
      if (down) btnControlClick(btnControl2);
      return true;
    case 74:
      if (down) btnControlClick(btnStop2);
      return true;
    case 55:
      press(btnFastFwd2);
      return true;
    case 256 + 53:
      press(btnFastrew2);
      return true;
    case 83:
      // Leaving the cue panel by key is refused while the deck is playing, matching the exit
      // button, which SlotChange does not re-enable during playback.
      if (down && !(sound_->GetState() & stPlaying)) btnExitCuesClick(btnExitCues);
      return true;
    default:
      return false;
  }
}

}  // namespace vx
