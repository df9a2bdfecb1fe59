// Creation (leading tag, first frame, whole-file scan), the buffered input the
// scan reads through, and the handing out of decoded PCM.
#include "mp3/decoder.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "mp3/sync.h"

namespace mp3 {
namespace {
constexpr std::size_t kBufferBytes = 64 * 1024;

std::string ReadError(const Input& in, const std::string& systemText) {
  return "read " + in.path + ": " + systemText;
}
}  // namespace

Buffered Refill(Input& in, std::size_t n) {
  if (in.at > 0) {
    std::memmove(in.buf.data(), in.buf.data() + in.at, in.len - in.at);
    in.len -= in.at;
    in.offset += static_cast<long long>(in.at);
    in.at = 0;
  }
  while (in.len < n) {
    const std::size_t room = in.buf.size() - in.len;
    const SourceRead got = in.source.read(in.source.handle, in.buf.data() + in.len, room);
    if (got.stopped) in.stopped = true;
    if (!got.error.empty() || got.stopped) return Buffered{0, ReadError(in, got.error)};
    if (got.end || got.bytes == 0) break;  // a file does not run dry: nothing is its end
    in.len += std::min(got.bytes, room);
  }
  return Buffered{in.len, {}};
}

std::string SeekOutside(Input& in, long long pos) {
  const SourceSeek got = in.source.seek(in.source.handle, pos, SEEK_SET);
  if (!got.error.empty()) return ReadError(in, got.error);
  in.offset = pos;
  in.at = in.len = 0;
  return {};
}

namespace {
// How a frame is decoded: as floats; as floats and 16-bit samples; or, for a
// reader of 16-bit samples with room for the whole frame, as 16-bit samples
// straight into its buffer, where no copy of ours passes through the board's
// small data cache on the way.
struct Into {
  bool s16 = false;
  std::uint8_t* reader = nullptr;
};

// Samples of a frame of the stream.
std::size_t FrameSamples(const Header& h) {
  return static_cast<std::size_t>(h.granules()) * kLines * 2;
}

// Decodes a frame as into says; returns the text of the frame's first fault, as
// DecodeFrame does.
std::string DecodeInto(Decoder& d, const Header& h, const std::uint8_t* frame, Into into) {
  const std::size_t n = FrameSamples(h);
  d.pcm.resize(n);  // the floats, or the vector code's scratch space
  FrameOut out{d.pcm.data(), nullptr, true};
  if (into.reader) {
    out.s16 = into.reader;
    out.floatsWanted = false;
  } else if (into.s16) {
    d.pcm16.resize(n * 2);
    out.s16 = d.pcm16.data();
  }
  std::string fault = DecodeFrame(*d.state, h, frame, out);
  d.held16 = into.s16 && !into.reader;
  d.pcmSamples = n;
  d.pcmPos = into.reader ? n : 0;
  return fault;
}

// Decodes the next frame that the scan finds: a yes, or a no at the end of the
// stream.
Verdict NextFrame(Decoder& d, Into into) {
  Found f;
  if (std::string e = ScanNext(d.in, d.first, d.scan, f); !e.empty())
    return Verdict{false, std::move(e)};
  if (f.at < 0) return Verdict{};
  if (std::string e = SeekTo(d.in, f.at); !e.empty()) return Verdict{false, std::move(e)};
  const std::size_t bytes = static_cast<std::size_t>(f.bytes);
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
  (void)DecodeInto(d, own, At(d.in), into);
  return Verdict{true, {}};
}

// Hands out up to n samples through put(offset, first sample of the frame held,
// count); with s16, a reader of 16-bit samples, whose buffer takes whole frames
// as they are decoded where they fit.
template <typename Put>
FloatRead Take(Decoder& d, std::size_t n, std::uint8_t* s16, Put put) {
  FloatRead res;
  if (n == 0) return res;  // no room for one sample
  std::size_t done = 0;
  while (done < n) {
    if (d.pcmPos == d.pcmSamples) {
      // A failed read is reported on its own, after the samples before it.
      if (!d.pendingError.empty()) {
        if (done == 0) res.error = std::move(d.pendingError), d.pendingError.clear();
        break;
      }
      if (d.streamEnded) break;
      // Room for a frame of two granules, the most a frame holds.
      const bool fits = s16 && n - done >= 2 * kLines * 2;
      Verdict frame = NextFrame(d, Into{s16 != nullptr, fits ? s16 + done * 2 : nullptr});
      if (!frame.yes) {
        d.pendingError = std::move(frame.error);  // empty at the end of the stream
        d.streamEnded = true;
        continue;
      }
      if (fits) {
        done += d.pcmSamples;
        continue;
      }
    }
    const std::size_t count = std::min(n - done, d.pcmSamples - d.pcmPos);
    put(done, d.pcmPos, count);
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
  if (std::string fault = DecodeInto(*d, h, At(in), Into{}); !fault.empty())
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

SourceRead Read(Decoder& d, unsigned char* buf, std::size_t n) {
  const FloatRead r =
      Take(d, n / 2, buf, [&d, buf](std::size_t at, std::size_t from, std::size_t count) {
        if (d.held16)
          std::memcpy(buf + at * 2, d.pcm16.data() + from * 2, count * 2);
        else
          ToS16le(d.pcm.data() + from, count, buf + at * 2);
      });
  return SourceRead{.bytes = r.floats * 2, .error = r.error, .end = r.end};
}

FloatRead ReadFloat(Decoder& d, float* buf, std::size_t n) {
  // The frames of this reader are held as floats; a frame decoded for a reader of
  // 16-bit samples is held as floats as well unless it went whole to that reader.
  return Take(d, n, nullptr, [&d, buf](std::size_t at, std::size_t from, std::size_t count) {
    std::memcpy(buf + at, d.pcm.data() + from, count * sizeof(float));
  });
}

}  // namespace mp3
