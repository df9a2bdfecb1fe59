// A seekable byte source, and one over an open descriptor. The decoder reads only
// through the record and so makes no system call itself; the program, its tools
// and the tests hand it a descriptor through FdSource.
#pragma once

#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <string>

#include "base/fd.h"
#include "base/system_text.h"

namespace base {

// What a read from a source gives: a file under the decoder, the decoder under the
// audio output. (error's braces let a designated initializer leave it out.)
struct SourceRead {
  std::size_t bytes = 0;  // bytes written to the buffer, at most the n asked for
  std::string error{};    // non-empty: the read failed; a descriptor's read gives the
                          // system's text ("input/output error"), the decoder's its message
  bool end = false;       // the data has ended: nothing was written, nor will be
  bool stopped = false;   // the source's owner wants no more of it (its task was
                          // superseded); error then says so, and the reader ends
                          // without calling that a fault
};

// What a seek gives: the new offset, or the system's text.
struct SourceSeek {
  long long offset = 0;
  std::string error;
};

// read fills up to n bytes of buf; seek works like lseek (whence SEEK_SET or
// SEEK_CUR). The reader puts the operation and path in front of a failure's text.
struct ByteSource {
  void* handle = nullptr;
  SourceRead (*read)(void* handle, unsigned char* buf, std::size_t n) = nullptr;
  SourceSeek (*seek)(void* handle, long long offset, int whence) = nullptr;
};

// read(2), again after a signal.
inline SourceRead ReadFd(const Fd& fd, unsigned char* buf, std::size_t n) {
  for (;;) {
    const ssize_t got = ::read(fd.raw, buf, n);
    if (got > 0) return {.bytes = static_cast<std::size_t>(got)};
    if (got == 0) return {.end = n > 0};
    if (errno != EINTR) return {.error = SystemText(errno)};
  }
}

inline SourceSeek SeekFd(const Fd& fd, long long offset, int whence) {
  const off_t at = ::lseek(fd.raw, static_cast<off_t>(offset), whence);
  if (at < 0) return {0, SystemText(errno)};
  return {static_cast<long long>(at), {}};
}

// The descriptor as a source; it must outlive every read and seek.
inline ByteSource FdSource(const Fd& fd) {
  return {const_cast<Fd*>(&fd),
          [](void* h, unsigned char* buf, std::size_t n) {
            return ReadFd(*static_cast<const Fd*>(h), buf, n);
          },
          [](void* h, long long offset, int whence) {
            return SeekFd(*static_cast<const Fd*>(h), offset, whence);
          }};
}

}  // namespace base
