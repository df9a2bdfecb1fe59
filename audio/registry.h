// The registry: what the process knows of its one sound device across contexts.
// Which session holds the device and which wait for it, the candidates with a call
// in them that did not return, where the sound was said to go, what was said with
// no note sink to take it, and the counts of tasks and handles (probe.h).
//
// Its lock is taken last: under a context's mu or a ready notice's mu, never the
// other way round (the lock order at the top of session.cpp).
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "audio/context.h"
#include "base/system_text.h"

namespace audio {

// The next context's place in creation order (Context::seq).
std::uint64_t NextSeq();

// How a session waits for the device.
struct Wait {
  bool yields = false;      // gives way once a newer context got the device
  bool afterStuck = false;  // only stuck candidates were left: waits until a stuck call
                            // comes back, past the seen ones
  std::uint64_t seen = 0;   // the count of stuck calls that had come back (Returns)
};

// Waits for the device for session sid of c. False: this session gives way to a
// newer context (only when w.yields).
bool Acquire(const std::shared_ptr<Context>& c, std::uint64_t sid, Wait w);
// Session sid of c gives the device up, if it holds it.
void Release(const Context& c, std::uint64_t sid);
// Under c.mu: another context presses for the device that c holds.
bool Contended(const Context& c);

// A call into candidate name did not return: later sessions skip it until it does;
// session sid of c gives the device up.
void MarkStuck(const std::shared_ptr<Context>& c, std::uint64_t sid, const std::string& name);
bool IsStuck(const std::string& name);
// A stuck call into name came back: its candidate serves again.
void Returned(const std::string& name);
// How many stuck calls came back so far.
std::uint64_t Returns();

// Says where the sound goes when "default" did not take it: once per change of the
// device or of default's reason. name: the device that plays; empty: none does.
void SayChoice(const std::string& name, const std::string& why);

// Reports line through the note sink (no lock may be held), or keeps it for the
// next ready notice.
void Say(const std::string& line);
// What Say kept, taken away.
std::vector<std::string> TakeNotes();

// Starts a task counted in Threads(). Empty, or why it could not start (memory for
// the task itself included).
std::string StartCountedTask(std::function<void()>& task);
template <class F>
std::string StartAudioTask(F&& task) {
  try {
    std::function<void()> f(std::forward<F>(task));
    return StartCountedTask(f);
  } catch (const std::bad_alloc&) {
    return std::string("audio: start task: ") + base::kOutOfMemory;
  }
}
// An ALSA handle was opened (+1) or closed (-1).
void CountHandle(int d);

}  // namespace audio
