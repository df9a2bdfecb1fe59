// Requantisation: xr = sign(q) * |q|^(4/3) * 2^(gain / 4), where the gain in
// quarter steps comes from the global gain, the subblock gain and the scale
// factors of the line's band.
#include <algorithm>
#include <bit>
#include <cstdint>

#include "mp3/ctmath.h"
#include "mp3/layer3.h"

namespace mp3 {
namespace {
constexpr int kPretab[22] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 3, 3, 3, 2, 0};

// Quantised magnitudes reach 15 + 2^13 - 1 (table 24's escape bits).
constexpr int kMaxMagnitude = 15 + 8191;
// Gains in quarter steps: a global gain of 0 with the largest scale factors and
// subblock gain lies above the lowest; 255 is the highest.
constexpr int kLowestQuarters = -384;
constexpr int kHighestQuarters = 255 - 210;

struct Tables {
  float power[kMaxMagnitude + 1];                      // |q|^(4/3)
  float gain[kHighestQuarters - kLowestQuarters + 1];  // 2^(quarters / 4)
};
constexpr Tables MakeTables() {
  Tables t{};
  for (int i = 0; i <= kMaxMagnitude; ++i)
    t.power[i] = static_cast<float>(ct::Cbrt(static_cast<double>(i)) * i);
  // The quarter steps exactly as floats, then scaled by a power of two.
  constexpr float kQuarter[4] = {1.0f, 1.18920712f, 1.41421356f, 1.68179283f};
  for (int q = kLowestQuarters; q <= kHighestQuarters; ++q) {
    const int k = q - 4 * (q >= 0 ? q / 4 : (q - 3) / 4);  // q mod 4, floor division
    t.gain[q - kLowestQuarters] =
        static_cast<float>(static_cast<double>(kQuarter[k]) * ct::Pow2((q - k) / 4));
  }
  return t;
}
constexpr Tables kT = MakeTables();

// Sign and magnitude without branches: the signs of the values are random.
inline float Line(int q, float gain) {
  int a = q < 0 ? -q : q;
  a = a > kMaxMagnitude ? kMaxMagnitude : a;
  const uint32_t sign = static_cast<uint32_t>(q) & 0x80000000u;
  return std::bit_cast<float>(std::bit_cast<uint32_t>(kT.power[a] * gain) | sign);
}

inline float Gain(int quarters) {
  quarters = quarters < kLowestQuarters ? kLowestQuarters : quarters;
  quarters = quarters > kHighestQuarters ? kHighestQuarters : quarters;
  return kT.gain[quarters - kLowestQuarters];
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
