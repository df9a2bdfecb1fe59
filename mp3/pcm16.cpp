// Output conversion to 16-bit samples, in one pass: a float add rounds to
// nearest, integer operations saturate (the board's processor has an instruction
// for that) and each sample is stored whole.
#include <cstdint>
#include <cstring>

#include "base/processor.h"
#include "mp3/frame.h"
#include "mp3/pcm16.h"

namespace mp3 {

// The board's loop below does as ToS16 in other instructions.
void ToS16le(const float* pcm, std::size_t n, std::uint8_t* out) {
  std::size_t i = 0;
#if CARDPLAY_PATH_ARMV6_VFP
  // Eight samples a step, in ten instructions for two: a block load, the add,
  // two to core registers at once, a saturating subtract (a negative sum stays
  // negative), the 16-bit saturate, and two samples packed into one store.
  const float* p = pcm;
  std::uint8_t* o = out;
  for (; i + 8 <= n; i += 8) {
    std::uint32_t r0, r1, r2, r3, r4, r5, r6, r7;
    asm("vldmia %[p]!, {s8-s15}\n\t"
        "vadd.f32 s8, s8, %[k]\n\tvadd.f32 s9, s9, %[k]\n\t"
        "vadd.f32 s10, s10, %[k]\n\tvadd.f32 s11, s11, %[k]\n\t"
        "vadd.f32 s12, s12, %[k]\n\tvadd.f32 s13, s13, %[k]\n\t"
        "vadd.f32 s14, s14, %[k]\n\tvadd.f32 s15, s15, %[k]\n\t"
        "vmov %[r0], %[r1], s8, s9\n\tvmov %[r2], %[r3], s10, s11\n\t"
        "vmov %[r4], %[r5], s12, s13\n\tvmov %[r6], %[r7], s14, s15\n\t"
        "qsub %[r0], %[r0], %[b]\n\tqsub %[r1], %[r1], %[b]\n\t"
        "qsub %[r2], %[r2], %[b]\n\tqsub %[r3], %[r3], %[b]\n\t"
        "qsub %[r4], %[r4], %[b]\n\tqsub %[r5], %[r5], %[b]\n\t"
        "qsub %[r6], %[r6], %[b]\n\tqsub %[r7], %[r7], %[b]\n\t"
        "ssat %[r0], #16, %[r0]\n\tssat %[r1], #16, %[r1]\n\t"
        "ssat %[r2], #16, %[r2]\n\tssat %[r3], #16, %[r3]\n\t"
        "ssat %[r4], #16, %[r4]\n\tssat %[r5], #16, %[r5]\n\t"
        "ssat %[r6], #16, %[r6]\n\tssat %[r7], #16, %[r7]\n\t"
        "pkhbt %[r0], %[r0], %[r1], lsl #16\n\tpkhbt %[r2], %[r2], %[r3], lsl #16\n\t"
        "pkhbt %[r4], %[r4], %[r5], lsl #16\n\tpkhbt %[r6], %[r6], %[r7], lsl #16\n\t"
        "str %[r0], [%[o]], #4\n\tstr %[r2], [%[o]], #4\n\t"
        "str %[r4], [%[o]], #4\n\tstr %[r6], [%[o]], #4"
        : [p] "+r"(p), [o] "+r"(o), [r0] "=&r"(r0), [r1] "=&r"(r1), [r2] "=&r"(r2), [r3] "=&r"(r3),
          [r4] "=&r"(r4), [r5] "=&r"(r5), [r6] "=&r"(r6), [r7] "=&r"(r7),
          "=m"(*reinterpret_cast<std::uint8_t(*)[16]>(o))
        : [k] "t"(kRound), [b] "r"(kRoundBits), "m"(*reinterpret_cast<const float(*)[8]>(p))
        : "s8", "s9", "s10", "s11", "s12", "s13", "s14", "s15");
  }
#elif CARDPLAY_PATH_X86_SSE2 || CARDPLAY_PATH_ARM64_SIMD
  for (; i + 8 <= n; i += 8) PutS16leLanes(out + 2 * i, LoadLanes(pcm + i), LoadLanes(pcm + i + 4));
#endif
#pragma GCC unroll 4
  for (; i < n; ++i) PutS16le(out + 2 * i, pcm[i]);
}

}  // namespace mp3
