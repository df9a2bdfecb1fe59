// MPEG-1/2 Layer III decoder: the three operations the playback task needs.
// The decoder reads only through a ByteSource and makes no system calls itself.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "base/byte_source.h"

namespace mp3 {

// The decoder's source and the record of a read, from it and from the decoder:
// base's (the descriptor's reader is there too). A read that says stopped ends
// creation with Created::stopped.
using base::ByteSource;
using base::SourceRead;
using base::SourceSeek;

struct Decoder;  // defined in decoder.h
struct DecoderDeleter {
  void operator()(Decoder* d) const;
};
using DecoderPtr = std::unique_ptr<Decoder, DecoderDeleter>;

struct Created {
  DecoderPtr decoder;    // set on success
  std::string error;     // the message for the log otherwise
  bool stopped = false;  // the source said stop: no fault, nothing to log
};

// Passes a leading tag, decodes the first frame, scans the whole file once for
// the stream's length and returns to just behind the first frame. path is used
// only in the message of a failed read ("read <path>: <system text>").
Created Create(ByteSource source, std::string_view path);

// Sample rate of the first frame, in hertz.
int SampleRate(const Decoder& d);

// Fills buf with up to n bytes of interleaved signed 16-bit little-endian stereo,
// whole samples only: n below 2 fills nothing (bytes 0, end false). A failed read
// of the file is reported by the read after the samples before it; stopped stays
// false.
SourceRead Read(Decoder& d, unsigned char* buf, std::size_t n);

}  // namespace mp3
