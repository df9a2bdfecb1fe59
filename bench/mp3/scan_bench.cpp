// mp3_scan_bench FILE [MB] [DIR]: the cost per byte of decoder creation on junk
// against frames. Writes files of MB megabytes (1024 by default) into DIR (/tmp
// by default), each but the last the first frame of FILE followed by: zeros;
// random bytes; 0xff bytes; sync words whose fields hold reserved values (each
// kind in turn, so every byte pair passes the sync test); free-format headers of
// every other stream, each stream's 4 KiB apart and 0xff bytes between them
// (each such header makes the decoder look 4 KiB ahead for the next of its
// stream); and last FILE repeated. Prints the best of three creations of each,
// in seconds and nanoseconds per byte, and their ratios to random bytes and to
// frames. All files are read once before timing, so all come from the page
// cache.
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include "mp3/decoder.h"
#include "tests/support/mp3.h"

namespace {
// Writes all n bytes at p to fd; false if the file takes no more.
bool WriteBytes(int fd, const unsigned char* p, size_t n) {
  while (n > 0) {
    const ssize_t put = ::write(fd, p, n);
    if (put <= 0) return false;
    p += put;
    n -= static_cast<size_t>(put);
  }
  return true;
}

// Writes head, then body again and again (cut at the end) up to size bytes.
bool Make(const std::string& path, const std::vector<unsigned char>& head,
          const std::vector<unsigned char>& body, long long size) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  if (fd < 0) return false;
  bool ok = WriteBytes(fd, head.data(), head.size());
  for (long long left = size - static_cast<long long>(head.size()); ok && left > 0;) {
    const size_t n =
        static_cast<size_t>(std::min<long long>(left, static_cast<long long>(body.size())));
    ok = WriteBytes(fd, body.data(), n);
    left -= static_cast<long long>(n);
  }
  return ::close(fd) == 0 && ok;
}

// The best of three creations on path, in seconds (-1 if it cannot be opened);
// what creation gave goes to outcome: the frames found, or its message.
double Time(const std::string& path, std::string* outcome) {
  double best = 1e30;
  for (int run = 0; run < 4; ++run) {  // the first run fills the page cache
    testsupport::FileSource file(path);
    if (!file.fd.IsOpen()) return -1;
    const auto t0 = std::chrono::steady_clock::now();
    mp3::Created c = mp3::Create(file.Source(), path);
    const auto t1 = std::chrono::steady_clock::now();
    *outcome = c.decoder ? std::to_string(c.decoder->length) + " stereo frames of sound"
                         : "\"" + c.error + "\"";
    if (run > 0) best = std::min(best, std::chrono::duration<double>(t1 - t0).count());
  }
  return best;
}
}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: mp3_scan_bench FILE [MB] [DIR]\n");
    return 2;
  }
  const long long size = (argc > 2 ? std::atoll(argv[2]) : 1024) * 1024 * 1024;
  const std::string dir = argc > 3 ? argv[3] : "/tmp";
  std::vector<unsigned char> file;
  if (FILE* f = std::fopen(argv[1], "rb")) {
    unsigned char buf[65536];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) file.insert(file.end(), buf, buf + n);
    std::fclose(f);
  }
  mp3::Header h;
  if (file.size() < 4 ||
      !mp3::ParseHeader(
          static_cast<uint32_t>(file[0]) << 24 | file[1] << 16 | file[2] << 8 | file[3], h) ||
      h.frameBytes <= 4 || static_cast<size_t>(h.frameBytes) > file.size()) {
    std::fprintf(stderr, "%s must begin with a frame of fixed length\n", argv[1]);
    return 1;
  }
  const std::vector<unsigned char> frame(file.begin(), file.begin() + h.frameBytes);
  const std::vector<unsigned char> zeros(1 << 20, 0);
  // Free-format headers of the 27 streams (version, layer, sample rate) but
  // FILE's, 152 bytes apart in a block of 4104 bytes; the byte behind each
  // header is 0 so that no word across it parses, every other byte is 0xff.
  std::vector<unsigned char> freeHeaders(4104, 0xff);
  size_t placed = 0;
  for (int version : {3, 2, 0})
    for (int layer : {1, 2, 3})
      for (int rate : {0, 1, 2}) {
        const unsigned char b1 = static_cast<unsigned char>(0xe1 | version << 3 | layer << 1);
        if ((b1 & 0x1e) == (frame[1] & 0x1e) && rate == (frame[2] >> 2 & 3)) continue;
        unsigned char* p = freeHeaders.data() + placed++ * 152;
        p[0] = 0xff, p[1] = b1, p[2] = static_cast<unsigned char>(rate << 2), p[3] = 0, p[4] = 0;
      }
  std::vector<unsigned char> random(1 << 20);
  std::mt19937 gen(1);
  for (unsigned char& b : random) b = static_cast<unsigned char>(gen());
  const std::vector<unsigned char> ones(1 << 20, 0xff);
  // Each a header word but for one reserved field: version, layer, bitrate
  // index 15, sample rate index 3.
  const std::vector<unsigned char> reserved = {0xff, 0xeb, 0x90, 0x64, 0xff, 0xf9, 0x90, 0x64,
                                               0xff, 0xfb, 0xf0, 0x64, 0xff, 0xfb, 0x9c, 0x64};
  struct Case {
    const char* what;
    std::vector<unsigned char> head, body;
  };
  Case cases[] = {
      {"one frame, then zeros", frame, zeros},
      {"one frame, then random bytes", frame, random},
      {"one frame, then 0xff bytes", frame, ones},
      {"one frame, then sync words with reserved fields", frame, reserved},
      {"one frame, then free-format headers of other streams", frame, freeHeaders},
      {"frames", {}, file},
  };
  const std::string path = dir + "/mp3-scan.mp3";
  double seconds[std::size(cases)];
  std::string outcome[std::size(cases)];
  for (size_t k = 0; k < std::size(cases); ++k) {
    const Case& c = cases[k];
    if (!Make(path, c.head, c.body, size)) {
      std::fprintf(stderr, "cannot write %s\n", path.c_str());
      return 1;
    }
    seconds[k] = Time(path, &outcome[k]);
    ::unlink(path.c_str());
    if (seconds[k] < 0) return 1;
  }
  const double mb = static_cast<double>(size) / (1024 * 1024);
  const double randomCost = seconds[1], framesCost = seconds[std::size(cases) - 1];
  std::printf(
      "creation on %.0f MB, best of 3 (page cache); cost per byte against random bytes "
      "and against frames:\n",
      mb);
  for (size_t k = 0; k < std::size(cases); ++k)
    std::printf("  %-54s %7.3f s %6.2f ns/byte %6.2fx %6.2fx (%s)\n", cases[k].what, seconds[k],
                seconds[k] * 1e9 / static_cast<double>(size), seconds[k] / randomCost,
                seconds[k] / framesCost, outcome[k].c_str());
  return 0;
}
