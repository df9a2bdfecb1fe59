// The sound card behind a device: which other program holds it, and whether its
// controls let it sound.
#pragma once

#include <alsa/asoundlib.h>

#include <string>

namespace audio {

// "in use by another program", with the name and process id of a program that
// holds a playback stream of a card, as the kernel shows them.
std::string InUse();

// Empty, or the line that says the card behind pcm is muted or turned all the way
// down, naming the control, and that alsamixer unmutes it.
std::string Muted(snd_pcm_t* pcm);

}  // namespace audio
