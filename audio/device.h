// The ALSA calls of a session: configuring a playback handle and writing periods
// to it. Each may block for as long as the device wants; the session watches them.
#pragma once

#include <alsa/asoundlib.h>

#include <cstddef>
#include <string>

namespace audio {

// Keeps ALSA's own messages off standard error, once for the process.
void SilenceAlsa();

struct Configured {
  snd_pcm_uframes_t period = 0;  // the period size ALSA granted, in frames
  std::string error;             // ALSA's text for the first call that refused
};

// Interleaved float at rate (resampling allowed) with a buffer near 2,048 frames and,
// with period set, a period near 1,024 frames, in that order of calls.
Configured Configure(snd_pcm_t* pcm, int rate, int channels, bool period);

// Writes frames interleaved frames, the rest after a short write, recovering after a
// failed write and writing the same samples again. Empty, or why recovery failed or
// did not help (a few recoveries in a row with nothing taken).
std::string WritePeriod(snd_pcm_t* pcm, const float* samples, std::size_t frames, int channels);

}  // namespace audio
