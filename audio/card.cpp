// Who holds a sound card, read from /proc/asound, and its mixer controls.
#include "audio/card.h"

#include <dirent.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <fstream>
#include <vector>

#include "audio/config.h"

namespace audio {

namespace {

std::vector<std::string> Entries(const std::string& dir, const std::string& prefix) {
  std::vector<std::string> r;
  DIR* d = opendir(dir.c_str());
  if (!d) return r;
  while (dirent* e = readdir(d)) {
    std::string n = e->d_name;
    if (n.rfind(prefix, 0) == 0) r.push_back(dir + "/" + n);
  }
  closedir(d);
  std::sort(r.begin(), r.end());
  return r;
}

// The process that holds the substream whose status file is path; 0: none.
long Owner(const std::string& path) {
  std::ifstream in(path);
  for (std::string line; std::getline(in, line);) {
    if (line.rfind("owner_pid", 0) != 0) continue;
    std::size_t colon = line.find(':');
    if (colon == std::string::npos) return 0;
    return std::strtol(line.c_str() + colon + 1, nullptr, 10);
  }
  return 0;
}

}  // namespace

namespace {

// The index of the card that the definition of the PCM name, or of one of its
// slaves, names first; -1: none.
int CardOf(const std::string& name) {
  std::string card = SearchDefinitions(name, [](const std::string& key, snd_config_t* n) {
    if (key != "card") return std::string();
    CardEntry k = ReadCard(n);
    return k.index < 0 ? std::string() : std::to_string(k.index);
  });
  return card.empty() ? -1 : std::stoi(card);
}

}  // namespace

CardEntry ReadCard(snd_config_t* entry) {
  CardEntry k;
  long number = 0;
  const char* text = nullptr;
  if (snd_config_get_integer(entry, &number) >= 0) {
    k.index = static_cast<int>(number);
    k.written = std::to_string(number);
  } else if (snd_config_get_string(entry, &text) >= 0) {
    k.index = snd_card_get_index(text);
    k.written = text;
  }
  return k;
}

std::string InUse(const std::string& name) {
  const long self = getpid();
  // Another program on another card is not the one in the way.
  const int card = CardOf(name);
  const std::vector<std::string> cards =
      card >= 0 ? std::vector<std::string>{"/proc/asound/card" + std::to_string(card)}
                : Entries("/proc/asound", "card");
  for (const std::string& dir : cards) {
    for (const std::string& pcm : Entries(dir, "pcm")) {
      if (pcm.back() != 'p') continue;  // playback streams only
      for (const std::string& sub : Entries(pcm, "sub")) {
        long pid = Owner(sub + "/status");
        if (pid <= 0 || pid == self) continue;
        std::string comm;
        std::getline(std::ifstream("/proc/" + std::to_string(pid) + "/comm"), comm);
        return "in use by another program (" + (comm.empty() ? "" : comm + ", ") + "process " +
               std::to_string(pid) + ")";
      }
    }
  }
  return "in use by another program";
}

namespace {

// The controls that carry a card's sound to its output; on a card that has none of
// these names (a USB card names its one control after itself), every playback control.
constexpr std::array kOutputs = {"Master", "PCM", "Speaker", "Headphone", "Front", "Line Out"};

bool IsOutput(const char* name) {
  return std::find_if(kOutputs.begin(), kOutputs.end(),
                      [&](const char* o) { return std::string(o) == name; }) != kOutputs.end();
}

// Empty, or what keeps the control silent: switched off on every channel, or every
// channel's volume at the lowest.
std::string Silenced(snd_mixer_elem_t* e) {
  const char* name = snd_mixer_selem_get_name(e);
  bool off = snd_mixer_selem_has_playback_switch(e), low = false;
  long min = 0, max = 0;
  if (snd_mixer_selem_has_playback_volume(e) &&
      snd_mixer_selem_get_playback_volume_range(e, &min, &max) >= 0 && max > min)
    low = true;
  bool any = false;
  for (int ch = 0; ch <= SND_MIXER_SCHN_LAST; ++ch) {
    auto c = static_cast<snd_mixer_selem_channel_id_t>(ch);
    if (!snd_mixer_selem_has_playback_channel(e, c)) continue;
    any = true;
    int on = 1;
    if (off && (snd_mixer_selem_get_playback_switch(e, c, &on) < 0 || on)) off = false;
    long v = max;
    if (low && (snd_mixer_selem_get_playback_volume(e, c, &v) < 0 || v > min)) low = false;
  }
  if (!any) return {};
  if (off) return std::string(name) + " is switched off";
  if (low) return std::string(name) + " is at its lowest volume";
  return {};
}

}  // namespace

std::string Muted(snd_pcm_t* pcm) {
  snd_pcm_info_t* info = nullptr;
  if (snd_pcm_info_malloc(&info) < 0) return {};
  int card = snd_pcm_info(pcm, info) >= 0 ? snd_pcm_info_get_card(info) : -1;
  snd_pcm_info_free(info);
  if (card < 0) return {};
  const std::string hw = "hw:" + std::to_string(card);
  snd_mixer_t* mixer = nullptr;
  if (snd_mixer_open(&mixer, 0) < 0) return {};
  std::string why;
  if (snd_mixer_attach(mixer, hw.c_str()) >= 0 &&
      snd_mixer_selem_register(mixer, nullptr, nullptr) >= 0 && snd_mixer_load(mixer) >= 0) {
    std::vector<snd_mixer_elem_t*> playback, outputs;
    for (snd_mixer_elem_t* e = snd_mixer_first_elem(mixer); e; e = snd_mixer_elem_next(e)) {
      if (!snd_mixer_selem_is_active(e)) continue;
      if (!snd_mixer_selem_has_playback_switch(e) && !snd_mixer_selem_has_playback_volume(e))
        continue;
      playback.push_back(e);
      if (IsOutput(snd_mixer_selem_get_name(e))) outputs.push_back(e);
    }
    for (snd_mixer_elem_t* e : outputs.empty() ? playback : outputs) {
      why = Silenced(e);
      if (!why.empty()) break;
    }
  }
  snd_mixer_close(mixer);
  if (why.empty()) return {};
  // The card's name as a configuration names it (hw:NAME).
  std::string id;
  std::getline(std::ifstream("/proc/asound/card" + std::to_string(card) + "/id"), id);
  return "audio: sound card " + (id.empty() ? hw : id) + " is muted (" + why +
         "); alsamixer unmutes it";
}

}  // namespace audio
