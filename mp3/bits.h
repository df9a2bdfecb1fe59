// Reads a byte buffer bit by bit, most significant bit first. The buffer must
// carry at least 8 readable bytes beyond the last bit a caller may ask for, so a
// peek never needs a bounds test; callers keep their position within their limit.
#pragma once
#include <cstddef>
#include <cstdint>
#include <cstring>

namespace mp3 {

struct BitReader {
  const std::uint8_t* data = nullptr;
  std::size_t pos = 0;  // in bits
};

// The 32 bits from bit pos on, the first in the most significant place: one
// word load, of which the first 25 bits at least are the buffer's.
inline std::uint32_t PeekAt(const std::uint8_t* data, std::size_t pos) {
  std::uint32_t w;
  std::memcpy(&w, data + (pos >> 3), 4);
#if __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
  w = __builtin_bswap32(w);
#endif
  return w << (pos & 7);
}

// Reads n bits (0 to 25) as an unsigned number.
inline std::uint32_t GetBits(BitReader& r, int n) {
  if (n == 0) return 0;
  const std::uint32_t v = PeekAt(r.data, r.pos) >> (32 - n);
  r.pos += static_cast<std::size_t>(n);
  return v;
}

inline int GetInt(BitReader& r, int n) {
  return static_cast<int>(GetBits(r, n));
}

}  // namespace mp3
