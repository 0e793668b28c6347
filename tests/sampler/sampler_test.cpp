// The sampler's slots on the Manual backend: states and errors, pitch and bend, and cuts from
// MPEG and wave tracks found sample for sample in the rendered output.
#include "sampler/vxsampler.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <fstream>

#include "mpeg_fixtures.h"
#include "platform/audio/manual_backend.h"
#include "platform/audio/wav_writer.h"
#include "support/counting_track.h"
#include "support/temp_dir.h"

namespace vx {
namespace {

using audio::BackendKind;
using audio::ManualBackend;
using audio::SoundSystem;
using test::CountingTrack;

// The decoded track as our track source gives it, read on from its start.
std::vector<uint8_t> DecodedTrack(const std::string& path) {
  TVxMpegFile f;
  f.Open(path);
  f.SeekFrame(0);
  std::vector<uint8_t> all;
  std::vector<uint8_t> buf(4608);
  for (;;) {
    const int n = f.Read(buf.data(), 4608, false);
    if (n > 0) all.insert(all.end(), buf.begin(), buf.begin() + n);
    if (n < 4608) break;
  }
  return all;
}

TWaveFormat TickFormat() {
  return TWaveFormat{1, 1, 22050, 44100, 2, 16};
}

class SamplerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto& system = SoundSystem::instance();
    system.selectBackend(BackendKind::Manual);
    system.manual().setDeviceCount(2);
    system.setMasterVolume(ManualBackend::idOf(1), 0xFFFFFFFFu);
    system.setMasterVolume(ManualBackend::idOf(2), 0xFFFFFFFFu);
    main = std::make_unique<TVxSoundDev>(nullptr, 0, 2, 16, 44100, 512);
    monitor = std::make_unique<TVxSoundDev>(nullptr, 2, 2, 16, 44100, 512);
    mainOut = system.manual().stream("");
    monitorOut = system.manual().stream(ManualBackend::idOf(2));
    ASSERT_NE(mainOut, nullptr);
    ASSERT_NE(monitorOut, nullptr);
    sampler = std::make_unique<TVxSampler>(main.get(), monitor.get());
    sampler->OnChange = [this](int slot, uint8_t state) { changes.emplace_back(slot, state); };
  }
  void TearDown() override {
    sampler.reset();
    monitor.reset();
    main.reset();
  }

  void LoadTick(int slot, int bytes = 4410) {
    std::vector<uint8_t> click(static_cast<size_t>(bytes), 0x10);
    sampler->LoadBuffSample(slot, click.data(), TickFormat(), bytes);
  }

  // Renders `frames` on both outputs and returns the new frames of one of them.
  std::vector<int16_t> Render(audio::ManualStream* which, uint32_t frames) {
    const size_t from = which->captured().size();
    SoundSystem::instance().manual().renderAll(frames);
    return {which->captured().begin() + static_cast<long>(from), which->captured().end()};
  }

  test::TempDir dir;
  std::unique_ptr<TVxSoundDev> main, monitor;
  audio::ManualStream* mainOut = nullptr;
  audio::ManualStream* monitorOut = nullptr;
  std::unique_ptr<TVxSampler> sampler;
  std::vector<std::pair<int, uint8_t>> changes;
};

TEST_F(SamplerTest, SlotsStartEmptyAndOtherSlotNumbersAreIgnored) {
  for (int s = 1; s <= 4; ++s) EXPECT_EQ(sampler->GetState(s), ssEmpty);
  EXPECT_EQ(sampler->GetState(0), 0);
  EXPECT_EQ(sampler->GetState(5), 0);
  sampler->SetState(5, ssPlaying);
  sampler->Play(0, true);
  sampler->LoadSample(5, 0, dir.file("x.wav"), 100);
  EXPECT_TRUE(changes.empty());
}

TEST_F(SamplerTest, PlayOnAnEmptySlotStaysEmptyAndReportsItAgain) {
  sampler->Play(2, false);
  EXPECT_EQ(sampler->GetState(2), ssEmpty);
  ASSERT_EQ(changes.size(), 1u);
  EXPECT_EQ(changes[0], std::make_pair(2, uint8_t(ssEmpty)));
  EXPECT_TRUE(Render(mainOut, 512) == std::vector<int16_t>(1024, 0));
}

TEST_F(SamplerTest, PitchReadsBackAsSetOnEverySlotRate) {
  struct Case {
    int rate, pitch;
  };
  for (const Case c : {Case{22050, 500}, Case{22050, 125}, Case{22050, -5200}, Case{44100, 5200},
                       Case{44100, -37}, Case{48000, 3}}) {
    SCOPED_TRACE(testing::Message() << c.rate << " Hz, pitch " << c.pitch);
    TWaveFormat f{1, 2, static_cast<uint32_t>(c.rate), static_cast<uint32_t>(c.rate * 4), 4, 16};
    std::vector<uint8_t> pcm(4000, 0);
    sampler->LoadBuffSample(1, pcm.data(), f, 4000);
    sampler->SetPitch(1, c.pitch);
    EXPECT_EQ(sampler->GetPitch(1), c.pitch);
    uint32_t mainHz = 0, monitorHz = 0;
    sampler->MainBufferOf(1)->getFrequency(&mainHz);
    sampler->MonitorBufferOf(1)->getFrequency(&monitorHz);
    EXPECT_EQ(mainHz, static_cast<uint32_t>(std::nearbyint(c.rate * (1 + c.pitch / 10000.0))));
    EXPECT_EQ(monitorHz, mainHz);
  }
  // Outside the range nothing changes.
  sampler->SetPitch(1, 5201);
  sampler->SetPitch(1, -5201);
  EXPECT_EQ(sampler->GetPitch(1), 3);
}

TEST_F(SamplerTest, BendOnAndOffRestoresThePitchExactly) {
  LoadTick(1);
  sampler->SetPitch(1, 50);
  sampler->BendOn(1, 125);
  EXPECT_EQ(sampler->GetPitch(1), 175);
  EXPECT_EQ(sampler->GetState(1), ssStopped | ssBend);
  sampler->BendOn(1, 125);  // already bent
  EXPECT_EQ(sampler->GetPitch(1), 175);
  sampler->BendOff(1, -125);  // not the bend that is on
  EXPECT_EQ(sampler->GetState(1), ssStopped | ssBend);
  sampler->BendOff(1, 125);
  EXPECT_EQ(sampler->GetPitch(1), 50);
  EXPECT_EQ(sampler->GetState(1), ssStopped);

  // A bend that would leave the range is refused; an empty slot never bends.
  sampler->SetPitch(1, 5100);
  sampler->BendOn(1, 125);
  EXPECT_EQ(sampler->GetState(1), ssStopped);
  sampler->BendOn(2, 125);
  EXPECT_EQ(sampler->GetState(2), ssEmpty);
}

TEST_F(SamplerTest, LoadErrorsCarryTheirCodeAndLeaveTheSlotStopped) {
  const std::string wav = dir.file("t.wav");
  ASSERT_TRUE(WriteWav16(wav, CountingTrack(44100)));
  struct Case {
    std::string file;
    int start, end, code;
    const char* text;
  };
  const Case cases[] = {
      {dir.file("missing.wav"), 0, 4000, 30001, "No track loaded in player"},
      {wav, 0, 0, 30002, "Sample to large or invalid"},
      {wav, 8000, 4000, 30002, "Sample to large or invalid"},
      {wav, 0, 10000004, 30002, "Sample to large or invalid"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.start << ".." << c.end);
    changes.clear();
    try {
      sampler->LoadSample(3, c.start, c.file, c.end);
      ADD_FAILURE() << "no error";
    } catch (const EVXMMedia& e) {
      EXPECT_EQ(e.ErrorCode, c.code);
      EXPECT_EQ(e.Message,
                "Proc:TVxSampler.LoadSample\nError:" + std::to_string(c.code) + "\n" + c.text);
    }
    EXPECT_EQ(sampler->GetState(3), ssStopped);
    ASSERT_EQ(changes.size(), 2u);
    EXPECT_EQ(changes[0].second, ssLoading | ssBusy);
    EXPECT_EQ(changes[1].second, ssStopped);
    EXPECT_EQ(sampler->MainBufferOf(3), nullptr);
  }
  // A blank name does nothing at all.
  changes.clear();
  sampler->LoadSample(3, 0, "   ", 4000);
  EXPECT_TRUE(changes.empty());
  // A stopped slot without a sound plays nothing.
  sampler->Play(3, false);
  EXPECT_EQ(sampler->GetState(3), ssEmpty);
}

TEST_F(SamplerTest, PlayAndStopMoveTheStateAndRewind) {
  LoadTick(1, 22050);
  sampler->Play(1, true);
  EXPECT_EQ(sampler->GetState(1), ssPlaying);
  changes.clear();
  sampler->Play(1, true);  // already playing: nothing
  EXPECT_TRUE(changes.empty());
  Render(mainOut, 4410);
  uint32_t play = 0, write = 0;
  sampler->MainBufferOf(1)->getCurrentPosition(&play, &write);
  EXPECT_GT(play, 0u);
  sampler->Stop(1);
  EXPECT_EQ(sampler->GetState(1), ssStopped);
  sampler->MainBufferOf(1)->getCurrentPosition(&play, &write);
  EXPECT_EQ(play, 0u);
  sampler->MonitorBufferOf(1)->getCurrentPosition(&play, &write);
  EXPECT_EQ(play, 0u);
  EXPECT_EQ(sampler->Format.samplesPerSec, 22050u);
}

// Mono, MPEG-2 (576 samples a frame at 22050 Hz) and layer II tracks: the slot's memory holds
// EndPos - StartPos bytes of the decoded track from where a deck starting at StartPos is heard,
// half an edit half on (read back from the buffer, since a 22050 Hz slot is rate-converted on
// its way out). Their frames are as long as the stored unit, so that is StartPos + the lead.
TEST_F(SamplerTest, CutsOfOtherLayersAndVersionsHoldTheDecodedBytes) {
  ASSERT_TRUE(test::MpegFixtures::Get().ok);
  struct Case {
    const char* file;
    int start, end;
    int lead;  // half an edit half: 46080 bytes divided by the rate divisor, halved for mono, / 2
  };
  for (const Case c : {Case{"mono.mp3", 29 * 2304 + 602, 61 * 2304 + 2, 11520},
                       Case{"lsf22.mp3", 41 * 2304 + 1000, 90 * 2304 + 4, 11520},
                       Case{"layer2.mp2", 33 * 4608 + 4000, 47 * 4608 + 16, 23040}}) {
    SCOPED_TRACE(c.file);
    const std::string path = test::MpegFixtures::Get().Path(c.file);
    const std::vector<uint8_t> decoded = DecodedTrack(path);
    ASSERT_GT(decoded.size(), static_cast<size_t>(c.end + c.lead));
    sampler->LoadSample(2, c.start, path, c.end);
    audio::SoundBuffer* b = sampler->MainBufferOf(2);
    ASSERT_NE(b, nullptr);
    const auto bytes = static_cast<uint32_t>(c.end - c.start);
    ASSERT_EQ(b->bufferBytes(), bytes);
    audio::LockRegions r;
    ASSERT_EQ(b->lock(0, bytes, &r), audio::DS_OK);
    EXPECT_EQ(std::memcmp(r.ptr1, decoded.data() + c.start + c.lead, r.bytes1), 0);
    b->unlock(r);
  }
}

struct CutCase {
  const char* file;  // fixture name; "" for the generated wave track
  int start, end;
};

class SamplerCut : public SamplerTest, public ::testing::WithParamInterface<CutCase> {};

// Where a deck starting from stored position `stored` is first heard, as a decoded byte
// address: the stored frame (position div 4608, toward zero) and offset, half an edit half
// (23040 bytes) on. MPEG frames at 44.1 kHz stereo, and the silent frames before the start,
// are 4608 bytes; wave frames are 26 ms slices (1147 samples each before the start).
int64_t HeardFrom(bool wave, int stored) {
  const int frame = stored / 4608, offset = stored - frame * 4608;
  int64_t frameStart = int64_t(frame) * 4608;
  if (wave)
    frameStart = frame < 0 ? int64_t(frame) * 1147 * 4 : std::llround(0.026 * frame * 44100) * 4;
  return frameStart + offset + 23040;
}

// The slot holds EndPos - StartPos bytes of the decoded track from where a deck starting at
// StartPos is first heard: played once it gives them sample for sample on both outputs, then
// silence; looped it repeats them without a gap.
TEST_P(SamplerCut, LoadSampleIsTheDecodedTrackBetweenTheTwoPositions) {
  const CutCase c = GetParam();
  std::string path;
  if (*c.file) {
    ASSERT_TRUE(test::MpegFixtures::Get().ok);
    path = test::MpegFixtures::Get().Path(c.file);
  } else {
    path = dir.file("count {B}128.4.wav");
    ASSERT_TRUE(WriteWav16(path, CountingTrack(44100 * 6)));
  }
  // Before the start of the track the decoded track is silence.
  const int64_t from = HeardFrom(!*c.file, c.start);
  const int lead = from < 0 ? static_cast<int>(-from) : 0;
  std::vector<uint8_t> decoded(static_cast<size_t>(lead), 0);
  const std::vector<uint8_t> track = DecodedTrack(path);
  if (!*c.file) {
    // The wave track's samples as written, to its last one.
    const std::vector<int16_t> written = CountingTrack(44100 * 6);
    ASSERT_EQ(track.size(), written.size() * 2);
    EXPECT_EQ(std::memcmp(track.data(), written.data(), track.size()), 0);
  }
  decoded.insert(decoded.end(), track.begin(), track.end());
  ASSERT_GT(decoded.size(), static_cast<size_t>(from + (c.end - c.start) + lead));
  sampler->LoadSample(1, c.start, path, c.end);
  ASSERT_EQ(sampler->GetState(1), ssStopped);
  ASSERT_NE(sampler->MainBufferOf(1), nullptr);
  EXPECT_EQ(sampler->MainBufferOf(1)->bufferBytes(), static_cast<uint32_t>(c.end - c.start));
  EXPECT_TRUE(sampler->ReadBuffer.empty());
  if (!*c.file) {
    EXPECT_DOUBLE_EQ(sampler->Sample(1).Bpm, 128.4);
  }

  const int frames = (c.end - c.start) / 4;
  std::vector<int16_t> want(static_cast<size_t>(frames) * 2);
  std::memcpy(want.data(), decoded.data() + from + lead, want.size() * 2);
  sampler->Play(1, false);
  for (auto* out : {mainOut, monitorOut}) out->clearCapture();
  SoundSystem::instance().manual().renderAll(static_cast<uint32_t>(frames + 2000));
  for (auto* out : {mainOut, monitorOut}) {
    const std::vector<int16_t>& got = out->captured();
    ASSERT_EQ(got.size(), want.size() + 4000);
    EXPECT_TRUE(std::equal(want.begin(), want.end(), got.begin()));
    EXPECT_TRUE(std::all_of(got.begin() + static_cast<long>(want.size()), got.end(),
                            [](int16_t v) { return v == 0; }));
  }

  sampler->Stop(1);
  sampler->Play(1, true);
  const std::vector<int16_t> looped = Render(mainOut, static_cast<uint32_t>(frames * 5 / 2));
  for (size_t i = 0; i < looped.size(); ++i) {
    if (looped[i] != want[i % want.size()]) {
      ADD_FAILURE() << "looped output differs at sample " << i;
      break;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(
    Tracks, SamplerCut,
    ::testing::Values(CutCase{"", 0, 44100 * 4},                        // from the very start
                      CutCase{"", 123457 * 4, 123457 * 4 + 90000 * 4},  // mid-slice start
                      CutCase{"cbr128.mp3", 37 * 4608 + 1000, 37 * 4608 + 1000 + 60000 * 4},
                      CutCase{"cbr128.mp3", 3 * 4608 + 4604, 11 * 4608 + 4},
                      CutCase{"vbr.mp3", 80 * 4608 + 2304, 110 * 4608},
                      CutCase{"cbr128.mp3", -3000, 40000},  // a cue before the start
                      CutCase{"", -50000, 20000},
                      CutCase{"", 1000000, 1040000}),  // into the track's last partial slice
    [](const auto& info) {
      std::string n = *info.param.file ? info.param.file : "wave";
      for (char& ch : n)
        if (ch == '.') ch = '_';
      const auto num = [](int v) {
        return v < 0 ? "minus" + std::to_string(-v) : std::to_string(v);
      };
      return n + "_" + num(info.param.start) + "_" + num(info.param.end);
    });

}  // namespace
}  // namespace vx
