/*
 * A deck widget for one side: OpenDeck creates the TVxSound stream, LoadTrack opens tracks into
 * it, and its callbacks drive the labels, LEDs, meters and buttons. Commands that touch the stream
 * go through Run, which runs them under the stream's lock or queues them in deferred_ for a timer
 * to drain in order. Each load asks the host's AnalysisService for key, grid and tempo. Worker
 * callbacks are posted to the UI thread and checked against a shared AnalysisLoad, so a replaced
 * load or a gone deck ignores them. Sync, key matching, autopilot and the auto-start mark work
 * across both decks through DeckHost. CloseDeck and the destructor stop analysis before they free
 * the stream.
 */
#include "deck/player.h"
#include "deck/player_parts.h"

#include <QDragEnterEvent>
#include <QDropEvent>
#include <QLabel>
#include <QMimeData>
#include <QTimer>
#include <QUrl>
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <thread>

#include "analysis/bpm_facts.h"
#include "config/settings_keys.h"
#include "controls/dialogs.h"
#include "controls/layout.h"
#include "controls/theme.h"
#include "engine/vx_sound_device.h"
#include "librarydb/analysis_service.h"
#include "platform/clock.h"
#include "platform/files.h"
#include "platform/settings_store.h"
#include "platform/shell_link.h"
#include "platform/ui_thread.h"
#include "trackdata/filename_scheme.h"

namespace vx {

using deck_parts::Nearest;
using deck_parts::Q;

const QString TfrmPlayer::kOpenTitle = QStringLiteral("Open track");
// File names are case-sensitive here, so both spellings of every extension are listed.
const QString TfrmPlayer::kOpenFilter = QStringLiteral(
    "audio files (*.mp? *.MP? *.wav *.WAV *.flac *.FLAC *.ogg *.OGG *.oga *.OGA "
    "*.opus *.OPUS *.aif *.AIF *.aiff *.AIFF *.aifc *.AIFC *.m4a *.M4A *.mp4 *.MP4);;"
    "mpeg files (*.mp? *.MP?);;wav files (*.wav *.WAV)");
// Drag data under this type names a list: the text "waitlist" means the wait list, and anything
// else means the case. eventFilter only checks whether that list has a selected entry.
const char* const TfrmPlayer::kListMime = "application/x-vinyra-list-entry";

namespace {

// The track path and the medium of a library line: the text between "||" and "|||", and the
// text after "|||".
bool SplitLibraryLine(const std::string& line, std::string& path, std::string& media) {
  const size_t end = line.find("|||");
  if (end == std::string::npos) return false;
  // Searching back from end - 1 keeps the "||" inside "|||" itself from matching. For
  // "a||/m/x.mp3|||Disc1", end is 11 and start is 1, giving the path "/m/x.mp3" and the medium
  // "Disc1". A line that begins with "|||" finds only that, and start + 2 > end rejects it.
  const size_t start = line.rfind("||", end == 0 ? 0 : end - 1);
  if (start == std::string::npos || start + 2 > end) return false;
  path = line.substr(start + 2, end - start - 2);
  media = line.substr(end + 3);
  return true;
}

// The message an engine exception shows on the deck: its second line.
std::string SecondLine(const std::string& message) {
  // For "Proc:Load\nError:Invalid Track" this gives "Error:Invalid Track". With no newline it
  // gives an empty string, and with no second newline it gives the rest of the text.
  const size_t a = message.find('\n');
  if (a == std::string::npos) return {};
  const size_t b = message.find('\n', a + 1);
  return message.substr(a + 1, b == std::string::npos ? std::string::npos : b - a - 1);
}

// The text goes on the second line so that LoadTrack's catch, through SecondLine, shows "Error:"
// followed by it.
EVXMMedia LoadError(const std::string& text) {
  EVXMMedia e;
  e.Message = "Proc:Load\nError:" + text;
  return e;
}

// The setting that remembers a deck's key lock.
std::string KeyLockSetting(bool deckA) {
  // Deck A reads and writes kKeyLockOn + "A", deck B kKeyLockOn + "B", in the kKeyLock section:
  // OpenDeck reads it and btnKeyLockClick writes it.
  return std::string(kKeyLockOn) + (deckA ? "A" : "B");
}

}  // namespace

TfrmPlayer::TfrmPlayer(Side side, DeckHost& host, QWidget* parent) : QWidget(parent), host_(host) {
  BuildPanel();
  Arrange(kControlsWidth, kDefaultViewHeight);
  pnlPlayer->SetCaption(side == Side::A ? QStringLiteral("Player A") : QStringLiteral("Player B"));
  playerA->setVisible(side == Side::A);
  PlayerB->setVisible(side == Side::B);
  // Drags over these four labels reach eventFilter, which loads a dropped file or list entry.
  for (QWidget* w : {static_cast<QWidget*>(lblBpm), static_cast<QWidget*>(lblTrackname),
                     static_cast<QWidget*>(lblTrackname2), static_cast<QWidget*>(lblCueName)}) {
    w->setAcceptDrops(true);
    w->installEventFilter(this);
  }
  EnableTransport(false);
  // Until a track enables them; the transport does not cover these.
  for (QWidget* w : {static_cast<QWidget*>(btnSeekRew), static_cast<QWidget*>(btnSeekFwd),
                     static_cast<QWidget*>(btnLoop), static_cast<QWidget*>(playerbtnInfo)})
    w->setEnabled(false);
  pnlPlayer->setEnabled(false);
  // A true flag is the state LoadTrack gives every cue except the selected one, so no cue shows as
  // selected until a track is loaded.
  for (int n = 1; n <= 20; ++n) SetCueLed(n, true);
}

TfrmPlayer::~TfrmPlayer() {
  for (QWidget* w : {static_cast<QWidget*>(lblBpm), static_cast<QWidget*>(lblTrackname),
                     static_cast<QWidget*>(lblTrackname2), static_cast<QWidget*>(lblCueName)})
    w->removeEventFilter(this);
  // The console is going too: the other deck may be gone already, so it is not asked.
  beatSync_.Release();
  // StopAnalysis clears the load's deck pointer, so callbacks already posted find no deck. The
  // stream is freed last.
  StopAnalysis();
  analysis_.reset();
  Sound.reset();
}

// ---------------------------------------------------------------------------------------------
// Commands and the stream's lock

void TfrmPlayer::Run(std::function<void()> cmd) {
  // With no stream there is no lock to take, so the command runs at once.
  if (!Sound) {
    cmd();
    return;
  }
  // A command that arrives while earlier ones wait goes behind them, so order is kept.
  if (running_ == 0 && !deferred_.empty()) {
    deferred_.push_back(std::move(cmd));
    return;
  }
  // A reentrant try-lock: the UI thread never waits on whoever holds the stream. A command nested
  // inside a running one (running_ > 0) skips the queue check above and takes the lock again here
  // on the same thread.
  std::unique_lock lock(Sound->Lock, std::try_to_lock);
  if (!lock.owns_lock()) {
    deferred_.push_back(std::move(cmd));
    // drainQueued_ keeps at most one drain timer pending, however many commands are queued.
    if (!drainQueued_) {
      drainQueued_ = true;
      QTimer::singleShot(1, this, [this] { DrainDeferred(); });
    }
    return;
  }
  RunNested(cmd);
}

void TfrmPlayer::RunNested(const std::function<void()>& cmd) {
  // running_ counts nesting depth. It is lowered on the throwing path too, or Run would stay in
  // nested mode for good after a failed command.
  ++running_;
  try {
    cmd();
  } catch (...) {
    --running_;
    throw;
  }
  --running_;
}

void TfrmPlayer::DrainDeferred() {
  // Cleared first, so a command that defers more work while draining can arm a fresh timer.
  drainQueued_ = false;
  while (!deferred_.empty()) {
    // The lock lives inside the loop, so it is released between commands. When the stream is gone,
    // the commands run unlocked and each one checks Sound itself.
    std::unique_lock<ReentrantLock> lock;
    if (Sound) {
      lock = std::unique_lock(Sound->Lock, std::try_to_lock);
      // Busy: the rest stay queued in order and the drain retries a millisecond later.
      if (!lock.owns_lock()) {
        drainQueued_ = true;
        QTimer::singleShot(1, this, [this] { DrainDeferred(); });
        return;
      }
    }
    auto cmd = std::move(deferred_.front());
    deferred_.pop_front();
    RunNested(cmd);
  }
}

// ---------------------------------------------------------------------------------------------
// Opening, closing, loading

void TfrmPlayer::OpenDeck(TVxSoundDev* MainDevice, TVxSoundDev* MonitorDevice) {
  // The old stream's sync, analysis and stream are let go before the new one is made.
  CloseDeck();
  Sound =
      std::make_unique<TVxSound>(MainDevice, MonitorDevice, host_.ErrorLog(), &host_.Settings());
  Sound->OnStateChange = [this](uint16_t s) { ShowState(s); };
  Sound->OnTime = [this](int m, int s, int h, int p) { ShowElapsed(m, s, h, p); };
  Sound->OnRemain = [this](int m, int s, int h, int p) { ShowRemaining(m, s, h, p); };
  Sound->OnScope = [this](const uint8_t* d) { ShowLevels(d); };
  Sound->OnStage = [this](const std::string& t) { ShowStageText(t); };
  // Installed before the first track so that the stage the first load arms reports here.
  Sound->OnNotify = [this](int id, int delta) { StageNotify(id, delta); };
  // The scope delivers as many samples as the left meter draws.
  Sound->ScopeLength = levLeft->SampleCount();
  const bool keyLock =
      host_.Settings().ReadBool(kKeyLock, KeyLockSetting(IsDeckA()), kKeyLockOnDefault);
  btnKeyLock->SetDown(keyLock);
  Sound->SetKeyLock(keyLock);
  btnQuantize->SetDown(host_.Settings().ReadBool(
      kBeats, std::string(kQuantizeOn) + (IsDeckA() ? "A" : "B"), kQuantizeOnDefault));
  // Quantize and slip come from the buttons' current states, so they carry over to the new stream.
  Sound->Quantize = btnQuantize->Down();
  Sound->SetSlip(btnSlip->Down());
  pnlPlayer->setEnabled(true);
  const int span = host_.Settings().ReadInteger(kGeneral, kPitchSpan, kPitchSpanDefault);
  // Pitch is in hundredths of a percent: a span setting of 8 gives -800..800, which is ±8.00%.
  sliderPitch->SetRange(-span * 100, span * 100);
  lblMaxSpan->setText(QStringLiteral("+%1").arg(span));
  lblMinSpan->setText(QStringLiteral("-%1").arg(span));
  // The display starts from the new stream's actual state.
  ShowState(Sound->GetState());
}

void TfrmPlayer::CloseDeck() {
  // This goes first because LetGoOfThisTrack compares the other deck's leader with Sound.get(),
  // which must still be the stream.
  LetGoOfThisTrack();
  StopAnalysis();
  analysis_.reset();
  pnlPlayer->setEnabled(false);
  Sound.reset();
}

void TfrmPlayer::CloseAndReset() {
  // Without a stream the deck is already closed and nothing changes.
  if (!Sound) return;
  btnControlClick(btnCue);
  ClearTrackDisplay();
  lblKbit->SetCaption(QStringLiteral("0 KBit"));
  lblTrackname->SetCaption(QString());
  lblTrackname2->SetCaption(QString());
  sliderPitch->SetPosition(0);
  lblStatus->SetCaption(QStringLiteral("CLOSED "));
  playerbtnInfo->setEnabled(false);
  // The fill thread may hold the lock right now; the stream is freed next anyway.
  if (std::unique_lock lock(Sound->Lock, std::try_to_lock); lock.owns_lock()) Sound->CueNr = 0;
  CloseDeck();
  for (int n = 1; n <= 20; ++n) SetCueLed(n, true);
  EnableTransport(false);
}

void TfrmPlayer::FormClose() {
  // Stopping goes through the queue like any command, so it may run after commands already
  // waiting.
  Run([this] {
    if (Sound) Sound->stop();
  });
}

void TfrmPlayer::ClearTrackDisplay() {
  EnableTransport(false);
  ledMode->setEnabled(false);
  lblKbit->SetCaption(QStringLiteral("0 KBit"));
  lblSmpl->SetCaption(QStringLiteral("0 Smpls"));
  lblBpm->SetCaption(QString());
  lblCueName->SetCaption(QString());
  // Dropping the analysis means late results for the old track find no deck.
  StopAnalysis();
  analysis_.reset();
  lblAnalysis->SetCaption(QString());
  ShowWaveform();
  wfView->SetMessage(QString());
  ShowTimes(0, 0);
  levBuff->hide();
  lblBuff->hide();
  for (int n = 1; n <= 20; ++n) SetCueLed(n, true);
}

void TfrmPlayer::LoadTrack(const std::string& FileName) {
  // A missing file is ignored silently: the deck keeps its current track.
  if (!FileExists(FileName)) return;
  // Sync is released at once, outside Run, before the track changes.
  LetGoOfThisTrack();
  // FileName is copied into the command because the command may run later from the queue.
  Run([this, FileName] {
    if (!Sound) return;
    std::string file = FileName;
    try {
      // A shell link is recognised by its extension in any case and replaced by its target. If the
      // link cannot be read, the reader's error text becomes the load error.
      if (QString::fromStdString(ExtractFileExt(file)).toUpper() == QStringLiteral(".LNK")) {
        std::string error;
        auto link = ReadShellLink(file, &error);
        if (!link) throw LoadError(error);
        file = link->target;
      }
      // Every failure from here on throws an EVXMMedia, which the catch below turns into "NOT
      // LOADED!".
      if (!Sound->open(file)) throw LoadError("Invalid Track");
      Sound->OnNotify = [this](int id, int delta) { StageNotify(id, delta); };
      // The format is copied field by field into TrackFormat, which the deck's meters and the
      // host's main meters are set to.
      const TWaveFormat* f = Sound->Source.WaveFormat();
      if (!f) throw LoadError("Invalid Track");
      TrackFormat.formatTag = f->formatTag;
      TrackFormat.channels = f->channels;
      TrackFormat.samplesPerSec = f->samplesPerSec;
      TrackFormat.avgBytesPerSec = f->avgBytesPerSec;
      TrackFormat.blockAlign = f->blockAlign;
      TrackFormat.bitsPerSample = f->bitsPerSample;
      levLeft->SetFormat(TrackFormat);
      levRight->SetFormat(TrackFormat);
      for (bool left : {true, false})
        if (LevelMeter* m = host_.MainMeter(*this, left)) m->SetFormat(TrackFormat);
      ledMode->SetCaption(f->channels == 2 ? QStringLiteral("STEREO") : QStringLiteral("MONO"));
      // The first match wins: a codec's own name, then PCM wave, then VBR, then the fixed bit
      // rate.
      if (Sound->Source.Wave.IsCodec())
        lblKbit->SetCaption(Q(Sound->Source.FormatName()));
      else if (Sound->Source.IsWave())
        lblKbit->SetCaption(QStringLiteral("PCM Wave"));
      else if (Sound->Source.VBR())
        lblKbit->SetCaption(QStringLiteral("VBR KBit"));
      else
        lblKbit->SetCaption(QStringLiteral("%1 KBit").arg(Sound->BitRate()));
      lblSmpl->SetCaption(QStringLiteral("%1 Smpls").arg(Sound->SampleRate()));
      ledMode->setEnabled(true);

      std::string bpm;
      Sound->Info.BpmStr(bpm);
      lblBpm->SetCaption(QStringLiteral("BPM:") + Q(bpm));
      // Info.Bpm is in hundredths: 12800 gives a BaseBpm of 128.0.
      BaseBpm = Sound->Info.Bpm * 0.01;
      lblTrackname->SetCaption(Q(Sound->Info.Title));
      lblTrackname2->SetCaption(Q(Sound->Info.Artist));
      // Only when both tags are empty do the captions come from the file name instead.
      if (Sound->Info.Title.empty() && Sound->Info.Artist.empty()) {
        if (IsTaggedName(file)) {
          lblBpm->SetCaption(QStringLiteral("BPM:") + Q(GetNameField(file, "{B}")));
          lblTrackname->SetCaption(Q(GetNameField(file, "{C}")));
          lblTrackname2->SetCaption(Q(GetNameField(file, "{D}")));
        } else {
          std::string artist, title;
          SplitTrackName(host_.Settings(), file, artist, title);
          const std::string sep =
              host_.Settings().ReadString(kGeneral, kSepchar, std::string(kSepcharDefault));
          if (sep.empty() || ExtractFileName(file).find(sep) == std::string::npos) {
            // SplitTrackName gives such a name as the title; the deck shows it as the artist.
            lblTrackname->SetCaption(QString());
            lblTrackname2->SetCaption(Q(title));
          } else {
            lblTrackname->SetCaption(Q(title));
            lblTrackname2->SetCaption(Q(artist));
          }
        }
      }

      // Cue 1 becomes the current cue, and only its LED shows as selected.
      Sound->SetCueNr(1);
      ShowCueName();
      sliderPitch->SetPosition(0);
      SetCueLed(1, false);
      for (int n = 2; n <= 20; ++n) SetCueLed(n, true);

      EnableTransport(true);
      sliderPitch->setEnabled(true);
      // Seeking needs the track and cue 1 both unlocked: UpdateTransportButtons later checks the
      // cue that is current.
      const bool seek = !TrackLocked() && !CueLocked(1);
      btnSeekFwd->setEnabled(seek);
      btnSeekRew->setEnabled(seek);

      const bool a = IsDeckA();
      // The new stream takes on the mixer's current fader, volume and cue settings.
      host_.ApplyMixControl(a ? MixControl::sliderMixPlayerA : MixControl::sliderMixPlayerB);
      // In work mode 6 the decks are panned with opposite signs: -10000 for A, 10000 for B.
      if (host_.Settings().ReadInteger(kGeneral, kWorkMode, kWorkModeDefault) == 6)
        Sound->SetPan(1, a ? -10000 : 10000);
      host_.ApplyMixControl(MixControl::MainVolume);
      host_.ApplyMixControl(MixControl::MonitorVolume);
      host_.ApplyMixControl(MixControl::swCue1);
      host_.ApplyMixControl(MixControl::swCue2);
      StartAnalysis(file);
    } catch (const std::exception& e) {
      ClearTrackDisplay();
      const auto* media = dynamic_cast<const EVXMMedia*>(&e);
      lblTrackname->SetCaption(Q(media ? SecondLine(media->Message) : std::string(e.what())));
      lblBpm->SetCaption(QStringLiteral("NOT LOADED!"));
      lblTrackname2->SetCaption(QString());
    }
  });
}

void TfrmPlayer::LoadFromWaitList() {
  const auto line = host_.SelectedWaitListEntry();
  // A playing deck is not replaced from the wait list.
  if (!line || (State() & stPlaying)) return;
  std::string path, media;
  if (!SplitLibraryLine(*line, path, media)) return;
  if (FileExists(path)) {
    LoadTrack(path);
    // The entry is removed once the file exists and the load is queued, even if opening it then
    // fails.
    host_.DeleteSelectedWaitListEntry();
  } else {
    host_.FlashMessage(QStringLiteral("Insert media named:") + Q(host_.MediaName(media)));
  }
}

void TfrmPlayer::LoadFromCase() {
  const auto line = host_.SelectedCaseEntry();
  // Unlike the wait list, a case entry stays after loading, and a playing deck can be replaced.
  if (!line) return;
  std::string path, media;
  if (!SplitLibraryLine(*line, path, media)) return;
  if (FileExists(path))
    LoadTrack(path);
  else
    host_.FlashMessage(QStringLiteral("Insert media named:") + Q(host_.MediaName(media)));
}

void TfrmPlayer::OpenClick() {
  // Starts in the data path when no folder has been set yet.
  if (dlgOpenInitialDir.isEmpty()) dlgOpenInitialDir = Q(host_.DataPath());
  const QString file = CurrentDialogs().OpenFile(this, kOpenTitle, dlgOpenInitialDir, kOpenFilter);
  // An empty name means the dialog was cancelled.
  if (!file.isEmpty()) LoadTrack(file.toStdString());
}

void TfrmPlayer::EnableTransport(bool On) {
  for (QWidget* w : std::initializer_list<QWidget*>{btnAutopitch, btnSync, btnControl, btnCue,
                                                    btnBendDown, btnBendUp, btnResetPitch,
                                                    sliderPitch, btnPresetDn, btnPresetUp})
    w->setEnabled(On);
}

bool TfrmPlayer::TrackLocked() const {
  return Sound && Sound->Info.GetLocked(ifLocked);
}

bool TfrmPlayer::CueLocked(int N) const {
  // Cue numbers outside 1..20 never count as locked.
  return Sound && N >= 1 && N <= 20 && Sound->Info.GetStageLock(N, ifStageLock);
}

bool TfrmPlayer::Locked() const {
  return TrackLocked() || (Sound && CueLocked(Sound->GetCueNr()));
}

void TfrmPlayer::UpdateTransportButtons() {
  if (!Sound) return;
  const uint16_t s = State();
  const bool locked = Locked();
  const bool tempo = TrackBpm() != 0;
  // The seek buttons follow the lock on the track and the current cue.
  btnSeekFwd->setEnabled(!locked);
  btnSeekRew->setEnabled(!locked);
  // While playing or paused, loop needs a known tempo and a ready state, and is not offered while
  // paused.
  if (s & (stPaused | stPlaying)) {
    btnControl->SetDown(false);
    btnControl->setEnabled(!locked);
    btnLoop->setEnabled(tempo && (s & stReady) && !(s & stPaused));
    btnLoop->SetGroupIndex(10000);
    btnLoop->SetAllowAllUp(true);
  }
  // While running, the stream's LoopOn just follows the button, and the reset below is skipped.
  if (!(s & (stClosed | stStopped))) {
    Sound->LoopOn = btnLoop->Down();
    return;
  }
  // Stopped or closed: loop is released and disabled, and control is enabled.
  btnLoop->SetDown(false);
  btnLoop->SetGroupIndex(0);
  btnLoop->setEnabled(false);
  btnControl->SetDown(false);
  btnControl->setEnabled(true);
  if (s & stReady) {
    if (tempo && !TrackLocked()) {
      const int n = Sound->GetCueNr();
      // Cues pair as 1-2, 3-4 and so on: cue 3's partner is 4 and cue 4's is 3. Looping needs both
      // cues of the pair unlocked.
      const int partner = n % 2 == 1 ? n + 1 : n - 1;
      btnLoop->setEnabled(!CueLocked(n) && !CueLocked(partner));
    }
  } else {
    btnSeekRew->setEnabled(false);
  }
  Sound->LoopOn = btnLoop->Down();
}

// ---------------------------------------------------------------------------------------------
// Analysis

void TfrmPlayer::StartAnalysis(const std::string& file) {
  StopAnalysis();
  // The old result is cleared before the host is told, so it sees no analysis for this deck.
  analysis_.reset();
  lblAnalysis->SetCaption(QString());
  ShowWaveform();
  host_.DeckAnalysed(*this);  // nothing known of the new track yet
  AnalysisService* service = host_.Analysis();
  if (!service) return;
  // A track analysed before answers at once from the database (one indexed row).
  if (auto known = service->Known(file)) {
    ApplyAnalysis(*known);
    return;
  }
  // Commands share this load with every callback. StopAnalysis clears its deck pointer, which
  // turns callbacks still on their way into no-ops.
  auto load = std::make_shared<AnalysisLoad>(AnalysisLoad{this});
  analysisLoad_ = load;
  lblAnalysis->SetCaption(QStringLiteral("ANALYSING"));
  wfView->SetMessage(QStringLiteral("ANALYSING"));
  // The worker's calls come on its own thread; each one only queues work for this thread,
  // where `load` tells whether this deck and this load are still there. Progress is passed on
  // in whole percent only, so the queue sees at most a hundred of them.
  AnalysisService::Callbacks callbacks;
  callbacks.progress = [load, last = -1](double fraction) mutable {
    // A fraction of 0.427 gives 42. Repeats of 42 are dropped, so each percent is posted once.
    const int percent = std::clamp(static_cast<int>(fraction * 100.0), 0, 100);
    if (percent == last) return;
    last = percent;
    PostToUiThread([load, percent] {
      if (TfrmPlayer* deck = load->deck) {
        deck->lblAnalysis->SetCaption(QStringLiteral("ANALYSING %1%").arg(percent));
        deck->wfView->SetMessage(QStringLiteral("ANALYSING %1%").arg(percent));
      }
    });
  };
  callbacks.done = [load](const analysis::TrackAnalysis& result) {
    PostToUiThread([load, result] {
      if (TfrmPlayer* deck = load->deck) {
        // A finished request's ticket is cleared so StopAnalysis does not cancel it.
        deck->analysisTicket_ = 0;
        deck->ApplyAnalysis(result);
      }
    });
  };
  callbacks.failed = [load](const std::string& reason) {
    PostToUiThread([load, reason] {
      if (TfrmPlayer* deck = load->deck) {
        deck->analysisTicket_ = 0;
        deck->lblAnalysis->SetCaption(Q(reason).toUpper());
        deck->wfView->SetMessage(QStringLiteral("NO WAVEFORM: %1").arg(Q(reason).toUpper()));
      }
    });
  };
  analysisTicket_ = service->Request(file, std::move(callbacks), true);
}

void TfrmPlayer::StopAnalysis() {
  // The deck is detached before cancelling, so anything already posted is ignored whether or not
  // the cancel takes effect.
  if (analysisLoad_) analysisLoad_->deck = nullptr;
  analysisLoad_.reset();
  if (analysisTicket_ != 0)
    if (AnalysisService* service = host_.Analysis()) service->Cancel(analysisTicket_);
  analysisTicket_ = 0;
}

int TfrmPlayer::PlayedKey() const {
  if (!analysis_ || analysis_->key.key < 0) return -1;
  // With key lock on, or with no stream, the pitch does not move the key.
  const bool locked = !Sound || Sound->GetKeyLock();
  // A pitch of 600 (6%) gives 12 * log2(1.06), about 1.009, which rounds to one semitone up.
  const double shift = locked ? 0.0 : 12 * std::log2(1 + Sound->GetPitch() * 0.0001);
  return analysis::ShiftKey(analysis_->key.key, static_cast<int>(std::lround(shift)));
}

void TfrmPlayer::ShowKey(bool andOther) {
  // The other deck's line tells whether its key still goes with this one's.
  TfrmPlayer* other = host_.OtherDeck(*this);
  // The false keeps the other deck from calling back into this one.
  if (andOther && other) other->ShowKey(false);
  // Amber is the colour by default. Green is shown only when both decks have a played key and the
  // two are compatible.
  lblAnalysis->SetColor(theme::kLedAmber);
  if (!analysis_) return;  // the line shows the analysis's progress or failure meanwhile
  const int key = analysis_->key.key;
  if (key < 0) {
    lblAnalysis->SetCaption(QStringLiteral("NO KEY"));
    return;
  }
  const bool locked = !Sound || Sound->GetKeyLock();
  const double shift = locked ? 0.0 : 12 * std::log2(1 + Sound->GetPitch() * 0.0001);
  lblAnalysis->SetCaption(Q(analysis::KeyCaption(key, shift)));
  const int theirs = other ? other->PlayedKey() : -1;
  if (theirs >= 0 && analysis::KeysCompatible(PlayedKey(), theirs))
    lblAnalysis->SetColor(theme::kLedGreen);
}

void TfrmPlayer::ApplyAnalysis(const analysis::TrackAnalysis& result) {
  // A result that arrives after the deck closed is ignored.
  if (!Sound) return;
  analysis_ = result;
  ShowKey();
  ShowWaveform();
  // Only an analysed tempo fills a track that has none on file: a tempo on file is never replaced.
  if (result.grid.bpm > 0 && TrackBpm() == 0) {
    // The facts are the stream's: edit them where the stream may be saving its cue points.
    const bool write =
        host_.Settings().ReadBool(kAnalysis, kAnalysisWriteBpm, kAnalysisWriteBpmDefault);
    Run([this, write, bpm = result.grid.bpm] {
      // Checked again because the command may run later from the queue, when the stream or its
      // tempo may have changed.
      if (!Sound || TrackBpm() != 0) return;
      if (write) analysis::ApplyAnalysedBpm(Sound->Info, bpm);
      // A record without a tempo on file (not written, or locked) still plays by the one the
      // analysis measured.
      BaseBpm = TrackBpm() != 0 ? TrackBpm() * 0.01 : std::round(bpm * 100.0) * 0.01;
      ShowBpm();
    });
  }
  // Told again now that this deck's analysis is known.
  host_.DeckAnalysed(*this);
}

double TfrmPlayer::TrackTempo() const {
  // The tempo on file wins over the analysed one, and with neither the tempo is 0.
  if (TrackBpm() != 0) return TrackBpm() * 0.01;
  return analysis_ ? std::round(analysis_->grid.bpm * 100.0) * 0.01 : 0.0;
}

void TfrmPlayer::ShowBpm() {
  // At pitch 0 the tempo shows in the stream's format from hundredths; otherwise the pitched value
  // is shown.
  if (sliderPitch->Position() == 0)
    lblBpm->SetCaption(QStringLiteral("BPM:") +
                       Q(FormatBpm(static_cast<int32_t>(std::lround(BaseBpm * 100.0)))));
  else
    ShowPitchedBpm();
}

void TfrmPlayer::ShowPitchedBpm() {
  // BaseBpm 128 at position 250 gives 128 + 250 * 0.0001 * 128 = 131.2, shown as "131.2000". Any
  // comma is then changed to a point.
  const double t = BaseBpm + sliderPitch->Position() * 0.0001 * BaseBpm;
  lblBpm->SetCaption(QStringLiteral("BPM:") +
                     QString::asprintf("%3.4f", t).replace(QLatin1Char(','), QLatin1Char('.')));
}

double TfrmPlayer::GetDeckBpm() const {
  bool ok = false;
  // Reads up to eight characters after "BPM:": "BPM:131.2000" gives 131.2. "NOT LOADED!" leaves
  // "LOADED!", which fails to parse and gives 0, as does an empty caption.
  const double v = lblBpm->Caption().mid(4, 8).trimmed().toDouble(&ok);
  return ok ? v : 0.0;
}

int TfrmPlayer::GetRemainingTime() const {
  // Minutes times 256 plus seconds: 3 and 25 give 793, not a count of seconds.
  return ledMin1->Value() * 256 + ledSec1->Value();
}

// ---------------------------------------------------------------------------------------------
// Buttons

void TfrmPlayer::btnControlClick(Control* Sender) {
  if (!Sender) return;
  TfrmPlayer* other = host_.OtherDeck(*this);
  // Track info is forgotten unless either deck's info button is down.
  if (!playerbtnInfo->Down() && !(other && other->playerbtnInfo->Down())) host_.ForgetTrackInfo();
  const int tag = Sender->Tag();
  if (tag == 4) {
    // The dialog waits for the user: never with the stream's lock held.
    OpenClick();
    return;
  }
  // The QPointer turns to null if the button is destroyed before a queued command runs.
  QPointer<Control> sender(Sender);
  Run([this, sender, tag] {
    if (!Sound) return;
    // The beat-tool and hot-cue tag range goes to BeatToolClick before the switch.
    if (tag >= kTagQuantize && tag < kTagHotCue + TVxSound::kHotCues) {
      BeatToolClick(tag);
      return;
    }
    switch (tag) {
      case 1:
        CueStop();
        break;
      case 2:
        PlayPauseClick();
        break;
      case 9:
        ResetPitch();
        break;
      case 10:
        LoopClick();
        break;
      case 30:
        // Previous and next cue stop at 1 and 20.
        if (Sound->GetCueNr() > 1) SelectCue(Sound->GetCueNr() - 1);
        break;
      case 31:
        if (Sound->GetCueNr() < 20) SelectCue(Sound->GetCueNr() + 1);
        break;
      case 32:
      case 33:
        if (sender) StepCueBeat(sender);
        break;
      default:
        break;
    }
  });
}

void TfrmPlayer::CueStop() {
  // If this deck is on air under autopilot, on-air passes to the other deck. If the other deck is
  // missing or stopped, autopilot is switched off instead.
  if (host_.AutoPilotOn()) {
    const bool a = IsDeckA();
    if (host_.OnAirDeck() == (a ? 1 : 2)) {
      TfrmPlayer* other = host_.OtherDeck(*this);
      if (!other || (other->State() & stStopped))
        host_.SwitchAutoPilotOff();
      else
        host_.SetOnAirDeck(a ? 2 : 1);
    }
  }
  // Playing goes back to the cue, as do paused and stopped when not ready. Stopped and ready goes
  // to the start. Paused and ready does nothing.
  const uint16_t s = State();
  bool choice = false, toStart = false;
  if (s & stPlaying)
    choice = true;
  else if (s & stPaused)
    choice = !(s & stReady);
  else if (s & stStopped)
    (s & stReady) ? toStart = true : choice = true;
  if (choice) {
    // An empty cue falls back to going to the start.
    if (Sound->CueIsEmpty(Sound->GetCueNr()))
      toStart = true;
    else
      ReturnToCue();
  }
  if (toStart) StopToStart();
}

void TfrmPlayer::ReturnToCue() {
  const int n = Sound->GetCueNr();
  Sound->stageplay();
  SetCueLed(n, false);
  btnSeekRew->setEnabled(!TrackLocked() && !CueLocked(n));
  // With no cue 2 (negative), a help tick is made from the track's tempo on file and the monitor
  // volume is applied again.
  if (Sound->GetCue(2) < 0) {
    Sound->CreateHelpTick(Sound->Info.Bpm);
    host_.ApplyMixControl(MixControl::MonitorVolume);
  }
}

void TfrmPlayer::StopToStart() {
  // When not ready and at the end, the stream is left as it is.
  if (!(State() & stReady) && Sound->EndReached) return;
  Sound->stop();
  SetCueLed(Sound->GetCueNr(), false);
  host_.ReleaseMixStart();
  UpdateTransportButtons();
}

void TfrmPlayer::PlayPauseClick() {
  if (State() & stClosed) return;
  if (Sound->TickBuffer) host_.ApplyMixControl(MixControl::MonitorVolume);
  // With QUANT a start joins the beat of the deck playing.
  if (TfrmPlayer* other = host_.OtherDeck(*this); other && other->Stream() && (State() & stStopped))
    Sound->StartInPhaseWith(*other->Stream());
  Sound->PlayPause();
  // The state is read after PlayPause. Pausing the on-air deck ends autopilot and leaves no deck
  // on air; starting while none is on air puts this deck on air.
  if (host_.AutoPilotOn()) {
    const int me = IsDeckA() ? 1 : 2;
    if ((State() & stPaused) && host_.OnAirDeck() == me) {
      host_.SwitchAutoPilotOff();
      host_.SetOnAirDeck(0);
    } else if (host_.OnAirDeck() == 0) {
      host_.SetOnAirDeck(me);
    }
  }
  const bool ready = (State() & stReady) != 0;
  // The buffer meter is shown only in the ready state.
  levBuff->setVisible(ready);
  lblBuff->setVisible(ready);
  ShowCueName();
  host_.SetAutoPlayEnabled(true);
}

void TfrmPlayer::btnControlMouseDown(Control* Sender, MouseButton Button, ShiftState, int, int) {
  if (!Sender) return;
  const int tag = Sender->Tag();
  auto* button = qobject_cast<ButtonBase*>(Sender);
  if (tag == 4) {
    // A left press on open does nothing here: the click arrives through btnControlClick. A right
    // press loads from the wait list or the case, by the host's wait-list button.
    if (Button != MouseButton::Right) return;
    host_.ShowButtonPressed(btnOpen, true);
    if (host_.WaitListDown())
      LoadFromWaitList();
    else
      LoadFromCase();
    return;
  }
  QPointer<ButtonBase> sender(button);
  Run([this, sender, tag, Button] {
    if (!Sound || !sender) return;
    if (tag == 7 || tag == 8) {
      if (Button == MouseButton::Middle) return;
      const bool high = Button == MouseButton::Right;
      // Bend amount is 10 times the setting: right uses the high setting, left the normal one. A
      // setting of 5 bends by 50, up for tag 8 and down for tag 7.
      const int amount =
          10 * (high ? host_.Settings().ReadInteger(kGeneral, kBendHigh, kBendHighDefault)
                     : host_.Settings().ReadInteger(kGeneral, kBendNorm, kBendNormDefault));
      if (high) host_.ShowButtonPressed(sender, true);
      Sound->BendOn(tag == 8 ? amount : -amount);
    } else if (tag == 32 || tag == 33) {
      SeekHold(tag, Button, tag == 33);
    } else if (tag == kTagRoll) {
      RollHold(true);
    } else if (tag >= kTagHotCue && tag < kTagHotCue + TVxSound::kHotCues) {
      // The first hot-cue tag is cue 1.
      const int k = tag - kTagHotCue + 1;
      if (Button == MouseButton::Right) {
        // A right press clears the hot cue. A failed save is only reported: the cue stays cleared
        // in the stream.
        if (Sound->HotCueClear(k) && !Sound->Info.Save())
          host_.FlashMessage(QStringLiteral("Hot cue %1 could not be saved.").arg(k));
        SetCueLed(k, Sound->GetCueNr() != k);
        ShowBeatTools();
      } else if (Button == MouseButton::Left) {
        BeatToolClick(tag);
      }
    }
  });
}

void TfrmPlayer::SeekHold(int Tag, MouseButton Button, bool Forward) {
  SpeedButton* b = Forward ? btnSeekFwd : btnSeekRew;
  // A disabled seek button ignores the press, which is how the locks from UpdateTransportButtons
  // apply here.
  if (!b->isEnabled()) return;
  const uint16_t s = State();
  const bool right = Button == MouseButton::Right;
  if (Tag == 33 && (s & stStopped) && !(s & stReady)) {
    // From the start in edit mode, then paused there: the next holds seek from the beginning.
    Sound->posplay(0);
    btnControlClick(btnControl);
    return;
  }
  // Any other stopped state ignores seeking.
  if (s & stStopped) return;
  if (right) host_.ShowButtonPressed(b, true);
  // Paused seeks use the normal or fine speeds, and the right button picks the faster one.
  if (s & stPaused) {
    if (Forward)
      right ? Sound->SeekFwdStart() : Sound->SeekFwdFineStart();
    else
      right ? Sound->SeekRevStart() : Sound->SeekRevFineStart();
    return;
  }
  // In the ready state playback first jumps to the progress bar's position, then seeks at fast
  // (right) or normal speed.
  if (s & stReady) Sound->posplay(ledProgress->Position());
  if (Forward)
    right ? Sound->SeekFwdFastStart() : Sound->SeekFwdStart();
  else
    right ? Sound->SeekRevFastStart() : Sound->SeekRevStart();
}

void TfrmPlayer::btnControlMouseUp(Control* Sender, MouseButton Button, ShiftState, int, int) {
  if (!Sender) return;
  const int tag = Sender->Tag();
  auto* button = qobject_cast<ButtonBase*>(Sender);
  if (tag == 4) {
    if (Button == MouseButton::Right) host_.ShowButtonPressed(btnOpen, false);
    return;
  }
  QPointer<ButtonBase> sender(button);
  Run([this, sender, tag, Button] {
    // The button is released even without a stream; only the stream calls check Sound.
    if (!sender) return;
    const bool right = Button == MouseButton::Right;
    if (tag == 7 || tag == 8) {
      if (Button == MouseButton::Middle) return;
      // Worked out the same way as on press, so BendOff is given the amount BendOn added.
      const int amount =
          10 * (right ? host_.Settings().ReadInteger(kGeneral, kBendHigh, kBendHighDefault)
                      : host_.Settings().ReadInteger(kGeneral, kBendNorm, kBendNormDefault));
      if (Sound) Sound->BendOff(tag == 8 ? amount : -amount);
      if (right) host_.ShowButtonPressed(sender, false);
    } else if (tag == 32 || tag == 33) {
      if (Sound) tag == 33 ? Sound->SeekFwdStop() : Sound->SeekRevStop();
      if (right) host_.ShowButtonPressed(sender, false);
    } else if (tag == kTagRoll) {
      RollHold(false);
    }
  });
}

void TfrmPlayer::btnKeyLockClick(Control*) {
  const bool on = btnKeyLock->Down();
  // The setting is written at once; the stream changes when the command runs.
  host_.Settings().WriteBool(kKeyLock, KeyLockSetting(IsDeckA()), on);
  Run([this, on] {
    if (!Sound) return;
    Sound->SetKeyLock(on);
    // The shown key depends on the key lock, so it is worked out again.
    ShowKey();
  });
}

void TfrmPlayer::btnAutopitchClick(Control*) {
  host_.MatchPitch(btnAutopitch);
}

sync::Beats TfrmPlayer::DeckBeats() const {
  // Analysed grid if there is one, plus the tempo on file in BPM (0 when none).
  return sync::BeatsOf(analysis_ ? &analysis_->grid : nullptr, TrackBpm() * 0.01);
}

void TfrmPlayer::LetGoOfThisTrack() {
  // Beats counted on this track mean nothing on the next: neither deck stays synced to them.
  ReleaseSync();
  TfrmPlayer* other = host_.OtherDeck(*this);
  // The other deck is released only when it follows this deck's stream.
  if (other && Sound && other->SyncLeader() == Sound.get()) other->ReleaseSync();
}

void TfrmPlayer::ReleaseSync() {
  // Nothing to do when sync is not engaged, so the button is left as it is.
  if (!beatSync_.Engaged()) return;
  beatSync_.Release();
  btnSync->SetDown(false);
}

void TfrmPlayer::btnSyncClick(Control*) {
  if (beatSync_.Engaged()) {
    ReleaseSync();
    return;
  }
  switch (EngageSync()) {
    case sync::SyncResult::Engaged:
      break;
    case sync::SyncResult::NoTempo:
      host_.FlashMessage(QStringLiteral("No tempo on this deck: tap it or let it be analysed."));
      break;
    case sync::SyncResult::LeaderNoTempo:
      host_.FlashMessage(QStringLiteral("No tempo on the other deck to sync to."));
      break;
    case sync::SyncResult::OutOfRange:
      host_.FlashMessage(QStringLiteral("The other deck's tempo is beyond the pitch span."));
      break;
    case sync::SyncResult::NotLoaded:
      host_.FlashMessage(QStringLiteral("Load a track on both decks to sync."));
      break;
  }
}

sync::SyncResult TfrmPlayer::EngageSync() {
  // The button goes down only when sync actually engages.
  btnSync->SetDown(false);
  TfrmPlayer* other = host_.OtherDeck(*this);
  if (!Sound || !other || !other->Stream() || (State() & stClosed) || (other->State() & stClosed))
    return sync::SyncResult::NotLoaded;
  // Two decks following each other would chase nothing: the other one lets go.
  if (other->SyncLeader() == Sound.get()) other->ReleaseSync();
  // The slider's maximum as a fraction: 800 gives 0.08, the most sync may pitch this deck.
  const double span = sliderPitch->Max() * 0.0001;
  const auto result =
      beatSync_.Engage(*other->Stream(), other->DeckBeats(), *Sound, DeckBeats(), span);
  if (result == sync::SyncResult::Engaged) {
    btnSync->SetDown(true);
    ShowSyncedPitch();
  }
  return result;
}

void TfrmPlayer::ShowSyncedPitch() {
  if (!beatSync_.Engaged() || !Sound) return;
  // The flag makes sliderPitchChange return at once, so showing the synced pitch does not send it
  // back to the stream.
  showingSyncPitch_ = true;
  sliderPitch->SetPosition(Sound->GetPitch());
  showingSyncPitch_ = false;
  ShowPitch();
  ShowPitchedBpm();
}

void TfrmPlayer::playerbtnInfoClick(Control*) {
  if (!playerbtnInfo->Down()) {
    host_.ShowTrackInfo(*this, false);
    return;
  }
  // Pitch is reset through the reset-pitch button's command before the info opens.
  btnControlClick(btnResetPitch);
  try {
    host_.ShowTrackInfo(*this, true);
  } catch (const std::exception& e) {
    const char* kind = dynamic_cast<const EVXMMedia*>(&e) ? "EVXMMedia" : "Exception";
    CurrentDialogs().Tell(this, QStringLiteral("Vinyra"),
                          QStringLiteral("Error opening trackinfo.\nError type:") +
                              QString::fromLatin1(kind) + QStringLiteral("\nError message:") +
                              QString::fromStdString(e.what()),
                          QMessageBox::Critical);
  }
}

// ---------------------------------------------------------------------------------------------
// Pitch and bend

void TfrmPlayer::sliderPitchChange(Control*) {
  if (showingSyncPitch_) return;
  Run([this] {
    const uint16_t s = State();
    // While a bend is held the slider does not set pitch.
    if (s & stBending) return;
    // Without a loaded track the slider snaps back to 0.
    if (!Sound || !(s & stLoaded)) {
      sliderPitch->SetPosition(0);
      return;
    }
    const int pitch = sliderPitch->Position();
    Sound->SetPitch(pitch);
    ShowPitch();
    ShowPitchedBpm();
  });
}

void TfrmPlayer::ShowPitch() {
  const int p = Sound ? Sound->GetPitch() : 0;
  // p = -325 shows 3 and 25 with a minus sign: modf gives -0.25, times 100 is -25, and abs makes
  // it 25.
  ledPitch->SetValue(std::abs(p / 100));
  double whole = 0;
  ledPitch2->SetValue(std::abs(Nearest(std::modf(p * 0.01, &whole) * 100)));
  ledMinus->SetChar(p < 0 ? QLatin1Char('-') : QLatin1Char(' '));
  // The played key depends on the pitch, so both decks' key lines are refreshed.
  ShowKey();
}

void TfrmPlayer::ResetPitch() {
  const uint16_t s = State();
  // Not loaded or bending: the pitch stays as it is.
  if (!(s & stLoaded) || (s & stBending)) return;
  sliderPitch->SetPosition(0);
  Sound->SetPitch(0);
}

// ---------------------------------------------------------------------------------------------
// The auto-start mark

void TfrmPlayer::StageNotify(int StageId, int Delta) {
  // Only stage 20 reports here, and only with auto-play down.
  if (StageId != 20 || !host_.AutoPlayDown()) return;
  QPointer<TfrmPlayer> other(host_.OtherDeck(*this));
  if (!other) return;
  // The other deck is started through its control button if it is stopped.
  if (other->State() & stStopped) other->btnControlClick(other->btnControl);
  // Differences under 200 either way are left alone.
  if (std::abs(Delta) >= 200) NudgeOther(*other, Delta);
}

void TfrmPlayer::NudgeOther(TfrmPlayer& deck, int Delta) {
  QPointer<TfrmPlayer> other(&deck);
  QPointer<SpeedButton> button(Delta > 0 ? deck.btnBendUp : deck.btnBendDown);
  host_.ShowButtonPressed(button, true);
  other->btnControlMouseDown(button, MouseButton::Left, {}, 0, 0);
  // Held while the UI goes on: other events are handled meanwhile.
  Clock& clock = Clock::current();
  // The hold lasts Delta / 5 + 200 ms: a Delta of 500 holds for 300 ms.
  const auto until = clock.now() + std::chrono::milliseconds(Delta / 5 + 200);
  // Events keep being handled during the hold. A virtual clock is advanced by 10 ms per pass; a
  // real one sleeps 2 ms.
  while (clock.now() < until) {
    ProcessMessages();
    if (clock.isVirtual())
      clock.sleepFor(std::chrono::milliseconds(10));
    else
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  // If the deck or the button was destroyed while events ran, there is nothing to release.
  if (!other || !button) return;
  other->btnControlMouseUp(button, MouseButton::Left, {}, 0, 0);
  host_.ShowButtonPressed(button, false);
}

// ---------------------------------------------------------------------------------------------
// Drops

bool TfrmPlayer::eventFilter(QObject* watched, QEvent* event) {
  const QEvent::Type type = event->type();
  // Only drag events are handled here; everything else passes to QWidget.
  if (type != QEvent::DragEnter && type != QEvent::DragMove && type != QEvent::Drop)
    return QWidget::eventFilter(watched, event);
  auto* drop = static_cast<QDropEvent*>(event);
  const QMimeData* mime = drop->mimeData();
  std::string file;
  bool list = false;
  // Drops are taken only while the open button is enabled: either exactly one local file, or a
  // list that has a selected entry.
  if (btnOpen->isEnabled() && mime) {
    if (mime->hasUrls() && mime->urls().size() == 1 && mime->urls().front().isLocalFile()) {
      file = mime->urls().front().toLocalFile().toStdString();
    } else if (mime->hasFormat(QString::fromLatin1(kListMime))) {
      const QByteArray from = mime->data(QString::fromLatin1(kListMime));
      list = from == "waitlist" ? host_.SelectedWaitListEntry().has_value()
                                : host_.SelectedCaseEntry().has_value();
    }
  }
  if (file.empty() && !list) {
    // Returning true even on refusal keeps the label from handling the drag itself.
    drop->ignore();
    return true;
  }
  drop->acceptProposedAction();
  // Enter and move only accept the drag, and the load happens on the drop. A list drop acts as a
  // right press and release on open, so the host's wait-list button decides which list loads.
  if (type == QEvent::Drop) {
    if (!file.empty()) {
      LoadTrack(file);
    } else {
      btnControlMouseDown(btnOpen, MouseButton::Right, {}, 0, 0);
      btnControlMouseUp(btnOpen, MouseButton::Right, {}, 0, 0);
    }
  }
  return true;
}

}  // namespace vx
