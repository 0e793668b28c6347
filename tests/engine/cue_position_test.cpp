// The one meaning of a stored cue position: the decoded byte heard first when something plays
// from it, on every kind of track source, and the way back from a heard point to a stored one.
#include "engine/cue_position.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <random>

#include "mpeg_fixtures.h"
#include "platform/audio/wav_writer.h"
#include "support/temp_dir.h"

namespace vx::test {
namespace {

struct Source {
  const char* name;  // an MPEG fixture, or "" for a generated wave track
  int rate = 44100;
  int channels = 2;
};

class CuePosition : public ::testing::TestWithParam<Source> {
 protected:
  void SetUp() override {
    const Source s = GetParam();
    if (*s.name) {
      ASSERT_TRUE(MpegFixtures::Get().ok);
      source.Open(MpegFixtures::Get().Path(s.name));
    } else {
      const std::string path = dir.file("track.wav");
      ASSERT_TRUE(WriteWav16(path, std::vector<int16_t>(size_t(s.rate) * 4 * s.channels, 7), s.rate,
                             s.channels));
      source.Open(path);
    }
    ASSERT_NE(source.WaveFormat(), nullptr);
  }
  TempDir dir;
  TVxMpegFile source;
};

// Written out by hand: a stored position is frame (position div unit) and an offset, heard
// half an edit half later; the unit and the half follow from rate and channels alone, the
// frame's own address from the source's frame layout.
TEST_P(CuePosition, AStoredPositionIsHeardHalfAnEditHalfAfterItsFramePoint) {
  const Source s = GetParam();
  const int half = (46080 / std::max(1, 44100 / s.rate)) / (s.channels == 1 ? 2 : 1);
  const int unit = half / 10;
  ASSERT_EQ(cue::HalfSize(*source.WaveFormat()), half);
  const int align = 2 * s.channels;
  for (int frame : {0, 1, 37, 200}) {
    for (int offset : {0, 4, unit - align}) {
      SCOPED_TRACE(testing::Message() << "frame " << frame << " offset " << offset);
      int64_t frameStart;
      if (*s.name) {
        const TMMMpeg& m = source.Mpeg;
        const int samples = m.Layer() == 3 && m.Version() != v1 ? 576 : 1152;
        frameStart = int64_t(frame) * samples * align;
      } else {
        frameStart = int64_t(std::nearbyint(0.026 * frame * s.rate)) * align;
      }
      EXPECT_EQ(cue::AudibleFromStored(source, int64_t(frame) * unit + offset),
                frameStart + offset + half / 2);
    }
  }
}

// Before the start the frames are silence of the seek-frame size, and the split of a negative
// position truncates toward zero.
TEST_P(CuePosition, PositionsBeforeTheStartSplitTowardZero) {
  const int half = cue::HalfSize(*source.WaveFormat());
  const int unit = half / 10;
  EXPECT_EQ(cue::AudibleFromStored(source, -20 * int64_t(unit)),
            source.FrameAddress(-20) + half / 2);
  EXPECT_EQ(cue::AudibleFromStored(source, -20 * int64_t(unit) - 8),
            source.FrameAddress(-20) - 8 + half / 2);
}

// Whatever point a beat time or a pause names, the stored position made of it plays from that
// point; where the unit cannot express a point (frames longer than the unit), the nearest one.
TEST_P(CuePosition, HeardPointsStoreAndPlayBackWhereTheyAre) {
  const int align = source.WaveFormat()->blockAlign;
  const int64_t end = source.FrameAddress(source.Frames() - 2);
  std::mt19937 random(7);
  std::uniform_int_distribution<int64_t> anywhere(source.FrameAddress(-300) / align, end / align);
  int64_t worst = 0;
  for (int i = 0; i < 2000; ++i) {
    const int64_t heard = anywhere(random) * align;
    const int64_t stored = cue::StoredFromAudible(source, heard);
    worst = std::max<int64_t>(worst, std::abs(cue::AudibleFromStored(source, stored) - heard));
  }
  // Frames (or the silent frames before the start) longer than the unit leave gaps that no
  // stored position names; the nearest is then at most half such a gap away.
  const int64_t unit = cue::HalfSize(*source.WaveFormat()) / 10;
  const int64_t longest = std::max(source.FrameAddress(1) - source.FrameAddress(0),
                                   source.FrameAddress(0) - source.FrameAddress(-1));
  if (longest <= unit)
    EXPECT_EQ(worst, 0);
  else
    EXPECT_LE(worst, (longest - unit) / 2 + align);
}

INSTANTIATE_TEST_SUITE_P(Sources, CuePosition,
                         ::testing::Values(Source{"", 44100, 2}, Source{"", 44100, 1},
                                           Source{"", 48000, 2}, Source{"", 22050, 2},
                                           Source{"cbr128.mp3"}, Source{"mono.mp3", 44100, 1},
                                           Source{"lsf22.mp3", 22050, 2}),
                         [](const auto& info) {
                           std::string n = *info.param.name ? info.param.name : "wave";
                           for (char& c : n)
                             if (c == '.') c = '_';
                           return n + "_" + std::to_string(info.param.rate) + "_" +
                                  std::to_string(info.param.channels);
                         });

}  // namespace
}  // namespace vx::test
