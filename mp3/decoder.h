// The decoder record behind mp3.h, and what tests, tools and the fuzz target use
// besides the three operations.
#pragma once
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "mp3/frame.h"
#include "mp3/mp3.h"

namespace mp3 {

// The free-format headers met by looking ahead from a free-format header for
// the next one of its stream: seen[head] onwards are those at file offsets in
// [from, to), in file order. Candidates may stand a few bytes apart, each
// looking 4 KiB ahead; keeping what one look met lets the next read only the
// bytes beyond, so each byte is looked at once.
struct FreeAhead {
  std::vector<std::pair<long long, Header>> seen;
  size_t head = 0;
  long long from = 0, to = 0;
};

// Buffered, seekable reading through the byte source.
struct Input {
  ByteSource source;
  std::string path;
  std::vector<uint8_t> buf;
  size_t at = 0;         // read position in buf
  size_t len = 0;        // bytes held in buf
  long long offset = 0;  // file offset of buf[0]
  FreeAhead ahead;
  bool stopped = false;  // a read said stop
};

// A frame that the scan counts: where it starts, its header, and how many of
// its bytes are its own (fewer than the header's length when damage cut it and
// the next frame begins inside it).
struct Found {
  long long at = -1;  // -1: the scan has reached the end of the data
  Header header;
  int bytes = 0;
};

// The scan over the frames of one stream, between two frames it has handed
// out. It keeps no list: creation runs it over the whole file to count the
// frames, and reading runs it again to find each frame as it is decoded.
struct Scan {
  long long at = 0;       // file offset where it goes on
  bool chained = false;   // at is the end of a counted frame
  Header next;            // there: the header that bore that frame out (word 0: none)
  Found held;             // a frame that follows a counted one, not yet borne out
  long long heldEnd = 0;  // the end of the held frame's side information
  Found queued;           // found together with the held frame, handed out after it
  bool over = false;      // the end of the data is reached
};

struct Decoder {
  Input in;
  Header first;
  int sampleRate = 0;
  long long length = 0;      // decoded length in stereo frames, from the whole-file scan
  Scan scan;                 // finds the frames to decode, from the second on
  long long frameAt = 0;     // file offset of the frame held in pcm
  long long decodedEnd = 0;  // file offset just behind the last decoded frame
  std::unique_ptr<FrameState> state;
  std::vector<float> pcm;      // decoded frame, interleaved stereo
  std::vector<uint8_t> pcm16;  // the same as s16le
  size_t pcmPos = 0;           // floats of pcm already handed out
  bool streamEnded = false;    // no frame is left to decode
  std::string pendingError;    // a failed read, reported by the next read
};

// What ReadFloat gives: as Read's SourceRead, but counting floats.
struct FloatRead {
  std::size_t floats = 0;  // floats written to buf
  bool end = false;        // true once the stream has ended and nothing was written
  std::string error;       // non-empty on a failure
};

// Like Read, but hands out the samples before rounding: interleaved stereo
// floats, full scale 1.0; n counts floats.
FloatRead ReadFloat(Decoder& d, float* buf, size_t n);

}  // namespace mp3
