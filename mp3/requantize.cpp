// Requantisation: xr = sign(q) * |q|^(4/3) * 2^(gain / 4), where the gain in
// quarter steps comes from the global gain, the subblock gain and the scale
// factors of the line's band. The Huffman decoder applies it as it reads the
// values; here are the gains of a granule's runs of lines.
#include "mp3/layer3.h"
#include "mp3/requantize_tables.h"

namespace mp3 {
namespace {
constexpr int kPretab[22] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 3, 3, 3, 2, 0};

inline float Gain(int quarters) {
  quarters = quarters < kLowestQuarters ? kLowestQuarters : quarters;
  quarters = quarters > kHighestQuarters ? kHighestQuarters : quarters;
  return kPowers.gain[quarters - kLowestQuarters];
}
}  // namespace

void RequantizeSteps(const Header& h, const GranuleChannel& gc, const Scalefactors& sf,
                     Steps& steps) {
  const Bands& bands = BandsFor(h);
  const int base = gc.globalGain - 210;
  const int shift = 2 * (1 + gc.scalefacScale);  // quarter steps per scale factor unit
  int n = 0;
  int i = 0;
  if (!gc.shortBlocks() || gc.mixed) {
    // Long bands: all of them, or those below line 36 in a mixed block.
    const int longEnd = gc.shortBlocks() ? 36 : kLines;
    for (int b = 0; b < 22 && bands.l[b] < longEnd; ++b) {
      const int sfv = sf.l[b] + (gc.preflag ? kPretab[b] : 0);
      i = bands.l[b + 1];
      steps.end[n] = i;
      steps.gain[n++] = Gain(base - shift * sfv);
    }
  }
  if (gc.shortBlocks()) {
    // Short bands hold three windows one after another.
    for (int b = gc.mixed ? 3 : 0; b < 13; ++b) {
      const int width = bands.s[b + 1] - bands.s[b];
      for (int w = 0; w < 3; ++w) {
        i += width;
        steps.end[n] = i;
        steps.gain[n++] = Gain(base - 8 * gc.subblockGain[w] - shift * sf.s[b][w]);
      }
    }
  }
  // Lines beyond the bands (none in the bands' tables) keep the last gain.
  steps.end[n - 1] = kLines;
}

}  // namespace mp3
