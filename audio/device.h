// The ALSA side of a context: finding, opening and configuring a playback device,
// and writing periods to it.
#pragma once

#include <alsa/asoundlib.h>

#include <cstddef>
#include <string>

namespace audio {

struct Device {
  snd_pcm_t* pcm = nullptr;      // null: no candidate opened and took the settings
  snd_pcm_uframes_t period = 0;  // the period size ALSA granted, in frames
  std::string name;              // the candidate that opened
  std::string error;             // without a handle: why, with the last candidate tried
};

// Tries the candidates in order and keeps the first that opens for blocking playback
// and takes interleaved float at rate (resampling allowed); one that opens but refuses
// the settings is closed and the next is tried. ALSA's own messages are kept quiet.
Device OpenDevice(int rate, int channels);

// Writes frames interleaved frames, the rest after a short write, recovering after a
// failed write and writing the same samples again. False: recovery failed too.
bool WriteAll(snd_pcm_t* pcm, const float* samples, std::size_t frames, int channels);

}  // namespace audio
