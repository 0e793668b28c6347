// Live streams of the mix: the AIR button on the top bar starts every stream set up on the
// configuration's Broadcast page and stops them all; beside it a lamp per stream (amber
// blinking while it connects or waits to reconnect, green on air, red when it failed) and the
// time on air. Each deck's track is announced when it goes on air, by the rule the recording's
// track list follows. The streams run on their own threads; this side starts, stops and
// watches them (a 100 ms timer).
#include <QFileInfo>

#include "broadcast/broadcaster.h"
#include "console/main.h"
#include "controls/theme.h"
#include "engine/soundengine.h"
#include "engine/vx_sound_buffer.h"
#include "engine/vx_sound_device.h"
#include "platform/audio/sound_system.h"

namespace vx {

namespace {

constexpr int kLampStep = 10;  // the lamps' spacing on the top bar
constexpr int kDropNoticeMs = 10000;

QString OnAirTime(int64_t ms) {
  const int64_t s = ms / 1000;
  return QStringLiteral("%1:%2:%3")
      .arg(s / 3600, 2, 10, QLatin1Char('0'))
      .arg(s / 60 % 60, 2, 10, QLatin1Char('0'))
      .arg(s % 60, 2, 10, QLatin1Char('0'));
}

}  // namespace

void TfrmMain::LayoutBroadcastControls() {
  if (!btnAir) return;
  const int x = width() - kAirOffset;
  btnAir->move(x, 8);
  lblAir->move(x + 46, 16);
  for (size_t i = 0; i < ledAir.size(); ++i)
    ledAir[i]->move(x + 46 + kLampStep * static_cast<int>(i), 5);
}

void TfrmMain::AirClick() {
  if (btnAir->Down() && !Broadcasting())
    StartBroadcast();
  else if (!btnAir->Down() && Broadcasting())
    StopBroadcast();
}

void TfrmMain::StartBroadcast() {
  if (!SoundDev1 || !SoundDev1->DirectSound) {
    btnAir->SetDown(false);
    FlashMessage(QStringLiteral("There is no main output to stream."));
    return;
  }
  if (!broadcaster_) broadcaster_ = std::make_unique<broadcast::Broadcaster>();
  const auto problems = broadcaster_->start(broadcast::LoadBroadcastSettings(*settings_),
                                            SoundDev1->DirectSound->output());
  if (!problems.empty()) FlashMessage(QString::fromStdString(problems.front()));
  if (!broadcaster_->active()) {
    btnAir->SetDown(false);
    return;
  }
  btnAir->SetDown(true);
  for (LedLamp* lamp : ledAir) delete lamp;
  ledAir.clear();
  airShown_.clear();
  for (const auto& c : broadcaster_->connections()) {
    auto* lamp = new LedLamp(pnlTop);
    lamp->setObjectName(QStringLiteral("ledAir"));
    lamp->SetColor(theme::kLedAmber);
    lamp->resize(8, 8);
    lamp->setToolTip(QString::fromStdString(c->settings().displayName()));
    lamp->show();
    ledAir.push_back(lamp);
    airShown_.push_back(broadcast::StreamState::Stopped);
  }
  LayoutBroadcastControls();
  airListed_[0].clear();
  airListed_[1].clear();
  airDropsShown_ = 0;
  airDropsToldMs_ = -kDropNoticeMs;
  if (!airTimer_)
    airTimer_ =
        std::make_unique<UiTimer>([this] { BroadcastTick(); }, std::chrono::milliseconds(100));
  airTimer_->setEnabled(true);
  BroadcastTick();
}

void TfrmMain::StopBroadcast() {
  if (airTimer_) airTimer_->setEnabled(false);
  if (broadcaster_) broadcaster_->stop();
  btnAir->SetDown(false);
  for (LedLamp* lamp : ledAir) delete lamp;
  ledAir.clear();
  lblAir->SetCaption(QString());
}

void TfrmMain::BroadcastTick() {
  if (!Broadcasting()) return;
  const auto& conns = broadcaster_->connections();
  const bool blinkOn = (++airTicks_ / 3) % 2 == 0;
  int64_t longest = 0;
  uint64_t dropped = 0;
  for (size_t i = 0; i < conns.size() && i < ledAir.size(); ++i) {
    const broadcast::StreamStatus s = conns[i]->status();
    using broadcast::StreamState;
    LedLamp* lamp = ledAir[i];
    lamp->SetColor(s.state == StreamState::OnAir    ? theme::kLedGreen
                   : s.state == StreamState::Failed ? theme::kLedRed
                                                    : theme::kLedAmber);
    lamp->SetLit(s.state == StreamState::OnAir || s.state == StreamState::Failed || blinkOn);
    if (s.state != airShown_[i] &&
        (s.state == StreamState::Failed || s.state == StreamState::Retrying) && !s.message.empty())
      FlashMessage(QString::fromStdString("Stream " + conns[i]->settings().displayName() + " " +
                                          std::string(broadcast::StateName(s.state)) + ": " +
                                          s.message));
    airShown_[i] = s.state;
    longest = std::max(longest, s.onAirMs);
    dropped += s.droppedPeriods;
  }
  lblAir->SetCaption(longest > 0 ? OnAirTime(longest) : QString());
  // Lost periods are told at most every ten seconds, while their number grows.
  const int64_t now = static_cast<int64_t>(airTicks_) * 100;
  if (dropped > airDropsShown_ && now >= airDropsToldMs_ + kDropNoticeMs) {
    airDropsShown_ = dropped;
    airDropsToldMs_ = now;
    FlashMessage(
        QStringLiteral("Streaming: the network is too slow, %1 periods lost.").arg(dropped));
  }
  for (int d = 0; d < 2; ++d) {
    const auto track = TrackGoingOnAir(d);
    if (!track || track->file == airListed_[d]) continue;
    airListed_[d] = track->file;
    broadcaster_->setTrack(track->artist, track->title);
  }
}

std::optional<TfrmMain::OnAirTrack> TfrmMain::TrackGoingOnAir(int d) const {
  TfrmPlayer* deck = Deck(d);
  TVxSound* s = deck ? deck->Stream() : nullptr;
  if (!s || !(s->GetState() & stPlaying) || !s->StreamBuffer) return std::nullopt;
  if (s->StreamBuffer->GetVolume(1) <= kOnAirFloor) return std::nullopt;
  OnAirTrack t;
  t.file = s->Source.FileName();
  t.artist = deck->lblTrackname2->Caption().toStdString();
  t.title = deck->lblTrackname->Caption().toStdString();
  if (t.artist.empty() && t.title.empty())
    t.title = QFileInfo(QString::fromStdString(t.file)).completeBaseName().toStdString();
  return t;
}

}  // namespace vx
