// mp3decode [-r] [-f] FILE: decodes FILE to standard output as s16le stereo
// (-f: float32le, before rounding). -r prints the sample rate on standard error.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "base/byte_source.h"
#include "base/fd.h"
#include "mp3/decoder.h"

namespace {
// All n bytes to standard output; false once it takes no more.
bool WriteToStdout(const void* data, std::size_t n) {
  const char* p = static_cast<const char*>(data);
  while (n > 0) {
    // A pipe may take fewer than n bytes, so the loop moves on by what was taken and offers the
    // rest.
    const ssize_t put = ::write(1, p, n);
    // A signal came before any byte was taken, so the same write is tried again.
    if (put < 0 && errno == EINTR) continue;
    // Zero counts as failure too, or the loop could spin without progress.
    if (put <= 0) return false;
    p += put;
    n -= static_cast<std::size_t>(put);
  }
  return true;
}
}  // namespace

int main(int argc, char** argv) {
  bool rate = false;
  bool asFloat = false;
  const char* path = nullptr;
  // Whatever is not a known option becomes the path, and the last one wins.
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "-r")
      rate = true;
    else if (a == "-f")
      asFloat = true;
    else
      path = argv[i];
  }
  if (path == nullptr) {
    std::fprintf(stderr, "usage: mp3decode [-r] [-f] FILE\n");
    return 2;
  }
  base::Fd fd(::open(path, O_RDONLY));
  if (!fd.IsOpen()) {
    std::fprintf(stderr, "open %s: %s\n", path, std::strerror(errno));
    return 1;
  }
  // Declared after fd, c is destroyed before the descriptor's owner.
  mp3::Created c = mp3::Create(base::FdSource(fd), path);
  if (!c.decoder) {
    std::fprintf(stderr, "%s\n", c.error.c_str());
    return 1;
  }
  if (rate) std::fprintf(stderr, "%d\n", mp3::SampleRate(*c.decoder));
  // 65536 bytes hold 16384 stereo frames of s16, or 8192 of float.
  std::vector<unsigned char> buf(1 << 16);
  for (;;) {
    mp3::SourceRead r;
    if (asFloat) {
      mp3::FloatRead f = mp3::ReadFloat(*c.decoder, reinterpret_cast<float*>(buf.data()),
                                        buf.size() / sizeof(float));
      // ReadFloat counts floats, while the shared code below needs bytes: 4096 floats become
      // 16384.
      r = mp3::SourceRead{
          .bytes = f.floats * sizeof(float), .error = std::move(f.error), .end = f.end};
    } else {
      r = mp3::Read(*c.decoder, buf.data(), buf.size());
    }
    // Tested before the end, so a failed decode exits with 1 even if both are set.
    if (!r.error.empty()) {
      std::fprintf(stderr, "%s\n", r.error.c_str());
      return 1;
    }
    if (r.end) break;
    if (!WriteToStdout(buf.data(), r.bytes)) return 1;
  }
  return 0;
}
