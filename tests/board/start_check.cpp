// What the C library's start files would otherwise provide, checked for a program
// linked with toolchain/armv6-start.S: arguments and environment reach main,
// static constructors run before it in order, atexit, at_quick_exit and
// pthread_atfork register, thread-locals are set up in every thread and their
// destructors run at thread exit, static destructors and atexit handlers run at
// exit, main's return value becomes the exit status, exceptions unwind, and
// libgcc_s's division helpers work. Prints one line per step.
#include <pthread.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <string>
#include <thread>

namespace {
int order = 0;
struct Static {
  int at;
  Static() : at(++order) {}
  ~Static() { std::printf("static destructor\n"); }
};
Static first, second;
struct PerThread {
  int value = 7;
  ~PerThread() { std::printf("thread_local destructor %d\n", value); }
};
thread_local PerThread perThread;
}  // namespace

int main(int argc, char** argv) {
  std::printf("argc %d argv[1] %s argv[2] %s env %s\n", argc, argc > 1 ? argv[1] : "-",
              argc > 2 ? argv[2] : "-",
              std::getenv("START_CHECK") ? std::getenv("START_CHECK") : "-");
  std::printf("constructors %d %d\n", first.at, second.at);
  std::atexit([] { std::printf("atexit\n"); });
  std::at_quick_exit([] { std::printf("at_quick_exit\n"); });  // registered, not run
  pthread_atfork([] { std::printf("atfork prepare\n"); }, nullptr, nullptr);
  std::fflush(stdout);
  if (pid_t child = fork(); child == 0)
    _exit(0);
  else
    waitpid(child, nullptr, 0);
  std::thread t([] { perThread.value = 8; });
  t.join();
  std::printf("main thread_local %d\n", perThread.value);
  volatile std::uint64_t big = 0xfedcba9876543210ull, by = 12345;
  volatile std::int64_t neg = -9876543210123ll, nby = 777;
  std::printf("division %llu %lld\n", static_cast<unsigned long long>(big / by),
              static_cast<long long>(neg % nby));
  try {
    throw std::runtime_error("unwound");
  } catch (const std::exception& e) {
    std::printf("exception %s\n", e.what());
  }
  std::fflush(stdout);
  return 3;
}
