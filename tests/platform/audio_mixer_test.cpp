// The mixer's laws: volume and pan to channel gains, summing, clipping, mono and 8-bit
// buffers, master gain, shared outputs.
#include <gtest/gtest.h>

#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <thread>

#include "audio_rig.h"

namespace vx::audio {
namespace {

using testing::Fill16;
using testing::Format;
using testing::ManualRig;
using testing::Write;

struct GainCase {
  int32_t volume, pan;
  double left, right;
};

// Volume and pan are in hundredths of a decibel. For example, -600 is -6 dB, which gives
// 10^(-6/20) = 10^-0.3 ≈ 0.501. Pan 2000 leaves the right side whole and cuts the left by 20 dB,
// to 0.1. Pan adds its cut to the volume's cut: {-5000, 6000} gives the right side -50 dB =
// 10^-2.5, while the left side reaches -110 dB and becomes 0.
TEST(MixingLaw, VolumeAndPanGiveChannelGains) {
  const double m6 = std::pow(10.0, -0.3);  // -6 dB
  const GainCase cases[] = {
      {0, 0, 1.0, 1.0},
      {-10000, 0, 0.0, 0.0},  // silence
      {-10000, 5000, 0.0, 0.0},
      {0, -10000, 1.0, 0.0},  // left only
      {0, 10000, 0.0, 1.0},   // right only
      {-600, 0, m6, m6},
      {0, 2000, 0.1, 1.0},  // right pan attenuates the left side
      {0, -2000, 1.0, 0.1},
      {-2000, -2000, 0.1, 0.01},                 // pan adds to the volume's attenuation
      {-5000, 6000, 0.0, std::pow(10.0, -2.5)},  // beyond -100 dB is silence
      {-20000, 0, 0.0, 0.0},                     // clamped
      {0, 20000, 0.0, 1.0},
  };
  for (const auto& c : cases) {
    // Starting at -1, far from every expected gain, exposes a call that leaves an output
    // unwritten.
    float l = -1, r = -1;
    VolumePanToGains(c.volume, c.pan, &l, &r);
    EXPECT_NEAR(l, c.left, 1e-6) << c.volume << "/" << c.pan;
    EXPECT_NEAR(r, c.right, 1e-6) << c.volume << "/" << c.pan;
  }
}

TEST(MixingLaw, RenderedSamplesFollowVolumePanAndMasterGain) {
  ManualRig rig;
  auto b = rig.make(Format(2, 16), 4000);
  int32_t v = 1, p = 1;
  ASSERT_EQ(b->getVolume(&v), DS_OK);
  ASSERT_EQ(b->getPan(&p), DS_OK);
  EXPECT_EQ(v, 0);  // new buffers start at full level, centred
  EXPECT_EQ(p, 0);
  // 16384 is half of 32768, which is where the 0.5 factor in the expected samples comes from.
  Fill16(*b, 16384);
  ASSERT_EQ(b->play(0, 0, DSBPLAY_LOOPING), DS_OK);

  struct Case {
    int32_t volume, pan;
    uint32_t master;
  };
  const Case cases[] = {
      {0, 0, 0xFFFFFFFFu},      {-600, 0, 0xFFFFFFFFu},   {0, 2000, 0xFFFFFFFFu},
      {0, -10000, 0xFFFFFFFFu}, {-10000, 0, 0xFFFFFFFFu}, {0, 0, 0x40008000u},
      {-600, 600, 0x0000FFFFu},
  };
  for (const auto& c : cases) {
    ASSERT_EQ(b->setVolume(c.volume), DS_OK);
    ASSERT_EQ(b->setPan(c.pan), DS_OK);
    ASSERT_EQ(rig.device->setMasterVolume(c.master), DS_OK);
    // The output is interleaved stereo, so indices 60 and 61 are the left and right samples of
    // frame 30, well inside the 64 rendered frames.
    auto out = rig.render(64);
    float gl, gr;
    VolumePanToGains(c.volume, c.pan, &gl, &gr);
    // The packed master gain holds left in the low 16 bits and right in the high 16, each scaled
    // by 65535. For example, 0x40008000 gives left 0x8000/65535 ≈ 0.5 and right 0x4000/65535 ≈
    // 0.25, so the expected left sample is lrint(0.5 * 1 * 0.5 * 32768) = 8192.
    float ml = static_cast<float>(c.master & 0xFFFF) / 65535.0f;
    float mr = static_cast<float>(c.master >> 16) / 65535.0f;
    EXPECT_EQ(out[60], std::lrint(0.5f * gl * ml * 32768.0f)) << c.volume << "/" << c.pan;
    EXPECT_EQ(out[61], std::lrint(0.5f * gr * mr * 32768.0f)) << c.volume << "/" << c.pan;
  }
  uint32_t packed = 0;
  ASSERT_EQ(rig.device->getMasterVolume(&packed), DS_OK);
  // The device reports the last value set in the loop: full left, silent right.
  EXPECT_EQ(packed, 0x0000FFFFu);
}

TEST(MixingLaw, BuffersSumAndClipTo16Bit) {
  ManualRig rig;
  struct Case {
    int16_t a, b, sum;
  };
  // Sums saturate instead of wrapping: 30000 + 30000 = 60000 clips to 32767. The last case, 32767
  // + -32768, stays in range at -1.
  const Case cases[] = {{1000, 2000, 3000},
                        {-1000, 400, -600},
                        {30000, 30000, 32767},
                        {-30000, -30000, -32768},
                        {32767, -32768, -1}};
  auto a = rig.make(Format(2, 16), 4000);
  auto b = rig.make(Format(2, 16), 4000);
  a->play(0, 0, DSBPLAY_LOOPING);
  b->play(0, 0, DSBPLAY_LOOPING);
  for (const auto& c : cases) {
    // Each case refills both whole buffers, and both keep looping, so frame 5 of the render holds
    // just the new sum.
    Fill16(*a, c.a);
    Fill16(*b, c.b);
    auto out = rig.render(16);
    EXPECT_EQ(out[10], c.sum);
    EXPECT_EQ(out[11], c.sum);
  }
}

TEST(MixingLaw, MonoFeedsBothChannelsAnd8BitIsUnsigned) {
  ManualRig rig;
  auto mono = rig.make(Format(1, 16), 2000);
  Fill16(*mono, -12000);
  mono->play(0, 0, DSBPLAY_LOOPING);
  auto out = rig.render(8);
  EXPECT_EQ(out[4], -12000);
  EXPECT_EQ(out[5], -12000);
  // The mono buffer is stopped so that it adds nothing to the 8-bit cases that follow.
  mono->stop();

  auto bytes = rig.make(Format(1, 8), 1000);
  struct Case {
    uint8_t sample;
    int16_t expected;
  };
  // 8-bit samples are unsigned around 128 and scaled by 256: 192 gives (192 - 128) * 256 = 16384,
  // 0 gives -32768, and 255 gives 127 * 256 = 32512.
  const Case cases[] = {{128, 0}, {192, 16384}, {0, -32768}, {255, 32512}, {64, -16384}};
  bytes->play(0, 0, DSBPLAY_LOOPING);
  for (const auto& c : cases) {
    std::vector<uint8_t> v(1000, c.sample);
    Write(*bytes, 0, v.data(), 1000);
    out = rig.render(8);
    EXPECT_EQ(out[6], c.expected) << int(c.sample);
    EXPECT_EQ(out[7], c.expected) << int(c.sample);
  }

  auto stereo8 = rig.make(Format(2, 8), 1000);
  std::vector<uint8_t> lr(1000);
  // Even bytes (left) are 192 and odd bytes (right) are 64, expected as +16384 and -16384.
  for (size_t i = 0; i < lr.size(); ++i) lr[i] = i % 2 ? 64 : 192;
  Write(*stereo8, 0, lr.data(), 1000);
  // Stopping the mono 8-bit buffer first leaves the stereo buffer as the only source in the
  // render.
  bytes->stop();
  stereo8->play(0, 0, DSBPLAY_LOOPING);
  out = rig.render(8);
  EXPECT_EQ(out[0], 16384);
  EXPECT_EQ(out[1], -16384);
}

TEST(MixingLaw, TwoDeviceObjectsOnOneDeviceShareItsOutput) {
  ManualRig rig;
  std::unique_ptr<SoundDevice> second;
  ASSERT_EQ(SoundSystem::instance().createDevice(ManualBackend::idOf(1), 512, &second), DS_OK);
  // The rig's default device is opened with an empty id, and this check shows that it is the same
  // output as device 1.
  EXPECT_EQ(&second->output(), &rig.device->output());
  BufferDesc desc;
  desc.flags = testing::kAllControls;
  desc.bufferBytes = 4000;
  desc.format = Format(2, 16);
  std::unique_ptr<SoundBuffer> onSecond;
  ASSERT_EQ(second->createSoundBuffer(desc, &onSecond), DS_OK);
  auto onFirst = rig.make(Format(2, 16), 4000);
  Fill16(*onFirst, 1000);
  Fill16(*onSecond, 234);
  // Panning fully left keeps the 1000 out of the right channel, so left is 1000 + 234 = 1234 and
  // right is 234 alone.
  onFirst->setPan(-10000);
  onFirst->play(0, 0, DSBPLAY_LOOPING);
  onSecond->play(0, 0, DSBPLAY_LOOPING);
  auto out = rig.render(16);
  EXPECT_EQ(out[0], 1234);
  EXPECT_EQ(out[1], 234);

  // A different device has an output of its own.
  std::unique_ptr<SoundDevice> other;
  ASSERT_EQ(SoundSystem::instance().createDevice(ManualBackend::idOf(2), 512, &other), DS_OK);
  EXPECT_NE(&other->output(), &rig.device->output());
}

struct ResultCase {
  const char* what;
  DsResult expected;
  // The cases use captureless lambdas, which convert to this function pointer.
  DsResult (*call)(SoundBuffer&);
};

TEST(SoundBufferControls, RangesAndMissingControlsAreRefused) {
  ManualRig rig;
  auto b = rig.make(Format(2, 16), 4000);
  // With flags 0 the buffer has no controls, so the setters below answer DSERR_CONTROLUNAVAIL
  // whatever their argument.
  auto bare = rig.make(Format(2, 16), 4000, 0);
  // The accepted ranges are frequency 100 to 320000, volume -10000 to 0, and pan up to 10000. A
  // position must be below the 4000-byte size.
  const ResultCase cases[] = {
      {"freq 100", DS_OK, [](SoundBuffer& s) { return s.setFrequency(100); }},
      {"freq 320000", DS_OK, [](SoundBuffer& s) { return s.setFrequency(320000); }},
      {"freq 99", DSERR_INVALIDPARAM, [](SoundBuffer& s) { return s.setFrequency(99); }},
      {"freq 320001", DSERR_INVALIDPARAM, [](SoundBuffer& s) { return s.setFrequency(320001); }},
      {"vol -10001", DSERR_INVALIDPARAM, [](SoundBuffer& s) { return s.setVolume(-10001); }},
      {"vol 1", DSERR_INVALIDPARAM, [](SoundBuffer& s) { return s.setVolume(1); }},
      {"pan 10001", DSERR_INVALIDPARAM, [](SoundBuffer& s) { return s.setPan(10001); }},
      {"pos = size", DSERR_INVALIDPARAM, [](SoundBuffer& s) { return s.setCurrentPosition(4000); }},
      {"format", DSERR_INVALIDCALL, [](SoundBuffer& s) { return s.setFormat(PcmFormat{}); }},
  };
  for (const auto& c : cases) EXPECT_EQ(c.call(*b), c.expected) << c.what;
  EXPECT_EQ(bare->setVolume(0), DSERR_CONTROLUNAVAIL);
  EXPECT_EQ(bare->setPan(0), DSERR_CONTROLUNAVAIL);
  EXPECT_EQ(bare->setFrequency(44100), DSERR_CONTROLUNAVAIL);
  EXPECT_EQ(bare->setNotificationPositions({}), DSERR_CONTROLUNAVAIL);

  uint32_t hz = 0;
  // The last accepted frequency was 320000. The original-frequency value brings the buffer back to
  // its format's 44100.
  ASSERT_EQ(b->setFrequency(DSBFREQUENCY_ORIGINAL), DS_OK);
  ASSERT_EQ(b->getFrequency(&hz), DS_OK);
  EXPECT_EQ(hz, 44100u);

  BufferDesc bad;
  bad.bufferBytes = 4000;
  bad.format = Format(3, 16);
  std::unique_ptr<SoundBuffer> none;
  // Creation refuses three channels, and below it refuses 24 bits.
  EXPECT_EQ(rig.device->createSoundBuffer(bad, &none), DSERR_BADFORMAT);
  bad.format = Format(2, 24);
  EXPECT_EQ(rig.device->createSoundBuffer(bad, &none), DSERR_BADFORMAT);
}

TEST(SoundBufferControls, LostMemoryRefusesLocksUntilRestored) {
  ManualRig rig;
  auto b = rig.make(Format(2, 16), 4000);
  b->simulateLost();
  LockRegions r;
  // While the memory is lost, every lock fails. After restore the same lock succeeds and must be
  // unlocked.
  EXPECT_EQ(b->lock(0, 100, &r), DSERR_BUFFERLOST);
  EXPECT_EQ(b->restore(), DS_OK);
  EXPECT_EQ(b->lock(0, 100, &r), DS_OK);
  EXPECT_EQ(b->unlock(r), DS_OK);
}

}  // namespace
}  // namespace vx::audio

namespace vx::audio {
namespace {

TEST(ManualBackendOutput, WritesWhatItKeptAsAWaveFile) {
  testing::ManualRig rig;
  auto b = rig.make(Format(2, 16), 4000);
  testing::Fill16(*b, 1234);
  b->play(0, 0, DSBPLAY_LOOPING);
  // Clearing the capture means the file holds only the 100 frames rendered next: 100 * 4 = 400
  // data bytes after the 44-byte header.
  rig.stream->clearCapture();
  rig.stream->render(100);
  std::string path =
      std::string(VINYRA_BUILD_DIR) + "/manual-output-" + std::to_string(::getpid()) + ".wav";
  ASSERT_TRUE(rig.stream->writeWav(path));
  std::ifstream in(path, std::ios::binary);
  std::vector<char> bytes((std::istreambuf_iterator<char>(in)), {});
  // The file is removed before any assertion, so a failing check does not leave it behind.
  std::remove(path.c_str());
  ASSERT_EQ(bytes.size(), 44u + 400);
  EXPECT_EQ(std::string(bytes.data(), 4), "RIFF");
  EXPECT_EQ(std::string(bytes.data() + 8, 8), "WAVEfmt ");
  uint32_t rate = 0, dataBytes = 0;
  // In the canonical 44-byte WAVE header, the sample rate is at offset 24 and the data size at
  // offset 40.
  std::memcpy(&rate, bytes.data() + 24, 4);
  std::memcpy(&dataBytes, bytes.data() + 40, 4);
  EXPECT_EQ(rate, 44100u);
  EXPECT_EQ(dataBytes, 400u);
  int16_t sample = 0;
  // Offset 44 + 398 is the right sample of the last frame.
  std::memcpy(&sample, bytes.data() + 44 + 398, 2);
  EXPECT_EQ(sample, 1234);
}

TEST(NullBackend, PlaysWithoutASoundCard) {
  auto& system = SoundSystem::instance();
  system.selectBackend(BackendKind::Null);
  std::vector<DeviceInfo> all;
  ASSERT_EQ(system.enumerate(&all), DS_OK);
  ASSERT_EQ(all.size(), 1u);
  EXPECT_TRUE(all[0].isDefault);
  std::unique_ptr<SoundDevice> dev;
  ASSERT_EQ(system.createDevice("", 256, &dev), DS_OK);
  // The period must be a power of two: 256 is accepted and 100 is refused.
  EXPECT_EQ(system.createDevice("", 100, &dev), DSERR_INVALIDPARAM);  // not a power of two
  BufferDesc desc;
  desc.flags = testing::kAllControls;
  desc.bufferBytes = 44100 * 4;
  desc.format = Format(2, 16);
  std::unique_ptr<SoundBuffer> b;
  ASSERT_EQ(dev->createSoundBuffer(desc, &b), DS_OK);
  b->play(0, 0, DSBPLAY_LOOPING);
  // Paced by its own thread: wait (without timing anything) until it has played a while.
  auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  uint32_t play = 0;
  // The loop waits for 2048 frames (8192 bytes) to be played, giving up after 20 seconds so that a
  // stalled backend fails instead of hanging.
  while (play < 2048 * 4 && std::chrono::steady_clock::now() < end) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    b->getCurrentPosition(&play, nullptr);
  }
  EXPECT_GE(play, 2048u * 4);
  EXPECT_GT(dev->output().counters().callbacks, 0u);
  b.reset();
  dev.reset();
  // SoundSystem is a single shared instance, so the buffer and then the device are released and
  // the Manual backend is selected again for the tests that follow.
  system.selectBackend(BackendKind::Manual);
}

}  // namespace
}  // namespace vx::audio
