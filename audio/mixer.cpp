// Mixing arithmetic: 16-bit PCM to float, scaled, into a period; the board's loop in ARM code.
#include "audio/mixer.h"

#include <algorithm>
#include <bit>
#include <cstdint>
#include <cstring>

#include "base/processor.h"

namespace audio {

namespace {

static_assert(std::endian::native == std::endian::little, "samples are loaded as they lie");

// The float whose bits are 0x43C00000 + s is 384 + s / 32768 for every 16-bit s: the
// binade [256, 512) steps by 2^-15. Less 384 it is s / 32768 exactly, so one rounding
// remains, that of the volume's multiplication: the bits of s / 32768.0f * volume for
// every volume, without a conversion instruction (VFPv2 has none with a scale).
constexpr std::uint32_t kBias = 0x43C00000;
constexpr float kBiasValue = 384.0f;

inline float Low(std::uint32_t w) {
  return std::bit_cast<float>(kBias + static_cast<std::uint32_t>(static_cast<std::int16_t>(w))) -
         kBiasValue;
}

template <bool add, bool scale>
inline void Put(float* out, float x, float volume) {
  if constexpr (scale) x *= volume;
  if constexpr (add) {
    *out += x;
  } else {
    *out = x;
  }
}

// One sample a step: the portable loop, and the rest of a block loop.
template <bool add, bool scale>
void Loop(float* out, const unsigned char* pcm, std::size_t count, float volume) {
  for (std::size_t i = 0; i < count; ++i) {
    std::uint16_t s;
    std::memcpy(&s, pcm + 2 * i, sizeof s);
    Put<add, scale>(out + i, Low(s), volume);
  }
}

#if CARDPLAY_PATH_ARMV6_VFP
#define CARDPLAY_MIX_ASM 1
// ARM state with VFP (the board's ARMv6, VFPv2, no NEON), eight samples a step,
// blocks times: one load multiple for four words, a sign-extending add (sxtah) that
// puts the bias on each half in one instruction, two samples to each move into VFP
// registers, and one store multiple, about three instructions a sample at volume 1.
// The arithmetic is Low's, on the low and the high half of each word. pcm is 4-byte aligned.
#define CARDPLAY_MIX_LOAD              \
  "1:\n\t"                             \
  "ldm %[src]!, {r4, r5, r6, r7}\n\t"  \
  "sxtah r8, %[bias], r4\n\t"          \
  "sxtah r4, %[bias], r4, ror #16\n\t" \
  "vmov s16, s17, r8, r4\n\t"          \
  "sxtah r8, %[bias], r5\n\t"          \
  "sxtah r5, %[bias], r5, ror #16\n\t" \
  "vmov s18, s19, r8, r5\n\t"          \
  "sxtah r8, %[bias], r6\n\t"          \
  "sxtah r6, %[bias], r6, ror #16\n\t" \
  "vmov s20, s21, r8, r6\n\t"          \
  "sxtah r8, %[bias], r7\n\t"          \
  "sxtah r7, %[bias], r7, ror #16\n\t" \
  "vmov s22, s23, r8, r7\n\t"          \
  "vsub.f32 s16, s16, %[k]\n\t"        \
  "vsub.f32 s17, s17, %[k]\n\t"        \
  "vsub.f32 s18, s18, %[k]\n\t"        \
  "vsub.f32 s19, s19, %[k]\n\t"        \
  "vsub.f32 s20, s20, %[k]\n\t"        \
  "vsub.f32 s21, s21, %[k]\n\t"        \
  "vsub.f32 s22, s22, %[k]\n\t"        \
  "vsub.f32 s23, s23, %[k]\n\t"
#define CARDPLAY_MIX_SCALE        \
  "vmul.f32 s16, s16, %[vol]\n\t" \
  "vmul.f32 s17, s17, %[vol]\n\t" \
  "vmul.f32 s18, s18, %[vol]\n\t" \
  "vmul.f32 s19, s19, %[vol]\n\t" \
  "vmul.f32 s20, s20, %[vol]\n\t" \
  "vmul.f32 s21, s21, %[vol]\n\t" \
  "vmul.f32 s22, s22, %[vol]\n\t" \
  "vmul.f32 s23, s23, %[vol]\n\t"
#define CARDPLAY_MIX_ADD         \
  "vldmia %[dst], {s24-s31}\n\t" \
  "vadd.f32 s16, s24, s16\n\t"   \
  "vadd.f32 s17, s25, s17\n\t"   \
  "vadd.f32 s18, s26, s18\n\t"   \
  "vadd.f32 s19, s27, s19\n\t"   \
  "vadd.f32 s20, s28, s20\n\t"   \
  "vadd.f32 s21, s29, s21\n\t"   \
  "vadd.f32 s22, s30, s22\n\t"   \
  "vadd.f32 s23, s31, s23\n\t"
#define CARDPLAY_MIX_STORE        \
  "vstmia %[dst]!, {s16-s23}\n\t" \
  "subs %[n], %[n], #1\n\t"       \
  "bne 1b\n\t"
#define CARDPLAY_MIX_OPERANDS                                                      \
  : [src] "+r"(pcm), [dst] "+r"(out), [n] "+r"(blocks)                              \
  : [bias] "r"(kBias), [k] "t"(kBiasValue), [vol] "t"(volume)                       \
  : "r4", "r5", "r6", "r7", "r8", "s16", "s17", "s18", "s19", "s20", "s21", "s22", \
    "s23", "s24", "s25", "s26", "s27", "s28", "s29", "s30", "s31", "cc", "memory"

template <bool add, bool scale>
void Blocks(float* out, const unsigned char* pcm, std::size_t blocks, float volume) {
  if (blocks == 0) return;
  if constexpr (add && scale) {
    asm volatile(CARDPLAY_MIX_LOAD CARDPLAY_MIX_SCALE CARDPLAY_MIX_ADD CARDPLAY_MIX_STORE
                     CARDPLAY_MIX_OPERANDS);
  } else if constexpr (add) {
    asm volatile(CARDPLAY_MIX_LOAD CARDPLAY_MIX_ADD CARDPLAY_MIX_STORE CARDPLAY_MIX_OPERANDS);
  } else if constexpr (scale) {
    asm volatile(CARDPLAY_MIX_LOAD CARDPLAY_MIX_SCALE CARDPLAY_MIX_STORE CARDPLAY_MIX_OPERANDS);
  } else {
    asm volatile(CARDPLAY_MIX_LOAD CARDPLAY_MIX_STORE CARDPLAY_MIX_OPERANDS);
  }
}
#endif

template <bool add, bool scale>
void Run(float* out, const unsigned char* pcm, std::size_t count, float volume) {
#ifdef CARDPLAY_MIX_ASM
  if (reinterpret_cast<std::uintptr_t>(pcm) % 4 == 0) {
    std::size_t blocks = count / 8;
    Blocks<add, scale>(out, pcm, blocks, volume);
    out += 8 * blocks;
    pcm += 16 * blocks;
    count -= 8 * blocks;
  }
#endif
  Loop<add, scale>(out, pcm, count, volume);
}

template <bool add>
void Scale(float* out, const unsigned char* pcm, std::size_t count, float volume) {
  if (volume == 1.0f) {
    Run<add, false>(out, pcm, count, volume);
  } else {
    Run<add, true>(out, pcm, count, volume);
  }
}

// A product can be -0.0 (a zero sample at a negative volume, a negative one at
// +0.0, one that underflows), where zeros plus it give +0.0. Above this volume
// every product is a non-zero number or +0.0 from a zero sample, so writing it
// gives the sum's bits.
constexpr float kSignedZeroBelow = 0x1p-100f;
}  // namespace

void MixInto(float* out, const unsigned char* pcm, std::size_t count, float volume) {
  Scale<true>(out, pcm, count, volume);
}

void CopyInto(float* out, const unsigned char* pcm, std::size_t count, float volume) {
  if (volume > kSignedZeroBelow) {
    Scale<false>(out, pcm, count, volume);
    return;
  }
  std::fill(out, out + count, 0.0f);
  Scale<true>(out, pcm, count, volume);
}

}  // namespace audio
