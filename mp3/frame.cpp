// One frame: side information, main data from the bit reservoir, then per
// granule scale factors, Huffman data with requantisation, stereo processing, the
// hybrid filterbank and the synthesis filterbank.
#include "mp3/frame.h"

#include <cstring>

#include "mp3/lanes.h"

namespace mp3 {

std::string DecodeFrame(FrameState& st, const Header& h, const std::uint8_t* frame,
                        const FrameOut& pcm) {
  const int nch = h.channels;
  const int headerBytes = 4 + (h.crc ? 2 : 0);
  // The side information is read from a padded copy: the bit reader peeks ahead.
  std::uint8_t side[32 + 8] = {};
  std::memcpy(side, frame + headerBytes, static_cast<std::size_t>(h.sideInfoBytes()));
  SideInfo si;
  BitReader sr{side, 0};
  ReadSideInfo(sr, h, si);

  // main_data_begin counts back from the end of the earlier frames' main data,
  // so this frame's go behind them.
  const int mainBytes = h.frameBytes - headerBytes - h.sideInfoBytes();
  bool ok = mainBytes >= 0;
  const int begin = st.reservoirBytes - si.mainDataBegin;
  if (begin < 0) ok = false;  // reaches before the first frame, or lost data: silence
  if (mainBytes > 0) {
    std::memcpy(st.reservoir + st.reservoirBytes, frame + headerBytes + h.sideInfoBytes(),
                static_cast<std::size_t>(mainBytes));
    st.reservoirBytes += mainBytes;
  }
  std::memset(st.reservoir + st.reservoirBytes, 0, 64);
  const std::size_t availableEnd = static_cast<std::size_t>(st.reservoirBytes) * 8;
  std::size_t bit = ok ? static_cast<std::size_t>(begin) * 8 : availableEnd;
  bool frameOk = ok;
  std::string fault;  // the first failed granule's, if it has words

  float(*xr)[kLines] = st.work + 1;
  auto* subbands = reinterpret_cast<float(*)[18][32]>(st.work[0]);
  for (int gr = 0; gr < h.granules(); ++gr) {
    int counts[2] = {0, 0};
    bool granuleOk = ok;
    for (int ch = 0; ch < nch && granuleOk; ++ch) {
      const GranuleChannel& gc = si.gr[gr][ch];
      const std::size_t endBit = bit + static_cast<std::size_t>(gc.part23Length);
      if (endBit > availableEnd) {
        granuleOk = false;
        break;
      }
      BitReader r{st.reservoir, bit};
      Scalefactors sf;
      ReadScalefactors(r, h, si, gr, ch, st.scalefactors[ch], sf);
      st.scalefactors[ch] = sf;
      if (r.pos > endBit) {  // the scale factors overran the granule
        granuleOk = false;
        break;
      }
      Steps steps;
      RequantizeSteps(h, gc, sf, steps);
      Spectrum sp = ReadHuffman(r, endBit, h, gc, steps, xr[ch]);
      if (!sp.error.empty()) {
        if (frameOk) fault = std::move(sp.error);
        granuleOk = false;
        break;
      }
      counts[ch] = sp.count;
      bit = endBit;
    }
    if (granuleOk && nch == 2 && h.mode == kJointStereo) {
      std::string error = JointStereo(h, si.gr[gr][1], st.scalefactors[1], xr, counts);
      if (!error.empty()) {
        if (frameOk) fault = std::move(error);
        granuleOk = false;
      }
    }
    if (!granuleOk) {
      frameOk = false;
      for (int ch = 0; ch < nch; ++ch) {
        std::memset(xr[ch], 0, sizeof xr[ch]);
        counts[ch] = 0;
      }
    }
    const Bands& bands = BandsFor(h);
    float* floats = pcm.floats + gr * kLines * 2;
    std::uint8_t* s16 = pcm.s16 ? pcm.s16 + gr * kLines * 4 : nullptr;
    const SynthesisOut out{pcm.floatsWanted || !s16 ? floats : nullptr, s16};
    if constexpr (kVectorUnits) {
      // Both channels' subband samples at once: the vector code takes the last
      // slots of both together.
      // The second channel's block was a spectrum a moment ago: nothing known.
      for (int ch = 0; ch < nch; ++ch) {
        int unknown = 32;
        Hybrid(si.gr[gr][ch], bands, xr[ch], counts[ch], st.overlap[ch], subbands[ch],
               ch == 0 ? st.workZeroFrom : unknown);
      }
      Synthesize(st.synthesis, nch, subbands, out);
    } else {
      for (int ch = 0; ch < nch; ++ch) {
        Hybrid(si.gr[gr][ch], bands, xr[ch], counts[ch], st.overlap[ch], subbands[0],
               st.workZeroFrom);
        SynthesizeChannel(st.synthesis[ch], subbands[0], out, ch, nch == 1);
      }
    }
  }

  // Keep only what a later frame can reach back to.
  if (st.reservoirBytes > kMaxReservoir) {
    std::memmove(st.reservoir, st.reservoir + st.reservoirBytes - kMaxReservoir, kMaxReservoir);
    st.reservoirBytes = kMaxReservoir;
  }
  return fault;
}

}  // namespace mp3
