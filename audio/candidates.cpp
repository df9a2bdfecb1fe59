// The device candidates in the order they are tried, from ALSA's name hints (candidates.h).
#include "audio/candidates.h"

#include <alsa/asoundlib.h>

#include <cstdlib>

#include "audio/device.h"

namespace audio {

// DeviceHints copies ALSA's hint array into plain strings, and Candidates, which makes no ALSA
// call itself, filters them behind two fixed names, so a failed or empty query still leaves two
// devices to try.
std::vector<std::string> Candidates(const Hints& hints) {
  std::vector<std::string> names{"default", "plug:default"};
  for (const Hint& h : hints.list) {
    // A hint without IOID serves both directions, so it stays.
    if (h.ioid && *h.ioid == "Input") continue;
    if (!h.name || *h.name == "null" || *h.name == "default") continue;
    names.push_back(*h.name);
  }
  return names;
}

namespace {
// ALSA hands over a malloc'd string, hence the copy and the free; null becomes nullopt, distinct
// from an empty string.
std::optional<std::string> HintField(const void* hint, const char* id) {
  char* s = snd_device_name_get_hint(hint, id);
  if (!s) return std::nullopt;
  std::string v(s);
  std::free(s);
  return v;
}
}  // namespace

Hints DeviceHints() {
  void** hints = nullptr;
  if (int rc = snd_device_name_hint(-1, "pcm", &hints); rc < 0) {
    return {{},
            "audio: the list of sound devices cannot be read (" + Reason(rc) +
                "); only default and plug:default are tried"};
  }
  if (!hints) return {};
  Hints got;
  // A null pointer ends the array.
  for (void** h = hints; *h; ++h) {
    got.list.push_back({HintField(*h, "NAME"), HintField(*h, "IOID")});
  }
  snd_device_name_free_hint(hints);
  return got;
}

}  // namespace audio
