// Creation (leading tag, first frame, whole-file scan) and reading of decoded PCM.
#include "mp3/decoder.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

namespace mp3 {
namespace {
constexpr size_t kBufferBytes = 64 * 1024;
// How far behind a free-format header the next one is looked for: a little more
// than the largest such frame encoders write (640 kbit/s at 32 kHz, 2,881 bytes).
constexpr size_t kFreeFormatReach = 4096;

std::string ReadError(const Input& in, const std::string& systemText) {
  return "read " + in.path + ": " + systemText;
}

// What Fill makes available from the read position: at least the bytes asked
// for, fewer only at the end of the data.
struct Filled {
  size_t bytes = 0;
  std::string error;  // the message of a failed read (then bytes is 0)
};

Filled Fill(Input& in, size_t n) {
  if (in.len - in.at >= n) return Filled{in.len - in.at, {}};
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
    if (!got.error.empty() || got.stopped) return Filled{0, ReadError(in, got.error)};
    if (got.bytes == 0) break;
    in.len += std::min(got.bytes, room);
  }
  return Filled{in.len, {}};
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
    Filled got = Fill(in, kFreeFormatReach);
    if (!got.error.empty()) return Verdict{false, std::move(got.error)};
    if (FreeFollows(in, h, std::min(got.bytes, kFreeFormatReach), *next)) return Verdict{true, {}};
    next->word = 0;
    return Verdict{};
  }
  const size_t n = static_cast<size_t>(h.frameBytes);
  Filled got = Fill(in, n + 4);
  if (!got.error.empty()) return Verdict{false, std::move(got.error)};
  if (got.bytes < n) return Verdict{};  // cut short by the end of the data
  if (got.bytes < n + 4 || Follows(At(in) + n, h, *next)) return Verdict{true, {}};
  next->word = 0;
  if (std::memcmp(At(in) + n, "TAG", 3) != 0) return Verdict{};
  got = Fill(in, n + 129);
  if (!got.error.empty()) return Verdict{false, std::move(got.error)};
  return Verdict{got.bytes == n + 128, {}};
}

// Moves the read position to the next byte 0xff whose next byte begins with
// three set bits: where a header may start. A no at the end of the data. Junk
// passes at the speed of memchr.
Verdict NextSync(Input& in) {
  for (;;) {
    Filled got = Fill(in, 4);
    if (got.bytes < 4) return Verdict{false, std::move(got.error)};
    const uint8_t* p = At(in);
    const size_t span = got.bytes - 3;
    for (size_t i = 0; i < span;) {
      const void* hit = std::memchr(p + i, 0xff, span - i);
      if (hit == nullptr) break;
      i = static_cast<size_t>(static_cast<const uint8_t*>(hit) - p);
      if ((p[i + 1] & 0xe0) == 0xe0) {
        in.at += i;
        return Verdict{true, {}};
      }
      ++i;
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
  std::string error;  // "EOF" for an ID3v2 header cut short, or a failed read's
};

TagEnd SkipTag(Input& in) {
  if (std::string e = SeekTo(in, 0); !e.empty()) return TagEnd{0, std::move(e)};
  Filled got = Fill(in, 3);
  if (got.bytes < 3) return TagEnd{0, std::move(got.error)};
  if (std::memcmp(At(in), "TAG", 3) == 0) return TagEnd{128, {}};
  if (std::memcmp(At(in), "ID3", 3) != 0) return TagEnd{0, {}};
  got = Fill(in, 10);
  if (!got.error.empty()) return TagEnd{0, std::move(got.error)};
  if (got.bytes < 10) return TagEnd{0, "EOF"};
  const uint8_t* p = At(in);
  const long long size =
      (p[6] & 0x7f) << 21 | (p[7] & 0x7f) << 14 | (p[8] & 0x7f) << 7 | (p[9] & 0x7f);
  return TagEnd{10 + size, {}};
}

// The whole-file scan from the read position: notes where each frame of first's
// stream starts. A frame counts when Confirm bears it out, or when it follows a
// counted frame at that frame's length and no frame that Confirm bears out
// begins before the end of its side information: so the last frame before
// damage or before a trailing tag is kept, and so is a frame cut short by damage
// (it is decoded from the bytes before the next frame). Returns the message of
// a failure, or nothing.
std::string Scan(Input& in, const Header& first, std::vector<long long>& frames) {
  bool chained = false;   // the read position is the end of a counted frame
  Header next;            // there: the header that bore that frame out, if any
  long long heldAt = -1;  // a frame that follows a counted one, not yet borne out
  long long heldEnd = 0;
  for (;;) {
    Header f;
    if (chained) {
      chained = false;
      if (next.word == 0) continue;  // the end of the data or a trailing tag
      f = next;
      Verdict v = Confirm(in, f, &next);
      if (!v.error.empty()) return std::move(v.error);
      if (v.yes) {
        frames.push_back(Position(in));
        in.at += static_cast<size_t>(f.frameBytes);
        chained = true;
        continue;
      }
      if (static_cast<long>(in.len - in.at) < f.frameBytes) break;  // a truncated last frame
      heldAt = Position(in);
      heldEnd = heldAt + 4 + (f.crc ? 2 : 0) + f.sideInfoBytes();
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
    Verdict v = Confirm(in, f, &next);
    if (!v.error.empty()) return std::move(v.error);
    if (!v.yes) {
      ++in.at;
      continue;
    }
    if (f.bitrateIndex == 0) return FreeFormat(f.word, Position(in));
    const long long at = Position(in);
    if (heldAt >= 0 && at >= heldEnd) frames.push_back(heldAt);
    heldAt = -1;
    frames.push_back(at);
    in.at += static_cast<size_t>(f.frameBytes);
    chained = true;
  }
  if (heldAt >= 0) frames.push_back(heldAt);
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

// Decodes the next indexed frame into d.pcm: a yes, or a no at the end of the
// stream.
Verdict NextFrame(Decoder& d) {
  while (d.next < d.frames.size()) {
    const long long pos = d.frames[d.next++];
    if (std::string e = SeekTo(d.in, pos); !e.empty()) return Verdict{false, std::move(e)};
    Filled got = Fill(d.in, 4);
    if (!got.error.empty()) return Verdict{false, std::move(got.error)};
    if (got.bytes < 4) break;
    Header h;
    if (!ParseHeader(Word(d.in.buf.data() + d.in.at), h) || !SameStream(h, d.first) ||
        h.bitrateIndex == 0)
      continue;  // the file changed under us: pass the frame over
    // A frame that the next one begins inside was cut short by damage: only the
    // bytes before that one are its own.
    Header own = h;
    if (d.next < d.frames.size() && d.frames[d.next] - pos < h.frameBytes)
      own.frameBytes = static_cast<int>(d.frames[d.next] - pos);
    const size_t ownBytes = static_cast<size_t>(own.frameBytes);
    got = Fill(d.in, ownBytes);
    if (!got.error.empty()) return Verdict{false, std::move(got.error)};
    if (got.bytes < ownBytes) break;  // a truncated last frame ends the stream
    // Behind lost bytes the main data of earlier frames are not this frame's.
    if (pos != d.end) d.state->reservoirBytes = 0;
    d.end = pos + h.frameBytes;
    // Past the first frame a fault is heard as silence, not told.
    (void)DecodeInto(d, own, d.in.buf.data() + d.in.at);
    d.in.at += ownBytes;
    return Verdict{true, {}};
  }
  d.ended = true;
  return Verdict{};
}

// Hands out up to n floats of decoded PCM through put(offset, float* from, count).
template <typename Put>
ReadResult Take(Decoder& d, size_t n, Put put) {
  ReadResult res;
  if (n == 0) return res;  // no room for one sample
  size_t done = 0;
  while (done < n) {
    if (d.pcmPos == d.pcm.size()) {
      // A failed read is reported on its own, after the samples before it.
      if (!d.pendingError.empty()) {
        if (done == 0) res.error = std::move(d.pendingError), d.pendingError.clear();
        break;
      }
      if (d.ended) break;
      Verdict frame = NextFrame(d);
      if (!frame.yes) {
        d.pendingError = std::move(frame.error);  // empty at the end of the stream
        d.ended = true;
        continue;
      }
    }
    const size_t count = std::min(n - done, d.pcm.size() - d.pcmPos);
    put(done, d.pcm.data() + d.pcmPos, count);
    d.pcmPos += count;
    done += count;
  }
  res.bytes = done;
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

  // Leading tag, then the first frame that what follows bears out.
  if (std::string e = SeekTo(in, 0); !e.empty()) return failed(std::move(e));
  Filled got = Fill(in, 3);
  if (!got.error.empty()) return failed(std::move(got.error));
  if (got.bytes < 3) return failed("EOF");
  const TagEnd tag = SkipTag(in);
  if (!tag.error.empty()) return failed(tag.error);
  if (std::string e = SeekTo(in, tag.start); !e.empty()) return failed(std::move(e));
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
  const long long firstEnd = firstPos + h.frameBytes;
  d->end = firstEnd;

  if (TagEnd again = SkipTag(in); !again.error.empty()) return failed(std::move(again.error));
  if (std::string e = SeekTo(in, tag.start); !e.empty()) return failed(std::move(e));
  std::string scanError = Scan(in, h, d->frames);
  if (!scanError.empty()) return failed(std::move(scanError));
  d->length = static_cast<long long>(d->frames.size()) * h.granules() * kLines;

  // Back to just behind the first frame.
  d->next = static_cast<size_t>(std::upper_bound(d->frames.begin(), d->frames.end(), firstPos) -
                                d->frames.begin());
  if (std::string e = SeekTo(in, firstEnd); !e.empty()) return failed(std::move(e));
  return Created{std::move(d), {}};
}

int SampleRate(const Decoder& d) {
  return d.sampleRate;
}

ReadResult Read(Decoder& d, unsigned char* buf, size_t n) {
  ReadResult res = Take(d, n / 2, [&d, buf](size_t at, const float* from, size_t count) {
    std::memcpy(buf + at * 2, d.pcm16.data() + (from - d.pcm.data()) * 2, count * 2);
  });
  res.bytes *= 2;
  return res;
}

ReadResult ReadFloat(Decoder& d, float* buf, size_t n) {
  return Take(d, n, [buf](size_t at, const float* from, size_t count) {
    std::memcpy(buf + at, from, count * sizeof(float));
  });
}

}  // namespace mp3
