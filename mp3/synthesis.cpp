// Polyphase synthesis filterbank. Per time slot: V = N * S, 64 values from 32
// subband samples, which by the symmetries of N are a 32-point DCT X of them with
// signs; a history of the last 16 X stands for the 1024-value V history. Then 32
// PCM samples, each the sum of 16 history values times the window D.
//
// Output j (0..15) sums, over t = 0..15 (slot age), D[32t + j] times X[16 + j]
// of the slot t old for even t and -D[32t + j] times X[16 - j] for odd t; output
// 32 - j sums -D[32t + 32 - j] times the same values; output 16 sums -D[32t + 16]
// times X[0] over odd t. Each path keeps the history so that an output's values
// lie at fixed offsets from its newest slot and are read in blocks, and stores
// the window in the order it reads them.
#include <algorithm>
#include <atomic>
#include <cstddef>
#include <cstring>

#include "base/processor.h"
#include "mp3/ctmath.h"
#include "mp3/dct_vfp.h"
#include "mp3/lanes.h"
#include "mp3/layer3.h"
#include "mp3/pcm16.h"
#include "mp3/synthesis_window.h"

#if CARDPLAY_PATH_X86_SSE2
#include <immintrin.h>
// Eight-lane values pass only between functions inlined into those compiled for
// AVX (Dct's and Times's for Lanes8), never across a call: the ABI's two ways
// of passing them never meet.
#pragma GCC diagnostic ignored "-Wpsabi"
#endif

namespace mp3 {
namespace {

struct Tables {
  float w[16][16];  // [t][j]: the window of output j
  float v[16][16];  // [t][j]: the window of output 32 - j
  float mid[16];    // [t]: the window of output 16 (zero for even t)
  // Lee's DCT factors 1 / (2 cos(pi (2n + 1) / (2N))) for N = 32, 16, 8, 4, 2.
  float factor32[16], factor16[8], factor8[4], factor4[2], factor2[1];
};

constexpr void FillFactors(float* f, int n) {
  for (int i = 0; i < n / 2; ++i)
    f[i] = static_cast<float>(0.5 / ct::Cos(ct::kPi * (2 * i + 1) / (2.0 * n)));
}

constexpr Tables MakeTables() {
  Tables t{};
  const auto d = [](int i) { return static_cast<float>(kSynthesisWindow[i]) / 65536.0f; };
  for (int a = 0; a < 16; ++a) {
    for (int j = 0; j < 16; ++j) {
      t.w[a][j] = a % 2 == 0 ? d(32 * a + j) : -d(32 * a + j);
      t.v[a][j] = j == 0 ? 0.0f : -d(32 * a + 32 - j);
    }
    t.mid[a] = a % 2 == 0 ? 0.0f : -d(32 * a + 16);
  }
  FillFactors(t.factor32, 32);
  FillFactors(t.factor16, 16);
  FillFactors(t.factor8, 8);
  FillFactors(t.factor4, 4);
  FillFactors(t.factor2, 2);
  return t;
}
constexpr Tables kT = MakeTables();

template <int N>
constexpr const float* Factors() {
  if constexpr (N == 32) return kT.factor32;
  if constexpr (N == 16) return kT.factor16;
  if constexpr (N == 8) return kT.factor8;
  if constexpr (N == 4) return kT.factor4;
  return kT.factor2;
}

// X[k] = sum over n of x[n] cos(pi (2n + 1) k / (2N)), by Lee's recursion; of
// one slot (T float) or of four at once (T Lanes), with the same operations.
// Inlined whole: the small recursive calls cost more than their arithmetic.
template <int N, typename T>
[[gnu::always_inline]] inline void Dct(const T* x, T* X) {
  if constexpr (N == 1) {
    X[0] = x[0];
  } else {
    constexpr int H = N / 2;
    const float* f = Factors<N>();
    // In a register: arm64 would address each factor anew.
    if constexpr (base::kPath == base::ProcessorPath::Arm64Simd) asm("" : "+r"(f));
    T g[H], h[H], G[H], Hh[H];
    for (int n = 0; n < H; ++n) {
      g[n] = x[n] + x[N - 1 - n];
      h[n] = Times(x[n] - x[N - 1 - n], f[n]);
    }
    Dct<H>(g, G);
    Dct<H>(h, Hh);
    for (int k = 0; k < H - 1; ++k) {
      X[2 * k] = G[k];
      X[2 * k + 1] = Hh[k] + Hh[k + 1];
    }
    X[N - 2] = G[H - 1];
    X[N - 1] = Hh[H - 1];
  }
}

// Every output sums its 16 terms in order of slot age, starting from the first
// product, on either path, so both give the same bits.
//
// With vector registers the outputs run inside, four at a time. A granule's
// history is linear: the 15 slots before it, then its 18, each as X[0..31] and
// then R, X reversed (R[0] = 0, R[i] = X[32 - i]), so that every group of four
// outputs reads four adjacent values: outputs j (0..15) X[16 + j] at even ages
// and R[16 + j] = X[16 - j] at odd ones; outputs 16 + i (output 16 is the
// middle one, 17..31 are 32 - j for j = 15..1) R[i] = X[32 - i] at even ages
// and X[i] at odd ones.
constexpr int kSlot = 64;
constexpr int kKept = 15;  // slots kept from the granule before

struct VectorTables {
  alignas(32) float a[16][16];  // [t][i]: the window of output i
  alignas(32) float b[16][16];  // [t][i]: of output 16 + i
};
constexpr VectorTables MakeVectorTables() {
  VectorTables v{};
  for (int t = 0; t < 16; ++t)
    for (int i = 0; i < 16; ++i) {
      v.a[t][i] = kT.w[t][i];
      v.b[t][i] = i == 0 ? kT.mid[t] : kT.v[t][16 - i];
    }
  return v;
}
constexpr VectorTables kV = MakeVectorTables();

inline const float* Aligned(const float* p) {
  return static_cast<const float*>(__builtin_assume_aligned(p, 16));
}

// The DCT values of up to four slots (n of them; the others count as zeros),
// slot l from in[l] into the history at out[l].
[[gnu::always_inline]] inline void DctGroup(const float* const in[4], float* const out[4], int n) {
  Lanes x[32], y[33];
  for (int k = 0; k < 32; k += 4) {
    Lanes r[4];
    for (int l = 0; l < 4; ++l) r[l] = l < n ? LoadLanes(in[l] + k) : Lanes{};
    Transpose(r);
    for (int l = 0; l < 4; ++l) x[k + l] = r[l];
  }
  Dct<32>(x, y);
  y[32] = Lanes{};
  for (int k = 0; k < 32; k += 4) {
    Lanes r[4] = {y[k], y[k + 1], y[k + 2], y[k + 3]};
    Lanes q[4] = {y[32 - k], y[31 - k], y[30 - k], y[29 - k]};
    Transpose(r);
    Transpose(q);
    for (int l = 0; l < n; ++l) {
      StoreLanes(out[l] + k, r[l]);
      StoreLanes(out[l] + 32 + k, q[l]);
    }
  }
}

// The DCT values of every channel's 18 slots into its history after the kept
// ones, four slots at a time: 16 of each channel, then the last two of both.
void DctSlots(SynthesisState st[], int nch, const float in[][18][32]) {
  const auto at = [st](int ch, int slot) { return st[ch].h + (kKept + slot) * kSlot; };
  for (int ch = 0; ch < nch; ++ch)
    for (int s = 0; s < 16; s += 4) {
      const float* const from[4] = {in[ch][s], in[ch][s + 1], in[ch][s + 2], in[ch][s + 3]};
      float* const to[4] = {at(ch, s), at(ch, s + 1), at(ch, s + 2), at(ch, s + 3)};
      DctGroup(from, to, 4);
    }
  const int last = nch - 1;
  const float* const from[4] = {in[0][16], in[0][17], in[last][16], in[last][17]};
  float* const to[4] = {at(0, 16), at(0, 17), at(last, 16), at(last, 17)};
  DctGroup(from, to, 2 * nch);
}

// Outputs 0..31 of the slot at h (its history before it), in order.
[[gnu::always_inline]] inline void WindowAcross(const float* h, Lanes out[8]) {
  Lanes a[4], b[4];
  for (int k = 0; k < 4; ++k) {
    a[k] = LoadLanes(Aligned(h + 16 + 4 * k)) * LoadLanes(Aligned(kV.a[0] + 4 * k));
    b[k] = LoadLanes(Aligned(h + 32 + 4 * k)) * LoadLanes(Aligned(kV.b[0] + 4 * k));
  }
#pragma GCC unroll 16
  for (int t = 1; t < 16; ++t) {
    const float* p = h - t * kSlot;
    const float* pa = p + (t & 1 ? 48 : 16);
    const float* pb = p + (t & 1 ? 0 : 32);
    for (int k = 0; k < 4; ++k) {
      a[k] += LoadLanes(Aligned(pa + 4 * k)) * LoadLanes(Aligned(kV.a[t] + 4 * k));
      b[k] += LoadLanes(Aligned(pb + 4 * k)) * LoadLanes(Aligned(kV.b[t] + 4 * k));
    }
  }
  for (int k = 0; k < 4; ++k) out[k] = a[k], out[4 + k] = b[k];
}

// Outputs 4k..4k + 3 (kB false) or 16 + 4k..16 + 4k + 3 (kB true) of every slot
// and channel, with the window of their 16 ages held in registers throughout:
// arm64 has the 32 vector registers for it.
template <bool kB, int kChannels>
[[gnu::always_inline]] inline void WindowSlots(const SynthesisState st[], int k,
                                               Lanes sums[18][2][8]) {
  const VectorTables* v = &kV;
  asm("" : "+r"(v));
  Lanes w[16];
  for (int t = 0; t < 16; ++t) w[t] = LoadLanes(Aligned((kB ? v->b[t] : v->a[t]) + 4 * k));
  // From the oldest slot on, so that every load is at a positive offset.
  const float* oldest[kChannels];
  for (int ch = 0; ch < kChannels; ++ch) {
    oldest[ch] = st[ch].h + (kKept - 15) * kSlot + 4 * k;
    asm("" : "+r"(oldest[ch]));  // or GCC counts back from the newest
  }
#pragma GCC unroll 1
  for (int slot = 0; slot < 18; ++slot)
    for (int ch = 0; ch < kChannels; ++ch) {
      const float* from = oldest[ch] + slot * kSlot;
      Lanes acc = LoadLanes(Aligned(from + 15 * kSlot + (kB ? 32 : 16))) * w[0];
#pragma GCC unroll 16
      for (int t = 1; t < 16; ++t) {
        const int at = (15 - t) * kSlot + (kB ? (t & 1 ? 0 : 32) : (t & 1 ? 48 : 16));
        acc += LoadLanes(Aligned(from + at)) * w[t];
      }
      sums[slot][ch][(kB ? 4 : 0) + k] = acc;
    }
}

// Slot number slot's 32 interleaved stereo frames from the channels' sums l and r
// (eight outputs each), as floats, 16-bit samples, or both, converted as they
// leave the registers.
template <bool kFloats, bool kS16>
[[gnu::always_inline]] inline void PutSlot(const Lanes l[8], const Lanes r[8], SynthesisOut out,
                                           int slot) {
  float* o = nullptr;
  std::uint8_t* s = nullptr;
  if constexpr (kFloats) o = out.floats + slot * 64;
  if constexpr (kS16) s = out.s16 + slot * 128;
  for (int k = 0; k < 8; ++k) {
    const Lanes lo = Pick<0, 4, 1, 5>(l[k], r[k]), hi = Pick<2, 6, 3, 7>(l[k], r[k]);
    if constexpr (kFloats) {
      StoreLanes(o + 8 * k, lo);
      StoreLanes(o + 8 * k + 4, hi);
    }
    if constexpr (kS16) PutS16leLanes(s + 16 * k, lo, hi);
  }
}

template <bool kFloats, bool kS16>
void SynthesizeVector(SynthesisState st[], int nch, const float in[][18][32], SynthesisOut out) {
  for (int ch = 0; ch < nch; ++ch) {
    float* h = st[ch].h;
    std::memmove(h, h + 18 * kSlot, kKept * kSlot * sizeof(float));
  }
  DctSlots(st, nch, in);
  if constexpr (base::kPath == base::ProcessorPath::Arm64Simd) {
    Lanes sums[18][2][8];
    for (int k = 0; k < 4; ++k) {
      if (nch == 2) {
        WindowSlots<false, 2>(st, k, sums);
        WindowSlots<true, 2>(st, k, sums);
      } else {
        WindowSlots<false, 1>(st, k, sums);
        WindowSlots<true, 1>(st, k, sums);
      }
    }
    for (int slot = 0; slot < 18; ++slot)
      PutSlot<kFloats, kS16>(sums[slot][0], sums[slot][nch - 1], out, slot);
    return;
  }
  for (int slot = 0; slot < 18; ++slot) {
    Lanes l[8], r[8];
    WindowAcross(st[0].h + (kKept + slot) * kSlot, l);
    if (nch == 2)
      WindowAcross(st[1].h + (kKept + slot) * kSlot, r);
    else
      for (int k = 0; k < 8; ++k) r[k] = l[k];
    PutSlot<kFloats, kS16>(l, r, out, slot);
  }
}

#if CARDPLAY_PATH_X86_SSE2
// Eight float lanes of AVX, taken at run time where the processor has them: the
// same outputs as WindowAcross's, in the same order of operations lane by lane,
// so the bits are the same. Every function that touches them is compiled for
// AVX by its own attribute, here only, and reached only after the check.
#define MP3_AVX [[gnu::target("avx")]]

MP3_AVX [[gnu::always_inline]] inline Lanes8 LoadLanes8(const float* p) {
  Lanes8 v;
  std::memcpy(&v, p, sizeof v);
  return v;
}

// Outputs 0..31 of two slots (of both channels, or of one channel's slots s and
// s + 1) at h0 and h1, as eight Lanes each: the window's values serve both.
MP3_AVX [[gnu::always_inline]] inline void WindowAcross2(const float* h0, const float* h1,
                                                         Lanes out0[8], Lanes out1[8]) {
  Lanes8 a0[4], a1[4];
  for (int k = 0; k < 2; ++k) {
    const Lanes8 wa = LoadLanes8(kV.a[0] + 8 * k), wb = LoadLanes8(kV.b[0] + 8 * k);
    a0[k] = LoadLanes8(h0 + 16 + 8 * k) * wa;
    a0[2 + k] = LoadLanes8(h0 + 32 + 8 * k) * wb;
    a1[k] = LoadLanes8(h1 + 16 + 8 * k) * wa;
    a1[2 + k] = LoadLanes8(h1 + 32 + 8 * k) * wb;
  }
#pragma GCC unroll 16
  for (int t = 1; t < 16; ++t) {
    const int at = -t * kSlot;
    const int pa = at + (t & 1 ? 48 : 16), pb = at + (t & 1 ? 0 : 32);
    for (int k = 0; k < 2; ++k) {
      const Lanes8 wa = LoadLanes8(kV.a[t] + 8 * k), wb = LoadLanes8(kV.b[t] + 8 * k);
      a0[k] += LoadLanes8(h0 + pa + 8 * k) * wa;
      a0[2 + k] += LoadLanes8(h0 + pb + 8 * k) * wb;
      a1[k] += LoadLanes8(h1 + pa + 8 * k) * wa;
      a1[2 + k] += LoadLanes8(h1 + pb + 8 * k) * wb;
    }
  }
  std::memcpy(out0, a0, sizeof a0);
  std::memcpy(out1, a1, sizeof a1);
}

// Rows r[0..3] of both halves into columns, each half in place.
MP3_AVX [[gnu::always_inline]] inline void TransposeHalves(__m256 r[4]) {
  const __m256 t0 = _mm256_unpacklo_ps(r[0], r[1]), t1 = _mm256_unpacklo_ps(r[2], r[3]);
  const __m256 t2 = _mm256_unpackhi_ps(r[0], r[1]), t3 = _mm256_unpackhi_ps(r[2], r[3]);
  r[0] = _mm256_shuffle_ps(t0, t1, 0x44);
  r[1] = _mm256_shuffle_ps(t0, t1, 0xee);
  r[2] = _mm256_shuffle_ps(t2, t3, 0x44);
  r[3] = _mm256_shuffle_ps(t2, t3, 0xee);
}

// DctGroup's work for up to eight slots: slots l and l + 4 share a row, one in
// each half.
MP3_AVX [[gnu::always_inline]] inline void DctGroup8(const float* const in[8], float* const out[8],
                                                     int n) {
  Lanes8 x[32], y[33];
  for (int k = 0; k < 32; k += 4) {
    __m256 r[4];
    for (int l = 0; l < 4; ++l) {
      const __m128 lo = l < n ? _mm_loadu_ps(in[l] + k) : _mm_setzero_ps();
      const __m128 hi = l + 4 < n ? _mm_loadu_ps(in[l + 4] + k) : _mm_setzero_ps();
      r[l] = _mm256_insertf128_ps(_mm256_castps128_ps256(lo), hi, 1);
    }
    TransposeHalves(r);
    for (int l = 0; l < 4; ++l) x[k + l] = r[l];
  }
  Dct<32>(x, y);
  y[32] = Lanes8{};
  for (int k = 0; k < 32; k += 4) {
    __m256 r[4] = {y[k], y[k + 1], y[k + 2], y[k + 3]};
    __m256 q[4] = {y[32 - k], y[31 - k], y[30 - k], y[29 - k]};
    TransposeHalves(r);
    TransposeHalves(q);
    for (int l = 0; l < 4 && l < n; ++l) {
      _mm_storeu_ps(out[l] + k, _mm256_castps256_ps128(r[l]));
      _mm_storeu_ps(out[l] + 32 + k, _mm256_castps256_ps128(q[l]));
    }
    for (int l = 4; l < n; ++l) {
      _mm_storeu_ps(out[l] + k, _mm256_extractf128_ps(r[l - 4], 1));
      _mm_storeu_ps(out[l] + 32 + k, _mm256_extractf128_ps(q[l - 4], 1));
    }
  }
}

// DctSlots's work, eight slots at a time: 16 of each channel, then the last two
// of both.
MP3_AVX void DctSlots8(SynthesisState st[], int nch, const float in[][18][32]) {
  for (int ch = 0; ch < nch; ++ch)
    for (int s = 0; s < 16; s += 8) {
      const float* from[8];
      float* to[8];
      for (int l = 0; l < 8; ++l) {
        from[l] = in[ch][s + l];
        to[l] = st[ch].h + (kKept + s + l) * kSlot;
      }
      DctGroup8(from, to, 8);
    }
  const int last = nch - 1;
  const float* const from[4] = {in[0][16], in[0][17], in[last][16], in[last][17]};
  float* const to[4] = {st[0].h + (kKept + 16) * kSlot, st[0].h + (kKept + 17) * kSlot,
                        st[last].h + (kKept + 16) * kSlot, st[last].h + (kKept + 17) * kSlot};
  DctGroup(from, to, 2 * nch);
}

template <bool kFloats, bool kS16>
MP3_AVX void SynthesizeWide(SynthesisState st[], int nch, const float in[][18][32],
                            SynthesisOut out) {
  for (int ch = 0; ch < nch; ++ch) {
    float* h = st[ch].h;
    std::memmove(h, h + 18 * kSlot, kKept * kSlot * sizeof(float));
  }
  DctSlots8(st, nch, in);
  const float* h0 = st[0].h + kKept * kSlot;
  if (nch == 2) {
    const float* h1 = st[1].h + kKept * kSlot;
    for (int slot = 0; slot < 18; ++slot) {
      Lanes l[8], r[8];
      WindowAcross2(h0 + slot * kSlot, h1 + slot * kSlot, l, r);
      PutSlot<kFloats, kS16>(l, r, out, slot);
    }
    return;
  }
  for (int slot = 0; slot < 18; slot += 2) {
    Lanes a[8], b[8];
    WindowAcross2(h0 + slot * kSlot, h0 + (slot + 1) * kSlot, a, b);
    PutSlot<kFloats, kS16>(a, a, out, slot);
    PutSlot<kFloats, kS16>(b, b, out, slot + 1);
  }
}
#undef MP3_AVX

const bool kAvx = [] {
  __builtin_cpu_init();
  return __builtin_cpu_supports("avx") != 0;
}();
std::atomic<bool> wideLanes{true};
#endif

// Without vector registers: where value j of a slot's half (0: X[16 + j], 1:
// X[16 - j]) is kept, by j then slot, so that one output's 16 values lie within
// a few words of each other. The slots are a ring of 17, pos the newest: the
// 16 ages of a slot's outputs and, in the 17th, the next slot's values, kept
// as soon as they are made. The first three slots are kept again behind the
// ring (slots 17-19), so that any four slots of consecutive ages lie in one
// run. The ring takes 2.5 KB of the board's 16 KB data cache per channel.
constexpr int kSlots = 17;
constexpr int kRing = kSlots + 3;
constexpr int At(int slot, int half, int j) {
  return (j * kRing + slot) * 2 + half;
}
// The slot one newer than pos.
constexpr int Newer(int pos) {
  return pos == 0 ? kSlots - 1 : pos - 1;
}
static_assert(sizeof(SynthesisState::h) >= kRing * 2 * 16 * sizeof(float) &&
              sizeof(SynthesisState::m) == (kSlots + 17) * sizeof(float));

// A slot's DCT values into the history at slot pos, the first value in m as
// well (at pos and pos + 17, so that 16 ages from any slot lie in one run), by
// way of X, with 16 floats of spare; on the board straight from the
// registers.
[[gnu::always_inline]] inline void DctKept(SynthesisState& st, int pos, const float x[32],
                                           float X[32], float* spare) {
  float* h = st.h + At(pos, 0, 0);
#if CARDPLAY_PATH_ARMV6_VFP
  (void)X;
  const float* in = x;
  const float* end = x + 32;
  const float* f32 = kT.factor32;
  static_assert(At(0, 0, 6) * 4 == 960 && At(0, 0, 12) * 4 == 1920 && At(0, 1, 0) == 1 &&
                At(kSlots, 0, 0) * 4 == 136);
#define MP3_DCT_KEPT(code)                                                                         \
  asm(code                                                                                         \
      : [in] "+r"(in), [end] "+r"(end), [f32] "+r"(f32), [scratch] "+r"(spare),                    \
        "=m"(*reinterpret_cast<float(*)[16]>(spare)), "+m"(st)                                     \
      : [h] "r"(h), [h6] "r"(h + At(0, 0, 6)), [h12] "r"(h + At(0, 0, 12)), [m] "r"(st.m + pos),   \
        [f16] "r"(kT.factor16), [f8] "r"(kT.factor8), [f4] "r"(kT.factor4),                        \
        "m"(*reinterpret_cast<const float(*)[32]>(x)), "m"(kT)                                     \
      : "s0", "s1", "s2", "s3", "s4", "s5", "s6", "s7", "s8", "s9", "s10", "s11", "s12", "s13",    \
        "s14", "s15", "s16", "s17", "s18", "s19", "s20", "s21", "s22", "s23", "s24", "s25", "s26", \
        "s27", "s28", "s29", "s30", "s31")
  if (pos < 3)
    MP3_DCT_KEPT(MP3_DCT32_VFP_KEEP2);
  else
    MP3_DCT_KEPT(MP3_DCT32_VFP_KEEP);
#undef MP3_DCT_KEPT
#else
  (void)spare;
  Dct<32>(x, X);
  for (int j = 0; j < 16; ++j) {
    h[At(0, 0, j)] = X[16 + j];
    h[At(0, 1, j)] = X[16 - j];
  }
  if (pos < 3)
    for (int j = 0; j < 16; ++j) {
      h[At(kSlots, 0, j)] = X[16 + j];
      h[At(kSlots, 1, j)] = X[16 - j];
    }
  st.m[pos] = st.m[pos + kSlots] = X[0];
#endif
}

// Without vector registers, two slots at a time: A, the newest in the history,
// and B, one newer, whose DCT values x are not stored yet. Each window value
// then serves both slots, and B's older values are A's at one age less. Outputs
// go to o[2 * k + ch] for A and o[64 + 2 * k + ch] for B.

// The window of output j (0..15) by age: [j][t] is that of age t. Output 32 -
// j's window at age t is the same table's value at age 15 - t, negated at even
// ages (the window is odd about its middle: D[512 - i] = -D[i] where i is no
// multiple of 64), so one table of 1 KB serves both.
struct Window {
  float w[16][16];
};
constexpr Window MakeWindow() {
  Window w{};
  for (int j = 0; j < 16; ++j)
    for (int t = 0; t < 16; ++t) {
      w.w[j][t] = kT.w[t][j];
      const float v = t % 2 == 1 ? kT.w[15 - t][j] : -kT.w[15 - t][j];
      if (j != 0 && v != kT.v[t][j]) throw "the window is not odd about its middle";
    }
  return w;
}
constexpr Window kWindow = MakeWindow();

// Sums of output j (a for A, c for B) and of output 32 - j (b, d; not for j = 0)
// of one channel, over the history in four groups of four ages from p (p[2t +
// half] is the value of age t; after the first kRun groups the ring starts
// again kSlots slots back) and B's newest value x; p then points kRun < 4 ? -2
// : 32 values on, window 16 on. Each group of four ages takes eight history values:
// A's ages t..t + 3 take values 0, 3, 4 and 7, B's ages take the group's value 6
// before them (x for the first group) and values 1, 2 and 5.
#if CARDPLAY_PATH_ARMV6_VFP
// ARM's VFP: the window of all 16 ages in one block load into s16-s31, each
// group's history in one into s8-s15 (GCC emits only single loads); value 6 is
// kept in s7 for the next group. A product with a negated window value is
// subtracted (vmls; vnmul for the first), which gives the same bits.
#define MP3_AGE(op, vop, pa, pb, w, v) op " %[a], " pa ", " w "\n\t" op " %[c], " pb ", " w "\n\t"
#define MP3_AGE2(op, vop, pa, pb, w, v)                                                          \
  op " %[a], " pa ", " w "\n\t" vop " %[b], " pa ", " v "\n\t" op " %[c], " pb ", " w "\n\t" vop \
     " %[d], " pb ", " v "\n\t"
// Group g's ages 4g..4g + 3: the window at s16 + 4g + i, the other output's at
// s31 - 4g - i (negated at the even ages i = 0, 2).
#define MP3_GROUP(age, op0, vop0, q, w0, w1, w2, w3, v0, v1, v2, v3, keep) \
  "vldmia %[p]!, {s8-s15}\n\t" age(op0, vop0, "s8", q, w0, v0)             \
      age("vmla.f32", "vmla.f32", "s11", "s9", w1, v1)                     \
          age("vmla.f32", "vmls.f32", "s12", "s10", w2, v2)                \
              age("vmla.f32", "vmla.f32", "s15", "s13", w3, v3) keep
#define MP3_KEEP6 "vmov.f32 s7, s14\n\t"
// w1..w3 go between the groups: the ring's wrap, or nothing.
#define MP3_GROUPS(age, w1, w2, w3)                                                                \
  "vldmia %[w]!, {s16-s31}\n\t" MP3_GROUP(age, "vmul.f32", "vnmul.f32", "%[q]", "s16", "s17",      \
                                          "s18", "s19", "s31", "s30", "s29", "s28", MP3_KEEP6) w1  \
  MP3_GROUP(age, "vmla.f32", "vmls.f32", "s7", "s20", "s21", "s22", "s23", "s27", "s26", "s25",    \
            "s24", MP3_KEEP6)                                                                      \
  w2 MP3_GROUP(age, "vmla.f32", "vmls.f32", "s7", "s24", "s25", "s26", "s27", "s23", "s22", "s21", \
               "s20", MP3_KEEP6)                                                                   \
  w3 MP3_GROUP(age, "vmla.f32", "vmls.f32", "s7", "s28", "s29", "s30", "s31", "s19", "s18", "s17", \
               "s16", "")
#define MP3_WRAP "sub %[p], %[p], #136\n\t"  // kSlots slots back
#define MP3_CLOBBERS                                                                             \
  "s7", "s8", "s9", "s10", "s11", "s12", "s13", "s14", "s15", "s16", "s17", "s18", "s19", "s20", \
      "s21", "s22", "s23", "s24", "s25", "s26", "s27", "s28", "s29", "s30", "s31"

// w moves on past the values read, to the next j's window. h is the history,
// which the groups read from.
#define MP3_SUMS(age, w1, w2, w3, ...)                                         \
  asm(MP3_GROUPS(age, w1, w2, w3)                                              \
      : __VA_ARGS__, [w] "+r"(w), [p] "+r"(p)                                  \
      : [q] "t"(x), "m"(*reinterpret_cast<const float(*)[kRing * 2 * 16]>(h)), \
        "m"(*reinterpret_cast<const float(*)[16]>(w))                          \
      : MP3_CLOBBERS)
#define MP3_ONE [a] "=&t"(a), [c] "=&t"(c)
#define MP3_TWO [a] "=&t"(a), [b] "=&t"(b), [c] "=&t"(c), [d] "=&t"(d)
template <bool kFirst, int kRun>
[[gnu::always_inline]] inline void Sums(const float* h, const float*& p, const float*& w, float x,
                                        float& a, float& b, float& c, float& d) {
  static_assert(kRun >= 1 && kRun <= 4);
  if constexpr (kFirst) {
    if constexpr (kRun == 1) MP3_SUMS(MP3_AGE, MP3_WRAP, "", "", MP3_ONE);
    if constexpr (kRun == 2) MP3_SUMS(MP3_AGE, "", MP3_WRAP, "", MP3_ONE);
    if constexpr (kRun == 3) MP3_SUMS(MP3_AGE, "", "", MP3_WRAP, MP3_ONE);
    if constexpr (kRun == 4) MP3_SUMS(MP3_AGE, "", "", "", MP3_ONE);
    b = d = 0.0f;
  } else {
    if constexpr (kRun == 1) MP3_SUMS(MP3_AGE2, MP3_WRAP, "", "", MP3_TWO);
    if constexpr (kRun == 2) MP3_SUMS(MP3_AGE2, "", MP3_WRAP, "", MP3_TWO);
    if constexpr (kRun == 3) MP3_SUMS(MP3_AGE2, "", "", MP3_WRAP, MP3_TWO);
    if constexpr (kRun == 4) MP3_SUMS(MP3_AGE2, "", "", "", MP3_TWO);
  }
}
// The same sums for 16-bit samples alone (not the first j): each sum plus the
// rounding constant, as the bits ToS16 takes, two by two into core registers.
#define MP3_AGE2R(op, vop, pa, pb, w, v)                                                   \
  op " s0, " pa ", " w "\n\t" vop " s1, " pa ", " v "\n\t" op " s2, " pb ", " w "\n\t" vop \
     " s3, " pb ", " v "\n\t"
#define MP3_SUMS_ROUNDED(w1, w2, w3) \
  asm(MP3_GROUPS(MP3_AGE2R, w1, w2, w3) "vadd.f32 s0, s0, %[round]\n\t"                        \
                                        "vadd.f32 s1, s1, %[round]\n\t"                        \
                                        "vadd.f32 s2, s2, %[round]\n\t"                        \
                                        "vadd.f32 s3, s3, %[round]\n\t"                        \
                                        "vmov %[ra], %[rb], s0, s1\n\t"                         \
                                        "vmov %[rc], %[rd], s2, s3\n\t"                         \
      : [ra] "=r"(ra), [rb] "=r"(rb), [rc] "=r"(rc), [rd] "=r"(rd), [w] "+r"(w), [p] "+r"(p)  \
      : [q] "t"(x), [round] "t"(kRound),                                                      \
        "m"(*reinterpret_cast<const float(*)[kRing * 2 * 16]>(h)),                            \
        "m"(*reinterpret_cast<const float(*)[16]>(w))                                         \
      : "s0", "s1", "s2", "s3", MP3_CLOBBERS)
template <int kRun>
[[gnu::always_inline]] inline void SumsRounded(const float* h, const float*& p, const float*& w,
                                               float x, std::int32_t& ra, std::int32_t& rb,
                                               std::int32_t& rc, std::int32_t& rd) {
  if constexpr (kRun == 1) MP3_SUMS_ROUNDED(MP3_WRAP, "", "");
  if constexpr (kRun == 2) MP3_SUMS_ROUNDED("", MP3_WRAP, "");
  if constexpr (kRun == 3) MP3_SUMS_ROUNDED("", "", MP3_WRAP);
  if constexpr (kRun == 4) MP3_SUMS_ROUNDED("", "", "");
}
#undef MP3_SUMS_ROUNDED
#undef MP3_AGE2R
#undef MP3_SUMS
#undef MP3_ONE
#undef MP3_TWO
#undef MP3_WRAP
#undef MP3_AGE
#undef MP3_AGE2
#undef MP3_GROUP
#undef MP3_KEEP6
#undef MP3_GROUPS
#undef MP3_CLOBBERS
#else
template <bool kFirst, int kRun>
[[gnu::always_inline]] inline void Sums(const float*, const float*& p, const float*& window,
                                        float x, float& a, float& b, float& c, float& d) {
  float q = x;
  for (int g = 0; g < 4; ++g) {
    if (g == kRun) p -= 2 * kSlots;
    const float* h = p;
    p += 8;
    const float pa[4] = {h[0], h[3], h[4], h[7]}, pb[4] = {q, h[1], h[2], h[5]};
    q = h[6];
    for (int i = 0; i < 4; ++i) {
      const int t = 4 * g + i;
      const float w = window[t], v = t % 2 == 1 ? window[15 - t] : -window[15 - t];
      if (t == 0) {
        a = pa[0] * w, c = pb[0] * w;
        b = pa[0] * v, d = pb[0] * v;
      } else {
        a += pa[i] * w, c += pb[i] * w;
        b += pa[i] * v, d += pb[i] * v;
      }
    }
  }
  if constexpr (kFirst) b = d = 0.0f;
  window += 16;
}
#endif

// Where one channel's samples go: floats, 16-bit samples (little-endian) or
// both; sample k of the channel at place k of the interleaved stereo frames,
// and with kMono at the other channel's place k as well.
template <bool kFloats, bool kS16, bool kMono = false>
struct Out {
  static constexpr bool kRoundedOnly = kS16 && !kFloats;
  float* f;
  std::uint8_t* s;
  void Put(int k, float v) const {
    if constexpr (kFloats) {
      f[2 * k] = v;
      if constexpr (kMono) f[2 * k + 1] = v;
    }
    if constexpr (kS16) {
      PutS16le(s + 4 * k, v);
      if constexpr (kMono) std::memcpy(s + 4 * k + 2, s + 4 * k, 2);
    }
  }
  // 16-bit samples alone: the sample from the bits of its sum plus kRound.
  void PutRounded(int k, std::int32_t bits) const {
    const std::uint16_t v = S16OfRounded(bits);
    std::memcpy(s + 4 * k, &v, 2);
    if constexpr (kMono) std::memcpy(s + 4 * k + 2, &v, 2);
  }
  Out From(int k) const {
    Out o = *this;
    if constexpr (kFloats) o.f += 2 * k;
    if constexpr (kS16) o.s += 4 * k;
    return o;
  }
};

#if CARDPLAY_PATH_ARMV6_VFP
// A zero, then the window of output 16 at the odd ages (zero at the even ones).
struct MidWindow {
  float w[9];
};
constexpr MidWindow MakeMidWindow() {
  MidWindow w{};
  for (int t = 1; t < 16; t += 2) w.w[1 + t / 2] = kT.mid[t];
  return w;
}
constexpr MidWindow kMid = MakeMidWindow();
#endif

// Outputs of one channel: A's to places 0..31, B's to 32..63; B's values
// (X[16 + j]) at x + At(0, 0, j). The ring's first kRun groups of four ages lie
// before its end.
template <int kRun, typename O>
void WindowAlong(const SynthesisState& st, const float* x, const O& o) {
  const float* p = st.h + At(st.pos, 0, 0);
  // From the groups' end to the next value j's first group.
  constexpr int kNext = At(0, 0, 1) - (kRun < 4 ? 32 - 2 * kSlots : 32);
  const float* w = kWindow.w[0];
  float a, b, c, d;
  Sums<true, kRun>(st.h, p, w, x[At(0, 0, 0)], a, b, c, d);
  o.Put(0, a);
  o.Put(32, c);
  for (int j = 1; j < 16; ++j) {
    p += kNext;
#if CARDPLAY_PATH_ARMV6_VFP
    if constexpr (O::kRoundedOnly) {
      std::int32_t ra, rb, rc, rd;
      SumsRounded<kRun>(st.h, p, w, x[At(0, 0, j)], ra, rb, rc, rd);
      o.PutRounded(j, ra);
      o.PutRounded(32 + j, rc);
      o.PutRounded(32 - j, rb);
      o.PutRounded(64 - j, rd);
      continue;
    }
#endif
    Sums<false, kRun>(st.h, p, w, x[At(0, 0, j)], a, b, c, d);
    o.Put(j, a);
    o.Put(32 + j, c);
    o.Put(32 - j, b);
    o.Put(64 - j, d);
  }
  // The vector lane adds a zero term at every even age; that changes the sum
  // only where it would be -0 (to +0), as adding a zero to the first term does.
  const float* m = st.m + st.pos;
  float ma, mb;
#if CARDPLAY_PATH_ARMV6_VFP
  // The 16 values and the 8 window values (a zero before them) in two block
  // loads, where GCC loads each on its own.
  asm("vldmia %[m], {s16-s31}\n\tvldmia %[w], {s7-s15}\n\t"
      "vmul.f32 %[a], s17, s8\n\tvmul.f32 %[b], s16, s8\n\t"
      "vadd.f32 %[a], %[a], s7\n\tvadd.f32 %[b], %[b], s7\n\t"
      "vmla.f32 %[a], s19, s9\n\tvmla.f32 %[b], s18, s9\n\t"
      "vmla.f32 %[a], s21, s10\n\tvmla.f32 %[b], s20, s10\n\t"
      "vmla.f32 %[a], s23, s11\n\tvmla.f32 %[b], s22, s11\n\t"
      "vmla.f32 %[a], s25, s12\n\tvmla.f32 %[b], s24, s12\n\t"
      "vmla.f32 %[a], s27, s13\n\tvmla.f32 %[b], s26, s13\n\t"
      "vmla.f32 %[a], s29, s14\n\tvmla.f32 %[b], s28, s14\n\t"
      "vmla.f32 %[a], s31, s15\n\tvmla.f32 %[b], s30, s15\n\t"
      : [a] "=&t"(ma), [b] "=&t"(mb)
      : [m] "r"(m), [w] "r"(kMid.w), "m"(*reinterpret_cast<const float(*)[16]>(m)), "m"(kMid)
      : "s7", "s8", "s9", "s10", "s11", "s12", "s13", "s14", "s15", "s16", "s17", "s18", "s19",
        "s20", "s21", "s22", "s23", "s24", "s25", "s26", "s27", "s28", "s29", "s30", "s31");
#else
  ma = m[1] * kT.mid[1] + 0.0f, mb = m[0] * kT.mid[1] + 0.0f;
  for (int t = 3; t < 16; t += 2) {
    ma += m[t] * kT.mid[t];
    mb += m[t - 1] * kT.mid[t];
  }
#endif
  o.Put(16, ma);
  o.Put(32 + 16, mb);
}

template <typename O>
void SynthesizeInto(SynthesisState& st, const float in[18][32], const O& o) {
  for (int slot = 0; slot < 18; slot += 2) {
    // Both slots' values kept first: B's place in the ring is none of A's ages.
    const int a = Newer(st.pos), b = Newer(a);
    float spare[32];  // the portable DCT's values, or the board's scratch
    DctKept(st, a, in[slot], spare, spare);
    DctKept(st, b, in[slot + 1], spare, spare);
    st.pos = a;
    const float* x = st.h + At(b, 0, 0);
    // Groups of four ages from pos that lie before the ring's end.
    switch (std::min(4, (kRing - a) / 4)) {
      case 1:
        WindowAlong<1>(st, x, o.From(slot * 32));
        break;
      case 2:
        WindowAlong<2>(st, x, o.From(slot * 32));
        break;
      case 3:
        WindowAlong<3>(st, x, o.From(slot * 32));
        break;
      default:
        WindowAlong<4>(st, x, o.From(slot * 32));
        break;
    }
    st.pos = b;
  }
}
}  // namespace

namespace {
template <bool kMono>
void SynthesizeTo(SynthesisState& st, const float in[18][32], SynthesisOut out, int ch) {
  if (out.floats && out.s16)
    SynthesizeInto(st, in, Out<true, true, kMono>{out.floats + ch, out.s16 + 2 * ch});
  else if (out.s16)
    SynthesizeInto(st, in, Out<false, true, kMono>{nullptr, out.s16 + 2 * ch});
  else
    SynthesizeInto(st, in, Out<true, false, kMono>{out.floats + ch, nullptr});
}
}  // namespace

void SynthesizeChannel(SynthesisState& st, const float in[18][32], SynthesisOut out, int ch,
                       bool mono) {
  if (mono)
    SynthesizeTo<true>(st, in, out, 0);
  else
    SynthesizeTo<false>(st, in, out, ch);
}

void Synthesize(SynthesisState st[], int nch, const float in[][18][32], SynthesisOut out) {
  if constexpr (kVectorUnits) {
#if CARDPLAY_PATH_X86_SSE2
    if (kAvx && wideLanes.load(std::memory_order_relaxed)) {
      if (out.floats && out.s16)
        SynthesizeWide<true, true>(st, nch, in, out);
      else if (out.s16)
        SynthesizeWide<false, true>(st, nch, in, out);
      else
        SynthesizeWide<true, false>(st, nch, in, out);
      return;
    }
#endif
    if (out.floats && out.s16)
      SynthesizeVector<true, true>(st, nch, in, out);
    else if (out.s16)
      SynthesizeVector<false, true>(st, nch, in, out);
    else
      SynthesizeVector<true, false>(st, nch, in, out);
    return;
  }
  for (int ch = 0; ch < nch; ++ch) SynthesizeChannel(st[ch], in[ch], out, ch, nch == 1);
}

bool SynthesisWideLanes(bool allow) {
#if CARDPLAY_PATH_X86_SSE2
  wideLanes.store(allow, std::memory_order_relaxed);
  return allow && kAvx;
#else
  (void)allow;
  return false;
#endif
}

}  // namespace mp3
