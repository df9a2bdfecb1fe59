// bench_pace FIFO BYTES_PER_SECOND CHUNK: the far end of a sound device paced to
// real time. Opens FIFO for reading and takes CHUNK bytes at a time, each at the
// moment a device playing BYTES_PER_SECOND would have used them; when the writer
// closes it, waits for the next (a player may open the device more than once),
// until it is stopped by a signal. What it takes is thrown away. ALSA's file plugin writing into
// the FIFO then blocks as a full device buffer would. A process of its own, so that its wakeups and
// processor time count for no program under measurement.
#include <fcntl.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <vector>

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: bench_pace FIFO BYTES_PER_SECOND CHUNK\n");
    return 2;
  }
  const double rate = std::atof(argv[2]);
  const long chunk = std::atol(argv[3]);
  if (rate <= 0 || chunk <= 0) return 2;
  int fd = ::open(argv[1], O_RDONLY);
  if (fd < 0) {
    std::perror(argv[1]);
    return 1;
  }
  std::vector<char> buf(static_cast<std::size_t>(chunk));
  timespec due{};
  clock_gettime(CLOCK_MONOTONIC, &due);
  const long step = static_cast<long>(1e9 * static_cast<double>(chunk) / rate);
  for (;;) {
    // One chunk is taken whole, then nothing until its play time is over.
    long got = 0;
    while (got < chunk) {
      const ssize_t n = ::read(fd, buf.data() + got, static_cast<std::size_t>(chunk - got));
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) return 1;
      if (n == 0) {  // the writer went: a new device buffer for the next
        ::close(fd);
        if ((fd = ::open(argv[1], O_RDONLY)) < 0) return 1;
        clock_gettime(CLOCK_MONOTONIC, &due);
        continue;
      }
      got += n;
    }
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    // A writer that fell behind finds the device run dry, not a device that catches up.
    if (now.tv_sec > due.tv_sec + 1) due = now;
    due.tv_nsec += step;
    while (due.tv_nsec >= 1000000000L) due.tv_nsec -= 1000000000L, ++due.tv_sec;
    while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &due, nullptr) == EINTR) {
    }
  }
}
