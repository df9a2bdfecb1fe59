// The player record and its mixing state.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "audio/audio.h"
#include "audio/context.h"

namespace audio {

// The part of a player that the context's tasks reach: its source and its buffer.
struct Voice {
  std::mutex srcMu;  // held across every read of source; close takes it so no read follows
  Source source;     // cleared by close

  // Under the context's mu:
  std::condition_variable filled;   // a fill has finished
  std::vector<unsigned char> ring;  // the half-second buffer
  std::size_t head = 0, size = 0;   // head is always at a whole frame
  double volume = 1.0;
  bool filling = false;  // a filling task runs; the player's operations wait for it
  bool playing = false;  // joined the mixing; is playing
  bool ended = false;    // the source reported its end
  bool closed = false;
  bool refilling = false;  // the mixer task is reading for it
  bool dry = false;        // its last read gave nothing: read again after the next period
  std::uint64_t gen = 0;   // bumped by reset: a read in flight is dropped
  std::string error;       // the source's failure
};

struct Player {
  std::shared_ptr<Context> context;
  std::shared_ptr<Voice> voice;
  std::mutex mu;  // serialises the player's operations
  ~Player();
};

// Under c.mu: whether any player of c is playing.
bool Sounding(const Context& c);

// Under c.mu: takes a read's result into v's buffer (unless a reset came between) and
// notes an end or a failure. r.bytes is clamped to what was asked for.
void Accept(Context& c, Voice& v, const SourceRead& r, const unsigned char* data, std::size_t asked,
            std::uint64_t gen);

// Under c.mu: mixes the next frames frames of every playing voice into out (zeroed
// first). Returns whether a voice now wants refilling.
bool MixPeriod(Context& c, float* out, std::size_t frames);

}  // namespace audio
