// The hybrid filterbank's MDCT half: short-block reordering, alias reduction,
// IMDCT with the block's window, overlap-add and frequency inversion.
#include <algorithm>

#include "mp3/ctmath.h"
#include "mp3/layer3.h"

namespace mp3 {
namespace {
using ct::kPi;

struct Constants {
  float cs[8], ca[8];    // alias reduction butterflies
  float prescale[18];    // 1 / (2 cos(pi (2k + 1) / 72)): DCT-IV through DCT-II
  float lee[9];          // 1 / (2 cos(pi (2n + 1) / 36)): DCT-II 18 through two of 9
  float cos9[9][5];      // cos(pi (2n + 1) k / 18) for k 0..8 and n 0..4
  float shortCos[6][6];  // short IMDCT rows of outputs 0..2 and 6..8, see ShortImdct
  float window[4][36];   // by block type; type 2 holds the short window in 0..11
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
  for (int i = 0; i < 9; ++i)
    for (int n = 0; n < 5; ++n)
      k.cos9[i][n] = static_cast<float>(ct::Cos(kPi * (2 * n + 1) * i / 18.0));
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
  return k;
}
constexpr Constants kC = MakeConstants();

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

// 9-point DCT-II, X[k] = sum of x[n] cos(pi (2n + 1) k / 18), using that the
// terms of n and 8 - n share their cosine up to the sign (-1)^k.
void Dct9(const float* x, float* X) {
  const float a[4] = {x[0] + x[8], x[1] + x[7], x[2] + x[6], x[3] + x[5]};
  const float b[4] = {x[0] - x[8], x[1] - x[7], x[2] - x[6], x[3] - x[5]};
  for (int k = 0; k < 9; ++k) {
    const float* c = kC.cos9[k];
    if (k & 1)
      X[k] = b[0] * c[0] + b[1] * c[1] + b[2] * c[2] + b[3] * c[3];
    else
      X[k] = a[0] * c[0] + a[1] * c[1] + a[2] * c[2] + a[3] * c[3] + x[4] * c[4];
  }
}

// 18 spectral values to 36 windowed time values. The IMDCT is an 18-point
// DCT-IV t (y[i] = t[i + 9], -t[26 - i], -t[i - 27] in the three parts), the
// DCT-IV a DCT-II of prescaled inputs (t[n] = W[n] + W[n + 1]), and the DCT-II
// two 9-point ones (Lee's split into even and odd outputs).
void LongImdct(const float* x, const float* win, float z[36]) {
  float u[18];
  for (int k = 0; k < 18; ++k) u[k] = x[k] * kC.prescale[k];
  float g[9], h[9], G[9], H[9];
  for (int n = 0; n < 9; ++n) {
    g[n] = u[n] + u[17 - n];
    h[n] = (u[n] - u[17 - n]) * kC.lee[n];
  }
  Dct9(g, G);
  Dct9(h, H);
  float w[19];
  for (int k = 0; k < 9; ++k) {
    w[2 * k] = G[k];
    w[2 * k + 1] = H[k] + (k < 8 ? H[k + 1] : 0.0f);
  }
  w[18] = 0.0f;
  float t[18];
  for (int n = 0; n < 18; ++n) t[n] = w[n] + w[n + 1];
  for (int i = 0; i < 9; ++i) z[i] = t[i + 9] * win[i];
  for (int i = 9; i < 27; ++i) z[i] = -t[26 - i] * win[i];
  for (int i = 27; i < 36; ++i) z[i] = -t[i - 27] * win[i];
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
            float overlap[32][18], float out[18][32]) {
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
  float z[36];
  for (int sb = 0; sb < 32; ++sb) {
    float* prev = overlap[sb];
    if (sb >= active) {
      for (int i = 0; i < 18; ++i) {
        out[i][sb] = prev[i];
        prev[i] = 0.0f;
      }
    } else {
      // The two lowest subbands of a mixed block take the normal window,
      // whatever the block type.
      if (sb < longSubbands)
        LongImdct(xr + 18 * sb, kC.window[shortBlocks || (gc.mixed && sb < 2) ? 0 : gc.blockType],
                  z);
      else
        ShortImdct(xr + 18 * sb, z);
      for (int i = 0; i < 18; ++i) {
        out[i][sb] = z[i] + prev[i];
        prev[i] = z[18 + i];
      }
    }
    if (sb & 1)
      for (int i = 1; i < 18; i += 2) out[i][sb] = -out[i][sb];
  }
}

}  // namespace mp3
