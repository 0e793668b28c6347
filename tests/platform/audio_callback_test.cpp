// What the output callback may not do: allocate (every kind of buffer it mixes, conversion,
// restarts, notifications and the end of a one-shot buffer), and lose a wake-up of a thread
// waiting for a notification it sets.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <memory>
#include <new>
#include <thread>
#include <vector>

#include "audio_rig.h"
#include "effects/effect.h"
#include "effects/fx_rack.h"
#include "platform/audio/channel_strip.h"
#include "platform/audio/mix_tap.h"

namespace {

// Allocations made by this thread while `counting` is set.
thread_local bool counting = false;
thread_local int allocations = 0;

// Every malloc (the stretcher's own allocations do not go through operator new) while
// `counting` is set, where the address sanitizer lets us see them.
thread_local int mallocs = 0;

#if defined(__SANITIZE_ADDRESS__)
#define VX_COUNTS_MALLOC 1
#endif

}  // namespace

#ifdef VX_COUNTS_MALLOC
// The address sanitizer's allocator calls this on every malloc, posix_memalign and new.
extern "C" void __sanitizer_malloc_hook(const volatile void*, std::size_t) {
  if (counting) ++mallocs;
}
#endif

namespace {

void* Allocate(std::size_t size) {
  if (counting) ++allocations;
  if (void* p = std::malloc(size ? size : 1)) return p;
  throw std::bad_alloc();
}

}  // namespace

void* operator new(std::size_t size) {
  return Allocate(size);
}
void* operator new[](std::size_t size) {
  return Allocate(size);
}
void operator delete(void* p) noexcept {
  std::free(p);
}
void operator delete[](void* p) noexcept {
  std::free(p);
}
void operator delete(void* p, std::size_t) noexcept {
  std::free(p);
}
void operator delete[](void* p, std::size_t) noexcept {
  std::free(p);
}

namespace vx::audio {
namespace {

using namespace std::chrono_literals;
using testing::Fill16;
using testing::Format;
using testing::ManualRig;

// Runs `periods` callbacks of the rig's output on this thread; returns the allocations made.
int CallbackAllocations(ManualRig& rig, int periods) {
  std::vector<int16_t> out(512 * 2);
  std::vector<float> mix(512 * 2);
  SoundOutput& output = rig.device->output();
  allocations = 0;
  mallocs = 0;
  counting = true;
  for (int i = 0; i < periods; ++i) output.process(512, out.data(), mix.data());
  counting = false;
  return allocations + mallocs;
}

TEST(AudioCallback, MixesEveryKindOfBufferWithoutAllocating) {
  // The hook itself counts (it would not if another operator new were linked in).
  allocations = 0;
  counting = true;
  auto probe = std::make_unique<std::vector<int>>(4);
  counting = false;
  ASSERT_EQ(allocations, 2);

  ManualRig rig;
  // Plain, converted, interpolated below the converter's range, 8-bit mono, float.
  auto direct = rig.make(Format(2, 16), 44100 * 4);
  auto converted = rig.make(Format(2, 16), 44100 * 4);
  auto slow = rig.make(Format(1, 16, 8000), 8000 * 2);
  auto mono8 = rig.make(Format(1, 8, 22050), 22050);
  auto floats = rig.make(Format(2, 32, 48000, kFormatFloat), 48000 * 8);
  auto once = rig.make(Format(2, 16), 3000 * 4);
  Fill16(*direct, 1000);
  Fill16(*converted, -1000);
  Fill16(*slow, 500);
  Fill16(*once, 700);
  ASSERT_EQ(converted->setFrequency(47628), DS_OK);
  ASSERT_EQ(slow->setFrequency(150), DS_OK);
  ASSERT_EQ(direct->setVolume(-600), DS_OK);
  ASSERT_EQ(direct->setPan(2000), DS_OK);
  // A crossing in the middle and the end of the one-shot buffer, each with its event.
  AutoResetEvent middle, stopped;
  const NotifyPosition positions[] = {{1000 * 4, &middle}, {DSBPN_OFFSETSTOP, &stopped}};
  ASSERT_EQ(once->setNotificationPositions(positions), DS_OK);
  for (SoundBuffer* b : {direct.get(), converted.get(), slow.get(), mono8.get(), floats.get()})
    ASSERT_EQ(b->play(0, 0, DSBPLAY_LOOPING), DS_OK);
  ASSERT_EQ(once->play(0, 0, 0), DS_OK);

  EXPECT_EQ(CallbackAllocations(rig, 20), 0);
  EXPECT_TRUE(middle.wait(0ms));
  EXPECT_TRUE(stopped.wait(0ms));
  // A jump restarts the converter; a pitch change moves between conversion and none.
  ASSERT_EQ(converted->setCurrentPosition(4000), DS_OK);
  ASSERT_EQ(direct->setFrequency(40000), DS_OK);
  ASSERT_EQ(converted->setFrequency(44100), DS_OK);
  EXPECT_EQ(CallbackAllocations(rig, 20), 0);
  // Two of them through a channel strip with every stage set, then back to neutral.
  auto strip = std::make_shared<StripControls>();
  direct->setStrip(strip);
  converted->setStrip(strip);
  strip->setGainDb(4);
  strip->setEqDb(StripBand::Mid, -9);
  strip->setKill(StripBand::Low, true);
  strip->setFilter(0.5);
  EXPECT_EQ(CallbackAllocations(rig, 20), 0);
  strip->setGainDb(0);
  strip->setEqDb(StripBand::Mid, 0);
  strip->setKill(StripBand::Low, false);
  strip->setFilter(0);
  EXPECT_EQ(CallbackAllocations(rig, 40), 0);
}

TEST(AudioCallback, KeyLockedBuffersPlayWithoutAllocating) {
#ifdef VX_COUNTS_MALLOC
  // The malloc hook sees what bypasses operator new.
  mallocs = 0;
  counting = true;
  // The compiler knows malloc reads none of our variables: fences keep the flag's stores.
  std::atomic_signal_fence(std::memory_order_seq_cst);
  void* volatile probe = std::malloc(64);
  std::atomic_signal_fence(std::memory_order_seq_cst);
  counting = false;
  std::free(probe);
  ASSERT_EQ(mallocs, 1);
#endif
  ManualRig rig;
  // Both engines; stereo at the output's rate and mono at another (a pitch scale besides the
  // time ratio); the first engaged while playing.
  auto finer = rig.make(Format(2, 16), 44100 * 4 * 4);
  auto faster = rig.make(Format(1, 16, 48000), 48000 * 2 * 4);
  Fill16(*finer, 1200);
  Fill16(*faster, -800);
  ASSERT_EQ(finer->setFrequency(47628), DS_OK);
  ASSERT_EQ(faster->setFrequency(44160), DS_OK);
  ASSERT_EQ(faster->setKeyLock(true, StretchEngine::Faster), DS_OK);
  audio::SoundBuffer::waitForStretchers();
  ASSERT_EQ(finer->play(0, 0, DSBPLAY_LOOPING), DS_OK);
  ASSERT_EQ(faster->play(0, 0, DSBPLAY_LOOPING), DS_OK);
  EXPECT_EQ(CallbackAllocations(rig, 10), 0);
  ASSERT_EQ(finer->setKeyLock(true, StretchEngine::Finer), DS_OK);
  audio::SoundBuffer::waitForStretchers();
  EXPECT_EQ(CallbackAllocations(rig, 40), 0);
  // The pitch moves both ways, a cue start restarts a stretcher, a silent one rests and comes
  // back, key lock is released and engaged again.
  ASSERT_EQ(finer->setFrequency(40572), DS_OK);
  ASSERT_EQ(faster->setFrequency(52000), DS_OK);
  ASSERT_EQ(finer->setCurrentPosition(44100 * 4), DS_OK);
  ASSERT_EQ(faster->setVolume(DSBVOLUME_MIN), DS_OK);
  EXPECT_EQ(CallbackAllocations(rig, 40), 0);
  ASSERT_EQ(faster->setVolume(0), DS_OK);
  ASSERT_EQ(finer->setKeyLock(false), DS_OK);
  EXPECT_EQ(CallbackAllocations(rig, 20), 0);
  ASSERT_EQ(finer->setKeyLock(true), DS_OK);
  audio::SoundBuffer::waitForStretchers();
  ASSERT_EQ(finer->setFrequency(44100), DS_OK);
  EXPECT_EQ(CallbackAllocations(rig, 40), 0);
}

// Effect units: every built-in and a hosted plugin in chains on a deck's channel and on the mix,
// switched on, turned, switched off to ring out, and back on.
TEST(AudioCallback, EffectChainsRunWithoutAllocating) {
  ManualRig rig;
  auto deck = rig.make(Format(2, 16), 44100 * 4 * 4);
  Fill16(*deck, 3000);
  auto strip = std::make_shared<StripControls>();
  deck->setStrip(strip);
  ASSERT_EQ(deck->setFrequency(46000), DS_OK);
  ASSERT_EQ(deck->play(0, 0, DSBPLAY_LOOPING), DS_OK);
  strip->beats().setGrid(0.485, 0.1);
  strip->beats().anchor(12.0, &rig.device->output(), rig.device->output().framesMixed());

  vx::fx::FxRack rack;
  rack.setPlace(vx::fx::Place::DeckA, strip, {&rig.device->output()});
  rack.setPlace(vx::fx::Place::Main, nullptr, {&rig.device->output()});
  std::vector<std::string> ids = vx::fx::BuiltinIds();
  ids.push_back("http://lv2plug.in/plugins/eg-amp");
  ASSERT_LE(ids.size(), static_cast<size_t>(vx::fx::kUnits * vx::fx::kSlots));
  for (size_t i = 0; i < ids.size(); ++i) {
    const int unit = static_cast<int>(i) / vx::fx::kSlots,
              slot = static_cast<int>(i) % vx::fx::kSlots;
    std::string error;
    ASSERT_TRUE(rack.setEffect(unit, slot, ids[i], &error)) << error;
    rack.setOn(unit, slot, true);
  }
  rack.setTempoDeck(2, strip);
  rack.assign(0, vx::fx::Place::DeckA, true);
  rack.assign(1, vx::fx::Place::DeckA, true);
  rack.assign(2, vx::fx::Place::Main, true);
  rack.assign(3, vx::fx::Place::Main, true);
  ASSERT_TRUE(rack.anyRunning());
  EXPECT_EQ(CallbackAllocations(rig, 40), 0);
  for (int unit = 0; unit < vx::fx::kUnits; ++unit) {
    rack.setMeta(unit, 0.9);
    rack.setMix(unit, 0.6);
  }
  ASSERT_EQ(deck->setFrequency(42000), DS_OK);
  EXPECT_EQ(CallbackAllocations(rig, 40), 0);
  for (int unit = 0; unit < vx::fx::kUnits; ++unit)
    for (int slot = 0; slot < vx::fx::kSlots; ++slot) rack.setOn(unit, slot, false);
  ASSERT_EQ(deck->stop(), DS_OK);
  EXPECT_EQ(CallbackAllocations(rig, 80), 0);
  ASSERT_EQ(deck->play(0, 0, DSBPLAY_LOOPING), DS_OK);
  rack.setOn(0, 0, true);
  rack.setOn(2, 1, true);
  EXPECT_EQ(CallbackAllocations(rig, 40), 0);
}

TEST(AudioCallback, FeedsEveryTapWithoutAllocatingAndEachDropsWhatDoesNotFit) {
  ManualRig rig;
  auto b = rig.make(Format(2, 16, 48000), 48000 * 4);
  Fill16(*b, 3000);
  ASSERT_EQ(b->play(0, 0, DSBPLAY_LOOPING), DS_OK);
  SoundOutput& output = rig.device->output();
  // A small ring that overflows beside a roomy one: the full one costs the other nothing.
  MixTap tap(1600);
  MixTap roomy(8192);
  ASSERT_TRUE(output.addTap(&tap));
  ASSERT_TRUE(output.addTap(&roomy));
  std::vector<int16_t> sent;
  sent.reserve(3 * 512 * 2);
  std::vector<int16_t> out(512 * 2);
  std::vector<int16_t> all;
  all.reserve(4 * 512 * 2);
  allocations = 0;
  counting = true;
  for (int i = 0; i < 4; ++i) {
    output.process(512, out.data(), nullptr);
    if (i < 3) sent.insert(sent.end(), out.begin(), out.end());
    all.insert(all.end(), out.begin(), out.end());
  }
  counting = false;
  EXPECT_EQ(allocations, 0);
  output.removeTap(&tap);
  output.removeTap(&roomy);
  output.process(512, out.data(), nullptr);
  EXPECT_EQ(roomy.framesOffered(), 4u * 512);
  EXPECT_EQ(roomy.overflows(), 0u);
  std::vector<int16_t> whole(4 * 512 * 2);
  ASSERT_EQ(roomy.pop(whole.data(), 4 * 512), 4u * 512);
  EXPECT_EQ(whole, all);

  // Three periods fit, the fourth was dropped whole; what the ring kept is what was sent.
  EXPECT_EQ(tap.framesOffered(), 4u * 512);
  EXPECT_EQ(tap.overflows(), 1u);
  EXPECT_EQ(tap.framesDropped(), 512u);
  std::vector<int16_t> kept(2048 * 2);
  ASSERT_EQ(tap.pop(kept.data(), 2048), 3u * 512);
  kept.resize(3 * 512 * 2);
  EXPECT_EQ(kept, sent);
  EXPECT_NE(sent[2 * 700], 0);
}

TEST(AudioCallback, ATapIsFreedSafelyWhileTheCallbackRuns) {
  // The callback runs on its own thread while the tap comes and goes; a callback still
  // holding a freed tap is a use after free that the address sanitizer reports.
  ManualRig rig;
  SoundOutput& output = rig.device->output();
  std::atomic<bool> done{false};
  std::thread callback([&] {
    std::vector<int16_t> out(64 * 2);
    while (!done) output.process(64, out.data(), nullptr);
  });
  uint64_t offered = 0;
  for (int i = 0; i < 300; ++i) {
    auto tap = std::make_unique<MixTap>(256);
    ASSERT_TRUE(output.addTap(tap.get()));
    // Every tenth tap stays until the callback has used it, so that the loop is known to have
    // overlapped the callback even when a loaded machine schedules the thread late.
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (i % 10 == 0 && tap->framesOffered() == 0 && std::chrono::steady_clock::now() < until)
      std::this_thread::yield();
    std::this_thread::yield();
    output.removeTap(tap.get());
    offered += tap->framesOffered();
  }
  done = true;
  callback.join();
  EXPECT_GT(offered, 0u);
}

TEST(AudioCallback, EveryNotificationWakesItsWaiter) {
  // The waiter sleeps on the event, the callback's thread sets it: no set is lost, whether it
  // comes before the waiter sleeps or after.
  ManualRig rig;
  auto b = rig.make(Format(2, 16), 1024 * 4);
  AutoResetEvent half, other;
  const NotifyPosition positions[] = {{512 * 4, &half}};
  ASSERT_EQ(b->setNotificationPositions(positions), DS_OK);
  ASSERT_EQ(b->play(0, 0, DSBPLAY_LOOPING), DS_OK);

  constexpr int kPasses = 300;
  std::atomic<int> woken{0};
  std::atomic<bool> lost{false};
  std::thread waiter([&] {
    AutoResetEvent* events[] = {&other, &half};
    for (int i = 0; i < kPasses; ++i) {
      if (AutoResetEvent::waitForAny(events, 10s) != 1) {
        lost = true;
        return;
      }
      woken.fetch_add(1);
    }
  });
  std::vector<int16_t> out(1024 * 2);
  for (int i = 0; i < kPasses && !lost; ++i) {
    rig.device->output().process(1024, out.data(), nullptr);  // one pass: one crossing
    // The next pass only once this one's signal was taken, so none is merged with another.
    const auto limit = std::chrono::steady_clock::now() + 10s;
    while (woken.load() <= i && !lost && std::chrono::steady_clock::now() < limit)
      std::this_thread::yield();
  }
  waiter.join();
  EXPECT_FALSE(lost);
  EXPECT_EQ(woken.load(), kPasses);
  EXPECT_FALSE(other.isSet());
}

}  // namespace
}  // namespace vx::audio
