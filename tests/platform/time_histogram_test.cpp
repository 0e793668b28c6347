// The callback's timing distribution: percentiles come from fixed buckets.
#include <gtest/gtest.h>

#include "platform/audio/sound_output.h"

namespace vx::audio {
namespace {

TEST(TimeHistogram, PercentilesAreBucketEdgesAndTheMaximumIsExact) {
  TimeHistogram h;
  EXPECT_EQ(h.percentileNs(0.5), 0u);
  // 990 values of 10 us, 9 of 1 ms, one of 40 ms (beyond the last bucket's start).
  for (int i = 0; i < 990; ++i) h.add(10000);
  for (int i = 0; i < 9; ++i) h.add(1000000);
  h.add(40000000);
  EXPECT_EQ(h.count(), 1000u);
  EXPECT_EQ(h.percentileNs(0.5), 15000u);      // the upper edge of [10, 15) us
  EXPECT_EQ(h.percentileNs(0.99), 15000u);     // the 990th value is still 10 us
  EXPECT_EQ(h.percentileNs(0.999), 1005000u);  // the 999th is 1 ms, in [1000, 1005) us
  EXPECT_EQ(h.percentileNs(1.0), 40000000u);   // the open last bucket gives the maximum
  EXPECT_EQ(h.maxNs(), 40000000u);
}

}  // namespace
}  // namespace vx::audio
