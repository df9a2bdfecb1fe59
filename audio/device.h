// The ALSA side of a context: finding, opening and configuring a playback device,
// and writing periods to it.
#pragma once

#include <alsa/asoundlib.h>

#include <cstddef>

namespace audio {

struct Device {
  snd_pcm_t* pcm = nullptr;      // null: no candidate opened, or configuring failed
  snd_pcm_uframes_t period = 0;  // the period size ALSA granted, in frames
};

// Tries the candidates in order, keeps the first that opens for blocking playback and
// configures it for interleaved float at rate (resampling allowed). ALSA's messages
// are kept quiet: a failing sound device is never reported.
Device OpenDevice(int rate, int channels);

// Writes frames interleaved frames, the rest after a short write, recovering after a
// failed write and writing the same samples again. False: recovery failed too.
bool WriteAll(snd_pcm_t* pcm, const float* samples, std::size_t frames, int channels);

}  // namespace audio
