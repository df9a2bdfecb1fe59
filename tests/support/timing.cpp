/*
 * Slows down the process's file reads and paces its sound output. The read defined here sees a
 * call first, asks DelayFor whether the descriptor's file is in the slow table, sleeps, then
 * passes the call on to the next read that dlsym finds. Files are matched by device and inode, so
 * a file must exist when it is registered.
 */
#include "tests/support/timing.h"

#include <dlfcn.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <mutex>
#include <thread>

namespace testsupport {

namespace {

struct Slow {
  dev_t dev = 0;
  ino_t ino = 0;
  std::chrono::milliseconds delay{0};
  bool everyRead = false;
  int reads = 0;
};

std::mutex slowMu;
std::array<Slow, 32> slow;
std::atomic<int> slowCount{0};
std::atomic<Observer> next{nullptr};

using ReadFn = ssize_t (*)(int, void*, size_t);

ReadFn RealRead() {
  static ReadFn real = reinterpret_cast<ReadFn>(dlsym(RTLD_NEXT, "read"));
  return real;
}

std::chrono::milliseconds DelayFor(int fd) {
  if (slowCount.load() == 0) return {};
  struct stat st {};
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) return {};
  // The lock ends with this function, so the caller sleeps without holding it and other threads'
  // reads go on.
  std::lock_guard l(slowMu);
  for (int i = 0; i < slowCount.load(); ++i) {
    if (slow[i].dev == st.st_dev && slow[i].ino == st.st_ino) {
      ++slow[i].reads;
      if (slow[i].everyRead) return slow[i].delay;
      // The offset is taken before the real read moves it: 0 means a read from the beginning.
      return lseek(fd, 0, SEEK_CUR) == 0 ? slow[i].delay : std::chrono::milliseconds{0};
    }
  }
  return {};
}

void Register(const std::string& path, std::chrono::milliseconds delay, bool everyRead) {
  struct stat st {};
  if (stat(path.c_str(), &st) != 0) return;
  std::lock_guard l(slowMu);
  int n = slowCount.load();
  // A full table drops the registration silently. A file registered twice keeps its first entry,
  // as lookups stop there.
  if (n == static_cast<int>(slow.size())) return;
  slow[n] = {st.st_dev, st.st_ino, delay, everyRead, 0};
  slowCount.store(n + 1);
}

}  // namespace

void SlowFile(const std::string& path, std::chrono::milliseconds delay) {
  Register(path, delay, false);
}

void SlowEveryRead(const std::string& path, std::chrono::milliseconds delay) {
  Register(path, delay, true);
}

int Reads(const std::string& path) {
  struct stat st {};
  if (stat(path.c_str(), &st) != 0) return 0;
  std::lock_guard l(slowMu);
  for (int i = 0; i < slowCount.load(); ++i)
    if (slow[i].dev == st.st_dev && slow[i].ino == st.st_ino) return slow[i].reads;
  return 0;
}

void Pace(const float* samples, std::size_t count) {
  // Multiplying before dividing keeps the fraction: 882 samples are 441 frames, so 10000
  // microseconds.
  std::this_thread::sleep_for(std::chrono::microseconds(count / 2 * 1000000 / 44100));
  if (Observer o = next.load()) o(samples, count);
}

void PaceThen(Observer o) {
  next.store(o);
}

}  // namespace testsupport

// Every read of the process comes here first.
extern "C" ssize_t read(int fd, void* buf, size_t n) {
  auto delay = testsupport::DelayFor(fd);
  if (delay.count() > 0) std::this_thread::sleep_for(delay);
  return testsupport::RealRead()(fd, buf, n);
}
