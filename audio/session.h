// A context's session on the one sound device: what the players' operations
// (player.cpp) ask of it. session.cpp holds the whole life of a session; voice.cpp
// the players' rings, which know nothing of it.
#pragma once

#include <memory>
#include <string>

#include "audio/context.h"

namespace audio {

// Under c->mu: what follows once a player's voice changed (it started, was reset or
// left). Wakes the context's tasks and starts those it lacks. Empty, or why a task
// could not start.
std::string Changed(const std::shared_ptr<Context>& c);

// A context for a player created on none: stopped from the start, it never sounds.
std::shared_ptr<Context> InertContext();

}  // namespace audio
