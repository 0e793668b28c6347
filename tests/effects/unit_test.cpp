// The effect unit around its slots: bypass to the bit, the mix knob, slots fading in and out.
#include <gtest/gtest.h>

#include <cstring>

#include "effects/unit.h"
#include "effects_test_rig.h"

namespace vx::fx {
namespace {

using testing::ChainRig;

TEST(UnitTest, MixAtZeroIsTheDryInputToTheBit) {
  ChainRig rig({"Echo", "Flanger", "Bitcrusher"});
  rig.controls->setMix(0);
  for (int s = 0; s < kSlots; ++s) rig.controls->setOn(s, true);
  const auto in = testing::Noise(20000);
  ASSERT_TRUE(rig.chain.wanted());
  const auto out = rig.run(in);
  EXPECT_EQ(std::memcmp(out.data(), in.data(), in.size() * sizeof(float)), 0);
}

TEST(UnitTest, AChainWithEverySlotOffIsNotRun) {
  ChainRig rig({"Reverb", "Gate", "Filter"});
  EXPECT_FALSE(rig.chain.wanted());
  rig.controls->setOn(1, true);
  EXPECT_TRUE(rig.chain.wanted());
  rig.run(testing::Noise(4410));
  rig.controls->setOn(1, false);
  rig.run(testing::Noise(4410));  // the gate fades out
  EXPECT_FALSE(rig.chain.wanted());
}

TEST(UnitTest, ASlotSwitchedOnFadesInWithoutAJump) {
  ChainRig rig({"Gate"});
  rig.set(0, "period", 1);
  rig.set(0, "width", 0.05f);
  // Constant level in; the gate is shut at beat 0.5 where it is switched on.
  std::vector<float> in(44100 * 2, 0.5f);
  rig.controls->setOn(0, true);
  const auto out = rig.run(in, 0.5);
  float step = 0;
  for (size_t f = 1; f < 44100; ++f) step = std::max(step, std::abs(out[2 * f] - out[2 * f - 2]));
  EXPECT_LT(step, 0.02f);
  EXPECT_LT(out[2 * 2000], 0.01f);  // and then it is shut
}

}  // namespace
}  // namespace vx::fx
