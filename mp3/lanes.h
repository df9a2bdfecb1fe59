// Four float lanes of the compiler's vector extension, for the filterbanks on
// processors with vector registers. Each lane is a plain float operation, so
// the bits are those of the same operations on single floats.
#pragma once
#include <cstring>
#include <type_traits>

#include "base/processor.h"

namespace mp3 {

inline constexpr bool kVectorUnits = base::kVectorLanes;

using Lanes = float __attribute__((vector_size(16)));

inline Lanes LoadLanes(const float* p) {
  Lanes v;
  std::memcpy(&v, p, sizeof v);
  return v;
}

inline void StoreLanes(float* p, Lanes v) {
  std::memcpy(p, &v, sizeof v);
}

// Lanes of a (indices 0..3) and of b (4..7), picked by index.
template <int i0, int i1, int i2, int i3>
inline Lanes Pick(Lanes a, Lanes b) {
#if defined(__clang__)
  return __builtin_shufflevector(a, b, i0, i1, i2, i3);
#else
  using Index = int __attribute__((vector_size(16)));
  return __builtin_shuffle(a, b, Index{i0, i1, i2, i3});
#endif
}

// Rows r[0..3] into columns, in place.
inline void Transpose(Lanes r[4]) {
  const Lanes t0 = Pick<0, 4, 1, 5>(r[0], r[1]), t1 = Pick<0, 4, 1, 5>(r[2], r[3]);
  const Lanes t2 = Pick<2, 6, 3, 7>(r[0], r[1]), t3 = Pick<2, 6, 3, 7>(r[2], r[3]);
  r[0] = Pick<0, 1, 4, 5>(t0, t1);
  r[1] = Pick<2, 3, 6, 7>(t0, t1);
  r[2] = Pick<0, 1, 4, 5>(t2, t3);
  r[3] = Pick<2, 3, 6, 7>(t2, t3);
}

// v times f, in every lane for Lanes.
inline float Times(float v, float f) {
  return v * f;
}
inline Lanes Times(Lanes v, float f) {
  return v * Lanes{f, f, f, f};
}

#if CARDPLAY_PATH_X86_SSE2
// Eight float lanes, for the code compiled for AVX by its own attribute (the
// build is SSE2). Functions of them are inlined always, so none is ever a
// function of its own, to be called across the two ways of passing them: the
// warning about those ways does not apply.
using Lanes8 = float __attribute__((vector_size(32)));
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wpsabi"
template <typename V>
requires std::is_same_v<V, Lanes8>
[[gnu::always_inline]] inline V Times(V v, float f) {
  return v * V{f, f, f, f, f, f, f, f};
}
#pragma GCC diagnostic pop
#endif

}  // namespace mp3
