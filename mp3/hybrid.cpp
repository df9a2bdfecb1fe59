// The hybrid filterbank's MDCT half: short-block reordering, alias reduction,
// IMDCT with the block's window, overlap-add and frequency inversion.
#include <algorithm>

#include "mp3/ctmath.h"
#include "mp3/lanes.h"
#include "mp3/layer3.h"

namespace mp3 {
namespace {
using ct::kPi;

struct Constants {
  float cs[8], ca[8];                  // alias reduction butterflies
  float prescale[18];                  // 1 / (2 cos(pi (2k + 1) / 72)): DCT-IV through DCT-II
  float lee[9];                        // 1 / (2 cos(pi (2n + 1) / 36)): DCT-II 18 through two of 9
  float c10, c30, c40, c50, c70, c80;  // cos of those degrees, for Dct9
  float shortCos[6][6];                // short IMDCT rows of outputs 0..2 and 6..8, see ShortImdct
  float window[4][36];                 // by block type; type 2 holds the short window in 0..11
  // The long windows with the IMDCT's signs (negative from 9 on) and, for odd
  // subbands ([1]), the frequency inversion's (odd time slots negative).
  float signedWindow[4][2][36];
};

constexpr Constants MakeConstants() {
  Constants k{};
  constexpr double c[8] = {-0.6, -0.535, -0.33, -0.185, -0.095, -0.041, -0.0142, -0.0037};
  for (int i = 0; i < 8; ++i) {
    const double s = ct::Sqrt(1.0 + c[i] * c[i]);
    k.cs[i] = static_cast<float>(1.0 / s);
    k.ca[i] = static_cast<float>(c[i] / s);
  }
  for (int i = 0; i < 18; ++i)
    k.prescale[i] = static_cast<float>(0.5 / ct::Cos(kPi * (2 * i + 1) / 72.0));
  for (int n = 0; n < 9; ++n)
    k.lee[n] = static_cast<float>(0.5 / ct::Cos(kPi * (2 * n + 1) / 36.0));
  const auto degrees = [](int d) { return static_cast<float>(ct::Cos(kPi * d / 180.0)); };
  k.c10 = degrees(10), k.c30 = degrees(30), k.c40 = degrees(40);
  k.c50 = degrees(50), k.c70 = degrees(70), k.c80 = degrees(80);
  // Short: outputs 0..2 and 6..8 of 12; y[5-i] = -y[i], y[17-i] = y[i].
  for (int r = 0; r < 6; ++r) {
    const int i = r < 3 ? r : r + 3;
    for (int j = 0; j < 6; ++j)
      k.shortCos[r][j] = static_cast<float>(ct::Cos(kPi / 24.0 * (2 * i + 7) * (2 * j + 1)));
  }
  for (int i = 0; i < 36; ++i) {
    const float longWin = static_cast<float>(ct::Sin(kPi / 36.0 * (i + 0.5)));
    k.window[0][i] = longWin;
    // Start window: long rise, flat, short fall, zeros.
    k.window[1][i] = i < 18   ? longWin
                     : i < 24 ? 1.0f
                     : i < 30 ? static_cast<float>(ct::Sin(kPi / 12.0 * (i - 18 + 0.5)))
                              : 0.0f;
    // Stop window: zeros, short rise, flat, long fall.
    k.window[3][i] = i < 6    ? 0.0f
                     : i < 12 ? static_cast<float>(ct::Sin(kPi / 12.0 * (i - 6 + 0.5)))
                     : i < 18 ? 1.0f
                              : longWin;
    k.window[2][i] = i < 12 ? static_cast<float>(ct::Sin(kPi / 12.0 * (i + 0.5))) : 0.0f;
  }
  for (int b = 0; b < 4; ++b)
    for (int odd = 0; odd < 2; ++odd)
      for (int i = 0; i < 36; ++i) {
        const bool negative = (i >= 9) != (odd && i % 2 == 1);
        k.signedWindow[b][odd][i] = negative ? -k.window[b][i] : k.window[b][i];
      }
  return k;
}
constexpr Constants kC = MakeConstants();

// The signed windows of four neighbouring subbands from an even one, by lane.
struct LaneWindows {
  Lanes w[4][36];
};
constexpr LaneWindows MakeLaneWindows() {
  LaneWindows l{};
  for (int b = 0; b < 4; ++b)
    for (int i = 0; i < 36; ++i) {
      const float even = kC.signedWindow[b][0][i], odd = kC.signedWindow[b][1][i];
      l.w[b][i] = Lanes{even, odd, even, odd};
    }
  return l;
}
constexpr LaneWindows kLaneWindow = MakeLaneWindows();

void AliasReduce(float* xr, int boundaries) {
  for (int sb = 1; sb <= boundaries; ++sb) {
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

// 9-point DCT-II, X[k] = sum of x[n] cos(pi (2n + 1) k / 18). The terms of n
// and 8 - n share their cosine up to the sign (-1)^k; the remaining angles are
// 10, 30, 50 and 70 degrees times k, which fold onto few cosines, and
// cos 20 = cos 40 + cos 80, cos 10 = cos 50 + cos 70 leave two products per
// output for most of them.
template <typename T>
[[gnu::always_inline]] inline void Dct9(const T* x, T* X) {
  const T a0 = x[0] + x[8], a1 = x[1] + x[7], a2 = x[2] + x[6], a3 = x[3] + x[5];
  const T b0 = x[0] - x[8], b1 = x[1] - x[7], b2 = x[2] - x[6], b3 = x[3] - x[5];
  const T x4 = x[4];
  // Even outputs: cos 60 = 1/2, cos 180 = -1, and cos 20, 40, 80 with signs.
  const T s = a0 + a2 + a3;
  X[0] = s + a1 + x4;
  X[6] = Times(s, 0.5f) - a1 - x4;
  const T q = Times(a1, 0.5f) - x4;
  const T d03 = a0 - a3, d02 = a0 - a2, d32 = a3 - a2;
  X[2] = q + Times(d03, kC.c40) + Times(d02, kC.c80);
  X[4] = Times(d02, kC.c40) + Times(d32, kC.c80) - q;
  X[8] = Times(d03, kC.c80) - Times(d32, kC.c40) - q;
  // Odd outputs: cos 90 = 0, and cos 10, 30, 50, 70 with signs.
  X[3] = Times(b0 - b2 - b3, kC.c30);
  const T r = Times(b1, kC.c30);
  const T e02 = b0 + b2, e03 = b0 + b3, e32 = b3 - b2;
  X[1] = r + Times(e02, kC.c50) + Times(e03, kC.c70);
  X[5] = Times(e03, kC.c50) + Times(e32, kC.c70) - r;
  X[7] = Times(e02, kC.c70) - Times(e32, kC.c50) - r;
}

// 18 spectral values to the 18 values of their DCT-IV t, from which the IMDCT's
// 36 are y[i] = t[i + 9], -t[26 - i], -t[i - 27] in its three parts; of one
// subband (T float) or of four at once (T Lanes), with the same operations. The
// DCT-IV is a DCT-II of prescaled inputs (t[n] = W[n] + W[n + 1]), the DCT-II
// two 9-point ones (Lee's split into even and odd outputs).
template <typename T>
[[gnu::always_inline]] inline void Dct4(const T* x, T t[18]) {
  T g[9], h[9];
  for (int n = 0; n < 9; ++n) {
    const T u0 = Times(x[n], kC.prescale[n]);
    const T u1 = Times(x[17 - n], kC.prescale[17 - n]);
    g[n] = u0 + u1;
    h[n] = Times(u0 - u1, kC.lee[n]);
  }
  T G[9], H[9];
  Dct9(g, G);
  Dct9(h, H);
  T w[18];
  for (int k = 0; k < 9; ++k) {
    w[2 * k] = G[k];
    w[2 * k + 1] = k < 8 ? H[k] + H[k + 1] : H[8];
  }
  for (int n = 0; n < 17; ++n) t[n] = w[n] + w[n + 1];
  t[17] = w[17];
}

// The IMDCT of subband sb with the window's signs: its first half added to the
// overlap into out, the second half kept as the next overlap.
void LongImdct(const float* x, const float* win, int sb, float overlap[18][32], float out[18][32]) {
  float t[18];
  Dct4(x, t);
#pragma GCC unroll 9
  for (int i = 0; i < 9; ++i) {
    out[i][sb] = t[i + 9] * win[i] + overlap[i][sb];
    out[i + 9][sb] = t[17 - i] * win[i + 9] + overlap[i + 9][sb];
    overlap[i][sb] = t[8 - i] * win[i + 18];
    overlap[i + 9][sb] = t[i] * win[i + 27];
  }
}

// The same for subbands sb..sb + 3 (sb even) of one block type, one in each lane.
void LongImdct4(const float* xr, int type, int sb, float overlap[18][32], float out[18][32]) {
  Lanes x[18], t[18];
  const float* p = xr + 18 * sb;
  for (int n = 0; n < 18; ++n) x[n] = Lanes{p[n], p[18 + n], p[36 + n], p[54 + n]};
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

// Three windows of 6 spectral values, each to 12 time values, overlapped in z.
void ShortImdct(const float* x, float z[36]) {
  const float* win = kC.window[2];
  for (int i = 0; i < 36; ++i) z[i] = 0.0f;
  for (int w = 0; w < 3; ++w) {
    float y[6];
    for (int r = 0; r < 6; ++r) {
      float s = 0.0f;
      for (int k = 0; k < 6; ++k) s += x[w * 6 + k] * kC.shortCos[r][k];
      y[r] = s;
    }
    float* o = z + 6 + 6 * w;
    for (int i = 0; i < 3; ++i) {
      o[i] += y[i] * win[i];
      o[5 - i] += -y[i] * win[5 - i];
      o[6 + i] += y[3 + i] * win[6 + i];
      o[11 - i] += y[3 + i] * win[11 - i];
    }
  }
}
}  // namespace

void Hybrid(const GranuleChannel& gc, const Bands& bands, float xr[kLines], int count,
            float overlap[18][32], float out[18][32]) {
  const bool shortBlocks = gc.shortBlocks();
  // Subbands that can carry anything: the non-zero lines, plus the one that
  // alias reduction spills into.
  int active = std::min(32, (count + 17) / 18 + 1);
  int longSubbands = 32;
  if (shortBlocks) {
    longSubbands = gc.mixed ? 2 : 0;
    // Short part: from band order (band, window, line) to (subband, window, line).
    float tmp[kLines];
    const int firstBand = gc.mixed ? 3 : 0;
    for (int b = firstBand; b < 13; ++b) {
      const int width = bands.s[b + 1] - bands.s[b];
      for (int w = 0; w < 3; ++w) {
        const int src = bands.s[b] * 3 + w * width;
        for (int j = 0; j < width; ++j) {
          const int f = bands.s[b] + j;  // line within the window
          tmp[(f / 6) * 18 + w * 6 + f % 6] = xr[src + j];
        }
      }
    }
    const int from = bands.s[firstBand] * 3;
    for (int i = from; i < kLines; ++i) xr[i] = tmp[i];
    if (gc.mixed) AliasReduce(xr, 1);
    active = 32;
  } else {
    AliasReduce(xr, active - 1 < 31 ? active - 1 : 31);
  }
  // The overlap is kept with the frequency inversion's signs applied.
  int sb = 0;
  const int longEnd = std::min(active, longSubbands);
  // The two lowest subbands of a mixed block take the normal window, whatever
  // the block type.
  for (; sb < (gc.mixed ? std::min(2, longEnd) : 0); ++sb)
    LongImdct(xr + 18 * sb, kC.signedWindow[0][sb & 1], sb, overlap, out);
  const int type = shortBlocks ? 0 : gc.blockType;
  if constexpr (kVectorUnits)
    for (; sb + 4 <= longEnd; sb += 4) LongImdct4(xr, type, sb, overlap, out);
  for (; sb < longEnd; ++sb)
    LongImdct(xr + 18 * sb, kC.signedWindow[type][sb & 1], sb, overlap, out);
  for (; sb < active; ++sb) {
    float z[36];
    ShortImdct(xr + 18 * sb, z);
    for (int i = 0; i < 18; ++i) {
      const float sign = (sb & i & 1) ? -1.0f : 1.0f;
      out[i][sb] = z[i] * sign + overlap[i][sb];
      overlap[i][sb] = z[18 + i] * sign;
    }
  }
  for (; sb < 32; ++sb)
    for (int i = 0; i < 18; ++i) {
      out[i][sb] = overlap[i][sb];
      overlap[i][sb] = 0.0f;
    }
}

}  // namespace mp3
