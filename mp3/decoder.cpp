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
    got = Fill(d.in, static_cast<size_t>(h.frameBytes));
    if (got < 0) return false;
    if (got < h.frameBytes) break;  // a truncated last frame ends the stream
    std::string err;
    DecodeInto(d, h, d.in.buf.data() + d.in.at, err);
    d.in.at += static_cast<size_t>(h.frameBytes);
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

  // Leading tag, then the first valid header.
  if (!SeekTo(in, 0)) return readFailed();
  long got = Fill(in, 3);
  if (got < 0) return readFailed();
  if (got < 3) return failed("EOF");
  const long long start = SkipTag(in);
  if (!in.error.empty()) return readFailed();
  if (start < 0 || !SeekTo(in, start)) return in.error.empty() ? failed("EOF") : readFailed();
  Header h;
  for (;;) {
    got = Fill(in, 4);
    if (got < 0) return readFailed();
    if (got < 4) return failed("EOF");
    if (ParseHeader(Word(in.buf.data() + in.at), h)) break;
    ++in.at;
  }
  const long long firstPos = Position(in);
  if (h.version == 25) return failed("mp3: MPEG version 2.5 is not supported");
  if (h.layerField != 1)
    return failed("mp3: only layer3 (want 1; got " + std::to_string(h.layerField) +
                  ") is supported");
  if (h.bitrateIndex == 0) return failed(FreeFormat(h.word, firstPos));

  // The first frame, field by field, so that a failed read names its place.
  size_t need = 4;
  if (h.crc) {
    need += 2;
    got = Fill(in, need);
    if (got < 0) return failed("mp3: error at readCRC: " + in.error);
    if (got < static_cast<long>(need)) return failed("EOF");
  }
  need += static_cast<size_t>(h.sideInfoBytes());
  got = Fill(in, need);
  if (got < 0)
    return failed("mp3: couldn't read sideinfo " + std::to_string(h.sideInfoBytes()) +
                  " bytes: " + in.error);
  if (got < static_cast<long>(need)) return failed("EOF");
  got = Fill(in, static_cast<size_t>(h.frameBytes));
  if (got < 0) return readFailed();
  if (got < h.frameBytes) return failed("EOF");
  d->first = h;
  d->sampleRate = h.sampleRate;
  d->state = std::make_unique<FrameState>();
  std::string err;
  DecodeInto(*d, h, in.buf.data() + in.at, err);
  if (!err.empty()) return failed(err);
  const long long firstEnd = firstPos + h.frameBytes;

  // Whole-file scan: hop from header to header, noting where each frame starts.
  if (SkipTag(in) < 0 || !in.error.empty()) return in.error.empty() ? failed("EOF") : readFailed();
  if (!SeekTo(in, start)) return readFailed();
  for (;;) {
    got = Fill(in, 4);
    if (got < 0) return readFailed();
    if (got < 4) break;
    Header f;
    if (!ParseHeader(Word(in.buf.data() + in.at), f) || !SameStream(f, h)) {
      ++in.at;
      continue;
    }
    if (f.bitrateIndex == 0) return failed(FreeFormat(f.word, Position(in)));
    got = Fill(in, static_cast<size_t>(f.frameBytes));
    if (got < 0) return readFailed();
    if (got < f.frameBytes) break;  // a truncated last frame is not part of the stream
    d->frames.push_back(Position(in));
    in.at += static_cast<size_t>(f.frameBytes);
  }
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
