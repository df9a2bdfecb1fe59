// Rounding of one sample to 16 bits, shared by the output conversion and the
// synthesis, which on the board writes 16-bit samples itself.
#pragma once
#include <bit>
#include <cstdint>
#include <cstring>

#include "base/processor.h"

#if CARDPLAY_PATH_ARMV6_VFP
#include <arm_acle.h>
#endif

namespace mp3 {

// Added to a sample below 128 in magnitude, 1.5 * 2^8 leaves it rounded to a
// multiple of 2^-15 (the float's step between 256 and 512), which is the 16-bit
// value in the low bits of the sum's mantissa: the same rounding as adding
// 1.5 * 2^23 to the sample times 2^15, without the multiply.
inline constexpr float kRound = 384.0f;
inline constexpr std::int32_t kRoundBits = 0x43c00000;

// One sample. Negative sums (a sample below -384) have the sign bit set and
// saturate low; the others' bit patterns grow with the sum. Where the processor
// has saturating arithmetic, a saturating subtract (a negative sum stays
// negative) and the 16-bit saturate do the same in two instructions.
inline std::uint16_t ToS16(float x) {
  const std::int32_t bits = std::bit_cast<std::int32_t>(x + kRound);
#if CARDPLAY_PATH_ARMV6_VFP
  return static_cast<std::uint16_t>(__ssat(__qsub(bits, kRoundBits), 16));
#endif
  std::int32_t v = (bits < 0 ? 0 : bits) - kRoundBits;
  v = v > 32767 ? 32767 : v < -32768 ? -32768 : v;
  return static_cast<std::uint16_t>(v);
}

// One sample as two bytes, little-endian.
inline void PutS16le(std::uint8_t* at, float x) {
  const std::uint16_t s = ToS16(x);
  if constexpr (std::endian::native == std::endian::little) {
    std::memcpy(at, &s, 2);
  } else {
    at[0] = static_cast<std::uint8_t>(s & 0xff);
    at[1] = static_cast<std::uint8_t>(s >> 8);
  }
}

}  // namespace mp3
