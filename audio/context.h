// The records behind contexts and players. Shared between the device task, the mixer
// task, the filling tasks and the player operations; see context.cpp for the life of
// a context's device.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "audio/audio.h"

namespace audio {

struct Voice;

struct Ready {
  std::mutex mu;
  std::condition_variable cv;
  bool given = false;
};

// Half a second of PCM, rounded down to whole frames.
std::size_t BufferBytes(int sampleRate, int channels, int bytesPerSample);

struct Context {
  int rate = 0, channels = 0, bytesPerSample = 0;
  std::size_t frameBytes = 0, bufferBytes = 0;
  // Creation order: a context is superseded once a newer one exists, and then it
  // never opens its device again.
  std::uint64_t seq = 0;
  std::shared_ptr<Ready> ready;

  std::mutex mu;                    // guards the fields below and the mixing fields of every voice
  std::condition_variable cv;       // the writer; operations waiting for the handle to go
  std::condition_variable mixerCv;  // the mixer task: a voice wants refilling, or its session ended
  std::vector<std::shared_ptr<Voice>> voices;  // the players not closed
  // A session is one device task: waiting for older contexts, opening, writing,
  // giving the handle up. At most one at a time.
  bool session = false;
  std::uint64_t sessionId = 0;
  bool everOpened = false;      // a session got a configured handle: a later play may reopen
  bool dead = false;            // never open again (writer failed, or a reopen failed)
  bool played = false;          // play was accepted on one of its players
  int fills = 0;                // filling tasks running
  bool drainOnRelease = false;  // the last sound ended by playing out: let it be heard
};

// A newer context than c exists: c gives its device up once none of its players plays.
bool Superseded(const Context& c);

// Under c.mu: starts a session if the context may and should hold its device again.
void MaybeReopen(const std::shared_ptr<Context>& c);

// Under c.mu (held by l): after a player stopped sounding, waits until the device task
// has given up the handle, if that is now due.
void AwaitRelease(Context& c, std::unique_lock<std::mutex>& l);

// Starts a detached task that is counted in Threads(). False if no thread could start.
bool Spawn(std::function<void()> task);

}  // namespace audio
