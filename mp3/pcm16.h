// Rounding of one sample to 16 bits, shared by the output conversion and the
// synthesis, which on the board writes 16-bit samples itself.
#pragma once
#include <bit>
#include <cstdint>
#include <cstring>

#include "base/processor.h"

#include "mp3/lanes.h"

#if CARDPLAY_PATH_ARMV6_VFP
#include <arm_acle.h>
#elif CARDPLAY_PATH_X86_SSE2
#include <emmintrin.h>
#elif CARDPLAY_PATH_ARM64_SIMD
#include <arm_neon.h>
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
// The sample from the bits of the sum.
inline std::uint16_t S16OfRounded(std::int32_t bits) {
#if CARDPLAY_PATH_ARMV6_VFP
  return static_cast<std::uint16_t>(__ssat(__qsub(bits, kRoundBits), 16));
#endif
  std::int32_t v = (bits < 0 ? 0 : bits) - kRoundBits;
  v = v > 32767 ? 32767 : v < -32768 ? -32768 : v;
  return static_cast<std::uint16_t>(v);
}
inline std::uint16_t ToS16(float x) {
  return S16OfRounded(std::bit_cast<std::int32_t>(x + kRound));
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

#if CARDPLAY_PATH_X86_SSE2
// Eight samples, lo then hi, as PutS16le makes them: the add, negative sums to
// zero, and the saturation by the packing of 32-bit lanes into 16-bit ones.
inline void PutS16leLanes(std::uint8_t* at, Lanes lo, Lanes hi) {
  const __m128 round = _mm_set1_ps(kRound);
  const __m128i roundBits = _mm_set1_epi32(kRoundBits);
  __m128i a = _mm_castps_si128(_mm_add_ps(std::bit_cast<__m128>(lo), round));
  __m128i b = _mm_castps_si128(_mm_add_ps(std::bit_cast<__m128>(hi), round));
  a = _mm_sub_epi32(_mm_andnot_si128(_mm_srai_epi32(a, 31), a), roundBits);
  b = _mm_sub_epi32(_mm_andnot_si128(_mm_srai_epi32(b, 31), b), roundBits);
  _mm_storeu_si128(reinterpret_cast<__m128i*>(at), _mm_packs_epi32(a, b));
}
#elif CARDPLAY_PATH_ARM64_SIMD
// The same with AdvSIMD: negative sums to zero by a signed maximum, and the
// saturation by the narrowing.
inline void PutS16leLanes(std::uint8_t* at, Lanes lo, Lanes hi) {
  const float32x4_t round = vdupq_n_f32(kRound);
  const int32x4_t roundBits = vdupq_n_s32(kRoundBits), zero = vdupq_n_s32(0);
  int32x4_t a = vreinterpretq_s32_f32(vaddq_f32(std::bit_cast<float32x4_t>(lo), round));
  int32x4_t b = vreinterpretq_s32_f32(vaddq_f32(std::bit_cast<float32x4_t>(hi), round));
  a = vsubq_s32(vmaxq_s32(a, zero), roundBits);
  b = vsubq_s32(vmaxq_s32(b, zero), roundBits);
  vst1q_s16(reinterpret_cast<std::int16_t*>(at), vqmovn_high_s32(vqmovn_s32(a), b));
}
#else
// Lane by lane where the lanes are no registers (the vector code is built there,
// not run).
inline void PutS16leLanes(std::uint8_t* at, Lanes lo, Lanes hi) {
  for (int i = 0; i < 4; ++i) {
    PutS16le(at + 2 * i, lo[i]);
    PutS16le(at + 8 + 2 * i, hi[i]);
  }
}
#endif

}  // namespace mp3
