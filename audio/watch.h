// The watch: what the box does about a device call that does not return. All of it
// is here; the session and the registry take part as follows.
//
// 1. The device task marks each call into the device while it runs (Watched). While
//    it opens a candidate, it records the sockets it makes itself (RecordOpen); once
//    the open gave a handle, those and the handle's poll descriptors that are sockets
//    are the handle's (HoldSockets).
// 2. The filler, which runs beside the device task, looks at the mark each time it
//    wakes and at least every kStuck (NextLook), and calls Watch.
// 3. Watch finds a call in flight for kStuck and decides: a song that was playing
//    (its write got stuck, or a try of its lost device did) waits for the device to
//    come back (the session moves to Lost, until Context::backBy, kComeBack after the
//    first stop); anything else stops the session for good (Dead). Either way the
//    registry marks the candidate stuck and gives the device to whoever waits
//    (MarkStuck), the recorded sockets are shut down, which makes a call that waits
//    for a sound server return, and the first stop is said.
// 4. The device task, back from the call, finds its session gone and closes its
//    handle; the registry takes the candidate's mark away again (Returned), and
//    sessions that waited for a stuck candidate go on. A song that waits for its
//    device tries it again (session.cpp, AwaitComeBack). A call that nothing makes
//    return keeps its task: at most one per candidate for the life of the process.
#pragma once

#include <alsa/asoundlib.h>

#include <chrono>
#include <cstdint>
#include <mutex>

#include "audio/context.h"

namespace audio {

// A device call that has not returned after this long is stuck. A period is some
// tens of milliseconds, an open or a configuration some milliseconds.
constexpr std::chrono::seconds kStuck{2};

// How long a song whose device stopped mid-way waits for it to come back.
constexpr std::chrono::seconds kComeBack{30};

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

// When the watch looks again: kStuck after the call in flight began, or kStuck from
// now while the device task may enter one.
std::chrono::steady_clock::time_point NextLook(const Context& c);

// Before an open: from now on the sockets the calling task makes are c's. No
// descriptor is needed to note them, so this works at the process's last one.
void RecordOpen(Context& c);
// After an open that gave pcm: the sockets it made, and pcm's poll descriptors that
// are sockets, are the handle's.
void HoldSockets(Context& c, snd_pcm_t* pcm);
// After an open that failed: no sockets are held.
void HoldNoSockets(Context& c);

// Holding l on c->mu, in the filler: a call in flight for kStuck is decided about
// and let go of, and said (with the lock let go meanwhile).
void Watch(const std::shared_ptr<Context>& c, std::unique_lock<std::mutex>& l);

}  // namespace audio
