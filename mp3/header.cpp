// Frame header: the 32-bit word that starts every frame.
#include "mp3/layer3.h"

namespace mp3 {
namespace {
// Bitrates in kbit/s by bitrate index (0 is free format, 15 is forbidden): MPEG-1
// Layers I, II and III, then the lower sampling frequencies' Layer I and their
// Layers II and III.
constexpr int kBitrate[5][15] = {
    {0, 32, 64, 96, 128, 160, 192, 224, 256, 288, 320, 352, 384, 416, 448},
    {0, 32, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, 384},
    {0, 32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320},
    {0, 32, 48, 56, 64, 80, 96, 112, 128, 144, 160, 176, 192, 224, 256},
    {0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160},
};
constexpr int kRateMpeg1[3] = {44100, 48000, 32000};
}  // namespace

bool ParseHeader(std::uint32_t word, Header& h) {
  if ((word >> 21) != 0x7ff) return false;
  int versionField = static_cast<int>((word >> 19) & 3);
  int layerField = static_cast<int>((word >> 17) & 3);
  int bitrateIndex = static_cast<int>((word >> 12) & 15);
  int rateIndex = static_cast<int>((word >> 10) & 3);
  // Emphasis is not among them: the decoder does not apply it, so a reserved
  // value there is no reason to lose the frame.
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
  const int layer = 4 - layerField;
  const int table = h.version == 1 ? layer - 1 : layer == 1 ? 3 : 4;
  const int bitrate = kBitrate[table][bitrateIndex] * 1000;
  const int pad = h.padding ? 1 : 0;
  // Samples per frame: 384 in Layer I (in slots of 4 bytes), 1152 in Layer II and
  // in MPEG-1 Layer III, 576 in Layer III at the lower sampling frequencies.
  if (layer == 1)
    h.frameBytes = (12 * bitrate / h.sampleRate + pad) * 4;
  else if (layer == 3 && h.version != 1)
    h.frameBytes = 72 * bitrate / h.sampleRate + pad;
  else
    h.frameBytes = 144 * bitrate / h.sampleRate + pad;
  return true;
}

}  // namespace mp3
