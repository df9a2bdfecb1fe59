// Plain records of a Layer III frame and the decoding stages over them. Each
// stage lives in a file of its own; frame.cpp runs them in order.
#pragma once
#include <cstdint>
#include <string>

#include "base/processor.h"
#include "mp3/bits.h"

namespace mp3 {

constexpr int kLines = 576;  // spectral lines of one granule and channel

enum Mode { kStereo = 0, kJointStereo = 1, kDualChannel = 2, kMono = 3 };

struct Header {
  std::uint32_t word = 0;
  int version = 1;     // 1 for MPEG-1, 2 for MPEG-2, 25 for MPEG 2.5
  int layerField = 1;  // the raw field: 1 Layer III, 2 Layer II, 3 Layer I
  bool crc = false;
  int bitrateIndex = 0;
  int rateIndex = 0;
  bool padding = false;
  int mode = kStereo;
  int modeExtension = 0;
  int sampleRate = 0;
  int channels = 2;
  int frameBytes = 0;  // whole frame, header included, of any layer (free format: 0 or 1)
  bool lsf() const { return version != 1; }
  int granules() const { return version == 1 ? 2 : 1; }
  int sideInfoBytes() const {
    return version == 1 ? (channels == 1 ? 17 : 32) : (channels == 1 ? 9 : 17);
  }
};

// Parses a 32-bit header word. False when it is no frame header at all: no sync,
// or a reserved value in a field (version, layer, rate index 3) or the
// forbidden bitrate index 15. Emphasis, whatever its value, refuses nothing.
bool ParseHeader(std::uint32_t word, Header& h);

// Whether two headers belong to one stream (same version, layer and rate).
inline bool SameStream(const Header& a, const Header& b) {
  return a.version == b.version && a.layerField == b.layerField && a.rateIndex == b.rateIndex;
}

struct GranuleChannel {
  int part23Length = 0;
  int bigValues = 0;
  int globalGain = 0;
  int scalefacCompress = 0;
  bool windowSwitching = false;
  int blockType = 0;
  bool mixed = false;
  int tableSelect[3] = {0, 0, 0};
  int subblockGain[3] = {0, 0, 0};
  int region0Count = 0;
  int region1Count = 0;
  bool preflag = false;
  int scalefacScale = 0;
  int count1Table = 0;
  bool shortBlocks() const { return windowSwitching && blockType == 2; }
};

struct SideInfo {
  int mainDataBegin = 0;
  int scfsi[2][4] = {};
  GranuleChannel gr[2][2];
};

// Reads the side information that follows the header (and its checksum).
void ReadSideInfo(BitReader& r, const Header& h, SideInfo& si);

// Scale factors of one granule and channel. maxL and maxS hold the largest value
// each band could carry (2^slen - 1): in MPEG-2 that value marks an illegal
// intensity position (in MPEG-1 it is always 7).
// Each below 32: bytes, since a granule's are made, copied and kept four times.
struct Scalefactors {
  std::uint8_t l[22] = {};     // long bands 0..21 (21 is never transmitted)
  std::uint8_t s[13][3] = {};  // short bands 0..12 and windows (12 is never transmitted)
  std::uint8_t maxL[22] = {};
  std::uint8_t maxS[13] = {};
};

// MPEG-1: bits of the scale factors of bands 0-10 and 11-20, by scalefac_compress.
extern const int kSlenMpeg1[2][16];

// MPEG-2: bits of the scale factors in each of four parts and how many each
// part holds (short blocks: band-windows), from scalefac_compress, whether it is
// the intensity-coded right channel, and the block kind (0 long, 1 short, 2 mixed).
struct LsfLayout {
  int slen[4] = {0, 0, 0, 0};
  int counts[4] = {0, 0, 0, 0};
};
LsfLayout LsfScalefactorLayout(int scalefacCompress, bool intensityRight, int kind);

// Reads the scale factors (part 2) of granule gr, channel ch. prev holds those
// of granule 0 for the scfsi copies of MPEG-1.
void ReadScalefactors(BitReader& r, const Header& h, const SideInfo& si, int gr, int ch,
                      const Scalefactors& prev, Scalefactors& sf);

// Scale factor band boundaries of a stream's sample rate.
struct Bands {
  int l[23];  // start line of each long band, and 576
  int s[14];  // start line of each short band within one window, and 192
  // Short blocks in the hybrid stage's order (subband, window, line of the
  // window's six): where each line is in band order (band, window, line).
  std::uint16_t shortFrom[kLines] = {};
};
const Bands& BandsFor(const Header& h);

// The requantisation gain of each run of lines that shares one (a long band, or
// a window of a short band), in line order; the last run ends at line 576. end
// points at the bands' own table for long blocks, else at ends.
struct Steps {
  const int* end;
  float gain[40];
  int ends[40];
};
void RequantizeSteps(const Header& h, const GranuleChannel& gc, const Scalefactors& sf,
                     Steps& steps);

// A granule's Huffman-coded spectrum read into xr: the count of lines up to the
// last that may be non-zero (rounded to whole pairs or quadruples), or the
// text of the corrupt data, in the words the log uses for a first frame.
struct Spectrum {
  int count = 0;
  std::string error;
};

// Decodes the Huffman-coded spectrum of one granule and channel from the reader's
// position up to endBit and requantises it with the steps' gains:
// xr = sign(q) |q|^(4/3) gain. Lines from the count on are zero.
Spectrum ReadHuffman(BitReader& r, std::size_t endBit, const Header& h, const GranuleChannel& gc,
                     const Steps& steps, float xr[kLines]);

// Joint stereo: mid/side and intensity stereo on both channels of a granule.
// counts are each channel's non-zero extents; they are updated. Returns the
// text of an intensity position beyond the table, empty on success.
std::string JointStereo(const Header& h, const GranuleChannel& right, const Scalefactors& sfRight,
                        float xr[2][kLines], int counts[2]);

// A channel's second half of the previous block (its slots and subbands in the
// hybrid stage's order), and the count of its lowest subbands beyond which it
// is zero.
struct Overlap {
  float v[18][32] = {};
  int subbands = 0;
};

// Short-block reordering, alias reduction, IMDCT with windowing and overlap-add,
// and frequency inversion: 576 spectral values in, 18 time slots of 32 subband
// samples out. Every row of out holds zeros from subband zeroFrom on, as the
// caller knows it (32: nothing known), and again after the call from the new
// zeroFrom on: where out is written by nothing else, its zeros are not
// written anew (quiet music leaves most subbands zero).
void Hybrid(const GranuleChannel& gc, const Bands& bands, float xr[kLines], int count,
            Overlap& overlap, float out[18][32], int& zeroFrom);

// The polyphase synthesis filterbank of one channel: the last slots' DCT values
// (see synthesis.cpp). With vector registers h holds the 15 slots before this
// granule and its 18, 64 values each; without, a ring of the last 17 slots, pos
// the newest, and m their first values (each at s and s + 17).
struct SynthesisState {
  // On x86-64 at a whole AVX register, where eight lanes read it.
  alignas(CARDPLAY_PATH_X86_SSE2 ? 32 : 16) float h[33 * 64] = {};
  float m[34] = {};
  int pos = 0;
};
// Where the synthesis puts a granule's samples as interleaved stereo frames:
// floats (full scale 1.0), 16-bit little-endian samples as ToS16le makes them,
// or both; either may be null.
struct SynthesisOut {
  float* floats;
  std::uint8_t* s16;
};
// Without vector registers the same one channel at a time, into channel ch's
// places, so that the next channel's hybrid stage may reuse the subband
// samples' space while the board's data cache still holds it. The 16-bit
// samples made here spare the board's cache the floats' way back. With mono,
// the one channel of a mono stream into both channels' places.
void SynthesizeChannel(SynthesisState& st, const float in[18][32], SynthesisOut out, int ch,
                       bool mono);
// Turns 18 time slots of 32 subband samples of nch channels (1 or 2) into 576
// stereo frames of PCM, interleaved as out says; a single channel goes to both.
void Synthesize(SynthesisState st[], int nch, const float in[][18][32], SynthesisOut out);
// For tests: whether Synthesize may take eight float lanes where the processor
// has them (x86-64 with AVX; allowed from the start), so that both ways are
// tested on one machine. Returns whether it takes them now.
bool SynthesisWideLanes(bool allow);

}  // namespace mp3
