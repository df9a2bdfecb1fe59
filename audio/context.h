// The record of a context that its session's two tasks (the device task and the
// filler) and its players share, under its lock.
#pragma once

#include <sys/types.h>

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

// A socket by its number, and which socket that was when it was noted: a later one
// may reuse the number.
struct Socket {
  int fd = -1;
  ino_t inode = 0;
};

// The sockets that a device call may wait on (watch.h).
struct SocketRecord {
  std::mutex mu;  // taken last: under a context's mu, never the other way round
  std::vector<Socket> sockets;
};

struct Ready {
  std::mutex mu;
  std::condition_variable cv;
  bool given = false;
  std::vector<std::string> notes;  // what the device task has to report, one line each
};

// Half a second of PCM, rounded down to whole frames.
inline std::size_t BufferBytes(int sampleRate, int channels, int bytesPerSample) {
  auto frame = static_cast<std::size_t>(channels) * static_cast<std::size_t>(bytesPerSample);
  return static_cast<std::size_t>(sampleRate / 2) * frame;
}

// Where a context's session stands; Move in session.cpp is the only writer. Between
// Idle and Ending, a state is a stage times a latch: the stage is how far the
// session has come with the device (waits for it, opens a candidate, holds a
// handle), the latch whether a player has started on it since, which Move sets and
// only the session's end clears. Waiting/Queued, Opening/Starting and Open/Sounding
// are each one stage, before and after a player started.
enum class State {
  Idle,      // no session: no device task, no handle
  Waiting,   // the context's first session waits for the device; nothing started yet
  Opening,   // ... opens and configures a candidate
  Open,      // ... holds a configured handle while its creator may still start a player
  Queued,    // a session for a started player waits for the device
  Starting,  // ... opens and configures a candidate
  Sounding,  // writes period after period while a player plays or fills
  Ending,    // nothing sounds any more: drains or drops, then closes
  Lost,      // the device stopped mid-song: the device task tries it again, without the
             // device's grant between tries, until Context::backBy
  Dead,      // no device took the samples, a device call got stuck, or a lost device did
             // not come back in time: this context never opens a device again
};

struct Context {
  int rate = 0, channels = 0, bytesPerSample = 0;
  std::size_t frameBytes = 0, bufferBytes = 0;
  std::uint64_t seq = 0;  // creation order: the newest waiting context gets the device first

  std::mutex mu;                     // the fields below and every field of its voices
  std::condition_variable deviceCv;  // the device task: its next step may have changed
  std::condition_variable fillerCv;  // the filler: a voice to top up, or the session ended
  std::vector<std::shared_ptr<Voice>> voices;  // the players not closed
  State state = State::Idle;
  std::uint64_t session = 0;   // numbers the device tasks; the current one is the last
  bool filler = false;         // the filler task runs
  std::weak_ptr<Ready> ready;  // expired once its creator let go: nothing will play
  std::string device;          // the candidate being opened, or open
  // While a song waits for its device to come back (Lost, and the tries after it):
  // when it stops waiting (steady clock, ns); 0: nothing was lost.
  std::int64_t backBy = 0;
  std::vector<float> unwritten;  // the period that writing stopped on, for the device once back
  // What the watch shuts down to let go of a stuck call: the sockets that the
  // device task made in its open of the candidate (while in flight too), and then
  // the handle's poll descriptors that are sockets.
  SocketRecord sockets;

  // The device call in flight and since when (steady clock, ns; 0: none), for the
  // watch (watch.h) to find a call that does not return.
  std::atomic<const char*> call{""};
  std::atomic<std::int64_t> callSince{0};
};

// A context of that shape, idle, with its frame and buffer sizes; nothing runs for it.
inline std::shared_ptr<Context> MakeContext(int rate, int channels, int bytesPerSample) {
  auto c = std::make_shared<Context>();
  c->rate = rate;
  c->channels = channels;
  c->bytesPerSample = bytesPerSample;
  c->frameBytes = static_cast<std::size_t>(channels) * static_cast<std::size_t>(bytesPerSample);
  c->bufferBytes = BufferBytes(rate, channels, bytesPerSample);
  return c;
}

}  // namespace audio
