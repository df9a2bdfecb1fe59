// Output conversion to 16-bit samples, in one pass: a float add rounds to
// nearest, integer operations saturate (the board's processor has an instruction
// for that) and each sample is stored whole.
#include <bit>
#include <cstdint>
#include <cstring>

#include "mp3/frame.h"

#if defined(__ARM_FEATURE_SAT)
#include <arm_acle.h>
#endif

namespace mp3 {
namespace {
// Added to a sample below 128 in magnitude, 1.5 * 2^8 leaves it rounded to a
// multiple of 2^-15 (the float's step between 256 and 512), which is the 16-bit
// value in the low bits of the sum's mantissa: the same rounding as adding
// 1.5 * 2^23 to the sample times 2^15, without the multiply.
constexpr float kRound = 384.0f;
constexpr int32_t kRoundBits = 0x43c00000;
}  // namespace

void ToS16le(const float* pcm, size_t n, uint8_t* out) {
#pragma GCC unroll 4
  for (size_t i = 0; i < n; ++i) {
    const float sum = pcm[i] + kRound;
    // Sums of larger values have larger bit patterns; a negative sum (a sample
    // below -384) counts as 0, which saturates low as well.
    int32_t bits = std::bit_cast<int32_t>(sum);
    bits = bits < 0 ? 0 : bits;
    int32_t v = bits - kRoundBits;
#if defined(__ARM_FEATURE_SAT)
    v = __ssat(v, 16);
#else
    v = v > 32767 ? 32767 : v < -32768 ? -32768 : v;
#endif
    const auto s = static_cast<uint16_t>(v);
    if constexpr (std::endian::native == std::endian::little) {
      std::memcpy(out + 2 * i, &s, 2);
    } else {
      out[2 * i] = static_cast<uint8_t>(s & 0xff);
      out[2 * i + 1] = static_cast<uint8_t>(s >> 8);
    }
  }
}

}  // namespace mp3
