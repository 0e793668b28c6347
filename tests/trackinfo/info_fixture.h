// The track info window over deck A: the deck fixture (Manual backend, virtual clock, console
// stand-in) with a monitor device added, and wave tracks of any samples.
#pragma once

#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>

#include "deck/deck_fixture.h"
#include "trackinfo/trackinfo.h"

namespace vx::test {

class InfoTest : public DeckTest {
 protected:
  void SetUp() override {
    DeckTest::SetUp();
    monitor = std::make_unique<TVxSoundDev>(nullptr, 2, 2, 16, 44100, 512);
    monitorOut = audio::SoundSystem::instance().manual().stream(audio::ManualBackend::idOf(2));
    ASSERT_NE(monitorOut, nullptr);
    deckA->CloseDeck();
    deckA->OpenDeck(device.get(), monitor.get());
  }
  void TearDown() override {
    info.reset();
    DeckTest::TearDown();
    monitor.reset();
  }

  // A wave track of the given samples, its facts edited by `facts`.
  std::string TrackOf(const std::string& name, const std::vector<int16_t>& samples,
                      const std::function<void(TVXMP3Info&)>& facts = nullptr) {
    const std::string path = dir.file(name);
    EXPECT_TRUE(WriteWav16(path, samples));
    if (facts) {
      TVXMP3Info i;
      i.Load(path);
      facts(i);
      EXPECT_TRUE(i.Save());
    }
    return path;
  }

  void Load(const std::string& path) {
    deckA->LoadTrack(path);
    ASSERT_TRUE(RunUntil([&] { return (deckA->State() & stLoaded) != 0; }, 2000ms));
  }

  void Open() {
    deckA->playerbtnInfo->SetDown(true);
    info = std::make_unique<TfrmInfo>(*deckA, *host);
  }

  TVxSound& Stream() { return *deckA->Stream(); }

  std::unique_ptr<TVxSoundDev> monitor;
  audio::ManualStream* monitorOut = nullptr;
  std::unique_ptr<TfrmInfo> info;
};

}  // namespace vx::test
