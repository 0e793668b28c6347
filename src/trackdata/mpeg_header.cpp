// Frame headers, bit-rate texts, checksum, bit reading, file reading with sync search, output
// buffer and the tag boundaries of a stream.
#include <algorithm>
#include <bit>
#include <cstring>

#include "trackdata/mpeg_decoder.h"

namespace vx::mpeg {
namespace {

// Bit rates in kbit/s per version (0 = v2LSF, 1 = v1), layer (1..3) and index; 0 = free format,
// -1 = forbidden.
constexpr int kBitRates[2][3][16] = {
    {{0, 32, 48, 56, 64, 80, 96, 112, 128, 144, 160, 176, 192, 224, 256, -1},
     {0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160, -1},
     {0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160, -1}},
    {{0, 32, 64, 96, 128, 160, 192, 224, 256, 288, 320, 352, 384, 416, 448, -1},
     {0, 32, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, 384, -1},
     {0, 32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, -1}}};

constexpr int kSampleRates[3] = {44100, 48000, 32000};

const char* const kRateTexts[] = {
    "8 kbit/s",   "16 kbit/s",  "24 kbit/s",  "32 kbit/s",  "40 kbit/s",  "48 kbit/s",
    "56 kbit/s",  "64 kbit/s",  "80 kbit/s",  "96 kbit/s",  "112 kbit/s", "128 kbit/s",
    "144 kbit/s", "160 kbit/s", "176 kbit/s", "192 kbit/s", "224 kbit/s", "256 kbit/s",
    "288 kbit/s", "320 kbit/s", "352 kbit/s", "384 kbit/s", "416 kbit/s", "448 kbit/s"};

// Returns -1 for a layer or index out of range. Any version other than v1 reads the
// lower-sampling-frequency row.
int RateOf(TMpegVersion v, int layer, int index) {
  if (layer < 1 || layer > 3 || index < 0 || index > 15) return -1;
  return kBitRates[v == v1 ? 1 : 0][layer - 1][index];
}

}  // namespace

// Finds the text by parsing each entry's leading number with BitRateFromText and returning the
// first entry equal to the table rate. For example, v1 layer III index 9 is 128, which matches
// "128 kbit/s".
const char* BitRateText(TMpegVersion version, int layer, int index) {
  const int rate = RateOf(version, layer, index);
  if (rate == 0) return "free format";
  if (rate < 0) return "forbidden";
  for (const char* t : kRateTexts)
    if (BitRateFromText(t) == rate) return t;
  return "forbidden";
}

// Reads decimal digits up to the first space or the end of the text. Any other character before
// that, or no digit at all, gives 0, so "free format" yields 0.
int BitRateFromText(const char* text) {
  int value = 0;
  bool digits = false;
  for (const char* p = text; *p && *p != ' '; ++p) {
    if (*p < '0' || *p > '9') return 0;
    value = value * 10 + (*p - '0');
    digits = true;
  }
  return digits ? value : 0;
}

bool THeader::IsFirstCandidate(uint32_t w) {
  if ((w & 0xFFF00000u) != 0xFFF00000u) return false;
  const int layerBits = (w >> 17) & 3;  // 3 = I, 2 = II, 1 = III
  const int rate = (w >> 12) & 15;
  const int freq = (w >> 10) & 3;
  return freq < 3 && (layerBits == 1 || layerBits == 2) && rate != 0 && rate != 15;
}

// Rejects a word without sync, with layer bits 0, a rate index of 0 or 15, or frequency index 3,
// and leaves the fields unchanged. On success every field is decoded from the word.
bool THeader::Parse(uint32_t w) {
  if ((w & 0xFFF00000u) != 0xFFF00000u) return false;
  const int layerBits = (w >> 17) & 3;
  const int rate = (w >> 12) & 15;
  const int freq = (w >> 10) & 3;
  if (layerBits == 0 || rate == 0 || rate == 15 || freq == 3) return false;
  word = w;
  version = (w >> 19) & 1 ? v1 : v2LSF;
  // Layer bits 3, 2 and 1 map to layers 1, 2 and 3.
  layer = 4 - layerBits;
  // A protection bit of 0 means a 16-bit checksum follows the header.
  hasCrc = ((w >> 16) & 1) == 0;
  bitRateIndex = rate;
  sampleFreqIndex = freq;
  padding = (w >> 9) & 1;
  privateBit = (w >> 8) & 1;
  mode = static_cast<TSampleMode>((w >> 6) & 3);
  modeExtension = (w >> 4) & 3;
  copyright = (w >> 3) & 1;
  original = (w >> 2) & 1;
  emphasis = w & 3;
  return true;
}

int THeader::BitRate() const {
  return std::max(0, RateOf(version, layer, bitRateIndex));
}
int THeader::SampleRate() const {
  return kSampleRates[sampleFreqIndex];
}
int THeader::PlaybackRate() const {
  // The lower-sampling-frequency version halves the table rate; for example, index 0 gives 22050
  // Hz.
  return version == v1 ? SampleRate() : SampleRate() / 2;
}

int THeader::FrameSizeNoPadding() const {
  const int rate = BitRate() * 1000;
  const int fs = PlaybackRate();
  if (layer == 1) return (12 * rate / fs) * 4;
  if (layer == 3 && version == v2LSF) return 72 * rate / fs;
  return 144 * rate / fs;
}

int THeader::FrameSize() const {
  return FrameSizeNoPadding() + (layer == 1 ? 4 * padding : padding);
}

int THeader::SamplesPerFrame() const {
  if (layer == 1) return 384;
  if (layer == 3 && version == v2LSF) return 576;
  return 1152;
}

double THeader::FrameMs() const {
  return SamplesPerFrame() * 1000.0 / PlaybackRate();
}

// Bytes of layer III side information that follow the header and checksum.
int THeader::SideInfoSize() const {
  if (version == v1) return mode == smSingleChannel ? 17 : 32;
  return mode == smSingleChannel ? 9 : 17;
}

int THeader::Bound(int sblimit) const {
  if (mode != smJointStereo) return sblimit;
  const int b = (layer == 1 || layer == 2) ? 4 * (modeExtension + 1) : sblimit;
  return std::min(b, sblimit);
}

// Feeds bits most significant first, shifting the register left and XOR-ing 0x8005 whenever the
// shifted-out top bit differs from the input bit.
void TCrc16::AddBits(uint32_t value, int bits) {
  for (int i = bits - 1; i >= 0; --i) {
    const bool top = (crc_ & 0x8000) != 0;
    const bool bit = ((value >> i) & 1) != 0;
    crc_ = static_cast<uint16_t>(crc_ << 1);
    if (top != bit) crc_ ^= 0x8005;
  }
}

// Reads up to 32 bits, most significant first. The fast path needs a whole 8-byte word inside the
// data; it puts the word in big-endian order, drops the pos_ & 7 bits already used and keeps the
// top bits. For example, at pos_ 13 a 5-bit read takes the last three bits of byte 1 and the first
// two of byte 2.
uint32_t TBitReader::Get(int bits) {
  // Returning early for zero bits also avoids shifting the 64-bit word by 64, which C++ leaves
  // undefined.
  if (bits <= 0) return 0;
  const int64_t byte = pos_ >> 3;
  if (pos_ + bits <= bitEnd_ && byte + 8 <= (bitEnd_ >> 3)) {
    uint64_t w;
    std::memcpy(&w, data_ + byte, 8);
    if constexpr (std::endian::native == std::endian::little) w = __builtin_bswap64(w);
    const uint32_t v = static_cast<uint32_t>((w << (pos_ & 7)) >> (64 - bits));
    pos_ += bits;
    return v;
  }
  // Near the end: bit by bit, zeros past the end.
  uint32_t value = 0;
  for (int i = 0; i < bits; ++i, ++pos_) {
    uint32_t bit = 0;
    if (pos_ < bitEnd_) bit = (data_[pos_ >> 3] >> (7 - (pos_ & 7))) & 1;
    value = (value << 1) | bit;
  }
  return value;
}

// Copies whole 16-bit samples only, so an odd byte count leaves its last byte unused. The result
// is the even number of bytes written, little-endian on either host byte order.
int TBuffer::Take(uint8_t* dest, int bytes) {
  const int n = std::min(bytes / 2, count_ - readPos_);
  if (n <= 0) return 0;
  if constexpr (std::endian::native == std::endian::little) {
    std::memcpy(dest, samples_.data() + readPos_, size_t(n) * 2);
  } else {
    for (int i = 0; i < n; ++i) {
      const auto v = static_cast<uint16_t>(samples_[readPos_ + i]);
      dest[2 * i] = static_cast<uint8_t>(v & 0xFF);
      dest[2 * i + 1] = static_cast<uint8_t>(v >> 8);
    }
  }
  readPos_ += n;
  return n * 2;
}

// Gives the size of an ID3v2 tag including its 10-byte header and the optional 10-byte footer
// (flag 0x10 of byte 5), or 0 when the bytes are no such tag. The size is four 7-bit bytes, so any
// size byte with its top bit set rejects the tag. For example, size bytes 00 00 02 01 give 2 × 128
// + 1 = 257, and 267 in all.
int64_t Id3v2Size(const uint8_t* head, int headBytes) {
  if (headBytes < 10 || std::memcmp(head, "ID3", 3) != 0) return 0;
  if (head[3] == 0xFF || head[4] == 0xFF) return 0;
  int64_t size = 0;
  for (int i = 6; i < 10; ++i) {
    if (head[i] & 0x80) return 0;
    size = (size << 7) | head[i];
  }
  const bool footer = (head[5] & 0x10) != 0;
  return 10 + size + (footer ? 10 : 0);
}

// Checks each known trailer's magic at its distance from the end, longest first, and returns that
// length or 0. At most one trailer is recognised.
int TrailerSize(const uint8_t* tail, int tailBytes) {
  // `tail` holds the last tailBytes bytes of the file.
  auto at = [&](int fromEnd, const char* magic) {
    const int n = static_cast<int>(std::strlen(magic));
    return tailBytes >= fromEnd && std::memcmp(tail + tailBytes - fromEnd, magic, n) == 0;
  };
  if (at(1155, "VXSTG0")) return 1155;
  if (at(195, "VXTAG0")) return 195;
  if (at(128, "TAG")) return 128;
  return 0;
}

TBitStream::~TBitStream() {
  Close();
}

// Throws when the file cannot be opened. It then skips up to four leading ID3v2 tags and trims one
// trailer, so streamStart_..streamEnd_ spans only the frame data, and pos_ starts at streamStart_.
void TBitStream::Open(const std::string& fileName, TrailingHeaderProc trailing) {
  Close();
  file_ = std::fopen(fileName.c_str(), "rb");
  if (!file_) throw EMMMpegError("Datei " + fileName + " konnte nicht geöffnet werden");
  trailing_ = std::move(trailing);
  std::fseek(file_, 0, SEEK_END);
  fileSize_ = std::max<int64_t>(0, ftello(file_));
  buf_.assign(65536 + 8, 0);
  bufStart_ = 0;
  bufBytes_ = 0;

  // Leading ID3v2 tags (a file may carry more than one in a row).
  streamStart_ = 0;
  for (int i = 0; i < 4; ++i) {
    uint8_t head[10] = {};
    std::fseek(file_, static_cast<long>(streamStart_), SEEK_SET);
    const int n = static_cast<int>(std::fread(head, 1, sizeof head, file_));
    const int64_t tag = Id3v2Size(head, n);
    // A tag that claims more bytes than the file holds ends the skipping, and its bytes are left
    // to the frame search.
    if (tag <= 0 || streamStart_ + tag > fileSize_) break;
    streamStart_ += tag;
  }
  streamEnd_ = fileSize_;
  // The tail is taken only from after the leading tags, so on a short file the trailer check never
  // looks into an ID3v2 tag.
  const int tailBytes = static_cast<int>(std::min<int64_t>(1155, fileSize_ - streamStart_));
  if (tailBytes > 0) {
    std::vector<uint8_t> tail(static_cast<size_t>(tailBytes));
    std::fseek(file_, static_cast<long>(fileSize_ - tailBytes), SEEK_SET);
    if (std::fread(tail.data(), 1, tail.size(), file_) == tail.size())
      streamEnd_ -= TrailerSize(tail.data(), tailBytes);
  }
  pos_ = streamStart_;
}

void TBitStream::Close() {
  if (file_) std::fclose(file_);
  file_ = nullptr;
  trailing_ = nullptr;
  fileSize_ = streamStart_ = streamEnd_ = pos_ = 0;
  bufBytes_ = 0;
}

// Makes bytes pos..pos+bytes available in buf_. When they are not already there, it reads a new
// block of up to 65536 bytes from pos, never past streamEnd_, and hands that block to the trailing
// callback. Returns false when the range leaves the stream or the read comes up short.
bool TBitStream::Fill(int64_t pos, int bytes) {
  if (!file_ || pos < 0 || pos + bytes > streamEnd_) return false;
  if (pos >= bufStart_ && pos + bytes <= bufStart_ + bufBytes_) return true;
  const int64_t want = std::min<int64_t>(65536, streamEnd_ - pos);
  if (fseeko(file_, pos, SEEK_SET) != 0) return false;
  const size_t n = std::fread(buf_.data(), 1, static_cast<size_t>(want), file_);
  bufStart_ = pos;
  bufBytes_ = static_cast<int>(n);
  if (trailing_ && n > 0) trailing_(buf_.data(), bufBytes_);
  return pos + bytes <= bufStart_ + bufBytes_;
}

// Assembles four bytes big-endian, the order in which header words are parsed and compared.
bool TBitStream::Word(int64_t pos, uint32_t& word) {
  if (!Fill(pos, 4)) return false;
  const uint8_t* p = buf_.data() + (pos - bufStart_);
  word = (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | p[3];
  return true;
}

// A header found by searching is trusted only when the next frame also starts with a header
// of the same stream, or when its frame ends exactly at the end of the stream.
bool TBitStream::IsNextOf(const THeader& first, int64_t pos, const THeader& h) {
  // The frame length comes from the candidate h, while the stream identity checked in the next
  // header comes from first.
  const int64_t next = pos + h.FrameSize();
  if (next == streamEnd_) return true;
  uint32_t w = 0;
  if (!Word(next, w)) return false;
  THeader n;
  return THeader::SameStream(first.word, w) && n.Parse(w);
}

// Scans the first 4096 byte positions after the leading tags. A candidate confirmed by IsNextOf
// wins at once; otherwise the first unconfirmed candidate is used, so a one-frame stream or one
// with a damaged second header still starts. On success pos_ points at the header, not past it.
bool TBitStream::FindFirstHeader(THeader& header) {
  int64_t fallback = -1;
  for (int tries = 0; tries < 4096; ++tries) {
    const int64_t pos = streamStart_ + tries;
    uint32_t w = 0;
    if (!Word(pos, w)) break;
    if (!THeader::IsFirstCandidate(w)) continue;
    THeader h;
    h.Parse(w);
    if (IsNextOf(h, pos, h)) {
      header = h;
      pos_ = pos;
      return true;
    }
    if (fallback < 0) fallback = pos;
  }
  if (fallback < 0) return false;
  uint32_t w = 0;
  Word(fallback, w);
  header.Parse(w);
  pos_ = fallback;
  return true;
}

// Leaves pos_ alone when the header there belongs to the stream; ReadFrame then moves past it. On
// lost sync it scans up to 65535 bytes ahead and moves pos_ only to a confirmed header, so pos_
// stays put when nothing is found.
bool TBitStream::ReadHeader(const THeader& first, THeader& header) {
  uint32_t w = 0;
  if (!Word(pos_, w)) return false;
  if (THeader::SameStream(first.word, w)) return header.Parse(w);
  // Lost sync: search forward for the next frame of this stream.
  constexpr int kSearchLimit = 65536;
  for (int i = 1; i < kSearchLimit; ++i) {
    const int64_t pos = pos_ + i;
    if (!Word(pos, w)) return false;
    if (!THeader::SameStream(first.word, w)) continue;
    THeader h;
    if (!h.Parse(w) || !IsNextOf(first, pos, h)) continue;
    pos_ = pos;
    header = h;
    return true;
  }
  return false;
}

// Copies the whole frame, header included, so frame must hold kMaxFrameBytes. A size below 4 or
// above that bound fails without moving pos_.
bool TBitStream::ReadFrame(const THeader& header, uint8_t* frame) {
  const int size = header.FrameSize();
  if (size < 4 || size > kMaxFrameBytes || !Fill(pos_, size)) return false;
  std::memcpy(frame, buf_.data() + (pos_ - bufStart_), static_cast<size_t>(size));
  pos_ += size;
  return true;
}

}  // namespace vx::mpeg
