// Opening a file by its path, as every layer that reads files does it: the
// descriptor owned, the failure in the system's words with the path in front.
#pragma once

#include <fcntl.h>

#include <cerrno>
#include <string>

#include "base/fd.h"
#include "base/system_text.h"

namespace base {

struct OpenedPath {
  Fd fd;              // open on success
  std::string error;  // "open <path>: <text>" otherwise
};

// open(2), close-on-exec, on a path that may hold a NUL byte: such a path is
// refused with EINVAL's text rather than cut short at the NUL.
inline OpenedPath OpenPath(const std::string& path, int flags) {
  OpenedPath r;
  if (path.find('\0') != std::string::npos) {
    r.error = "open " + path + ": " + SystemText(EINVAL);
    return r;
  }
  r.fd = Fd(::open(path.c_str(), flags | O_CLOEXEC));
  // errno is read before the message's first allocation can touch it.
  if (int err = errno; !r.fd.IsOpen()) r.error = "open " + path + ": " + SystemText(err);
  return r;
}

}  // namespace base
