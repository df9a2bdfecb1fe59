// The processor path every stage takes, chosen here once for the whole build:
// the board's ARMv6 with VFP (block loads and saturating integer instructions in
// inline assembly), x86-64 with SSE2 and arm64 with AdvSIMD (four float lanes of
// the compiler's vector extension, SSE2 intrinsics where a stage has them), or
// the portable C++ that every other processor runs. All give the same bits; the
// portable path is the reference, and CARDPLAY_PORTABLE (the CMake option of that
// name) makes every processor take it.
//
// Each CARDPLAY_PATH_* macro is 1 for the path taken and 0 for the others, for
// code that only compiles on its own processor (#if); kPath is the same choice
// for if constexpr.
#pragma once

#if defined(CARDPLAY_PORTABLE)
#define CARDPLAY_PATH_ARMV6_VFP 0
#define CARDPLAY_PATH_X86_SSE2 0
#define CARDPLAY_PATH_ARM64_SIMD 0
// ARM state (the assembly is not Thumb), ARMv6's saturating and halfword
// instructions, VFP registers passed as hard-float arguments, no NEON (whose
// processors have better ways), little-endian stores.
#elif defined(__arm__) && !defined(__thumb__) && defined(__ARM_ARCH) && __ARM_ARCH >= 6 && \
    defined(__ARM_FP) && !defined(__SOFTFP__) && !defined(__ARM_NEON) &&                   \
    defined(__ARM_FEATURE_SAT) && defined(__ARM_FEATURE_DSP) && !defined(__ARMEB__)
#define CARDPLAY_PATH_ARMV6_VFP 1
#define CARDPLAY_PATH_X86_SSE2 0
#define CARDPLAY_PATH_ARM64_SIMD 0
#elif defined(__x86_64__) && defined(__SSE2__)
#define CARDPLAY_PATH_ARMV6_VFP 0
#define CARDPLAY_PATH_X86_SSE2 1
#define CARDPLAY_PATH_ARM64_SIMD 0
#elif defined(__aarch64__) && defined(__ARM_NEON)
#define CARDPLAY_PATH_ARMV6_VFP 0
#define CARDPLAY_PATH_X86_SSE2 0
#define CARDPLAY_PATH_ARM64_SIMD 1
#else
#define CARDPLAY_PATH_ARMV6_VFP 0
#define CARDPLAY_PATH_X86_SSE2 0
#define CARDPLAY_PATH_ARM64_SIMD 0
#endif

namespace base {

enum class ProcessorPath { Portable, Armv6Vfp, X86Sse2, Arm64Simd };

inline constexpr ProcessorPath kPath = CARDPLAY_PATH_ARMV6_VFP    ? ProcessorPath::Armv6Vfp
                                       : CARDPLAY_PATH_X86_SSE2   ? ProcessorPath::X86Sse2
                                       : CARDPLAY_PATH_ARM64_SIMD ? ProcessorPath::Arm64Simd
                                                                  : ProcessorPath::Portable;

// Paths with vector registers of four floats, where the filterbanks run in lanes.
// The x86-64 path's synthesis takes eight lanes at run time where the processor
// has AVX (the build itself stays SSE2, for any x86-64), with the same bits.
inline constexpr bool kVectorLanes =
    kPath == ProcessorPath::X86Sse2 || kPath == ProcessorPath::Arm64Simd;

// The path's name, as a build's tools print it.
constexpr const char* PathName(ProcessorPath p) {
  switch (p) {
    case ProcessorPath::Armv6Vfp:
      return "armv6-vfp";
    case ProcessorPath::X86Sse2:
      return "x86-64-sse2";
    case ProcessorPath::Arm64Simd:
      return "arm64-advsimd";
    case ProcessorPath::Portable:
      break;
  }
  return "portable";
}

}  // namespace base
