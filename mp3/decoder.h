// The decoder record behind mp3.h, the buffered input that framing (sync.h) reads
// through, and what tests, tools and the fuzz target use besides the three
// operations.
#pragma once
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "mp3/frame.h"
#include "mp3/mp3.h"
#include "mp3/sync.h"

namespace mp3 {

// Buffered, seekable reading through the byte source.
struct Input {
  ByteSource source;
  std::string path;
  std::vector<std::uint8_t> buf;
  std::size_t at = 0;    // read position in buf
  std::size_t len = 0;   // bytes held in buf
  long long offset = 0;  // file offset of buf[0]
  FreeAhead ahead;
  bool stopped = false;  // a read said stop
};

// What ReadAhead makes available from the read position: at least the bytes
// asked for, fewer only at the end of the data.
struct Buffered {
  std::size_t bytes = 0;
  std::string error;  // the message of a failed read (then bytes is 0)
};

// ReadAhead and SeekTo beyond what the buffer holds. The framing calls both for
// every frame and nearly always finds what it wants in the buffer, so that case
// is inline.
Buffered Refill(Input& in, std::size_t n);
std::string SeekOutside(Input& in, long long pos);

inline Buffered ReadAhead(Input& in, std::size_t n) {
  if (in.len - in.at >= n) return Buffered{in.len - in.at, {}};
  return Refill(in, n);
}

// Moves the read position to pos; returns the message of a failed seek.
inline std::string SeekTo(Input& in, long long pos) {
  if (pos >= in.offset && pos <= in.offset + static_cast<long long>(in.len)) {
    in.at = static_cast<std::size_t>(pos - in.offset);
    return {};
  }
  return SeekOutside(in, pos);
}

inline long long Position(const Input& in) {
  return in.offset + static_cast<long long>(in.at);
}

inline const std::uint8_t* At(const Input& in) {
  return in.buf.data() + in.at;
}

struct Decoder {
  Input in;
  Header first;
  int sampleRate = 0;
  long long length = 0;      // decoded length in stereo frames, from the whole-file scan
  Scan scan;                 // finds the frames to decode, from the second on
  long long frameAt = 0;     // file offset of the frame held in pcm
  long long decodedEnd = 0;  // file offset just behind the last decoded frame
  std::unique_ptr<FrameState> state;
  std::vector<float> pcm;           // decoded frame, interleaved stereo
  std::vector<std::uint8_t> pcm16;  // the same as s16le, where held16
  bool held16 = false;              // pcm16 holds the frame (else pcm alone does)
  std::size_t pcmSamples = 0;       // samples of the frame held
  std::size_t pcmPos = 0;           // samples of it already handed out
  bool streamEnded = false;         // no frame is left to decode
  std::string pendingError;         // a failed read, reported by the next read
};

// What ReadFloat gives: as Read's SourceRead, but counting floats.
struct FloatRead {
  std::size_t floats = 0;  // floats written to buf
  bool end = false;        // true once the stream has ended and nothing was written
  std::string error;       // non-empty on a failure
};

// Like Read, but hands out the samples before rounding: interleaved stereo
// floats, full scale 1.0; n counts floats.
FloatRead ReadFloat(Decoder& d, float* buf, std::size_t n);

}  // namespace mp3
