// Writes Layer III frames from chosen quantised values and scale factors, for
// the coding tools no encoder at hand produces (intensity stereo, mixed blocks)
// and for frames corrupt in one chosen way. Every frame is self-contained
// (main_data_begin 0) and uses one Huffman table for all big values.
#pragma once
#include <cstdint>
#include <string>

namespace mp3test {

struct SynthChannel {
  int blockType = 0;  // 0 long; 1, 2, 3 window switching (2 short)
  bool mixed = false;
  int globalGain = 160;
  int scalefacCompress = 0;  // MPEG-1: 0..15; MPEG-2: the 9-bit field
  int subblockGain[3] = {0, 0, 0};
  int scalefacScale = 0;
  bool preflag = false;  // MPEG-1 only
  int sfl[22] = {};      // long scale factors
  int sfs[13][3] = {};   // short scale factors
  int q[576] = {};       // quantised values in bitstream order
  int table = 24;        // Huffman table of region 0, and of the others unless table1 is set
  int table1 = -1;       // Huffman table of regions 1 and 2 when not -1
  int region0Count = 7;
  int region1Count = 7;
  int bigValuesOverride = -1;  // write this big_values instead of the right one
  int part23Short = 0;         // write part2_3_length this many bits short
};

struct SynthFrame {
  int version = 1;        // 1 MPEG-1, 2 MPEG-2
  int rateIndex = 0;      // 0 44.1/22.05 kHz, 1 48/24, 2 32/16
  int mode = 1;           // 0 stereo, 1 joint stereo, 2 dual, 3 mono
  int modeExtension = 0;  // bit 0 intensity, bit 1 mid/side
  int bitrateIndex = 14;
  int mainDataBegin = 0;  // reaches into earlier frames' main data when not 0
  bool crc = false;       // a (zero) checksum follows the header
  bool padding = false;   // one byte more
  int privateBit = 0;
  int copyright = 0;
  int original = 0;
  int emphasis = 0;  // 2 is reserved
  SynthChannel gr[2][2];
};

// The bytes of one frame.
std::string WriteFrame(const SynthFrame& f);

// A deterministic stream of n frames exercising one coding tool:
// "intensity" (MPEG-1 long and short blocks, with and without mid/side),
// "intensity-lsf", "mixed" (MPEG-1 mixed blocks at 48 kHz, stereo and joint),
// "mixed-lsf" (16 kHz), "mixed-regions-22" (MPEG-2 mixed blocks at 22.05 kHz whose
// regions 0 and 1 take different tables, so that region 1's start, the end of the
// long part, matters), "mixed-start" and "mixed-stop" (MPEG-1 start and stop
// blocks with mixed_block_flag, 44.1 kHz), "short-gains" (subblock gains, scalefac_scale, preflag;
// 32 kHz), "header-fields" (every value of the header's fields that a 44.1 kHz
// stereo stream may change from frame to frame: bitrate, checksum, padding,
// private bit, mode and its extension for mid/side, copyright, original and
// every emphasis, the reserved one first).
std::string SynthStream(const std::string& kind, int frames);

}  // namespace mp3test
