// Frame header: the 32-bit word that starts every frame.
#include "mp3/layer3.h"

namespace mp3 {
namespace {
// Layer III bitrates in kbit/s by bitrate index (0 is free format, 15 is invalid).
constexpr int kBitrateMpeg1[15] = {0,   32,  40,  48,  56,  64,  80, 96,
                                   112, 128, 160, 192, 224, 256, 320};
constexpr int kBitrateLsf[15] = {0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160};
constexpr int kRateMpeg1[3] = {44100, 48000, 32000};
}  // namespace

bool ParseHeader(uint32_t word, Header& h) {
  if ((word >> 21) != 0x7ff) return false;
  int versionField = static_cast<int>((word >> 19) & 3);
  int layerField = static_cast<int>((word >> 17) & 3);
  int bitrateIndex = static_cast<int>((word >> 12) & 15);
  int rateIndex = static_cast<int>((word >> 10) & 3);
  if (versionField == 1 || layerField == 0 || bitrateIndex == 15 || rateIndex == 3) return false;
  h.word = word;
  h.version = versionField == 3 ? 1 : versionField == 2 ? 2 : 25;
  h.layerField = layerField;
  h.crc = ((word >> 16) & 1) == 0;
  h.bitrateIndex = bitrateIndex;
  h.rateIndex = rateIndex;
  h.padding = ((word >> 9) & 1) != 0;
  h.mode = static_cast<int>((word >> 6) & 3);
  h.modeExtension = static_cast<int>((word >> 4) & 3);
  h.channels = h.mode == kMono ? 1 : 2;
  int divisor = h.version == 1 ? 1 : h.version == 2 ? 2 : 4;
  h.sampleRate = kRateMpeg1[rateIndex] / divisor;
  int kbps = h.version == 1 ? kBitrateMpeg1[bitrateIndex] : kBitrateLsf[bitrateIndex];
  // A Layer III frame carries 1152 (MPEG-1) or 576 samples: 144 or 72 bytes per kbit/s.
  int perKbit = h.version == 1 ? 144000 : 72000;
  h.frameBytes = kbps * perKbit / h.sampleRate + (h.padding ? 1 : 0);
  return true;
}

}  // namespace mp3
