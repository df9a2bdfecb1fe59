// Huffman decoding of the big values (pairs, with escape bits) and the count1
// quadruples, requantised as they are read. The code tables are turned at compile
// time into lookup tables: a pair table's first level takes the next nine bits (the
// same for every table, so the shift is a constant; 1 KB a table, for the board's
// 16 KB data cache) and mostly finds the pair with its signs at once; longer
// codes go on to further levels of four bits. The count1 tables are looked up
// in one step, signs included.
#include <algorithm>
#include <bit>
#include <cstring>

#include "base/processor.h"
#include "mp3/huffman_tables.h"
#include "mp3/layer3.h"
#include "mp3/requantize_tables.h"

namespace mp3 {
namespace {

// Lookup entry of a pair table, 16 bits, half the board's data cache lines of
// 32 bits:
// - a pair with its signs (bit 15 clear): bits consumed in all (bits 0-3), and
//   the magnitudes with their signs as 2 |v| + (v < 0), x in bits 4-8, y in 9-13;
// - a pair whose signs or escape bits follow (bits 15 and 14): code bits still to
//   take at this level (bits 0-3), x (bits 4-7), y (bits 8-11);
// - a link to the next level (bit 15 only): its offset from the table's start
//   (bits 0-10) and how many bits it looks up (bits 11-13).
constexpr std::uint32_t kOther = 1u << 15;
constexpr std::uint32_t kLeaf = 1u << 14;
constexpr int kMaxTableEntries = 1 << 11;
constexpr int kRootBits = 9;
constexpr int kSubBits = 4;

struct Codes {
  const HuffCode* codes;
  int count;
  int size;
  bool escapes;  // a value of 15 takes escape bits: its sign comes after them
};

// The distinct code tables: pair tables 1..15 by number (0, 4 and 14 empty),
// 16 for tables 16-23 and 17 for 24-31.
constexpr int kPairCodes = 18;
constexpr Codes CodesOf(int t) {
  const PairTable& p = kPairTables[t == 16 ? 16 : t == 17 ? 24 : t];
  return {p.codes, p.count, p.size, t >= 16};
}

// Whether code c continues the prefix (its first `consumed` bits).
constexpr bool Continues(const HuffCode& c, int consumed, std::uint32_t prefix) {
  return c.length > consumed &&
         (static_cast<std::uint32_t>(c.code) >> (c.length - consumed)) == prefix;
}

// Entries of the level that looks up `bits` bits after the prefix, and of all
// levels below it; with out set, they are written at out[at...].
constexpr int Level(const Codes& t, int consumed, std::uint32_t prefix, int bits,
                    std::uint16_t* out, int at) {
  int longest[1 << kRootBits] = {};  // by entry: the longest code below it, bits beyond it
  for (int i = 0; i < t.count; ++i) {
    const HuffCode& c = t.codes[i];
    if (!Continues(c, consumed, prefix)) continue;
    const int rest = c.length - consumed;
    const std::uint32_t tail = static_cast<std::uint32_t>(c.code) & ((1u << rest) - 1);
    if (rest <= bits) {
      const std::uint32_t first = tail << (bits - rest);
      const int x = i / t.size;
      const int y = i % t.size;
      const int nx = x != 0;
      const int signs = nx + (y != 0);
      // The first level takes the signs too where they fit and no escape bits come.
      const bool whole =
          consumed == 0 && rest + signs <= bits && !(t.escapes && (x == 15 || y == 15));
      if (out) {
        for (std::uint32_t k = 0; k < (1u << (bits - rest)); ++k) {
          std::uint32_t e = 0;
          if (whole) {
            const int after = bits - rest;  // bits of k, the first of them next
            const int sx = nx ? static_cast<int>(k >> (after - 1)) & 1 : 0;
            const int sy = y != 0 ? static_cast<int>(k >> (after - 1 - nx)) & 1 : 0;
            e = static_cast<std::uint32_t>(rest + signs) |
                static_cast<std::uint32_t>(2 * x + sx) << 4 |
                static_cast<std::uint32_t>(2 * y + sy) << 9;
          } else {
            e = kOther | kLeaf | static_cast<std::uint32_t>(rest) |
                static_cast<std::uint32_t>(x) << 4 | static_cast<std::uint32_t>(y) << 8;
          }
          out[at + static_cast<int>(first + k)] = static_cast<std::uint16_t>(e);
        }
      }
    } else {
      int& l = longest[tail >> (rest - bits)];
      l = std::max(l, rest - bits);
    }
  }
  int used = 1 << bits;
  for (int g = 0; g < (1 << bits); ++g) {
    if (longest[g] == 0) continue;
    const int subBits = std::min(longest[g], kSubBits);
    if (out)
      out[at + g] = static_cast<std::uint16_t>(kOther | static_cast<std::uint32_t>(subBits) << 11 |
                                               static_cast<std::uint32_t>(at + used));
    used += Level(t, consumed + bits, prefix << bits | static_cast<std::uint32_t>(g), subBits, out,
                  at + used);
  }
  return used;
}

constexpr int TotalEntries() {
  int n = 0;
  for (int t = 1; t < kPairCodes; ++t)
    if (CodesOf(t).codes != nullptr) n += Level(CodesOf(t), 0, 0, kRootBits, nullptr, 0);
  return n;
}

constexpr int kTotalEntries = TotalEntries();

struct PairLookups {
  std::uint16_t entries[kTotalEntries];
  int start[kPairCodes];
};

constexpr PairLookups MakePairLookups() {
  PairLookups l{};
  int at = 0;
  for (int t = 1; t < kPairCodes; ++t) {
    const Codes c = CodesOf(t);
    if (c.codes == nullptr) continue;
    l.start[t] = at;
    const int entries = Level(c, 0, 0, kRootBits, l.entries + at, 0);
    if (entries > kMaxTableEntries) throw "a pair table's links do not fit their field";
    at += entries;
  }
  return l;
}
constexpr PairLookups kPairs = MakePairLookups();

// The code tables are complete: every bit pattern decodes, so every read moves on.
constexpr bool EveryEntryFilled() {
  for (std::uint32_t e : kPairs.entries)
    if ((e & kOther) == 0 && (e & 0xf) == 0) return false;
  return true;
}
static_assert(EveryEntryFilled(), "a pair table leaves a bit pattern without a code");

// Count1 quadruples: their codes with the signs take at most 10 bits in table
// A (codes of up to 6 bits) and 8 in table B (codes of 4), each table looked
// up in as many: table B in 512 bytes of the board's data cache, not 2 KB. An
// entry holds the bits taken (bits 8-11) and each value as 2 |v| + (v < 0), v
// in bits 0-1, w in 2-3, x in 4-5, y in 6-7.
constexpr int kQuadBits[2] = {10, 8};
struct QuadLookups {
  std::uint16_t a[1 << kQuadBits[0]];
  std::uint16_t b[1 << kQuadBits[1]];
};
constexpr QuadLookups MakeQuadLookups() {
  QuadLookups l{};
  for (int t = 0; t < 2; ++t) {
    std::uint16_t* entries = t == 0 ? l.a : l.b;
    const int bits = kQuadBits[t];
    for (int i = 0; i < 16; ++i) {
      const HuffCode& c = kQuadTables[t][i];
      const int free = bits - c.length;
      if (free < 4) throw "a count1 code and its signs overrun the lookup";
      for (std::uint32_t k = 0; k < (1u << free); ++k) {
        int taken = c.length;
        std::uint32_t e = 0;
        for (int j = 0; j < 4; ++j) {
          const int v = (i >> (3 - j)) & 1;
          int sign = 0;
          if (v != 0) sign = static_cast<int>(k >> (free - 1 - (taken++ - c.length))) & 1;
          e |= static_cast<std::uint32_t>(2 * v + sign) << (2 * j);
        }
        entries[(static_cast<std::uint32_t>(c.code) << free) | k] =
            static_cast<std::uint16_t>(e | static_cast<std::uint32_t>(taken) << 8);
      }
    }
    for (int k = 0; k < (1 << bits); ++k)
      if ((entries[k] >> 8) == 0) throw "a count1 table leaves a bit pattern without a code";
  }
  return l;
}
constexpr QuadLookups kQuads = MakeQuadLookups();

// A requantised 0 (the power of 0 has the sign bit set; gains are positive).
constexpr float kZero = kSmallPowers.v[0];
static_assert(kZero == 0.0f && kSmallPowers.v[1] == 0.0f);

// One requantised line from a value given as 2 |v| + (v < 0), |v| below 16.
inline float Small(std::uint32_t index, float gain) {
  return kSmallPowers.v[index] * gain;
}

// One requantised line from a value given as its magnitude and its sign bit in
// bit 31 (the sign bit of the float).
inline float Line(int magnitude, std::uint32_t sign, float gain) {
  return std::bit_cast<float>(std::bit_cast<std::uint32_t>(kPowers.power[magnitude]) ^ sign) * gain;
}

// A value's escape bits (after a 15 of a table with linbits), then its sign
// bit: the requantised line.
inline float Finish(const std::uint8_t* data, std::size_t& pos, int v, int linbits, float gain) {
  if (linbits != 0 && v == 15) {
    v += static_cast<int>(PeekAt(data, pos) >> (32 - linbits));
    pos += static_cast<std::size_t>(linbits);
  }
  std::uint32_t sign = 0;
  if (v != 0) {
    sign = PeekAt(data, pos) & 0x80000000u;
    pos += 1;
  }
  return Line(v, sign, gain);
}

// Lines from..575 (from even) to zero. On the board sixteen at a time from the
// VFP registers: the library's memset stores a few bytes an instruction, and
// quiet music leaves most of the spectrum zero.
inline void ZeroTail(float xr[kLines], int from) {
#if CARDPLAY_PATH_ARMV6_VFP
  int blocks = (kLines - from) / 16;
  float* at = xr + from;
  if (blocks > 0) {
    asm volatile(
        "mov ip, #0\n\tvmov d0, ip, ip\n\tvmov d1, ip, ip\n\tvmov d2, ip, ip\n\t"
        "vmov d3, ip, ip\n\tvmov d4, ip, ip\n\tvmov d5, ip, ip\n\tvmov d6, ip, ip\n\t"
        "vmov d7, ip, ip\n"
        "1:\n\tvstmia %[at]!, {d0-d7}\n\tsubs %[n], %[n], #1\n\tbne 1b"
        : [at] "+r"(at), [n] "+r"(blocks)
        : "m"(*xr)
        : "ip", "s0", "s1", "s2", "s3", "s4", "s5", "s6", "s7", "s8", "s9", "s10", "s11", "s12",
          "s13", "s14", "s15", "cc", "memory");
  }
  from = static_cast<int>(at - xr);
#endif
  for (int i = from; i < kLines; i += 2) xr[i] = xr[i + 1] = 0.0f;
}

// The failure of a code that is not in its table or runs past the granule's end.
Spectrum IllegalCode(std::size_t endBit, std::size_t pos, int point, int table) {
  return {0, "mp3: illegal Huff code in data. bleft = " +
                 std::to_string(static_cast<long long>(endBit) - static_cast<long long>(pos)) +
                 ", point = " + std::to_string(point) + ". tab = " + std::to_string(table) + "."};
}

}  // namespace

Spectrum ReadHuffman(BitReader& r, std::size_t endBit, const Header& h, const GranuleChannel& gc,
                     const Steps& steps, float xr[kLines]) {
  const Bands& bands = BandsFor(h);
  int bigEnd = gc.bigValues * 2;
  if (bigEnd > kLines) {
    return {0, "mp3: readHuffman failed: invalid index i: " + std::to_string(bigEnd)};
  }
  int region1 = 0;
  int region2 = 0;
  if (gc.windowSwitching) {
    // Short blocks: nine short band-windows (three bands), which is also where a
    // mixed block's long part ends (line 36: eight long bands at the MPEG-1
    // rates, six at the lower ones). Else eight long bands.
    region1 = gc.blockType == 2 ? bands.s[3] * 3 : bands.l[8];
    region2 = kLines;
  } else {
    const int j1 = gc.region0Count + 1;
    const int j2 = gc.region0Count + gc.region1Count + 2;
    if (j2 > 22) {
      return {0, "mp3: readHuffman failed: invalid index j: " + std::to_string(j2)};
    }
    region1 = bands.l[j1];
    region2 = bands.l[j2];
  }
  region1 = std::min(region1, bigEnd);
  region2 = std::min(region2, bigEnd);
  const int ends[3] = {region1, region2, bigEnd};
  const std::uint8_t* data = r.data;
  std::size_t pos = r.pos;
  // Requantised lines of values below 16, at 2 |v| + (v < 0), are small[i] * gain:
  // the small powers on the stack, whose address needs no register of its own.
  float small[32];
  std::memcpy(small, kSmallPowers.v, sizeof small);
  int i = 0;
  int s = 0;  // the run of lines of one gain that holds line i
  for (int region = 0; region < 3; ++region) {
    const int table = gc.tableSelect[region];
    const int end = ends[region];
    if (i >= end) continue;
    const PairTable& pt = kPairTables[table];
    if (table == 0) {
      for (; i < end; ++i) {
        while (steps.end[s] <= i) ++s;
        xr[i] = Small(0, steps.gain[s]);
      }
      continue;
    }
    if (pt.codes == nullptr) return IllegalCode(endBit, pos, i, table);
    const int codes = table < 16 ? table : table < 24 ? 16 : 17;
    const std::uint16_t* entries = kPairs.entries + kPairs.start[codes];
    const int linbits = pt.linbits;
    while (i < end) {
      // The pairs up to the end of the run of one gain (runs hold whole pairs),
      // or of the region; the gain in a local: the stores to xr could alias steps.
      while (steps.end[s] <= i) ++s;
      const int stop = std::min(steps.end[s], end);
      const float gain = steps.gain[s];
      for (; i < stop; i += 2) {
        const std::uint32_t w = PeekAt(data, pos);
        std::uint32_t e = entries[w >> (32 - kRootBits)];
        if ((e & kOther) == 0) {
          pos += e & 0xf;
          if ((e >> 4) == 0) {
            xr[i] = xr[i + 1] = kZero;
          } else {
            xr[i] = small[(e >> 4) & 31] * gain;
            xr[i + 1] = small[e >> 9] * gain;
          }
        } else {
          // A longer code (at most 19 bits, within the peek), or escape or sign
          // bits beyond the first level.
          int used = 0;
          int bits = kRootBits;
          while ((e & kLeaf) == 0) {
            used += bits;
            bits = static_cast<int>((e >> 11) & 7);
            e = entries[(e & 0x7ff) + ((w << used) >> (32 - bits))];
          }
          int taken = used + static_cast<int>(e & 0xf);
          const int x = static_cast<int>((e >> 4) & 15);
          const int y = static_cast<int>((e >> 8) & 15);
          if (linbits == 0 || (x != 15 && y != 15)) {
            // No escape bits: the signs follow within the peek (codes and
            // signs take at most 21 bits), and the values are small ones.
            std::uint32_t rest = w << taken;
            std::uint32_t sx = 0, sy = 0;
            if (x != 0) sx = rest >> 31, rest <<= 1, ++taken;
            if (y != 0) sy = rest >> 31, ++taken;
            pos += static_cast<std::size_t>(taken);
            xr[i] = small[2 * x + static_cast<int>(sx)] * gain;
            xr[i + 1] = small[2 * y + static_cast<int>(sy)] * gain;
          } else {
            pos += static_cast<std::size_t>(taken);
            xr[i] = Finish(data, pos, x, linbits, gain);
            xr[i + 1] = Finish(data, pos, y, linbits, gain);
          }
        }
        if (pos > endBit) return IllegalCode(endBit, pos, i, table);
      }
    }
  }
  const std::uint16_t* quads = gc.count1Table == 0 ? kQuads.a : kQuads.b;
  const int quadShift = 32 - kQuadBits[gc.count1Table];
  int runEnd = steps.end[s];
  float gain = steps.gain[s];
  // Every quadruple takes a bit at least: none starts at the granule's end.
  while (i + 4 <= kLines) {
    const std::uint32_t e = quads[PeekAt(data, pos) >> quadShift];
    const std::size_t next = pos + (e >> 8);
    if (next > endBit) break;  // a quadruple that runs past the granule is padding
    pos = next;
    if ((e & 0xff) == 0) {  // four zeros, the most common quadruple
      xr[i] = xr[i + 1] = xr[i + 2] = xr[i + 3] = kZero;
      i += 4;
      continue;
    }
    // Runs of one gain hold whole pairs of lines.
    if (runEnd <= i) {
      while (steps.end[s] <= i) ++s;
      runEnd = steps.end[s];
      gain = steps.gain[s];
    }
    xr[i] = Small(e & 3, gain);
    xr[i + 1] = Small((e >> 2) & 3, gain);
    if (runEnd <= i + 2) {
      while (steps.end[s] <= i + 2) ++s;
      runEnd = steps.end[s];
      gain = steps.gain[s];
    }
    xr[i + 2] = Small((e >> 4) & 3, gain);
    xr[i + 3] = Small((e >> 6) & 3, gain);
    i += 4;
  }
  r.pos = pos;
  const int count = i;
  ZeroTail(xr, i);
  return {count, {}};
}

}  // namespace mp3
