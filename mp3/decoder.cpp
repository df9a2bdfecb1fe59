// Placeholder until the decoder lands: every file is refused.
#include "mp3/decoder.h"

namespace mp3 {
void DecoderDeleter::operator()(Decoder* d) const { delete d; }
Created Create(ByteSource, std::string_view) { return {nullptr, "EOF"}; }
int SampleRate(const Decoder& d) { return d.sampleRate; }
ReadResult Read(Decoder&, unsigned char*, std::size_t) { return {0, true, {}}; }
}  // namespace mp3
