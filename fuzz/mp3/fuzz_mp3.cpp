// libFuzzer target: decoder creation on any bytes, then the whole stream.
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <vector>

#include "mp3/decoder.h"

namespace {
struct Bytes {
  const uint8_t* data;
  size_t size;
  size_t pos;
};

long ReadBytes(void* h, unsigned char* buf, size_t n) {
  auto* b = static_cast<Bytes*>(h);
  const size_t k = b->pos >= b->size ? 0 : std::min(n, b->size - b->pos);
  if (k > 0) std::memcpy(buf, b->data + b->pos, k);
  b->pos += k;
  return static_cast<long>(k);
}

long long SeekBytes(void* h, long long off, int whence) {
  auto* b = static_cast<Bytes*>(h);
  const long long base = whence == SEEK_CUR ? static_cast<long long>(b->pos) : 0;
  if (base + off < 0) return -EINVAL;
  b->pos = static_cast<size_t>(base + off);
  return base + off;
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  Bytes b{data, size, 0};
  mp3::Created c = mp3::Create({&b, ReadBytes, SeekBytes}, "fuzz.mp3");
  if (!c.decoder) {
    if (c.error.empty()) __builtin_trap();  // a refusal always says why
    return 0;
  }
  std::vector<unsigned char> buf(4096);
  long long frames = 0;
  for (;;) {
    const mp3::ReadResult r = mp3::Read(*c.decoder, buf.data(), buf.size());
    // Whole stereo frames within the buffer, and no read that neither gives
    // samples nor ends: reading ends.
    if (r.bytes % 4 != 0 || r.bytes > buf.size()) __builtin_trap();
    if (r.bytes == 0 && !r.end && r.error.empty()) __builtin_trap();
    if (r.end) {
      if (!mp3::Read(*c.decoder, buf.data(), buf.size()).end) __builtin_trap();  // stays ended
      break;
    }
    if (!r.error.empty()) break;
    frames += static_cast<long long>(r.bytes / 4);
  }
  // Every indexed frame gives its samples: corrupt ones as silence.
  if (frames != c.decoder->length) __builtin_trap();
  return 0;
}
