#include "audio/candidates.h"

#include <alsa/asoundlib.h>

#include <cstdlib>

namespace audio {

std::vector<std::string> Candidates(const std::optional<std::vector<Hint>>& hints) {
  std::vector<std::string> names{"default", "plug:default"};
  if (!hints) return names;
  for (const Hint& h : *hints) {
    if (h.ioid && *h.ioid == "Input") continue;
    if (!h.name || *h.name == "null" || *h.name == "default") continue;
    names.push_back(*h.name);
  }
  return names;
}

namespace {
std::optional<std::string> HintField(const void* hint, const char* id) {
  char* s = snd_device_name_get_hint(hint, id);
  if (!s) return std::nullopt;
  std::string v(s);
  std::free(s);
  return v;
}
}  // namespace

std::optional<std::vector<Hint>> DeviceHints() {
  void** hints = nullptr;
  if (snd_device_name_hint(-1, "pcm", &hints) < 0 || !hints) return std::nullopt;
  std::vector<Hint> list;
  for (void** h = hints; *h; ++h) list.push_back({HintField(*h, "NAME"), HintField(*h, "IOID")});
  snd_device_name_free_hint(hints);
  return list;
}

}  // namespace audio
