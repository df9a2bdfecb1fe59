// MPEG-1/2 Layer III decoder: the three operations the playback task needs.
// The decoder reads only through a ByteSource and makes no system calls itself.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

namespace mp3 {

// What a byte source's read gives: up to the n bytes asked for (0 at the end of
// the data), or the system's text of a failed read ("input/output error").
struct SourceRead {
  std::size_t bytes = 0;
  std::string error;
};

// What a byte source's seek gives: the new offset, or the system's text.
struct SourceSeek {
  long long offset = 0;
  std::string error;
};

// A seekable byte source. read fills up to n bytes of buf; seek works like lseek
// (whence SEEK_SET or SEEK_CUR). The decoder puts the operation and path in
// front of a failure's text.
struct ByteSource {
  void* handle = nullptr;
  SourceRead (*read)(void* handle, unsigned char* buf, std::size_t n) = nullptr;
  SourceSeek (*seek)(void* handle, long long offset, int whence) = nullptr;
};

struct Decoder;  // defined in decoder.h
struct DecoderDeleter {
  void operator()(Decoder* d) const;
};
using DecoderPtr = std::unique_ptr<Decoder, DecoderDeleter>;

struct Created {
  DecoderPtr decoder;  // set on success
  std::string error;   // the message for the log otherwise
};

// Passes a leading tag, decodes the first frame, scans the whole file once for
// the stream's length and returns to just behind the first frame. path is used
// only in the message of a failed read ("read <path>: <system text>").
Created Create(ByteSource source, std::string_view path);

// Sample rate of the first frame, in hertz.
int SampleRate(const Decoder& d);

struct ReadResult {
  std::size_t bytes = 0;  // bytes of s16le stereo PCM written to buf
  bool end = false;       // true once the stream has ended and nothing was written
  std::string error;      // non-empty on a failure
};

// Fills buf with up to n bytes of interleaved signed 16-bit little-endian stereo,
// whole samples only: n below 2 fills nothing (bytes 0, end false). A failed read
// of the file is reported by the read after the samples before it.
ReadResult Read(Decoder& d, unsigned char* buf, std::size_t n);

}  // namespace mp3
