// Byte sources and whole-stream decoding for the decoder tests.
#pragma once
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "base/byte_source.h"
#include "base/fd.h"
#include "base/system_text.h"
#include "mp3/decoder.h"

namespace testsupport {

// An open file as the decoder's source.
struct FileSource {
  base::Fd fd;
  explicit FileSource(const std::string& path) : fd(::open(path.c_str(), O_RDONLY)) {}
  mp3::ByteSource Source() { return base::FdSource(fd); }
};

// Bytes in memory; reads that start at or beyond failAt fail with EIO, and reads
// before it stop short of it. With seekFails every seek fails, as on a pipe.
struct MemorySource {
  std::string data;
  size_t pos = 0;
  long long failAt = -1;
  bool seekFails = false;
  mp3::ByteSource Source() {
    return {this,
            [](void* h, unsigned char* buf, std::size_t n) -> mp3::SourceRead {
              auto* m = static_cast<MemorySource*>(h);
              size_t end = m->data.size();
              if (m->failAt >= 0) {
                if (m->pos >= static_cast<size_t>(m->failAt))
                  return {.error = base::SystemText(EIO)};
                end = std::min(end, static_cast<size_t>(m->failAt));
              }
              const size_t k = m->pos >= end ? 0 : std::min(n, end - m->pos);
              if (k > 0) std::memcpy(buf, m->data.data() + m->pos, k);
              m->pos += k;
              return {.bytes = k, .end = k == 0 && n > 0};
            },
            [](void* h, long long off, int whence) -> mp3::SourceSeek {
              auto* m = static_cast<MemorySource*>(h);
              if (m->seekFails) return {0, base::SystemText(ESPIPE)};
              const long long from = whence == SEEK_CUR ? static_cast<long long>(m->pos) : 0;
              if (from + off < 0) return {0, base::SystemText(EINVAL)};
              m->pos = static_cast<size_t>(from + off);
              return {from + off, {}};
            }};
  }
};

inline std::string ReadFile(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  std::stringstream s;
  s << f.rdbuf();
  return s.str();
}

// Decodes the whole stream as 16-bit samples (reads of chunk bytes each).
inline std::vector<int16_t> DecodeS16(mp3::Decoder& d, size_t chunk = 4096,
                                      std::string* error = nullptr) {
  std::vector<int16_t> out;
  std::vector<unsigned char> buf(chunk);
  for (;;) {
    const mp3::SourceRead r = mp3::Read(d, buf.data(), buf.size());
    if (!r.error.empty()) {
      if (error) *error = r.error;
      break;
    }
    if (r.end) break;
    for (size_t i = 0; i + 1 < r.bytes; i += 2)
      out.push_back(static_cast<int16_t>(buf[i] | buf[i + 1] << 8));
  }
  return out;
}

inline std::vector<float> DecodeFloat(mp3::Decoder& d) {
  std::vector<float> out;
  std::vector<float> buf(4096);
  for (;;) {
    const mp3::FloatRead r = mp3::ReadFloat(d, buf.data(), buf.size());
    if (r.end || !r.error.empty()) break;
    out.insert(out.end(), buf.begin(), buf.begin() + static_cast<long>(r.floats));
  }
  return out;
}

}  // namespace testsupport
