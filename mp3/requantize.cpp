// Requantisation: xr = sign(q) * |q|^(4/3) * 2^(gain / 4), where the gain in
// quarter steps comes from the global gain, the subblock gain and the scale
// factors of the line's band.
#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <cstdlib>

#include "mp3/layer3.h"

namespace mp3 {
namespace {
constexpr int kPretab[22] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 3, 3, 3, 2, 0};
constexpr float kQuarter[4] = {1.0f, 1.18920712f, 1.41421356f, 1.68179283f};  // 2^(k/4)

// |q|^(4/3) for the small values that make up nearly all lines.
struct Powers {
  float v[256];
  Powers() {
    for (int i = 0; i < 256; ++i) v[i] = std::cbrt(static_cast<float>(i)) * static_cast<float>(i);
  }
};
const Powers kPowers;

// Sign and magnitude without branches: the signs of the values are random.
inline float Line(int q, float gain) {
  const int a = q < 0 ? -q : q;
  const float m = a < 256 ? kPowers.v[a] : std::cbrt(static_cast<float>(a)) * static_cast<float>(a);
  const uint32_t sign = static_cast<uint32_t>(q) & 0x80000000u;
  return std::bit_cast<float>(std::bit_cast<uint32_t>(m * gain) | sign);
}

inline float Gain(int quarters) {
  return std::ldexp(kQuarter[quarters & 3], quarters >> 2);
}

void Scale(const int q[kLines], int from, int to, float gain, float xr[kLines]) {
  for (int i = from; i < to; ++i) xr[i] = Line(q[i], gain);
}
}  // namespace

void Requantize(const Header& h, const GranuleChannel& gc, const Scalefactors& sf,
                const int q[kLines], int count, float xr[kLines]) {
  const Bands& bands = BandsFor(h);
  const int base = gc.globalGain - 210;
  const int shift = 2 * (1 + gc.scalefacScale);  // quarter steps per scale factor unit
  int i = 0;
  if (!gc.shortBlocks() || gc.mixed) {
    // Long bands: all of them, or those below line 36 in a mixed block.
    const int longEnd = gc.shortBlocks() ? 36 : kLines;
    for (int b = 0; b < 22 && i < count && bands.l[b] < longEnd; ++b) {
      const int end = std::min(bands.l[b + 1], count);
      const int sfv = sf.l[b] + (gc.preflag ? kPretab[b] : 0);
      Scale(q, i, end, Gain(base - shift * sfv), xr);
      i = end;
    }
  }
  if (gc.shortBlocks()) {
    // Short bands hold three windows one after another.
    for (int b = gc.mixed ? 3 : 0; b < 13 && i < count; ++b) {
      const int width = bands.s[b + 1] - bands.s[b];
      for (int w = 0; w < 3 && i < count; ++w) {
        const int end = std::min(i + width, count);
        const int quarters = base - 8 * gc.subblockGain[w] - shift * sf.s[b][w];
        Scale(q, i, end, Gain(quarters), xr);
        i = end;
      }
    }
  }
  for (; i < kLines; ++i) xr[i] = 0.0f;
}

}  // namespace mp3
