// An owned file descriptor: closed when its owner goes, moved but never copied,
// so no path can leak or close a descriptor twice.
#pragma once

#include <unistd.h>

#include <utility>

namespace base {

struct Fd {
  int raw = -1;  // the descriptor for system calls; < 0: holds nothing

  Fd() = default;
  explicit Fd(int f) : raw(f) {}
  Fd(Fd&& o) noexcept : raw(std::exchange(o.raw, -1)) {}
  Fd& operator=(Fd&& o) noexcept {
    if (this != &o) {
      Close();
      raw = std::exchange(o.raw, -1);
    }
    return *this;
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  ~Fd() { Close(); }

  bool IsOpen() const { return raw >= 0; }
  // Closes now rather than when the owner goes; safe to call again.
  void Close() {
    if (raw >= 0) ::close(std::exchange(raw, -1));
  }
};

}  // namespace base
