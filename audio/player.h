// The player record and its mixing state.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "audio/audio.h"
#include "audio/context.h"

namespace audio {

// The part of a player that the context's tasks reach: its source and its buffer.
// Every field is under the context's mu. No lock is held while the source is read:
// a reader marks the voice reading, and close waits (unlocked) until it is done.
struct Voice {
  Source source;  // cleared by close

  std::condition_variable changed;  // a fill or a read finished
  std::vector<unsigned char> ring;  // the half-second buffer
  std::size_t head = 0, size = 0;   // head is always at a whole frame
  double volume = 1.0;
  bool filling = false;       // a fill of generation fillGen runs
  std::uint64_t fillGen = 0;  // the generation that fill serves
  bool playing = false;       // joined the mixing; is playing
  bool ended = false;         // the source reported its end
  bool closed = false;
  bool reading = false;   // a read of source is in flight
  bool dry = false;       // its last read gave nothing: read again after the next period
  std::uint64_t gen = 0;  // bumped by reset: a read or fill in flight is dropped
  std::string error;      // the source's failure
};

struct Player {
  std::shared_ptr<Context> context;
  std::shared_ptr<Voice> voice;
  ~Player();
};

// Under c.mu: v plays, its source has more to give, nothing reads it now, and at
// least a frame of its buffer is free. The mixer task reads for such a player; the
// writer waits for one that holds less than a period rather than write a gap.
bool WantsRefill(const Context& c, const Voice& v);

// Under c.mu: takes a read's result into v's buffer (unless a reset or close came
// between) and notes an end or a failure. r.bytes is clamped to what was asked for.
void Accept(Context& c, Voice& v, const SourceRead& r, const unsigned char* data, std::size_t asked,
            std::uint64_t gen);

// Called holding l on c.mu: reads v's source for as much as its buffer has room
// for, with the lock let go during the read (a source may be a slow file), then
// takes the result in as Accept does. scratch is the caller's reusable buffer.
void ReadOnce(Context& c, Voice& v, std::uint64_t gen, std::vector<unsigned char>& scratch,
              std::unique_lock<std::mutex>& l);

// Under c.mu: mixes the next frames frames of every playing voice into out (zeroed
// first). Returns whether a voice now wants refilling.
bool MixPeriod(Context& c, float* out, std::size_t frames);

}  // namespace audio
