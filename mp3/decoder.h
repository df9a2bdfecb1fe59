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

// The free-format headers that looking ahead for one has met, by file offset:
// every one in [from, to), from seen[head] on. Candidates of other streams may
// stand a few bytes apart, each reaching 4 KiB ahead; what one look met serves
// the next, so each byte is looked at once.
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

struct Decoder {
  Input in;
  Header first;
  int sampleRate = 0;
  std::vector<long long> frames;  // file offset of every frame, from the whole-file scan
  long long length = 0;           // decoded length in stereo frames
  size_t next = 0;                // index of the next frame to decode
  long long end = 0;              // file offset just behind the last decoded frame
  std::unique_ptr<FrameState> state;
  std::vector<float> pcm;      // decoded frame, interleaved stereo
  std::vector<uint8_t> pcm16;  // the same as s16le
  size_t pcmPos = 0;           // floats of pcm already handed out
  bool ended = false;
  std::string pendingError;  // a failed read, reported by the next read
};

// Like Read, but hands out the samples before rounding: interleaved stereo
// floats, full scale 1.0; n and the result's bytes count floats.
ReadResult ReadFloat(Decoder& d, float* buf, size_t n);

}  // namespace mp3
