// Creation (leading tag, first frame, whole-file scan) and reading of decoded PCM.
#include "mp3/decoder.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "mp3/lanes.h"

namespace mp3 {
namespace {
constexpr size_t kBufferBytes = 64 * 1024;
// How far behind a free-format header the next one is looked for: a little more
// than the largest such frame encoders write (640 kbit/s at 32 kHz, 2,881 bytes).
constexpr size_t kFreeFormatReach = 4096;

std::string ReadError(const Input& in, const std::string& systemText) {
  return "read " + in.path + ": " + systemText;
}

// What ReadAhead makes available from the read position: at least the bytes
// asked for, fewer only at the end of the data.
struct Buffered {
  size_t bytes = 0;
  std::string error;  // the message of a failed read (then bytes is 0)
};

Buffered ReadAhead(Input& in, size_t n) {
  if (in.len - in.at >= n) return Buffered{in.len - in.at, {}};
  if (in.at > 0) {
    std::memmove(in.buf.data(), in.buf.data() + in.at, in.len - in.at);
    in.len -= in.at;
    in.offset += static_cast<long long>(in.at);
    in.at = 0;
  }
  while (in.len < n) {
    const size_t room = in.buf.size() - in.len;
    const SourceRead got = in.source.read(in.source.handle, in.buf.data() + in.len, room);
    if (got.stopped) in.stopped = true;
    if (!got.error.empty() || got.stopped) return Buffered{0, ReadError(in, got.error)};
    if (got.end || got.bytes == 0) break;  // a file does not run dry: nothing is its end
    in.len += std::min(got.bytes, room);
  }
  return Buffered{in.len, {}};
}

// Moves the read position to pos; returns the message of a failed seek.
std::string SeekTo(Input& in, long long pos) {
  if (pos >= in.offset && pos <= in.offset + static_cast<long long>(in.len)) {
    in.at = static_cast<size_t>(pos - in.offset);
    return {};
  }
  const SourceSeek got = in.source.seek(in.source.handle, pos, SEEK_SET);
  if (!got.error.empty()) return ReadError(in, got.error);
  in.offset = pos;
  in.at = in.len = 0;
  return {};
}

long long Position(const Input& in) {
  return in.offset + static_cast<long long>(in.at);
}

uint32_t Word(const uint8_t* p) {
  return uint32_t{p[0]} << 24 | uint32_t{p[1]} << 16 | uint32_t{p[2]} << 8 | uint32_t{p[3]};
}

const uint8_t* At(const Input& in) {
  return in.buf.data() + in.at;
}

// Whether the word at p is a header (parsed into next) that may follow h in one
// stream: the same version, layer and sample rate, and free format exactly when
// h is.
bool Follows(const uint8_t* p, const Header& h, Header& next) {
  return ParseHeader(Word(p), next) && SameStream(next, h) &&
         (next.bitrateIndex == 0) == (h.bitrateIndex == 0);
}

// Whether a free-format header of h's stream begins 4 to reach - 4 bytes behind
// the read position; if so it goes to next.
bool FreeFollows(Input& in, const Header& h, size_t reach, Header& next) {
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
  for (size_t k = a.head; k < a.seen.size() && a.seen[k].first < to; ++k)
    if (SameStream(a.seen[k].second, h)) {
      next = a.seen[k].second;
      return true;
    }
  const uint8_t* p = At(in) + 4;  // p[o - from] is the byte at offset o
  for (long long o = std::max(a.to, from); o < to; ++o) {
    const void* hit = std::memchr(p + (o - from), 0xff, static_cast<size_t>(to - o));
    if (hit == nullptr) break;
    o = from + (static_cast<const uint8_t*>(hit) - p);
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

// A yes or a no, or the message of a failed read (then yes is false).
struct Verdict {
  bool yes = false;
  std::string error;
};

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
  const size_t n = static_cast<size_t>(h.frameBytes);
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
inline bool MayBegin(const uint8_t* p) {
  const unsigned a = p[0], b = p[1], c = p[2];
  return (a == 0xff) & ((b & 0xe0) == 0xe0) & ((b & 0x18) != 0x08) & ((b & 0x06) != 0) &
         ((c & 0xf0) != 0xf0) & ((c & 0x0c) != 0x0c);
}

constexpr size_t kBlock = 64;
// Two bytes 0xff that begin nothing this close together start the looking at
// blocks. In random bytes that happens rarely enough (for 6 % of the 0xff) to
// cost little where memchr is the faster way.
constexpr size_t kClose = 16;

// What the kBlock positions from p hold (p[kBlock + 1] must be readable).
struct Block {
  bool mayBegin = false;  // a position where a header may begin
  bool sync = false;      // a byte 0xff
};

Block Look(const uint8_t* p) {
  if constexpr (kVectorUnits) {
    uint8_t may = 0, sync = 0;  // bytes, not wider, so that vector lanes stay bytes
    for (size_t i = 0; i < kBlock; ++i) {
      may |= static_cast<uint8_t>(MayBegin(p + i));
      sync |= static_cast<uint8_t>(p[i] == 0xff);
    }
    return Block{may != 0, sync != 0};
  } else {
    // Four positions in a 32-bit word: MayBegin's tests on the bytes at p + i,
    // p + i + 1 and p + i + 2, each turned into bit 7 of its byte (shifting a
    // field's bit into bit 7 never carries in a neighbour byte's bits there).
    constexpr uint32_t kHigh = 0x80808080u, kLow = 0x7f7f7f7fu;
    uint32_t mayWord = 0, syncWord = 0;
    for (size_t i = 0; i < kBlock; i += 4) {
      uint32_t a, b, c;
      std::memcpy(&a, p + i, 4);
      std::memcpy(&b, p + i + 1, 4);
      std::memcpy(&c, p + i + 2, 4);
      const uint32_t z = ~a;
      const uint32_t ff = ~(((z & kLow) + kLow) | z);            // a byte is 0xff
      const uint32_t syncBits = b & b << 1 & b << 2;             // bits 7, 6, 5 set
      const uint32_t version = ~(~(b << 3) & b << 4);            // not 01
      const uint32_t layer = b << 5 | b << 6;                    // not 00
      const uint32_t bitrate = ~(c & c << 1 & c << 2 & c << 3);  // not 1111
      const uint32_t rate = ~(c << 4 & c << 5);                  // not 11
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
    const uint8_t* p = At(in);
    const size_t span = got.bytes - 3;  // positions whose word is whole
    size_t miss = 0;                    // just behind the last 0xff that began nothing
    for (size_t i = 0; i < span;) {
      const void* hit = std::memchr(p + i, 0xff, span - i);
      if (hit == nullptr) break;
      i = static_cast<size_t>(static_cast<const uint8_t*>(hit) - p);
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
        for (const size_t end = i + kBlock; i < end; ++i)
          if (MayBegin(p + i)) {
            in.at += i;
            return Verdict{true, {}};
          }
      }
    }
    in.at += span;
  }
}

// The first header from the read position on that Confirm bears out, of any
// stream; the read position is left on it.
struct First {
  Header header;  // after a failed read: the one whose frame was being read, if any
  bool found = false;
  std::string error;
};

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

std::string FreeFormat(uint32_t word, long long pos) {
  char text[120];
  std::snprintf(text, sizeof text,
                "mp3: free bitrate format is not supported. Header word is 0x%08x at position %lld",
                word, pos);
  return text;
}

// Where the stream starts behind a leading tag: perhaps beyond the end of a file
// that holds less than its tag.
struct TagEnd {
  long long start = 0;
  std::string error;  // "EOF" for a file shorter than 3 bytes or an ID3v2 header cut
                      // short, or a failed read's message
};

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
  const uint8_t* p = At(in);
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
    in.at += static_cast<size_t>(f.frameBytes);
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

// Decodes a frame into d.pcm, and its 16-bit form into d.pcm16; returns the text
// of the frame's first fault, as DecodeFrame does.
std::string DecodeInto(Decoder& d, const Header& h, const uint8_t* frame) {
  const size_t n = static_cast<size_t>(h.granules()) * kLines * 2;
  d.pcm.resize(n);
  d.pcm16.resize(n * 2);
  std::string fault = DecodeFrame(*d.state, h, frame, d.pcm.data());
  d.pcmPos = 0;
  ToS16le(d.pcm.data(), n, d.pcm16.data());
  return fault;
}

// Decodes the next frame that the scan finds into d.pcm: a yes, or a no at the
// end of the stream.
Verdict NextFrame(Decoder& d) {
  Found f;
  if (std::string e = ScanNext(d.in, d.first, d.scan, f); !e.empty())
    return Verdict{false, std::move(e)};
  if (f.at < 0) return Verdict{};
  if (std::string e = SeekTo(d.in, f.at); !e.empty()) return Verdict{false, std::move(e)};
  const size_t bytes = static_cast<size_t>(f.bytes);
  Buffered got = ReadAhead(d.in, bytes);
  if (!got.error.empty()) return Verdict{false, std::move(got.error)};
  if (got.bytes < bytes) return Verdict{};  // the file shrank since the scan
  // Behind lost bytes the main data of earlier frames are not this frame's.
  if (f.at != d.decodedEnd) d.state->reservoirBytes = 0;
  d.decodedEnd = f.at + f.header.frameBytes;
  d.frameAt = f.at;
  Header own = f.header;
  own.frameBytes = f.bytes;
  // Past the first frame a fault is heard as silence, not told.
  (void)DecodeInto(d, own, At(d.in));
  return Verdict{true, {}};
}

// Hands out up to n floats of decoded PCM through put(offset, float* from, count).
template <typename Put>
FloatRead Take(Decoder& d, size_t n, Put put) {
  FloatRead res;
  if (n == 0) return res;  // no room for one sample
  size_t done = 0;
  while (done < n) {
    if (d.pcmPos == d.pcm.size()) {
      // A failed read is reported on its own, after the samples before it.
      if (!d.pendingError.empty()) {
        if (done == 0) res.error = std::move(d.pendingError), d.pendingError.clear();
        break;
      }
      if (d.streamEnded) break;
      Verdict frame = NextFrame(d);
      if (!frame.yes) {
        d.pendingError = std::move(frame.error);  // empty at the end of the stream
        d.streamEnded = true;
        continue;
      }
    }
    const size_t count = std::min(n - done, d.pcm.size() - d.pcmPos);
    put(done, d.pcm.data() + d.pcmPos, count);
    d.pcmPos += count;
    done += count;
  }
  res.floats = done;
  res.end = done == 0 && res.error.empty();
  return res;
}
}  // namespace

void DecoderDeleter::operator()(Decoder* d) const {
  delete d;
}

Created Create(ByteSource source, std::string_view path) {
  auto d = DecoderPtr(new Decoder);
  Input& in = d->in;
  in.source = source;
  in.path = std::string(path);
  in.buf.resize(kBufferBytes);
  // A source that said stop fails whatever step it stopped, and is not a fault.
  const auto failed = [&in](std::string text) {
    return Created{nullptr, std::move(text), in.stopped};
  };

  const TagEnd tag = SkipTag(in);
  if (!tag.error.empty()) return failed(tag.error);
  if (std::string e = SeekTo(in, tag.start); !e.empty()) return failed(std::move(e));
  // Any stream's header counts here, so that a file of another kind is named by
  // its own first frame rather than passed over.
  First first = FindFirst(in);
  const Header& h = first.header;
  if (!first.error.empty()) {
    // Name the field whose read failed, as a reader going field by field would.
    const long have = static_cast<long>(in.len - in.at);
    const bool layer3 = h.version != 25 && h.layerField == 1 && h.bitrateIndex != 0;
    if (layer3 && h.crc && have < 6) return failed("mp3: error at readCRC: " + first.error);
    if (layer3 && have < 4 + (h.crc ? 2 : 0) + h.sideInfoBytes())
      return failed("mp3: couldn't read sideinfo " + std::to_string(h.sideInfoBytes()) +
                    " bytes: " + first.error);
    return failed(std::move(first.error));
  }
  if (!first.found) return failed("EOF");
  const long long firstPos = Position(in);
  if (h.version == 25) return failed("mp3: MPEG version 2.5 is not supported");
  if (h.layerField != 1)
    return failed("mp3: only layer3 (want 1; got " + std::to_string(h.layerField) +
                  ") is supported");
  if (h.bitrateIndex == 0) return failed(FreeFormat(h.word, firstPos));

  // Confirm left the whole first frame in the buffer.
  d->first = h;
  d->sampleRate = h.sampleRate;
  d->state = std::make_unique<FrameState>();
  if (std::string fault = DecodeInto(*d, h, At(in)); !fault.empty())
    return failed(std::move(fault));
  d->frameAt = firstPos;
  d->decodedEnd = firstPos + h.frameBytes;

  // The whole-file scan starts from the top of the file again and passes the
  // leading tag anew: what it reads there may fail on its own. It counts the
  // frames, and meets any free-format header of the stream, for its message.
  const TagEnd again = SkipTag(in);
  if (!again.error.empty()) return failed(again.error);
  long long frames = 0;
  Scan whole;
  whole.at = again.start;
  for (;;) {
    Found f;
    if (std::string e = ScanNext(in, h, whole, f); !e.empty()) return failed(std::move(e));
    if (f.at < 0) break;
    ++frames;
  }
  d->length = frames * h.granules() * kLines;

  // Reading finds the frames by the same scan, from the first frame on, whose
  // samples are already in d->pcm; no frame of the stream comes before it.
  d->scan.at = firstPos;
  Found f;
  if (std::string e = ScanNext(in, h, d->scan, f); !e.empty()) return failed(std::move(e));
  return Created{std::move(d), {}};
}

int SampleRate(const Decoder& d) {
  return d.sampleRate;
}

SourceRead Read(Decoder& d, unsigned char* buf, size_t n) {
  const FloatRead r = Take(d, n / 2, [&d, buf](size_t at, const float* from, size_t count) {
    std::memcpy(buf + at * 2, d.pcm16.data() + (from - d.pcm.data()) * 2, count * 2);
  });
  return SourceRead{.bytes = r.floats * 2, .error = r.error, .end = r.end};
}

FloatRead ReadFloat(Decoder& d, float* buf, size_t n) {
  return Take(d, n, [buf](size_t at, const float* from, size_t count) {
    std::memcpy(buf + at, from, count * sizeof(float));
  });
}

}  // namespace mp3
