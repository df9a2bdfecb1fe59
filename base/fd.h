// An owned file descriptor: closed when its owner goes, moved but never copied,
// so no path can leak or close a descriptor twice.
#pragma once

#include <unistd.h>

#include <utility>

namespace base {

struct Fd {
  int fd = -1;  // < 0: holds nothing

  Fd() = default;
  explicit Fd(int f) : fd(f) {}
  Fd(Fd&& o) noexcept : fd(std::exchange(o.fd, -1)) {}
  Fd& operator=(Fd&& o) noexcept {
    if (this != &o) {
      Close();
      fd = std::exchange(o.fd, -1);
    }
    return *this;
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  ~Fd() { Close(); }

  bool Open() const { return fd >= 0; }
  // Closes now rather than when the owner goes; safe to call again.
  void Close() {
    if (fd >= 0) ::close(std::exchange(fd, -1));
  }
};

}  // namespace base
