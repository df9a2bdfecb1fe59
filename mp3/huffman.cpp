// Huffman decoding of the big values (pairs, with escape bits) and the count1
// quadruples. The code tables are turned at compile time into multi-level lookup
// tables: each level looks up a few bits and either finds the value or the next level.
#include <algorithm>
#include <cstring>

#include "mp3/huffman_tables.h"
#include "mp3/layer3.h"

namespace mp3 {
namespace {

// Lookup entry: a leaf holds the value (bits 0-15) and the code bits still to
// take at this level (bits 16-20); a link (bit 31) holds the next level's offset
// from the table's start (bits 0-15) and how many bits it looks up (bits 16-20).
constexpr uint32_t kLink = 1u << 31;
constexpr int kRootBits = 8;
constexpr int kSubBits = 4;

struct Codes {
  const HuffCode* codes;
  int count;
  bool quad;
  int size;
  constexpr uint32_t Value(int i) const {
    return quad ? static_cast<uint32_t>(i) : static_cast<uint32_t>((i / size) << 4 | (i % size));
  }
};

// The distinct code tables: pair tables 1..15 by number (0, 4 and 14 empty),
// 16 for tables 16-23, 17 for 24-31, then count1 tables A and B.
constexpr int kTables = 20;
constexpr Codes CodesOf(int t) {
  if (t >= 18) return {kQuadTables[t - 18], 16, true, 0};
  const PairTable& p = kPairTables[t == 16 ? 16 : t == 17 ? 24 : t];
  return {p.codes, p.count, false, p.size};
}

// Whether code c continues the prefix (its first `consumed` bits).
constexpr bool Continues(const HuffCode& c, int consumed, uint32_t prefix) {
  return c.length > consumed && (static_cast<uint32_t>(c.code) >> (c.length - consumed)) == prefix;
}

// Entries of the level that looks up `bits` bits after the prefix, and of all
// levels below it; with out set, they are written at out[at...].
constexpr int Level(const Codes& t, int consumed, uint32_t prefix, int bits, uint32_t* out,
                    int at) {
  int longest[1 << kRootBits] = {};  // by entry: the longest code below it, bits beyond it
  for (int i = 0; i < t.count; ++i) {
    const HuffCode& c = t.codes[i];
    if (!Continues(c, consumed, prefix)) continue;
    const int rest = c.length - consumed;
    const uint32_t tail = static_cast<uint32_t>(c.code) & ((1u << rest) - 1);
    if (rest <= bits) {
      const uint32_t first = tail << (bits - rest);
      if (out)
        for (uint32_t k = 0; k < (1u << (bits - rest)); ++k)
          out[at + static_cast<int>(first + k)] = t.Value(i) | static_cast<uint32_t>(rest) << 16;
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
      out[at + g] = kLink | static_cast<uint32_t>(subBits) << 16 | static_cast<uint32_t>(at + used);
    used += Level(t, consumed + bits, prefix << bits | static_cast<uint32_t>(g), subBits, out,
                  at + used);
  }
  return used;
}

constexpr int RootBits(const Codes& t) {
  int longest = 0;
  for (int i = 0; i < t.count; ++i)
    longest = std::max(longest, static_cast<int>(t.codes[i].length));
  return std::min(longest, kRootBits);
}

constexpr int TotalEntries() {
  int n = 0;
  for (int t = 1; t < kTables; ++t)
    if (CodesOf(t).codes != nullptr) n += Level(CodesOf(t), 0, 0, RootBits(CodesOf(t)), nullptr, 0);
  return n;
}

constexpr int kTotalEntries = TotalEntries();

struct Lookups {
  uint32_t entries[kTotalEntries];
  int start[kTables];
  int rootBits[kTables];
};

constexpr Lookups MakeLookups() {
  Lookups l{};
  int at = 0;
  for (int t = 1; t < kTables; ++t) {
    const Codes c = CodesOf(t);
    if (c.codes == nullptr) continue;
    l.start[t] = at;
    l.rootBits[t] = RootBits(c);
    at += Level(c, 0, 0, l.rootBits[t], l.entries + at, 0);
  }
  return l;
}
constexpr Lookups kLookups = MakeLookups();

struct Lookup {
  const uint32_t* entries;
  int rootBits;
};
inline Lookup LookupOf(int table) {
  return {kLookups.entries + kLookups.start[table], kLookups.rootBits[table]};
}

// The reader's next bits in a 64-bit word: after a refill it holds at least
// 33, more than a code with the signs of its values takes (at most 21), and
// the escape bits of a value and its sign (14) take one more refill each. A
// refill loads four bytes at once; the buffer's padding covers the reach.
struct BitCache {
  const uint8_t* base;
  const uint8_t* p;
  uint64_t bits = 0;
  int count = 0;
  explicit BitCache(const BitReader& r) : base(r.data), p(r.data + (r.pos >> 3)) {
    Refill();
    Refill();
    Skip(static_cast<int>(r.pos & 7));
  }
  void Refill() {
    if (count > 32) return;
    const uint32_t word = uint32_t{p[0]} << 24 | uint32_t{p[1]} << 16 | uint32_t{p[2]} << 8 | p[3];
    bits |= uint64_t{word} << (32 - count);
    p += 4;
    count += 32;
  }
  uint32_t Top() const { return static_cast<uint32_t>(bits >> 32); }
  uint32_t Peek(int n) const { return static_cast<uint32_t>(bits >> (64 - n)); }  // n 1..32
  void Skip(int n) {
    bits <<= n;
    count -= n;
  }
  uint32_t Get(int n) {
    const uint32_t v = Peek(n);
    Skip(n);
    return v;
  }
  size_t Pos() const { return static_cast<size_t>(p - base) * 8 - static_cast<size_t>(count); }
};

// Decodes one code from the top bits of w; returns its value and sets len to the
// code's length.
inline uint32_t Decode(uint32_t w, const Lookup& t, int& len) {
  const uint32_t* e = t.entries;
  int bits = t.rootBits;
  int used = 0;
  uint32_t v = e[w >> (32 - bits)];
  while (v & kLink) {
    used += bits;
    bits = static_cast<int>((v >> 16) & 31);
    v = e[(v & 0xffff) + ((w << used) >> (32 - bits))];
  }
  len = used + static_cast<int>((v >> 16) & 31);
  return v & 0xffff;
}

// A non-zero value is followed by its sign bit, the top bit of w << at; at moves
// past it. Without branches: they would follow the data and mispredict.
inline int Signed(uint32_t w, int& at, int value) {
  const int bit = static_cast<int>((w << at) >> 31);
  at += value != 0;
  return (value ^ -bit) + bit;
}

// The failure of a code that is not in its table or runs past the granule's end.
Spectrum IllegalCode(size_t endBit, size_t pos, int point, int table) {
  return {0, "mp3: illegal Huff code in data. bleft = " +
                 std::to_string(static_cast<long long>(endBit) - static_cast<long long>(pos)) +
                 ", point = " + std::to_string(point) + ". tab = " + std::to_string(table) + "."};
}

}  // namespace

Spectrum ReadHuffman(BitReader& r, size_t endBit, const Header& h, const GranuleChannel& gc,
                     int q[kLines]) {
  const Bands& bands = BandsFor(h);
  int bigEnd = gc.bigValues * 2;
  if (bigEnd > kLines) {
    return {0, "mp3: readHuffman failed: invalid index i: " + std::to_string(bigEnd)};
  }
  int region1 = 0;
  int region2 = 0;
  if (gc.windowSwitching) {
    // Nine short band-windows (three bands) for short blocks, else eight long bands.
    region1 = gc.blockType == 2 && !gc.mixed ? bands.s[3] * 3 : bands.l[8];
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
  int i = 0;
  BitCache c(r);
  for (int region = 0; region < 3; ++region) {
    const int table = gc.tableSelect[region];
    const int end = ends[region];
    if (i >= end) continue;
    const PairTable& pt = kPairTables[table];
    if (table == 0) {
      for (; i < end; ++i) q[i] = 0;
      continue;
    }
    if (pt.codes == nullptr) return IllegalCode(endBit, c.Pos(), i, table);
    const Lookup lookup = LookupOf(table < 16 ? table : table < 24 ? 16 : 17);
    const int linbits = pt.linbits;
    if (linbits == 0) {
      // Code and signs lie within the top 32 bits.
      for (; i < end; i += 2) {
        c.Refill();
        const uint32_t w = c.Top();
        int at = 0;
        const uint32_t v = Decode(w, lookup, at);
        const int x = Signed(w, at, static_cast<int>(v >> 4));
        const int y = Signed(w, at, static_cast<int>(v & 15));
        c.Skip(at);
        q[i] = x;
        q[i + 1] = y;
        if (c.Pos() > endBit) break;
      }
    } else {
      for (; i < end; i += 2) {
        c.Refill();
        int len = 0;
        const uint32_t v = Decode(c.Top(), lookup, len);
        c.Skip(len);
        int x = static_cast<int>(v >> 4);
        int y = static_cast<int>(v & 15);
        c.Refill();
        if (x == 15) x += static_cast<int>(c.Get(linbits));
        int at = 0;
        x = Signed(c.Top(), at, x);
        c.Skip(at);
        c.Refill();
        if (y == 15) y += static_cast<int>(c.Get(linbits));
        at = 0;
        y = Signed(c.Top(), at, y);
        c.Skip(at);
        q[i] = x;
        q[i + 1] = y;
        if (c.Pos() > endBit) break;
      }
    }
    if (c.Pos() > endBit) return IllegalCode(endBit, c.Pos(), i, table);
  }
  const Lookup quad = LookupOf(18 + gc.count1Table);
  while (i + 4 <= kLines && c.Pos() < endBit) {
    c.Refill();
    const uint32_t w = c.Top();
    int at = 0;
    const uint32_t v = Decode(w, quad, at);
    const int a = Signed(w, at, static_cast<int>((v >> 3) & 1));
    const int b = Signed(w, at, static_cast<int>((v >> 2) & 1));
    const int cc = Signed(w, at, static_cast<int>((v >> 1) & 1));
    const int d = Signed(w, at, static_cast<int>(v & 1));
    c.Skip(at);
    if (c.Pos() > endBit) break;  // a quadruple that runs past the granule is padding
    q[i] = a, q[i + 1] = b, q[i + 2] = cc, q[i + 3] = d;
    i += 4;
  }
  r.pos = c.Pos();
  const int count = i;
  for (; i < kLines; ++i) q[i] = 0;
  return {count, {}};
}

}  // namespace mp3
