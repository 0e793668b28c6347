// The whole console on the Manual sound backend under the virtual clock: a real settings file,
// group file and track files in a temporary folder, the dialogs answered by the test.
#pragma once

#include <gtest/gtest.h>

#include <QApplication>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "config/settings_keys.h"
#include "console/main.h"
#include "controls/dialogs.h"
#include "deck/deck_fixture.h"  // track generators and the frame reader
#include "engine/soundengine.h"
#include "platform/audio/manual_backend.h"
#include "platform/audio/sound_system.h"
#include "platform/clock.h"
#include "support/run_until.h"
#include "support/scripted_dialogs.h"
#include "support/temp_dir.h"

namespace vx::test {

using namespace std::chrono_literals;

// A square wave of constant magnitude on both channels: its level survives any attenuation.
inline std::vector<int16_t> SquareTrack(int frames, int16_t amplitude) {
  std::vector<int16_t> s(static_cast<size_t>(frames) * 2);
  for (int i = 0; i < frames; ++i) {
    const int16_t v = (i / 50) % 2 ? amplitude : static_cast<int16_t>(-amplitude);
    s[static_cast<size_t>(2 * i)] = v;
    s[static_cast<size_t>(2 * i + 1)] = v;
  }
  return s;
}

class ConsoleTest : public ::testing::Test {
 protected:
  static constexpr uint32_t kSystemVolume1 = 0x40004000u;
  static constexpr uint32_t kSystemVolume2 = 0x20002000u;

  void SetUp() override {
    auto& system = audio::SoundSystem::instance();
    system.selectBackend(audio::BackendKind::Manual);
    system.manual().setDeviceCount(2);
    system.setMasterVolume(audio::ManualBackend::idOf(1), kSystemVolume1);
    system.setMasterVolume(audio::ManualBackend::idOf(2), kSystemVolume2);
    settingsPath = dir.file("Vinyra.ini");
    settings = std::make_unique<SettingsStore>(settingsPath);
    settings->WriteString(kDirectory, kDataPath, dir.path().string() + "/");
  }
  void TearDown() override { frm.reset(); }

  // A configured installation: work mode, devices 1 and 2 (volume devices the same).
  void Configure(int mode, int device1 = 1, int device2 = 2) {
    settings->WriteInteger(kGeneral, kWorkMode, mode);
    settings->WriteInteger(kGeneral, kDevice1, device1);
    settings->WriteInteger(kGeneral, kDevice2, device2);
    settings->WriteInteger(kGeneral, kVolume1, device1);
    settings->WriteInteger(kGeneral, kVolume2, device2);
  }

  std::string Track(const std::string& name, const std::vector<int16_t>& samples) {
    const std::string path = dir.file(name);
    EXPECT_TRUE(WriteWav16(path, samples));
    return path;
  }

  // One group "Demo" whose only page lists the given tracks.
  void Group(const std::vector<std::string>& paths) {
    settings->WriteString(kGroups, "Name0", "Demo");
    std::string text = "[Default]\n";
    for (size_t i = 0; i < paths.size(); ++i) {
      // "Artist - Title.wav" gives the entry's artist and title.
      const std::filesystem::path p(paths[i]);
      const std::string stem = p.stem().string();
      const size_t dash = stem.find(" - ");
      const std::string artist = dash == std::string::npos ? "Artist" : stem.substr(0, dash);
      const std::string title = dash == std::string::npos ? stem : stem.substr(dash + 3);
      text += "Track" + std::to_string(i) + "=" + std::to_string(120 + i) + ".00;" + artist + ";" +
              title + ";;;Id=1;|" + p.filename().string() + "||" + p.parent_path().string() +
              "/|||00000001\n";
    }
    dir.Write("Demo.ini", text);
  }

  TfrmMain::Options Options(QStringList args = {}, int screenHeight = 768,
                            int screenWidth = 1280) const {
    TfrmMain::Options o;
    o.settingsPath = settingsPath;
    o.arguments = std::move(args);
    o.lockFolder = dir.path().string();
    o.screenHeight = screenHeight;
    o.screenWidth = screenWidth;
    o.showSplash = false;
    o.midiInput = midiInput;
    return o;
  }

  // Tests of the remote control open the MIDI input; the others leave the message line alone.
  bool midiInput = false;

  TfrmMain& Start(QStringList args = {}, int screenHeight = 768, int screenWidth = 1280) {
    frm = std::make_unique<TfrmMain>(Options(std::move(args), screenHeight, screenWidth));
    EXPECT_TRUE(frm->FormCreate());
    frm->FormActivate();
    return *frm;
  }

  audio::ManualStream* Output(int device) {
    return audio::SoundSystem::instance().manual().stream(audio::ManualBackend::idOf(device));
  }

  bool RunUntil(const std::function<bool()>& done, std::chrono::milliseconds limit) {
    return test::RunUntil(clock.clock(), done, limit);
  }

  // Mean magnitude of the left channel over the captured frames [from, to).
  static double Level(const std::vector<int16_t>& c, size_t from, size_t to) {
    double sum = 0;
    size_t n = 0;
    for (size_t i = from; i < to && 2 * i < c.size(); ++i, ++n) sum += std::abs(c[2 * i]);
    return n ? sum / static_cast<double>(n) : 0;
  }

  // Gain of an attenuation in 1/100 dB.
  static double Gain(int hundredthsDb) { return std::pow(10.0, hundredthsDb / 2000.0); }

  ScopedVirtualClock clock;
  TempDir dir;
  std::string settingsPath;
  std::unique_ptr<SettingsStore> settings;
  ScriptedDialogs dialogs;
  ScopedDialogs scoped{&dialogs};
  std::unique_ptr<TfrmMain> frm;
};

}  // namespace vx::test
