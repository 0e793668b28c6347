// Recording the mix: what the main output sends to its device goes to a file in the recordings
// folder, named by the date and time it started; the track list beside it gets each deck's
// track when it goes on air (playing, its main channel above kOnAirFloor). The file's writing
// happens on the recorder's own thread; this side only starts, stops and watches it.
#include <QDateTime>
#include <QDir>

#include "config/settings_keys.h"
#include "console/main.h"
#include "engine/soundengine.h"
#include "engine/vx_sound_buffer.h"
#include "engine/vx_sound_device.h"
#include "platform/audio/sound_system.h"
#include "platform/audio/sound_types.h"

namespace vx {

namespace {

QString Elapsed(uint64_t frames) {
  const uint64_t s = frames / audio::kOutputRate;
  return QStringLiteral("%1:%2:%3")
      .arg(s / 3600, 2, 10, QLatin1Char('0'))
      .arg(s / 60 % 60, 2, 10, QLatin1Char('0'))
      .arg(s % 60, 2, 10, QLatin1Char('0'));
}

QString Size(uint64_t bytes) {
  return QString::number(static_cast<double>(bytes) / (1024.0 * 1024.0), 'f', 1) +
         QStringLiteral(" MB");
}

}  // namespace

void TfrmMain::RecClick() {
  if (btnRec->Down() && !RecordingMix())
    StartRecording();
  else if (!btnRec->Down() && RecordingMix())
    StopRecording();
}

void TfrmMain::StartRecording() {
  if (!SoundDev1 || !SoundDev1->DirectSound) {
    btnRec->SetDown(false);
    FlashMessage(QStringLiteral("There is no main output to record."));
    return;
  }
  std::string folder = settings_->ReadString(kRecording, kRecordFolder, "");
  if (folder.empty()) folder = DataPath() + std::string(kRecordFolderDefaultName);
  const RecordFormat format =
      settings_->ReadInteger(kRecording, kRecordFormat, kRecordFormatDefault) == 1
          ? RecordFormat::Wav
          : RecordFormat::Flac;
  const std::string stem =
      QDateTime::currentDateTime().toString(QStringLiteral("yyyy-MM-dd HH-mm-ss")).toStdString();
  if (!recorder_) recorder_ = std::make_unique<MixRecorder>();
  const std::string failure =
      recorder_->Start(SoundDev1->DirectSound->output(), folder, stem, format);
  if (!failure.empty()) {
    btnRec->SetDown(false);
    FlashMessage(QString::fromStdString(failure));
    return;
  }
  btnRec->SetDown(true);
  ledRec->SetLit(true);
  listed_[0].clear();
  listed_[1].clear();
  overflowsShown_ = 0;
  overflowsToldAt_ = 0;
  if (!recTimer_)
    recTimer_ = std::make_unique<UiTimer>([this] { RecordTick(); }, std::chrono::milliseconds(100));
  recTimer_->setEnabled(true);
  FlashMessage(QStringLiteral("Recording to ") +
               QDir::toNativeSeparators(QString::fromStdString(recorder_->Path())));
  RecordTick();  // the tracks on air already start the list at 00:00
}

void TfrmMain::StopRecording() {
  if (!recorder_) return;
  if (recTimer_) recTimer_->setEnabled(false);
  const bool was = recorder_->Recording();
  const std::string failure = recorder_->Stop();
  btnRec->SetDown(false);
  ledRec->SetLit(false);
  if (!failure.empty())
    FlashMessage(QString::fromStdString(failure));
  else if (was)
    FlashMessage(QStringLiteral("Recording saved: ") +
                 QDir::toNativeSeparators(QString::fromStdString(recorder_->Path())));
}

void TfrmMain::RecordTick() {
  if (!RecordingMix()) return;
  if (recorder_->Failed()) {
    StopRecording();
    return;
  }
  lblRec->SetCaption(Elapsed(recorder_->ElapsedFrames()) + QStringLiteral("  ") +
                     Size(recorder_->FileBytes()));
  // Lost periods are told at most every ten seconds, while their number grows.
  const uint64_t lost = recorder_->Overflows();
  const uint64_t now = recorder_->ElapsedFrames();
  if (lost > overflowsShown_ && now >= overflowsToldAt_ + 10 * audio::kOutputRate) {
    overflowsShown_ = lost;
    overflowsToldAt_ = now;
    FlashMessage(QStringLiteral("Recording: the disk is too slow, %1 periods lost.").arg(lost));
  }
  for (int d = 0; d < 2; ++d) {
    const auto track = TrackGoingOnAir(d);
    if (!track || track->file == listed_[d]) continue;
    listed_[d] = track->file;
    recorder_->AddTrack(track->artist, track->title);
  }
}

}  // namespace vx
