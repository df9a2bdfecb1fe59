// The hybrid filterbank's MDCT half: short-block reordering, alias reduction,
// IMDCT with the block's window, overlap-add and frequency inversion.
#include <algorithm>

#include "base/processor.h"
#include "mp3/ctmath.h"
#include "mp3/imdct_vfp.h"
#include "mp3/lanes.h"
#include "mp3/layer3.h"

namespace mp3 {
namespace {
using ct::kPi;

struct Constants {
  float cs[8], ca[8];                  // alias reduction butterflies
  float lee[9];                        // 1 / (2 cos(pi (2n + 1) / 36)): DCT-III 18 through two of 9
  float c10, c30, c40, c50, c70, c80;  // cos of those degrees, for Dct9
  float lee6[3];                       // 1 / (2 cos(pi (2n + 1) / 12)): DCT-III 6 through two of 3
  // The long windows times the DCT-IV's last factors 1 / (2 cos(pi (2k + 1) / 72))
  // with the IMDCT's signs (negative from 9 on) and, for odd subbands ([1]), the
  // frequency inversion's (odd time slots negative).
  float signedWindow[4][2][36];
  // The same of the short window, whose slot j takes t[j + 3], t[8 - j] or t[j - 9].
  float shortWindow[2][12];
};

constexpr Constants MakeConstants() {
  Constants k{};
  constexpr double c[8] = {-0.6, -0.535, -0.33, -0.185, -0.095, -0.041, -0.0142, -0.0037};
  for (int i = 0; i < 8; ++i) {
    const double s = ct::Sqrt(1.0 + c[i] * c[i]);
    k.cs[i] = static_cast<float>(1.0 / s);
    k.ca[i] = static_cast<float>(c[i] / s);
  }
  for (int n = 0; n < 9; ++n)
    k.lee[n] = static_cast<float>(0.5 / ct::Cos(kPi * (2 * n + 1) / 36.0));
  const auto degrees = [](int d) { return static_cast<float>(ct::Cos(kPi * d / 180.0)); };
  k.c10 = degrees(10), k.c30 = degrees(30), k.c40 = degrees(40);
  k.c50 = degrees(50), k.c70 = degrees(70), k.c80 = degrees(80);
  for (int n = 0; n < 3; ++n)
    k.lee6[n] = static_cast<float>(0.5 / ct::Cos(kPi * (2 * n + 1) / 12.0));
  double window[4][36] = {};  // by block type; type 2 holds the short window in 0..11
  for (int i = 0; i < 36; ++i) {
    const double longWin = ct::Sin(kPi / 36.0 * (i + 0.5));
    window[0][i] = longWin;
    // Start window: long rise, flat, short fall, zeros.
    window[1][i] = i < 18   ? longWin
                   : i < 24 ? 1.0
                   : i < 30 ? ct::Sin(kPi / 12.0 * (i - 18 + 0.5))
                            : 0.0;
    // Stop window: zeros, short rise, flat, long fall.
    window[3][i] = i < 6    ? 0.0
                   : i < 12 ? ct::Sin(kPi / 12.0 * (i - 6 + 0.5))
                   : i < 18 ? 1.0
                            : longWin;
    window[2][i] = i < 12 ? ct::Sin(kPi / 12.0 * (i + 0.5)) : 0.0;
  }
  // Slot i of the IMDCT takes t[i + 9], t[26 - i] or t[i - 27].
  const auto post = [](int i) {
    const int j = i < 9 ? i + 9 : i < 27 ? 26 - i : i - 27;
    return 0.5 / ct::Cos(kPi * (2 * j + 1) / 72.0);
  };
  for (int b = 0; b < 4; ++b)
    for (int odd = 0; odd < 2; ++odd)
      for (int i = 0; i < 36; ++i) {
        const bool negative = (i >= 9) != (odd && i % 2 == 1);
        const double w = window[b][i] * post(i);
        k.signedWindow[b][odd][i] = static_cast<float>(negative ? -w : w);
      }
  for (int odd = 0; odd < 2; ++odd)
    for (int j = 0; j < 12; ++j) {
      const int n = j < 3 ? j + 3 : j < 9 ? 8 - j : j - 9;
      const bool negative = (j >= 3) != (odd && j % 2 == 1);
      const double w = window[2][j] * 0.5 / ct::Cos(kPi * (2 * n + 1) / 24.0);
      k.shortWindow[odd][j] = static_cast<float>(negative ? -w : w);
    }
  return k;
}
constexpr Constants kC = MakeConstants();

// The signed windows of four neighbouring subbands from an even one, by lane.
struct LaneWindows {
  Lanes w[4][36];
  Lanes shortWindow[12];
};
constexpr LaneWindows MakeLaneWindows() {
  LaneWindows l{};
  for (int b = 0; b < 4; ++b)
    for (int i = 0; i < 36; ++i) {
      const float even = kC.signedWindow[b][0][i], odd = kC.signedWindow[b][1][i];
      l.w[b][i] = Lanes{even, odd, even, odd};
    }
  for (int i = 0; i < 12; ++i) {
    const float even = kC.shortWindow[0][i], odd = kC.shortWindow[1][i];
    l.shortWindow[i] = Lanes{even, odd, even, odd};
  }
  return l;
}
constexpr LaneWindows kLaneWindow = MakeLaneWindows();

// The butterflies' factors by lane: lines 0..3 and 4..7 from the boundary.
struct LaneAlias {
  Lanes cs[2], ca[2];
};
constexpr LaneAlias MakeLaneAlias() {
  LaneAlias l{};
  for (int h = 0; h < 2; ++h) {
    const float* cs = kC.cs + 4 * h;
    const float* ca = kC.ca + 4 * h;
    l.cs[h] = Lanes{cs[0], cs[1], cs[2], cs[3]};
    l.ca[h] = Lanes{ca[0], ca[1], ca[2], ca[3]};
  }
  return l;
}
constexpr LaneAlias kLaneAlias = MakeLaneAlias();

void AliasReduce(float* xr, int boundaries) {
#if CARDPLAY_PATH_ARMV6_VFP
  // ARM's VFP: the factors once and four butterflies' lines in block loads,
  // the results in block stores (GCC emits single ones), the same operations
  // as below: each product rounded, then the sum. The lines of the first four
  // on either side of a boundary lie together (lo0, hi0). The loop runs
  // inside, over the boundaries.
  if (boundaries < 1) return;
  float* lo0 = xr + 18 - 4;
  float* lo1 = xr + 18 - 8;
  float* hi1 = xr + 18 + 4;
  int n = boundaries;
  asm volatile(
      "vldmia %[cs], {s0-s7}\n\tvldmia %[ca], {s8-s15}\n\t"
      "1:\n\t"
      "vldmia %[lo0], {s16-s23}\n\t"
      "vmul.f32 s27, s19, s0\n\tvmls.f32 s27, s20, s8\n\t"
      "vmul.f32 s28, s20, s0\n\tvmla.f32 s28, s19, s8\n\t"
      "vmul.f32 s26, s18, s1\n\tvmls.f32 s26, s21, s9\n\t"
      "vmul.f32 s29, s21, s1\n\tvmla.f32 s29, s18, s9\n\t"
      "vmul.f32 s25, s17, s2\n\tvmls.f32 s25, s22, s10\n\t"
      "vmul.f32 s30, s22, s2\n\tvmla.f32 s30, s17, s10\n\t"
      "vmul.f32 s24, s16, s3\n\tvmls.f32 s24, s23, s11\n\t"
      "vmul.f32 s31, s23, s3\n\tvmla.f32 s31, s16, s11\n\t"
      "vstmia %[lo0], {s24-s31}\n\t"
      "vldmia %[lo1], {s16-s19}\n\tvldmia %[hi1], {s20-s23}\n\t"
      "vmul.f32 s27, s19, s4\n\tvmls.f32 s27, s20, s12\n\t"
      "vmul.f32 s28, s20, s4\n\tvmla.f32 s28, s19, s12\n\t"
      "vmul.f32 s26, s18, s5\n\tvmls.f32 s26, s21, s13\n\t"
      "vmul.f32 s29, s21, s5\n\tvmla.f32 s29, s18, s13\n\t"
      "vmul.f32 s25, s17, s6\n\tvmls.f32 s25, s22, s14\n\t"
      "vmul.f32 s30, s22, s6\n\tvmla.f32 s30, s17, s14\n\t"
      "vmul.f32 s24, s16, s7\n\tvmls.f32 s24, s23, s15\n\t"
      "vmul.f32 s31, s23, s7\n\tvmla.f32 s31, s16, s15\n\t"
      "vstmia %[lo1], {s24-s27}\n\tvstmia %[hi1], {s28-s31}\n\t"
      "add %[lo0], %[lo0], #72\n\tadd %[lo1], %[lo1], #72\n\tadd %[hi1], %[hi1], #72\n\t"
      "subs %[n], %[n], #1\n\tbne 1b"
      : [lo0] "+r"(lo0), [lo1] "+r"(lo1), [hi1] "+r"(hi1), [n] "+r"(n)
      : [cs] "r"(kC.cs), [ca] "r"(kC.ca)
      : "cc", "memory", "s0", "s1", "s2", "s3", "s4", "s5", "s6", "s7", "s8", "s9", "s10", "s11",
        "s12", "s13", "s14", "s15", "s16", "s17", "s18", "s19", "s20", "s21", "s22", "s23", "s24",
        "s25", "s26", "s27", "s28", "s29", "s30", "s31");
  return;
#endif
  for (int sb = 1; sb <= boundaries; ++sb) {
    if constexpr (kVectorUnits) {
      // Four butterflies at once; the lines below the boundary in reverse.
      for (int h = 0; h < 2; ++h) {
        float* lo = xr + 18 * sb - 4 - 4 * h;
        float* hi = xr + 18 * sb + 4 * h;
        const Lanes l = LoadLanes(lo);
        const Lanes a = __builtin_shufflevector(l, l, 3, 2, 1, 0);
        const Lanes b = LoadLanes(hi);
        const Lanes r = a * kLaneAlias.cs[h] - b * kLaneAlias.ca[h];
        StoreLanes(lo, __builtin_shufflevector(r, r, 3, 2, 1, 0));
        StoreLanes(hi, b * kLaneAlias.cs[h] + a * kLaneAlias.ca[h]);
      }
      continue;
    }
    float* lo = xr + 18 * sb - 1;
    float* hi = xr + 18 * sb;
    for (int i = 0; i < 8; ++i) {
      const float a = lo[-i];
      const float b = hi[i];
      lo[-i] = a * kC.cs[i] - b * kC.ca[i];
      hi[i] = b * kC.cs[i] + a * kC.ca[i];
    }
  }
}

// 9-point DCT-III, Y[k] = sum of y[j] cos(pi (2k + 1) j / 18). Outputs k and
// 8 - k share the even terms and differ in the sign of the odd ones; the
// angles are multiples of 10 degrees, and cos 20 = cos 40 + cos 80,
// cos 10 = cos 50 + cos 70 leave two products for most sums.
template <typename T>
[[gnu::always_inline]] inline void Dct9(const T* y, T* Y) {
  const T p = y[0] + Times(y[6], 0.5f);
  const T s24 = y[2] + y[4], s28 = y[2] + y[8], d84 = y[8] - y[4];
  const T e0 = p + Times(s24, kC.c40) + Times(s28, kC.c80);
  const T e2 = p + Times(d84, kC.c40) - Times(s24, kC.c80);
  const T e3 = p - Times(s28, kC.c40) - Times(d84, kC.c80);
  const T e1 = (y[0] - y[6]) + Times(y[2] - y[4] - y[8], 0.5f);
  const T e4 = y[0] - y[2] + y[4] - y[6] + y[8];
  const T r = Times(y[3], kC.c30);
  const T s15 = y[1] + y[5], s17 = y[1] + y[7], d57 = y[5] - y[7];
  const T o0 = Times(s15, kC.c50) + Times(s17, kC.c70) + r;
  const T o2 = Times(s17, kC.c50) - Times(d57, kC.c70) - r;
  const T o3 = Times(s15, kC.c70) + Times(d57, kC.c50) - r;
  const T o1 = Times(y[1] - y[5] - y[7], kC.c30);
  Y[0] = e0 + o0, Y[8] = e0 - o0;
  Y[1] = e1 + o1, Y[7] = e1 - o1;
  Y[2] = e2 + o2, Y[6] = e2 - o2;
  Y[3] = e3 + o3, Y[5] = e3 - o3;
  Y[4] = e4;
}

// 18 spectral values to the 18 values S of their DCT-IV without its last
// factors: the DCT-IV is t[k] = post[k] S[k] (the windows carry post), S the
// DCT-III of v[m] = x[m] + x[m - 1], split by Lee into two 9-point ones. From
// t the IMDCT's 36 are y[i] = t[i + 9], -t[26 - i], -t[i - 27] in its three
// parts. Of one subband (T float) or of four at once (T Lanes), with the same
// operations.
template <typename T>
[[gnu::always_inline]] inline void Dct4(const T* x, T t[18]) {
  T v[18];
  v[0] = x[0];
  for (int m = 1; m < 18; ++m) v[m] = x[m] + x[m - 1];
  T g[9], h[9];
  for (int j = 0; j < 9; ++j) {
    g[j] = v[2 * j];
    h[j] = j == 0 ? v[1] : v[2 * j + 1] + v[2 * j - 1];
  }
  T G[9], H[9];
  Dct9(g, G);
  Dct9(h, H);
  for (int k = 0; k < 9; ++k) {
    const T o = Times(H[k], kC.lee[k]);
    t[k] = G[k] + o;
    t[17 - k] = G[k] - o;
  }
}

#if CARDPLAY_PATH_ARMV6_VFP
// The factors of Dct9 and Dct4 in the order the board's IMDCT code loads them,
// then those of Short12.
alignas(32) constexpr float kImdctFactors[20] = {
    0.5f, kC.c30, kC.c40, kC.c50, kC.c70, kC.c80, kC.lee[0], kC.lee[1], kC.lee[2], kC.lee[3],
    kC.lee[4], kC.lee[5], kC.lee[6], kC.lee[7], kC.lee[8],
    // Short12's, from 15 on, in the same lines of the cache
    0.5f, kC.c30, kC.lee6[0], kC.lee6[1], kC.lee6[2]};
#endif

// Subband sb's overlap, its slot i at column[kSlot * i]. On the board each
// subband's 18 slots lie together, for block loads and stores; elsewhere by
// slot, the subbands side by side, four at once in vector registers.
constexpr int kSlot = CARDPLAY_PATH_ARMV6_VFP ? 1 : 32;
inline float* OverlapColumn(float (*overlap)[32], int sb) {
  return CARDPLAY_PATH_ARMV6_VFP ? overlap[0] + 18 * sb : overlap[0] + sb;
}

// Nine consecutive floats: on ARM's VFP without NEON in one block load, into
// s0-s8 (Lo) or s16-s24 (Hi), where the compiler would issue nine single ones.
struct Nine {
  float v[9];
};
#if CARDPLAY_PATH_ARMV6_VFP
#define MP3_BLOCK_LOAD(bank, r0, r1, r2, r3, r4, r5, r6, r7, r8, last)                             \
  [[gnu::always_inline]] inline Nine Load##bank(const float* p) {                                  \
    register float a0 asm(r0), a1 asm(r1), a2 asm(r2), a3 asm(r3), a4 asm(r4), a5 asm(r5),         \
        a6 asm(r6), a7 asm(r7), a8 asm(r8);                                                        \
    asm("vldmia %9, {" r0 "-" last "}"                                                             \
        : "=t"(a0), "=t"(a1), "=t"(a2), "=t"(a3), "=t"(a4), "=t"(a5), "=t"(a6), "=t"(a7), "=t"(a8) \
        : "r"(p), "m"(*reinterpret_cast<const float(*)[9]>(p)));                                   \
    return {{a0, a1, a2, a3, a4, a5, a6, a7, a8}};                                                 \
  }
MP3_BLOCK_LOAD(Lo, "s0", "s1", "s2", "s3", "s4", "s5", "s6", "s7", "s8", "s8")
MP3_BLOCK_LOAD(Hi, "s16", "s17", "s18", "s19", "s20", "s21", "s22", "s23", "s24", "s24")
#undef MP3_BLOCK_LOAD
#else
inline Nine LoadLo(const float* p) {
  Nine n;
  for (int i = 0; i < 9; ++i) n.v[i] = p[i];
  return n;
}
inline Nine LoadHi(const float* p) {
  return LoadLo(p);
}
#endif

// The IMDCT of subband sb with the window's signs: its first half added to the
// overlap into out, the second half kept as the next overlap. The window in
// four runs of nine, each used once.
[[gnu::always_inline]] inline void LongImdct(const float* xr, const float* win, int sb,
                                             float* column, float out[18][32]) {
  float t[18];
  Dct4(xr, t);
  const Nine w0 = LoadLo(win);
#pragma GCC unroll 9
  for (int i = 0; i < 9; ++i) out[i][sb] = t[i + 9] * w0.v[i] + column[kSlot * i];
  const Nine w1 = LoadHi(win + 9);
#pragma GCC unroll 9
  for (int i = 0; i < 9; ++i) out[i + 9][sb] = t[17 - i] * w1.v[i] + column[kSlot * (i + 9)];
  const Nine w2 = LoadLo(win + 18);
#pragma GCC unroll 9
  for (int i = 0; i < 9; ++i) column[kSlot * i] = t[8 - i] * w2.v[i];
  const Nine w3 = LoadHi(win + 27);
#pragma GCC unroll 9
  for (int i = 0; i < 9; ++i) column[kSlot * (i + 9)] = t[i] * w3.v[i];
}

#if CARDPLAY_PATH_ARMV6_VFP
// Subbands from..to - 1 (from even) of one block type, whose windows are
// win[0] for even subbands and win[1] for odd ones.
void LongImdcts(const float* xr, const float (*win)[36], int from, int to, float (*overlap)[32],
                float out[18][32]) {
  // Straight-line code in the VFP registers, with block loads of the lines,
  // factors, window and overlap (GCC's own loads each on its own), looping
  // over the subbands itself: every pointer but the factors' and the window's
  // moves on to the next subband's, the window alternating.
  if (from >= to) return;
  const float* x = xr + 18 * from;
  const float* k = kImdctFactors;
  const float* w = win[0];
  float* ov = OverlapColumn(overlap, from);
  float* ovs = ov;
  float* u7 = &out[7][from];
  float* u16 = &out[16][from];
  int sb = from;
  static_assert(sizeof *win == 144);  // the code steps back 60 bytes of factors, 288 of windows
  asm("1:\n\t" MP3_IMDCT36_VFP
      "sub %[k], %[k], #60\n\t"
      "tst %[sb], #1\n\t"
      "subne %[w], %[w], #288\n\t"
      "add %[u7], %[u7], #4\n\t"
      "add %[u16], %[u16], #4\n\t"
      "add %[sb], %[sb], #1\n\t"
      "cmp %[sb], %[to]\n\t"
      "blt 1b"
      : [x] "+r"(x), [k] "+r"(k), [w] "+r"(w), [ov] "+r"(ov), [ovs] "+r"(ovs), [u7] "+r"(u7),
        [u16] "+r"(u16), [sb] "+r"(sb), "+m"(*reinterpret_cast<float(*)[18][32]>(overlap)),
        "+m"(*reinterpret_cast<float(*)[18][32]>(out))
      : [to] "r"(to), "m"(*reinterpret_cast<const float(*)[kLines]>(xr)),
        "m"(*reinterpret_cast<const float(*)[2][36]>(win)), "m"(kImdctFactors)
      : "cc", "s0", "s1", "s2", "s3", "s4", "s5", "s6", "s7", "s8", "s9", "s10", "s11", "s12",
        "s13", "s14", "s15", "s16", "s17", "s18", "s19", "s20", "s21", "s22", "s23", "s24", "s25",
        "s26", "s27", "s28", "s29", "s30", "s31");
}
#endif

// The same for subbands sb..sb + 3 (sb even) of one block type, one in each lane.
void LongImdct4(const float* xr, int type, int sb, float overlap[18][32], float out[18][32]) {
  Lanes x[18], t[18];
  const float* p = xr + 18 * sb;
  // Lines n..n + 3 of the four subbands, transposed: line n of each in x[n].
  for (int n = 0; n < 16; n += 4) {
    const Lanes r0 = LoadLanes(p + n), r1 = LoadLanes(p + 18 + n);
    const Lanes r2 = LoadLanes(p + 36 + n), r3 = LoadLanes(p + 54 + n);
    const Lanes t0 = __builtin_shufflevector(r0, r1, 0, 4, 1, 5);
    const Lanes t1 = __builtin_shufflevector(r2, r3, 0, 4, 1, 5);
    const Lanes t2 = __builtin_shufflevector(r0, r1, 2, 6, 3, 7);
    const Lanes t3 = __builtin_shufflevector(r2, r3, 2, 6, 3, 7);
    x[n] = __builtin_shufflevector(t0, t1, 0, 1, 4, 5);
    x[n + 1] = __builtin_shufflevector(t0, t1, 2, 3, 6, 7);
    x[n + 2] = __builtin_shufflevector(t2, t3, 0, 1, 4, 5);
    x[n + 3] = __builtin_shufflevector(t2, t3, 2, 3, 6, 7);
  }
  for (int n = 16; n < 18; ++n) x[n] = Lanes{p[n], p[18 + n], p[36 + n], p[54 + n]};
  Dct4(x, t);
  const Lanes* win = kLaneWindow.w[type];
#pragma GCC unroll 9
  for (int i = 0; i < 9; ++i) {
    StoreLanes(&out[i][sb], t[i + 9] * win[i] + LoadLanes(&overlap[i][sb]));
    StoreLanes(&out[i + 9][sb], t[17 - i] * win[i + 9] + LoadLanes(&overlap[i + 9][sb]));
    StoreLanes(&overlap[i][sb], t[8 - i] * win[i + 18]);
    StoreLanes(&overlap[i + 9][sb], t[i] * win[i + 27]);
  }
}

// One window's 6 spectral values to its 12 windowed time values: a 6-point
// DCT-IV as the long one's (two 3-point DCT-IIIs), its last factors and the
// signs of the IMDCT and the frequency inversion in win. Of one subband (T
// float) or of four at once (T Lanes), with the same operations.
template <typename T>
[[gnu::always_inline]] inline void Short12(const T* x, const T* win, T y[12]) {
  const T v0 = x[0], v1 = x[1] + x[0], v2 = x[2] + x[1];
  const T v3 = x[3] + x[2], v4 = x[4] + x[3], v5 = x[5] + x[4];
  const T pg = v0 + Times(v4, 0.5f), qg = Times(v2, kC.c30);
  const T g0 = pg + qg, g1 = v0 - v4, g2 = pg - qg;
  const T u1 = v3 + v1, u2 = v5 + v3;
  const T ph = v1 + Times(u2, 0.5f), qh = Times(u1, kC.c30);
  const T h0 = Times(ph + qh, kC.lee6[0]), h1 = Times(v1 - u2, kC.lee6[1]);
  const T h2 = Times(ph - qh, kC.lee6[2]);
  const T s0 = g0 + h0, s5 = g0 - h0, s1 = g1 + h1, s4 = g1 - h1, s2 = g2 + h2, s3 = g2 - h2;
  y[0] = s3 * win[0], y[1] = s4 * win[1], y[2] = s5 * win[2];
  y[3] = s5 * win[3], y[4] = s4 * win[4], y[5] = s3 * win[5];
  y[6] = s2 * win[6], y[7] = s1 * win[7], y[8] = s0 * win[8];
  y[9] = s0 * win[9], y[10] = s1 * win[10], y[11] = s2 * win[11];
}

// Subband sb of three short windows: they overlap each other at 6 and 12 of the
// 36 slots, whose first half is added to the overlap into out. Its lines are
// gathered from band order (from, by window and line); those of each window from
// `lines` on are zero.
void ShortImdct(const float* xr, const std::uint16_t* from, int lines, int sb, float* column,
                float out[18][32]) {
  float x[18];
  if (lines >= 6) {
#pragma GCC unroll 18
    for (int i = 0; i < 18; ++i) x[i] = xr[from[i]];
  } else {
    for (int i = 0; i < 18; ++i) x[i] = i % 6 < lines ? xr[from[i]] : 0.0f;
  }
  const float* win = kC.shortWindow[sb & 1];
  float a[12], b[12], c[12];
  Short12(x, win, a);
  Short12(x + 6, win, b);
  Short12(x + 12, win, c);
  for (int i = 0; i < 6; ++i) {
    out[i][sb] = column[kSlot * i];
    out[i + 6][sb] = a[i] + column[kSlot * (i + 6)];
    out[i + 12][sb] = (a[i + 6] + b[i]) + column[kSlot * (i + 12)];
    column[kSlot * i] = b[i + 6] + c[i];
    column[kSlot * (i + 6)] = c[i + 6];
    column[kSlot * (i + 12)] = 0.0f;
  }
}

#if CARDPLAY_PATH_ARMV6_VFP
// Subbands from..to - 1 of short blocks whose lines end at window line end.
void ShortImdcts(const float* xr, const std::uint16_t* shortFrom, int end, int from, int to,
                 float (*overlap)[32], float out[18][32]) {
  int sb = from;
  // Where all of a subband's lines are there, straight-line code in the VFP
  // registers, the window, factors and overlap in block loads, the
  // new overlap in block stores, looping over the subbands itself as
  // LongImdcts does. It reads the lines, window and factors as memory.
  const int full = std::min(to, end / 6);
  if (sb < full) {
    const float* k = kImdctFactors + 15;
    const float* w = kC.shortWindow[sb & 1];
    const std::uint16_t* at = shortFrom + 18 * sb;
    float* ov = OverlapColumn(overlap, sb);
    float* ovs = ov;
    float* u7 = &out[7][sb];
    float* u16 = &out[16][sb];
    unsigned t0, t1;
    static_assert(sizeof kC.shortWindow[0] ==
                  48);  // the code steps back 20 bytes of factors, 96 of windows
    asm volatile("1:\n\t" MP3_IMDCT12_VFP
                 "mov %[t0], #0\n\t"
                 "str %[t0], [%[ovs]], #4\n\t"
                 "str %[t0], [%[ovs]], #4\n\t"
                 "str %[t0], [%[ovs]], #4\n\t"
                 "str %[t0], [%[ovs]], #4\n\t"
                 "str %[t0], [%[ovs]], #4\n\t"
                 "str %[t0], [%[ovs]], #4\n\t"
                 "sub %[k], %[k], #20\n\t"
                 "tst %[sb], #1\n\t"
                 "subne %[w], %[w], #96\n\t"
                 "add %[from], %[from], #36\n\t"
                 "add %[u7], %[u7], #4\n\t"
                 "add %[u16], %[u16], #4\n\t"
                 "add %[sb], %[sb], #1\n\t"
                 "cmp %[sb], %[to]\n\t"
                 "blt 1b"
                 : [k] "+r"(k), [w] "+r"(w), [from] "+r"(at), [ov] "+r"(ov), [ovs] "+r"(ovs),
                   [u7] "+r"(u7), [u16] "+r"(u16), [sb] "+r"(sb), [t0] "=&r"(t0), [t1] "=&r"(t1)
                 : [xr] "r"(xr), [to] "r"(full)
                 : "cc", "memory", "s0", "s1", "s2", "s3", "s4", "s5", "s6", "s7", "s8", "s9",
                   "s10", "s11", "s12", "s13", "s14", "s15", "s16", "s17", "s18", "s19", "s20",
                   "s21", "s22", "s23", "s24", "s25", "s26", "s27", "s28", "s29", "s30", "s31");
  }
  for (; sb < to; ++sb)
    ShortImdct(xr, shortFrom + 18 * sb, end - 6 * sb, sb, OverlapColumn(overlap, sb), out);
}
#endif

// The same for subbands sb..sb + 3 (sb even), one in each lane; from[18 l + i]
// and lines - 6 l are subband sb + l's.
void ShortImdct4(const float* xr, const std::uint16_t* from, int lines, int sb,
                 float overlap[18][32], float out[18][32]) {
  alignas(16) float gathered[18][4];
  if (lines >= 24) {  // every lane's lines are there: the gather alone
    for (int l = 0; l < 4; ++l)
#pragma GCC unroll 18
      for (int i = 0; i < 18; ++i) gathered[i][l] = xr[from[18 * l + i]];
  } else {
    for (int l = 0; l < 4; ++l) {
      const int have = lines - 6 * l;
      for (int i = 0; i < 18; ++i)
        gathered[i][l] = have >= 6 || i % 6 < have ? xr[from[18 * l + i]] : 0.0f;
    }
  }
  Lanes x[18];
  for (int i = 0; i < 18; ++i) x[i] = LoadLanes(gathered[i]);
  Lanes a[12], b[12], c[12];
  Short12(x, kLaneWindow.shortWindow, a);
  Short12(x + 6, kLaneWindow.shortWindow, b);
  Short12(x + 12, kLaneWindow.shortWindow, c);
  for (int i = 0; i < 6; ++i) {
    const Lanes o0 = LoadLanes(&overlap[i][sb]);
    const Lanes o6 = LoadLanes(&overlap[i + 6][sb]);
    const Lanes o12 = LoadLanes(&overlap[i + 12][sb]);
    StoreLanes(&out[i][sb], o0);
    StoreLanes(&out[i + 6][sb], a[i] + o6);
    StoreLanes(&out[i + 12][sb], (a[i + 6] + b[i]) + o12);
    StoreLanes(&overlap[i][sb], b[i + 6] + c[i]);
    StoreLanes(&overlap[i + 6][sb], c[i + 6]);
    StoreLanes(&overlap[i + 12][sb], Lanes{});
  }
}
}  // namespace

void Hybrid(const GranuleChannel& gc, const Bands& bands, float xr[kLines], int count,
            Overlap& state, float out[18][32], int& zeroFrom) {
  float(*overlap)[32] = state.v;
  const bool shortBlocks = gc.shortBlocks();
  // Subbands that can carry anything: the non-zero lines, plus the next one
  // when the last reaches into the 8 lines that alias reduction mixes across.
  const int lined = (count + 17) / 18;
  int active = std::min(32, lined + (count > 0 && count > 18 * lined - 8 ? 1 : 0));
  int longSubbands = 32;
  // Short part: up to the last band with a non-zero line, gathered by each
  // subband's IMDCT; from the window line `end` on, zeros. The short bands of
  // a mixed block start at line 36 (window line 12) at every rate, where its two
  // long subbands end.
  int end = 0;
  if (shortBlocks) {
    longSubbands = gc.mixed ? 2 : 0;
    const int firstBand = gc.mixed ? 3 : 0;
    const int from = bands.s[firstBand] * 3;
    end = bands.s[firstBand];
    for (int b = firstBand; b < 13 && bands.s[b] * 3 < count; ++b) end = bands.s[b + 1];
    active = std::max((end + 5) / 6, (from + 17) / 18);
    if (gc.mixed) AliasReduce(xr, 1);
  } else {
    AliasReduce(xr, active - 1 < 31 ? active - 1 : 31);
  }
  // The overlap is kept with the frequency inversion's signs applied.
  int sb = 0;
  const int longEnd = std::min(active, longSubbands);
  // The two lowest subbands of a mixed block take the normal window, whatever
  // the block type.
#if CARDPLAY_PATH_ARMV6_VFP
  if (gc.mixed) {
    sb = std::min(2, longEnd);
    LongImdcts(xr, kC.signedWindow[0], 0, sb, overlap, out);
  }
#else
  for (; sb < (gc.mixed ? std::min(2, longEnd) : 0); ++sb)
    LongImdct(xr + 18 * sb, kC.signedWindow[0][sb & 1], sb, OverlapColumn(overlap, sb), out);
#endif
  const int type = shortBlocks ? 0 : gc.blockType;
  if constexpr (kVectorUnits)
    for (; sb + 4 <= longEnd; sb += 4) LongImdct4(xr, type, sb, overlap, out);
  const auto& win = kC.signedWindow[type];
#if CARDPLAY_PATH_ARMV6_VFP
  LongImdcts(xr, win, sb, longEnd, overlap, out);
  sb = std::max(sb, longEnd);
#else
  for (; sb < longEnd; ++sb)
    LongImdct(xr + 18 * sb, win[sb & 1], sb, OverlapColumn(overlap, sb), out);
#endif
  if constexpr (kVectorUnits)
    for (; sb + 4 <= active; sb += 4)
      ShortImdct4(xr, bands.shortFrom + 18 * sb, end - 6 * sb, sb, overlap, out);
#if CARDPLAY_PATH_ARMV6_VFP
  ShortImdcts(xr, bands.shortFrom, end, sb, active, overlap, out);
  sb = std::max(sb, active);
#else
  for (; sb < active; ++sb)
    ShortImdct(xr, bands.shortFrom + 18 * sb, end - 6 * sb, sb, OverlapColumn(overlap, sb), out);
#endif
  // Above: no input, the overlap alone passes, and above that zeros (row by
  // row where the rest of a row fills vector registers).
  const int held = std::max(sb, state.subbands);
  state.subbands = sb;
  if constexpr (kVectorUnits) {
    for (int i = 0; i < 18; ++i)
      for (int k = sb; k < held; ++k) {
        out[i][k] = overlap[i][k];
        overlap[i][k] = 0.0f;
      }
  } else {
    for (; sb < held; ++sb) {
      float* column = OverlapColumn(overlap, sb);
      for (int i = 0; i < 18; ++i) {
        out[i][sb] = column[kSlot * i];
        column[kSlot * i] = 0.0f;
      }
    }
  }
  for (sb = held; sb < std::min(zeroFrom, 32); ++sb)
    for (int i = 0; i < 18; ++i) out[i][sb] = 0.0f;
  zeroFrom = held;
}

}  // namespace mp3
