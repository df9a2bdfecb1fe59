// Tables of requantisation, built at compile time: |q|^(4/3), and the gains
// 2^(quarters / 4).
#pragma once
#include "mp3/ctmath.h"

namespace mp3 {

// Quantised magnitudes reach 15 + 2^13 - 1 (table 24's escape bits).
inline constexpr int kMaxMagnitude = 15 + 8191;
// Gains in quarter steps: a global gain of 0 with the largest scale factors and
// subblock gain lies above the lowest; 255 is the highest.
inline constexpr int kLowestQuarters = -384;
inline constexpr int kHighestQuarters = 255 - 210;

struct PowerTables {
  // |q|^(4/3) at |q|, the sign put in by the reader: half the table of signed
  // values, and the two signs of a magnitude share its cache line. 0 has the
  // sign bit set.
  float power[kMaxMagnitude + 1];
  // The same of the magnitudes below 16 at 2 |q| + (q < 0).
  float small[32];
  float gain[kHighestQuarters - kLowestQuarters + 1];  // 2^(quarters / 4)
};

constexpr PowerTables MakePowerTables() {
  PowerTables t{};
  for (int i = 0; i <= kMaxMagnitude; ++i)
    t.power[i] = static_cast<float>(ct::Cbrt(static_cast<double>(i)) * i);
  t.power[0] = -0.0f;
  for (int i = 0; i < 16; ++i) {
    t.small[2 * i] = t.power[i];
    t.small[2 * i + 1] = -t.power[i];
  }
  // The quarter steps exactly as floats, then scaled by a power of two.
  constexpr float kQuarter[4] = {1.0f, 1.18920712f, 1.41421356f, 1.68179283f};
  for (int q = kLowestQuarters; q <= kHighestQuarters; ++q) {
    const int k = q - 4 * (q >= 0 ? q / 4 : (q - 3) / 4);  // q mod 4, floor division
    t.gain[q - kLowestQuarters] =
        static_cast<float>(static_cast<double>(kQuarter[k]) * ct::Pow2((q - k) / 4));
  }
  return t;
}
inline constexpr PowerTables kPowers = MakePowerTables();
// Each table on its own as well: the address of one is a constant the decoder's
// loops keep in a register.
struct SmallPowers {
  float v[32];
};
constexpr SmallPowers MakeSmallPowers() {
  SmallPowers s{};
  for (int i = 0; i < 32; ++i) s.v[i] = kPowers.small[i];
  return s;
}
inline constexpr SmallPowers kSmallPowers = MakeSmallPowers();

}  // namespace mp3
