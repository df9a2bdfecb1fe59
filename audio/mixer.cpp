#include "audio/mixer.h"

#include <bit>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>

namespace audio {

namespace {

static_assert(std::endian::native == std::endian::little, "samples are loaded as they lie");

// Dividing by 32,768 is exact while the quotient stays normal, so s * (v / 32768)
// rounds the same real number as s / 32768 * v: one multiplication per sample. Below
// that (a volume under about 2^-111) the quotient would lose bits: divide each time.
template <bool add, bool exact>
void Loop(float* out, const unsigned char* pcm, std::size_t count, float volume, float k) {
  for (std::size_t i = 0; i < count; ++i) {
    std::int16_t s;
    std::memcpy(&s, pcm + 2 * i, sizeof s);
    float x = exact ? static_cast<float>(s) * k : static_cast<float>(s) / 32768.0f * volume;
    if constexpr (add) {
      out[i] += x;
    } else {
      out[i] = x;
    }
  }
}

template <bool add>
void Scale(float* out, const unsigned char* pcm, std::size_t count, float volume) {
  float k = volume / 32768.0f;
  if (volume == 0.0f || !std::isfinite(volume) ||
      std::fabs(k) >= std::numeric_limits<float>::min()) {
    Loop<add, true>(out, pcm, count, volume, k);
  } else {
    Loop<add, false>(out, pcm, count, volume, k);
  }
}

}  // namespace

void MixInto(float* out, const unsigned char* pcm, std::size_t count, float volume) {
  Scale<true>(out, pcm, count, volume);
}

void CopyInto(float* out, const unsigned char* pcm, std::size_t count, float volume) {
  Scale<false>(out, pcm, count, volume);
}

}  // namespace audio
