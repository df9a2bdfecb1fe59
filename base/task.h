// Detached tasks on POSIX threads. A task that cannot start is a text in the
// system's words, never an exception or an abort: std::thread throws, and a thread
// object left joinable by a failed detach ends the process.
#pragma once

#include <pthread.h>

#include <cerrno>
#include <functional>
#include <memory>
#include <new>
#include <string>
#include <utility>

#include "base/system_text.h"

namespace base {

// Every task's stack. The default (8 MiB of address space each) is what runs out
// first under a memory limit; no task of ours needs more than a few pages.
inline constexpr std::size_t kTaskStack = 1 << 20;

// Starts task on a detached thread of its own. Empty on success, else why not.
inline std::string StartTask(std::function<void()> task) {
  auto* held = new (std::nothrow) std::function<void()>(std::move(task));
  if (held == nullptr) return "start task: " + SystemText(ENOMEM);
  pthread_attr_t attr;
  int rc = pthread_attr_init(&attr);
  if (rc == 0) {
    (void)pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED);
    (void)pthread_attr_setstacksize(&attr, kTaskStack);
    pthread_t id;
    rc = pthread_create(
        &id, &attr,
        [](void* p) -> void* {
          std::unique_ptr<std::function<void()>> f(static_cast<std::function<void()>*>(p));
          (*f)();
          return nullptr;
        },
        held);
    (void)pthread_attr_destroy(&attr);
  }
  if (rc == 0) return {};
  delete held;
  return "start task: " + SystemText(rc);
}

}  // namespace base
