// Scale factor band boundaries (ISO/IEC 11172-3 Table B.8, ISO/IEC 13818-3 Table B.2).
#include "mp3/layer3.h"

namespace mp3 {
namespace {
// Fills shortFrom, which maps each output line of a short block to its place in band order. There
// a band's lines lie window after window, from b.s[band] * 3 on; the output side has 18 lines per
// subband, six for each window. At 44.1 kHz, band 5 spans 16 to 22, so f = 18 in window 1 gives
// shortFrom[60] = 56.
constexpr Bands WithShortOrder(Bands b) {
  // Thirteen bands need fourteen boundaries. As they run from 0 to 192 without gaps, the three
  // windows fill all 576 entries once.
  for (int band = 0; band < 13; ++band) {
    const int width = b.s[band + 1] - b.s[band];
    for (int f = b.s[band]; f < b.s[band + 1]; ++f)
      for (int w = 0; w < 3; ++w)
        b.shortFrom[f / 6 * 18 + w * 6 + f % 6] =
            static_cast<std::uint16_t>(b.s[band] * 3 + w * width + f - b.s[band]);
  }
  return b;
}

// BandsFor indexes these rows by position, so their order must stay as it is.
constexpr Bands kBands[6] = {
    // MPEG-1: 44.1, 48, 32 kHz
    WithShortOrder({{0,  4,  8,   12,  16,  20,  24,  30,  36,  44,  52, 62,
                     74, 90, 110, 134, 162, 196, 238, 288, 342, 418, 576},
                    {0, 4, 8, 12, 16, 22, 30, 40, 52, 66, 84, 106, 136, 192}}),
    WithShortOrder({{0,  4,  8,   12,  16,  20,  24,  30,  36,  42,  50, 60,
                     72, 88, 106, 128, 156, 190, 230, 276, 330, 384, 576},
                    {0, 4, 8, 12, 16, 22, 28, 38, 50, 64, 80, 100, 126, 192}}),
    WithShortOrder({{0,  4,   8,   12,  16,  20,  24,  30,  36,  44,  54, 66,
                     82, 102, 126, 156, 194, 240, 296, 364, 448, 550, 576},
                    {0, 4, 8, 12, 16, 22, 30, 42, 58, 78, 104, 138, 180, 192}}),
    // MPEG-2: 22.05, 24, 16 kHz
    WithShortOrder({{0,   6,   12,  18,  24,  30,  36,  44,  54,  66,  80, 96,
                     116, 140, 168, 200, 238, 284, 336, 396, 464, 522, 576},
                    {0, 4, 8, 12, 18, 24, 32, 42, 56, 74, 100, 132, 174, 192}}),
    WithShortOrder({{0,   6,   12,  18,  24,  30,  36,  44,  54,  66,  80, 96,
                     114, 136, 162, 194, 232, 278, 332, 394, 464, 540, 576},
                    {0, 4, 8, 12, 18, 26, 36, 48, 62, 80, 104, 136, 180, 192}}),
    WithShortOrder({{0,   6,   12,  18,  24,  30,  36,  44,  54,  66,  80, 96,
                     116, 140, 168, 200, 238, 284, 336, 396, 464, 522, 576},
                    {0, 4, 8, 12, 18, 26, 36, 48, 62, 80, 104, 134, 174, 192}}),
};
// The hybrid stage passes a mixed block's two long subbands (36 lines) and its
// short bands from band 3 on: they meet at every rate.
constexpr bool MixedBlocksMeet() {
  // Three windows of b.s[3] = 12 lines make the 36.
  for (const Bands& b : kBands)
    if (b.s[3] * 3 != 36) return false;
  return true;
}
static_assert(MixedBlocksMeet());
}  // namespace

// rateIndex must be 0 to 2, as nothing here checks it. An lsf header with index 1 gets row 4, 24
// kHz.
const Bands& BandsFor(const Header& h) {
  return kBands[(h.lsf() ? 3 : 0) + h.rateIndex];
}

}  // namespace mp3
