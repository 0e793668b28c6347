/*
 * Tests the track analysis by rendering synthetic tracks with a known tempo, first beat and key
 * into temporary WAV files, running AnalyzeTrack on them and comparing the reported grid, key,
 * length, waveform summary and loudness with what was rendered. Damaged inputs must throw
 * AnalysisError with a message that starts with a given reason. Analysis is also run on two
 * threads at once and is cancelled through a progress callback and an atomic flag. Further tests
 * check the true-peak meter against libebur128, key names, wheel codes, captions and
 * compatibility, and writing an analysed tempo into a track's facts tail.
 */
#include "analysis/track_analysis.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <fstream>
#include <numbers>
#include <thread>

#include "analysis/bpm_facts.h"
#include "analysis/key.h"
#include "analysis/loudness.h"
#include "analysis/test_tracks.h"
#include "support/temp_dir.h"
#include "trackdata/mp3info.h"

namespace vx::analysis {
namespace {

using test::BeatTrack;
using test::TempDir;

// The BeatTrack braces fill bpm, firstBeat, tonic, minor, snareBetween and seconds in that order,
// and key and camelot name that tonic and mode; for example, House is 124 BPM with the first kick
// at 0.5 s over tonic 9 minor, which gives "A minor" and "8A".
struct TempoCase {
  const char* name;
  BeatTrack track;
  const char* key;
  const char* camelot;
};

const TempoCase kTempoCases[] = {
    {"House", {124, 0.5, 9, true, false, 30}, "A minor", "8A"},
    {"DrumAndBass", {174, 0.32, 4, false, true, 30}, "E major", "12B"},
    {"SlowWithLateStart", {92, 1.27, 0, false, false, 30}, "C major", "8B"},
    {"Fractional", {128.5, 0.05, 6, true, false, 30}, "F# minor", "11A"},
    {"BeatAtTheVeryStart", {126, 0.0, 2, true, false, 30}, "D minor", "7A"},
};

class TempoTest : public ::testing::TestWithParam<TempoCase> {};

TEST_P(TempoTest, FindsTempoFirstBeatAndKey) {
  const TempoCase& c = GetParam();
  TempDir dir;
  const std::string path = dir.file("track.wav");
  ASSERT_TRUE(test::WriteStereoWav(path, test::RenderBeatTrack(c.track)));
  const TrackAnalysis a = AnalyzeTrack(path);
  // The tempo must be within 0.05 BPM and the first beat within 10 ms, whether the tempo is
  // fractional, the kick starts at 0 s or a snare falls between kicks.
  EXPECT_NEAR(a.grid.bpm, c.track.bpm, 0.05);
  EXPECT_FALSE(a.grid.drifting);
  EXPECT_NEAR(a.grid.firstBeat, c.track.firstBeat, 0.010);
  EXPECT_EQ(KeyName(a.key.key), c.key);
  EXPECT_EQ(CamelotCode(a.key.key), c.camelot);
  EXPECT_NEAR(a.seconds, c.track.seconds, 0.03);
  // One summary point per 10 ms; the overview is the peak of its blocks.
  EXPECT_NEAR(static_cast<double>(a.waveform.blocks.size()), c.track.seconds * 100, 2);
  ASSERT_EQ(a.waveform.overview.size(), static_cast<size_t>(WaveformSummary::kOverviewPoints));
  const auto loudest = *std::max_element(a.waveform.blocks.begin(), a.waveform.blocks.end());
  // The kick is a low decaying sine, so the block that max_element picks must carry more low band
  // than high band.
  EXPECT_GT(loudest[WaveformSummary::kLow], loudest[WaveformSummary::kHigh]);  // a kick
}

INSTANTIATE_TEST_SUITE_P(Generated, TempoTest, ::testing::ValuesIn(kTempoCases),
                         [](const auto& info) { return std::string(info.param.name); });

// The rendered tempo moves evenly from 110 to 122 BPM over 60 s, so no single grid fits; the
// analysis must flag drift, report a tempo between the two, and list the beats themselves.
TEST(TempoTest, DriftingTempoGivesEveryBeat) {
  TempDir dir;
  const std::string path = dir.file("live.wav");
  BeatTrack track{110, 0.4, 2, false, false, 60, 122};
  ASSERT_TRUE(test::WriteStereoWav(path, test::RenderBeatTrack(track)));
  const TrackAnalysis a = AnalyzeTrack(path);
  ASSERT_TRUE(a.grid.drifting);
  EXPECT_GT(a.grid.bpm, 110);
  EXPECT_LT(a.grid.bpm, 122);
  const auto truth = test::BeatTimes(track);
  size_t near = 0;
  for (double t : truth) {
    // A true beat is counted once for each detected beat within 10 ms of it.
    for (double b : a.grid.beats) near += std::fabs(b - t) <= 0.01;
  }
  EXPECT_GE(near, truth.size() * 9 / 10);
  // At least 90 % of the true beats must be found, with no more than two beats beyond the true
  // count.
  EXPECT_LE(a.grid.beats.size(), truth.size() + 2);
  EXPECT_NEAR(a.grid.firstBeat, track.firstBeat, 0.01);
}

TEST(LoudnessTest, SineOfKnownLevel) {
  // A 1 kHz sine at -20 dBFS on both channels measures -20 LUFS (EBU Tech 3341, case 1 at a
  // different level); its true peak is its amplitude.
  TempDir dir;
  const std::string path = dir.file("sine.wav");
  // An amplitude of 0.1 is -20 dBFS.
  ASSERT_TRUE(test::WriteStereoWav(path, test::RenderSine(0.1, 997, 20)));
  AnalysisSettings settings;
  // The gain brings the track to the reference, so -14 - (-20) gives the expected +6 dB.
  settings.referenceLufs = -14;
  const TrackAnalysis a = AnalyzeTrack(path, settings);
  EXPECT_NEAR(a.loudness.integratedLufs, -20.0, 0.1);
  EXPECT_NEAR(a.loudness.truePeakDbtp, -20.0, 0.2);
  EXPECT_NEAR(a.loudness.gainDb, 6.0, 0.1);
  EXPECT_EQ(a.grid.bpm, 0.0);  // a steady tone has no beat
}

// The true peak of tones whose peak falls between samples is their amplitude; a louder sample
// before the tone must not make the meter skip the tone's blocks; on music it agrees with
// libebur128's meter (another interpolator) within a few hundredths of a dB.
TEST(LoudnessTest, TruePeakFindsThePeakBetweenSamples) {
  // Shifting the phase by 0.785 rad keeps crests off the samples; at 11025 Hz and 44100 Hz there
  // are four samples per cycle, each at about 0.707 of the crest, so reading the samples alone
  // would come out about 3 dB low.
  auto tone = [](int rate, double freq, double amplitude, double seconds) {
    std::vector<int16_t> x(static_cast<size_t>(rate * seconds));
    for (size_t i = 0; i < x.size(); ++i)
      x[i] = static_cast<int16_t>(std::lround(
          amplitude * 32767 *
          std::sin(2 * std::numbers::pi * freq * static_cast<double>(i) / rate + 0.785)));
    return x;
  };
  // The left channel is half the right, so the peak must come from the right one; the audio goes
  // in 1152-frame chunks with a shorter last chunk, and Peak is linear, so an amplitude of 0.5
  // reads -6.02 dB.
  auto measure = [](int rate, const std::vector<int16_t>& mono) {
    std::vector<int16_t> stereo(mono.size() * 2);
    for (size_t i = 0; i < mono.size(); ++i) {
      stereo[2 * i] = static_cast<int16_t>(mono[i] / 2);
      stereo[2 * i + 1] = mono[i];
    }
    TruePeakMeter meter(2, static_cast<unsigned long>(rate));
    for (size_t at = 0; at < mono.size(); at += 1152)
      meter.Add(stereo.data() + 2 * at, std::min<size_t>(1152, mono.size() - at));
    return 20 * std::log10(meter.Peak());
  };
  struct Case {
    int rate;
    double freq;
  };
  for (const Case c : {Case{44100, 997}, Case{44100, 5000}, Case{44100, 11025}, Case{44100, 15000},
                       Case{48000, 12000}, Case{96000, 20000}}) {
    SCOPED_TRACE(std::to_string(c.rate) + " Hz, tone " + std::to_string(c.freq));
    EXPECT_NEAR(measure(c.rate, tone(c.rate, c.freq, 0.5, 1)), -6.02, 0.15);
  }

  // One second of silence holds a single 24000 sample at index 100, and the 0.9 tone follows; the
  // meter must report the tone's -0.92 dB, not the earlier spike.
  std::vector<int16_t> late(44100, 0);
  late[100] = 24000;  // -2.7 dBFS, then a tone whose peak is 0.9 (-0.92 dBFS) between samples
  const auto after = tone(44100, 11025, 0.9, 1);
  late.insert(late.end(), after.begin(), after.end());
  EXPECT_NEAR(measure(44100, late), -0.92, 0.1);

  // A default beat track of 10 s goes identically to both channels; channel 0 of libebur128's true
  // peak must agree within 0.05 dB.
  test::BeatTrack beat;
  beat.seconds = 10;
  const auto music = test::RenderBeatTrack(beat);
  std::vector<int16_t> pcm(music.size() * 2);
  for (size_t i = 0; i < music.size(); ++i)
    pcm[2 * i] = pcm[2 * i + 1] = static_cast<int16_t>(std::lround(music[i] * 32000));
  TruePeakMeter ours(2, 44100);
  ours.Add(pcm.data(), music.size());
  ebur128_state* theirs = ebur128_init(2, 44100, EBUR128_MODE_TRUE_PEAK);
  ASSERT_NE(theirs, nullptr);
  ebur128_add_frames_short(theirs, pcm.data(), music.size());
  double reference = 0;
  ebur128_true_peak(theirs, 0, &reference);
  ebur128_destroy(&theirs);
  EXPECT_NEAR(20 * std::log10(ours.Peak()), 20 * std::log10(reference), 0.05);
}

// make builds the input inside the given directory and returns its path; reason is the expected
// start of the error message.
struct BadCase {
  const char* name;
  std::string (*make)(const TempDir&);
  const char* reason;  // start of the message
};

std::string SilentTrack(const TempDir& d) {
  const std::string p = d.file("silent.wav");
  test::WriteStereoWav(p, std::vector<float>(44100 * 20, 0.0f));
  return p;
}
std::string ShortTrack(const TempDir& d) {
  const std::string p = d.file("short.wav");
  // A 4 s beat track is below the analysable length.
  test::WriteStereoWav(p, test::RenderBeatTrack({120, 0.1, 0, false, false, 4}));
  return p;
}
std::string GarbageTrack(const TempDir& d) {
  std::string bytes(100000, '\0');
  uint32_t r = 7;
  // A linear congruential generator with a fixed seed keeps its top 8 bits, so the bytes are the
  // same on every run.
  for (auto& b : bytes) b = static_cast<char>((r = r * 1103515245u + 12345u) >> 24);
  return d.Write("garbage.mp3", bytes);
}
std::string TruncatedTrack(const TempDir& d) {
  // The header promises 30 s; the data stops after 6.
  const std::string p = d.file("cut.wav");
  test::WriteStereoWav(p, test::RenderBeatTrack({120, 0.1, 0, false, false, 30}));
  // 44 header bytes plus 6 s of 16-bit stereo at 44100 Hz (4 bytes a frame) gives 1,058,444 bytes,
  // while the header still declares 30 s.
  std::filesystem::resize_file(p, 44 + 44100 * 4 * 6);
  return p;
}
std::string MissingTrack(const TempDir& d) {
  // The file is never written, so the path does not exist.
  return d.file("missing.mp3");
}

const BadCase kBadCases[] = {
    {"Silent", SilentTrack, "silent"},        {"TooShort", ShortTrack, "too short"},
    {"Garbage", GarbageTrack, "cannot open"}, {"Truncated", TruncatedTrack, "too short"},
    {"Missing", MissingTrack, "cannot open"},
};

class BadInputTest : public ::testing::TestWithParam<BadCase> {};

TEST_P(BadInputTest, GivesAReason) {
  TempDir dir;
  const std::string path = GetParam().make(dir);
  try {
    AnalyzeTrack(path);
    FAIL() << "analysed";
  } catch (const AnalysisError& e) {
    // rfind from position 0 returns 0 only when the message starts with reason.
    EXPECT_EQ(std::string(e.what()).rfind(GetParam().reason, 0), 0u) << e.what();
  }
}

INSTANTIATE_TEST_SUITE_P(Damaged, BadInputTest, ::testing::ValuesIn(kBadCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(AnalysisTest, RunsOnSeveralThreadsAndCancels) {
  TempDir dir;
  const std::string a = dir.file("a.wav"), b = dir.file("b.wav");
  ASSERT_TRUE(test::WriteStereoWav(a, test::RenderBeatTrack({124, 0.5, 9, true, false, 20})));
  ASSERT_TRUE(test::WriteStereoWav(b, test::RenderBeatTrack({100, 0.2, 2, false, false, 20})));
  double bpmA = 0, bpmB = 0;
  // Each thread analyses its own file and writes only its own result, and both tempos must still
  // be exact.
  std::thread ta([&] { bpmA = AnalyzeTrack(a).grid.bpm; });
  std::thread tb([&] { bpmB = AnalyzeTrack(b).grid.bpm; });
  ta.join();
  tb.join();
  EXPECT_NEAR(bpmA, 124, 0.05);
  EXPECT_NEAR(bpmB, 100, 0.05);

  std::atomic<bool> cancel{false};
  double last = 0;
  try {
    // Settings are left at their defaults; once progress passes 0.3 the callback raises the flag,
    // and AnalyzeTrack must then throw "cancelled".
    AnalyzeTrack(
        a, {},
        [&](double f) {
          last = f;
          if (f > 0.3) cancel = true;
        },
        &cancel);
    FAIL() << "not cancelled";
  } catch (const AnalysisError& e) {
    EXPECT_STREQ(e.what(), "cancelled");
  }
  // The last progress must lie between 0.3 and 0.8, so the analysis stopped soon after the flag
  // was raised, not at the end.
  EXPECT_GT(last, 0.3);
  EXPECT_LT(last, 0.8);
}

TEST(KeyTest, NamesAndWheelCodes) {
  const struct {
    int key;
    const char* name;
    const char* code;
  } cases[] = {{0, "C major", "8B"},    {7, "G major", "9B"},   {11, "B major", "1B"},
               {6, "F# major", "2B"},   {5, "F major", "7B"},   {21, "A minor", "8A"},
               {13, "C# minor", "12A"}, {15, "Eb minor", "2A"}, {14, "D minor", "7A"}};
  for (const auto& c : cases) {
    EXPECT_EQ(KeyName(c.key), c.name);
    EXPECT_EQ(CamelotCode(c.key), c.code) << c.name;
  }
  EXPECT_EQ(KeyName(-1), "");
}

TEST(KeyTest, ShiftedCaptionsAndWheelNeighbours) {
  // +8 % is 1.33 semitones: A minor (8A) plays as Bb minor (3A); -8 % is -1.44 semitones.
  const struct {
    int key;
    double semitones;
    const char* caption;
  } captions[] = {{21, 0.0, "8A  A minor"},
                  {21, 0.04, "8A  A minor"},
                  {21, 0.3, "8A  +0.3"},
                  {21, 12 * std::log2(1.08), "3A  +1.3"},
                  {21, 12 * std::log2(0.92), "1A  -1.4"},
                  {11, 0.5, "8B  +0.5"},
                  {0, -0.6, "1B  -0.6"},
                  {-1, 1.0, ""}};
  for (const auto& c : captions)
    EXPECT_EQ(KeyCaption(c.key, c.semitones), c.caption) << c.key << " " << c.semitones;
  // Shifting wraps within the mode: B minor (23) up one is C minor (12), and C major (0) down 13
  // is B major (11).
  EXPECT_EQ(ShiftKey(23, 1), 12);
  EXPECT_EQ(ShiftKey(0, -13), 11);
  const struct {
    int a, b;
    bool compatible;
  } pairs[] = {{21, 21, true},  {21, 0, true},  {21, 16, true}, {21, 14, true}, {21, 7, false},
               {21, 22, false}, {1, 13, false}, {11, 6, true},  {-1, 21, false}};
  for (const auto& p : pairs)
    EXPECT_EQ(KeysCompatible(p.a, p.b), p.compatible) << p.a << " " << p.b;
}

TEST(BpmFactsTest, FillsOnlyAnEmptyUnlockedTempoAndLeavesTheAudio) {
  TempDir dir;
  const std::string path = dir.file("t.wav");
  ASSERT_TRUE(test::WriteStereoWav(path, test::RenderSine(0.1, 440, 1)));
  const std::string audio = TempDir::Read(path);

  // 123.456 BPM is stored in hundredths, rounded to 12346, and the file grows by exactly one facts
  // tail while its audio bytes stay as they were.
  EXPECT_TRUE(ApplyAnalysedBpm(path, 123.456, nullptr));
  TVXMP3Info info;
  info.Load(path);
  EXPECT_EQ(info.Bpm, 12346);
  const std::string after = TempDir::Read(path);
  ASSERT_EQ(after.size(), audio.size() + kFactsTailSize);
  EXPECT_EQ(after.substr(0, audio.size()), audio);

  // A tempo already there (tapped or typed) wins.
  EXPECT_FALSE(ApplyAnalysedBpm(path, 99, nullptr));
  info.Load(path);
  EXPECT_EQ(info.Bpm, 12346);

  // A locked record is not written.
  info.SetValue(ifBpm, 0);
  info.SetLocked(ifLocked, true);
  ASSERT_TRUE(info.Save());
  EXPECT_FALSE(ApplyAnalysedBpm(path, 99, nullptr));
  info.Load(path);
  EXPECT_EQ(info.Bpm, 0);
}

}  // namespace
}  // namespace vx::analysis
