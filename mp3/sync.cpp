// Framing: the frames of one stream found in the bytes, past a leading tag,
// junk and damage, and the whole-file scan that counts them.
#include "mp3/sync.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "mp3/decoder.h"
#include "mp3/lanes.h"

namespace mp3 {
namespace {
// How far behind a free-format header the next one is looked for: a little more
// than the largest such frame encoders write (640 kbit/s at 32 kHz, 2,881 bytes).
constexpr std::size_t kFreeFormatReach = 4096;

std::uint32_t Word(const std::uint8_t* p) {
  return std::uint32_t{p[0]} << 24 | std::uint32_t{p[1]} << 16 | std::uint32_t{p[2]} << 8 |
         std::uint32_t{p[3]};
}

// Whether the word at p is a header (parsed into next) that may follow h in one
// stream: the same version, layer and sample rate, and free format exactly when
// h is.
bool Follows(const std::uint8_t* p, const Header& h, Header& next) {
  return ParseHeader(Word(p), next) && SameStream(next, h) &&
         (next.bitrateIndex == 0) == (h.bitrateIndex == 0);
}

// Whether a free-format header of h's stream begins 4 to reach - 4 bytes behind
// the read position; if so it goes to next.
bool FreeFollows(Input& in, const Header& h, std::size_t reach, Header& next) {
  FreeAhead& a = in.ahead;
  const long long base = Position(in);
  const long long from = base + 4;
  const long long to = base + static_cast<long long>(reach) - 3;  // behind the last word's start
  if (from < a.from || from > a.to) a.seen.clear(), a.head = 0, a.to = from;
  a.from = from;
  while (a.head < a.seen.size() && a.seen[a.head].first < from) ++a.head;
  if (a.head > 1024 && a.head * 2 > a.seen.size()) {
    a.seen.erase(a.seen.begin(), a.seen.begin() + static_cast<std::ptrdiff_t>(a.head));
    a.head = 0;
  }
  for (std::size_t k = a.head; k < a.seen.size() && a.seen[k].first < to; ++k)
    if (SameStream(a.seen[k].second, h)) {
      next = a.seen[k].second;
      return true;
    }
  const std::uint8_t* p = At(in) + 4;  // p[o - from] is the byte at offset o
  for (long long o = std::max(a.to, from); o < to; ++o) {
    const void* hit = std::memchr(p + (o - from), 0xff, static_cast<std::size_t>(to - o));
    if (hit == nullptr) break;
    o = from + (static_cast<const std::uint8_t*>(hit) - p);
    Header x;
    if (!ParseHeader(Word(p + (o - from)), x) || x.bitrateIndex != 0) continue;
    a.seen.emplace_back(o, x);
    if (SameStream(x, h)) {
      a.to = o + 1;
      next = x;
      return true;
    }
  }
  a.to = std::max(a.to, to);
  return false;
}

// Whether the header h at the read position is borne out by what follows it:
// at its frame length the next header of its stream, or the end of the data
// (fewer than 4 bytes, or a last 128-byte "TAG" block). A free-format frame does
// not tell its length: the next free-format header of its stream must follow
// within reach. On a yes a frame of fixed length is whole in the buffer, and
// *next holds the header behind it if there is one (else its word is 0).
Verdict Confirm(Input& in, const Header& h, Header* next = nullptr) {
  Header behind;
  if (next == nullptr) next = &behind;
  next->word = 0;
  if (h.bitrateIndex == 0) {
    Buffered got = ReadAhead(in, kFreeFormatReach);
    if (!got.error.empty()) return Verdict{false, std::move(got.error)};
    if (FreeFollows(in, h, std::min(got.bytes, kFreeFormatReach), *next)) return Verdict{true, {}};
    next->word = 0;
    return Verdict{};
  }
  const std::size_t n = static_cast<std::size_t>(h.frameBytes);
  Buffered got = ReadAhead(in, n + 4);
  if (!got.error.empty()) return Verdict{false, std::move(got.error)};
  if (got.bytes < n) return Verdict{};  // cut short by the end of the data
  if (got.bytes < n + 4 || Follows(At(in) + n, h, *next)) return Verdict{true, {}};
  next->word = 0;
  if (std::memcmp(At(in) + n, "TAG", 3) != 0) return Verdict{};
  got = ReadAhead(in, n + 129);
  if (!got.error.empty()) return Verdict{false, std::move(got.error)};
  return Verdict{got.bytes == n + 128, {}};
}

// Whether a header may begin at p: the sync, and none of the reserved values
// that make ParseHeader refuse a word (version, layer, bitrate index 15, sample
// rate index 3). Branch-free, so that a loop over many positions runs on
// vector units.
inline bool MayBegin(const std::uint8_t* p) {
  const unsigned a = p[0], b = p[1], c = p[2];
  return (a == 0xff) & ((b & 0xe0) == 0xe0) & ((b & 0x18) != 0x08) & ((b & 0x06) != 0) &
         ((c & 0xf0) != 0xf0) & ((c & 0x0c) != 0x0c);
}

constexpr std::size_t kBlock = 64;
// Two bytes 0xff that begin nothing this close together start the looking at
// blocks. In random bytes that happens rarely enough (for 6 % of the 0xff) to
// cost little where memchr is the faster way.
constexpr std::size_t kClose = 16;

// What the kBlock positions from p hold (p[kBlock + 1] must be readable).
struct Block {
  bool mayBegin = false;  // a position where a header may begin
  bool sync = false;      // a byte 0xff
};

Block Look(const std::uint8_t* p) {
  if constexpr (kVectorUnits) {
    std::uint8_t may = 0, sync = 0;  // bytes, not wider, so that vector lanes stay bytes
    for (std::size_t i = 0; i < kBlock; ++i) {
      may |= static_cast<std::uint8_t>(MayBegin(p + i));
      sync |= static_cast<std::uint8_t>(p[i] == 0xff);
    }
    return Block{may != 0, sync != 0};
  } else {
    // Four positions in a 32-bit word: MayBegin's tests on the bytes at p + i,
    // p + i + 1 and p + i + 2, each turned into bit 7 of its byte (shifting a
    // field's bit into bit 7 never carries in a neighbour byte's bits there).
    constexpr std::uint32_t kHigh = 0x80808080u, kLow = 0x7f7f7f7fu;
    std::uint32_t mayWord = 0, syncWord = 0;
    for (std::size_t i = 0; i < kBlock; i += 4) {
      std::uint32_t a, b, c;
      std::memcpy(&a, p + i, 4);
      std::memcpy(&b, p + i + 1, 4);
      std::memcpy(&c, p + i + 2, 4);
      const std::uint32_t z = ~a;
      const std::uint32_t ff = ~(((z & kLow) + kLow) | z);            // a byte is 0xff
      const std::uint32_t syncBits = b & b << 1 & b << 2;             // bits 7, 6, 5 set
      const std::uint32_t version = ~(~(b << 3) & b << 4);            // not 01
      const std::uint32_t layer = b << 5 | b << 6;                    // not 00
      const std::uint32_t bitrate = ~(c & c << 1 & c << 2 & c << 3);  // not 1111
      const std::uint32_t rate = ~(c << 4 & c << 5);                  // not 11
      syncWord |= ff;
      mayWord |= ff & syncBits & version & layer & bitrate & rate;
    }
    return Block{(mayWord & kHigh) != 0, (syncWord & kHigh) != 0};
  }
}

// Moves the read position to the next place where a header may begin (see
// MayBegin); a no at the end of the data. Junk passes at the speed of memchr;
// where bytes 0xff stand close together (a run of them, or sync words with
// reserved fields) memchr would stop at each, so whole blocks are looked at
// instead until one holds no 0xff.
Verdict NextSync(Input& in) {
  for (;;) {
    Buffered got = ReadAhead(in, 4);
    if (got.bytes < 4) return Verdict{false, std::move(got.error)};
    const std::uint8_t* p = At(in);
    const std::size_t span = got.bytes - 3;  // positions whose word is whole
    std::size_t miss = 0;                    // just behind the last 0xff that began nothing
    for (std::size_t i = 0; i < span;) {
      const void* hit = std::memchr(p + i, 0xff, span - i);
      if (hit == nullptr) break;
      i = static_cast<std::size_t>(static_cast<const std::uint8_t*>(hit) - p);
      if (MayBegin(p + i)) {
        in.at += i;
        return Verdict{true, {}};
      }
      const bool close = i < miss + kClose;
      miss = ++i;
      if (!close) continue;
      while (i + kBlock <= span) {
        const Block b = Look(p + i);
        if (!b.mayBegin && !b.sync) break;
        if (!b.mayBegin) {
          i += kBlock;
          continue;
        }
        for (const std::size_t end = i + kBlock; i < end; ++i)
          if (MayBegin(p + i)) {
            in.at += i;
            return Verdict{true, {}};
          }
      }
    }
    in.at += span;
  }
}

}  // namespace

First FindFirst(Input& in) {
  for (;;) {
    Verdict sync = NextSync(in);
    if (!sync.yes) return First{Header{}, false, std::move(sync.error)};
    Header h;
    if (ParseHeader(Word(At(in)), h)) {
      Verdict v = Confirm(in, h);
      if (v.yes || !v.error.empty()) return First{h, v.yes, std::move(v.error)};
    }
    ++in.at;
  }
}

std::string FreeFormat(std::uint32_t word, long long pos) {
  char text[120];
  std::snprintf(text, sizeof text,
                "mp3: free bitrate format is not supported. Header word is 0x%08x at position %lld",
                word, pos);
  return text;
}

TagEnd SkipTag(Input& in) {
  if (std::string e = SeekTo(in, 0); !e.empty()) return TagEnd{0, std::move(e)};
  Buffered got = ReadAhead(in, 3);
  if (!got.error.empty()) return TagEnd{0, std::move(got.error)};
  if (got.bytes < 3) return TagEnd{0, "EOF"};
  if (std::memcmp(At(in), "TAG", 3) == 0) return TagEnd{128, {}};
  if (std::memcmp(At(in), "ID3", 3) != 0) return TagEnd{0, {}};
  got = ReadAhead(in, 10);
  if (!got.error.empty()) return TagEnd{0, std::move(got.error)};
  if (got.bytes < 10) return TagEnd{0, "EOF"};
  const std::uint8_t* p = At(in);
  const long long size =
      (p[6] & 0x7f) << 21 | (p[7] & 0x7f) << 14 | (p[8] & 0x7f) << 7 | (p[9] & 0x7f);
  return TagEnd{10 + size, {}};
}

// The next frame of first's stream from where the scan s stands, into found
// (found.at -1 at the end of the data); returns the message of a failure.
// A frame counts when Confirm bears it out. A frame that directly follows a
// counted one without being borne out (the last before damage or a trailing
// tag, or one cut short by damage) is held: it counts unless a frame that
// Confirm bears out begins before the end of its side information, and only
// its bytes before that frame are its own. So a held frame is handed out once
// the next counted frame is known, which then waits in s.queued.
std::string ScanNext(Input& in, const Header& first, Scan& s, Found& found) {
  found = Found{};
  if (s.queued.at >= 0) {
    found = s.queued;
    s.queued = Found{};
    return {};
  }
  if (s.over) return {};
  if (std::string e = SeekTo(in, s.at); !e.empty()) return e;
  const auto counted = [&](const Header& f) {
    const long long at = Position(in);
    in.at += static_cast<std::size_t>(f.frameBytes);
    s.at = Position(in);
    s.chained = true;
    return Found{at, f, f.frameBytes};
  };
  for (;;) {
    Header f;
    if (s.chained) {
      s.chained = false;
      if (s.next.word == 0) continue;  // the end of the data or a trailing tag
      f = s.next;
      Verdict v = Confirm(in, f, &s.next);
      if (!v.error.empty()) return std::move(v.error);
      if (v.yes) {
        found = counted(f);
        return {};
      }
      if (static_cast<long>(in.len - in.at) < f.frameBytes) break;  // a truncated last frame
      s.held = Found{Position(in), f, f.frameBytes};
      s.heldEnd = s.held.at + 4 + (f.crc ? 2 : 0) + f.sideInfoBytes();
      ++in.at;
      continue;
    }
    Verdict sync = NextSync(in);
    if (!sync.error.empty()) return std::move(sync.error);
    if (!sync.yes) break;
    if (!ParseHeader(Word(At(in)), f) || !SameStream(f, first)) {
      ++in.at;
      continue;
    }
    Verdict v = Confirm(in, f, &s.next);
    if (!v.error.empty()) return std::move(v.error);
    if (!v.yes) {
      ++in.at;
      continue;
    }
    if (f.bitrateIndex == 0) return FreeFormat(f.word, Position(in));
    const Found held = s.held;
    s.held = Found{};
    found = counted(f);
    if (held.at >= 0 && found.at >= s.heldEnd) {
      s.queued = found;
      found = held;
      found.bytes = static_cast<int>(std::min<long long>(held.bytes, s.queued.at - held.at));
    }
    return {};
  }
  s.over = true;
  found = s.held;
  s.held = Found{};
  return {};
}

}  // namespace mp3
