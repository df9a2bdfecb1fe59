// The records behind contexts and players, shared between a context's device task,
// its mixer task, the filling tasks and the player operations. context.cpp tells
// the life of a context's device.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "audio/audio.h"

namespace audio {

struct Voice;

struct Ready {
  std::mutex mu;
  std::condition_variable cv;
  bool given = false;
  std::vector<std::string> notes;  // what the device opener has to report, one line each
};

// Half a second of PCM, rounded down to whole frames.
std::size_t BufferBytes(int sampleRate, int channels, int bytesPerSample);

// Where a context's device stands. The context's own device task moves it from
// Waiting to Released (or Stopped); a waiting context sets Stopped when it takes
// the device from a task stuck in it. Player operations only wake the device task
// and never wait for any of these states, so no wait for the device ever holds a
// lock that they or card resolution need.
enum class Life {
  Released,  // no handle and no device task; a play starts a session (unless never)
  Waiting,   // the device task waits for the one device, held by another context
  Opening,   // it holds the device and opens and configures a candidate
  Open,      // a configured handle, nothing to write yet: a player is expected
  Sounding,  // a player plays: the writer hands the device period after period
  Draining,  // the last sound played out; the device plays what it holds
  Closing,   // nothing sounds any more: the handle is dropped and closed
  Stopped,   // the device stopped taking samples, or writing failed for good:
             // this context never opens a device again
};

struct Context {
  int rate = 0, channels = 0, bytesPerSample = 0;
  std::size_t frameBytes = 0, bufferBytes = 0;
  std::uint64_t seq = 0;  // creation order: the newest waiting context gets the device first

  std::mutex mu;               // guards the fields below and the mixing fields of every voice
  std::condition_variable cv;  // the device task: something it waits on changed
  std::condition_variable
      mixerCv;  // the mixer task: a player wants refilling, or the session ended
  std::vector<std::shared_ptr<Voice>> voices;  // the players not closed
  Life life = Life::Released;
  std::uint64_t session = 0;    // numbers the device tasks; the current one is the last
  bool never = false;           // no session ever again (Stopped, or no device would open)
  bool played = false;          // play was accepted on one of its players
  bool claimed = true;          // its creator still holds the ready notice
  int fills = 0;                // filling tasks running
  bool drainOnRelease = false;  // the last sound ended by playing out: let it be heard
  std::string device;           // the name of the candidate that opened

  // Since when (steady clock, ns) the device task has been inside a call that the
  // device may never return from; 0 when outside. Read by waiting contexts.
  std::atomic<std::int64_t> callSince{0};
};

// Under c.mu: whether a player of c plays.
bool Sounding(const Context& c);

// Under c.mu: starts a session if a player of c plays or fills while c has none.
void MaybeReopen(const std::shared_ptr<Context>& c);

// Starts a detached task that is counted in Threads(). False if no thread could start.
bool Spawn(std::function<void()> task);

}  // namespace audio
