// Detached tasks on POSIX threads. A task that cannot start is a text in the
// system's words, never an exception or an abort: std::thread throws, and a thread
// object left joinable by a failed detach ends the process. A task that runs out of
// memory ends with a line that says so, never with the process.
#pragma once

#include <pthread.h>
#include <sys/mman.h>

#include <atomic>
#include <cerrno>
#include <functional>
#include <memory>
#include <new>
#include <string>
#include <utility>

#include "base/system_text.h"

namespace base {

// Every task's stack. The default (8 MiB of address space each) is what runs out
// first under a memory limit. Every unit test passes with 64 KiB (the decoder's
// state lives on the heap); this leaves four times that, and the checkers'
// instrumented frames room as well.
inline constexpr std::size_t kTaskStack = 256 << 10;

// Where a task that ran out of memory says so, as the line "<who>: this program is
// out of memory". Set once, before any task starts; without one nothing is said. The
// sink is handed the name alone and must say the line without allocating: there may
// be no memory left for it.
using OutOfMemorySink = void (*)(const char* who);
inline std::atomic<OutOfMemorySink> outOfMemorySink{nullptr};

// Says through the sink that who ran out of memory.
inline void SayOutOfMemory(const char* who) {
  if (OutOfMemorySink sink = outOfMemorySink.load()) sink(who);
}

// Starts task (any callable) on a detached thread of its own. Empty on success, else
// why not; the task is made here, so that memory that runs out for it is that text
// too. who names the task in a line about memory that ran out while it ran.
template <class F>
std::string StartTask(F&& task, const char* who) {
  struct Held {
    std::function<void()> task;
    const char* who;
  };
  Held* held = nullptr;
  try {
    held = new Held{std::function<void()>(std::forward<F>(task)), who};
  } catch (const std::bad_alloc&) {
    return std::string("start task: ") + kOutOfMemory;
  }
  pthread_attr_t attr;
  int rc = pthread_attr_init(&attr);
  if (rc == 0) {
    (void)pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED);
    (void)pthread_attr_setstacksize(&attr, kTaskStack);
    pthread_t id;
    rc = pthread_create(
        &id, &attr,
        [](void* p) -> void* {
          std::unique_ptr<Held> h(static_cast<Held*>(p));
          try {
            h->task();
          } catch (const std::bad_alloc&) {
            SayOutOfMemory(h->who);
          }
          return nullptr;
        },
        held);
    (void)pthread_attr_destroy(&attr);
  }
  if (rc == 0) return {};
  delete held;
  // EAGAIN is also the answer for a stack that does not fit in the address space:
  // asked again for as much as the stack, its guard and its thread's own data take.
  if (rc == EAGAIN || rc == ENOMEM) {
    constexpr std::size_t kRoom = kTaskStack + (64 << 10);
    void* room = mmap(nullptr, kRoom, PROT_READ | PROT_WRITE,
                      MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    if (room == MAP_FAILED) return std::string("start task: ") + kOutOfMemory;
    munmap(room, kRoom);
  }
  return "start task: " + SystemText(rc);
}

}  // namespace base
