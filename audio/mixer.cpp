#include "audio/mixer.h"

#include <cstdint>

namespace audio {

void MixInto(float* out, const unsigned char* pcm, std::size_t count, float volume) {
  for (std::size_t i = 0; i < count; ++i) {
    auto bits = static_cast<std::uint16_t>(pcm[2 * i] | (pcm[2 * i + 1] << 8));
    auto sample = static_cast<std::int16_t>(bits);
    out[i] += static_cast<float>(sample) / 32768.0f * volume;
  }
}

}  // namespace audio
