#pragma once
#include "mp3/mp3.h"

namespace mp3 {
struct Decoder {
  ByteSource source;
  int sampleRate = 0;
};
}  // namespace mp3
