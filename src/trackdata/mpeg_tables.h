// Fixed tables of MPEG audio decoding that are data rather than code: the layer III Huffman
// codes and the synthesis window. Taken from the standard's tables; built into lookup
// structures by the layer III decoder at first use.
#pragma once

#include <cstdint>

namespace vx::mpeg {

struct HuffCode {
  uint32_t code;   // right-aligned code word
  uint8_t length;  // bits of the code word, without sign or escape bits
};

// One of the 32 big-value tables: `dim` x `dim` codes indexed x * dim + y, escape bits for
// value 15 (`linbits`). Tables 0, 4 and 14 have no codes.
struct HuffTableDesc {
  const HuffCode* codes;
  int dim;
  int linbits;
};

extern const HuffTableDesc kHuffTables[32];
// Count1 tables A and B, 16 codes indexed v * 8 + w * 4 + x * 2 + y.
extern const HuffCode* const kQuadTables[2];
// Synthesis window D[0..256] in units of 2^-16; D[512 - i] = -D[i] unless i is a multiple of 64,
// where D[512 - i] = D[i].
extern const int32_t kSynthWindowHalf[257];

}  // namespace vx::mpeg
