// The track info window inside the console: a deck's info button opens it over the deck's
// panel, the console's mixer sets its sampler's levels (the click is heard on the monitor
// device only while the deck's cue switch is on), and closing gives everything back.
#include <QCoreApplication>

#include "console/console_fixture.h"
#include "trackinfo/trackinfo.h"

namespace vx::test {
namespace {

int LoudFrames(const audio::ManualStream* out, size_t from) {
  const auto& c = out->captured();
  int n = 0;
  for (size_t i = from; i < c.size() / 2; ++i) n += std::abs(c[2 * i]) > 1500;
  return n;
}

TEST_F(ConsoleTest, TheInfoButtonOpensTheWindowOverTheDeckAndTheMixerDrivesItsSampler) {
  Configure(2, 1, 2);
  const std::string path = Track("silence.wav", std::vector<int16_t>(44100 * 2 * 20, 0));
  TfrmMain& m = Start();
  m.PlayerA->LoadTrack(path);
  ASSERT_TRUE(RunUntil([&] { return (m.PlayerA->State() & stStopped) != 0; }, 1000ms));

  m.PlayerA->playerbtnInfo->SetDown(true);
  m.PlayerA->playerbtnInfoClick(m.PlayerA->playerbtnInfo);
  ASSERT_NE(m.frmInfo, nullptr);
  TfrmInfo& info = *m.frmInfo;
  EXPECT_EQ(&info.Deck(), m.PlayerA.get());
  EXPECT_TRUE(info.isVisibleTo(&m));
  EXPECT_EQ(info.pos(), m.PlayerA->pnlPlayer->mapTo(&m, QPoint(0, 0)));
  EXPECT_FALSE(m.btnCfg->Enabled());
  EXPECT_FALSE(m.PlayerB->playerbtnInfo->Enabled());
  // The window's own keys take over: the console's key table is off while it is open.
  EXPECT_FALSE(m.KeyHookAttached());

  m.swCue1->SetDown(true);
  m.btnMixCtrlClick(m.swCue1);
  info.btnControlClick(info.btnControl);
  ASSERT_TRUE(RunUntil([&] { return (m.PlayerA->State() & stPlaying) != 0; }, 1000ms));
  for (int i = 0; i < 11; ++i) {
    if (i) clock->advance(500ms);
    info.btnTriggBpmClick(info.btnTriggBpm);
  }
  ASSERT_EQ(info.Sampler()->GetState(1), ssPlaying);
  int32_t volume = 1;
  info.Sampler()->MonitorBufferOf(1)->getVolume(&volume);
  EXPECT_EQ(volume, 0);
  size_t at = Output(2)->captured().size() / 2;
  clock->advance(1000ms);
  EXPECT_GT(LoudFrames(Output(2), at), 100);

  // Cue switch off: the sampler's monitor buffers go silent with the deck's monitor channel.
  m.swCue1->SetDown(false);
  m.btnMixCtrlClick(m.swCue1);
  info.Sampler()->MonitorBufferOf(1)->getVolume(&volume);
  EXPECT_EQ(volume, -10000);
  at = Output(2)->captured().size() / 2;
  clock->advance(1000ms);
  EXPECT_EQ(LoudFrames(Output(2), at), 0);

  // The deck's fader reaches the main-device buffers as it reaches the deck's stream.
  m.sliderMixPlayerA->SetPosition(m.sliderMixPlayerA->Min());
  m.sliderControlChange(m.sliderMixPlayerA);
  info.Sampler()->MainBufferOf(1)->getVolume(&volume);
  EXPECT_LT(volume, -1000);
  EXPECT_EQ(volume, m.PlayerA->Stream()->StreamBuffer->GetVolume(1));

  info.btnControlClick(info.btnStop);
  ASSERT_TRUE(RunUntil([&] { return (m.PlayerA->State() & stStopped) != 0; }, 1000ms));
  info.infobtnInfoClick(info.infobtnInfo);
  QCoreApplication::processEvents();
  EXPECT_EQ(m.frmInfo, nullptr);
  EXPECT_TRUE(m.btnCfg->Enabled());
  EXPECT_TRUE(m.KeyHookAttached());
  EXPECT_FALSE(m.PlayerA->playerbtnInfo->Down());
  EXPECT_TRUE(m.PlayerA->playerbtnInfo->Enabled());
}

}  // namespace
}  // namespace vx::test
