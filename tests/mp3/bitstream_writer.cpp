/*
 * Builds synthetic MPEG Layer III streams for tests. SynthStream picks block types, stereo modes
 * and header fields by the kind's name and the frame number, fills in pseudo-random values and
 * passes each frame to WriteFrame. WriteFrame encodes scale factors and Huffman data into one bit
 * buffer first, because the side information, written into a second, must state their lengths;
 * header, side information and main data are then joined and padded to the frame size. Band
 * limits, code tables and the frame size come from the mp3 library itself.
 */
#include "tests/mp3/bitstream_writer.h"

#include <cstdlib>
#include <random>
#include <stdexcept>
#include <vector>

#include "mp3/huffman_tables.h"
#include "mp3/layer3.h"

namespace mp3test {
namespace {

// Packs bits from the highest down, as the format demands: Put(5, 3) on an empty writer leaves the
// byte 0xa0. Bits of value above the lowest n are dropped, and n = 0 writes nothing, which a scale
// factor width of zero relies on. The unused end of the last byte stays zero.
struct BitWriter {
  std::vector<uint8_t> bytes;
  size_t bits = 0;
  void Put(uint32_t value, int n) {
    for (int i = n - 1; i >= 0; --i) {
      if (bits % 8 == 0) bytes.push_back(0);
      if ((value >> i) & 1) bytes.back() |= static_cast<uint8_t>(0x80 >> (bits % 8));
      ++bits;
    }
  }
};

bool ShortBlocks(const SynthChannel& c) {
  return c.blockType == 2;
}

// Writes every scale factor in each granule, since scfsi is always 0 and nothing is shared between
// granules. Long blocks use width s1 for bands 0 to 10 and s2 for 11 to 20; short bands change
// over at 6. With widths 4 and 3 a long block takes 11 * 4 + 10 * 3 = 74 bits.
void WriteScalefactorsMpeg1(BitWriter& w, const SynthChannel& c) {
  const int s1 = mp3::kSlenMpeg1[0][c.scalefacCompress];
  const int s2 = mp3::kSlenMpeg1[1][c.scalefacCompress];
  if (ShortBlocks(c)) {
    int first = 0;
    if (c.mixed) {
      for (int b = 0; b < 8; ++b) w.Put(static_cast<uint32_t>(c.sfl[b]), s1);
      // The eight long bands cover the same lines as short bands 0 to 2, so the short ones start
      // at 3.
      first = 3;
    }
    for (int b = first; b < 12; ++b)
      for (int win = 0; win < 3; ++win)
        w.Put(static_cast<uint32_t>(c.sfs[b][win]), b < 6 ? s1 : s2);
    return;
  }
  for (int b = 0; b < 21; ++b) w.Put(static_cast<uint32_t>(c.sfl[b]), b < 11 ? s1 : s2);
}

// Lays the factors out in one flat list, because the four parts of the layout have lengths and
// widths of their own and do not follow the block's bands one by one. The list has 21 entries for
// long blocks, 36 for short and 6 + 27 = 33 for mixed ones. Places in the layout beyond the list
// are filled with zeros.
void WriteScalefactorsLsf(BitWriter& w, const SynthChannel& c, bool intensityRight) {
  const int kind = !ShortBlocks(c) ? 0 : c.mixed ? 2 : 1;
  const mp3::LsfLayout layout = mp3::LsfScalefactorLayout(c.scalefacCompress, intensityRight, kind);
  std::vector<int> values;
  if (kind == 0) {
    for (int b = 0; b < 21; ++b) values.push_back(c.sfl[b]);
  } else {
    if (kind == 2)
      for (int b = 0; b < 6; ++b) values.push_back(c.sfl[b]);
    for (int b = kind == 2 ? 3 : 0; b < 12; ++b)
      for (int win = 0; win < 3; ++win) values.push_back(c.sfs[b][win]);
  }
  size_t k = 0;
  for (int part = 0; part < 4; ++part)
    for (int i = 0; i < layout.counts[part]; ++i, ++k)
      w.Put(static_cast<uint32_t>(k < values.size() ? values[k] : 0), layout.slen[part]);
}

// The first line of region 1: with window switching, the end of the long part of
// a mixed block (36 lines at every rate, not long band 8 at the lower rates) or
// of three short bands, or long band 8; else region0_count + 1 long bands.
int Region1Start(const mp3::Bands& bands, const SynthChannel& c) {
  if (c.blockType == 2) return bands.s[3] * 3;
  if (c.blockType != 0) return bands.l[8];
  return bands.l[c.region0Count + 1];
}

// Writes the lines in pairs, each as a code followed by the extra bits and sign of the first
// value, then those of the second. Regions 1 and 2 share table1, so the border between them does
// not matter here. A negative table1 means one table throughout.
void WriteHuffman(BitWriter& w, const mp3::Bands& bands, const SynthChannel& c, int bigValues) {
  const int region1 = Region1Start(bands, c);
  for (int i = 0; i < bigValues * 2; i += 2) {
    const mp3::PairTable& t = mp3::kPairTables[i >= region1 && c.table1 >= 0 ? c.table1 : c.table];
    int v[2] = {c.q[i], c.q[i + 1]};
    int a[2] = {std::abs(v[0]), std::abs(v[1])};
    int sym[2] = {a[0], a[1]};
    if (t.codes == nullptr) {
      w.Put(0, 8);  // no such table: any bits
      continue;
    }
    for (int j = 0; j < 2; ++j) {
      // In a table with linbits, 15 means "15 plus the number that follows": -18 is coded as 15,
      // then 3 in linbits, then sign bit 1. A value of exactly 15 still needs its linbits, holding
      // 0.
      if (t.linbits > 0 && a[j] >= 15) sym[j] = 15;
      // The symbols index a square of size by size codes, so a larger one would pick a code from
      // another row or read past the table.
      if (sym[j] >= t.size) throw std::runtime_error("value too large for the table");
    }
    const mp3::HuffCode& code = t.codes[sym[0] * t.size + sym[1]];
    w.Put(code.code, code.length);
    for (int j = 0; j < 2; ++j) {
      if (t.linbits > 0 && sym[j] == 15) w.Put(static_cast<uint32_t>(a[j] - 15), t.linbits);
      if (a[j] != 0) w.Put(v[j] < 0 ? 1 : 0, 1);
    }
  }
}
}  // namespace

// Returns one frame of exactly the length its header implies, and throws if the content does not
// fit. The main data goes into this same frame whatever mainDataBegin says.
std::string WriteFrame(const SynthFrame& f) {
  const bool mpeg1 = f.version == 1;
  const int nch = f.mode == 3 ? 1 : 2;
  const int granules = mpeg1 ? 2 : 1;
  mp3::Header bandsOf;
  bandsOf.version = f.version;
  bandsOf.rateIndex = f.rateIndex;
  const mp3::Bands& bands = mp3::BandsFor(bandsOf);
  // Main data first, to learn each part2_3_length.
  BitWriter main;
  int part23[2][2] = {};
  int bigValues[2][2] = {};
  for (int gr = 0; gr < granules; ++gr) {
    for (int ch = 0; ch < nch; ++ch) {
      const SynthChannel& c = f.gr[gr][ch];
      int last = -1;
      for (int i = 0; i < 576; ++i)
        if (c.q[i] != 0) last = i;
      bigValues[gr][ch] = c.bigValuesOverride >= 0 ? c.bigValuesOverride : (last + 2) / 2;
      const size_t start = main.bits;
      if (mpeg1)
        WriteScalefactorsMpeg1(main, c);
      else
        WriteScalefactorsLsf(main, c, ch == 1 && f.mode == 1 && (f.modeExtension & 1));
      // An override may declare more than 288 pairs, but q has only 576 lines to read.
      WriteHuffman(main, bands, c, std::min(bigValues[gr][ch], 288));
      // Covers scale factors and Huffman bits together. Granules follow each other without byte
      // alignment, so the length is a difference of bit positions; part23Short makes the declared
      // length smaller than what was written.
      part23[gr][ch] = static_cast<int>(main.bits - start) - c.part23Short;
    }
  }
  BitWriter side;
  side.Put(static_cast<uint32_t>(f.mainDataBegin), mpeg1 ? 9 : 8);
  side.Put(0, mpeg1 ? (nch == 1 ? 5 : 3) : (nch == 1 ? 1 : 2));  // private bits
  if (mpeg1)
    for (int ch = 0; ch < nch; ++ch) side.Put(0, 4);  // scfsi
  for (int gr = 0; gr < granules; ++gr) {
    for (int ch = 0; ch < nch; ++ch) {
      const SynthChannel& c = f.gr[gr][ch];
      side.Put(static_cast<uint32_t>(part23[gr][ch]), 12);
      side.Put(static_cast<uint32_t>(bigValues[gr][ch]), 9);
      side.Put(static_cast<uint32_t>(c.globalGain), 8);
      side.Put(static_cast<uint32_t>(c.scalefacCompress), mpeg1 ? 4 : 9);
      // Both branches take 23 bits, so the size does not depend on the block type. For two-channel
      // MPEG-1 the total is 20 + 4 * 59 = 256 bits, or 32 bytes; the other forms fill whole bytes
      // too, which lets the main data be appended bytewise. Switched windows send two tables and
      // no region counts, as their regions are fixed.
      if (c.blockType != 0) {
        side.Put(1, 1);
        side.Put(static_cast<uint32_t>(c.blockType), 2);
        side.Put(c.mixed ? 1 : 0, 1);
        side.Put(static_cast<uint32_t>(c.table), 5);
        side.Put(static_cast<uint32_t>(c.table1 >= 0 ? c.table1 : c.table), 5);
        for (int win = 0; win < 3; ++win) side.Put(static_cast<uint32_t>(c.subblockGain[win]), 3);
      } else {
        side.Put(0, 1);
        for (int r = 0; r < 3; ++r)
          side.Put(static_cast<uint32_t>(r > 0 && c.table1 >= 0 ? c.table1 : c.table), 5);
        side.Put(static_cast<uint32_t>(c.region0Count), 4);
        side.Put(static_cast<uint32_t>(c.region1Count), 3);
      }
      if (mpeg1) side.Put(c.preflag ? 1 : 0, 1);
      side.Put(static_cast<uint32_t>(c.scalefacScale), 1);
      side.Put(0, 1);  // count1 table A; there are no quadruples
    }
  }
  // Header: sync, version, layer III, CRC or not, bitrate, rate, padding,
  // private bit, mode, copyright, original, emphasis.
  const uint32_t header =
      0xffe00000u | (mpeg1 ? 3u : 2u) << 19 | 1u << 17 | (f.crc ? 0u : 1u) << 16 |
      static_cast<uint32_t>(f.bitrateIndex) << 12 | static_cast<uint32_t>(f.rateIndex) << 10 |
      (f.padding ? 1u : 0u) << 9 | static_cast<uint32_t>(f.privateBit) << 8 |
      static_cast<uint32_t>(f.mode) << 6 | static_cast<uint32_t>(f.modeExtension) << 4 |
      static_cast<uint32_t>(f.copyright) << 3 | static_cast<uint32_t>(f.original) << 2 |
      static_cast<uint32_t>(f.emphasis);
  mp3::Header h;
  mp3::ParseHeader(header, h);
  std::string out;
  for (int s = 24; s >= 0; s -= 8) out.push_back(static_cast<char>((header >> s) & 0xff));
  // The CRC word only takes up its place; no checksum is computed.
  if (f.crc) out.append(2, '\0');
  out.append(side.bytes.begin(), side.bytes.end());
  out.append(main.bytes.begin(), main.bytes.end());
  if (static_cast<int>(out.size()) > h.frameBytes) throw std::runtime_error("frame overflow");
  // Zero bytes fill the rest, so the next header begins where a decoder expects it.
  out.resize(static_cast<size_t>(h.frameBytes), '\0');
  return out;
}

namespace {
// The seed is fixed and the standard defines the sequence of mt19937. Plain remainders are used
// because the results of the library's distributions may differ between implementations. Adding or
// removing a draw changes everything generated after it. Value includes both -max and max.
struct Random {
  std::mt19937 gen{12345};
  int Below(int n) { return static_cast<int>(gen() % static_cast<uint32_t>(n)); }
  int Value(int max) { return Below(2 * max + 1) - max; }
};

// Random values in lines [from, to), up to max in magnitude, thinning out upwards.
void Fill(Random& rnd, int* q, int from, int to, int max) {
  for (int i = from; i < to; ++i) {
    const int m = std::max(1, max * (576 - i) / 576);
    q[i] = rnd.Below(3) != 0 ? 0 : rnd.Value(m);
  }
}

// Lines of long band b, or of short band b in window w, in bitstream order.
void LongBand(const mp3::Bands& bands, int b, int& from, int& to) {
  from = bands.l[b], to = bands.l[b + 1];
}
void ShortBand(const mp3::Bands& bands, int b, int w, int& from, int& to) {
  const int width = bands.s[b + 1] - bands.s[b];
  from = bands.s[b] * 3 + w * width;
  to = from + width;
}
}  // namespace

std::string SynthStream(const std::string& kind, int frames) {
  // One generator serves all the frames, so a longer stream starts with the same bytes as a
  // shorter one of its kind.
  Random rnd;
  std::string out;
  const bool lsf = kind == "intensity-lsf" || kind == "mixed-lsf" || kind == "mixed-regions-22";
  for (int n = 0; n < frames; ++n) {
    SynthFrame f;
    f.version = lsf ? 2 : 1;
    // Other rates than 44.1 and 22.05 kHz for some kinds, for their band tables.
    f.rateIndex = kind == "mixed" ? 1 : kind == "mixed-lsf" || kind == "short-gains" ? 2 : 0;
    mp3::Header h;
    h.version = f.version;
    h.rateIndex = f.rateIndex;
    const mp3::Bands& bands = mp3::BandsFor(h);
    // The highest bitrate index a Layer III header can use, for the most room, as each frame must
    // hold all its main data.
    f.bitrateIndex = 14;
    for (int gr = 0; gr < (lsf ? 1 : 2); ++gr) {
      for (int ch = 0; ch < 2; ++ch) {
        SynthChannel& c = f.gr[gr][ch];
        c.globalGain = 164 + rnd.Below(8);
        c.table = 24;
        // For the lower rates 0 means widths of zero: the factors drawn below are then not written
        // unless a kind sets another value.
        c.scalefacCompress = lsf ? 0 : 15;  // slen 4 and 3
        for (int b = 0; b < 21; ++b) c.sfl[b] = rnd.Below(b < 11 ? 4 : 3);
        for (int b = 0; b < 12; ++b)
          for (int w = 0; w < 3; ++w) c.sfs[b][w] = rnd.Below(3);
      }
    }
    if (kind == "intensity" || kind == "intensity-lsf") {
      // Odd frames mid/side too; every third frame short blocks.
      f.mode = 1;
      f.modeExtension = 1 | (n % 2 ? 2 : 0);
      const bool shortBlocks = n % 3 == 2;
      for (int gr = 0; gr < (lsf ? 1 : 2); ++gr) {
        SynthChannel& l = f.gr[gr][0];
        SynthChannel& r = f.gr[gr][1];
        if (shortBlocks) l.blockType = r.blockType = 2;
        Fill(rnd, l.q, 0, 320, 10);
        // Gives 258 or 259: half of it, 129, splits into 3 * 36 + 3 * 6 + 3, and the low bit
        // selects the intensity scale.
        if (lsf) {
          // Right channel: intensity form 3 with slen 3, 3, 3 (is_pos 0..7 of 7 legal).
          r.scalefacCompress = (3 * 36 + 3 * 6 + 3) * 2 + (n % 2);
          l.scalefacCompress = 0;
        }
        if (!shortBlocks) {
          // Frames with n % 3 == 2 are short, so n % 9 is never 2, 5 or 8 here and last runs from
          // 4 to 11.
          const int last = 4 + n % 9;  // right channel carries bands below this one
          int from, to;
          LongBand(bands, last, from, to);
          Fill(rnd, r.q, 0, from, 8);
          // In the empty bands the right channel's factors serve as intensity positions. In MPEG-1
          // position 7 is the illegal one, which leaves the band without intensity stereo.
          for (int b = last; b < 21; ++b) r.sfl[b] = rnd.Below(8);
        } else {
          for (int w = 0; w < 3; ++w) {
            // Each window gets a limit of its own: frame 2 has 4, 5 and 6.
            const int last = 2 + (n + w) % 8;
            for (int b = 0; b < last; ++b) {
              int from, to;
              ShortBand(bands, b, w, from, to);
              Fill(rnd, r.q, from, to, 8);
            }
            for (int b = last; b < 12; ++b) r.sfs[b][w] = rnd.Below(8);
          }
        }
      }
    } else if (kind == "mixed-start" || kind == "mixed-stop") {
      // Long blocks of a start or stop window with mixed_block_flag set.
      f.mode = n % 2 ? 1 : 0;
      f.modeExtension = n % 2 ? 2 : 0;
      for (int gr = 0; gr < 2; ++gr) {
        for (int ch = 0; ch < 2; ++ch) {
          SynthChannel& c = f.gr[gr][ch];
          // Only type 2 counts as short for the writer, so these blocks carry the mixed flag in
          // the side information but still all 21 long scale factors.
          c.blockType = kind == "mixed-start" ? 1 : 3;
          c.mixed = true;
          Fill(rnd, c.q, 0, 330, 12);
        }
      }
    } else if (kind == "mixed" || kind == "mixed-lsf") {
      f.mode = n % 2 ? 1 : 0;
      f.modeExtension = n % 2 ? 2 : 0;
      for (int gr = 0; gr < (lsf ? 1 : 2); ++gr) {
        for (int ch = 0; ch < 2; ++ch) {
          SynthChannel& c = f.gr[gr][ch];
          c.blockType = 2;
          c.mixed = true;
          for (int w = 0; w < 3; ++w) c.subblockGain[w] = rnd.Below(3);
          Fill(rnd, c.q, 0, 330, 10);
        }
      }
    } else if (kind == "mixed-regions-22") {
      // Region 0 (the long part) in a table without linbits and small values,
      // region 1 in one with linbits and larger values; scale factors of two
      // bits in every part, so that the long and short ones differ too.
      f.mode = n % 2 ? 1 : 0;
      f.modeExtension = n % 2 ? 2 : 0;
      for (int ch = 0; ch < 2; ++ch) {
        SynthChannel& c = f.gr[0][ch];
        c.blockType = 2;
        c.mixed = true;
        // Equals 202: the upper part 12 splits into 2 * 5 + 2, the low four bits into 2 and 2. The
        // factors drawn above are at most 3 and so fit.
        c.scalefacCompress = (2 * 5 + 2) << 4 | 2 << 2 | 2;
        c.scalefacScale = n % 3 == 1;
        for (int w = 0; w < 3; ++w) c.subblockGain[w] = rnd.Below(3);
        c.table = 13;
        c.table1 = 24;
        Fill(rnd, c.q, 0, 36, 15);
        Fill(rnd, c.q, 36, 300, 26);
      }
    } else if (kind == "short-gains") {
      f.mode = 0;
      for (int gr = 0; gr < 2; ++gr) {
        for (int ch = 0; ch < 2; ++ch) {
          SynthChannel& c = f.gr[gr][ch];
          // Every four frames run start, short, short, stop, an order the window shapes allow, and
          // the next start may follow a stop directly.
          c.blockType = n % 4 == 0 ? 1 : n % 4 == 3 ? 3 : 2;
          for (int w = 0; w < 3; ++w) c.subblockGain[w] = rnd.Below(4);
          c.scalefacScale = rnd.Below(2);
          c.preflag = rnd.Below(2) != 0;
          c.globalGain = 165 + rnd.Below(10);
          Fill(rnd, c.q, 0, 300, 20);
        }
      }
    } else if (kind == "header-fields") {
      // Each field steps through its values at a pace of its own, so that the
      // values meet in many combinations.
      f.bitrateIndex = 9 + n % 6;
      // The cycles have lengths 2, 3, 4, 5, 6 and 7, so the combination of fields repeats only
      // after 420 frames.
      f.crc = n % 3 == 1;
      f.padding = n % 5 >= 3;
      f.privateBit = n % 2;
      f.mode = n % 7 < 3 ? 1 : n % 7 < 5 ? 0 : 2;
      // The extension has a meaning only in joint stereo, where 2 switches on mid/side.
      f.modeExtension = f.mode == 1 ? (n % 2) * 2 : 0;
      f.copyright = n / 2 % 2;
      f.original = n / 3 % 2;
      f.emphasis = (n + 2) % 4;
      // Few lines and small values, because at bitrate index 9 an unpadded frame has only 417
      // bytes.
      for (int gr = 0; gr < 2; ++gr)
        for (int ch = 0; ch < 2; ++ch) Fill(rnd, f.gr[gr][ch].q, 0, 120, 5);
    } else {
      // Reached only when a frame is to be made: with frames at 0 an unknown kind gives an empty
      // stream.
      throw std::runtime_error("unknown stream kind " + kind);
    }
    out += WriteFrame(f);
  }
  return out;
}

}  // namespace mp3test
