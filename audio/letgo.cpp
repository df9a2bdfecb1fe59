#include "audio/letgo.h"

#include <dirent.h>
#include <sys/socket.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdlib>

namespace audio {

namespace {

bool IsSocket(int fd, ino_t* inode) {
  struct stat st {};
  if (fstat(fd, &st) != 0 || !S_ISSOCK(st.st_mode)) return false;
  *inode = st.st_ino;
  return true;
}

}  // namespace

std::vector<Socket> Sockets() {
  std::vector<Socket> found;
  DIR* d = opendir("/proc/self/fd");
  if (!d) return found;  // without /proc nothing is let go; the watch still bounds the call
  int own = dirfd(d);
  while (dirent* e = readdir(d)) {
    char* end = nullptr;
    long fd = std::strtol(e->d_name, &end, 10);
    if (end == e->d_name || *end != '\0' || fd == own) continue;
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
    if (IsSocket(s.fd, &inode) && inode == s.inode) shutdown(s.fd, SHUT_RDWR);
  }
}

}  // namespace audio
