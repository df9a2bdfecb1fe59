// mp3damage KIND IN OUT [N]: writes IN (a stream of whole frames without a tag)
// damaged in one way:
//   junk           3,000 bytes of pseudo-random junk (from seed N) in front
//   false-mpeg25   four bytes that read as an MPEG 2.5 header in front
//   false-mpeg2    four bytes that read as an MPEG-2 header in front
//   false-free     four bytes that read as a free-format header in front
//   id3-too-large  an ID3v2 tag in front whose size says N bytes more than it has
//   zeroed-sync    the first byte of frame N zeroed
//   zeroed-sync-free  the same, and four bytes 100 bytes into that frame that
//                  read as a free-format header of the stream (as audio data may)
//   cut-frame      frame N cut to half its length
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "mp3/layer3.h"

namespace {
// Where each frame starts, hopping from header to header.
std::vector<size_t> Frames(const std::string& s) {
  std::vector<size_t> at;
  for (size_t p = 0; p + 4 <= s.size();) {
    const auto b = [&](size_t i) { return static_cast<uint32_t>(static_cast<uint8_t>(s[p + i])); };
    mp3::Header h;
    if (!mp3::ParseHeader(b(0) << 24 | b(1) << 16 | b(2) << 8 | b(3), h) || h.frameBytes < 5) break;
    at.push_back(p);
    p += static_cast<size_t>(h.frameBytes);
  }
  return at;
}

std::string Word(uint32_t w) {
  std::string s;
  for (int i = 24; i >= 0; i -= 8) s.push_back(static_cast<char>((w >> i) & 0xff));
  return s;
}
}  // namespace

int main(int argc, char** argv) {
  if (argc != 4 && argc != 5) {
    std::fprintf(stderr, "usage: mp3damage KIND IN OUT [N]\n");
    return 2;
  }
  const size_t n = argc == 5 ? std::strtoul(argv[4], nullptr, 10) : 0;
  const std::string kind = argv[1];
  std::stringstream in;
  in << std::ifstream(argv[2], std::ios::binary).rdbuf();
  std::string s = in.str();
  const std::vector<size_t> frames = Frames(s);
  if (frames.size() < n + 2) {
    std::fprintf(stderr, "mp3damage: %s holds too few frames\n", argv[2]);
    return 1;
  }
  if (kind == "junk") {
    std::string junk;
    auto x = static_cast<uint32_t>(n);
    for (int i = 0; i < 3000; ++i) {
      x = x * 1103515245 + 12345;
      junk.push_back(static_cast<char>(x >> 16));
    }
    s = junk + s;
  } else if (kind == "false-mpeg25") {
    s = Word(0xffe39064) + s;
  } else if (kind == "false-mpeg2") {
    s = Word(0xfff39064) + s;
  } else if (kind == "false-free") {
    s = Word(0xfffb0064) + s;
  } else if (kind == "id3-too-large") {
    const int body = 300;
    const int told = body + static_cast<int>(n);
    s = std::string("ID3\3\0\0", 6) + static_cast<char>(told >> 21 & 0x7f) +
        static_cast<char>(told >> 14 & 0x7f) + static_cast<char>(told >> 7 & 0x7f) +
        static_cast<char>(told & 0x7f) + std::string(body, '\0') + s;
  } else if (kind == "zeroed-sync" || kind == "zeroed-sync-free") {
    s[frames[n]] = '\0';
    if (kind == "zeroed-sync-free") s.replace(frames[n] + 100, 4, Word(0xfffa0315));
  } else if (kind == "cut-frame") {
    const size_t half = (frames[n + 1] - frames[n]) / 2;
    s.erase(frames[n] + half, frames[n + 1] - frames[n] - half);
  } else {
    std::fprintf(stderr, "mp3damage: unknown kind %s\n", kind.c_str());
    return 2;
  }
  std::ofstream(argv[3], std::ios::binary) << s;
  return 0;
}
