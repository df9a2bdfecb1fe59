// Side information: where the main data start, and how each granule is coded.
#include "mp3/layer3.h"

namespace mp3 {

void ReadSideInfo(BitReader& r, const Header& h, SideInfo& si) {
  const bool mpeg1 = !h.lsf();
  const int nch = h.channels;
  si.mainDataBegin = GetInt(r, mpeg1 ? 9 : 8);
  GetBits(r, mpeg1 ? (nch == 1 ? 5 : 3) : (nch == 1 ? 1 : 2));  // private bits
  if (mpeg1) {
    for (int ch = 0; ch < nch; ++ch)
      for (int band = 0; band < 4; ++band) si.scfsi[ch][band] = GetInt(r, 1);
  }
  for (int gr = 0; gr < h.granules(); ++gr) {
    for (int ch = 0; ch < nch; ++ch) {
      GranuleChannel& g = si.gr[gr][ch];
      g.part23Length = GetInt(r, 12);
      g.bigValues = GetInt(r, 9);
      g.globalGain = GetInt(r, 8);
      g.scalefacCompress = GetInt(r, mpeg1 ? 4 : 9);
      g.windowSwitching = GetBits(r, 1) != 0;
      if (g.windowSwitching) {
        g.blockType = GetInt(r, 2);
        g.mixed = GetBits(r, 1) != 0;
        g.tableSelect[0] = GetInt(r, 5);
        g.tableSelect[1] = GetInt(r, 5);
        g.tableSelect[2] = 0;
        for (int w = 0; w < 3; ++w) g.subblockGain[w] = GetInt(r, 3);
        // Region 1 runs to the end of the big values; ReadHuffman places its start.
        g.region0Count = g.blockType == 2 && !g.mixed ? 8 : 7;
        g.region1Count = 20 - g.region0Count;
      } else {
        g.blockType = 0;
        g.mixed = false;
        for (int i = 0; i < 3; ++i) g.tableSelect[i] = GetInt(r, 5);
        for (int w = 0; w < 3; ++w) g.subblockGain[w] = 0;
        g.region0Count = GetInt(r, 4);
        g.region1Count = GetInt(r, 3);
      }
      // MPEG-2 has no preflag bit: the largest scalefac_compress values imply it,
      // except in the intensity-coded right channel.
      const bool intensityRight = ch == 1 && h.mode == kJointStereo && (h.modeExtension & 1);
      g.preflag = mpeg1 ? GetBits(r, 1) != 0 : g.scalefacCompress >= 500 && !intensityRight;
      g.scalefacScale = GetInt(r, 1);
      g.count1Table = GetInt(r, 1);
    }
  }
}

}  // namespace mp3
