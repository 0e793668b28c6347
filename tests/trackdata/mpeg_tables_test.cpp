// The decoder's fixed data and frame arithmetic: Huffman tables are complete prefix codes,
// bit-rate texts, frame sizes and durations per version and layer.
#include <gtest/gtest.h>

#include <cmath>

#include "trackdata/mmmpeg.h"
#include "trackdata/mpeg_tables.h"

namespace vx::test {
namespace {

// Checks that a Huffman table is a complete prefix code. The sum of 2^-length over all codes must
// be exactly 1, so no branch of the code tree is left unused, and no codeword may start another.
void ExpectCompletePrefixCode(const mpeg::HuffCode* codes, int n) {
  double kraft = 0;
  for (int i = 0; i < n; ++i) kraft += std::ldexp(1.0, -codes[i].length);
  EXPECT_DOUBLE_EQ(kraft, 1.0);
  for (int i = 0; i < n; ++i)
    for (int j = 0; j < n; ++j) {
      // Only a code no longer than code j can be its prefix. Equal lengths are compared whole (a
      // shift of 0), so duplicate codes also fail.
      if (i == j || codes[i].length > codes[j].length) continue;
      // The shift keeps j's leading bits, as many as code i has. For example, i = 01 (2 bits) and
      // j = 0110 (4 bits) give 0110 >> 2 = 01, so i is a prefix of j.
      const uint32_t prefix = codes[j].code >> (codes[j].length - codes[i].length);
      EXPECT_NE(prefix, codes[i].code) << i << " is a prefix of " << j;
    }
}

TEST(MpegTables, HuffmanTablesArePrefixCodes) {
  for (int t = 0; t < 32; ++t) {
    SCOPED_TRACE(t);
    const mpeg::HuffTableDesc& d = mpeg::kHuffTables[t];
    // Table indices 0, 4 and 14 must carry no codes.
    if (t == 0 || t == 4 || t == 14) {
      EXPECT_EQ(d.codes, nullptr);
      continue;
    }
    // A pair table holds dim × dim entries, one for each pair of values.
    ExpectCompletePrefixCode(d.codes, d.dim * d.dim);
  }
  ExpectCompletePrefixCode(mpeg::kQuadTables[0], 16);
  ExpectCompletePrefixCode(mpeg::kQuadTables[1], 16);
  // Tables 0–15 carry no extra linbits. From 16 on, each table has its own count.
  const int linbits[32] = {0, 0, 0, 0, 0, 0, 0,  0,  0, 0, 0, 0, 0, 0, 0,  0,
                           1, 2, 3, 4, 6, 8, 10, 13, 4, 5, 6, 7, 8, 9, 11, 13};
  for (int t = 0; t < 32; ++t) EXPECT_EQ(mpeg::kHuffTables[t].linbits, linbits[t]) << t;
}

TEST(MpegTables, BitRateTexts) {
  struct Case {
    TMpegVersion v;
    int layer, index;
    const char* text;
  } cases[] = {
      {v1, 3, 0, "free format"},   {v1, 3, 9, "128 kbit/s"},     {v1, 3, 14, "320 kbit/s"},
      {v1, 3, 15, "forbidden"},    {v1, 2, 14, "384 kbit/s"},    {v1, 1, 14, "448 kbit/s"},
      {v2LSF, 3, 1, "8 kbit/s"},   {v2LSF, 2, 14, "160 kbit/s"}, {v2LSF, 1, 14, "256 kbit/s"},
      {v2LSF, 1, 9, "144 kbit/s"}, {v1, 1, 10, "320 kbit/s"},
  };
  // Index 0 reads "free format" and index 15 reads "forbidden". The same index gives different
  // rates per version and layer.
  for (const Case& c : cases) EXPECT_STREQ(BitRateText(c.v, c.layer, c.index), c.text);
  EXPECT_EQ(mpeg::BitRateFromText("128 kbit/s"), 128);
  // Texts without a numeric rate give 0.
  EXPECT_EQ(mpeg::BitRateFromText("free format"), 0);
  EXPECT_EQ(mpeg::BitRateFromText("forbidden"), 0);
}

TEST(MpegTables, FrameArithmetic) {
  struct Case {
    uint32_t header;
    int size, samples, playbackRate;
    double ms;
  } cases[] = {
      {0xFFFB9000u, 417, 1152, 44100, 26.122},  // MPEG-1 III 128k 44.1 kHz
      {0xFFFB9200u, 418, 1152, 44100, 26.122},  // padded
      {0xFFFBE400u, 960, 1152, 48000, 24.0},    // 320k 48 kHz
      {0xFFFB1800u, 144, 1152, 32000, 36.0},    // 32k 32 kHz
      {0xFFF38000u, 208, 576, 22050, 26.122},   // MPEG-2 III 64k 22.05 kHz
      {0xFFF58000u, 417, 1152, 22050, 52.245},  // MPEG-2 II 64k 22.05 kHz
      {0xFFFD9000u, 522, 1152, 44100, 26.122},  // MPEG-1 II 160k
      {0xFFFF9000u, 312, 384, 44100, 8.707},    // MPEG-1 I 288k
  };
  // For example, MPEG-1 layer III at 128 kbit/s and 44.1 kHz has 144 × 128000 / 44100 = 417.96
  // bytes, truncated to 417, or 418 padded. It lasts 1152 / 44100 s = 26.122 ms.
  for (const Case& c : cases) {
    mpeg::THeader h;
    ASSERT_TRUE(h.Parse(c.header)) << std::hex << c.header;
    EXPECT_EQ(h.FrameSize(), c.size) << std::hex << c.header;
    EXPECT_EQ(h.SamplesPerFrame(), c.samples);
    EXPECT_EQ(h.PlaybackRate(), c.playbackRate);
    EXPECT_NEAR(h.FrameMs(), c.ms, 0.001);
  }
  mpeg::THeader h;
  // Each header differs from a valid one in a single field, which must make Parse fail.
  EXPECT_FALSE(h.Parse(0xFFFB0000u));                          // free format
  EXPECT_FALSE(h.Parse(0xFFFBF000u));                          // bit-rate index 15
  EXPECT_FALSE(h.Parse(0xFFFB9C00u));                          // reserved sample frequency
  EXPECT_FALSE(h.Parse(0xFFF99000u));                          // reserved layer
  // These two headers differ only in the layer bits.
  EXPECT_FALSE(mpeg::THeader::IsFirstCandidate(0xFFFF9000u));  // layer I
  EXPECT_TRUE(mpeg::THeader::IsFirstCandidate(0xFFFD9000u));   // layer II
}

}  // namespace
}  // namespace vx::test
