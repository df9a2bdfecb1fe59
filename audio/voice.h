// Players: a voice is a player's half-second ring and its mixing state. The
// functions here are the only ones that write a voice's fields; the session's
// tasks and the players' operations (player.cpp) call them under the context's
// lock, and decide from what they report what the session does next. A voice
// knows nothing of the session.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "audio/audio.h"
#include "audio/context.h"

namespace audio {

enum class Phase {
  Paused,   // not in the mixing
  Filling,  // started: its first half second is being read
  Playing,  // in the mixing
  Closed,   // left for good
};

struct Voice {
  Source source;                    // cleared by close
  std::condition_variable changed;  // a fill ended, or a read finished
  std::vector<unsigned char> ring;  // the half-second buffer
  std::size_t head = 0, size = 0;   // head is always at a whole frame
  double volume = 1.0;
  Phase phase = Phase::Paused;
  bool ended = false;     // the source reported its end
  bool reading = false;   // a read of source is in flight, into the ring's free span
  bool dry = false;       // its last read gave nothing: read again after the next period
  std::uint64_t gen = 0;  // bumped by reset: a read in flight is dropped
  std::string error;      // the source's failure
};

// What NewPlayer gives; its operations are in player.cpp.
struct Player {
  std::shared_ptr<Context> context;
  std::shared_ptr<Voice> voice;
  ~Player();
};

// Under c.mu: a new paused voice on source, with an empty ring of c's size, among
// c's voices.
std::shared_ptr<Voice> AddVoice(Context& c, Source source);

// Holding l on c.mu: waits (with the lock let go) until no fill of v runs.
void AfterFill(Voice& v, std::unique_lock<std::mutex>& l);

// Under c.mu: a paused voice with a ring begins its first fill. False: nothing
// changed.
bool BeginFill(Voice& v);
// Under c.mu: a fill begun that nothing can run: the voice is paused, silent.
void CancelFill(Voice& v);
// Under c.mu: silent at once, buffer dropped, paused; a read in flight is dropped.
// False: it was closed, and nothing changed.
bool Rewind(Voice& v);
// Under c.mu: v leaves the mixing for good. False: it had left already.
bool Leave(Context& c, Voice& v);
// Holding l on c.mu: waits for a read in flight to end, then hands v's source over
// (v keeps none), so that no read reaches it any more.
Source TakeSource(Voice& v, std::unique_lock<std::mutex>& l);
// Under c.mu.
void SetLevel(Voice& v, double volume);

// Under c.mu: v wants reading now: it fills, or it plays below half of its ring.
bool WantsTopUp(const Context& c, const Voice& v);
// Under c.mu: a read would find room in v's ring and a source that has more.
bool HasRoom(const Context& c, const Voice& v);

// Called holding l on c.mu: one read of v's source straight into the free span of
// its ring, with the lock let go meanwhile (a source may be a slow file); then
// takes the result in as Accept does.
void ReadInto(Context& c, Voice& v, std::unique_lock<std::mutex>& l);

// Under c.mu: r.bytes (at most asked) that the source wrote at the ring's tail join
// the buffer, unless a reset or close came since gen; notes an end or a failure.
void Accept(Context& c, Voice& v, const SourceRead& r, std::size_t asked, std::uint64_t gen);

// Under c.mu: the first fill is done; the voice joins the mixing, or stays paused
// when its source had nothing.
void JoinMixing(const Context& c, Voice& v);

struct Mixed {
  bool playing = false;    // a voice is still in the mixing
  bool playedOut = false;  // a voice's source ended and its last samples are in
  bool topUp = false;      // a voice wants reading
};
// Under c.mu: the next frames frames of every playing voice, scaled, into out.
Mixed MixPeriod(Context& c, float* out, std::size_t frames);

// Under c.mu: a playing voice holds less than frames while its next samples come.
// The writer waits for them rather than write a gap.
bool Starved(const Context& c, std::size_t frames);

}  // namespace audio
