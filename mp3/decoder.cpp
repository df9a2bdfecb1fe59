// Creation (leading tag, first frame, whole-file scan) and reading of decoded PCM.
#include "mp3/decoder.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "base/system_text.h"

namespace mp3 {
namespace {
constexpr size_t kBufferBytes = 64 * 1024;
// How far behind a free-format header the next one is looked for: a little more
// than the largest such frame encoders write (640 kbit/s at 32 kHz, 2,881 bytes).
constexpr size_t kFreeFormatReach = 4096;

std::string ReadError(const Input& in, long rc) {
  return "read " + in.path + ": " + base::SystemText(static_cast<int>(-rc));
}

// Makes at least n bytes available from the read position, fewer only at the end
// of the data. Returns the bytes available, or -1 after a failed read.
long Fill(Input& in, size_t n) {
  if (in.len - in.at >= n) return static_cast<long>(in.len - in.at);
  if (in.at > 0) {
    std::memmove(in.buf.data(), in.buf.data() + in.at, in.len - in.at);
    in.len -= in.at;
    in.offset += static_cast<long long>(in.at);
    in.at = 0;
  }
  while (in.len < n) {
    const long got =
        in.source.read(in.source.handle, in.buf.data() + in.len, in.buf.size() - in.len);
    if (got < 0) {
      in.error = ReadError(in, got);
      return -1;
    }
    if (got == 0) break;
    in.len += static_cast<size_t>(got);
  }
  return static_cast<long>(in.len);
}

bool SeekTo(Input& in, long long pos) {
  if (pos >= in.offset && pos <= in.offset + static_cast<long long>(in.len)) {
    in.at = static_cast<size_t>(pos - in.offset);
    return true;
  }
  const long long got = in.source.seek(in.source.handle, pos, SEEK_SET);
  if (got < 0) {
    in.error = ReadError(in, static_cast<long>(got));
    return false;
  }
  in.offset = pos;
  in.at = in.len = 0;
  return true;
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

enum Verdict { kNo, kYes, kFailed };  // kFailed: a read failed (in.error set)

// Whether the header h at the read position is borne out by what follows it:
// at its frame length the next header of its stream, or the end of the data
// (fewer than 4 bytes, or a last 128-byte "TAG" block). A free-format frame does
// not tell its length: the next free-format header of its stream must follow
// within reach. On kYes a frame of fixed length is whole in the buffer, and
// *next holds the header behind it if there is one (else its word is 0).
Verdict Confirm(Input& in, const Header& h, Header* next = nullptr) {
  Header behind;
  if (next == nullptr) next = &behind;
  next->word = 0;
  if (h.bitrateIndex == 0) {
    const long got = Fill(in, kFreeFormatReach);
    if (got < 0) return kFailed;
    const long reach = std::min(got, static_cast<long>(kFreeFormatReach));
    for (long i = 4; i + 4 <= reach; ++i)
      if (At(in)[i] == 0xff && Follows(At(in) + i, h, *next)) return kYes;
    next->word = 0;
    return kNo;
  }
  const long n = h.frameBytes;
  long got = Fill(in, static_cast<size_t>(n) + 4);
  if (got < 0) return kFailed;
  if (got < n) return kNo;  // cut short by the end of the data
  if (got < n + 4 || Follows(At(in) + n, h, *next)) return kYes;
  next->word = 0;
  if (std::memcmp(At(in) + n, "TAG", 3) != 0) return kNo;
  got = Fill(in, static_cast<size_t>(n) + 129);
  if (got < 0) return kFailed;
  return got == n + 128 ? kYes : kNo;
}

// Moves the read position to the next byte 0xff whose next byte begins with
// three set bits: where a header may start. False at the end of the data and
// after a failed read (in.error set). Junk passes at the speed of memchr.
bool NextSync(Input& in) {
  for (;;) {
    const long got = Fill(in, 4);
    if (got < 4) return false;
    const uint8_t* p = At(in);
    const size_t span = static_cast<size_t>(got) - 3;
    for (size_t i = 0; i < span;) {
      const void* hit = std::memchr(p + i, 0xff, span - i);
      if (hit == nullptr) break;
      i = static_cast<size_t>(static_cast<const uint8_t*>(hit) - p);
      if ((p[i + 1] & 0xe0) == 0xe0) {
        in.at += i;
        return true;
      }
      ++i;
    }
    in.at += span;
  }
}

// Moves the read position to the first header from there on that Confirm bears
// out, of any stream; h gets it. On kFailed h holds the header whose frame was
// being read.
Verdict FindFirst(Input& in, Header& h) {
  for (;;) {
    if (!NextSync(in)) {
      h = Header{};
      return in.error.empty() ? kNo : kFailed;
    }
    if (ParseHeader(Word(At(in)), h)) {
      const Verdict v = Confirm(in, h);
      if (v != kNo) return v;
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

// Passes a leading tag. Returns the offset of the stream's start (perhaps beyond
// the end of a file that holds less than its tag), 0 after a failed read
// (in.error set), or -1 for an ID3v2 header cut short.
long long SkipTag(Input& in) {
  if (!SeekTo(in, 0)) return 0;
  long got = Fill(in, 3);
  if (got < 3) return 0;
  const auto at = [&in] { return in.buf.data() + in.at; };
  if (std::memcmp(at(), "TAG", 3) == 0) return 128;
  if (std::memcmp(at(), "ID3", 3) != 0) return 0;
  got = Fill(in, 10);
  if (got < 0) return 0;
  if (got < 10) return -1;
  const uint8_t* p = at();
  return 10 + ((p[6] & 0x7f) << 21 | (p[7] & 0x7f) << 14 | (p[8] & 0x7f) << 7 | (p[9] & 0x7f));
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
      const Verdict v = Confirm(in, f, &next);
      if (v == kFailed) return in.error;
      if (v == kYes) {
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
    if (!NextSync(in)) {
      if (!in.error.empty()) return in.error;
      break;
    }
    if (!ParseHeader(Word(At(in)), f) || !SameStream(f, first)) {
      ++in.at;
      continue;
    }
    const Verdict v = Confirm(in, f, &next);
    if (v == kFailed) return in.error;
    if (v == kNo) {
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

// Decodes a frame into d.pcm, and its 16-bit form into d.pcm16.
void DecodeInto(Decoder& d, const Header& h, const uint8_t* frame, std::string& err) {
  const size_t n = static_cast<size_t>(h.granules()) * kLines * 2;
  d.pcm.resize(n);
  d.pcm16.resize(n * 2);
  DecodeFrame(*d.state, h, frame, d.pcm.data(), err);
  d.pcmPos = 0;
  ToS16le(d.pcm.data(), n, d.pcm16.data());
}

// Decodes the next indexed frame into d.pcm. False at the end of the stream or
// after a failed read (in.error set).
bool NextFrame(Decoder& d) {
  while (d.next < d.frames.size()) {
    const long long pos = d.frames[d.next++];
    if (!SeekTo(d.in, pos)) return false;
    long got = Fill(d.in, 4);
    if (got < 0) return false;
    if (got < 4) break;
    Header h;
    if (!ParseHeader(Word(d.in.buf.data() + d.in.at), h) || !SameStream(h, d.first) ||
        h.bitrateIndex == 0)
      continue;  // the file changed under us: pass the frame over
    // A frame that the next one begins inside was cut short by damage: only the
    // bytes before that one are its own.
    Header own = h;
    if (d.next < d.frames.size() && d.frames[d.next] - pos < h.frameBytes)
      own.frameBytes = static_cast<int>(d.frames[d.next] - pos);
    got = Fill(d.in, static_cast<size_t>(own.frameBytes));
    if (got < 0) return false;
    if (got < own.frameBytes) break;  // a truncated last frame ends the stream
    // Behind lost bytes the main data of earlier frames are not this frame's.
    if (pos != d.end) d.state->reservoirBytes = 0;
    d.end = pos + h.frameBytes;
    std::string err;
    DecodeInto(d, own, d.in.buf.data() + d.in.at, err);
    d.in.at += static_cast<size_t>(own.frameBytes);
    return true;
  }
  d.ended = true;
  return false;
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
      if (!NextFrame(d)) {
        if (!d.in.error.empty()) {
          d.pendingError = std::move(d.in.error);
          d.in.error.clear();
        }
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
  const auto failed = [&](std::string text) { return Created{nullptr, std::move(text)}; };
  const auto readFailed = [&] { return failed(in.error); };

  // Leading tag, then the first frame that what follows bears out.
  if (!SeekTo(in, 0)) return readFailed();
  long got = Fill(in, 3);
  if (got < 0) return readFailed();
  if (got < 3) return failed("EOF");
  const long long start = SkipTag(in);
  if (!in.error.empty()) return readFailed();
  if (start < 0 || !SeekTo(in, start)) return in.error.empty() ? failed("EOF") : readFailed();
  Header h;
  const Verdict found = FindFirst(in, h);
  if (found == kFailed) {
    // Name the field whose read failed, as a reader going field by field would.
    const long have = static_cast<long>(in.len - in.at);
    const bool layer3 = h.version != 25 && h.layerField == 1 && h.bitrateIndex != 0;
    if (layer3 && h.crc && have < 6) return failed("mp3: error at readCRC: " + in.error);
    if (layer3 && have < 4 + (h.crc ? 2 : 0) + h.sideInfoBytes())
      return failed("mp3: couldn't read sideinfo " + std::to_string(h.sideInfoBytes()) +
                    " bytes: " + in.error);
    return readFailed();
  }
  if (found == kNo) return failed("EOF");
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
  std::string err;
  DecodeInto(*d, h, At(in), err);
  if (!err.empty()) return failed(err);
  const long long firstEnd = firstPos + h.frameBytes;
  d->end = firstEnd;

  if (SkipTag(in) < 0 || !in.error.empty()) return in.error.empty() ? failed("EOF") : readFailed();
  if (!SeekTo(in, start)) return readFailed();
  std::string scanError = Scan(in, h, d->frames);
  if (!scanError.empty()) return failed(std::move(scanError));
  d->length = static_cast<long long>(d->frames.size()) * h.granules() * kLines;

  // Back to just behind the first frame.
  d->next = static_cast<size_t>(std::upper_bound(d->frames.begin(), d->frames.end(), firstPos) -
                                d->frames.begin());
  if (!SeekTo(in, firstEnd)) return readFailed();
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
