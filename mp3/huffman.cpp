// Huffman decoding of the big values (pairs, with escape bits) and the count1
// quadruples. The code tables are turned once into multi-level lookup tables:
// each level looks up a few bits and either finds the value or the next level.
#include <algorithm>
#include <vector>

#include "mp3/huffman_tables.h"
#include "mp3/layer3.h"

namespace mp3 {
namespace {

// Lookup entry: a leaf holds the value (bits 0-15) and the code bits still to
// take at this level (bits 16-20); a link (bit 31) holds the next level's offset
// (bits 0-15) and how many bits it looks up (bits 16-20).
constexpr uint32_t kLink = 1u << 31;

struct Lookup {
  std::vector<uint32_t> entries;
  int rootBits = 0;
};

struct Code {
  uint32_t code;
  int length;
  uint32_t value;
};

int FillLevel(Lookup& t, const std::vector<Code>& codes, int consumed, int bits) {
  const int base = static_cast<int>(t.entries.size());
  t.entries.resize(t.entries.size() + (size_t{1} << bits), 0);
  std::vector<std::vector<Code>> groups(size_t{1} << bits);
  for (const Code& c : codes) {
    const int rest = c.length - consumed;  // bits of this code below the consumed prefix
    const uint32_t tail = c.code & ((1u << rest) - 1);
    if (rest <= bits) {
      const uint32_t first = tail << (bits - rest);
      for (uint32_t k = 0; k < (1u << (bits - rest)); ++k)
        t.entries[static_cast<size_t>(base) + first + k] = c.value | static_cast<uint32_t>(rest)
                                                                         << 16;
    } else {
      groups[tail >> (rest - bits)].push_back(c);
    }
  }
  for (size_t g = 0; g < groups.size(); ++g) {
    if (groups[g].empty()) continue;
    int longest = 0;
    for (const Code& c : groups[g]) longest = std::max(longest, c.length - consumed - bits);
    const int subBits = std::min(longest, 4);
    const int offset = FillLevel(t, groups[g], consumed + bits, subBits);
    t.entries[static_cast<size_t>(base) + g] =
        kLink | static_cast<uint32_t>(subBits) << 16 | static_cast<uint32_t>(offset);
  }
  return base;
}

Lookup Build(const HuffCode* codes, int count, bool quad, int size) {
  std::vector<Code> list;
  int longest = 0;
  for (int i = 0; i < count; ++i) {
    const uint32_t value =
        quad ? static_cast<uint32_t>(i) : static_cast<uint32_t>((i / size) << 4 | (i % size));
    list.push_back({codes[i].code, codes[i].length, value});
    longest = std::max(longest, static_cast<int>(codes[i].length));
  }
  Lookup t;
  t.rootBits = std::min(longest, 8);
  FillLevel(t, list, 0, t.rootBits);
  return t;
}

struct Lookups {
  Lookup pair[32];
  Lookup quad[2];
};

const Lookups& GetLookups() {
  static const Lookups* lookups = [] {
    auto* l = new Lookups;
    for (int t = 0; t < 32; ++t) {
      const PairTable& p = kPairTables[t];
      if (p.codes != nullptr) l->pair[t] = Build(p.codes, p.count, false, p.size);
    }
    for (int t = 0; t < 2; ++t) l->quad[t] = Build(kQuadTables[t], 16, true, 0);
    return l;
  }();
  return *lookups;
}

// The reader's next bits in a 64-bit word: after a refill it holds at least
// 57, more than one pair takes (codes, escape bits and signs: at most 47), so
// decoding needs shifts alone.
struct BitCache {
  const uint8_t* base;
  const uint8_t* p;
  uint64_t bits = 0;
  int count = 0;
  explicit BitCache(const BitReader& r) : base(r.data), p(r.data + (r.pos >> 3)) {
    Refill();
    Skip(static_cast<int>(r.pos & 7));
  }
  void Refill() {
    while (count <= 56) {
      bits |= uint64_t{*p++} << (56 - count);
      count += 8;
    }
  }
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

inline uint32_t Decode(BitCache& c, const Lookup& t) {
  const uint32_t* e = t.entries.data();
  int bits = t.rootBits;
  uint32_t v = e[c.Peek(bits)];
  while (v & kLink) {
    c.Skip(bits);
    bits = static_cast<int>((v >> 16) & 31);
    v = e[(v & 0xffff) + c.Peek(bits)];
  }
  c.Skip(static_cast<int>((v >> 16) & 31));
  return v & 0xffff;
}

// A non-zero value is followed by its sign bit. Without branches: they would
// follow the data and mispredict.
inline int Signed(BitCache& c, int value) {
  const int bit = static_cast<int>(c.bits >> 63);
  c.Skip(value != 0);
  return (value ^ -bit) + bit;
}

}  // namespace

int ReadHuffman(BitReader& r, size_t endBit, const Header& h, const GranuleChannel& gc,
                int q[kLines], HuffmanError& err) {
  const Lookups& lookups = GetLookups();
  const Bands& bands = BandsFor(h);
  int bigEnd = gc.bigValues * 2;
  if (bigEnd > kLines) {
    err.text = "mp3: readHuffman failed: invalid index i: " + std::to_string(bigEnd);
    return -1;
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
      err.text = "mp3: readHuffman failed: invalid index j: " + std::to_string(j2);
      return -1;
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
    if (pt.codes == nullptr) {
      err.text = "mp3: illegal Huff code in data. bleft = " +
                 std::to_string(static_cast<long long>(endBit) - static_cast<long long>(c.Pos())) +
                 ", point = " + std::to_string(i) + ". tab = " + std::to_string(table) + ".";
      return -1;
    }
    const Lookup& lookup = lookups.pair[table];
    const int linbits = pt.linbits;
    for (; i < end; i += 2) {
      c.Refill();
      const uint32_t v = Decode(c, lookup);
      int x = static_cast<int>(v >> 4);
      int y = static_cast<int>(v & 15);
      if (linbits != 0 && x == 15) x += static_cast<int>(c.Get(linbits));
      x = Signed(c, x);
      if (linbits != 0 && y == 15) y += static_cast<int>(c.Get(linbits));
      y = Signed(c, y);
      q[i] = x;
      q[i + 1] = y;
      if (c.Pos() > endBit) break;
    }
    if (c.Pos() > endBit) {
      err.text = "mp3: illegal Huff code in data. bleft = " +
                 std::to_string(static_cast<long long>(endBit) - static_cast<long long>(c.Pos())) +
                 ", point = " + std::to_string(i) + ". tab = " + std::to_string(table) + ".";
      return -1;
    }
  }
  const Lookup& quad = lookups.quad[gc.count1Table];
  while (i + 4 <= kLines && c.Pos() < endBit) {
    c.Refill();
    const uint32_t v = Decode(c, quad);
    const int a = Signed(c, static_cast<int>((v >> 3) & 1));
    const int b = Signed(c, static_cast<int>((v >> 2) & 1));
    const int cc = Signed(c, static_cast<int>((v >> 1) & 1));
    const int d = Signed(c, static_cast<int>(v & 1));
    if (c.Pos() > endBit) break;  // a quadruple that runs past the granule is padding
    q[i] = a, q[i + 1] = b, q[i + 2] = cc, q[i + 3] = d;
    i += 4;
  }
  r.pos = c.Pos();
  const int count = i;
  for (; i < kLines; ++i) q[i] = 0;
  return count;
}

}  // namespace mp3
