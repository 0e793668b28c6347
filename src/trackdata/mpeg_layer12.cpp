// Layer I and layer II subband decoding (ISO/IEC 11172-3 2.4.3.1 and 2.4.3.2; the layer II
// allocation of ISO/IEC 13818-3 for the lower sampling frequencies).
#include <cmath>
#include <cstring>

#include "trackdata/mpeg_decoder.h"

namespace vx::mpeg {

// One layer II quantisation class: the number of levels and the code width. A grouped class packs
// three samples into one code word.
struct TQuantClass {
  int levels;
  int bits;  // bits of one code word (one per sample, or one per group of three)
  bool grouped;
};

namespace {

// Indexed by the class numbers of the allocation lists. For example, class 0 is 3 levels in one
// 5-bit word per three samples, and class 4 is 15 levels at 4 bits per sample.
constexpr TQuantClass kQuantClasses[17] = {
    {3, 5, true},       {5, 7, true},      {7, 3, false},     {9, 10, true},     {15, 4, false},
    {31, 5, false},     {63, 6, false},    {127, 7, false},   {255, 8, false},   {511, 9, false},
    {1023, 10, false},  {2047, 11, false}, {4095, 12, false}, {8191, 13, false}, {16383, 14, false},
    {32767, 15, false}, {65535, 16, false}};

// Quantisation classes per allocation value 1, 2, ... of the allocation tables.
constexpr uint8_t kClassesA0[] = {0, 2, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
constexpr uint8_t kClassesA1[] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 16};
constexpr uint8_t kClassesA2[] = {0, 1, 2, 3, 4, 5, 16};
constexpr uint8_t kClassesA3[] = {0, 1, 16};
constexpr uint8_t kClassesC0[] = {0, 1, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15};
constexpr uint8_t kClassesC1[] = {0, 1, 3, 4, 5, 6, 7};
constexpr uint8_t kClassesL0[] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14};
constexpr uint8_t kClassesL1[] = {0, 1, 3, 4, 5, 6, 7};
constexpr uint8_t kClassesL2[] = {0, 1, 3};

// One subband's allocation: nbal bits of allocation value, and the class list that the value
// indexes with value − 1. A value of 0 means no samples.
struct AllocRow {
  int nbal;
  const uint8_t* classes;
};

struct AllocTable {
  int sblimit;
  AllocRow rows[30];
};

// Builds one allocation table. 'a' and 'b' share rows and differ only in sblimit (27 or 30), 'c'
// and 'd' likewise (8 or 12), and any other letter gives the 30-subband lower-sampling-frequency
// table.
AllocTable MakeTable(char which) {
  AllocTable t{};
  switch (which) {
    case 'a':
    case 'b':
      t.sblimit = which == 'a' ? 27 : 30;
      for (int sb = 0; sb < t.sblimit; ++sb) {
        if (sb < 3)
          t.rows[sb] = {4, kClassesA0};
        else if (sb < 11)
          t.rows[sb] = {4, kClassesA1};
        else if (sb < 23)
          t.rows[sb] = {3, kClassesA2};
        else
          t.rows[sb] = {2, kClassesA3};
      }
      break;
    case 'c':
    case 'd':
      t.sblimit = which == 'c' ? 8 : 12;
      for (int sb = 0; sb < t.sblimit; ++sb)
        t.rows[sb] = sb < 2 ? AllocRow{4, kClassesC0} : AllocRow{3, kClassesC1};
      break;
    default:  // lower sampling frequencies
      t.sblimit = 30;
      for (int sb = 0; sb < 30; ++sb) {
        if (sb < 4)
          t.rows[sb] = {4, kClassesL0};
        else if (sb < 11)
          t.rows[sb] = {3, kClassesL1};
        else
          t.rows[sb] = {2, kClassesL2};
      }
  }
  return t;
}

// Each table is built once, on first use, and shared.
const AllocTable& Table(char which) {
  static const AllocTable a = MakeTable('a'), b = MakeTable('b'), c = MakeTable('c'),
                          d = MakeTable('d'), l = MakeTable('l');
  switch (which) {
    case 'a':
      return a;
    case 'b':
      return b;
    case 'c':
      return c;
    case 'd':
      return d;
    default:
      return l;
  }
}

// Chooses from version, bit rate per channel and frequency index. For example, 128 kbit/s stereo
// at 44100 Hz is 64 per channel and takes 'a' (27 subbands); 192 kbit/s stereo is 96 and takes
// 'b'; 96 kbit/s stereo at 32000 Hz is 48 and takes 'd'. At 48000 Hz every rate above 48 per
// channel takes 'a'.
const AllocTable& SelectTable(const THeader& h) {
  if (h.version == v2LSF) return Table('l');
  const int perChannel = h.BitRate() / h.Channels();
  if (perChannel <= 48) return Table(h.sampleFreqIndex == 2 ? 'd' : 'c');
  if (perChannel <= 80 || h.sampleFreqIndex == 1) return Table('a');
  return Table('b');
}

// Scalefactor i multiplies by 2^(1 - i/3); index 63 is not used by valid streams.
struct ScaleTable {
  float v[64];
  // For example, index 0 gives 2.0, index 3 gives 1.0 and index 6 gives 0.5.
  ScaleTable() {
    for (int i = 0; i < 64; ++i) v[i] = static_cast<float>(std::pow(2.0, 1.0 - i / 3.0));
  }
};
const float* Scales() {
  static const ScaleTable t;
  return t.v;
}

// Maps codes 0..levels − 1 to evenly spaced values inside (−1, 1) as (2 × code − (levels − 1)) /
// levels. With 3 levels these are −2/3, 0 and 2/3.
inline float Requantise(uint32_t code, int levels) {
  const float inv = 1.0f / static_cast<float>(levels);
  return (2.0f * static_cast<float>(code) - static_cast<float>(levels - 1)) * inv;
}

}  // namespace

// ---- Layer I ----

void TSubbandLayer1::ReadAllocation(TBitReader& br, int, const uint8_t*) {
  // Allocation a codes a + 1 bits per sample. For example, a = 1 gives 2 bits and 3 levels, so
  // factor_ 2/3 and offset_ 2/3 turn codes 0, 1 and 2 into −2/3, 0 and 2/3 before scaling.
  const int a = static_cast<int>(br.Get(4));
  bits_ = (a == 0 || a == 15) ? 0 : a + 1;  // 15 is forbidden: treated as no samples
  if (bits_) {
    const int levels = (1 << bits_) - 1;
    factor_ = 2.0f / static_cast<float>(levels);
    offset_ = static_cast<float>(levels - 1) / static_cast<float>(levels);
  }
}

void TSubbandLayer1::ReadScaleFactor(TBitReader& br) {
  // Reads the scalefactor only for an allocated subband; otherwise no bits are consumed.
  if (bits_) scale_ = Scales()[br.Get(6)];
}

void TSubbandLayer1::ReadSamples(TBitReader& br, int granule, float (*out)[36][32], int sb) {
  float v = 0.0f;
  if (bits_) v = (static_cast<float>(br.Get(bits_)) * factor_ - offset_) * scale_;
  out[channel][granule][sb] = v;
}

// Left then right are read in turn at each step, which is the channel order within each subband of
// the bitstream.
void TSubbandLayer1Stereo::ReadAllocation(TBitReader& br, int nbal, const uint8_t* classes) {
  ch_[0].channel = 0;
  ch_[1].channel = 1;
  ch_[0].ReadAllocation(br, nbal, classes);
  ch_[1].ReadAllocation(br, nbal, classes);
}
void TSubbandLayer1Stereo::ReadScaleFactor(TBitReader& br) {
  ch_[0].ReadScaleFactor(br);
  ch_[1].ReadScaleFactor(br);
}
void TSubbandLayer1Stereo::ReadSamples(TBitReader& br, int granule, float (*out)[36][32], int sb) {
  ch_[0].ReadSamples(br, granule, out, sb);
  ch_[1].ReadSamples(br, granule, out, sb);
}

// Above the bound the channels share one allocation and one code per sample but keep their own
// scalefactors, read left then right.
void TSubbandLayer1IntensityStereo::ReadScaleFactor(TBitReader& br) {
  if (bits_) {
    scale_ = Scales()[br.Get(6)];
    scale2_ = Scales()[br.Get(6)];
  }
}
// Each code is read once and scaled into both channels.
void TSubbandLayer1IntensityStereo::ReadSamples(TBitReader& br, int granule, float (*out)[36][32],
                                                int sb) {
  float v = 0.0f;
  if (bits_) v = static_cast<float>(br.Get(bits_)) * factor_ - offset_;
  out[0][granule][sb] = v * scale_;
  out[1][granule][sb] = v * scale2_;
}

// ---- Layer II ----

void TSubbandLayer2::ReadAllocation(TBitReader& br, int nbal, const uint8_t* classes) {
  // Reads nbal bits. A value a > 0 selects classes[a − 1]; a value of 0 leaves class_ null, so the
  // subband reads nothing more.
  const int a = static_cast<int>(br.Get(nbal));
  class_ = a ? &kQuantClasses[classes[a - 1]] : nullptr;
}

void TSubbandLayer2::ReadScaleFactorSelection(TBitReader& br) {
  if (class_) scfsi_ = static_cast<int>(br.Get(2));
}

// scfsi 0 reads three scalefactors. scfsi 1 lets parts 1 and 2 share the first. scfsi 2 uses one
// for all three parts. scfsi 3 gives part 1 its own and lets parts 2 and 3 share the second.
void TSubbandLayer2::ReadScales(TBitReader& br, int scfsi, float scale[3]) {
  const float* s = Scales();
  switch (scfsi) {
    case 0:
      scale[0] = s[br.Get(6)];
      scale[1] = s[br.Get(6)];
      scale[2] = s[br.Get(6)];
      break;
    case 1:
      scale[0] = scale[1] = s[br.Get(6)];
      scale[2] = s[br.Get(6)];
      break;
    case 2:
      scale[0] = scale[1] = scale[2] = s[br.Get(6)];
      break;
    default:
      scale[0] = s[br.Get(6)];
      scale[1] = scale[2] = s[br.Get(6)];
  }
}

void TSubbandLayer2::ReadScaleFactor(TBitReader& br) {
  if (class_) ReadScales(br, scfsi_, scale_);
}

namespace {

// Grouped code words of the 3-, 5- and 9-level classes, split and requantised once.
struct GroupTables {
  float t3[32][4], t5[128][4], t9[1024][4];
  // Splits each code into three base-levels digits, least significant first. With 3 levels, code 5
  // gives digits 2, 1, 0 and so values 2/3, 0, −2/3.
  static void Fill(float (*t)[4], int codes, int levels) {
    for (int c = 0; c < codes; ++c) {
      int v = c;
      for (int k = 0; k < 3; ++k) {
        t[c][k] = Requantise(static_cast<uint32_t>(v % levels), levels);
        v /= levels;
      }
      t[c][3] = 0.0f;
    }
  }
  GroupTables() {
    Fill(t3, 32, 3);
    Fill(t5, 128, 5);
    Fill(t9, 1024, 9);
  }
};

const GroupTables& Groups() {
  static const GroupTables g;
  return g;
}

}  // namespace

void TSubbandLayer2::ReadCodes(TBitReader& br, float values[3]) {
  const int levels = class_->levels;
  if (class_->grouped) {
    const uint32_t c = br.Get(class_->bits);
    const GroupTables& g = Groups();
    // Masking keeps any code word inside its table: 5, 7 and 10 bits index 32, 128 and 1024
    // entries.
    const float* v = levels == 3 ? g.t3[c & 31] : levels == 5 ? g.t5[c & 127] : g.t9[c & 1023];
    values[0] = v[0];
    values[1] = v[1];
    values[2] = v[2];
  } else {
    // Ungrouped classes read one code word per sample.
    for (int i = 0; i < 3; ++i) values[i] = Requantise(br.Get(class_->bits), levels);
  }
}

void TSubbandLayer2::ReadSamples(TBitReader& br, int granule, float (*out)[36][32], int sb) {
  if (!class_) return;  // the frame's samples start out zero
  float v[3];
  ReadCodes(br, v);
  // Each granule here covers three slots. Scalefactor part 0 serves granules 0..3 (slots 0..11),
  // part 1 serves granules 4..7 and part 2 serves granules 8..11.
  const float scale = scale_[granule >> 2];
  // Slots lie 32 floats apart, so o[32] and o[64] are the next two slots of the same subband.
  float* o = &out[channel][granule * 3][sb];
  o[0] = v[0] * scale;
  o[32] = v[1] * scale;
  o[64] = v[2] * scale;
}

void TSubbandLayer2Stereo::ReadAllocation(TBitReader& br, int nbal, const uint8_t* classes) {
  ch_[0].channel = 0;
  ch_[1].channel = 1;
  ch_[0].ReadAllocation(br, nbal, classes);
  ch_[1].ReadAllocation(br, nbal, classes);
}
void TSubbandLayer2Stereo::ReadScaleFactorSelection(TBitReader& br) {
  ch_[0].ReadScaleFactorSelection(br);
  ch_[1].ReadScaleFactorSelection(br);
}
void TSubbandLayer2Stereo::ReadScaleFactor(TBitReader& br) {
  ch_[0].ReadScaleFactor(br);
  ch_[1].ReadScaleFactor(br);
}
void TSubbandLayer2Stereo::ReadSamples(TBitReader& br, int granule, float (*out)[36][32], int sb) {
  ch_[0].ReadSamples(br, granule, out, sb);
  ch_[1].ReadSamples(br, granule, out, sb);
}

void TSubbandLayer2IntensityStereo::ReadScaleFactorSelection(TBitReader& br) {
  if (class_) {
    scfsi_ = static_cast<int>(br.Get(2));
    scfsi2_ = static_cast<int>(br.Get(2));
  }
}
void TSubbandLayer2IntensityStereo::ReadScaleFactor(TBitReader& br) {
  if (class_) {
    ReadScales(br, scfsi_, scale_);
    ReadScales(br, scfsi2_, scale2_);
  }
}
void TSubbandLayer2IntensityStereo::ReadSamples(TBitReader& br, int granule, float (*out)[36][32],
                                                int sb) {
  if (!class_) return;
  float v[3];
  ReadCodes(br, v);
  const float s1 = scale_[granule >> 2];
  const float s2 = scale2_[granule >> 2];
  float* o1 = &out[0][granule * 3][sb];
  float* o2 = &out[1][granule * 3][sb];
  o1[0] = v[0] * s1;
  o1[32] = v[1] * s1;
  o1[64] = v[2] * s1;
  o2[0] = v[0] * s2;
  o2[32] = v[1] * s2;
  o2[64] = v[2] * s2;
}

// ---- Frame level ----

void TFrameDecoder::DecodeLayer12(const THeader& h, const uint8_t* frame, int frameBytes) {
  // The samples must be zeroed first, because unallocated layer II subbands and those from sblimit
  // up are never written.
  std::memset(samples_, 0, sizeof samples_);
  TBitReader br(frame, frameBytes);
  // Bit reading starts after the 32-bit header, plus the 16-bit checksum when present.
  br.SetPosition(32 + (h.hasCrc ? 16 : 0));
  const bool stereo = h.Channels() == 2;

  if (h.layer == 1) {
    // The bitstream holds all allocations, then all scalefactors, then samples slot by slot across
    // subbands, so each pass must cover every subband before the next pass starts.
    const int bound = h.Bound(32);
    for (int sb = 0; sb < 32; ++sb) {
      if (!stereo) {
        // The subband objects persist across frames. The mono object gets channel 0 here, while
        // the stereo objects set their channels in ReadAllocation.
        l1Single_[sb].channel = 0;
        subbands_[sb] = &l1Single_[sb];
      } else if (sb < bound) {
        subbands_[sb] = &l1Stereo_[sb];
      } else {
        subbands_[sb] = &l1Intensity_[sb];
      }
      subbands_[sb]->ReadAllocation(br, 4, nullptr);
    }
    for (int sb = 0; sb < 32; ++sb) subbands_[sb]->ReadScaleFactor(br);
    for (int slot = 0; slot < 12; ++slot)
      for (int sb = 0; sb < 32; ++sb) subbands_[sb]->ReadSamples(br, slot, samples_, sb);
    return;
  }

  // Layer II adds the scfsi pass between allocations and scalefactors, and subbands from sblimit
  // up carry no data.
  const AllocTable& table = SelectTable(h);
  const int sblimit = table.sblimit;
  const int bound = h.Bound(sblimit);
  for (int sb = 0; sb < sblimit; ++sb) {
    if (!stereo) {
      l2Single_[sb].channel = 0;
      subbands_[sb] = &l2Single_[sb];
    } else if (sb < bound) {
      subbands_[sb] = &l2Stereo_[sb];
    } else {
      subbands_[sb] = &l2Intensity_[sb];
    }
    subbands_[sb]->ReadAllocation(br, table.rows[sb].nbal, table.rows[sb].classes);
  }
  for (int sb = 0; sb < sblimit; ++sb) subbands_[sb]->ReadScaleFactorSelection(br);
  for (int sb = 0; sb < sblimit; ++sb) subbands_[sb]->ReadScaleFactor(br);
  // Twelve granules of three samples fill the 36 slots.
  for (int gr = 0; gr < 12; ++gr)
    for (int sb = 0; sb < sblimit; ++sb) subbands_[sb]->ReadSamples(br, gr, samples_, sb);
}

// Bits after the header (and checksum) that the checksum protects.
static int ProtectedBits(const THeader& h, const uint8_t* frame, int frameBytes) {
  if (h.layer == 3) return (h.SideInfoSize()) * 8;
  TBitReader br(frame, frameBytes);
  br.SetPosition(48);
  const int nch = h.Channels();
  if (h.layer == 1) {
    const int bound = h.Bound(32);
    return (bound * nch + (32 - bound)) * 4;
  }
  const AllocTable& table = SelectTable(h);
  const int bound = h.Bound(table.sblimit);
  int alloc[2][32] = {};
  for (int sb = 0; sb < table.sblimit; ++sb) {
    const int n = sb < bound ? nch : 1;
    // Below the bound each channel has its own allocation. Above it the one shared allocation is
    // copied to channel 1, so the scfsi count sees it in both channels.
    for (int ch = 0; ch < n; ++ch) alloc[ch][sb] = static_cast<int>(br.Get(table.rows[sb].nbal));
    if (n == 1) alloc[1][sb] = alloc[0][sb];
  }
  int scfsiBits = 0;
  for (int sb = 0; sb < table.sblimit; ++sb)
    for (int ch = 0; ch < nch; ++ch)
      if (alloc[ch][sb]) scfsiBits += 2;
  // Adds the allocation bits actually read to two scfsi bits per allocated subband and channel.
  return static_cast<int>(br.Position() - 48) + scfsiBits;
}

// A frame without a checksum always passes. The CRC runs over the last 16 header bits (bytes 2 and
// 3), then over the protected bits from bit 48 in chunks of up to 16, and is compared with bytes 4
// and 5 read big-endian.
bool TFrameDecoder::CheckCrc(const THeader& h, const uint8_t* frame, int frameBytes) {
  if (!h.hasCrc) return true;
  if (frameBytes < 6) return false;
  const int bits = ProtectedBits(h, frame, frameBytes);
  // A frame too short to hold the protected bits fails.
  if (48 + bits > frameBytes * 8) return false;
  TCrc16 crc;
  crc.AddBits((uint32_t(frame[2]) << 8) | frame[3], 16);
  TBitReader br(frame, frameBytes);
  br.SetPosition(48);
  for (int left = bits; left > 0; left -= 16) {
    const int n = left < 16 ? left : 16;
    crc.AddBits(br.Get(n), n);
  }
  return crc.Checksum() == ((uint32_t(frame[4]) << 8) | frame[5]);
}

}  // namespace vx::mpeg
