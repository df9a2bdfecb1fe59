// The session's ALSA calls (configuring, writing) and why one failed, in the box's words.
#include "audio/device.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <mutex>
#include <new>
#include <optional>
#include <regex>
#include <utility>

#include "audio/card.h"
#include "audio/config.h"
#include "base/system_text.h"

namespace audio {

namespace {
// An underrun recovers with one; a device that still refuses after these many
// has stopped.
constexpr int kRecoveries = 4;

thread_local std::vector<std::string>* listener = nullptr;

__attribute__((format(printf, 5, 6))) void Heard(const char*, int, const char*, int,
                                                 const char* fmt, ...) {
  if (!listener) return;
  char line[512];
  va_list ap;
  va_start(ap, fmt);
  std::vsnprintf(line, sizeof line, fmt, ap);
  va_end(ap);
  // Called from inside libasound, which no exception may cross: a message that finds
  // no memory (as ALSA's own about memory that ran out may) is dropped.
  try {
    listener->push_back(line);
  } catch (const std::bad_alloc&) {
  }
}

std::string Lower(std::string s) {
  for (char& ch : s) {
    if (ch >= 'A' && ch <= 'Z') ch = static_cast<char>(ch - 'A' + 'a');
  }
  return s;
}

// Ends with suffix: the rest before it, else nothing.
std::optional<std::string> Before(const std::string& s, const std::string& suffix) {
  if (s.size() < suffix.size() || s.compare(s.size() - suffix.size(), suffix.size(), suffix) != 0)
    return std::nullopt;
  return s.substr(0, s.size() - suffix.size());
}

std::optional<std::string> After(const std::string& s, const std::string& prefix) {
  if (s.compare(0, prefix.size(), prefix) != 0) return std::nullopt;
  return s.substr(prefix.size());
}

// The card that the definition of the PCM name, or of one of its slaves, names and
// that is not there; empty: none.
std::string MissingCard(const std::string& name) {
  return SearchDefinitions(name, [](const std::string& key, snd_config_t* n) -> std::string {
    if (key != "card") return {};
    CardEntry k = ReadCard(n);
    if (k.written.empty()) return {};
    return k.index < 0 || snd_card_load(k.index) != 1 ? k.written : "";
  });
}

constexpr const char* kFiles = "this program has too many files open";
constexpr const char* kMemory = base::kOutOfMemory;

}  // namespace

void SilenceAlsa() {
  static std::once_flag once;
  std::call_once(once, [] { snd_lib_error_set_handler(Heard); });
}

void Listen(std::vector<std::string>* said) {
  listener = said;
}

std::string Limit() {
  // A few descriptors to spare, as many as an open of a device and of the files of
  // ALSA's configuration takes at once.
  int fds[8];
  int n = 0, err = 0;
  for (; n < 8; ++n) {
    fds[n] = open("/dev/null", O_RDONLY | O_CLOEXEC);
    if (fds[n] < 0) {
      err = errno;
      break;
    }
  }
  for (int i = 0; i < n; ++i) close(fds[i]);
  if (err == EMFILE) return kFiles;
  if (err == ENFILE) return "the system has too many files open";
  // Address space for what a configuration and a plugin chain allocate.
  constexpr std::size_t kSpare = 4 << 20;
  void* p = mmap(nullptr, kSpare, PROT_READ | PROT_WRITE,
                 MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
  if (p == MAP_FAILED) return errno == ENOMEM ? kMemory : "";
  munmap(p, kSpare);
  return {};
}

std::string Reason(int rc, int err) {
  if (rc == -EMFILE || err == EMFILE) return kFiles;
  if (rc == -ENOMEM) return kMemory;
  // The device's own answers; any other code may hide a limit of the process.
  if (rc != -EBUSY && rc != -ENODEV && rc != -ENXIO && rc != -EACCES && rc != -EPERM &&
      rc != -EPIPE && rc != -ESTRPIPE) {
    if (std::string l = Limit(); !l.empty()) return l;
  }
  return Lower(snd_strerror(rc));
}

std::string OpenReason(const std::string& name, int rc, int err,
                       const std::vector<std::string>& said) {
  std::string why = Reason(rc, err);
  if (why == kFiles || why == kMemory) return why;
  if (rc == -EBUSY) return InUse(name);
  if (std::string server = ServerOf(name); !server.empty() && !ServerThere(server))
    return ServerDown(server);
  std::optional<std::string> pcm;
  for (const std::string& s : said) {
    std::optional<std::string> card = After(s, "Cannot get card index for ");
    if (!card) card = After(s, "cannot find card ");
    if (!card) card = After(s, "Invalid card index ");
    if (card) {
      if (card->size() > 1 && card->front() == '\'' && card->back() == '\'')
        card = card->substr(1, card->size() - 2);
      return "no such device in the sound configuration (card " + *card + ")";
    }
    // A device shared between programs names the group allowed to share it.
    if (auto at = s.find("(create group "); at != std::string::npos && s.back() == ')') {
      at += 14;
      return "no such group in the sound configuration (" + s.substr(at, s.size() - 1 - at) + ")";
    }
    if (!pcm) pcm = After(s, "Unknown PCM ");
  }
  if (pcm) return "no such device in the sound configuration (" + *pcm + ")";
  // A card that is not there, said by no message: its device files are missing.
  if (rc == -ENOENT || rc == -ENODEV) {
    if (std::string card = MissingCard(name); !card.empty())
      return "no such device in the sound configuration (card " + card + ")";
  }
  return why;
}

std::string ConfigurationReason() {
  std::vector<std::string> said;
  std::vector<std::string>* outer = std::exchange(listener, &said);
  int err = 0;
  int rc = snd_config_update();
  if (rc < 0) err = errno;
  listener = outer;
  if (rc >= 0) return {};
  std::string why = Reason(rc, err);
  if (why == kFiles || why == kMemory) return why;
  // ALSA says where its parser stopped ("_toplevel_:2:0:Unexpected char", the file
  // name in front for an included file) and then which file it was loading.
  static const std::regex at(R"(^(.*):([0-9]+):[0-9]+:(.*)$)");
  std::string file, where;
  for (const std::string& s : said) {
    std::smatch m;
    if (where.empty() && std::regex_match(s, m, at)) {
      where = "line " + m[2].str() + ": " + Lower(m[3].str());
      if (m[1] != "_toplevel_" && m[1] != "") file = m[1];
    } else if (auto f = Before(s, " may be old or corrupted: consider to remove or fix it")) {
      if (file.empty()) file = *f;
    }
  }
  std::string detail = file.empty() ? where : where.empty() ? file : file + ", " + where;
  if (detail.empty()) detail = why;
  return "the sound configuration cannot be read (" + detail + ")";
}

Configured Configure(snd_pcm_t* pcm, int rate, int channels, Sizes sizes) {
  const bool period = sizes == Sizes::BufferAndPeriod;
  snd_pcm_hw_params_t* hw = nullptr;
  if (int rc = snd_pcm_hw_params_malloc(&hw); rc < 0) return {0, Reason(rc)};
  auto r = static_cast<unsigned>(rate);
  snd_pcm_uframes_t buffer = 2048;
  snd_pcm_uframes_t frames = 1024;
  int dir = 0;
  int rc = 0;
  // In this order; the first refusal ends it, and says what was refused.
  std::string refused;
  if ((rc = snd_pcm_hw_params_any(pcm, hw)) < 0) {
    refused = Reason(rc);
  } else if ((rc = snd_pcm_hw_params_set_access(pcm, hw, SND_PCM_ACCESS_RW_INTERLEAVED)) < 0) {
    refused = "does not take interleaved samples";
  } else if ((rc = snd_pcm_hw_params_set_format(pcm, hw, SND_PCM_FORMAT_FLOAT_LE)) < 0) {
    refused = "does not take float samples";
  } else if ((rc = snd_pcm_hw_params_set_channels(pcm, hw, static_cast<unsigned>(channels))) < 0) {
    refused = "does not take " + std::to_string(channels) + " channels";
  } else if ((rc = snd_pcm_hw_params_set_rate_resample(pcm, hw, 1)) < 0 ||
             (rc = snd_pcm_hw_params_set_rate_near(pcm, hw, &r, nullptr)) < 0) {
    refused = "does not take " + std::to_string(rate) + " Hz";
  } else if ((rc = snd_pcm_hw_params_set_buffer_size_near(pcm, hw, &buffer)) < 0) {
    refused = "does not take a buffer of 2048 frames";
  } else if (period && (rc = snd_pcm_hw_params_set_period_size_near(pcm, hw, &frames, &dir)) < 0) {
    refused = "does not take a period of 1024 frames";
  } else if ((rc = snd_pcm_hw_params(pcm, hw)) < 0) {
    std::string why = Reason(rc);
    refused = why == kFiles || why == kMemory ? why : "does not take the settings (" + why + ")";
  }
  unsigned granted = 0;
  if (refused.empty()) {
    // The mixing runs at the stream's rate: a device that plays at another one would
    // play every song too fast or too slow.
    rc = snd_pcm_hw_params_get_rate(hw, &granted, &dir);
    // Without a period size of ours, the one ALSA chose.
    if (rc >= 0 && !period) rc = snd_pcm_hw_params_get_period_size(hw, &frames, &dir);
    if (rc < 0) refused = Reason(rc);
  }
  snd_pcm_hw_params_free(hw);
  if (!refused.empty()) return {0, refused};
  if (granted != static_cast<unsigned>(rate)) {
    return {0,
            "plays at " + std::to_string(granted) + " Hz only, not " + std::to_string(rate) + " Hz",
            true};
  }
  if (frames == 0) return {0, Reason(-EINVAL)};
  return {frames, {}};
}

std::string WritePeriod(snd_pcm_t* pcm, const float* samples, std::size_t frames, int channels) {
  auto ch = static_cast<std::size_t>(channels);
  std::size_t done = 0;
  int fruitless = 0;  // recoveries in a row after which the device took nothing
  while (done < frames) {
    snd_pcm_sframes_t n = snd_pcm_writei(pcm, samples + done * ch, frames - done);
    if (n < 0) {
      // A sound server that went away (or was let go of) fails every write again
      // right after a recovery that passed: the device takes nothing any more.
      if (++fruitless > kRecoveries) return Reason(static_cast<int>(n), 0);
      errno = 0;
      if (int rc = snd_pcm_recover(pcm, static_cast<int>(n), 1); rc < 0) return Reason(rc, errno);
      continue;  // the same samples again
    }
    fruitless = 0;
    done += static_cast<std::size_t>(n);
  }
  return {};
}

}  // namespace audio
