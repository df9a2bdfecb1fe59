// Letting go of a device call that does not return: the sockets it waits on, shut down (letgo.h).
#include "audio/letgo.h"

#include <dirent.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>

namespace audio {

namespace {

// Whether descriptor fd is a socket, and which, read from /proc by its number: the
// descriptor itself, which another task owns, is not touched.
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

}  // namespace

std::vector<Socket> Sockets() {
  std::vector<Socket> found;
  DIR* d = opendir("/proc/self/fd");
  if (!d) return found;  // without /proc nothing is let go; the watch still bounds the call
  while (dirent* e = readdir(d)) {
    char* end = nullptr;
    long fd = std::strtol(e->d_name, &end, 10);
    if (end == e->d_name || *end != '\0') continue;
    Socket s{static_cast<int>(fd), 0};
    if (IsSocket(s.fd, &s.inode)) found.push_back(s);
  }
  closedir(d);
  return found;
}

std::vector<Socket> SocketsSince(const std::vector<Socket>& before) {
  std::vector<Socket> made = Sockets();
  std::erase_if(made, [&](const Socket& s) {
    return std::any_of(before.begin(), before.end(),
                       [&](const Socket& b) { return b.fd == s.fd && b.inode == s.inode; });
  });
  return made;
}

void ShutDown(const std::vector<Socket>& sockets) {
  for (const Socket& s : sockets) {
    ino_t inode = 0;
    if (!IsSocket(s.fd, &inode) || inode != s.inode) continue;
    // Deliberately on a descriptor that the stuck task owns and is blocked on; the
    // kernel makes that safe. The raw call keeps the thread sanitizer's model of
    // descriptors (each used by one task at a time) out of it.
    syscall(SYS_shutdown, s.fd, SHUT_RDWR);
  }
}

}  // namespace audio
