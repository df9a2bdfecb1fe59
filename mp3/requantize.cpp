// Requantisation: xr = sign(q) * |q|^(4/3) * 2^(gain / 4), where the gain in
// quarter steps comes from the global gain, the subblock gain and the scale
// factors of the line's band. The Huffman decoder applies it as it reads the
// values; here are the gains of a granule's runs of lines.
#include <algorithm>

#include "mp3/layer3.h"
#include "mp3/requantize_tables.h"

namespace mp3 {
namespace {
// The pre-emphasis by band, and none.
constexpr int kPretab[2][22] = {
    {},
    {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 3, 3, 3, 2, 0},
};

// No gain lies above the highest: the global gain is at most 255 and the rest
// is taken off it. Scale factors of 5 bits with the subblock gain can reach
// below the lowest, which then stands for them.
inline float Gain(const float* gains, int quarters) {
  return gains[std::max(quarters - kLowestQuarters, 0)];
}
}  // namespace

void RequantizeSteps(const Header& h, const GranuleChannel& gc, const Scalefactors& sf,
                     Steps& steps) {
  const Bands& bands = BandsFor(h);
  const float* gains = kPowers.gain;  // once: the stores below could alias the table for GCC
  const int base = gc.globalGain - 210;
  const int shift = 1 + gc.scalefacScale;  // quarter steps per scale factor unit: 2 or 4
  if (!gc.shortBlocks()) {
    // Long bands: their runs end where the bands do.
    const int* pretab = kPretab[gc.preflag ? 1 : 0];
    for (int b = 0; b < 22; ++b)
      steps.gain[b] = Gain(gains, base - ((sf.l[b] + pretab[b]) << shift));
    steps.end = bands.l + 1;
    return;
  }
  int n = 0;
  int i = 0;
  if (gc.mixed) {
    // Long bands below line 36.
    const int* pretab = kPretab[gc.preflag ? 1 : 0];
    for (int b = 0; bands.l[b] < 36; ++b) {
      i = bands.l[b + 1];
      steps.ends[n] = i;
      steps.gain[n++] = Gain(gains, base - ((sf.l[b] + pretab[b]) << shift));
    }
  }
  // Short bands hold three windows one after another.
  for (int b = gc.mixed ? 3 : 0; b < 13; ++b) {
    const int width = bands.s[b + 1] - bands.s[b];
    for (int w = 0; w < 3; ++w) {
      i += width;
      steps.ends[n] = i;
      steps.gain[n++] = Gain(gains, base - 8 * gc.subblockGain[w] - (sf.s[b][w] << shift));
    }
  }
  // Lines beyond the bands (none in the bands' tables) keep the last gain.
  steps.ends[n - 1] = kLines;
  steps.end = steps.ends;
}

}  // namespace mp3
