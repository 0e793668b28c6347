// vxdeckdemo: two decks side by side, both playing a generated track on the Null sound
// backend, with the console's four main-output meters beside them. Used to measure what the
// decks' displays cost (scripts/deck-cpu.sh). With --streams-only the two streams play the
// same way without any window, which gives the engine's own share for comparison; --report
// prints both decks' status and time every five seconds.
#include <QApplication>
#include <QDir>
#include <QHBoxLayout>
#include <QStringList>
#include <QTemporaryDir>
#include <QTimer>
#include <cmath>
#include <cstdio>
#include <memory>

#include "controls/level_meter.h"
#include "controls/theme.h"
#include "deck/deck_host.h"
#include "deck/player.h"
#include "engine/soundengine.h"
#include "engine/vx_sound_device.h"
#include "platform/audio/sound_system.h"
#include "platform/settings_store.h"
#include "platform/wav_writer.h"

namespace {

using namespace vx;

// The console as far as the decks need it here: settings, the two decks, the main meters.
class DemoHost : public DeckHost {
 public:
  explicit DemoHost(const std::string& settingsPath) : settings_(settingsPath) {}

  SettingsStore& Settings() override { return settings_; }
  IniFile* ErrorLog() override { return nullptr; }
  std::string DataPath() override { return settings_.DataPath(); }
  std::string MediaName(const std::string& name) override { return name; }
  void FlashMessage(const QString& text) override {
    std::fprintf(stderr, "%s\n", text.toLocal8Bit().constData());
  }
  void ShowButtonPressed(ButtonBase* button, bool down) override {
    if (button) button->SetDown(down);
  }
  void ApplyMixControl(MixControl) override {}
  TfrmPlayer* OtherDeck(const TfrmPlayer& deck) override { return &deck == a ? b : a; }
  bool AnyPlayerPlaying() override { return true; }
  void SetStandbyEnabled(bool) override {}
  bool AutoPilotOn() override { return false; }
  void SwitchAutoPilotOff() override {}
  int OnAirDeck() override { return 0; }
  void SetOnAirDeck(int) override {}
  bool AutoPlayDown() override { return false; }
  void SetAutoPlayEnabled(bool) override {}
  bool MixStartDown() override { return false; }
  void ReleaseMixStart() override {}
  bool WaitListDown() override { return false; }
  std::optional<std::string> SelectedWaitListEntry() override { return std::nullopt; }
  void DeleteSelectedWaitListEntry() override {}
  std::optional<std::string> SelectedCaseEntry() override { return std::nullopt; }
  LevelMeter* MainMeter(const TfrmPlayer& deck, bool left) override {
    return meters[(&deck == a ? 0 : 2) + (left ? 0 : 1)];
  }
  int FaderPercent(const TfrmPlayer&) override { return 90; }
  void MatchPitch(ButtonBase*) override {}
  void ShowTrackInfo(TfrmPlayer&, bool) override {}
  void ForgetTrackInfo() override {}

  TfrmPlayer* a = nullptr;
  TfrmPlayer* b = nullptr;
  LevelMeter* meters[4] = {};

 private:
  SettingsStore settings_;
};

// A tone whose loudness swells, so that the meters move.
std::vector<int16_t> Music(int seconds) {
  const int frames = 44100 * seconds;
  std::vector<int16_t> s(static_cast<size_t>(frames) * 2);
  for (int i = 0; i < frames; ++i) {
    const double t = i / 44100.0;
    const double gain = 0.55 + 0.45 * std::sin(2 * M_PI * 0.5 * t);
    const auto v = static_cast<int16_t>(std::lround(20000 * gain * std::sin(2 * M_PI * 220 * t)));
    s[static_cast<size_t>(2 * i)] = v;
    s[static_cast<size_t>(2 * i + 1)] = v;
  }
  return s;
}

}  // namespace

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  theme::Apply(app);
  QTemporaryDir dir;
  if (!dir.isValid()) return 1;
  const std::string track = QDir(dir.path()).filePath(QStringLiteral("demo.wav")).toStdString();
  if (!WriteWav16(track, Music(180))) return 1;

  audio::SoundSystem::instance().selectBackend(audio::BackendKind::Null);
  TVxSoundDev device(nullptr, 0, 2, 16, 44100, 512);
  DemoHost host(QDir(dir.path()).filePath(QStringLiteral("Vinyra.ini")).toStdString());

  if (app.arguments().contains(QStringLiteral("--streams-only"))) {
    TVxSound one(&device, nullptr, nullptr), two(&device, nullptr, nullptr);
    for (TVxSound* s : {&one, &two}) {
      if (!s->open(track)) return 1;
      s->PlayPause();
    }
    return app.exec();
  }

  QWidget window;
  window.setWindowTitle(QStringLiteral("Vinyra decks"));
  QPalette pal = window.palette();
  pal.setColor(QPalette::Window, theme::kBody);
  window.setPalette(pal);
  window.setAutoFillBackground(true);
  auto* row = new QHBoxLayout(&window);
  auto* deckA = new TfrmPlayer(TfrmPlayer::Side::A, host);
  auto* deckB = new TfrmPlayer(TfrmPlayer::Side::B, host);
  host.a = deckA;
  host.b = deckB;
  row->addWidget(deckA);
  for (LevelMeter*& m : host.meters) {
    m = new LevelMeter;
    m->setFixedSize(8, 300);
    row->addWidget(m);
  }
  row->addWidget(deckB);
  window.show();
  for (TfrmPlayer* d : {deckA, deckB}) {
    d->OpenDeck(&device, nullptr);
    d->LoadTrack(track);
    d->btnControlClick(d->btnControl);
  }
  // --report: both decks' status and elapsed time every five seconds, to see that they play.
  QTimer report;
  QObject::connect(&report, &QTimer::timeout, [&] {
    for (TfrmPlayer* d : {deckA, deckB})
      std::printf("%s %s %d:%02d  ", d->IsDeckA() ? "A" : "B",
                  d->lblStatus->Caption().toLocal8Bit().constData(),
                  d->ledMin2_2->Char().digitValue(), d->ledSec2->Value());
    std::printf("\n");
    std::fflush(stdout);
  });
  if (app.arguments().contains(QStringLiteral("--report"))) report.start(5000);
  const int result = app.exec();
  for (TfrmPlayer* d : {deckA, deckB}) d->CloseDeck();
  return result;
}
