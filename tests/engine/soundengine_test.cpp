// Playback scenarios of the stream on the Manual backend under the virtual clock: the rendered
// output is checked sample by sample against the track.
#include "engine/soundengine.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <fstream>
#include <thread>

#include "platform/audio/manual_backend.h"
#include "platform/audio/wav_writer.h"
#include "platform/clock.h"
#include "platform/ini_file.h"
#include "platform/ui_thread.h"
#include "support/counting_track.h"
#include "support/cue_convention.h"
#include "support/run_until.h"
#include "support/temp_dir.h"

namespace vx {
namespace {

using namespace std::chrono_literals;
using audio::BackendKind;
using audio::ManualBackend;
using audio::SoundSystem;
using test::CountingTrack;
using test::TempDir;

std::vector<int16_t> Sine(int frames, double hz, double amplitude = 12000) {
  std::vector<int16_t> s(static_cast<size_t>(frames) * 2);
  for (int i = 0; i < frames; ++i) {
    const auto v =
        static_cast<int16_t>(std::lround(amplitude * std::sin(2 * M_PI * hz * i / 44100)));
    s[static_cast<size_t>(2 * i)] = v;
    s[static_cast<size_t>(2 * i + 1)] = v;
  }
  return s;
}

// Rising zero crossings of the left channel of interleaved stereo output: a tone's frequency
// over the time captured.
int RisingCrossings(const std::vector<int16_t>& out) {
  int n = 0;
  for (size_t i = 1; i < out.size() / 2; ++i) n += out[2 * (i - 1)] < 0 && out[2 * i] >= 0;
  return n;
}

void WriteWav(const std::string& path, const std::vector<int16_t>& samples, int rate = 44100) {
  ASSERT_TRUE(WriteWav16(path, samples, rate));
}

class StreamTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto& system = SoundSystem::instance();
    system.selectBackend(BackendKind::Manual);
    system.manual().setDeviceCount(2);
    system.setMasterVolume(ManualBackend::idOf(1), 0xFFFFFFFFu);
    system.setMasterVolume(ManualBackend::idOf(2), 0xFFFFFFFFu);
    device = std::make_unique<TVxSoundDev>(nullptr, 0, 2, 16, 44100, 512);
    output = system.manual().stream("");
    ASSERT_NE(output, nullptr);
    log = std::make_unique<IniFile>(dir.file("Vinyra_Errors.ini"));
    sound = std::make_unique<TVxSound>(device.get(), nullptr, log.get());
    sound->OnStateChange = [this](uint16_t s) { states.push_back(s); };
  }
  void TearDown() override {
    sound.reset();
    device.reset();
  }

  // Advances the virtual clock in 10 ms steps until `done` or the limit.
  bool RunUntil(const std::function<bool()>& done, std::chrono::milliseconds limit) {
    return test::RunUntil(clock.clock(), done, limit);
  }

  // Index (in stereo frames) of the first non-silent output frame at or after `from`.
  size_t FirstSound(size_t from = 0) const {
    const auto& c = output->captured();
    for (size_t i = from; i < c.size() / 2; ++i) {
      if (c[2 * i] != 0 || c[2 * i + 1] != 0) return i;
    }
    return c.size() / 2;
  }

  ScopedVirtualClock clock;
  test::TempDir dir;
  std::unique_ptr<TVxSoundDev> device;
  audio::ManualStream* output = nullptr;
  std::unique_ptr<IniFile> log;
  std::unique_ptr<TVxSound> sound;
  std::vector<uint16_t> states;
};

TEST_F(StreamTest, TrackPlaysThroughToItsEndAndStopsPrefilledAtTheStart) {
  const int frames = 44100 * 3;
  auto track = CountingTrack(frames);
  const std::string path = dir.file("count.wav");
  WriteWav(path, track);
  ASSERT_NE(frames % 1147, 0) << "the last 26 ms slice is a partial one";
  ASSERT_TRUE(sound->open(path));
  EXPECT_EQ(sound->GetState(), stStopped | stLoaded);
  EXPECT_EQ(sound->SampleRate(), 44100);
  EXPECT_FALSE(sound->FillTimer->enabled()) << "a stopped deck wakes no fill thread";

  output->clearCapture();
  sound->PlayPause();
  EXPECT_EQ(sound->GetState(), stLoaded | stPlaying | stReady);
  EXPECT_TRUE(sound->FillTimer->enabled());
  ASSERT_TRUE(RunUntil([&] { return sound->GetState() == (stStopped | stLoaded); }, 8000ms));
  EXPECT_FALSE(sound->FillTimer->enabled());
  clock->advance(200ms);

  const auto& out = output->captured();
  const size_t start = FirstSound();
  ASSERT_LT(start, 1024u) << "the start reacts within the output period";
  ASSERT_GE(out.size() / 2, start + frames);
  for (int i = 0; i < frames; ++i) {
    ASSERT_EQ(out[2 * (start + i)], track[2 * i]) << "frame " << i;
    ASSERT_EQ(out[2 * (start + i) + 1], track[2 * i + 1]) << "frame " << i;
  }
  EXPECT_EQ(FirstSound(start + frames), out.size() / 2) << "silence after the last sample";
  EXPECT_EQ(sound->CurFrame(), 0);
  EXPECT_EQ(TempDir::Read(dir.file("Vinyra_Errors.ini")), "");
}

// A track longer than the stream's ring reaches the end of its file while ten seconds of it are
// still to be heard: the silence written behind the last data must not reach into them,
// whatever room the ring had at that moment (the lengths step through a block).
TEST_F(StreamTest, TheEndOfALongTrackLeavesTheAudioStillToBeHeardIntact) {
  for (int step = 0; step < 5; ++step) {
    SCOPED_TRACE(step);
    const int frames = 44100 * 20 + step * 1500;
    auto track = CountingTrack(frames);
    const std::string path = dir.file("long" + std::to_string(step) + ".wav");
    WriteWav(path, track);
    ASSERT_TRUE(sound->open(path));
    output->clearCapture();
    sound->PlayPause();
    // In small steps, each left time for the fill timer to run, as in real time: the ring then
    // has only a little more than a block of room whenever a block is written.
    for (int t = 0; t < 2600 && sound->GetState() != (stStopped | stLoaded); ++t) {
      clock->advance(10ms);
      std::this_thread::sleep_for(1ms);
    }
    ASSERT_EQ(sound->GetState(), stStopped | stLoaded);
    clock->advance(200ms);
    const auto& out = output->captured();
    const size_t start = FirstSound();
    ASSERT_GE(out.size() / 2, start + frames);
    for (int i = 0; i < frames; ++i) {
      ASSERT_EQ(out[2 * (start + i)], track[2 * i]) << "frame " << i << " of " << frames;
    }
  }
}

TEST_F(StreamTest, PitchMovesAToneAndBendRestoresItExactly) {
  const std::string path = dir.file("tone.wav");
  WriteWav(path, Sine(44100 * 4, 1000));
  ASSERT_TRUE(sound->open(path));
  sound->SetPitch(800);
  EXPECT_EQ(sound->GetPitch(), 800);
  sound->PlayPause();
  clock->advance(500ms);
  output->clearCapture();
  clock->advance(1000ms);
  const int crossings = RisingCrossings(output->captured());
  EXPECT_NEAR(crossings, 1080, 2);

  sound->BendOn(250);
  EXPECT_TRUE(sound->GetState() & stBending);
  EXPECT_EQ(sound->GetPitch(), 1050);
  sound->BendOff(250);
  EXPECT_FALSE(sound->GetState() & stBending);
  EXPECT_EQ(sound->GetPitch(), 800);
  sound->SetPitch(5201);
  EXPECT_EQ(sound->GetPitch(), 800);
  sound->SetPitch(-5200);
  EXPECT_EQ(sound->GetPitch(), -5200);
}

TEST_F(StreamTest, RefusedOperationsAndMissingOrDamagedFiles) {
  EXPECT_FALSE(sound->open(dir.file("missing.wav")));
  EXPECT_EQ(sound->GetState(), stClosed);
  EXPECT_EQ(TempDir::Read(dir.file("Vinyra_Errors.ini")), "");
  sound->PlayPause();  // nothing loaded: refused
  EXPECT_EQ(sound->GetState(), stClosed);

  dir.Write("damaged.mp3", std::string(5000, '\x55'));
  EXPECT_FALSE(sound->open(dir.file("damaged.mp3")));
  EXPECT_EQ(sound->GetState(), stClosed);
  const auto keys = log->ReadSectionKeys("TVxSound.open");
  ASSERT_EQ(keys.size(), 1u);
  // Key: date and time, then the file name without its folder and the step that failed.
  const std::string key = keys[0];
  const std::string shape = "dddd-dd-dd dd:dd:dd.ddd";
  ASSERT_GT(key.size(), shape.size());
  for (size_t i = 0; i < shape.size(); ++i) {
    EXPECT_TRUE(shape[i] == 'd' ? std::isdigit(static_cast<unsigned char>(key[i])) != 0
                                : key[i] == shape[i])
        << key;
  }
  EXPECT_EQ(key.substr(shape.size(), 13), ":damaged.mp3:") << key;
  EXPECT_GT(std::atoi(key.c_str() + shape.size() + 13), 0) << key;
  EXPECT_FALSE(log->ReadString("TVxSound.open", keys[0], "").empty());

  const std::string path = dir.file("a.wav");
  WriteWav(path, Sine(44100, 440));
  ASSERT_TRUE(sound->open(path));
  EXPECT_TRUE(sound->open(path)) << "opening the loaded track again just stops it";
  sound->PlayPause();
  const std::string other = dir.file("b.wav");
  WriteWav(other, Sine(44100, 880));
  EXPECT_FALSE(sound->open(other)) << "no other track while playing";
  EXPECT_FALSE(sound->posplay(101));
  EXPECT_FALSE(sound->posplay(100));
}

}  // namespace
}  // namespace vx

namespace vx {
namespace {

using test::AudibleIndex;

class CueTest : public StreamTest {
 protected:
  // Writes a counting track of `seconds` with the given stage positions and names, and opens it.
  void OpenWithStages(double seconds, const std::vector<std::pair<int, std::string>>& stages) {
    OpenFramesWithStages(static_cast<int>(44100 * seconds), stages);
  }
  void OpenFramesWithStages(int frames, const std::vector<std::pair<int, std::string>>& stages) {
    track = CountingTrack(frames);
    path = dir.file("cues.wav");
    WriteWav(path, track);
    TVXMP3Info info;
    info.Load(path);
    for (size_t i = 0; i < stages.size(); ++i) {
      info.SetStageValue(static_cast<int>(i + 1), ifStagePos, stages[i].first);
      info.SetStageName(static_cast<int>(i + 1), ifStageName, stages[i].second);
    }
    ASSERT_TRUE(info.Save());
    ASSERT_TRUE(sound->open(path));
  }

  // Index in `track` whose left sample equals `value` (the counting track never repeats within
  // 60000 frames).
  static int TrackIndexOf(int16_t value, int near) {
    const int v = value;
    int base = v + 30000 - 1;
    while (base + 60000 <= near) base += 60000;
    return base;
  }

  std::vector<int16_t> track;
  std::string path;
};

TEST_F(CueTest, StartFromACueBeginsAtItsAudiblePoint) {
  const int position = 10 * 4608 + 1000;
  OpenWithStages(4, {{position, "Drop"}});
  sound->SetCueNr(1);
  sound->stageplay();
  EXPECT_EQ(sound->GetState(), stReady | stStopped | stLoaded);
  output->clearCapture();
  sound->PlayPause();
  clock->advance(300ms);
  const size_t first = FirstSound();
  ASSERT_LT(first, 1024u);
  const auto& out = output->captured();
  const int expected = AudibleIndex(position);
  EXPECT_EQ(out[2 * first], track[2 * expected]);
  for (int i = 0; i < 4000; ++i) ASSERT_EQ(out[2 * (first + i)], track[2 * (expected + i)]) << i;
}

TEST_F(CueTest, CueBeforeTheTrackStartPlaysPrerollSilenceThenTheTrack) {
  OpenWithStages(3, {{-20 * 4608, ""}});
  sound->SetCueNr(1);
  EXPECT_EQ(sound->GetCue(3), 46080) << "a cue before the start marks the second edit half";
  sound->stageplay();
  output->clearCapture();
  sound->PlayPause();
  clock->advance(1000ms);
  const auto& out = output->captured();
  const size_t first = FirstSound();
  // 20 slices of 26 ms before the start, less the half edit half the start skips.
  const int expectedSilence = static_cast<int>(std::nearbyint(0.026 * 20 * 44100)) - 23040 / 4;
  EXPECT_NEAR(static_cast<int>(first), expectedSilence, 512 + 2);
  ASSERT_LT(first, out.size() / 2);
  EXPECT_EQ(out[2 * first], track[0]);
  EXPECT_EQ(out[2 * first + 2], track[2]);
}

TEST_F(CueTest, LoopBetweenCuePairRepeatsWithoutAGapAndReleaseContinuesAfterItsEnd) {
  const int a = 190 * 4608, b = 230 * 4608;  // about 4.9 s and 6.0 s into the track
  OpenWithStages(14, {{a, "{L1}"}, {b, "loop end"}});
  const int loopStart = AudibleIndex(a), loopEnd = AudibleIndex(b);
  const int length = loopEnd - loopStart;
  sound->LoopOn = true;
  double loopingAt = -1;
  sound->OnStateChange = [&](uint16_t st) {
    if ((st & stLooping) && loopingAt < 0) {
      loopingAt = std::chrono::duration<double>(clock->now()).count();
    }
  };
  output->clearCapture();
  const double startedAt = std::chrono::duration<double>(clock->now()).count();
  sound->PlayPause();
  // Play well into the third repetition, then release.
  const double untilRelease = (loopEnd + 2.5 * length) / 44100.0;
  clock->advance(std::chrono::milliseconds(static_cast<int>(untilRelease * 1000)));
  EXPECT_TRUE(sound->GetState() & stLooping);
  // The jump is prepared once the loop end is about 3 s (the ring less 1300000 bytes) ahead.
  const double endAt = startedAt + loopEnd / 44100.0;
  EXPECT_NEAR(endAt - loopingAt, (1843200 - 1300000) / 176400.0, 0.15);
  const size_t released = output->captured().size() / 2;
  sound->LoopOn = false;
  clock->advance(6000ms);

  const auto& out = output->captured();
  const size_t start = FirstSound();
  ASSERT_LT(start, 1024u);
  // Straight up to the loop end, then the loop again and again: each output sample is the
  // track sample it should be.
  for (size_t i = 0; i + start < released; ++i) {
    const int at = static_cast<int>(i);
    const int want = at < loopEnd ? at : loopStart + (at - loopEnd) % length;
    ASSERT_EQ(out[2 * (start + i)], track[2 * want]) << "output frame " << i;
  }
  // After the release the loop plays out to a repetition boundary, then the track goes on
  // from the loop end without a seam.
  size_t resume = released;
  while (resume < out.size() / 2) {
    const int idx = TrackIndexOf(out[2 * resume], loopEnd);
    if (idx >= loopEnd) break;
    ++resume;
  }
  ASSERT_LT(resume, out.size() / 2);
  EXPECT_EQ(TrackIndexOf(out[2 * resume], loopEnd), loopEnd) << "continues exactly at the loop end";
  EXPECT_EQ((resume - start - loopEnd) % length, 0u) << "from a repetition boundary";
  EXPECT_LT((resume - released) / 44100.0, 1.5 * length / 44100.0 + 0.1);
  for (int i = 0; i < 20000; ++i) {
    ASSERT_EQ(out[2 * (resume + i)], track[2 * (loopEnd + i)]) << i;
  }
}

// A loop that ends where the track ends repeats the track's last samples too (the last 26 ms
// slice of a wave track is a partial one).
TEST_F(CueTest, LoopToTheTracksLastSampleRepeatsAllOfIt) {
  const int a = 190 * 4608, b = 230 * 4608;
  const int loopStart = AudibleIndex(a), loopEnd = AudibleIndex(b);
  OpenFramesWithStages(loopEnd, {{a, "{L1}"}, {b, "loop end"}});
  ASSERT_NE(loopEnd % 1147, 0);
  const int length = loopEnd - loopStart;
  sound->LoopOn = true;
  output->clearCapture();
  sound->PlayPause();
  clock->advance(std::chrono::milliseconds((loopEnd + 3 * length) * 1000 / 44100));
  EXPECT_TRUE(sound->GetState() & stLooping);
  const auto& out = output->captured();
  const size_t start = FirstSound();
  ASSERT_LT(start, 1024u);
  ASSERT_GT(out.size() / 2, start + loopEnd + 2 * length);
  for (int i = 0; i < loopEnd + 2 * length; ++i) {
    const int want = i < loopEnd ? i : loopStart + (i - loopEnd) % length;
    ASSERT_EQ(out[2 * (start + i)], track[2 * want]) << "output frame " << i;
  }
  // Released, it plays out to a repetition's end, where the track ends.
  sound->LoopOn = false;
  ASSERT_TRUE(RunUntil([&] { return sound->GetState() == (stStopped | stLoaded); }, 3000ms));
}

TEST_F(CueTest, LongLoopsAndUnmarkedPairsPlayStraightThrough) {
  const int a = 100 * 4608, b = 520 * 4608;  // about 11 s: too long to repeat
  OpenWithStages(16, {{a, "{L1}"}, {b, "end"}});
  sound->LoopOn = true;
  output->clearCapture();
  sound->PlayPause();
  clock->advance(14500ms);
  EXPECT_FALSE(sound->GetState() & stLooping);
  const auto& out = output->captured();
  const size_t start = FirstSound();
  for (int i = 0; i < 44100 * 14; i += 7) ASSERT_EQ(out[2 * (start + i)], track[2 * i]) << i;
}

TEST_F(CueTest, PauseHoldsThePointAndResumePlaysOnInEditMode) {
  // Long enough that the reader, which runs up to a buffer ahead, is not near the end.
  OpenWithStages(20, {});
  sound->PlayPause();
  clock->advance(1500ms);
  sound->PlayPause();
  EXPECT_EQ(sound->GetState(), stLoaded | stPaused);
  EXPECT_FALSE(sound->CueIsEmpty(1)) << "the pause point is stored in the current cue";
  clock->advance(500ms);
  sound->PlayPause();
  EXPECT_EQ(sound->GetState(), stLoaded | stPlaying);
  output->clearCapture();
  clock->advance(1000ms);
  // Edit-mode playback runs on continuously: consecutive output frames are consecutive track
  // frames except at most at half boundaries, and the audio moves forward.
  // The counting track's values repeat every 60000 frames: compare positions modulo that.
  auto pos = [](int16_t v) { return v + 30000 - 1; };
  const auto& out = output->captured();
  const int moved = (pos(out[out.size() - 2]) - pos(out[0]) + 60000) % 60000;
  EXPECT_NEAR(moved, 44100, 1500) << "edit-mode playback runs on at normal speed";
  ASSERT_TRUE(sound->posplay(50));
  clock->advance(1000ms);
  // The jump is heard within the edit halves already queued: the position is now between the
  // target and the target plus the second that passed.
  const int target = static_cast<int>(std::nearbyint(0.026 * std::nearbyint(769 * 0.5) * 44100));
  const int now = pos(output->captured()[output->captured().size() - 2]);
  const int since = (now - target % 60000 + 60000) % 60000;
  EXPECT_LT(since, 44100) << "plays from the middle of the track";
  sound->stop();
  EXPECT_EQ(sound->GetState(), stStopped | stLoaded);
}

}  // namespace
}  // namespace vx

namespace vx {
namespace {

// Main output on device 1, monitor output on device 2 whose sample clock runs 500 ppm fast:
// the fill routine slows the monitor buffer until the cursors agree again, and keeps them so.
TEST(StreamDriftTest, MonitorDeviceIsKeptInStepWithTheMainDevice) {
  ScopedVirtualClock clock;
  auto& system = SoundSystem::instance();
  system.selectBackend(BackendKind::Manual);
  system.manual().setDeviceCount(2);
  TVxSoundDev main(nullptr, 1, 2, 16, 44100, 512);
  TVxSoundDev monitor(nullptr, 2, 2, 16, 44100, 512);
  system.manual().stream(ManualBackend::idOf(2))->setClockRatePpm(500);
  test::TempDir dir;
  const std::string path = dir.file("long.wav");
  WriteWav(path, Sine(44100 * 70, 440));
  TVxSound sound(&main, &monitor, nullptr);
  ASSERT_TRUE(sound.open(path));
  sound.PlayPause();
  int worst = 0, corrected = 0;
  for (int ms = 0; ms < 60000; ms += 50) {
    clock->advance(50ms);
    uint32_t m = 0, s = 0, w = 0;
    sound.StreamBuffer->MainBuf->getCurrentPosition(&m, &w);
    sound.StreamBuffer->MonitorBuf->getCurrentPosition(&s, &w);
    const int size = static_cast<int>(sound.StreamBuffer->MainBuf->bufferBytes());
    int diff = (static_cast<int>(m) - static_cast<int>(s) + size) % size;
    if (diff > size / 2) diff -= size;
    uint32_t freq = 0;
    sound.StreamBuffer->MonitorBuf->getFrequency(&freq);
    if (freq != 44100) ++corrected;
    if (ms > 3000) worst = std::max(worst, std::abs(diff));
  }
  EXPECT_GT(corrected, 0) << "the correction engaged";
  // Cursors move a whole output period (512 frames, 2048 bytes) at a time on our sound layer,
  // so the band of 30..100 bytes holds only on average; uncorrected, 500 ppm would have moved
  // the monitor 5292 bytes ahead in these 60 s.
  EXPECT_LE(worst, 2048 + 400) << "the cursors stay together";
}

}  // namespace
}  // namespace vx

namespace vx {
namespace {

// From Stopped a forward search pauses at the start and walks the repeated stretch forward:
// by BlockSize/80 (fine), BlockSize/15 (normal) or BlockSize/2 (fast) bytes each time half an
// edit half has played. Measured by the track position heard after the same time.
TEST_F(CueTest, PausedForwardSearchSpeedsAreFineNormalFast) {
  void (TVxSound::*starts[])() = {&TVxSound::SeekFwdFineStart, &TVxSound::SeekFwdStart,
                                  &TVxSound::SeekFwdFastStart};
  std::vector<int> heard;
  for (auto start : starts) {
    OpenWithStages(30, {});
    output->clearCapture();
    (sound.get()->*start)();
    EXPECT_EQ(sound->GetState() & (stPaused | stSeekFwd), stPaused | stSeekFwd);
    clock->advance(1000ms);
    sound->SeekFwdStop();
    EXPECT_FALSE(sound->GetState() & stSeekFwd);
    // The furthest track frame heard (counting track: value -> frame).
    const auto& out = output->captured();
    int furthest = 0;
    for (size_t i = 0; i < out.size(); i += 2) furthest = std::max(furthest, out[i] + 30000 - 1);
    heard.push_back(furthest);
    sound->stop();
    sound = std::make_unique<TVxSound>(device.get(), nullptr, log.get());
  }
  EXPECT_LT(heard[0], heard[1]);
  EXPECT_LT(heard[1], heard[2]);
  EXPECT_GT(heard[2], 44100 / 2) << "fast search covers more than half a second in 1 s";
}

TEST_F(CueTest, SearchWhilePlayingRunsAheadAndEndsTheTrackCleanly) {
  OpenWithStages(8, {});
  ASSERT_TRUE(sound->posplay(10));
  EXPECT_EQ(sound->GetState(), stLoaded | stPlaying);
  sound->SeekFwdStart();
  EXPECT_TRUE(sound->GetState() & stSeekFwd);
  // A half of a quarter second is loaded on every 50 ms run: the track flies by and ends.
  ASSERT_TRUE(RunUntil([&] { return sound->GetState() == (stStopped | stLoaded); }, 4000ms));
  EXPECT_EQ(sound->CurFrame(), 0);
}

TEST_F(CueTest, ReverseSearchWhilePausedWalksBackwards) {
  OpenWithStages(20, {});
  ASSERT_TRUE(sound->posplay(50));
  clock->advance(300ms);
  sound->PlayPause();
  ASSERT_EQ(sound->GetState(), stLoaded | stPaused);
  const int before = sound->GetCue(2);
  sound->SeekRevFastStart();
  EXPECT_EQ(sound->GetState() & (stSeekRev | stFast), stSeekRev | stFast);
  clock->advance(2000ms);
  sound->SeekRevStop();
  EXPECT_LT(sound->GetCue(2), before - 20) << "the stored frame moved back";
}

}  // namespace
}  // namespace vx

namespace vx {
namespace {

class MonitorTest : public CueTest {
 protected:
  void SetUp() override {
    CueTest::SetUp();
    monitorDevice = std::make_unique<TVxSoundDev>(nullptr, 2, 2, 16, 44100, 512);
    monitorOut = SoundSystem::instance().manual().stream(ManualBackend::idOf(2));
    sound = std::make_unique<TVxSound>(device.get(), monitorDevice.get(), log.get());
  }
  void TearDown() override {
    sound.reset();
    monitorDevice.reset();
    CueTest::TearDown();
  }
  std::unique_ptr<TVxSoundDev> monitorDevice;
  audio::ManualStream* monitorOut = nullptr;
};

// A start from a cue before the track start ticks the metronome on the monitor output, one
// click a beat, for three seconds.
TEST_F(MonitorTest, CueBeforeTheStartTicksTheMetronomeForThreeSeconds) {
  track = std::vector<int16_t>(44100 * 8 * 2, 0);  // a silent track: only the click is heard
  path = dir.file("silent.wav");
  WriteWav(path, track);
  TVXMP3Info info;
  info.Load(path);
  info.SetStageValue(1, ifStagePos, -40 * 4608);
  ASSERT_TRUE(info.Save());
  ASSERT_TRUE(sound->open(path));
  sound->CreateHelpTick(12000);  // 120.00 beats per minute: a click every half second
  sound->stageplay();
  monitorOut->clearCapture();
  output->clearCapture();
  sound->PlayPause();
  clock->advance(5000ms);
  const auto& mon = monitorOut->captured();
  auto loudIn = [&](double from, double to) {
    int peak = 0;
    for (size_t i = static_cast<size_t>(from * 44100);
         i < static_cast<size_t>(to * 44100) && 2 * i < mon.size(); ++i) {
      peak = std::max(peak, std::abs(int{mon[2 * i]}));
    }
    return peak;
  };
  int clicks = 0;
  for (double t = 0; t < 3.0; t += 0.5) clicks += loudIn(t, t + 0.05) > 2000;
  EXPECT_GE(clicks, 5) << "a click at every beat of the first three seconds";
  EXPECT_LT(loudIn(0.1, 0.45), 100) << "silence between clicks";
  EXPECT_LT(loudIn(3.3, 5.0), 100) << "the click stops after three seconds";
  EXPECT_EQ(FirstSound(), output->captured().size() / 2) << "the click is on the monitor only";
}

// The "{Autoend}" stage arms the stream buffer's notification: when playback passes it, the
// owner hears of it once, with how far the cursor was past the point.
TEST_F(CueTest, AutoendStageNotifiesTheOwnerOnce) {
  std::atomic<int> calls{0}, stage{0}, delta{-1};
  sound->OnNotify = [&](int s, int d) {
    stage = s;
    delta = d;
    ++calls;
  };
  OpenWithStages(0, {});
  track = CountingTrack(44100 * 5);
  path = dir.file("autoend.wav");
  WriteWav(path, track);
  TVXMP3Info info;
  info.Load(path);
  info.SetStageValue(20, ifStagePos, 76 * 4608);
  info.SetStageName(20, ifStageName, "{Autoend}");
  ASSERT_TRUE(info.Save());
  ASSERT_TRUE(sound->open(path));
  sound->PlayPause();
  // The point is passed about 2.07 s in (stage position plus the 15360-byte lead). The clock
  // stops just after it: the notification thread runs in real time and checks the frame
  // under the cursor, which must not run away meanwhile.
  clock->advance(1900ms);
  EXPECT_EQ(calls.load(), 0);
  clock->advance(300ms);
  // The call reaches the owner through the UI thread, which is this one.
  ProcessMessagesUntil([&] { return calls > 0; }, 3000ms);
  EXPECT_EQ(calls.load(), 1);
  EXPECT_EQ(stage.load(), 20);
  EXPECT_GE(delta.load(), 0);
  EXPECT_LT(delta.load(), 46080);
}

}  // namespace
}  // namespace vx

namespace vx {
namespace {

// A 48 kHz track plays with the buffer geometry of 44.1 kHz instead of failing.
// Every rate plays, and takes the whole pitch range (+-52 %) up to 192 kHz.
TEST_F(StreamTest, TracksAbove44100HzPlayAndTakeTheWholePitchRange) {
  for (const int rate : {48000, 176400, 192000}) {
    SCOPED_TRACE(rate);
    const std::string path = dir.file(std::to_string(rate) + ".wav");
    std::vector<int16_t> tone(static_cast<size_t>(rate) * 3 * 2);
    for (int i = 0; i < rate * 3; ++i) {
      tone[static_cast<size_t>(2 * i)] = tone[static_cast<size_t>(2 * i + 1)] =
          static_cast<int16_t>(std::lround(9000 * std::sin(2 * M_PI * 1000 * i / double(rate))));
    }
    WriteWav(path, tone, rate);
    ASSERT_TRUE(sound->open(path));
    EXPECT_EQ(sound->SampleRate(), rate);
    for (const int pitch : {5200, -5200, 0}) {
      sound->SetPitch(pitch);
      EXPECT_EQ(sound->GetPitch(), pitch);
    }
    sound->SetPitch(5200);
    sound->PlayPause();
    clock->advance(300ms);
    output->clearCapture();
    clock->advance(1000ms);
    EXPECT_NEAR(RisingCrossings(output->captured()), 1520, 3);
    sound->stop();
  }
  EXPECT_EQ(TempDir::Read(dir.file("Vinyra_Errors.ini")), "");
}

TEST_F(MonitorTest, ClickBufferHoldsOneBeatAndSlowTempiGetTheLongestBeat) {
  const std::string path = dir.file("t.wav");
  WriteWav(path, Sine(44100, 440));
  ASSERT_TRUE(sound->open(path));
  sound->CreateHelpTick(12840);
  ASSERT_TRUE(sound->TickBuffer);
  EXPECT_EQ(sound->TickBuffer->bufferBytes(), 20606u) << "one beat of 128.40, whole samples";
  sound->CreateHelpTick(2000);  // 20 beats per minute: longer than the work block
  ASSERT_TRUE(sound->TickBuffer);
  EXPECT_EQ(sound->TickBuffer->bufferBytes(), 88200u);
  sound->HelpTick(true);
  EXPECT_TRUE(sound->TickOn);
  sound->HelpTick(false);
  EXPECT_FALSE(sound->TickOn);
}

}  // namespace
}  // namespace vx
