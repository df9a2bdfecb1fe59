// The watch for a device call that does not return. The device task marks each
// call into the device (Watched); the filler, which runs beside it, looks at the
// mark (FindStuck) and, for a call in flight for kStuck, has the session stop and
// let go of the call (LetGo).
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

#include "audio/context.h"

namespace audio {

// A device call that has not returned after this long is stuck. A period is some
// tens of milliseconds, an open or a configuration some milliseconds.
constexpr std::chrono::seconds kStuck{2};

// The steady clock now, in ns, as Context::callSince keeps it.
std::int64_t NowNs();

// A call into the device, marked in c for the watch while it runs.
template <class F>
auto Watched(Context& c, const char* call, F f) {
  c.call.store(call);
  c.callSince.store(NowNs());
  auto r = f();
  c.callSince.store(0);
  return r;
}

struct Stuck {
  std::string call;    // the ALSA function that does not return
  std::string device;  // the candidate it was called on
  std::uint64_t session = 0;
  std::string line;  // what the box says of it
};

// Under c.mu: the call in flight, if it has been for kStuck.
std::optional<Stuck> FindStuck(const Context& c);

// When the watch looks again: kStuck after the call in flight began, or kStuck from
// now while the device task may enter one.
std::chrono::steady_clock::time_point NextLook(const Context& c);

// After an open that gave a handle: the sockets it made are the handle's.
void HoldSockets(Context& c);
// After an open that failed: no sockets are held.
void HoldNoSockets(Context& c);

// Under c.mu: makes the stuck call return where a socket holds it (letgo.h).
void LetGo(const Context& c);

}  // namespace audio
