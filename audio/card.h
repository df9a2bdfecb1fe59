// The sound card behind a device: which other program holds it, and whether its
// controls let it sound.
#pragma once

#include <alsa/asoundlib.h>

#include <string>

namespace audio {

// A definition's "card" entry: the card as written (a number or a name), and its
// index; -1: no card is there by that name.
struct CardEntry {
  std::string written;  // empty: the entry is neither a number nor a name
  int index = -1;
};
CardEntry ReadCard(snd_config_t* entry);

// "in use by another program", with the name and process id of a program that
// holds a playback stream of the card behind the PCM name (of any card, when its
// definition names none), as the kernel shows them.
std::string InUse(const std::string& name);

// Empty, or the line that says the card behind pcm is muted or turned all the way
// down, naming the control, and that alsamixer unmutes it.
std::string Muted(snd_pcm_t* pcm);

}  // namespace audio
