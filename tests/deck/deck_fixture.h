// The deck on the Manual sound backend under the virtual clock, with a console stand-in that
// records what the deck asks of it, and tracks generated in the test.
#pragma once

#include <gtest/gtest.h>

#include <QApplication>
#include <QLabel>
#include <chrono>
#include <cmath>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "controls/dialogs.h"
#include "controls/level_meter.h"
#include "deck/deck_host.h"
#include "deck/player.h"
#include "engine/vx_sound_device.h"
#include "platform/audio/manual_backend.h"
#include "platform/audio/sound_system.h"
#include "platform/clock.h"
#include "platform/settings_store.h"
#include "platform/audio/wav_writer.h"
#include "support/run_until.h"
#include "support/scripted_dialogs.h"
#include "support/temp_dir.h"
#include "trackdata/mp3info.h"

namespace vx::test {

using namespace std::chrono_literals;

// The console as far as a deck sees it: answers from fields, and a log of every request.
class RecordingHost : public DeckHost {
 public:
  // Opens the settings store at the given path; SetUp passes an ini file inside the test's
  // temporary directory, so every setting a test writes lives only for that test.
  explicit RecordingHost(const std::string& settingsPath) : settings(settingsPath) {}

  SettingsStore& Settings() override { return settings; }
  // The deck gets no error log from this host, so every deck under test runs with a null log.
  IniFile* ErrorLog() override { return nullptr; }
  std::string DataPath() override { return settings.DataPath(); }
  // Looks up the name under the MediaName section and falls back to the name itself, so an
  // unmapped id comes back unchanged while a written entry such as 0BADF00D to Crate 7 is returned
  // in its place.
  std::string MediaName(const std::string& name) override {
    return settings.ReadString("MediaName", name, name);
  }
  void FlashMessage(const QString& text) override { flashes.push_back(text); }
  void ShowButtonPressed(ButtonBase* button, bool down) override {
    // Each request is logged with the virtual clock's time, so tests can count presses and
    // releases; a null button is logged but not mirrored.
    pressed.emplace_back(button, down, Clock::current().now());
    if (button) button->SetDown(down);
  }
  void ApplyMixControl(MixControl control) override { mix.push_back(control); }
  // Any deck other than a, including b, is answered with a, so both pointers must be set before
  // decks ask for their partner.
  TfrmPlayer* OtherDeck(const TfrmPlayer& deck) override { return &deck == a ? b : a; }
  bool AnyPlayerPlaying() override {
    // A null or unset deck counts as not playing; only the stPlaying bit of each deck's state word
    // is tested.
    return (a && (a->State() & stPlaying)) || (b && (b->State() & stPlaying));
  }
  void SetStandbyEnabled(bool on) override { standbyEnabled = on; }
  bool AutoPilotOn() override { return autoPilot; }
  void SwitchAutoPilotOff() override { autoPilot = false; }
  int OnAirDeck() override { return onAir; }
  void SetOnAirDeck(int deck) override { onAir = deck; }
  bool AutoPlayDown() override { return autoPlay; }
  void SetAutoPlayEnabled(bool on) override { autoPlayEnabled = on; }
  bool MixStartDown() override { return mixStart; }
  void ReleaseMixStart() override {
    mixStart = false;
    // Counting releases lets a test tell one Cue/Stop release from two, as the transport tests
    // check 1 and then 2.
    ++mixStartReleases;
  }
  bool WaitListDown() override { return waitListDown; }
  std::optional<std::string> SelectedWaitListEntry() override { return waitEntry; }
  void DeleteSelectedWaitListEntry() override {
    waitEntry.reset();
    // Both clears the entry and counts, so a second delete without a new entry is still counted.
    ++waitDeletes;
  }
  std::optional<std::string> SelectedCaseEntry() override { return caseEntry; }
  LevelMeter* MainMeter(const TfrmPlayer& deck, bool left) override {
    // Deck a uses meters 0 and 1, every other deck 2 and 3, left before right: deck B's right
    // meter is 2 + 1 = 3.
    const int i = (&deck == a ? 0 : 2) + (left ? 0 : 1);
    return &meters[static_cast<size_t>(i)];
  }
  // A fixed fader position for either deck.
  int FaderPercent(const TfrmPlayer&) override { return 80; }
  void MatchPitch(ButtonBase* sender) override { matched.push_back(sender); }
  void ShowTrackInfo(TfrmPlayer&, bool show) override { infoShown.push_back(show); }
  void ForgetTrackInfo() override { ++infoForgotten; }
  AnalysisService* Analysis() override { return analysis; }
  void DeckAnalysed(TfrmPlayer& deck) override {
    // Only decks that report analysis data are logged.
    if (deck.Analysis()) analysed.push_back(&deck);
  }

  SettingsStore settings;
  // Non-owning; SetUp sets both after the decks are built, and both are null before that.
  TfrmPlayer* a = nullptr;
  TfrmPlayer* b = nullptr;
  std::vector<QString> flashes;
  // Button, down flag, and the virtual time of the request.
  std::vector<std::tuple<ButtonBase*, bool, Clock::Duration>> pressed;
  std::vector<MixControl> mix;
  // Starts enabled; playing a deck is expected to switch it off and stopping to switch it back on.
  bool standbyEnabled = true;
  bool autoPilot = false;
  // 0 means no deck on air; the transport tests use 1 and 2 for decks A and B.
  int onAir = 0;
  bool autoPlay = false;
  bool autoPlayEnabled = true;
  bool mixStart = false;
  int mixStartReleases = 0;
  bool waitListDown = false;
  std::optional<std::string> waitEntry;
  std::optional<std::string> caseEntry;
  int waitDeletes = 0;
  // Two meters per deck, picked by MainMeter.
  std::array<LevelMeter, 4> meters;
  std::vector<ButtonBase*> matched;
  std::vector<bool> infoShown;
  int infoForgotten = 0;
  // Null unless a test sets a service.
  AnalysisService* analysis = nullptr;
  std::vector<TfrmPlayer*> analysed;
};

// Stereo 16-bit frames that name their own position: left (i % 30000) + 1, right
// -(i / 30000 + 1). Any output frame of the track tells which track frame it is.
inline std::vector<int16_t> IndexTrack(int frames) {
  std::vector<int16_t> s(static_cast<size_t>(frames) * 2);
  for (int i = 0; i < frames; ++i) {
    // Left runs 1..30000 and repeats, so it is never 0 and silence cannot be mistaken for a frame.
    s[static_cast<size_t>(2 * i)] = static_cast<int16_t>(i % 30000 + 1);
    // Right counts the 30000-frame blocks, negated: frame 30001 becomes left 2, right -2.
    s[static_cast<size_t>(2 * i + 1)] = static_cast<int16_t>(-(i / 30000 + 1));
  }
  return s;
}

// The track frame an output frame carries, or -1 for silence and anything else.
inline int FrameIndex(int16_t left, int16_t right) {
  // Silence (0, 0) and any pair outside the IndexTrack ranges give -1.
  if (left < 1 || left > 30000 || right > -1) return -1;
  // Inverts IndexTrack: (2, -2) gives (2 - 1) * 30000 + (2 - 1) = 30001.
  return (-right - 1) * 30000 + (left - 1);
}

class DeckTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto& system = audio::SoundSystem::instance();
    // Each test starts on the Manual backend with two devices, so output is captured rather than
    // played.
    system.selectBackend(audio::BackendKind::Manual);
    system.manual().setDeviceCount(2);
    // Both manual devices get the highest 32-bit master volume.
    system.setMasterVolume(audio::ManualBackend::idOf(1), 0xFFFFFFFFu);
    system.setMasterVolume(audio::ManualBackend::idOf(2), 0xFFFFFFFFu);
    device = std::make_unique<TVxSoundDev>(nullptr, 0, 2, 16, 44100, 512);
    // The captured stream that Heard reads; the assertion ends SetUp if there is none.
    output = system.manual().stream("");
    ASSERT_NE(output, nullptr);
    host = std::make_unique<RecordingHost>(dir.file("Vinyra.ini"));
    // Pointing DataPath at the temporary directory is what the open-dialog test compares the
    // initial directory with.
    host->settings.WriteString("Directory", "DataPath", dir.path().string());
    deckA = std::make_unique<TfrmPlayer>(TfrmPlayer::Side::A, *host);
    deckB = std::make_unique<TfrmPlayer>(TfrmPlayer::Side::B, *host);
    // The host is handed the decks only after both exist, since OtherDeck and AnyPlayerPlaying
    // dereference them.
    host->a = deckA.get();
    host->b = deckB.get();
    // Only deck A is opened on the device; deck B stays without a stream until a test opens it.
    deckA->OpenDeck(device.get(), nullptr);
  }
  void TearDown() override {
    // The decks go before the device they were opened on.
    deckA.reset();
    deckB.reset();
    device.reset();
  }

  // Advances the virtual clock in 10 ms steps until `done` or the limit.
  bool RunUntil(const std::function<bool()>& done, std::chrono::milliseconds limit) {
    // Time only moves in these steps, so `done` is checked between them and never mid-step.
    return test::RunUntil(clock.clock(), done, limit);
  }

  // A wave track of IndexTrack frames; `facts` edits its facts record before it is saved.
  std::string Track(const std::string& name, double seconds,
                    const std::function<void(TVXMP3Info&)>& facts = nullptr) {
    const std::string path = dir.file(name);
    // Seconds round to whole frames: 2 s is 88200 frames; a failed write is recorded but the path
    // is still returned.
    EXPECT_TRUE(WriteWav16(path, IndexTrack(static_cast<int>(std::lround(44100 * seconds)))));
    if (facts) {
      TVXMP3Info info;
      // The facts record is loaded from the written file, edited by `facts`, then saved back, so
      // the deck reads the edited facts on load.
      info.Load(path);
      facts(info);
      EXPECT_TRUE(info.Save());
    }
    return path;
  }

  // Track frames of the captured output from frame `from` on (-1 for silence).
  std::vector<int> Heard(size_t from = 0) const {
    const auto& c = output->captured();
    std::vector<int> out;
    // Captured samples are interleaved, frame i at 2i and 2i + 1; a start past the end gives an
    // empty result.
    for (size_t i = from; i < c.size() / 2; ++i) out.push_back(FrameIndex(c[2 * i], c[2 * i + 1]));
    return out;
  }

  // Calls the click handler directly with the given button as sender, the same handler for every
  // transport button.
  void Click(TfrmPlayer& deck, Control* button) { deck.btnControlClick(button); }

  // Declared first, so the clock and the temporary directory outlive the host, its settings file
  // and the decks.
  ScopedVirtualClock clock;
  TempDir dir;
  std::unique_ptr<TVxSoundDev> device;
  audio::ManualStream* output = nullptr;
  std::unique_ptr<RecordingHost> host;
  std::unique_ptr<TfrmPlayer> deckA;
  std::unique_ptr<TfrmPlayer> deckB;
};

}  // namespace vx::test
