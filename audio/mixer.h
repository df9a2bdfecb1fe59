// Mixing arithmetic: 16-bit PCM to float, scaled by a volume, into a period.
#pragma once

#include <cstddef>

namespace audio {

// out[i] += (sample i of pcm) / 32768 * volume, in single precision, for count samples
// of signed 16-bit little-endian PCM. Nothing is limited or clipped.
void MixInto(float* out, const unsigned char* pcm, std::size_t count, float volume);
// The same bits as zeros with MixInto, written at once: the first voice of a period
// needs no zeros under it.
void CopyInto(float* out, const unsigned char* pcm, std::size_t count, float volume);

}  // namespace audio
