/*
 * Checks the routing table that RouteForWorkMode builds for each work mode. A parameter table
 * covers modes 0 to 7 and gives, for each mode, the devices opened, where each deck's main and
 * monitor outputs and the preview's main output go, and whether the mixer is shown. Separate tests
 * then check the fixed pans of modes 3 and 6, the volumeDevicesFromMixer flag, and the captions
 * from WorkModeText.
 */
#include "engine/routing.h"

#include <gtest/gtest.h>
#include "support/param_name.h"

namespace vx {
namespace {

// Fields follow the order of the aggregate initializers in the table below; a device of 0 means
// the output goes nowhere.
struct ModeCase {
  int mode;
  std::array<int, 2> devices;
  int deckAMain, deckAMonitor, deckBMain, deckBMonitor, previewMain;
  bool mixer;
};

// gtest calls this for failure output, so a failing row is named only by its mode.
void PrintTo(const ModeCase& c, std::ostream* os) {
  *os << "mode " << c.mode;
}

class RoutingTest : public ::testing::TestWithParam<ModeCase> {};

TEST_P(RoutingTest, OpensDevicesAndRoutesOutputsOfEachMode) {
  const ModeCase& c = GetParam();
  const Routing r = RouteForWorkMode(c.mode);
  EXPECT_EQ(r.deviceSetting, c.devices);
  EXPECT_EQ(r.deck[0].mainDevice, c.deckAMain);
  EXPECT_EQ(r.deck[0].monitorDevice, c.deckAMonitor);
  EXPECT_EQ(r.deck[1].mainDevice, c.deckBMain);
  EXPECT_EQ(r.deck[1].monitorDevice, c.deckBMonitor);
  EXPECT_EQ(r.preview.mainDevice, c.previewMain);
  // The preview monitor output is 0 in every mode of the table.
  EXPECT_EQ(r.preview.monitorDevice, 0);
  EXPECT_EQ(r.mixerShown, c.mixer);
  // A deck exists exactly when its main output has a device, so modes 0 and 7 give a deck A that
  // does not exist.
  EXPECT_EQ(r.deck[0].exists, c.deckAMain != 0);
}

INSTANTIATE_TEST_SUITE_P(Modes, RoutingTest,
                         ::testing::Values(ModeCase{0, {0, 0}, 0, 0, 0, 0, 0, false},
                                           ModeCase{1, {1, 1}, 1, 2, 1, 2, 1, true},
                                           ModeCase{2, {1, 2}, 1, 2, 1, 2, 2, true},
                                           ModeCase{3, {1, 1}, 1, 2, 1, 2, 1, true},
                                           ModeCase{4, {1, 1}, 1, 0, 1, 0, 1, false},
                                           ModeCase{5, {1, 2}, 1, 0, 2, 0, 2, false},
                                           ModeCase{6, {1, 1}, 1, 0, 1, 0, 1, false},
                                           ModeCase{7, {0, 0}, 0, 0, 0, 0, 0, false}),
                         vx::test::ReadableParamName());

TEST(RoutingTest, FixedPansOfTheMonoModes) {
  const Routing mono = RouteForWorkMode(3);
  for (const auto& d : mono.deck) {
    EXPECT_EQ(d.mainPan, -2500);
    EXPECT_EQ(d.monitorPan, 2500);
  }
  EXPECT_EQ(mono.preview.mainPan, -10000);
  const Routing split = RouteForWorkMode(6);
  EXPECT_EQ(split.deck[0].mainPan, -10000);
  EXPECT_EQ(split.deck[1].mainPan, 10000);
  // Pans are integers, so EXPECT_FALSE checks that mode 6 routes the preview with a pan of 0.
  EXPECT_FALSE(split.preview.mainPan);
  for (int mode : {1, 2, 4, 5}) {
    const Routing r = RouteForWorkMode(mode);
    EXPECT_FALSE(r.deck[0].mainPan || r.deck[1].mainPan || r.preview.mainPan) << mode;
  }
  EXPECT_TRUE(RouteForWorkMode(2).volumeDevicesFromMixer);
  EXPECT_FALSE(RouteForWorkMode(1).volumeDevicesFromMixer);
}

TEST(RoutingTest, CaptionsAsTheConfigurationListsThem) {
  EXPECT_STREQ(WorkModeText(0), "(Not configured)");
  EXPECT_STREQ(WorkModeText(6), "Mono  player A to driver 1 left, player B to driver 1 right");
}

}  // namespace
}  // namespace vx
