// Polyphase synthesis filterbank. Per time slot: V = N * S (64 values from 32
// subband samples, through a fast 32-point DCT and the symmetries of N), shifted
// into a 1024-value history; then 32 PCM samples, each the sum of 16 history
// values times the window D.
#include <cmath>

#include "mp3/layer3.h"
#include "mp3/synthesis_window.h"

namespace mp3 {
namespace {
constexpr double kPi = 3.14159265358979323846;

struct Constants {
  float window[512];
  // Lee's DCT factors 1 / (2 cos(pi (2n + 1) / (2N))) for N = 32, 16, 8, 4, 2.
  float factor32[16], factor16[8], factor8[4], factor4[2], factor2[1];
  Constants() {
    for (int i = 0; i < 512; ++i) window[i] = static_cast<float>(kSynthesisWindow[i]) / 65536.0f;
    Fill(factor32, 32);
    Fill(factor16, 16);
    Fill(factor8, 8);
    Fill(factor4, 4);
    Fill(factor2, 2);
  }
  static void Fill(float* f, int n) {
    for (int i = 0; i < n / 2; ++i)
      f[i] = static_cast<float>(0.5 / std::cos(kPi * (2 * i + 1) / (2.0 * n)));
  }
  const float* Factors(int n) const {
    return n == 32 ? factor32 : n == 16 ? factor16 : n == 8 ? factor8 : n == 4 ? factor4 : factor2;
  }
};
const Constants kC;

// X[k] = sum over n of x[n] cos(pi (2n + 1) k / (2N)), by Lee's recursion.
// Inlined whole: the small recursive calls cost more than their arithmetic.
template <int N>
[[gnu::always_inline]] inline void Dct(const float* x, float* X) {
  if constexpr (N == 1) {
    X[0] = x[0];
  } else {
    constexpr int H = N / 2;
    const float* f = kC.Factors(N);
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
}  // namespace

void Synthesize(SynthesisState& st, const float in[18][32], float* pcm, int stride) {
  const float* d = kC.window;
  for (int slot = 0; slot < 18; ++slot) {
    float X[32];
    Dct<32>(in[slot], X);
    st.pos = (st.pos - 64) & 1023;
    float* v = st.v + st.pos;
    float* v2 = v + 1024;
    // V[i] = X[16 + i] for i < 16, 0 at 16, -X[48 - i] up to 48, -X[i - 48] above.
    for (int i = 0; i < 16; ++i) v[i] = X[16 + i];
    v[16] = 0.0f;
    for (int i = 17; i < 48; ++i) v[i] = -X[48 - i];
    for (int i = 48; i < 64; ++i) v[i] = -X[i - 48];
    for (int i = 0; i < 64; ++i) v2[i] = v[i];
    // 16 products per output; summed over i in the outer loop so the inner loop
    // runs over independent outputs.
    float acc[32];
    for (int j = 0; j < 32; ++j) acc[j] = v[j] * d[j] + v[96 + j] * d[32 + j];
    for (int i = 1; i < 8; ++i) {
      const float* va = v + 128 * i;
      const float* vb = va + 96;
      const float* da = d + 64 * i;
      const float* db = da + 32;
      for (int j = 0; j < 32; ++j) acc[j] += va[j] * da[j] + vb[j] * db[j];
    }
    float* o = pcm + slot * 32 * stride;
    for (int j = 0; j < 32; ++j) o[j * stride] = acc[j];
  }
}

}  // namespace mp3
