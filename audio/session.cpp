// A context's session on the sound device: its states and their one writer, the
// device task, the filler, and what the players' operations ask of it (Changed).
//
// The process plays through one sound device at a time (the registry, registry.h,
// grants it). A session has two tasks:
// - the device task waits for the device, opens and configures a candidate, and
//   then, once per period, mixes straight from the voices' rings under the lock,
//   lets go of it and blocks in snd_pcm_writei;
// - the filler, which reads the sources with no lock held, straight into the free
//   span of a ring: the first half second of a started player, then whenever a
//   playing ring falls below half of it. It also runs the watch (watch.h, where
//   all that the box does about a device call that does not return is told).
// The session ends by giving the device up, in the device task itself: once nothing
// plays or fills (after a drain when the last sound played out, so that its end is
// heard); for a context where nothing was started yet, once its creator lets go of
// the ready notice or another context waits for the device. When writing and
// recovery both failed, or the watch let go of a stuck write, the song waits for
// its device: the device task, with the device given up, tries that device alone
// every kRetry until kComeBack after the first stop; it says the stop and the
// come-back, one line each. A newer card wins meanwhile as ever: its reset leaves
// the song nothing to wait for.
// Where the sound goes is said when it is not "default": once per change of the
// device or of default's reason (the registry keeps what was said last).
// Of the contexts that wait, the newest gets the device first; the first session of
// an older one then gives its ready notice without a device (its card has been
// replaced), and a later start on it waits its turn like any other.
//
// Locks, in this order only: a context's mu, then the registry's mu, or its socket
// record's mu; a ready notice's mu, then the registry's mu. No lock is held across a device call, a
// source read or a note sink.
#include "audio/session.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <new>
#include <optional>
#include <utility>

#include "audio/candidates.h"
#include "audio/card.h"
#include "audio/config.h"
#include "audio/device.h"
#include "audio/probe.h"
#include "audio/registry.h"
#include "audio/voice.h"
#include "audio/watch.h"

namespace audio {

namespace {

std::atomic<WriteObserver> observer{nullptr};

// Which session a device task runs.
enum class Role {
  First,  // the one NewContext starts: it gives the ready notice, and opens the device
          // before anything is started, for the player its creator is about to start
  Later,  // one started for a player on an idle context
};

// Runs f under c.mu.
template <class F>
auto Locked(Context& c, F f) {
  std::lock_guard l(c.mu);
  return f();
}

}  // namespace

// ---- The state and its transitions ----

// Under c.mu: a voice fills or plays.
bool Wanted(const Context& c) {
  return std::any_of(c.voices.begin(), c.voices.end(), [](const std::shared_ptr<Voice>& v) {
    return v->phase == Phase::Filling || v->phase == Phase::Playing;
  });
}

// A state in which the session's tasks run: the filler, and with it the watch.
bool Active(State s) {
  return s != State::Idle && s != State::Lost && s != State::Dead;
}

void Move(Context& c, Event e) {
  State s = c.state;
  if (s == State::Dead) return;  // for good
  switch (e) {
    case Event::Begin:
      s = State::Waiting;
      break;
    case Event::Voices:
      break;
    case Event::Granted:
      s = s == State::Queued ? State::Starting : State::Opening;
      break;
    case Event::Opened:
      s = s == State::Starting ? State::Sounding : State::Open;
      break;
    case Event::AllStuck:
      s = s == State::Starting ? State::Queued : State::Waiting;
      break;
    case Event::Releasing:
      s = State::Ending;
      break;
    case Event::Ended:
      s = State::Idle;
      break;
    case Event::Failed:
      s = State::Dead;
      break;
    case Event::Lost:
      s = State::Lost;
      break;
    case Event::Retry:
      if (s == State::Lost) s = State::Waiting;
      break;
  }
  if (Wanted(c)) {
    if (s == State::Waiting) s = State::Queued;
    if (s == State::Opening) s = State::Starting;
    if (s == State::Open) s = State::Sounding;
  }
  c.state = s;
}

namespace {

// Under c.mu: session sid is gone: the watch stopped it under its device task (a
// call got stuck), or a newer session runs.
bool Gone(const Context& c, std::uint64_t sid) {
  return c.session != sid || c.state == State::Dead || c.state == State::Lost;
}

enum class Step { Wait, Write, Drain, Drop };

// How the last sound on a handle ended: cut off (a reset, a close), or played out,
// so that its end is to be heard.
enum class LastSound { Cut, PlayedOut };

// Under c.mu: the device task's next step while it holds a handle.
Step Decide(const Context& c, std::size_t period, LastSound last) {
  switch (c.state) {
    case State::Open:
      return !c.ready.expired() && !Contended(c) ? Step::Wait : Step::Drop;
    case State::Sounding:
      if (std::any_of(c.voices.begin(), c.voices.end(),
                      [](const std::shared_ptr<Voice>& v) { return v->phase == Phase::Playing; }))
        return Starved(c, period) ? Step::Wait : Step::Write;
      if (Wanted(c)) return Step::Wait;  // a fill runs
      return last == LastSound::PlayedOut ? Step::Drain : Step::Drop;
    default:
      return Step::Wait;
  }
}

// ---- The ready notice ----

// Gives the context's ready notice, once, with what notes() returns (called under
// the notice's lock); with no lock held (dropping the last reference to the notice
// locks the context).
template <class F>
void Give(Context& c, F notes) {
  std::shared_ptr<Ready> r = c.ready.lock();
  if (!r) return;
  std::lock_guard l(r->mu);
  if (r->given) return;
  r->notes = notes();
  r->given = true;
  r->cv.notify_all();
}

}  // namespace

void GiveReady(Context& c, const std::vector<std::string>& notes) {
  Give(c, [&] {
    std::vector<std::string> all = TakeNotes();
    all.insert(all.end(), notes.begin(), notes.end());
    return all;
  });
}

namespace {

// The notice with notes alone: what was said meanwhile stays for a later notice.
void GiveReadyKeepingSaid(Context& c, const std::vector<std::string>& notes) {
  Give(c, [&] { return notes; });
}

// ---- The device ----

// The end of a device task whose session went (Gone) while it was in a call.
void Abandon(snd_pcm_t* pcm, const std::string& name) {
  if (pcm) {
    snd_pcm_close(pcm);
    CountHandle(-1);
  }
  Returned(name);
}

struct Opened {
  snd_pcm_t* pcm = nullptr;
  snd_pcm_uframes_t period = 0;
  std::string error;           // without a handle: the line that says why
  bool skipped = false;        // a candidate was passed over as stuck
  bool tried = false;          // a candidate was opened, or its open failed
  bool gone = false;           // the session is gone (Gone); nothing is left open
  std::uint64_t returned = 0;  // the count of stuck calls that came back, before the first try
};

Opened GoneMeanwhile() {
  Opened o;
  o.gone = true;
  return o;
}

// Session sid of c is overtaken (Gone), asked with no lock held.
bool Overtaken(Context& c, std::uint64_t sid) {
  return Locked(c, [&] { return Gone(c, sid); });
}

// ALSA's hints. A failed query leaves the two fixed names. It is said once, and
// again only after a query that worked; not when the configuration that it could
// not read is said already.
Hints AskHints(const std::string& unreadable) {
  static std::atomic<bool> failing{false};
  Hints h = DeviceHints();
  if (h.error.empty()) {
    failing = false;
  } else if (unreadable.empty() && !failing.exchange(true)) {
    Say(h.error);
  }
  return h;
}

// What a walk over the candidates has found so far.
struct Walk {
  std::string unreadable;  // why ALSA cannot load its configuration; empty: it can
  std::string first;       // why "default" did not serve
  int others = 0;          // the candidates after it that were tried
  std::size_t at = 0;      // the place of the candidate being tried: 0 is "default"
  Opened o;
};

// A candidate was tried: opened, or its open failed, or its server is not there.
void CountTry(Walk& w) {
  w.o.tried = true;
  if (w.at > 0) ++w.others;
}

// A tried candidate did not serve, for why: "default" is said with its reason, or
// with the configuration's when that cannot be read.
void Refused(Walk& w, const std::string& why) {
  if (w.at == 0) w.first = w.unreadable.empty() ? why : w.unreadable;
}

struct OpenedHandle {
  snd_pcm_t* pcm = nullptr;       // null: the open failed
  int rc = 0, err = 0;            // its result and errno
  std::vector<std::string> said;  // what ALSA said meanwhile
};

// snd_pcm_open of name for blocking playback, watched; the sockets it made are
// noted for the watch to let go of.
OpenedHandle OpenWatched(Context& c, const std::string& name) {
  {
    std::lock_guard l(c.mu);
    c.device = name;
  }
  RecordOpen(c);
  OpenedHandle h;
  h.rc = Watched(c, "snd_pcm_open", [&] {
    Listen(&h.said);
    errno = 0;
    int r = snd_pcm_open(&h.pcm, name.c_str(), SND_PCM_STREAM_PLAYBACK, 0);
    h.err = errno;
    Listen(nullptr);
    return r;
  });
  if (h.rc < 0) h.pcm = nullptr;
  if (h.pcm) {
    HoldSockets(c, h.pcm);
    CountHandle(1);
  } else {
    HoldNoSockets(c);
  }
  return h;
}

// The settings on pcm, watched; a device that refuses them (not for their rate) is
// asked once more with the buffer size alone: a plug chain to a fixed-rate card may
// take that.
Configured ConfigureWatched(Context& c, std::uint64_t sid, snd_pcm_t* pcm) {
  Configured k = Watched(c, "snd_pcm_hw_params", [&] {
    return Configure(pcm, c.rate, c.channels, Sizes::BufferAndPeriod);
  });
  if (k.error.empty() || k.rate || Overtaken(c, sid)) return k;
  return Watched(c, "snd_pcm_hw_params",
                 [&] { return Configure(pcm, c.rate, c.channels, Sizes::BufferOnly); });
}

// A candidate opened for blocking playback and configured, watched.
struct Attempt {
  snd_pcm_t* pcm = nullptr;  // it opened and took the settings
  snd_pcm_uframes_t period = 0;
  bool overtaken = false;  // the session is overtaken; nothing is left open
  OpenedHandle open;       // without a handle: how the open failed, when it did
  std::string refused;     // ... or why the handle opened did not take the settings
};

// name opened and configured; closed again if it does not take the settings.
Attempt OpenConfigured(Context& c, std::uint64_t sid, const std::string& name) {
  Attempt a;
  a.open = OpenWatched(c, name);
  snd_pcm_t* pcm = a.open.pcm;
  Configured k;
  if (pcm && !Overtaken(c, sid)) k = ConfigureWatched(c, sid, pcm);
  if (Overtaken(c, sid)) {
    Abandon(pcm, name);
    a.overtaken = true;
    return a;
  }
  if (!pcm) return a;
  if (k.error.empty()) {
    a.pcm = pcm;
    a.period = k.period;
    return a;
  }
  a.refused = k.error;
  Watched(c, "snd_pcm_close", [&] { return snd_pcm_close(pcm); });
  CountHandle(-1);
  a.open.pcm = nullptr;
  if (Overtaken(c, sid)) {
    Returned(name);
    a.overtaken = true;
  }
  return a;
}

enum class Tried {
  Serves,     // opened and configured: w.o holds it
  Failed,     // passed over, or it did not serve; closed again
  Overtaken,  // the session is overtaken; nothing is left open
};

// One candidate: passed over while stuck, or while the sound server it needs is not
// running (its client library would say so on standard error); else opened and
// configured.
Tried TryCandidate(Context& c, std::uint64_t sid, const std::string& name, Walk& w) {
  if (IsStuck(name)) {
    w.o.skipped = true;
    if (w.at == 0) w.first = "stopped answering";
    return Tried::Failed;
  }
  if (std::string server = ServerOf(name); server == "jack" && !ServerThere(server)) {
    CountTry(w);
    Refused(w, ServerDown(server));
    return Tried::Failed;
  }
  Attempt a = OpenConfigured(c, sid, name);
  if (a.overtaken) return Tried::Overtaken;
  CountTry(w);
  if (!a.pcm) {
    const OpenedHandle& h = a.open;
    Refused(w, !a.refused.empty() ? a.refused : OpenReason(name, h.rc, h.err, h.said));
    return Tried::Failed;
  }
  SayChoice(name, w.first);
  // The start of a song on a card that its own controls keep silent.
  Say(Muted(a.pcm));
  w.o.pcm = a.pcm;
  w.o.period = a.period;
  return Tried::Serves;
}

// Tries the candidates in order and keeps the first that opens for blocking playback
// and takes the settings, in the sound configuration as its files say it now.
Opened OpenCandidates(Context& c, std::uint64_t sid) {
  SilenceAlsa();
  TakeUpConfiguration();
  // A configuration that ALSA cannot load fails every open; it is said as that.
  Walk w;
  w.unreadable = ConfigurationReason();
  w.o.returned = Returns();
  // The hints are asked for only once the two fixed names have failed; the order of
  // the candidates is the same either way.
  std::vector<std::string> names = Candidates(Hints{});
  const std::size_t fixed = names.size();
  for (w.at = 0; w.at < names.size(); ++w.at) {
    switch (TryCandidate(c, sid, names[w.at], w)) {
      case Tried::Serves:
        return w.o;
      case Tried::Overtaken:
        return GoneMeanwhile();
      case Tried::Failed:
        break;
    }
    if (w.at + 1 == fixed) names = Candidates(AskHints(w.unreadable));
  }
  SayChoice({}, {});
  w.o.error = "audio: no sound device takes the samples; default: " + w.first + "; " +
              std::to_string(w.others) +
              (w.others == 1 ? " other device tried" : " other devices tried");
  return w.o;
}

// ---- A device that stops mid-song ----

// How often a song whose device stopped tries it again (until kComeBack, watch.h).
constexpr std::chrono::milliseconds kRetry{500};

// Opens the lost device name again, quietly, with the settings it had; any failure
// is one more try that failed.
Opened Reopen(Context& c, std::uint64_t sid, const std::string& name) {
  Opened o;
  o.error = "tried again";
  if (IsStuck(name)) return o;  // another session's call into it has not returned
  Attempt a = OpenConfigured(c, sid, name);
  if (a.overtaken) return GoneMeanwhile();
  if (a.pcm) {
    o.pcm = a.pcm;
    o.period = a.period;
    o.error.clear();
  }
  return o;
}

std::string StartFiller(const std::shared_ptr<Context>& c);

// After the device stopped mid-song (writing failed, or a stuck call returned once
// the watch let go of it), with the device given up: waits a moment, then true while
// the song still plays and its time to come back is not up, and the session tries
// the device again. False: the session ends, and with it the song (for good, unless
// a newer card or a reset took the song away meanwhile).
bool AwaitComeBack(const std::shared_ptr<Context>& c, std::uint64_t sid) {
  std::unique_lock l(c->mu);
  if (c->session != sid || c->state == State::Dead) return false;
  if (c->backBy == 0) c->backBy = NowNs() + std::chrono::nanoseconds(kComeBack).count();
  Move(*c, Event::Lost);
  auto over = [&] { return c->session != sid || !Wanted(*c) || c->state == State::Dead; };
  c->deviceCv.wait_for(l, kRetry, over);
  std::string failed;
  if (!over() && NowNs() < c->backBy) {
    // The filler ended when the session stopped sounding; a try needs it again.
    failed = StartFiller(c);
    if (failed.empty()) {
      Move(*c, Event::Retry);
      return true;
    }
  }
  c->backBy = 0;
  c->unwritten.clear();
  if (c->session == sid) Move(*c, Event::Failed);
  l.unlock();
  Say(failed);  // the song ends for want of a task, and says so
  return false;
}

enum class Outcome {
  Released,  // the handle was closed and the device given up
  Failed,    // writing failed (said, unless a try of a lost device); closed and given up
  Gone,      // the session is gone (Gone): the watch gave the device away
};

// Writes while a player plays; returns once the handle is to be closed (dropped or
// drained already), when writing failed (said, as why), or when the session went
// (Gone).
Outcome Write(Context& c, std::uint64_t sid, snd_pcm_t* pcm, std::size_t period, std::string& why) {
  std::vector<float> buf(period * static_cast<std::size_t>(c.channels));
  LastSound last = LastSound::Cut;
  // A device tried again after it stopped mid-song is back once it has taken more
  // than its buffer holds (a sound server's plugin takes a buffer's worth while its
  // server still stands), and the first period it takes is the one it stopped on.
  std::vector<float> unwritten;
  bool back = Locked(c, [&] {
    unwritten = std::exchange(c.unwritten, {});
    return c.backBy != 0;
  });
  snd_pcm_uframes_t held = 0, unused = 0;
  if (back && snd_pcm_get_params(pcm, &held, &unused) < 0) held = 0;
  std::size_t toBack = static_cast<std::size_t>(held) + period;  // frames until back
  for (;;) {
    if (!unwritten.empty()) {
      buf.swap(unwritten);
    } else {
      buf.resize(period * static_cast<std::size_t>(c.channels));
      std::unique_lock l(c.mu);
      for (;;) {
        if (Gone(c, sid)) return Outcome::Gone;
        Step s = Decide(c, period, last);
        if (s == Step::Write) break;
        if (s == Step::Wait) {
          c.fillerCv.notify_one();  // a fill, or the samples it waits for
          c.deviceCv.wait(l);
          continue;
        }
        Move(c, Event::Releasing);
        l.unlock();
        if (s == Step::Drain) {
          Watched(c, "snd_pcm_drain", [&] { return snd_pcm_drain(pcm); });
        } else {
          Watched(c, "snd_pcm_drop", [&] { return snd_pcm_drop(pcm); });
        }
        return Overtaken(c, sid) ? Outcome::Gone : Outcome::Released;
      }
      Mixed m = MixPeriod(c, buf.data(), period);
      if (m.playing) last = LastSound::Cut;
      if (!m.playing && m.playedOut) last = LastSound::PlayedOut;
      if (m.topUp) c.fillerCv.notify_one();
    }
    if (WriteObserver o = observer.load()) o(buf.data(), buf.size());
    std::size_t frames = buf.size() / static_cast<std::size_t>(c.channels);
    why = Watched(c, "snd_pcm_writei",
                  [&] { return WritePeriod(pcm, buf.data(), frames, c.channels); });
    unwritten.clear();
    if (!why.empty()) {
      return Locked(c,
                    [&] {
                      c.unwritten = std::move(buf);
                      return Gone(c, sid);
                    })
                 ? Outcome::Gone
                 : Outcome::Failed;
    }
    toBack -= std::min(toBack, frames);
    if (back && toBack == 0) {
      back = false;
      std::string name = Locked(c, [&] {
        c.backBy = 0;
        return c.device;
      });
      Say("audio: sound device " + name + " takes samples again");
    }
  }
}

// ---- The device task ----

// Plays on the handle d until the session gives it up; then closes it.
Outcome SoundOn(const std::shared_ptr<Context>& c, std::uint64_t sid, Role role, const Opened& d) {
  std::string name;
  {
    std::lock_guard l(c->mu);
    name = c->device;
    Move(*c, Event::Opened);
  }
  if (role == Role::First) GiveReady(*c, {});
  std::string why;
  Outcome outcome = Write(*c, sid, d.pcm, d.period, why);
  if (outcome == Outcome::Gone) {
    Abandon(d.pcm, name);
    return outcome;
  }
  // At once, with no card to wait for: a card unplugged mid-song. A device tried
  // again that takes nothing is one more try.
  if (outcome == Outcome::Failed && Locked(*c, [&] { return c->backBy == 0; })) {
    SayChoice({}, {});
    Say("audio: sound device " + name + " stopped playing: " + why);
  }
  Watched(*c, "snd_pcm_close", [&] { return snd_pcm_close(d.pcm); });
  CountHandle(-1);
  Release(*c, sid);
  if (Overtaken(*c, sid)) {
    Returned(name);
    return Outcome::Gone;
  }
  return outcome;
}

// What a first session that opened no device says on its ready notice.
enum class Notice {
  None,      // it opened one, or is a later session: nothing (more) to give
  Why,       // why no device took the samples
  Replaced,  // nothing: none was needed (its card was replaced, or its creator let go)
};

// One session, from waiting for the device to giving it up.
void DeviceTask(const std::shared_ptr<Context>& c, std::uint64_t sid, Role role) {
  // A first session gives way to a newer context, since its card has been replaced;
  // so does one that waits for a stuck candidate to come back.
  Wait wait{.yields = role == Role::First};
  Outcome outcome = Outcome::Released;
  Notice notice = Notice::None;
  std::string why;  // for Notice::Why
  for (;;) {
    bool granted = Acquire(c, sid, wait);
    bool needed = false;
    if (granted) {
      std::lock_guard l(c->mu);
      Move(*c, Event::Granted);
      needed = c->state == State::Starting || (role == Role::First && !c->ready.expired());
    }
    // A song whose device stopped tries that device alone: it goes on where the
    // configuration sends it, or not at all.
    std::string lost = Locked(*c, [&] { return c->backBy != 0 ? c->device : std::string(); });
    Opened d;
    if (needed) d = lost.empty() ? OpenCandidates(*c, sid) : Reopen(*c, sid, lost);
    if (d.pcm) {
      outcome = SoundOn(c, sid, role, d);
      if (outcome == Outcome::Released) break;
    }
    // The device failed mid-song, or a call in it got stuck: it was given up already.
    const bool givenUp = d.pcm || d.gone;
    if (!givenUp && granted) Release(*c, sid);
    if (givenUp || (needed && !lost.empty())) {  // ... or a try of the lost one failed
      if (AwaitComeBack(c, sid)) {
        wait = {.yields = true};
        continue;
      }
      // Without a handle, the end was said when the device stopped.
      outcome = d.pcm ? outcome : Outcome::Gone;
      break;
    }
    if (needed && d.skipped) {
      // Only stuck candidates are left: wait for one to come back (unless a newer
      // card comes first), without keeping the card waiting for its notice.
      {
        std::lock_guard l(c->mu);
        Move(*c, Event::AllStuck);
      }
      // The card says why it is silent for now, as for any card that finds no
      // device; when every candidate was passed over, the stuck one was said.
      if (role == Role::First) {
        GiveReady(*c, d.tried ? std::vector<std::string>{d.error} : std::vector<std::string>{});
      }
      wait = {.yields = true, .afterStuck = true, .seen = d.returned};
      continue;
    }
    outcome = needed ? Outcome::Failed : Outcome::Released;
    if (role == Role::First) notice = needed ? Notice::Why : Notice::Replaced;
    why = d.error;
    break;
  }
  // The one way out. A gone session has nothing left to do: the watch said why and
  // gave the device away.
  if (outcome != Outcome::Gone) {
    {
      std::lock_guard l(c->mu);
      if (c->session == sid) {
        Move(*c, outcome == Outcome::Failed ? Event::Failed : Event::Ended);
        c->backBy = 0;
      }
    }
    if (notice == Notice::Why) GiveReady(*c, {why});
    if (notice == Notice::Replaced) GiveReadyKeepingSaid(*c, {});
    std::string failed;
    {
      std::lock_guard l(c->mu);
      if (c->session == sid) {
        c->deviceCv.notify_all();
        c->fillerCv.notify_all();
        // A player may have started while the device was being given up.
        failed = Changed(c);
      }
    }
    Say(failed);
  }
}

// ---- The filler, which runs the watch ----

void Filler(const std::shared_ptr<Context>& c) {
  std::unique_lock l(c->mu);
  std::shared_ptr<Voice> v;  // the voice being topped up to full
  std::uint64_t gen = 0;     // its generation then
  for (;;) {
    Watch(c, l);
    if (v && (v->gen != gen || !HasRoom(*c, *v))) {
      if (v->gen == gen) JoinMixing(*c, *v);  // the end of a first fill
      v = nullptr;
    }
    if (!v) {
      for (auto& cand : c->voices) {
        if (WantsTopUp(*c, *cand)) {
          v = cand;
          gen = cand->gen;
          break;
        }
      }
    }
    if (v) {
      ReadInto(*c, *v, l);
      c->deviceCv.notify_one();  // the writer may wait for these samples
      continue;
    }
    if (!Active(c->state)) {
      c->filler = false;
      return;
    }
    c->fillerCv.wait_until(l, NextLook(*c));
  }
}

// A session's task that ran out of memory ends (base::StartTask says so) and takes
// its session with it, as a session that no device served: the device given up, the
// ready notice given, and the next card tries again.
void OutOfMemory(const std::shared_ptr<Context>& c, std::uint64_t sid) {
  {
    std::lock_guard l(c->mu);
    if (sid == 0) c->filler = false;
    if (sid == 0 || c->session == sid) Move(*c, Event::Failed);
    c->deviceCv.notify_all();
    c->fillerCv.notify_all();
  }
  if (sid != 0) Release(*c, sid);
  GiveReadyKeepingSaid(*c, {});
}

// Under c->mu: the filler runs. Empty, or why it could not start.
std::string StartFiller(const std::shared_ptr<Context>& c) {
  if (c->filler) return {};
  std::string failed = StartAudioTask([c] {
    try {
      Filler(c);
    } catch (const std::bad_alloc&) {
      OutOfMemory(c, 0);
      throw;
    }
  });
  if (failed.empty()) c->filler = true;
  return failed;
}

// Under c->mu. Empty, or why a task could not start.
std::string StartSession(const std::shared_ptr<Context>& c, Role role) {
  if (std::string failed = StartFiller(c); !failed.empty()) {
    // Nothing began. A later start tries again; a context whose first session
    // cannot start never sounds.
    if (role == Role::First) Move(*c, Event::Failed);
    return failed;
  }
  std::uint64_t sid = ++c->session;
  Move(*c, Event::Begin);
  std::string failed = StartAudioTask([c, sid, role] {
    try {
      DeviceTask(c, sid, role);
    } catch (const std::bad_alloc&) {
      OutOfMemory(c, sid);
      throw;
    }
  });
  if (!failed.empty()) {
    Move(*c, Event::Failed);
    c->fillerCv.notify_all();
  }
  return failed;
}

}  // namespace

std::string Changed(const std::shared_ptr<Context>& c) {
  Move(*c, Event::Voices);
  std::string failed;
  if (c->state == State::Idle && Wanted(*c)) {
    failed = StartSession(c, Role::Later);
  } else if (std::any_of(c->voices.begin(), c->voices.end(),
                         [&](auto& v) { return WantsTopUp(*c, *v); })) {
    failed = StartFiller(c);
  }
  c->deviceCv.notify_one();
  c->fillerCv.notify_one();
  return failed;
}

std::shared_ptr<Context> InertContext() {
  std::shared_ptr<Context> c = MakeContext(44100, 2, 2);
  std::lock_guard l(c->mu);
  Move(*c, Event::Failed);
  return c;
}

NewContextResult NewContext(int sampleRate, int channels, int bytesPerSample) {
  std::string bad;
  if (sampleRate < 1000 || sampleRate > 768000) {
    bad = "audio: invalid sample rate " + std::to_string(sampleRate);
  } else if (channels < 1 || channels > 64) {
    bad = "audio: invalid channel count " + std::to_string(channels);
  } else if (bytesPerSample != 2) {
    bad = "audio: unsupported sample width of " + std::to_string(bytesPerSample) + " bytes";
  }
  if (!bad.empty()) {
    auto ready = std::make_shared<Ready>();
    ready->given = true;
    return {nullptr, ready, bad};
  }
  std::shared_ptr<Context> c = MakeContext(sampleRate, channels, bytesPerSample);
  // The creator's hold on the ready notice is the context's claim on the device:
  // once it lets go with nothing started, nothing ever will be.
  std::weak_ptr<Context> weak = c;
  std::shared_ptr<Ready> ready(new Ready, [weak](Ready* r) {
    delete r;
    if (std::shared_ptr<Context> k = weak.lock()) {
      { std::lock_guard l(k->mu); }
      k->deviceCv.notify_all();
    }
  });
  c->ready = ready;
  c->seq = NextSeq();
  std::string failed = Locked(*c, [&] { return StartSession(c, Role::First); });
  // No task to open a device: a context without sound, and the card says why.
  if (!failed.empty()) GiveReadyKeepingSaid(*c, {failed});
  return {c, ready, {}};
}

std::vector<std::string> WaitReady(Ready& ready) {
  std::unique_lock l(ready.mu);
  ready.cv.wait(l, [&] { return ready.given; });
  return ready.notes;
}

void SetWriteObserver(WriteObserver o) {
  observer.store(o);
}

}  // namespace audio
