// Key lock on rendered audio: the pitch stays while the tempo follows the frequency, the cursor
// stays what is heard, cue starts land where they do without it, and engaging or releasing it
// while playing makes no click. Both stretcher engines.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <numbers>
#include <string>
#include <vector>

#include "audio_rig.h"

namespace vx::audio {
namespace {

using testing::FillSine;
using testing::Format;
using testing::ManualRig;
using testing::Write;

constexpr double kRate = 44100.0;

std::string EngineName(StretchEngine e) {
  return e == StretchEngine::Finer ? "R3" : "R2";
}

// Left channel of rendered stereo as floats.
std::vector<double> Left(const std::vector<int16_t>& stereo) {
  std::vector<double> v(stereo.size() / 2);
  for (size_t i = 0; i < v.size(); ++i) v[i] = stereo[2 * i] / 32768.0;
  return v;
}

// Mean frequency from the rising zero crossings (linearly interpolated) of v[first, last).
double ZeroCrossingHz(const std::vector<double>& v, size_t first, size_t last) {
  double firstAt = -1, lastAt = -1;
  int crossings = 0;
  for (size_t i = first + 1; i < last; ++i) {
    if (v[i - 1] < 0 && v[i] >= 0) {
      const double at = double(i - 1) + v[i - 1] / (v[i - 1] - v[i]);
      if (firstAt < 0) firstAt = at;
      lastAt = at;
      ++crossings;
    }
  }
  return crossings > 1 ? (crossings - 1) * kRate / (lastAt - firstAt) : 0.0;
}

// Where each click starts: the first frame above a tenth of the peak after at least `quiet`
// frames below it.
std::vector<double> Onsets(const std::vector<double>& v, size_t quiet) {
  double peak = 0;
  for (double x : v) peak = std::max(peak, std::abs(x));
  std::vector<double> at;
  size_t below = quiet;
  for (size_t i = 0; i < v.size(); ++i) {
    if (std::abs(v[i]) < peak / 10) {
      ++below;
      continue;
    }
    if (below >= quiet) at.push_back(double(i));
    below = 0;
  }
  return at;
}

// A mono 16-bit buffer of `frames` frames, silent but for 5 ms clicks (a decaying 1 kHz
// burst) at the given frames.
std::unique_ptr<SoundBuffer> Clicks(ManualRig& rig, uint32_t frames,
                                    const std::vector<uint32_t>& at) {
  auto b = rig.make(Format(1, 16), frames * 2);
  std::vector<int16_t> s(frames, 0);
  for (uint32_t start : at) {
    for (uint32_t k = 0; k < 220 && start + k < frames; ++k)
      s[start + k] = static_cast<int16_t>(20000 * std::exp(-double(k) / 60.0) *
                                          std::sin(2 * std::numbers::pi * 1000 * k / kRate));
  }
  Write(*b, 0, s.data(), frames * 2);
  return b;
}

class KeyLock : public ::testing::TestWithParam<StretchEngine> {};

TEST_P(KeyLock, KeepsThePitchAndFollowsTheFrequencyWithout) {
  struct Case {
    uint32_t rate;
    double speed;
    bool lock;
    double hz;
  };
  const Case cases[] = {{44100, 1.08, true, 440},         {44100, 0.92, true, 440},
                        {48000, 1.08, true, 440},         {48000, 0.92, true, 440},
                        {44100, 1.08, false, 440 * 1.08}, {44100, 0.92, false, 440 * 0.92}};
  for (const Case& c : cases) {
    ManualRig rig;
    auto b = rig.make(Format(2, 16, c.rate), c.rate * 2 * 4);  // two seconds: 880 whole cycles
    FillSine(*b, 440, 0.5);
    ASSERT_EQ(b->setFrequency(static_cast<uint32_t>(std::lrint(c.rate * c.speed))), DS_OK);
    ASSERT_EQ(b->setKeyLock(c.lock, GetParam()), DS_OK);
    audio::SoundBuffer::waitForStretchers();
    ASSERT_EQ(b->play(0, 0, DSBPLAY_LOOPING), DS_OK);
    const auto out = Left(rig.render(44100 * 2));
    const double hz = ZeroCrossingHz(out, 22050, out.size());
    const double cents = 1200 * std::log2(hz / c.hz);
    EXPECT_LT(std::abs(cents), 1.0)
        << c.rate << " Hz at " << c.speed << " lock " << c.lock << ": " << hz;
  }
}

// Making a stretcher takes tens of milliseconds: the call that engages key lock returns at
// once, the plain signal plays until the stretcher is swapped in, and a buffer freed before
// its stretcher is made leaves nothing behind.
TEST_P(KeyLock, StretcherIsMadeInTheBackgroundWhileThePlainSignalPlays) {
  ManualRig rig;
  auto b = rig.make(Format(2, 16), 44100 * 2 * 4);
  FillSine(*b, 440, 0.5);
  ASSERT_EQ(b->setFrequency(47628), DS_OK);  // +8 %: the plain signal is 475 Hz
  ASSERT_EQ(b->play(0, 0, DSBPLAY_LOOPING), DS_OK);
  SoundBuffer::holdStretcherMaking(true);
  ASSERT_EQ(b->setKeyLock(true, GetParam()), DS_OK);
  auto freed = rig.make(Format(2, 16), 44100 * 4);
  ASSERT_EQ(freed->setKeyLock(true, GetParam()), DS_OK);
  freed.reset();
  EXPECT_TRUE(b->keyLock());
  EXPECT_FALSE(b->keyLockReady());
  auto out = Left(rig.render(22050));
  EXPECT_NEAR(ZeroCrossingHz(out, 0, out.size()), 440 * 1.08, 1.0);
  SoundBuffer::holdStretcherMaking(false);
  SoundBuffer::waitForStretchers();
  EXPECT_TRUE(b->keyLockReady());
  out = Left(rig.render(44100));
  EXPECT_NEAR(ZeroCrossingHz(out, 22050, out.size()), 440, 1.0);
}

// A paused deck repeats a snippet at its pause point every 130 ms or so: the repeats play
// plain instead of restarting the stretcher each time; playing on from a new point stretches
// again.
TEST_P(KeyLock, RepeatsOfOnePointDoNotRestartTheStretcher) {
  ManualRig rig;
  auto b = rig.make(Format(2, 16), 44100 * 4 * 4);
  FillSine(*b, 440, 0.5);
  ASSERT_EQ(b->setFrequency(47628), DS_OK);
  ASSERT_EQ(b->setKeyLock(true, GetParam()), DS_OK);
  SoundBuffer::waitForStretchers();
  ASSERT_EQ(b->play(0, 0, DSBPLAY_LOOPING), DS_OK);
  ASSERT_EQ(b->setCurrentPosition(44100 * 4), DS_OK);
  rig.render(5760);
  const uint64_t afterFirst = b->stretcherFramesOut();
  EXPECT_GT(afterFirst, 0u);
  for (int i = 0; i < 10; ++i) {
    ASSERT_EQ(b->setCurrentPosition(44100 * 4), DS_OK);
    const auto out = Left(rig.render(5760));
    EXPECT_NEAR(ZeroCrossingHz(out, 0, out.size()), 440 * 1.08, 2.0) << "repeat " << i;
  }
  EXPECT_EQ(b->stretcherFramesOut(), afterFirst) << "no repeat fed the stretcher";
  ASSERT_EQ(b->setCurrentPosition(44100 * 2 * 4), DS_OK);
  const auto out = Left(rig.render(44100));
  EXPECT_GT(b->stretcherFramesOut(), afterFirst);
  EXPECT_NEAR(ZeroCrossingHz(out, 22050, out.size()), 440, 1.0);
}

TEST_P(KeyLock, PlaysAtTheTempoOfTheFrequencyAndKeepsTheCursorTrue) {
  // A 120 BPM click track (a beat every 22050 frames) looping in a ring of 8 beats, played
  // at +8 % for 20 s: 129.6 BPM with and without key lock, every click within 5 ms of where
  // the cursor says it is (a stretcher that drifted from the cursor would leave it behind).
  for (bool lock : {false, true}) {
    ManualRig rig;
    std::vector<uint32_t> beats;
    for (uint32_t k = 0; k < 8; ++k) beats.push_back(k * 22050);
    auto b = Clicks(rig, 8 * 22050, beats);
    ASSERT_EQ(b->setFrequency(47628), DS_OK);
    ASSERT_EQ(b->setKeyLock(lock, GetParam()), DS_OK);
    audio::SoundBuffer::waitForStretchers();
    ASSERT_EQ(b->play(0, 0, DSBPLAY_LOOPING), DS_OK);
    const auto out = Left(rig.render(44100 * 20));
    const auto onsets = Onsets(out, 2000);
    ASSERT_GT(onsets.size(), 40u) << "lock " << lock;
    // Least-squares line through the onsets: its slope is the beat length.
    const double n = double(onsets.size());
    double sx = 0, sy = 0, sxx = 0, sxy = 0;
    for (size_t k = 0; k < onsets.size(); ++k) {
      sx += double(k), sy += onsets[k], sxx += double(k) * double(k), sxy += double(k) * onsets[k];
    }
    const double slope = (n * sxy - sx * sy) / (n * sxx - sx * sx);
    EXPECT_NEAR(60 * kRate / slope, 129.6, 0.01) << "lock " << lock;
    // Click k is due where the cursor reaches beat k: k * 22050 / 1.08 output frames.
    for (size_t k = 0; k < onsets.size(); ++k)
      EXPECT_NEAR(onsets[k], double(k) * 22050 / 1.08, 0.005 * kRate)
          << "lock " << lock << " beat " << k;
    uint32_t cursor = 0;
    ASSERT_EQ(b->getCurrentPosition(&cursor, nullptr), DS_OK);
    EXPECT_NEAR(cursor / 2.0, std::fmod(44100 * 20 * 1.08, 8 * 22050), 2.0) << "lock " << lock;
  }
}

TEST_P(KeyLock, CueStartsLandWhereTheyDoWithout) {
  // A click 3000 frames after the cue point; starts with and without key lock at three
  // pitches must hear it at the same time within 5 ms.
  for (uint32_t freq : {44100u, 47628u, 40572u}) {
    double heard[2] = {0, 0};
    for (bool lock : {false, true}) {
      ManualRig rig;
      auto b = Clicks(rig, 44100 * 4, {50000});
      ASSERT_EQ(b->setFrequency(freq), DS_OK);
      ASSERT_EQ(b->setKeyLock(lock, GetParam()), DS_OK);
      audio::SoundBuffer::waitForStretchers();
      // A first start elsewhere, so that the cue start is a restart of a running stretcher.
      ASSERT_EQ(b->play(0, 0, DSBPLAY_LOOPING), DS_OK);
      rig.render(4096);
      ASSERT_EQ(b->stop(), DS_OK);
      ASSERT_EQ(b->setCurrentPosition(47000 * 2), DS_OK);
      ASSERT_EQ(b->play(0, 0, DSBPLAY_LOOPING), DS_OK);
      const auto onsets = Onsets(Left(rig.render(44100)), 2000);
      ASSERT_FALSE(onsets.empty()) << freq << " lock " << lock;
      heard[lock] = onsets.front();
    }
    EXPECT_NEAR(heard[1], heard[0], 0.005 * kRate) << freq;
    EXPECT_NEAR(heard[0], 3000.0 * kRate / freq, 2.0) << freq;
  }
}

TEST_P(KeyLock, EngagingAndReleasingWhilePlayingMakesNoClick) {
  // A sine at +8 %: with and without key lock it differs in pitch and phase, so a switch
  // without a fade would step by up to twice its amplitude. No step may exceed the largest
  // the steady sine makes.
  ManualRig rig;
  auto b = rig.make(Format(2, 16), 44100 * 2 * 4);
  FillSine(*b, 440, 0.5);
  ASSERT_EQ(b->setFrequency(47628), DS_OK);
  ASSERT_EQ(b->play(0, 0, DSBPLAY_LOOPING), DS_OK);
  std::vector<double> out = Left(rig.render(44100));
  for (bool lock : {true, false, true, false}) {
    ASSERT_EQ(b->setKeyLock(lock, GetParam()), DS_OK);
    audio::SoundBuffer::waitForStretchers();
    const auto more = Left(rig.render(22050 + 512 * (lock ? 3 : 7)));
    out.insert(out.end(), more.begin(), more.end());
  }
  double steady = 0;
  for (size_t i = 1; i < 44100; ++i) steady = std::max(steady, std::abs(out[i] - out[i - 1]));
  const double ownStep = 0.5 * 2 * std::numbers::pi * 440 * 1.08 / kRate;
  ASSERT_NEAR(steady, ownStep, 0.1 * ownStep);
  double worst = 0;
  size_t worstAt = 0;
  for (size_t i = 44100; i < out.size(); ++i) {
    if (std::abs(out[i] - out[i - 1]) > worst) {
      worst = std::abs(out[i] - out[i - 1]);
      worstAt = i;
    }
  }
  EXPECT_LE(worst, 1.1 * steady) << "at frame " << worstAt;
}

TEST_P(KeyLock, NoStepDoesMoreThanABoundedShareOfARestart) {
  // A restart owes the stretcher's start delay; done in one step it cost several steps' work
  // (about 1 ms per buffer), and four buffers jumping at once took most of a 5.8 ms period. Every
  // kind of restart a deck makes (a start, jumps as in the paused deck's loop, a silent
  // monitor heard again, key lock engaged), on 256-frame steps: no step may take more than
  // two steps of output from the stretcher (and a chunk for the converter after it at 48 kHz),
  // and the write cursor stays just ahead of the play cursor while it catches up.
  for (uint32_t rate : {44100u, 48000u}) {
    ManualRig rig(256);
    auto b = rig.make(Format(2, 16, rate), rate * 4 * 4);
    FillSine(*b, 440, 0.5);
    ASSERT_EQ(b->setFrequency(rate * 108 / 100), DS_OK);
    ASSERT_EQ(b->setKeyLock(true, GetParam()), DS_OK);
    audio::SoundBuffer::waitForStretchers();
    uint64_t worst = 0;
    uint64_t total = 0;
    uint32_t widestLead = 0;
    const auto steps = [&](int count) {
      for (int i = 0; i < count; ++i) {
        const uint64_t before = b->stretcherFramesOut();
        rig.render(256);
        worst = std::max(worst, b->stretcherFramesOut() - before);
        total += b->stretcherFramesOut() - before;
        uint32_t play = 0, write = 0;
        ASSERT_EQ(b->getCurrentPosition(&play, &write), DS_OK);
        widestLead = std::max(widestLead, (write + b->bufferBytes() - play) % b->bufferBytes() / 4);
      }
    };
    ASSERT_EQ(b->play(0, 0, DSBPLAY_LOOPING), DS_OK);
    steps(40);
    for (uint32_t at : {8000u, 90000u, 8000u, 30000u}) {
      ASSERT_EQ(b->setCurrentPosition(at * 4), DS_OK);
      steps(10);
    }
    ASSERT_EQ(b->setVolume(DSBVOLUME_MIN), DS_OK);
    steps(4);
    ASSERT_EQ(b->setVolume(0), DS_OK);
    steps(10);
    ASSERT_EQ(b->setKeyLock(false), DS_OK);
    steps(10);
    ASSERT_EQ(b->setKeyLock(true), DS_OK);
    audio::SoundBuffer::waitForStretchers();
    steps(10);
    ASSERT_EQ(b->stop(), DS_OK);
    ASSERT_EQ(b->play(0, 0, DSBPLAY_LOOPING), DS_OK);
    steps(10);
    // The stretcher really ran and really restarted: a step's output in each of over 100
    // stretched steps, and over 1000 frames of start delay dropped at each of 8 restarts.
    EXPECT_GT(total, 100u * 256 + 8 * 1000) << rate << " Hz";
    // The whole delay in the restart's step would be over 1200 frames more.
    EXPECT_LE(worst, 2u * 256 + 128) << rate << " Hz";
    // Its read-ahead (a few thousand frames), not a lead wrapped round the ring.
    EXPECT_LT(widestLead, rate / 4) << rate << " Hz";
  }
}

INSTANTIATE_TEST_SUITE_P(Engines, KeyLock,
                         ::testing::Values(StretchEngine::Finer, StretchEngine::Faster),
                         [](const auto& info) { return EngineName(info.param); });

}  // namespace
}  // namespace vx::audio
