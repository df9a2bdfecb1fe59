// Constant Huffman code tables of Layer III, as transcribed data.
#pragma once
#include <cstdint>

namespace mp3 {

struct HuffCode {
  uint8_t length;
  uint16_t code;
};

// One pair table: its codes, how many, the values per coordinate (x and y run
// from 0 to size - 1) and the escape bits added to a value of 15.
struct PairTable {
  const HuffCode* codes;
  int count;
  int size;
  int linbits;
};

extern const PairTable kPairTables[32];
extern const HuffCode* const kQuadTables[2];  // count1 tables A and B, 16 codes each

}  // namespace mp3
