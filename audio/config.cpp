// What the sound configuration says now, and which sound server it needs.
#include "audio/config.h"

#include <alsa/asoundlib.h>
#include <dirent.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <vector>

namespace audio {

namespace {

// One file as stat sees it; a missing one counts too, so that a file made later
// is a change.
struct Seen {
  std::string path;
  bool there = false;
  ino_t ino = 0;
  off_t size = 0;
  long mtime = 0, mtimeNs = 0, ctime = 0, ctimeNs = 0;
  bool operator==(const Seen&) const = default;
};

Seen Look(const std::string& path) {
  Seen s{path};
  struct stat st {};
  if (stat(path.c_str(), &st) != 0) return s;
  s.there = true;
  s.ino = st.st_ino;
  s.size = st.st_size;
  s.mtime = st.st_mtim.tv_sec;
  s.mtimeNs = st.st_mtim.tv_nsec;
  s.ctime = st.st_ctim.tv_sec;
  s.ctimeNs = st.st_ctim.tv_nsec;
  return s;
}

std::string Env(const char* name) {
  const char* v = std::getenv(name);
  return v ? v : "";
}

// The files that ALSA's own alsa.conf loads, and the top files themselves; a folder
// stands for its entries.
std::vector<std::string> ConfigurationFiles() {
  std::vector<std::string> files;
  std::string top = Env("ALSA_CONFIG_PATH");
  if (top.empty()) {
    std::string dir = Env("ALSA_CONFIG_DIR");
    top = (dir.empty() ? "/usr/share/alsa" : dir) + "/alsa.conf";
  }
  for (std::size_t from = 0;;) {
    std::size_t to = top.find(':', from);
    files.push_back(top.substr(from, to - from));
    if (to == std::string::npos) break;
    from = to + 1;
  }
  for (const char* f : {"/var/lib/alsa/conf.d", "/usr/etc/alsa/conf.d", "/etc/alsa/conf.d",
                        "/usr/share/alsa/alsa.conf.d", "/etc/asound.conf", "/usr/etc/asound.conf"})
    files.push_back(f);
  std::string home = Env("HOME");
  if (!home.empty()) files.push_back(home + "/.asoundrc");
  std::string xdg = Env("XDG_CONFIG_HOME");
  if (xdg.empty() && !home.empty()) xdg = home + "/.config";
  if (!xdg.empty()) files.push_back(xdg + "/alsa/asoundrc");
  return files;
}

std::vector<Seen> LookAtFiles() {
  std::vector<Seen> seen;
  for (const std::string& f : ConfigurationFiles()) {
    seen.push_back(Look(f));
    DIR* d = opendir(f.c_str());
    if (!d) continue;
    std::vector<std::string> entries;
    while (dirent* e = readdir(d)) {
      if (e->d_name[0] != '.') entries.push_back(f + "/" + e->d_name);
    }
    closedir(d);
    std::sort(entries.begin(), entries.end());
    for (const std::string& e : entries) seen.push_back(Look(e));
  }
  return seen;
}

// The first answer of look for an entry of def, or of a slave that it names or
// holds, depth first.
std::string Search(snd_config_t* top, snd_config_t* def, const DefinitionLook& look, int depth);

std::string SearchName(snd_config_t* top, const char* pcm, const DefinitionLook& look, int depth) {
  snd_config_t* def = nullptr;
  if (depth > 8 || snd_config_search_definition(top, "pcm", pcm, &def) < 0) return {};
  std::string found = Search(top, def, look, depth + 1);
  snd_config_delete(def);
  return found;
}

std::string Search(snd_config_t* top, snd_config_t* def, const DefinitionLook& look, int depth) {
  if (depth > 8 || snd_config_get_type(def) != SND_CONFIG_TYPE_COMPOUND) return {};
  snd_config_iterator_t i, next;
  snd_config_for_each(i, next, def) {
    snd_config_t* n = snd_config_iterator_entry(i);
    const char* id = nullptr;
    if (snd_config_get_id(n, &id) < 0) continue;
    const std::string key = id;
    const char* text = nullptr;
    std::string found;
    if (key == "slave" || key == "pcm") {
      found = snd_config_get_string(n, &text) >= 0 ? SearchName(top, text, look, depth + 1)
                                                   : Search(top, n, look, depth + 1);
    } else {
      found = look(key, n);
    }
    if (!found.empty()) return found;
  }
  return {};
}

// A server listens on path: a socket there that takes a connection. One left
// behind by a server that was killed refuses it. Never waits: a server that is
// there but busy counts as there.
bool Listens(const std::string& path) {
  struct stat st {};
  if (stat(path.c_str(), &st) != 0) return false;
  if (!S_ISSOCK(st.st_mode)) return true;  // jackd1's folder, or something of its own
  sockaddr_un to{};
  if (path.size() >= sizeof to.sun_path) return true;
  to.sun_family = AF_UNIX;
  path.copy(to.sun_path, path.size());
  int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (fd < 0) return true;
  int rc = connect(fd, reinterpret_cast<const sockaddr*>(&to), sizeof to);
  int err = errno;
  close(fd);
  return rc == 0 || (err != ECONNREFUSED && err != ENOENT);
}

// A jack server process runs, whatever its socket is called.
bool JackRuns() {
  DIR* d = opendir("/proc");
  if (!d) return true;
  bool runs = false;
  while (dirent* e = readdir(d)) {
    if (e->d_name[0] < '0' || e->d_name[0] > '9') continue;
    std::string comm;
    std::getline(std::ifstream(std::string("/proc/") + e->d_name + "/comm"), comm);
    if (comm == "jackd" || comm == "jackdbus") {
      runs = true;
      break;
    }
  }
  closedir(d);
  return runs;
}

}  // namespace

void TakeUpConfiguration() {
  static std::mutex mu;  // taken with no other lock held; never across ALSA's call
  static std::vector<Seen> last;
  static bool looked = false;
  std::vector<Seen> now = LookAtFiles();
  {
    std::lock_guard l(mu);
    if (!looked || now == last) {
      looked = true;
      last = std::move(now);
      return;
    }
    last = std::move(now);
  }
  // What was loaded goes; handles open on it keep their references to it.
  snd_config_update_free_global();
}

std::string SearchDefinitions(const std::string& name, const DefinitionLook& look) {
  snd_config_t* top = nullptr;
  if (snd_config_update_ref(&top) < 0) return {};
  std::string found = SearchName(top, name.c_str(), look, 0);
  snd_config_unref(top);
  return found;
}

std::string ServerOf(const std::string& name) {
  return SearchDefinitions(name, [](const std::string& key, snd_config_t* n) -> std::string {
    const char* type = nullptr;
    if (key != "type" || snd_config_get_string(n, &type) < 0) return {};
    const std::string t = type;
    return t == "jack" || t == "pulse" || t == "pipewire" ? t : "";
  });
}

bool ServerThere(const std::string& server) {
  const std::string uid = std::to_string(getuid());
  std::string runtime = Env("XDG_RUNTIME_DIR");
  if (runtime.empty()) runtime = "/run/user/" + uid;
  if (server == "jack") {
    // The server's request socket (jackd2, then jackd1's folder); the client
    // library reports a missing one on standard error by itself.
    std::string name = Env("JACK_DEFAULT_SERVER");
    if (name.empty()) name = "default";
    return JackRuns() || Listens("/dev/shm/jack_" + name + "_" + uid + "_0") ||
           Listens("/dev/shm/jack-" + uid + "/" + name) || Listens("/tmp/jack-" + uid + "/" + name);
  }
  if (server == "pulse") {
    // It may be started on demand, or live elsewhere: only a failed open says more.
    return !Env("PULSE_SERVER").empty() || Listens(runtime + "/pulse/native") ||
           Listens("/var/run/pulse/native");
  }
  if (server == "pipewire") {
    std::string remote = Env("PIPEWIRE_REMOTE");
    if (remote.empty()) remote = "pipewire-0";
    if (remote.front() == '/') return Listens(remote);
    std::string dir = Env("PIPEWIRE_RUNTIME_DIR");
    if (dir.empty()) dir = runtime;
    return Listens(dir + "/" + remote);
  }
  return true;
}

std::string ServerDown(const std::string& server) {
  return "the sound server (" + server + ") is not running";
}

}  // namespace audio
