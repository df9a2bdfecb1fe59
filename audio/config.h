// The sound configuration as its files say it now: an edit taken up before a
// device is opened, and the sound server that a device needs.
#pragma once

#include <alsa/asoundlib.h>

#include <functional>
#include <string>

namespace audio {

// ALSA re-reads on its own only the top files (ALSA_CONFIG_PATH's, alsa.conf); an
// edit of a file they load (asound.conf, ~/.asoundrc, conf.d) goes unseen until the
// loaded configuration is dropped. Drops it when one of those files changed since
// the last call, so that the next open reads them anew.
void TakeUpConfiguration();

// Answers for one entry (its key and node) of a PCM's definition; empty: none.
using DefinitionLook = std::function<std::string(const std::string& key, snd_config_t* node)>;

// The first answer of look for an entry of the definition of the PCM name, or of
// a slave that it names or holds, depth first, in the configuration as loaded now;
// empty: none.
std::string SearchDefinitions(const std::string& name, const DefinitionLook& look);

// The sound server ("jack", "pulse", "pipewire") that the definition of the PCM
// name, or one of its slaves, talks to; empty: none.
std::string ServerOf(const std::string& name);

// Whether server's socket is there and takes a connection: false when it certainly
// is not running.
// A server that may be started on demand, or whose address is set from outside,
// counts as there.
bool ServerThere(const std::string& server);

// "the sound server (NAME) is not running"
std::string ServerDown(const std::string& server);

}  // namespace audio
