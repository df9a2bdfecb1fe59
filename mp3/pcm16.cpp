// Output conversion to 16-bit samples, in one pass: a float add rounds to
// nearest, integer operations saturate (the board's processor has an instruction
// for that) and each sample is stored whole.
#include <bit>
#include <cstdint>
#include <cstring>

#include "mp3/frame.h"

namespace mp3 {
namespace {
// Added to a value below 2^22 in magnitude, 1.5 * 2^23 leaves it rounded to an
// integer in the low bits of the sum's mantissa.
constexpr float kRound = 12582912.0f;
constexpr int32_t kRoundBits = 0x4b400000;
}  // namespace

void ToS16le(const float* pcm, size_t n, uint8_t* out) {
  for (size_t i = 0; i < n; ++i) {
    const float sum = pcm[i] * 32768.0f + kRound;
    // Sums of larger values have larger bit patterns; a negative sum (a value
    // far below -2^22) counts as 0, which saturates low as well.
    int32_t bits = std::bit_cast<int32_t>(sum);
    bits = bits < 0 ? 0 : bits;
    int32_t v = bits - kRoundBits;
    v = v < -32768 ? -32768 : v > 32767 ? 32767 : v;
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
