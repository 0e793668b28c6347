// Layer III main-data decoding (ISO/IEC 11172-3 2.4.3.4; ISO/IEC 13818-3 for the lower sampling
// frequencies): side information, scalefactors, Huffman decoding, requantisation, stereo
// processing, reordering, antialias, IMDCT with overlap and frequency inversion.
#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <vector>

#include "trackdata/mpeg_decoder.h"
#include "trackdata/mpeg_tables.h"

namespace vx::mpeg {

// Side information of one granule and channel, as filled by ReadSideInfo.
struct GranuleInfo {
  int part23Length = 0;
  int bigValues = 0;
  int globalGain = 0;
  int scalefacCompress = 0;
  bool windowSwitching = false;
  int blockType = 0;
  bool mixed = false;
  int tableSelect[3] = {};
  int subblockGain[3] = {};
  int region0Count = 0;
  int region1Count = 0;
  int preflag = 0;
  int scalefacScale = 0;
  int count1Table = 0;
  // Only window-switched granules of block type 2 are short (pure or mixed); types 1 and 3 keep
  // long lines.
  bool IsShort() const { return windowSwitching && blockType == 2; }
};

namespace {

constexpr int kLongBands[6][23] = {{0,  4,  8,   12,  16,  20,  24,  30,  36,  44,  52, 62,
                                    74, 90, 110, 134, 162, 196, 238, 288, 342, 418, 576},
                                   {0,  4,  8,   12,  16,  20,  24,  30,  36,  42,  50, 60,
                                    72, 88, 106, 128, 156, 190, 230, 276, 330, 384, 576},
                                   {0,  4,   8,   12,  16,  20,  24,  30,  36,  44,  54, 66,
                                    82, 102, 126, 156, 194, 240, 296, 364, 448, 550, 576},
                                   {0,   6,   12,  18,  24,  30,  36,  44,  54,  66,  80, 96,
                                    116, 140, 168, 200, 238, 284, 336, 396, 464, 522, 576},
                                   {0,   6,   12,  18,  24,  30,  36,  44,  54,  66,  80, 96,
                                    114, 136, 162, 194, 232, 278, 332, 394, 464, 540, 576},
                                   {0,   6,   12,  18,  24,  30,  36,  44,  54,  66,  80, 96,
                                    116, 140, 168, 200, 238, 284, 336, 396, 464, 522, 576}};
// Short band boundaries within one window of 192 lines, 13 bands per row. Before and after
// reordering a band occupies lines from three times its boundary.
constexpr int kShortBands[6][14] = {{0, 4, 8, 12, 16, 22, 30, 40, 52, 66, 84, 106, 136, 192},
                                    {0, 4, 8, 12, 16, 22, 28, 38, 50, 64, 80, 100, 126, 192},
                                    {0, 4, 8, 12, 16, 22, 30, 42, 58, 78, 104, 138, 180, 192},
                                    {0, 4, 8, 12, 18, 24, 32, 42, 56, 74, 100, 132, 174, 192},
                                    {0, 4, 8, 12, 18, 26, 36, 48, 62, 80, 104, 136, 180, 192},
                                    {0, 4, 8, 12, 18, 26, 36, 48, 62, 80, 104, 134, 174, 192}};

// Added to each long scalefactor when preflag is set.
constexpr int kPretab[22] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 3, 3, 3, 2, 0};
// Bit widths slen1 and slen2 of version-1 scalefactors, indexed by scalefac_compress; for example,
// 9 gives 2 and 2.
constexpr int kSlen[16][2] = {{0, 0}, {0, 1}, {0, 2}, {0, 3}, {3, 0}, {1, 1}, {1, 2}, {1, 3},
                              {2, 1}, {2, 2}, {2, 3}, {3, 1}, {3, 2}, {3, 3}, {4, 2}, {4, 3}};
// Scalefactors per partition for the lower sampling frequencies:
// [scalefactor table][block kind: long, short, mixed][partition].
constexpr int kLsfPartitions[6][3][4] = {{{6, 5, 5, 5}, {9, 9, 9, 9}, {6, 9, 9, 9}},
                                         {{6, 5, 7, 3}, {9, 9, 12, 6}, {6, 9, 12, 6}},
                                         {{11, 10, 0, 0}, {18, 18, 0, 0}, {15, 18, 0, 0}},
                                         {{7, 7, 7, 0}, {12, 12, 12, 0}, {6, 15, 12, 0}},
                                         {{6, 6, 6, 3}, {12, 9, 9, 6}, {6, 12, 9, 6}},
                                         {{8, 8, 5, 0}, {15, 12, 9, 0}, {6, 18, 9, 0}}};

// cs and ca in L3Tables are derived from these coefficients.
constexpr double kAntialiasC[8] = {-0.6, -0.535, -0.33, -0.185, -0.095, -0.041, -0.0142, -0.0037};

constexpr int kGainMin = -1024;  // lowest exponent (quarter steps) kept in the gain table
// Quarter-step exponents above this are clamped by Gain.
constexpr int kGainMax = 64;

// Huffman lookup: a root table of up to kRootBits bits, sub-tables for longer codes.
// Entry: bit 31 set = sub-table (bits 16..23 its width, bits 0..15 its offset); otherwise
// bit 30 set = leaf with the code length at this level in bits 8..15 and the symbol in 0..7.
constexpr int kRootBits = 8;

struct Sym {
  uint32_t code;
  int length;
  int symbol;
};

// Builds one lookup level for codes that share depth bits already consumed and returns its offset
// in out. The width is the longest remaining length, capped at 8 at the root and 4 below. A code
// with rem ≤ width fills every entry that starts with its bits: a 2-bit code 01 at an 8-bit root
// fills entries 64..127. Longer codes are grouped by their next width bits, and each group gets a
// sub-table whose offset and width go into the parent entry.
int BuildLevel(std::vector<uint32_t>& out, const std::vector<Sym>& syms, int depth, int& widthOut) {
  int maxRem = 1;
  for (const Sym& s : syms) maxRem = std::max(maxRem, s.length - depth);
  const int width = std::min(maxRem, depth == 0 ? kRootBits : 4);
  const int base = static_cast<int>(out.size());
  out.resize(out.size() + (size_t(1) << width), 0);
  std::vector<std::vector<Sym>> groups(size_t(1) << width);
  for (const Sym& s : syms) {
    const int rem = s.length - depth;
    // Keeps only the code bits not consumed by the enclosing levels.
    const uint32_t c = s.code & ((1u << rem) - 1);
    if (rem <= width) {
      const uint32_t first = c << (width - rem);
      for (uint32_t i = 0; i < (1u << (width - rem)); ++i)
        out[base + first + i] = 0x40000000u | (uint32_t(rem) << 8) | uint32_t(s.symbol);
    } else {
      groups[c >> (rem - width)].push_back(s);
    }
  }
  for (size_t g = 0; g < groups.size(); ++g) {
    if (groups[g].empty()) continue;
    int subWidth = 0;
    const int sub = BuildLevel(out, groups[g], depth + width, subWidth);
    out[base + g] = 0x80000000u | (uint32_t(subWidth) << 16) | uint32_t(sub);
  }
  widthOut = width;
  return base;
}

// All tables share one entries vector; each table is reached through its root offset and width.
struct HuffLookup {
  std::vector<uint32_t> entries;
  int rootOffset[34] = {};  // 0..31 big-value tables, 32/33 count1 tables A/B; -1 = none
  int rootWidth[34] = {};
  HuffLookup() {
    for (int t = 0; t < 32; ++t) {
      rootOffset[t] = -1;
      const HuffTableDesc& d = kHuffTables[t];
      if (!d.codes) continue;
      // Tables 16..23 and 24..31 share their codes: build each code set once.
      if ((t > 16 && t < 24) || t > 24) {
        rootOffset[t] = rootOffset[t < 24 ? 16 : 24];
        rootWidth[t] = rootWidth[t < 24 ? 16 : 24];
        continue;
      }
      std::vector<Sym> syms;
      for (int i = 0; i < d.dim * d.dim; ++i)
        syms.push_back({d.codes[i].code, d.codes[i].length, (i / d.dim) * 16 + i % d.dim});
      rootOffset[t] = BuildLevel(entries, syms, 0, rootWidth[t]);
    }
    // The two count1 tables map four-bit symbols 0..15 directly.
    for (int q = 0; q < 2; ++q) {
      std::vector<Sym> syms;
      for (int i = 0; i < 16; ++i)
        syms.push_back({kQuadTables[q][i].code, kQuadTables[q][i].length, i});
      rootOffset[32 + q] = BuildLevel(entries, syms, 0, rootWidth[32 + q]);
    }
  }
};

struct L3Tables {
  HuffLookup huff;
  // Holds |x|^(4/3) for x up to 8206 = 15 + 8191, the largest value that 13 linbits can add to the
  // escape.
  float pow43[8207];
  // Holds 2^(q/4) for q from kGainMin to kGainMax.
  float gain[kGainMax - kGainMin + 1];
  float dct4[18][18];       // [k][j]: cos(pi / 72 (2j + 1)(2k + 1)), the 18-point DCT-IV
  float imdctShort[6][12];  // [k][i]
  float window[4][36];      // block types 0..3 (2 = short, 12 values used)
  float cs[8], ca[8];
  float isRatioL[7], isRatioR[7];  // MPEG-1 intensity positions 0..6
  float lsfIs[2][32];              // io^n for intensity_scale 0/1
  L3Tables() {
    for (int i = 0; i < 8207; ++i) pow43[i] = static_cast<float>(std::pow(double(i), 4.0 / 3.0));
    for (int q = kGainMin; q <= kGainMax; ++q)
      gain[q - kGainMin] = static_cast<float>(std::pow(2.0, q / 4.0));
    for (int k = 0; k < 18; ++k)
      for (int j = 0; j < 18; ++j)
        dct4[k][j] = static_cast<float>(std::cos(M_PI / 72.0 * (2 * j + 1) * (2 * k + 1)));
    for (int k = 0; k < 6; ++k)
      for (int i = 0; i < 12; ++i)
        imdctShort[k][i] =
            static_cast<float>(std::cos(M_PI / 24.0 * (2 * i + 1 + 6) * (2 * k + 1)));
    // Window 0 is the 36-point sine window. Window 1 (start) is long rise, flat, short fall,
    // zeros. Window 3 (stop) mirrors it. Window 2 is the 12-point short window.
    for (int i = 0; i < 36; ++i) {
      const double longWin = std::sin(M_PI / 36.0 * (i + 0.5));
      window[0][i] = static_cast<float>(longWin);
      // Start block.
      double w1;
      if (i < 18)
        w1 = longWin;
      else if (i < 24)
        w1 = 1.0;
      else if (i < 30)
        w1 = std::sin(M_PI / 12.0 * (i - 18 + 0.5));
      else
        w1 = 0.0;
      window[1][i] = static_cast<float>(w1);
      // Stop block.
      double w3;
      if (i < 6)
        w3 = 0.0;
      else if (i < 12)
        w3 = std::sin(M_PI / 12.0 * (i - 6 + 0.5));
      else if (i < 18)
        w3 = 1.0;
      else
        w3 = longWin;
      window[3][i] = static_cast<float>(w3);
      window[2][i] = i < 12 ? static_cast<float>(std::sin(M_PI / 12.0 * (i + 0.5))) : 0.0f;
    }
    for (int i = 0; i < 8; ++i) {
      const double sq = std::sqrt(1.0 + kAntialiasC[i] * kAntialiasC[i]);
      cs[i] = static_cast<float>(1.0 / sq);
      ca[i] = static_cast<float>(kAntialiasC[i] / sq);
    }
    // Position p weights left by tan(pπ/12)/(1 + tan) and right by 1/(1 + tan). Position 0 puts
    // everything in the right channel and position 3 halves both (tan = 1). Position 6, where tan
    // has no finite value, is set directly to all left.
    for (int p = 0; p < 7; ++p) {
      if (p == 6) {
        isRatioL[p] = 1.0f;
        isRatioR[p] = 0.0f;
        continue;
      }
      const double r = std::tan(p * M_PI / 12.0);
      isRatioL[p] = static_cast<float>(r / (1.0 + r));
      isRatioR[p] = static_cast<float>(1.0 / (1.0 + r));
    }
    // s 0 gives 2^(−n/4) and s 1 gives 2^(−n/2).
    for (int s = 0; s < 2; ++s)
      for (int n = 0; n < 32; ++n)
        lsfIs[s][n] = static_cast<float>(std::pow(2.0, -(s == 0 ? 0.25 : 0.5) * n));
  }
};

// Built once, on first use; TLayer3Decoder's constructor calls it, so the tables exist before the
// first frame.
const L3Tables& Tables() {
  static const L3Tables t;
  return t;
}

// Exponents below kGainMin give 0, silencing the line; those above kGainMax are clamped.
inline float Gain(int q) {
  if (q < kGainMin) return 0.0f;
  if (q > kGainMax) q = kGainMax;
  return Tables().gain[q - kGainMin];
}

// Bit reading over the main data through a 64-bit window refilled eight bytes at a time; the
// reservoir keeps zero padding behind its data, and callers stop once the position passes the
// part's end.
class MainBits {
 public:
  // Loads the cache from the byte holding pos and discards the pos & 7 bits before it.
  MainBits(const uint8_t* data, int64_t pos) : pos_(pos), p_(data + (pos >> 3)) {
    Refill();
    cache_ <<= (pos & 7);
    avail_ -= static_cast<int>(pos & 7);
  }
  // Ors the next bytes in below the avail_ valid bits, advances p_ by the whole bytes now held,
  // and leaves at least 56 valid bits. For example, with avail_ 10, p_ moves (63 − 10) >> 3 = 6
  // bytes and avail_ becomes 10 | 56 = 58.
  void Refill() {
    uint64_t w;
    std::memcpy(&w, p_, 8);
    if constexpr (std::endian::native == std::endian::little) w = __builtin_bswap64(w);
    cache_ |= w >> avail_;
    p_ += (63 - avail_) >> 3;
    avail_ |= 56;
  }
  void Consume(int bits) {
    cache_ <<= bits;
    avail_ -= bits;
    pos_ += bits;
  }
  // A zero-width read returns 0 without touching the cache, since shifting by 64 would be
  // undefined.
  uint32_t Get(int bits) {
    if (bits == 0) return 0;
    if (avail_ < bits) Refill();
    const auto v = static_cast<uint32_t>(cache_ >> (64 - bits));
    Consume(bits);
    return v;
  }
  // Indexes the root with the top width bits, consuming each level's width while entries point to
  // sub-tables; at a leaf it consumes only the leaf's remaining length and returns the low byte.
  // One refill up front serves the whole walk.
  int Huff(const HuffLookup& h, int table) {
    if (avail_ < 32) Refill();
    const uint32_t* e = h.entries.data();
    int width = h.rootWidth[table];
    uint32_t entry = e[h.rootOffset[table] + static_cast<uint32_t>(cache_ >> (64 - width))];
    while (entry & 0x80000000u) {
      Consume(width);
      width = static_cast<int>((entry >> 16) & 0xFF);
      entry = e[(entry & 0xFFFF) + static_cast<uint32_t>(cache_ >> (64 - width))];
    }
    Consume(static_cast<int>((entry >> 8) & 0xFF));
    return static_cast<int>(entry & 0xFF);
  }
  // Absolute bit position in the reservoir, which callers compare with a part's end.
  int64_t pos_;

 private:
  const uint8_t* p_;
  uint64_t cache_ = 0;
  int avail_ = 0;
};

}  // namespace

// Appends a frame's main data and returns the byte offset of this frame's main data, which begins
// mainDataBegin bytes before the new bytes. Returns −1 when that offset lies before the retained
// data, e.g. mainDataBegin 100 with only 60 bytes held. On overflow only the last 2048 bytes are
// kept, more than a 9-bit mainDataBegin (511) can reach back.
int TBitReserve::Append(const uint8_t* data, int bytes, int mainDataBegin) {
  bytes = std::clamp(bytes, 0, kBytes / 2);
  if (size_ + bytes > kBytes) {
    const int keep = std::min(size_, 2048);
    std::memmove(buf_.data(), buf_.data() + size_ - keep, static_cast<size_t>(keep));
    size_ = keep;
  }
  const int start = size_ - mainDataBegin;
  if (bytes > 0) std::memcpy(buf_.data() + size_, data, static_cast<size_t>(bytes));
  size_ += bytes;
  // Zero padding behind the data for MainBits refills.
  std::memset(buf_.data() + size_, 0, 64);
  return start >= 0 ? start : -1;
}

// State kept across frames: the reservoir, side info, scalefactors (granule 1 may reuse granule
// 0's), and per channel the spectrum, its non-zero count and the IMDCT overlap.
struct TLayer3Decoder::State {
  TBitReserve reserve;
  int mainDataBegin = 0;
  int scfsi[2][4] = {};
  GranuleInfo gr[2][2];
  int scalefacL[2][22] = {};
  int scalefacS[2][13][3] = {};
  int isMaxL[22] = {};  // lower sampling frequencies: illegal intensity position per band
  int isMaxS[13] = {};
  alignas(32) float xr[2][576] = {};
  // Lines from the start that may be non-zero; later stages skip the rest.
  int nonzero[2] = {};
  // Second halves of the previous granule's IMDCT per channel and subband, added to the next
  // granule's first halves.
  alignas(32) float overlap[2][32][18] = {};
};

TLayer3Decoder::TLayer3Decoder() : s_(std::make_unique<State>()) {
  Tables();
}
TLayer3Decoder::~TLayer3Decoder() = default;

// Reset clears reservoir and overlap. ResetOverlap keeps the reservoir so later frames can still
// reach back, while DiscardReservoir keeps the overlap.
void TLayer3Decoder::Reset() {
  s_->reserve.Clear();
  std::memset(s_->overlap, 0, sizeof s_->overlap);
}

void TLayer3Decoder::ResetOverlap() {
  std::memset(s_->overlap, 0, sizeof s_->overlap);
}

void TLayer3Decoder::DiscardReservoir() {
  s_->reserve.Clear();
}

namespace {

bool ReadSideInfo(TBitReader& br, const THeader& h, int& mainDataBegin, int scfsi[2][4],
                  GranuleInfo gr[2][2]) {
  const int nch = h.Channels();
  const bool lsf = h.version == v2LSF;
  // Back-reference in bytes into the reservoir: 9 bits in version 1, 8 otherwise.
  mainDataBegin = static_cast<int>(br.Get(lsf ? 8 : 9));
  // Skips the private bits: 5 or 3 in version 1 (mono or stereo), 1 or 2 for the lower sampling
  // frequencies.
  br.Get(lsf ? (nch == 1 ? 1 : 2) : (nch == 1 ? 5 : 3));
  // scfsi exists only in version 1, which has two granules.
  if (!lsf)
    for (int ch = 0; ch < nch; ++ch)
      for (int b = 0; b < 4; ++b) scfsi[ch][b] = static_cast<int>(br.Get(1));
  const int ngr = lsf ? 1 : 2;
  for (int g = 0; g < ngr; ++g) {
    for (int ch = 0; ch < nch; ++ch) {
      GranuleInfo& gi = gr[g][ch];
      gi = GranuleInfo{};
      gi.part23Length = static_cast<int>(br.Get(12));
      gi.bigValues = static_cast<int>(br.Get(9));
      gi.globalGain = static_cast<int>(br.Get(8));
      gi.scalefacCompress = static_cast<int>(br.Get(lsf ? 9 : 4));
      gi.windowSwitching = br.Get1();
      if (gi.windowSwitching) {
        gi.blockType = static_cast<int>(br.Get(2));
        gi.mixed = br.Get1();
        gi.tableSelect[0] = static_cast<int>(br.Get(5));
        gi.tableSelect[1] = static_cast<int>(br.Get(5));
        for (int w = 0; w < 3; ++w) gi.subblockGain[w] = static_cast<int>(br.Get(3));
        if (gi.blockType == 0) return false;  // forbidden with window switching
        gi.region0Count = (gi.blockType == 2 && !gi.mixed) ? 8 : 7;
        gi.region1Count = 20 - gi.region0Count;
      } else {
        for (int r = 0; r < 3; ++r) gi.tableSelect[r] = static_cast<int>(br.Get(5));
        gi.region0Count = static_cast<int>(br.Get(4));
        gi.region1Count = static_cast<int>(br.Get(3));
      }
      // LSF streams derive preflag from scalefac_compress in DecodeFrame.
      if (!lsf) gi.preflag = static_cast<int>(br.Get(1));
      gi.scalefacScale = static_cast<int>(br.Get(1));
      gi.count1Table = static_cast<int>(br.Get(1));
      if (gi.bigValues > 288) return false;
    }
  }
  return true;
}

}  // namespace

// Decodes one (LSF) or two granules into out[channel][slot][subband], 18 slots per granule. It
// returns false on bad side info, a back-reference outside the reservoir, a part past the data, a
// table without codes, or a code overrunning its part. Per granule it runs each channel's
// scalefactors, Huffman decoding and requantisation, then joint stereo, then per output channel
// reordering, antialias, IMDCT and frequency inversion.
bool TLayer3Decoder::DecodeFrame(const THeader& h, const uint8_t* frame, int frameBytes,
                                 int decodeCh, float (*out)[36][32]) {
  State& s = *s_;
  const L3Tables& T = Tables();
  const int nch = h.Channels();
  const bool lsf = h.version == v2LSF;
  const int ngr = lsf ? 1 : 2;
  // Row 0..2 serves version 1 and row 3..5 the lower frequencies, chosen by frequency index.
  const int bandSet = (lsf ? 3 : 0) + h.sampleFreqIndex;
  const int* longB = kLongBands[bandSet];
  const int* shortB = kShortBands[bandSet];

  // Side info follows the 4-byte header and the optional 2-byte checksum.
  const int sideStart = 4 + (h.hasCrc ? 2 : 0);
  const int sideEnd = sideStart + h.SideInfoSize();
  if (sideEnd > frameBytes) return false;
  TBitReader br(frame + sideStart, h.SideInfoSize());
  if (!ReadSideInfo(br, h, s.mainDataBegin, s.scfsi, s.gr)) {
    // The main data still enters the reservoir without a back-reference, so frames reaching back
    // into this one find their bytes.
    s.reserve.Append(frame + sideEnd, frameBytes - sideEnd, 0);
    return false;
  }
  const int mainStart = s.reserve.Append(frame + sideEnd, frameBytes - sideEnd, s.mainDataBegin);
  if (mainStart < 0) return false;
  const uint8_t* data = s.reserve.Data();
  // Positions from here on are bit offsets into the reservoir.
  const int64_t dataEnd = int64_t(s.reserve.Size()) * 8;
  int64_t bit = int64_t(mainStart) * 8;

  // Mode extension value 2 is mid/side and value 1 is intensity; both apply only to two-channel
  // joint stereo.
  const bool msStereo = nch == 2 && h.mode == smJointStereo && (h.modeExtension & 2);
  const bool isStereo = nch == 2 && h.mode == smJointStereo && (h.modeExtension & 1);

  for (int g = 0; g < ngr; ++g) {
    for (int ch = 0; ch < nch; ++ch) {
      const GranuleInfo& gi = s.gr[g][ch];
      const int64_t part2Start = bit;
      // part2_3_length covers scalefactors and Huffman data. The next channel starts at partEnd
      // whatever this one consumed.
      const int64_t partEnd = part2Start + gi.part23Length;
      if (partEnd > dataEnd) return false;
      MainBits mb(data, part2Start);

      // ---- Scalefactors ----
      int* sl = s.scalefacL[ch];
      int(*ss)[3] = s.scalefacS[ch];
      int preflag = gi.preflag;
      if (!lsf) {
        const int slen1 = kSlen[gi.scalefacCompress][0];
        const int slen2 = kSlen[gi.scalefacCompress][1];
        if (gi.IsShort()) {
          int sfb = 0;
          if (gi.mixed) {
            // Mixed blocks read eight long bands with slen1, then short bands from 3 on, since the
            // long part covers the first three short bands.
            for (; sfb < 8; ++sfb) sl[sfb] = static_cast<int>(mb.Get(slen1));
            sfb = 3;
          }
          for (; sfb < 6; ++sfb)
            for (int w = 0; w < 3; ++w) ss[sfb][w] = static_cast<int>(mb.Get(slen1));
          for (; sfb < 12; ++sfb)
            for (int w = 0; w < 3; ++w) ss[sfb][w] = static_cast<int>(mb.Get(slen2));
          // The top short band has no scalefactor of its own and is requantised with 0.
          ss[12][0] = ss[12][1] = ss[12][2] = 0;
        } else {
          static constexpr int kGroups[5] = {0, 6, 11, 16, 21};
          for (int grp = 0; grp < 4; ++grp) {
            if (g == 1 && s.scfsi[ch][grp]) continue;  // reused from granule 0
            const int len = grp < 2 ? slen1 : slen2;
            for (int sfb = kGroups[grp]; sfb < kGroups[grp + 1]; ++sfb)
              sl[sfb] = static_cast<int>(mb.Get(len));
          }
          // Long band 21 likewise has no scalefactor and uses 0.
          sl[21] = 0;
        }
      } else {
        // LSF scalefac_compress gives the slen of up to four partitions and a partition table. For
        // example, 123 (< 400) gives 123 >> 4 = 7, so slen 1 and 2, then (123 & 15) >> 2 = 2 and
        // 123 & 3 = 3, with table 0. Values from 500 up switch preflag on.
        int slen[4] = {};
        int table = 0;
        const bool isRight = isStereo && ch == 1;
        int sfc = gi.scalefacCompress;
        preflag = 0;
        if (!isRight) {
          if (sfc < 400) {
            slen[0] = (sfc >> 4) / 5;
            slen[1] = (sfc >> 4) % 5;
            slen[2] = (sfc & 15) >> 2;
            slen[3] = sfc & 3;
            table = 0;
          } else if (sfc < 500) {
            sfc -= 400;
            slen[0] = (sfc >> 2) / 5;
            slen[1] = (sfc >> 2) % 5;
            slen[2] = sfc & 3;
            table = 1;
          } else {
            sfc -= 500;
            slen[0] = sfc / 3;
            slen[1] = sfc % 3;
            preflag = 1;
            table = 2;
          }
        } else {
          // In the right channel of intensity stereo the low bit is intensity_scale, read again in
          // stereo processing, so only the rest chooses slen.
          sfc >>= 1;
          if (sfc < 180) {
            slen[0] = sfc / 36;
            slen[1] = (sfc % 36) / 6;
            slen[2] = (sfc % 36) % 6;
            table = 3;
          } else if (sfc < 244) {
            sfc -= 180;
            slen[0] = (sfc % 64) >> 4;
            slen[1] = (sfc % 16) >> 2;
            slen[2] = sfc % 4;
            table = 4;
          } else {
            sfc -= 244;
            slen[0] = sfc / 3;
            slen[1] = sfc % 3;
            table = 5;
          }
        }
        // Partition counts depend on block kind: 0 long, 1 short, 2 mixed.
        const int kind = gi.IsShort() ? (gi.mixed ? 2 : 1) : 0;
        int vals[40] = {};
        int maxv[40] = {};
        int n = 0;
        for (int p = 0; p < 4; ++p) {
          const int count = kLsfPartitions[table][kind][p];
          for (int i = 0; i < count && n < 40; ++i, ++n) {
            vals[n] = static_cast<int>(mb.Get(slen[p]));
            // The all-ones value of each width marks its band's illegal intensity position for LSF
            // intensity stereo.
            maxv[n] = (1 << slen[p]) - 1;
          }
        }
        int k = 0;
        if (kind == 0) {
          for (int sfb = 0; sfb < 21; ++sfb, ++k) {
            sl[sfb] = vals[k];
            s.isMaxL[sfb] = maxv[k];
          }
          sl[21] = 0;
          // Band 21 has no scalefactor; its intensity limit follows band 20.
          s.isMaxL[21] = s.isMaxL[20];
        } else {
          int sfb = 0;
          if (kind == 2) {
            for (; sfb < 6; ++sfb, ++k) {
              sl[sfb] = vals[k];
              s.isMaxL[sfb] = maxv[k];
            }
            // Mixed LSF blocks have six long bands, then short bands from 3.
            sfb = 3;
          }
          for (; sfb < 12; ++sfb) {
            for (int w = 0; w < 3; ++w, ++k) ss[sfb][w] = vals[k];
            // Each short band keeps one limit, taken from its last window.
            s.isMaxS[sfb] = maxv[k - 1];
          }
          ss[12][0] = ss[12][1] = ss[12][2] = 0;
          s.isMaxS[12] = s.isMaxS[11];
        }
      }

      // ---- Huffman decoding ----
      float* xr = s.xr[ch];
      const int bigEnd = std::min(gi.bigValues * 2, 576);
      int r1, r2;
      if (gi.windowSwitching) {
        r1 = gi.blockType == 2 ? 36 : longB[8];
        r2 = 576;
      } else {
        r1 = longB[std::min(gi.region0Count + 1, 22)];
        r2 = longB[std::min(gi.region0Count + gi.region1Count + 2, 22)];
      }
      r1 = std::min(r1, bigEnd);
      // Both boundaries are capped at bigEnd and kept in order, so an empty region is skipped.
      r2 = std::clamp(r2, r1, bigEnd);
      int i = 0;
      for (int region = 0; region < 3; ++region) {
        const int stop = region == 0 ? r1 : region == 1 ? r2 : bigEnd;
        const int tsel = gi.tableSelect[region];
        const HuffTableDesc& desc = kHuffTables[tsel];
        if (i >= stop) continue;
        // Table 0 codes no bits, so its lines are zero.
        if (tsel == 0) {
          for (; i < stop; ++i) xr[i] = 0.0f;
          continue;
        }
        if (!desc.codes) return false;
        const int linbits = desc.linbits;
        const float* p43 = T.pow43;
        for (; i < stop; i += 2) {
          const int sym = mb.Huff(T.huff, tsel);
          // An x or y of 15 with linbits is an escape that adds the next linbits bits (linbits 4
          // and bits 0101 give 20). Each non-zero value is then followed by its sign bit.
          int x = sym >> 4, y = sym & 15;
          float fx = 0.0f, fy = 0.0f;
          if (x) {
            if (x == 15 && linbits) x += static_cast<int>(mb.Get(linbits));
            // Lines hold signed |x|^(4/3); the gains are applied during requantisation.
            fx = mb.Get(1) ? -p43[x] : p43[x];
          }
          if (y) {
            if (y == 15 && linbits) y += static_cast<int>(mb.Get(linbits));
            fy = mb.Get(1) ? -p43[y] : p43[y];
          }
          xr[i] = fx;
          xr[i + 1] = fy;
          if (mb.pos_ > partEnd) return false;  // a code ran past this part
        }
      }
      // The count1 tables are lookup entries 32 and 33.
      const int quad = 32 + gi.count1Table;
      while (i + 4 <= 576 && mb.pos_ < partEnd) {
        const int sym = mb.Huff(T.huff, quad);
        float q[4];
        for (int k = 0; k < 4; ++k) {
          q[k] = 0.0f;
          if ((sym >> (3 - k)) & 1) q[k] = mb.Get(1) ? -1.0f : 1.0f;
        }
        if (mb.pos_ > partEnd) break;  // the last quadruple overran the part: dropped
        xr[i] = q[0];
        xr[i + 1] = q[1];
        xr[i + 2] = q[2];
        xr[i + 3] = q[3];
        i += 4;
      }
      // nz counts the lines actually written; everything above is zeroed after requantisation.
      const int nz = i;
      bit = partEnd;

      // ---- Requantisation ----
      const int sfShift = 1 + gi.scalefacScale;  // quarter steps per scalefactor unit / 2
      // The exponent in quarter steps is global_gain − 210, minus 2 × (1 + scalefac_scale) per
      // scalefactor unit (pretab included). Short blocks also subtract 8 per subblock_gain step.
      // For example, global_gain 210, scalefactor 2 and scalefac_scale 0 give −4, a gain of 0.5.
      const int baseQ = gi.globalGain - 210;
      auto requant = [&](int from, int to, int q) {
        to = std::min(to, nz);
        if (from >= to) return;
        const float gain = Gain(q);
        for (int j = from; j < to; ++j) xr[j] *= gain;
      };
      if (!gi.IsShort()) {
        // Stops at the first band starting at or above nz.
        for (int sfb = 0; sfb < 22 && longB[sfb] < nz; ++sfb)
          requant(longB[sfb], longB[sfb + 1],
                  baseQ - 2 * sfShift * (sl[sfb] + preflag * kPretab[sfb]));
      } else {
        int sfb = 0;
        int line = 0;
        if (gi.mixed) {
          // The long part of a mixed block is 8 bands in version 1 and 6 otherwise; short bands
          // then resume at 3.
          const int longEnd = lsf ? 6 : 8;
          for (; sfb < longEnd; ++sfb)
            requant(longB[sfb], longB[sfb + 1],
                    baseQ - 2 * sfShift * (sl[sfb] + preflag * kPretab[sfb]));
          line = longB[longEnd];
          sfb = 3;
        }
        // Short lines are still grouped per band as window 0, 1 and 2 runs of width lines each, so
        // line steps by width per window.
        for (; sfb < 13 && line < nz; ++sfb) {
          const int width = shortB[sfb + 1] - shortB[sfb];
          for (int w = 0; w < 3; ++w, line += width)
            requant(line, line + width, baseQ - 8 * gi.subblockGain[w] - 2 * sfShift * ss[sfb][w]);
        }
      }
      // Lines above nz are cleared so later stages see nothing left from the previous granule.
      std::fill(xr + std::min(nz, 576), xr + 576, 0.0f);
      s.nonzero[ch] = nz;
    }

    // ---- Stereo processing ----
    if (nch == 2 && h.mode == smJointStereo) {
      // Joint stereo needs both channels of the granule requantised, so it runs after the channel
      // loop and before any IMDCT.
      const GranuleInfo& g0 = s.gr[g][0];
      const GranuleInfo& g1 = s.gr[g][1];
      float* l = s.xr[0];
      float* r = s.xr[1];
      uint8_t isLine[576];
      std::memset(isLine, 0, sizeof isLine);
      if (isStereo) {
        // Intensity positions come from channel 1's scalefactors, so both channels must share one
        // block kind.
        if (g0.IsShort() != g1.IsShort() || (g0.IsShort() && g0.mixed != g1.mixed))
          throw EMMMpegError("Error in Stereo processing");
        const int* sl = s.scalefacL[1];
        const int(*ss)[3] = s.scalefacS[1];
        // The LSF intensity_scale is the low bit of channel 1's scalefac_compress.
        const int intensityScale = g1.scalefacCompress & 1;
        const int neutral = lsf ? 0 : 3;  // equal weight in both channels
        // Sets both channels on lines from..to from the left values and marks them so mid/side
        // skips them. An illegal position leaves the lines as they are: 7 or above in version 1,
        // the band's all-ones value in LSF. In LSF, position 0 keeps both weights at 1, odd
        // positions scale left by lsfIs[(pos + 1) / 2] and even ones scale right by lsfIs[pos /
        // 2]; position 3 with scale 0 gives left 2^−0.5.
        auto apply = [&](int from, int to, int pos, int illegal) {
          float kl, kr;
          if (!lsf) {
            if (pos >= 7) return;
            kl = T.isRatioL[pos];
            kr = T.isRatioR[pos];
          } else {
            if (pos == illegal) return;
            if (pos == 0) {
              kl = kr = 1.0f;
            } else if (pos & 1) {
              kl = T.lsfIs[intensityScale][(pos + 1) >> 1];
              kr = 1.0f;
            } else {
              kl = 1.0f;
              kr = T.lsfIs[intensityScale][pos >> 1];
            }
          }
          for (int j = from; j < to; ++j) {
            const float m = l[j];
            l[j] = m * kl;
            r[j] = m * kr;
            isLine[j] = 1;
          }
        };
        auto lastNonzero = [&](int from, int to) {
          for (int j = to - 1; j >= from; --j)
            if (r[j] != 0.0f) return true;
          return false;
        };
        if (!g1.IsShort()) {
          // For long blocks, intensity starts at the first band wholly above channel 1's last
          // non-zero line. For example, last = 40 at 44100 Hz lies in band 8 (36..43), so
          // intensity starts at band 9; an all-zero channel starts at band 0.
          int last = -1;
          for (int j = std::min(s.nonzero[1], 576) - 1; j >= 0; --j)
            if (r[j] != 0.0f) {
              last = j;
              break;
            }
          int sfb = 0;
          while (sfb < 22 && longB[sfb + 1] <= last) ++sfb;
          if (last >= 0) ++sfb;
          const int isStart = sfb;
          for (; sfb < 22; ++sfb) {
            if (sfb == 21) {
              // The top band has no scalefactor of its own: it takes the position of band 20
              // when that band is in the intensity region, else the neutral position.
              if (isStart <= 20)
                apply(longB[21], longB[22], sl[20], lsf ? s.isMaxL[20] : 7);
              else
                apply(longB[21], longB[22], neutral, -1);
            } else {
              apply(longB[sfb], longB[sfb + 1], sl[sfb], lsf ? s.isMaxL[sfb] : 7);
            }
          }
        } else {
          // For short blocks, each window finds its own start band above its last non-zero line; a
          // mixed block searches only from band 3.
          const int firstShort = g1.mixed ? 3 : 0;
          int maxSfb = 0;
          for (int w = 0; w < 3; ++w) {
            int start = firstShort;  // first band of this window above the last non-zero
            for (int sfb = 12; sfb >= firstShort; --sfb) {
              const int width = shortB[sfb + 1] - shortB[sfb];
              // Before reordering, a short band keeps its windows as consecutive runs, so window w
              // starts w × width lines into the band.
              const int from = shortB[sfb] * 3 + w * width;
              if (lastNonzero(from, from + width)) {
                start = sfb + 1;
                break;
              }
            }
            maxSfb = std::max(maxSfb, start);
            for (int sfb = start; sfb < 13; ++sfb) {
              const int width = shortB[sfb + 1] - shortB[sfb];
              const int from = shortB[sfb] * 3 + w * width;
              // Band 12 has no scalefactor. It takes band 11's position when band 11 is in the
              // intensity region, and the neutral one otherwise.
              if (sfb == 12 && start > 11)
                apply(from, from + width, neutral, -1);
              else {
                const int src = sfb == 12 ? 11 : sfb;
                apply(from, from + width, ss[src][w], lsf ? s.isMaxS[src] : 7);
              }
            }
          }
          // The long part of a mixed block is intensity-coded only when no window of channel 1 has
          // a non-zero short band.
          if (g1.mixed && maxSfb <= 3) {
            const int longEnd = lsf ? 6 : 8;
            int last = -1;
            for (int j = longB[longEnd] - 1; j >= 0; --j)
              if (r[j] != 0.0f) {
                last = j;
                break;
              }
            int sfb = 0;
            while (sfb < longEnd && longB[sfb + 1] <= last) ++sfb;
            if (last >= 0) ++sfb;
            for (; sfb < longEnd; ++sfb)
              apply(longB[sfb], longB[sfb + 1], sl[sfb], lsf ? s.isMaxL[sfb] : 7);
          }
        }
      }
      // After intensity processing both channels may be non-zero anywhere, so mid/side covers all
      // 576 lines.
      const int top = isStereo ? 576 : std::max(s.nonzero[0], s.nonzero[1]);
      if (msStereo) {
        // Mid/side sets left = (m + s)/√2 and right = (m − s)/√2.
        const float k = static_cast<float>(M_SQRT1_2);
        for (int j = 0; j < top; ++j) {
          if (isLine[j]) continue;
          const float m = l[j], d = r[j];
          l[j] = (m + d) * k;
          r[j] = (m - d) * k;
        }
      }
      // Both channels keep the larger count, since either stereo step can fill lines of the other
      // channel.
      s.nonzero[0] = s.nonzero[1] = std::max(top, std::max(s.nonzero[0], s.nonzero[1]));
    }

    // ---- Per channel: reorder, antialias, IMDCT, frequency inversion ----
    for (int ch = 0; ch < nch; ++ch) {
      // decodeCh 0 or 1 keeps only that channel of a stereo frame, and a right channel kept alone
      // goes to output channel 0.
      if (nch == 2 && decodeCh == 0 && ch == 1) continue;
      if (nch == 2 && decodeCh == 1 && ch == 0) continue;
      const int outCh = (nch == 2 && decodeCh == 1) ? 0 : ch;
      const GranuleInfo& gi = s.gr[g][ch];
      float* xr = s.xr[ch];
      int nz = std::min(s.nonzero[ch], 576);

      // Reorders each short band from three window runs to interleaved order, with line j of
      // window w at 3 × j + w, which the short IMDCT reads as X[3k + w]. Bands starting at or
      // above nz keep their zeros.
      if (gi.IsShort()) {
        float tmp[576];
        int sfb = gi.mixed ? 3 : 0;
        for (; sfb < 13; ++sfb) {
          const int start = shortB[sfb] * 3;
          const int width = shortB[sfb + 1] - shortB[sfb];
          if (start >= nz) break;
          for (int w = 0; w < 3; ++w)
            for (int j = 0; j < width; ++j) tmp[start + 3 * j + w] = xr[start + w * width + j];
          std::memcpy(xr + start, tmp + start, sizeof(float) * 3 * width);
        }
        // Reordering spreads a band's lines over its whole width.
        nz = std::max(nz, shortB[sfb] * 3);
      }
      // Antialias butterflies between neighbouring subbands (long blocks; in mixed blocks
      // only between the two long subbands).
      int lastSb = (nz + 17) / 18;  // subbands holding non-zero lines
      // lastSb rounds nz up to whole 18-line subbands (nz 100 gives 6). The butterflies cross each
      // boundary up to lastSb, capped at 31, so they can move values into subband lastSb.
      const int abLimit = gi.IsShort() ? (gi.mixed ? 1 : 0) : std::min(31, lastSb);
      for (int sb = 1; sb <= abLimit; ++sb) {
        float* a = xr + sb * 18;
        for (int j = 0; j < 8; ++j) {
          const float lo = a[-1 - j], hi = a[j];
          a[-1 - j] = lo * T.cs[j] - hi * T.ca[j];
          a[j] = hi * T.cs[j] + lo * T.ca[j];
        }
      }
      // With nz 100, the butterfly at boundary 6 touches subband 6, so lastSb becomes 7 and that
      // subband is transformed.
      if (!gi.IsShort() && abLimit >= lastSb) lastSb = std::min(32, abLimit + 1);
      // The long part of a mixed block is always transformed, including subband 1 after its
      // butterfly.
      if (gi.IsShort() && gi.mixed) lastSb = std::max(lastSb, 2);

      float(*ov)[18] = s.overlap[ch];
      // Granule g fills output slots g × 18 to g × 18 + 17.
      float(*o)[32] = out[outCh] + g * 18;
      for (int sb = 0; sb < 32; ++sb) {
        float* prev = ov[sb];
        // All-zero input gives zero IMDCT output, so only the saved overlap is emitted, then
        // cleared.
        if (sb >= lastSb) {
          for (int t = 0; t < 18; ++t) {
            o[t][sb] = prev[t];
            prev[t] = 0.0f;
          }
          continue;
        }
        const float* X = xr + sb * 18;
        float z[36];
        // The two lowest subbands of a mixed block use the normal long window.
        const int bt = (gi.windowSwitching && gi.mixed && sb < 2) ? 0 : gi.blockType;
        if (bt != 2) {
          // The 36-point IMDCT from an 18-point DCT-IV y: x[i] = y[i + 9] for i < 9,
          // -y[26 - i] for 9 <= i < 27, -y[i - 27] from there.
          alignas(16) float y[20] = {};
          for (int k = 0; k < 18; ++k) {
            const float c = X[k];
            const float* row = T.dct4[k];
            for (int j = 0; j < 20; ++j) y[j] += c * row[j];
          }
          // Windowed, overlapped with the previous granule's second half, second half kept.
          const float* win = T.window[bt];
          for (int t = 0; t < 9; ++t) o[t][sb] = y[t + 9] * win[t] + prev[t];
          for (int t = 9; t < 18; ++t) o[t][sb] = prev[t] - y[26 - t] * win[t];
          for (int t = 0; t < 9; ++t) prev[t] = -y[8 - t] * win[18 + t];
          for (int t = 9; t < 18; ++t) prev[t] = -y[t - 9] * win[18 + t];
          continue;
        } else {
          // A short block runs three 12-point IMDCTs, each windowed and placed 6 lines apart from
          // offset 6, so each overlaps half of its neighbour. The outer 6 lines at each end of the
          // 36 stay zero.
          std::memset(z, 0, sizeof z);
          for (int w = 0; w < 3; ++w) {
            float y[12] = {};
            for (int k = 0; k < 6; ++k) {
              const float c = X[3 * k + w];
              // Zero coefficients add nothing and are skipped.
              if (c == 0.0f) continue;
              const float* row = T.imdctShort[k];
              for (int t = 0; t < 12; ++t) y[t] += c * row[t];
            }
            for (int t = 0; t < 12; ++t) z[6 + 6 * w + t] += y[t] * T.window[2][t];
          }
        }
        // The first half plus the overlap is output; the second half becomes the new overlap.
        for (int t = 0; t < 18; ++t) {
          o[t][sb] = z[t] + prev[t];
          prev[t] = z[t + 18];
        }
      }
      // Negates the odd time samples of odd subbands, undoing the spectral mirroring of odd
      // polyphase subbands before synthesis.
      for (int sb = 1; sb < 32; sb += 2)
        for (int t = 1; t < 18; t += 2) o[t][sb] = -o[t][sb];
    }
  }
  return true;
}

}  // namespace vx::mpeg
