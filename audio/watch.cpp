// The watch (watch.h). socket and socketpair are this program's own, in front of
// the C library's, so that the sockets a device task makes in an open are known by
// the task that made them: /proc lists a process's descriptors, not who opened
// them, and it takes a descriptor to read the list.
#include "audio/watch.h"

#include <dlfcn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "audio/registry.h"
#include "audio/session.h"

namespace audio {

namespace {

using Clock = std::chrono::steady_clock;

// ---- Finding a stuck call ----

struct Stuck {
  std::string call;    // the ALSA function that does not return
  std::string device;  // the candidate it was called on
  std::uint64_t session = 0;
  std::string line;  // what the box says of it
};

// Under c.mu: the call in flight, if it has been for kStuck.
std::optional<Stuck> FindStuck(const Context& c) {
  // The name before the time: Watched stores them the other way round, so an old
  // time read after the name is that call's (the next call's would be new), and a
  // call that returns meanwhile does not make the next one look stuck.
  const char* call = c.call.load();
  std::int64_t since = c.callSince.load();
  if (since == 0 || NowNs() - since < std::chrono::nanoseconds(kStuck).count()) {
    return std::nullopt;
  }
  Stuck s{call, c.device, c.session, {}};
  s.line = s.call == "snd_pcm_writei" || s.call == "snd_pcm_drain"
               ? "audio: sound device " + s.device + " stopped taking samples"
               : "audio: sound device " + s.device + " does not return from " + s.call;
  return s;
}

// ---- The sockets a call holds ----

thread_local SocketRecord* recording = nullptr;

void Record(SocketRecord* into) {
  if (into) {
    std::lock_guard l(into->mu);
    into->sockets.clear();
  }
  recording = into;
}

// Whether descriptor fd is a socket, and which, read from /proc by its number: the
// descriptor itself, which another task owns, is not touched, and no descriptor is
// needed.
bool IsSocket(int fd, ino_t* inode) {
  std::string link = "/proc/self/fd/" + std::to_string(fd);
  char target[64];
  ssize_t n = readlink(link.c_str(), target, sizeof target - 1);
  if (n <= 0) return false;
  target[n] = '\0';
  constexpr char kPrefix[] = "socket:[";
  if (std::strncmp(target, kPrefix, sizeof kPrefix - 1) != 0) return false;
  *inode = static_cast<ino_t>(std::strtoull(target + sizeof kPrefix - 1, nullptr, 10));
  return true;
}

// Shuts each socket down both ways, where its number still names the same socket:
// a call blocked on its peer returns. The descriptors stay open for their owner.
void ShutDown(SocketRecord& record) {
  std::lock_guard l(record.mu);
  for (const Socket& s : record.sockets) {
    ino_t inode = 0;
    if (!IsSocket(s.fd, &inode) || inode != s.inode) continue;
    // Deliberately on a descriptor that the stuck task owns and is blocked on; the
    // kernel makes that safe. The raw call keeps the thread sanitizer's model of
    // descriptors (each used by one task at a time) out of it.
    syscall(SYS_shutdown, s.fd, SHUT_RDWR);
  }
}

// fd was just made by the calling thread.
void MadeSocket(int fd) {
  SocketRecord* r = recording;
  if (!r || fd < 0) return;
  int err = errno;
  struct stat st {};
  if (fstat(fd, &st) == 0) {
    std::lock_guard l(r->mu);
    r->sockets.push_back({fd, st.st_ino});
  }
  errno = err;
}

}  // namespace

std::int64_t NowNs() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now().time_since_epoch())
      .count();
}

Clock::time_point NextLook(const Context& c) {
  std::int64_t since = c.callSince.load();
  if (since == 0) return Clock::now() + kStuck;
  return Clock::time_point(std::chrono::nanoseconds(since)) + kStuck + std::chrono::milliseconds(1);
}

void RecordOpen(Context& c) {
  Record(&c.sockets);
}

void HoldSockets(Context& c, snd_pcm_t* pcm) {
  Record(nullptr);
  int n = snd_pcm_poll_descriptors_count(pcm);
  if (n <= 0) return;
  std::vector<pollfd> fds(static_cast<std::size_t>(n));
  n = snd_pcm_poll_descriptors(pcm, fds.data(), static_cast<unsigned>(n));
  std::lock_guard l(c.sockets.mu);
  for (int i = 0; i < n; ++i) {
    Socket s{fds[static_cast<std::size_t>(i)].fd, 0};
    bool known = std::any_of(c.sockets.sockets.begin(), c.sockets.sockets.end(),
                             [&](const Socket& k) { return k.fd == s.fd; });
    if (!known && IsSocket(s.fd, &s.inode)) c.sockets.sockets.push_back(s);
  }
}

void HoldNoSockets(Context& c) {
  Record(nullptr);
  std::lock_guard l(c.sockets.mu);
  c.sockets.sockets.clear();
}

void Watch(const std::shared_ptr<Context>& c, std::unique_lock<std::mutex>& l) {
  if (!Active(c->state)) return;
  std::optional<Stuck> stuck = FindStuck(*c);
  if (!stuck) return;
  // A song that stops mid-way waits for its device to come back; while it tries it
  // again, a try that gets stuck is one more try, and nothing more is said.
  const bool trying = c->backBy != 0;
  if (Wanted(*c) && (trying || stuck->call == "snd_pcm_writei")) {
    if (!trying) c->backBy = NowNs() + std::chrono::nanoseconds(kComeBack).count();
    Move(*c, Event::Lost);
  } else {
    Move(*c, Event::Failed);
  }
  // Marked stuck before the call is let go: it may return as soon as its sockets
  // are shut down, and its task takes the mark away again (after c->mu, held here).
  MarkStuck(c, stuck->session, stuck->device);
  ShutDown(c->sockets);
  c->deviceCv.notify_all();
  l.unlock();
  if (!trying) Say(stuck->line);
  GiveReady(*c, {});
  l.lock();
}

}  // namespace audio

// In front of the C library's: a socket made by a task that records is noted.
extern "C" int socket(int domain, int type, int protocol) {
  using Fn = int (*)(int, int, int);
  static auto next = reinterpret_cast<Fn>(dlsym(RTLD_NEXT, "socket"));
  int fd = next ? next(domain, type, protocol)
                : static_cast<int>(syscall(SYS_socket, domain, type, protocol));
  audio::MadeSocket(fd);
  return fd;
}

extern "C" int socketpair(int domain, int type, int protocol, int sv[2]) {
  using Fn = int (*)(int, int, int, int*);
  static auto next = reinterpret_cast<Fn>(dlsym(RTLD_NEXT, "socketpair"));
  int rc = next ? next(domain, type, protocol, sv)
                : static_cast<int>(syscall(SYS_socketpair, domain, type, protocol, sv));
  if (rc == 0) {
    audio::MadeSocket(sv[0]);
    audio::MadeSocket(sv[1]);
  }
  return rc;
}
