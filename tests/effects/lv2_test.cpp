// Hosted LV2 plugins from Debian packages (lv2-examples, mda-lv2): listed, made, knobs from
// their ports, and the sound changed as the knobs say.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

#include "effects/lv2_host.h"
#include "effects_test_rig.h"

namespace vx::fx {
namespace {

// The LV2 example amplifier is used both for the listing test and for the gain test.
const std::string kAmp = "http://lv2plug.in/plugins/eg-amp";

TEST(Lv2Test, ListsTheInstalledAudioPluginsWithNameAndMaker) {
  const auto plugins = ListLv2Plugins();
  // Linear search by URI; end() means the plugin was not listed.
  auto find = [&](const std::string& uri) {
    return std::find_if(plugins.begin(), plugins.end(), [&](auto& p) { return p.uri == uri; });
  };
  ASSERT_NE(find(kAmp), plugins.end());
  EXPECT_EQ(find(kAmp)->name, "Simple Amplifier");
  const auto stereo = find("http://drobilla.net/plugins/mda/ThruZero");
  ASSERT_NE(stereo, plugins.end());
  EXPECT_FALSE(stereo->maker.empty());
  // A MIDI plugin is no effect.
  EXPECT_EQ(find("http://lv2plug.in/plugins/eg-fifths"), plugins.end());
}

class GainTest : public ::testing::TestWithParam<float> {};

TEST_P(GainTest, AGainPluginChangesTheLevelByTheDecibelsSet) {
  std::string error;
  auto amp = MakeLv2(kAmp, &error);
  ASSERT_NE(amp, nullptr) << error;
  const EffectInfo& info = amp->info();
  // The amplifier exposes exactly one knob, gain, whose minimum lies below -20 dB.
  ASSERT_EQ(info.params.size(), 1u);
  EXPECT_EQ(info.params[0].name, "gain");
  EXPECT_LT(info.params[0].min, -20);
  // Only the first of the kMaxParams values is given; the rest are zero-initialised.
  const float params[kMaxParams] = {GetParam()};
  auto sound = testing::Noise(4096);
  const auto dry = sound;
  BeatTime beats;
  // The plugin smooths its gain: the level is read once it has settled.
  for (int pass = 0; pass < 40; ++pass) {
    sound = dry;
    for (size_t at = 0; at < 4096; at += 256)
      amp->process(sound.data() + 2 * at, 256, params, beats);
  }
  double in = 0, out = 0;
  for (size_t i = 0; i < sound.size(); ++i) {
    in += double{dry[i]} * dry[i];
    out += double{sound[i]} * sound[i];
  }
  // The ratio of summed squares over both channels gives the level change in dB. It must match the
  // set gain within 0.05 dB.
  EXPECT_NEAR(10 * std::log10(out / in), GetParam(), 0.05);
}

INSTANTIATE_TEST_SUITE_P(Decibels, GainTest, ::testing::Values(-12.0f, -6.0f, 6.0f));

TEST(Lv2Test, APluginThatCannotBeUsedSaysWhy) {
  // Three failures each return null with a message. They are an unknown URI, a plugin whose ports
  // cannot be used, and an unknown built-in name, whose message must name Echo.
  std::string error;
  EXPECT_EQ(MakeLv2("http://example.invalid/no-such-plugin", &error), nullptr);
  EXPECT_NE(error.find("no LV2 plugin"), std::string::npos) << error;
  error.clear();
  EXPECT_EQ(MakeLv2("http://lv2plug.in/plugins/eg-fifths", &error), nullptr);
  EXPECT_NE(error.find("port"), std::string::npos) << error;
  error.clear();
  EXPECT_EQ(MakeEffect("Wobble", &error), nullptr);
  EXPECT_NE(error.find("Echo"), std::string::npos) << error;
}

TEST(Lv2Test, AStereoPluginRunsInAChainAndChangesTheSound) {
  std::string error;
  auto flanger = MakeLv2("http://drobilla.net/plugins/mda/ThruZero", &error);
  ASSERT_NE(flanger, nullptr) << error;
  auto controls = std::make_shared<UnitControls>();
  const auto& params = flanger->info().params;
  // The chain is built by hand as ChainRig builds it, every knob at its default, and a default
  // BeatTime is passed.
  for (size_t p = 0; p < params.size(); ++p)
    controls->setParam(0, static_cast<int>(p), params[p].def);
  EffectChain chain(controls, nullptr);
  chain.swapEffect(0, std::move(flanger));
  controls->setOn(0, true);
  const auto in = testing::Noise(8192);
  auto out = in;
  BeatTime beats;
  for (size_t at = 0; at < 8192; at += 256) chain.process(out.data() + 2 * at, 256, beats);
  double diff = 0;
  // Only samples from index 4096 on, frame 2048 onward, are compared.
  for (size_t i = 4096; i < in.size(); ++i) diff += std::abs(out[i] - in[i]);
  EXPECT_GT(diff / 4096, 1e-3);
}

}  // namespace
}  // namespace vx::fx
