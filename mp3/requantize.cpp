// Requantisation: xr = sign(q) * |q|^(4/3) * 2^(gain / 4), where the gain in
// quarter steps comes from the global gain, the subblock gain and the scale
// factors of the line's band. The Huffman decoder applies it as it reads the
// values; here are the gains of a granule's runs of lines.
#include "mp3/layer3.h"
#include "mp3/requantize_tables.h"

namespace mp3 {
namespace {
// The pre-emphasis by band, and none.
constexpr int kPretab[2][22] = {
    {},
    {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 3, 3, 3, 2, 0},
};

inline float Gain(int quarters) {
  constexpr unsigned kLast = kHighestQuarters - kLowestQuarters;
  unsigned at = static_cast<unsigned>(quarters - kLowestQuarters);
  if (at > kLast) at = quarters < kLowestQuarters ? 0 : kLast;
  return kPowers.gain[at];
}
}  // namespace

void RequantizeSteps(const Header& h, const GranuleChannel& gc, const Scalefactors& sf,
                     Steps& steps) {
  const Bands& bands = BandsFor(h);
  const int base = gc.globalGain - 210;
  const int shift = 1 + gc.scalefacScale;  // quarter steps per scale factor unit: 2 or 4
  if (!gc.shortBlocks()) {
    // Long bands: their runs end where the bands do.
    const int* pretab = kPretab[gc.preflag ? 1 : 0];
    for (int b = 0; b < 22; ++b) steps.gain[b] = Gain(base - ((sf.l[b] + pretab[b]) << shift));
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
      steps.gain[n++] = Gain(base - ((sf.l[b] + pretab[b]) << shift));
    }
  }
  // Short bands hold three windows one after another.
  for (int b = gc.mixed ? 3 : 0; b < 13; ++b) {
    const int width = bands.s[b + 1] - bands.s[b];
    for (int w = 0; w < 3; ++w) {
      i += width;
      steps.ends[n] = i;
      steps.gain[n++] = Gain(base - 8 * gc.subblockGain[w] - (sf.s[b][w] << shift));
    }
  }
  // Lines beyond the bands (none in the bands' tables) keep the last gain.
  steps.ends[n - 1] = kLines;
  steps.end = steps.ends;
}

}  // namespace mp3
