// Decoding of one whole Layer III frame, with the state that runs from frame to
// frame: the bit reservoir, the IMDCT overlap and the synthesis history.
#pragma once
#include <cstdint>
#include <string>

#include "mp3/layer3.h"

namespace mp3 {

constexpr int kMaxReservoir = 511;    // main_data_begin reaches back at most this far
constexpr int kMaxFrameBytes = 1441;  // 320 kbit/s at 32 kHz with padding

struct FrameState {
  // Main data of earlier frames, then the current frame's; zero padding behind
  // lets the bit reader peek past the end.
  std::uint8_t reservoir[kMaxReservoir + kMaxFrameBytes + 64] = {};
  int reservoirBytes = 0;
  Overlap overlap[2];
  SynthesisState synthesis[2];
  Scalefactors scalefactors[2];
  // Scratch space of one granule, kept here to keep the stack small: the first
  // channel's subband samples, then both channels' spectra. The second channel's
  // subband samples take the place of the first's spectrum, read by then: a
  // granule then runs through three such blocks, not four, of the board's 16 KB
  // data cache.
  float work[3][kLines] = {};
  // The rows of the first block (the first channel's subband samples, written
  // by the hybrid stage alone) hold zeros from this subband on.
  int workZeroFrom = 32;
};

// Where DecodeFrame puts a frame's samples, interleaved stereo frames: floats
// has room for all of them, as floats of full scale 1.0; with s16 set they go
// there as well as ToS16le makes them, and floats hold them then only if
// floatsWanted (else they may be scratch space, written or not).
struct FrameOut {
  float* floats = nullptr;
  std::uint8_t* s16 = nullptr;
  bool floatsWanted = true;
};

// Decodes the frame (its bytes from the header on; size at least the header's
// frameBytes) into out: 1152 or 576 stereo frames. A granule that cannot be
// decoded gives silence; the result is the
// text of the frame's first fault where it has words (a bad Huffman code, a bad
// intensity position), else empty: main data lost with an earlier frame are
// silent without a word. For a frame cut short by damage h.frameBytes is what is
// left of it: granules whose data lie beyond are silent.
std::string DecodeFrame(FrameState& st, const Header& h, const std::uint8_t* frame,
                        const FrameOut& out);

// Rounds n samples to nearest and saturates them to signed 16-bit little-endian.
void ToS16le(const float* pcm, std::size_t n, std::uint8_t* out);

}  // namespace mp3
