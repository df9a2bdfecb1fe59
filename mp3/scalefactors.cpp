// Scale factors (part 2 of a granule's main data).
#include "mp3/layer3.h"

namespace mp3 {
// Reads one channel's scale factors for one granule from the main data, storing beside them the
// largest value each field width can hold, which joint stereo compares with MPEG-2 intensity
// positions. ReadScalefactors picks the reader by version: ReadMpeg1 takes two widths from this
// table and may reuse the previous granule's values, while ReadLsf gets widths and counts for four
// parts from LsfScalefactorLayout. The side information must be parsed first, since it supplies
// scalefacCompress and the block kind.
const int kSlenMpeg1[2][16] = {{0, 0, 0, 0, 3, 1, 1, 1, 2, 2, 2, 3, 3, 3, 4, 4},
                               {0, 1, 2, 3, 0, 1, 2, 3, 1, 2, 3, 1, 2, 3, 2, 3}};

namespace {
// MPEG-2: number of scale factors in each of the four parts, by the form of
// scalefac_compress and by block kind (long, short, mixed). Short counts are
// band-windows.
constexpr int kLsfCounts[6][3][4] = {
    {{6, 5, 5, 5}, {9, 9, 9, 9}, {6, 9, 9, 9}},
    {{6, 5, 7, 3}, {9, 9, 12, 6}, {6, 9, 12, 6}},
    {{11, 10, 0, 0}, {18, 18, 0, 0}, {15, 18, 0, 0}},
    {{7, 7, 7, 0}, {12, 12, 12, 0}, {6, 15, 12, 0}},
    {{6, 6, 6, 3}, {12, 9, 9, 6}, {6, 12, 9, 6}},
    {{8, 8, 5, 0}, {15, 12, 9, 0}, {6, 18, 9, 0}},
};
}  // namespace

// Splits c, the 9-bit scalefac_compress, into field widths as mixed-radix digits; its range
// chooses the row of kLsfCounts. For c = 399 in the first form, 399 >> 4 = 24 gives widths 24 / 5
// = 4 and 24 % 5 = 4, and the low four bits, 15, give 3 and 3.
LsfLayout LsfScalefactorLayout(int c, bool intensityRight, int kind) {
  LsfLayout l;
  int form = 0;
  if (!intensityRight) {
    if (c < 400) {
      l.slen[0] = (c >> 4) / 5, l.slen[1] = (c >> 4) % 5, l.slen[2] = (c & 15) >> 2,
      l.slen[3] = c & 3;
    } else if (c < 500) {
      c -= 400, form = 1;
      l.slen[0] = (c >> 2) / 5, l.slen[1] = (c >> 2) % 5, l.slen[2] = c & 3;
    } else {
      c -= 500, form = 2;
      l.slen[0] = c / 3, l.slen[1] = c % 3;
    }
  } else {
    // The low bit carries no width: intensity stereo reads it separately to choose its ratio
    // table.
    c >>= 1;
    if (c < 180) {
      form = 3;
      l.slen[0] = c / 36, l.slen[1] = (c % 36) / 6, l.slen[2] = (c % 36) % 6;
    } else if (c < 244) {
      c -= 180, form = 4;
      l.slen[0] = (c & 63) >> 4, l.slen[1] = (c & 15) >> 2, l.slen[2] = c & 3;
    } else {
      c -= 244, form = 5;
      l.slen[0] = c / 3, l.slen[1] = c % 3;
    }
  }
  for (int part = 0; part < 4; ++part) l.counts[part] = kLsfCounts[form][kind][part];
  return l;
}

namespace {
// A scale factor or its largest value: at most 5 bits.
std::uint8_t Byte(int v) {
  return static_cast<std::uint8_t>(v);
}

void ReadMpeg1(BitReader& r, const SideInfo& si, int gr, int ch, const Scalefactors& prev,
               Scalefactors& sf) {
  const GranuleChannel& g = si.gr[gr][ch];
  const int slen1 = kSlenMpeg1[0][g.scalefacCompress];
  const int slen2 = kSlenMpeg1[1][g.scalefacCompress];
  const int max1 = (1 << slen1) - 1;
  const int max2 = (1 << slen2) - 1;
  if (g.shortBlocks()) {
    int first = 0;
    if (g.mixed) {
      for (int b = 0; b < 8; ++b) {
        sf.l[b] = Byte(GetInt(r, slen1));
        sf.maxL[b] = Byte(max1);
      }
      // The eight long bands take the place of short bands 0 to 2.
      first = 3;
    }
    for (int b = first; b < 12; ++b) {
      const int slen = b < 6 ? slen1 : slen2;
      for (int w = 0; w < 3; ++w) sf.s[b][w] = Byte(GetInt(r, slen));
      sf.maxS[b] = Byte(b < 6 ? max1 : max2);
    }
    // Band 12 has no transmitted factor, yet requantisation reads it for each window, so it must
    // be zero.
    for (int w = 0; w < 3; ++w) sf.s[12][w] = 0;
    return;
  }
  // Bands of scfsi group k: 0-5, 6-10, 11-15, 16-20.
  static constexpr int kGroupStart[5] = {0, 6, 11, 16, 21};
  for (int k = 0; k < 4; ++k) {
    const int slen = k < 2 ? slen1 : slen2;
    // Only the second granule copies, from the first one's factors in prev. A copied group takes
    // no bits from the stream, and its maxima come along because this granule's widths may differ.
    const bool copy = gr == 1 && si.scfsi[ch][k] != 0;
    for (int b = kGroupStart[k]; b < kGroupStart[k + 1]; ++b) {
      sf.l[b] = copy ? prev.l[b] : Byte(GetInt(r, slen));
      sf.maxL[b] = copy ? prev.maxL[b] : Byte((1 << slen) - 1);
    }
  }
  sf.l[21] = 0;
}

void ReadLsf(BitReader& r, const Header& h, const GranuleChannel& g, int ch, Scalefactors& sf) {
  const bool intensityRight = ch == 1 && h.mode == kJointStereo && (h.modeExtension & 1);
  const int kind = !g.shortBlocks() ? 0 : g.mixed ? 2 : 1;
  const LsfLayout layout = LsfScalefactorLayout(g.scalefacCompress, intensityRight, kind);
  const int* slen = layout.slen;
  const int* counts = layout.counts;
  // The values in transmission order: long bands first (all of them, or the six
  // of a mixed block), then short band-windows.
  int values[40] = {};
  // The fullest layouts hold 36 values (12 short bands of 3 windows), so the bound of 40 cuts none
  // off.
  int maxima[40] = {};
  int n = 0;
  for (int part = 0; part < 4; ++part) {
    for (int i = 0; i < counts[part] && n < 40; ++i, ++n) {
      values[n] = GetInt(r, slen[part]);
      maxima[n] = (1 << slen[part]) - 1;
    }
  }
  int k = 0;
  if (kind == 0) {
    for (int b = 0; b < 21; ++b, ++k) sf.l[b] = Byte(values[k]), sf.maxL[b] = Byte(maxima[k]);
    sf.l[21] = 0;
    sf.maxL[21] = sf.maxL[20];
    return;
  }
  int first = 0;
  if (kind == 2) {
    for (int b = 0; b < 6; ++b, ++k) sf.l[b] = Byte(values[k]), sf.maxL[b] = Byte(maxima[k]);
    first = 3;
  }
  for (int b = first; b < 12; ++b) {
    for (int w = 0; w < 3; ++w, ++k) sf.s[b][w] = Byte(values[k]);
    // One maximum serves all three windows, as no part boundary in kLsfCounts splits a short band.
    sf.maxS[b] = Byte(maxima[k - 1]);
  }
  for (int w = 0; w < 3; ++w) sf.s[12][w] = 0;
  sf.maxS[12] = sf.maxS[11];
}
}  // namespace

void ReadScalefactors(BitReader& r, const Header& h, const SideInfo& si, int gr, int ch,
                      const Scalefactors& prev, Scalefactors& sf) {
  if (h.lsf())
    ReadLsf(r, h, si.gr[gr][ch], ch, sf);
  else
    ReadMpeg1(r, si, gr, ch, prev, sf);
}

}  // namespace mp3
