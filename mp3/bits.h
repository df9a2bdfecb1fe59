// Reads a byte buffer bit by bit, most significant bit first. The buffer must
// carry at least 8 readable bytes beyond the last bit a caller may ask for, so a
// peek never needs a bounds test; callers keep their position within their limit.
#pragma once
#include <cstddef>
#include <cstdint>

namespace mp3 {

struct BitReader {
  const uint8_t* data = nullptr;
  size_t pos = 0;  // in bits
};

// The next 32 bits, first bit in the most significant place.
inline uint32_t Peek32(const BitReader& r) {
  const uint8_t* p = r.data + (r.pos >> 3);
  uint64_t w = (uint64_t{p[0]} << 32) | (uint64_t{p[1]} << 24) | (uint64_t{p[2]} << 16) |
               (uint64_t{p[3]} << 8) | uint64_t{p[4]};
  return static_cast<uint32_t>(w >> (8 - (r.pos & 7)));
}

// Reads n bits (0 to 32) as an unsigned number.
inline uint32_t GetBits(BitReader& r, int n) {
  if (n == 0) return 0;
  uint32_t v = Peek32(r) >> (32 - n);
  r.pos += static_cast<size_t>(n);
  return v;
}

inline int GetInt(BitReader& r, int n) {
  return static_cast<int>(GetBits(r, n));
}

}  // namespace mp3
