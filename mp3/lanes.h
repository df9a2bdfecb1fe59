// Four float lanes of the compiler's vector extension, for the filterbanks on
// processors with vector registers. Each lane is a plain float operation, so
// the bits are those of the same operations on single floats.
#pragma once
#include <cstring>

namespace mp3 {

#if defined(__SSE2__) || defined(__ARM_NEON) || defined(__aarch64__)
inline constexpr bool kVectorUnits = true;
#else
inline constexpr bool kVectorUnits = false;
#endif

using Lanes = float __attribute__((vector_size(16)));

inline Lanes LoadLanes(const float* p) {
  Lanes v;
  std::memcpy(&v, p, sizeof v);
  return v;
}

inline void StoreLanes(float* p, Lanes v) {
  std::memcpy(p, &v, sizeof v);
}

// v times f, in every lane for Lanes.
inline float Times(float v, float f) {
  return v * f;
}
inline Lanes Times(Lanes v, float f) {
  return v * Lanes{f, f, f, f};
}

}  // namespace mp3
