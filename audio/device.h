// The ALSA calls of a session: configuring a playback handle and writing periods
// to it. Each may block for as long as the device wants; the session watches them.
// And why a call failed, in the box's words.
#pragma once

#include <alsa/asoundlib.h>

#include <cstddef>
#include <string>
#include <vector>

namespace audio {

// Keeps ALSA's own messages off standard error, once for the process; from then on
// Listen can keep them.
void SilenceAlsa();

// From now on, ALSA's messages on this thread are appended to *said (null: dropped).
void Listen(std::vector<std::string>* said);

// Empty while the process has descriptors and address space to spare; else why not,
// as a reason: ALSA reports a lookup in its configuration that failed for want of
// them as if the name did not exist.
std::string Limit();

// Why a call failed: the process's own limit, if that is the cause, else the
// system's text for rc (negative), lower case. err: errno right after the call.
std::string Reason(int rc, int err = 0);

// Why snd_pcm_open of name failed: Reason, or the device or card that the
// configuration names and that does not exist, from what ALSA said meanwhile or,
// where it said nothing, from the definition of name.
std::string OpenReason(const std::string& name, int rc, int err,
                       const std::vector<std::string>& said);

// Empty when ALSA can load its configuration; else why not, as a reason.
std::string ConfigurationReason();

struct Configured {
  snd_pcm_uframes_t period = 0;  // the period size ALSA granted, in frames
  std::string error;             // why the device does not take the settings, as a reason
  bool rate = false;             // the settings were taken at another rate than asked for
};

// The sizes that Configure asks for.
enum class Sizes {
  BufferAndPeriod,  // a buffer near 2,048 frames and a period near 1,024
  BufferOnly,       // the buffer alone, and the period ALSA chooses
};

// Interleaved float at rate (resampling allowed) with the sizes, in that order of
// calls. A device that grants another rate is refused: the mixing runs at the
// stream's rate.
Configured Configure(snd_pcm_t* pcm, int rate, int channels, Sizes sizes);

// Writes frames interleaved frames, the rest after a short write, recovering after a
// failed write and writing the same samples again. Empty, or why recovery failed or
// did not help (a few recoveries in a row with nothing taken), as a reason.
std::string WritePeriod(snd_pcm_t* pcm, const float* samples, std::size_t frames, int channels);

}  // namespace audio
