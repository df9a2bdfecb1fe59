// Audio output on ALSA: contexts, each with a session on the one sound device, and
// players on byte sources of PCM that mix into them.
#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "base/byte_source.h"

namespace audio {

// A source of PCM in the context's format (interleaved, little-endian), read into
// base's record. A read of no bytes that neither ends nor fails finds the source
// dry for now; it is asked again later. stopped is not looked at.
using base::SourceRead;
using Source = std::function<SourceRead(unsigned char* buf, std::size_t n)>;

struct Context;  // defined in context.h
struct Player;   // defined in voice.h
struct Ready;    // the ready notice

struct NewContextResult {
  std::shared_ptr<Context> context;  // empty after a failure
  std::shared_ptr<Ready> ready;      // given once the device task has opened or given up
  std::string error;                 // non-empty on a failure
};

// Returns at once; the device task runs beside the caller.
NewContextResult NewContext(int sampleRate, int channels, int bytesPerSample);
// Blocks until the notice is given; returns at once ever after. Returns what the
// device task has to report, one log line each: why no device would take the
// samples, that its task could not start, or (without a note sink) that a device
// stopped answering. Empty when all went well.
std::vector<std::string> WaitReady(Ready& ready);

// Where the audio output says, by itself, what happens with no card to report it:
// a sound device that stopped answering. Called with no lock held. Set it once,
// before any context exists; without one such lines wait for the next WaitReady.
using NoteSink = void (*)(const std::string& line);
void SetNoteSink(NoteSink sink);

// A paused player with volume 1.0 and an empty half-second buffer.
std::shared_ptr<Player> NewPlayer(const std::shared_ptr<Context>& context, Source source);
void SetVolume(Player& p, double volume);
double Volume(Player& p);
void Start(Player& p);      // returns at once; fills the buffer, then joins the mixing
bool IsPlaying(Player& p);  // waits for a fill in progress
// Neither reset nor close waits for the device: a context gives its device up in
// its own task.
void Reset(Player& p);         // silent at once, buffer dropped, paused; nothing if closed
std::string Close(Player& p);  // leaves the mixing for good; the source's failure, if any

}  // namespace audio
