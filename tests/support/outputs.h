// What the code under a check writes to standard output and error, kept in
// memory files. Shared by the fuzz targets and the unit tests that replay their
// cases; cheap enough to set up for every fuzz input.
#pragma once

#include <sys/mman.h>
#include <unistd.h>

#include <string>

#include "base/fd.h"
#include "tests/support/capture.h"  // Messages: the log lines without their time stamps

namespace testsupport {

// While it lives, fds 1 and 2 go to memory files of their own (each made once,
// emptied for every capture). A closed fd (libFuzzer's -close_fd_mask) is closed
// again afterwards.
struct Outputs {
  base::Fd saved[2];  // what fds 1 and 2 were before
  explicit Outputs() {
    for (int fd = 1; fd <= 2; ++fd) {
      int file = File(fd);
      (void)ftruncate(file, 0);
      // The offset is shared with the dup and is not reset by the truncate.
      lseek(file, 0, SEEK_SET);
      saved[fd - 1] = base::Fd{dup(fd)};
      dup2(file, fd);
    }
  }
  ~Outputs() {
    for (int fd = 1; fd <= 2; ++fd) {
      if (saved[fd - 1].IsOpen())
        dup2(saved[fd - 1].raw, fd);
      else
        close(fd);
    }
  }
  Outputs(const Outputs&) = delete;
  Outputs& operator=(const Outputs&) = delete;

  static std::string Text(int fd) {
    int file = File(fd);
    std::string s;
    char buf[4096];
    for (off_t at = 0;;) {
      ssize_t n = pread(file, buf, sizeof buf, at);
      if (n <= 0) break;
      s.append(buf, static_cast<std::size_t>(n));
      at += n;
    }
    return s;
  }

  // The memory file that stands in for fd.
  static int File(int fd) {
    static int files[2] = {memfd_create("fuzz-stdout", MFD_CLOEXEC),
                           memfd_create("fuzz-stderr", MFD_CLOEXEC)};
    return files[fd - 1];
  }
};

}  // namespace testsupport
