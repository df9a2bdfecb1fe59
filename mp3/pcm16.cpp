// Output conversion to 16-bit samples. The samples are always finite (every
// stage sums bounded values), so this file is built with -ffinite-math-only
// -fno-signed-zeros: that lets the compiler turn the clamps into SIMD min and max.
#include <cstdint>

#include "mp3/frame.h"

namespace mp3 {

void ToS16le(const float* pcm, size_t n, uint8_t* out) {
  int32_t wide[kLines * 4];
  // Saturate, then round to nearest: shifted to be positive, truncation rounds down.
  for (size_t i = 0; i < n; ++i) {
    float v = pcm[i] * 32768.0f;
    v = v < -32768.0f ? -32768.0f : v;
    v = v > 32767.0f ? 32767.0f : v;
    wide[i] = static_cast<int32_t>(v + 32768.5f) - 32768;
  }
  for (size_t i = 0; i < n; ++i) {
    out[2 * i] = static_cast<uint8_t>(wide[i] & 0xff);
    out[2 * i + 1] = static_cast<uint8_t>((wide[i] >> 8) & 0xff);
  }
}

}  // namespace mp3
