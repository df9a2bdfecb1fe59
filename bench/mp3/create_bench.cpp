// mp3_create_bench FILE [RUNS]: the best time of decoder creation on FILE (the
// file stays in the page cache after the first run), the stream's length and
// the memory the decoder holds.
#include <chrono>
#include <cstdio>
#include <cstdlib>

#include "mp3/decoder.h"
#include "tests/support/mp3.h"

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: mp3_create_bench FILE [RUNS]\n");
    return 2;
  }
  const int runs = argc > 2 ? std::atoi(argv[2]) : 20;
  double best = 1e9;
  long long length = 0;
  size_t state = 0;
  for (int i = 0; i < runs; ++i) {
    testsupport::FileSource file(argv[1]);
    if (!file.fd.IsOpen()) return 1;
    const auto t0 = std::chrono::steady_clock::now();
    mp3::Created c = mp3::Create(file.Source(), argv[1]);
    const auto t1 = std::chrono::steady_clock::now();
    if (!c.decoder) {
      std::fprintf(stderr, "%s\n", c.error.c_str());
      return 1;
    }
    length = c.decoder->length;
    const mp3::Decoder& d = *c.decoder;
    state = sizeof d + d.in.buf.capacity() + sizeof(mp3::FrameState) + d.pcm.capacity() * 4 +
            d.pcm16.capacity();
    best = std::min(best, std::chrono::duration<double, std::milli>(t1 - t0).count());
  }
  std::printf("creation %.2f ms (best of %d), %lld stereo frames of sound\n", best, runs, length);
  std::printf("decoder state (input buffer, frame state, PCM of one frame): %zu KB\n",
              state / 1024);
  return 0;
}
