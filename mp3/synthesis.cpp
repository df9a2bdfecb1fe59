// Polyphase synthesis filterbank. Per time slot: V = N * S, 64 values from 32
// subband samples, which by the symmetries of N are a 32-point DCT X of them with
// signs; a history of the last 16 X stands for the 1024-value V history. Then 32
// PCM samples, each the sum of 16 history values times the window D.
//
// Output j (0..15) sums, over t = 0..15 (slot age), D[32t + j] times X[16 + j]
// of the slot t old for even t and -D[32t + j] times X[16 - j] for odd t; output
// 32 - j sums -D[32t + 32 - j] times the same values; output 16 sums -D[32t + 16]
// times X[0] over odd t. The history keeps both values of every j for every slot,
// twice over (slots s and s + 16), so the 16 values of one output lie at fixed
// offsets from the newest slot, and the window is stored in the order they are read.
#include <cstring>

#include "mp3/ctmath.h"
#include "mp3/layer3.h"
#include "mp3/synthesis_window.h"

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

// X[k] = sum over n of x[n] cos(pi (2n + 1) k / (2N)), by Lee's recursion.
// Inlined whole: the small recursive calls cost more than their arithmetic.
template <int N>
[[gnu::always_inline]] inline void Dct(const float* x, float* X) {
  if constexpr (N == 1) {
    X[0] = x[0];
  } else {
    constexpr int H = N / 2;
    const float* f = Factors<N>();
    float g[H], h[H], G[H], Hh[H];
    for (int n = 0; n < H; ++n) {
      g[n] = x[n] + x[N - 1 - n];
      h[n] = (x[n] - x[N - 1 - n]) * f[n];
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

// Every output sums its 16 terms in order of slot age, whichever loop runs
// outside, so both orders give the same bits. With vector registers the outputs
// run inside (16 at a time); without, one output at a time keeps its sums in
// registers and loads each window value once for both channels. The history is
// laid out for the order: by slot then j for the first, by j then slot for the
// second (so one output's 16 values lie within a few words of each other).
#if defined(__SSE2__) || defined(__ARM_NEON) || defined(__aarch64__)
constexpr bool kVectorUnits = true;
#else
constexpr bool kVectorUnits = false;
#endif

// Where value j of a slot's half (0: X[16 + j], 1: X[16 - j]) is kept.
constexpr int At(int slot, int half, int j) {
  return kVectorUnits ? (slot * 2 + half) * 16 + j : (j * 32 + slot) * 2 + half;
}

// The newest slot's DCT into the history, at slot pos and pos + 16.
void Push(SynthesisState& st, const float in[32]) {
  st.pos = (st.pos + 15) & 15;
  float X[32];
  Dct<32>(in, X);
  float* h = st.h;
  for (int j = 0; j < 16; ++j) {
    h[At(st.pos, 0, j)] = h[At(st.pos + 16, 0, j)] = X[16 + j];
    h[At(st.pos, 1, j)] = h[At(st.pos + 16, 1, j)] = X[16 - j];
  }
  st.m[st.pos] = st.m[st.pos + 16] = X[0];
}

// Four lanes of the compiler's vector extension: each lane is a plain float
// multiply and add, so the bits are those of the scalar order.
using Lanes = float __attribute__((vector_size(16)));
inline Lanes Load(const float* p) {
  Lanes v;
  std::memcpy(&v, p, sizeof v);
  return v;
}

// Outputs 0..31 of one slot of one channel to o[0], o[step], ...
void WindowAcross(const SynthesisState& st, float* o, int step) {
  Lanes a[4] = {}, b[4] = {};
  for (int t = 0; t < 16; ++t) {
    const float* p = st.h + At(st.pos + t, t & 1, 0);
    for (int k = 0; k < 4; ++k) {
      const Lanes x = Load(p + 4 * k);
      a[k] += x * Load(kT.w[t] + 4 * k);
      b[k] += x * Load(kT.v[t] + 4 * k);
    }
  }
  float mid = 0.0f;
  for (int t = 1; t < 16; t += 2) mid += st.m[st.pos + t] * kT.mid[t];
  for (int j = 0; j < 16; ++j) o[j * step] = a[j / 4][j % 4];
  o[16 * step] = mid;
  for (int j = 1; j < 16; ++j) o[(32 - j) * step] = b[j / 4][j % 4];
}

// Outputs of one slot of nch channels (1 or 2), o[2 * k + ch] for output k.
template <int kChannels>
void WindowAlong(const SynthesisState* st, float* o) {
  for (int j = 0; j < 16; ++j) {
    float a[kChannels] = {}, b[kChannels] = {};
#pragma GCC unroll 16
    for (int t = 0; t < 16; ++t) {
      const float w = kT.w[t][j];
      const float v = kT.v[t][j];
      for (int ch = 0; ch < kChannels; ++ch) {
        const float p = st[ch].h[At(st[ch].pos + t, t & 1, j)];
        a[ch] += p * w;
        b[ch] += p * v;
      }
    }
    for (int ch = 0; ch < kChannels; ++ch) {
      o[2 * j + ch] = a[ch];
      if (j > 0) o[2 * (32 - j) + ch] = b[ch];
    }
  }
  for (int ch = 0; ch < kChannels; ++ch) {
    float mid = 0.0f;
    for (int t = 1; t < 16; t += 2) mid += st[ch].m[st[ch].pos + t] * kT.mid[t];
    o[2 * 16 + ch] = mid;
  }
}
}  // namespace

void Synthesize(SynthesisState st[], int nch, const float in[][18][32], float* pcm) {
  for (int slot = 0; slot < 18; ++slot) {
    float* o = pcm + slot * 64;
    for (int ch = 0; ch < nch; ++ch) Push(st[ch], in[ch][slot]);
    if constexpr (kVectorUnits) {
      for (int ch = 0; ch < nch; ++ch) WindowAcross(st[ch], o + ch, 2);
    } else if (nch == 2) {
      WindowAlong<2>(st, o);
    } else {
      WindowAlong<1>(st, o);
    }
    if (nch == 1)
      for (int k = 0; k < 32; ++k) o[2 * k + 1] = o[2 * k];
  }
}

}  // namespace mp3
