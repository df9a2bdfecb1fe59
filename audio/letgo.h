// Letting go of a device call that does not return. A sound server's PCM (a
// PipeWire or PulseAudio plugin, ALSA's shm) talks to its server over a socket;
// a call that waits for a server that died or hangs returns once that socket is
// shut down. The session notes the sockets an open made and hands them here when
// its watch finds a call stuck.
#pragma once

#include <sys/types.h>

#include <vector>

namespace audio {

struct Socket {
  int fd = -1;
  ino_t inode = 0;  // tells the socket from a later one under the same number
};

// The process's open sockets now.
std::vector<Socket> Sockets();

// The sockets open now that were not in before: those an open made meanwhile.
std::vector<Socket> SocketsSince(const std::vector<Socket>& before);

// Shuts each socket down both ways, where its number still names the same socket:
// a call blocked on its peer returns. The descriptors stay open for their owner to close.
void ShutDown(const std::vector<Socket>& sockets);

}  // namespace audio
