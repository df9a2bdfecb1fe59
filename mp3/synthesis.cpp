// Polyphase synthesis filterbank. Per time slot: V = N * S, 64 values from 32
// subband samples, which by the symmetries of N are a 32-point DCT X of them with
// signs; a history of the last 16 X stands for the 1024-value V history. Then 32
// PCM samples, each the sum of 16 history values times the window D.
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
    st.pos = (st.pos + 15) & 15;
    Dct<32>(in[slot], st.x[st.pos]);
    // Output j sums, for i = 0..7, the first half of the V vector 2i slots old
    // times D[64i + j] and the second half of the one 2i + 1 slots old times
    // D[64i + 32 + j]. From X: first half (X[16..31], 0, -X[31..17]), second half
    // (-X[16..1], -X[0..15]). So outputs j and 32 - j use the same two values.
    float a[16] = {}, b[16] = {};  // outputs 0..15 and 32 - j for j = 1..15
    float mid = 0.0f;              // output 16
    for (int i = 0; i < 8; ++i) {
      const float* e = st.x[(st.pos + 2 * i) & 15];
      const float* f = st.x[(st.pos + 2 * i + 1) & 15];
      const float* w = d + 64 * i;
      a[0] += e[16] * w[0] - f[16] * w[32];
      mid -= f[0] * w[48];
      for (int j = 1; j < 16; ++j) {
        const float ej = e[16 + j];
        const float fj = f[16 - j];
        a[j] += ej * w[j] - fj * w[32 + j];
        b[j] -= ej * w[32 - j] + fj * w[64 - j];
      }
    }
    float* o = pcm + slot * 32 * stride;
    for (int j = 0; j < 16; ++j) o[j * stride] = a[j];
    o[16 * stride] = mid;
    for (int j = 1; j < 16; ++j) o[(32 - j) * stride] = b[j];
  }
}

}  // namespace mp3
