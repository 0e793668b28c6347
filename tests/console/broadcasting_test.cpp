// Streaming the mix live from the console, to a real Icecast server on 127.0.0.1: the AIR
// button starts every stream set up, a lamp per stream turns green once on air, the time on
// air runs, the track that goes on air is announced, and a controller's lamp follows.
#include <gtest/gtest.h>

#include <thread>

#include "broadcast/broadcast_settings.h"
#include "broadcast/icecast_server.h"
#include "console_fixture.h"
#include "controls/theme.h"

namespace vx::test {
namespace {

class BroadcastingTest : public ConsoleTest {
 protected:
  // The virtual clock advanced at about the pace of real time, so that the stream's own
  // thread (on real time) gets the mix as a sound card would give it; true once `done`.
  bool Live(const std::function<bool()>& done, std::chrono::milliseconds limit) {
    const auto until = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < until) {
      if (done()) return true;
      clock->advance(10ms);
      std::this_thread::sleep_for(10ms);
    }
    return done();
  }
};

TEST_F(BroadcastingTest, TheAirButtonStreamsTheMixAndAnnouncesTheTrackOnAir) {
  IcecastServer server;
  ASSERT_TRUE(server.start());
  broadcast::BroadcastSettings s;
  broadcast::ConnectionSettings c;
  c.label = "Club";
  c.host = "127.0.0.1";
  c.port = server.port();
  c.mount = "/club.mp3";
  c.password = IcecastServer::kSourcePassword;
  s.connections = {c};
  ASSERT_EQ(broadcast::SaveBroadcastSettings(*settings, s), "");

  Configure(1);
  const std::string a = Track("Alpha - First.wav", SquareTrack(30 * 44100, 12000));
  TfrmMain& m = Start({QString::fromStdString(a)});
  m.MainVolume->SetValue(100);
  m.sliderMixPlayerA->SetPosition(10000);
  m.PlayerA->btnControlClick(m.PlayerA->btnControl);
  clock->advance(100ms);

  m.btnAir->SetDown(true);
  m.btnMixCtrlClick(m.btnAir);
  ASSERT_TRUE(m.Broadcasting());
  ASSERT_EQ(m.ledAir.size(), 1u);
  EXPECT_EQ(m.LampLit("Mixer.Broadcast"), std::optional<bool>(true));
  EXPECT_TRUE(Live([&] { return m.ledAir[0]->Color() == theme::kLedGreen; }, 3s))
      << m.StreamBroadcaster()->connections()[0]->status().message;
  EXPECT_TRUE(Live([&] { return server.title("/club.mp3") == "Alpha - First"; }, 3s))
      << "shown: " << server.title("/club.mp3");
  EXPECT_TRUE(Live([&] { return m.lblAir->Caption() == QStringLiteral("00:00:01"); }, 3s))
      << m.lblAir->Caption().toStdString();

  // The top bar on air, for the README.
  const QImage bar = m.pnlTop->grab().toImage();
  EXPECT_TRUE(bar.save(QStringLiteral(VINYRA_SOURCE_DIR "/docs/top-bar-on-air.png")));

  m.btnAir->SetDown(false);
  m.btnMixCtrlClick(m.btnAir);
  EXPECT_FALSE(m.Broadcasting());
  EXPECT_TRUE(m.ledAir.empty());
  EXPECT_EQ(m.LampLit("Mixer.Broadcast"), std::optional<bool>(false));
}

TEST_F(BroadcastingTest, WithNoStreamSetUpTheButtonSaysSoAndStaysUp) {
  Configure(1);
  TfrmMain& m = Start();
  m.btnAir->SetDown(true);
  m.btnMixCtrlClick(m.btnAir);
  EXPECT_FALSE(m.Broadcasting());
  EXPECT_FALSE(m.btnAir->Down());
}

}  // namespace
}  // namespace vx::test
