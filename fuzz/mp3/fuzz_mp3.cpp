// libFuzzer target: decoder creation on any bytes, then the whole stream.
#include <cstdint>
#include <string>
#include <vector>

#include "mp3/decoder.h"
#include "tests/support/mp3.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  testsupport::MemorySource bytes{std::string(reinterpret_cast<const char*>(data), size)};
  mp3::Created c = mp3::Create(bytes.Source(), "fuzz.mp3");
  if (!c.decoder) {
    if (c.error.empty()) __builtin_trap();  // a refusal always says why
    return 0;
  }
  // Reads of less than a frame, and of more, which take whole frames straight
  // from the synthesis, by turns.
  std::vector<unsigned char> buf(3 * 4608);
  long long frames = 0;
  for (std::size_t n = 4096;; n = n == 4096 ? buf.size() : 4096) {
    const mp3::SourceRead r = mp3::Read(*c.decoder, buf.data(), n);
    // Whole stereo frames within the buffer, and no read that neither gives
    // samples nor ends: reading ends.
    if (r.bytes % 4 != 0 || r.bytes > n) __builtin_trap();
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
