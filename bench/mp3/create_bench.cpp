// mp3_create_bench FILE [RUNS]: the best time of decoder creation on FILE (the
// file stays in the page cache after the first run), the frames found, the
// frame index's size and the memory the decoder holds besides.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>

#include "mp3/decoder.h"

namespace {
long ReadFd(void* h, unsigned char* buf, std::size_t n) {
  const ssize_t got = ::read(*static_cast<int*>(h), buf, n);
  return got < 0 ? -errno : static_cast<long>(got);
}
long long SeekFd(void* h, long long off, int whence) {
  const off_t got = ::lseek(*static_cast<int*>(h), static_cast<off_t>(off), whence);
  return got < 0 ? -errno : static_cast<long long>(got);
}
}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: mp3_create_bench FILE [RUNS]\n");
    return 2;
  }
  const int runs = argc > 2 ? std::atoi(argv[2]) : 20;
  double best = 1e9;
  size_t frames = 0;
  size_t state = 0;
  for (int i = 0; i < runs; ++i) {
    const int fd = ::open(argv[1], O_RDONLY);
    if (fd < 0) return 1;
    int handle = fd;
    const auto t0 = std::chrono::steady_clock::now();
    mp3::Created c = mp3::Create({&handle, ReadFd, SeekFd}, argv[1]);
    const auto t1 = std::chrono::steady_clock::now();
    ::close(fd);
    if (!c.decoder) {
      std::fprintf(stderr, "%s\n", c.error.c_str());
      return 1;
    }
    frames = c.decoder->frames.size();
    const mp3::Decoder& d = *c.decoder;
    state = sizeof d + d.in.buf.capacity() + sizeof(mp3::FrameState) + d.pcm.capacity() * 4 +
            d.pcm16.capacity();
    best = std::min(best, std::chrono::duration<double, std::milli>(t1 - t0).count());
  }
  std::printf("creation %.2f ms (best of %d), %zu frames, index %zu KB\n", best, runs, frames,
              frames * sizeof(long long) / 1024);
  std::printf("decoder state (input buffer, frame state, PCM of one frame): %zu KB\n",
              state / 1024);
  return 0;
}
