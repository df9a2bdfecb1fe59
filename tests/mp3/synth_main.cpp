// mp3synth KIND FRAMES OUT: writes a synthetic stream (see bitstream_writer.h).
#include <cstdio>
#include <cstdlib>
#include <fstream>

#include "tests/mp3/bitstream_writer.h"

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: mp3synth KIND FRAMES OUT\n");
    return 2;
  }
  std::ofstream(argv[3], std::ios::binary) << mp3test::SynthStream(argv[1], std::atoi(argv[2]));
  return 0;
}
