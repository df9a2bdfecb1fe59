// A context's session on the one sound device: what the players' operations
// (player.cpp) ask of it. session.cpp holds the whole life of a session; voice.cpp
// the players' rings, which know nothing of it.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "audio/context.h"

namespace audio {

// Under c->mu: what follows once a player's voice changed (it started, was reset or
// left). Wakes the context's tasks and starts those it lacks. Empty, or why a task
// could not start.
std::string Changed(const std::shared_ptr<Context>& c);

// A context for a player created on none: dead from the start, it never sounds.
std::shared_ptr<Context> InertContext();

// The state machine, which the watch (watch.h) moves too.
enum class Event {
  Begin,      // a device task starts
  Voices,     // a voice changed
  Granted,    // the device task got the device
  Opened,     // a candidate opened and took the settings
  AllStuck,   // no candidate served, and some were skipped as stuck: wait for them
  Releasing,  // nothing sounds any more: drain or drop, then close
  Ended,      // the session gave the device up
  Failed,     // no candidate served, or a call got stuck with no song to go on
  Lost,       // the device stopped mid-song: wait for it to come back
  Retry,      // try the lost device again
};

// Under c.mu: the one place where a session's state changes. The event moves the
// stage; a start of a player (a voice that fills or plays) then sets the latch, so
// that a session that waits for its player goes on to one that sounds as soon as
// it can. Dead stays for good.
void Move(Context& c, Event e);
// Under c.mu: a voice fills or plays.
bool Wanted(const Context& c);
// A state in which the session's tasks run: the filler, and with it the watch.
bool Active(State s);
// Gives the context's ready notice, once, with what was said meanwhile with no note
// sink in front of notes; with no lock held.
void GiveReady(Context& c, const std::vector<std::string>& notes);

}  // namespace audio
