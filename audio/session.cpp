// A context's session on the sound device.
//
// The process plays through one sound device at a time. A session has two tasks:
// - the device task waits for the device, opens and configures a candidate, and
//   then, once per period, mixes straight from the voices' rings under the lock,
//   lets go of it and blocks in snd_pcm_writei;
// - the filler, which reads the sources with no lock held, straight into the free
//   span of a ring: the first half second of a started player, then whenever a
//   playing ring falls below half of it. It also watches the device task: a device
//   call that has not returned after kStuck stops the session at once, says so,
//   lets go of the call (letgo.h: a sound server's sockets are shut down, which
//   makes a call that waits for its server return) and leaves the device to the
//   next context; later sessions skip that candidate until its call returns, and
//   wait for it when no other candidate serves. A call nothing makes return keeps
//   its task: at most one per candidate for the life of the process.
// The session ends by giving the device up, in the device task itself: once nothing
// plays or fills (after a drain when the last sound played out, so that its end is
// heard); for a context where nothing was started yet, once its creator lets go of
// the ready notice or another context waits for the device; at once when writing
// and recovery both failed, which the device task says.
// Where the sound goes is said when it is not "default": once per change of the
// device or of default's reason (the registry keeps what was said last).
// Of the contexts that wait, the newest gets the device first; the first session of
// an older one then gives its ready notice without a device (its card has been
// replaced), and a later start on it waits its turn like any other.
//
// Locks, in this order only: a context's mu, then the registry's mu; a ready
// notice's mu, then the registry's mu. No lock is held across a device call, a
// source read or a note sink.
#include <algorithm>
#include <cerrno>
#include <chrono>
#include <utility>

#include "audio/candidates.h"
#include "audio/device.h"
#include "audio/letgo.h"
#include "audio/probe.h"
#include "audio/session.h"
#include "audio/voice.h"
#include "base/task.h"

namespace audio {

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

// A device call that has not returned after this long is stuck. A period is some
// tens of milliseconds, an open or a configuration some milliseconds.
constexpr auto kStuck = 2s;

struct Waiter {
  Context* context;
  std::uint64_t seq;
  bool yields;      // gives way once a newer context got the device
  bool afterStuck;  // no candidate but stuck ones: waits for one to return
};

struct Registry {
  std::mutex mu;
  std::condition_variable cv;  // the device was given up or granted; a stuck call
                               // returned; the task count fell
  std::uint64_t last = 0;
  std::shared_ptr<Context> holder;  // the context that holds the device, if any
  std::uint64_t holderSession = 0;
  std::uint64_t newestGranted = 0;  // seq of the newest context that got the device
  std::vector<Waiter> waiters;
  std::vector<std::string> stuck;  // candidates with a call in them that did not return
  std::uint64_t returned = 0;      // counts stuck calls that came back
  std::vector<std::string> notes;  // said without a note sink, for the next ready notice
  std::string choice;  // the device said to play instead of "default", and why; empty: none
  int threads = 0;
  int handles = 0, peakHandles = 0;
};
// Never destroyed: detached tasks may still touch it while the process exits.
Registry& Reg() {
  static Registry* r = new Registry;
  return *r;
}
std::atomic<WriteObserver> observer{nullptr};
std::atomic<NoteSink> sink{nullptr};

std::int64_t NowNs() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now().time_since_epoch())
      .count();
}

void CountHandle(int d) {
  std::lock_guard l(Reg().mu);
  Reg().handles += d;
  Reg().peakHandles = std::max(Reg().peakHandles, Reg().handles);
}

std::vector<std::string> TakeNotes() {
  std::lock_guard l(Reg().mu);
  return std::exchange(Reg().notes, {});
}

// Gives the context's ready notice, once; with no lock held (dropping the last
// reference to the notice locks the context).
void GiveReady(Context& c, std::vector<std::string> notes, bool withSaid = true) {
  std::shared_ptr<Ready> r = c.ready.lock();
  if (!r) return;
  {
    std::lock_guard l(r->mu);
    if (!r->given) {
      if (withSaid) {
        std::vector<std::string> said = TakeNotes();
        notes.insert(notes.begin(), said.begin(), said.end());
      }
      r->notes = std::move(notes);
      r->given = true;
      r->cv.notify_all();
    }
  }
}

// Starts a task counted in Threads(). Empty, or why it could not start.
std::string StartAudioTask(std::function<void()> task) {
  {
    std::lock_guard l(Reg().mu);
    ++Reg().threads;
  }
  std::string failed = base::StartTask([task = std::move(task)]() mutable {
    task();
    task = nullptr;  // let go of the context before counting this task out
    Registry& r = Reg();
    std::lock_guard l(r.mu);
    --r.threads;
    r.cv.notify_all();
  });
  if (failed.empty()) return {};
  std::lock_guard l(Reg().mu);
  --Reg().threads;
  Reg().cv.notify_all();
  return "audio: " + failed;
}

// ---- The state and its transitions ----

// Under c.mu.
bool Wanted(const Context& c) {
  return std::any_of(c.voices.begin(), c.voices.end(), [](const std::shared_ptr<Voice>& v) {
    return v->phase == Phase::Filling || v->phase == Phase::Playing;
  });
}

bool Active(State s) {
  return s != State::Idle && s != State::Stopped;
}

enum class Event {
  Begin,      // a device task starts
  Voices,     // a voice changed
  Granted,    // the device task got the device
  Opened,     // a candidate opened and took the settings
  AllStuck,   // no candidate served, and some were skipped as stuck: wait for them
  Releasing,  // nothing sounds any more: drain or drop, then close
  Ended,      // the session gave the device up
  Failed,     // no candidate served, writing failed, or a call got stuck
};

// Under c.mu: the one place where a session's state changes. A start of a player
// (a voice that fills or plays) moves a session that waits for its player on to
// one that sounds as soon as it can.
void Move(Context& c, Event e) {
  State s = c.state;
  if (s == State::Stopped) return;  // for good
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
      s = State::Stopped;
      break;
  }
  if (Wanted(c)) {
    if (s == State::Waiting) s = State::Queued;
    if (s == State::Opening) s = State::Starting;
    if (s == State::Open) s = State::Sounding;
  }
  c.state = s;
}

// Under c.mu: another context presses for the device that c holds.
bool Contended(const Context& c) {
  Registry& g = Reg();
  std::lock_guard l(g.mu);
  return std::any_of(g.waiters.begin(), g.waiters.end(), [&](const Waiter& w) {
    return w.context != &c && !w.afterStuck && (!w.yields || w.seq > g.newestGranted);
  });
}

enum class Step { Wait, Write, Drain, Drop };

// Under c.mu: the device task's next step while it holds a handle. drain: the last
// sound ended by playing out.
Step Decide(const Context& c, std::size_t period, bool drain) {
  switch (c.state) {
    case State::Open:
      return !c.ready.expired() && !Contended(c) ? Step::Wait : Step::Drop;
    case State::Sounding:
      if (std::any_of(c.voices.begin(), c.voices.end(),
                      [](const std::shared_ptr<Voice>& v) { return v->phase == Phase::Playing; }))
        return Starved(c, period) ? Step::Wait : Step::Write;
      if (Wanted(c)) return Step::Wait;  // a fill runs
      return drain ? Step::Drain : Step::Drop;
    default:
      return Step::Wait;
  }
}

// Under c.mu: this session was stopped under its device task (a call got stuck).
bool Gone(const Context& c, std::uint64_t sid) {
  return c.session != sid || c.state == State::Stopped;
}

// ---- The device ----

// A call into the device, watched by the filler.
template <class F>
auto Watched(Context& c, const char* call, F f) {
  c.call.store(call);
  c.callSince.store(NowNs());
  auto r = f();
  c.callSince.store(0);
  return r;
}

bool IsStuck(const std::string& name) {
  Registry& g = Reg();
  std::lock_guard l(g.mu);
  return std::find(g.stuck.begin(), g.stuck.end(), name) != g.stuck.end();
}

// A stuck call came back: its candidate serves again.
void Returned(const std::string& name) {
  Registry& g = Reg();
  std::lock_guard l(g.mu);
  if (auto at = std::find(g.stuck.begin(), g.stuck.end(), name); at != g.stuck.end()) {
    g.stuck.erase(at);
  }
  ++g.returned;
  g.cv.notify_all();
}

// The end of a device task whose session was stopped while it was in a call.
void Abandon(snd_pcm_t* pcm, const std::string& name) {
  if (pcm) {
    snd_pcm_close(pcm);
    CountHandle(-1);
  }
  Returned(name);
}

// After an open returned: the sockets it made are the handle's.
void NoteHeld(Context& c, bool opened) {
  std::optional<std::vector<Socket>> before;
  {
    std::lock_guard l(c.mu);
    before = c.opening;
  }
  std::vector<Socket> made = opened && before ? SocketsSince(*before) : std::vector<Socket>{};
  std::lock_guard l(c.mu);
  c.held = std::move(made);
  c.opening.reset();
}

// Under c.mu, by the watch: makes the stuck call return where a socket holds it.
void LetGo(const Context& c) {
  ShutDown(c.opening ? SocketsSince(*c.opening) : c.held);
}

bool Locked(Context& c, std::uint64_t sid) {
  std::lock_guard l(c.mu);
  return Gone(c, sid);
}

struct Opened {
  snd_pcm_t* pcm = nullptr;
  snd_pcm_uframes_t period = 0;
  std::string error;           // without a handle: the line that says why
  bool skipped = false;        // a candidate was passed over as stuck
  bool tried = false;          // a candidate was opened, or its open failed
  bool gone = false;           // the session was stopped meanwhile; nothing is left open
  std::uint64_t returned = 0;  // the count of stuck calls that came back, before the first try
};

Opened StoppedMeanwhile() {
  Opened o;
  o.gone = true;
  return o;
}

// Says where the sound goes when "default" did not take it: once per change of the
// device or of default's reason. name: the device that plays; empty: none does.
void SayChoice(const std::string& name, const std::string& why) {
  std::string choice = name.empty() || name == "default" ? "" : name + '\n' + why;
  {
    std::lock_guard l(Reg().mu);
    if (Reg().choice == choice) return;
    Reg().choice = choice;
  }
  if (!choice.empty()) Say("audio: default: " + why + "; playing on " + name + " instead");
}

// Tries the candidates in order and keeps the first that opens for blocking playback
// and takes the settings; one that refuses them is asked once more with the buffer
// size alone (a plug chain to a fixed-rate card may take that), then closed.
Opened OpenCandidates(Context& c, std::uint64_t sid) {
  SilenceAlsa();
  // A configuration that ALSA cannot load fails every open; it is said as that.
  const std::string unreadable = ConfigurationReason();
  // The hints are asked for only once the two fixed names have failed; the order of
  // the candidates is the same either way.
  std::vector<std::string> names = Candidates(Hints{});
  bool hinted = false;
  std::string first;  // why "default" did not serve
  int others = 0;     // the candidates after it that were tried
  Opened o;
  {
    std::lock_guard l(Reg().mu);
    o.returned = Reg().returned;
  }
  for (std::size_t i = 0;; ++i) {
    if (i == names.size() && !hinted) {
      hinted = true;
      names = Candidates(DeviceHints());
    }
    if (i >= names.size()) break;
    const std::string name = names[i];
    if (IsStuck(name)) {
      o.skipped = true;
      if (i == 0) first = "stopped answering";
      continue;
    }
    std::vector<Socket> before = Sockets();
    {
      std::lock_guard l(c.mu);
      c.device = name;
      c.opening = std::move(before);
    }
    snd_pcm_t* pcm = nullptr;
    std::vector<std::string> said;
    int err = 0;
    int rc = Watched(c, "snd_pcm_open", [&] {
      Listen(&said);
      errno = 0;
      int r = snd_pcm_open(&pcm, name.c_str(), SND_PCM_STREAM_PLAYBACK, 0);
      err = errno;
      Listen(nullptr);
      return r;
    });
    if (rc < 0) pcm = nullptr;
    NoteHeld(c, pcm != nullptr);
    if (pcm) CountHandle(1);
    if (Locked(c, sid)) {
      Abandon(pcm, name);
      return StoppedMeanwhile();
    }
    o.tried = true;
    if (i > 0) ++others;
    auto failed = [&](const std::string& why) {
      if (i == 0) first = unreadable.empty() ? why : unreadable;
    };
    if (!pcm) {
      failed(OpenReason(name, rc, err, said));
      continue;
    }
    Configured k =
        Watched(c, "snd_pcm_hw_params", [&] { return Configure(pcm, c.rate, c.channels, true); });
    if (!k.error.empty() && !k.rate && !Locked(c, sid)) {
      k = Watched(c, "snd_pcm_hw_params",
                  [&] { return Configure(pcm, c.rate, c.channels, false); });
    }
    if (Locked(c, sid)) {
      Abandon(pcm, name);
      return StoppedMeanwhile();
    }
    if (k.error.empty()) {
      SayChoice(name, first);
      o.pcm = pcm;
      o.period = k.period;
      return o;
    }
    failed(k.error);
    Watched(c, "snd_pcm_close", [&] { return snd_pcm_close(pcm); });
    CountHandle(-1);
    if (Locked(c, sid)) {
      Returned(name);
      return StoppedMeanwhile();
    }
  }
  SayChoice({}, {});
  o.error = "audio: no sound device takes the samples; default: " + first + "; " +
            std::to_string(others) + (others == 1 ? " other device tried" : " other devices tried");
  return o;
}

// Waits for the device. False: this session gives way to a newer context.
// afterStuck: only stuck candidates were left when seen stuck calls had come back;
// wait for another to come back first.
bool Acquire(const std::shared_ptr<Context>& c, std::uint64_t sid, bool yields, bool afterStuck,
             std::uint64_t seen) {
  Registry& g = Reg();
  std::unique_lock l(g.mu);
  g.waiters.push_back({c.get(), c->seq, yields, afterStuck});
  if (std::shared_ptr<Context> h = g.holder; h && !afterStuck) {
    // Wake the holder: with nothing started it gives the device up.
    l.unlock();
    { std::lock_guard hl(h->mu); }
    h->deviceCv.notify_all();
    l.lock();
  }
  auto leave = [&] {
    std::erase_if(g.waiters, [&](const Waiter& w) { return w.context == c.get(); });
  };
  for (;;) {
    if (yields && g.newestGranted > c->seq) {
      leave();
      return false;
    }
    if (afterStuck && g.returned != seen) {
      afterStuck = false;
      for (Waiter& w : g.waiters) {
        if (w.context == c.get()) w.afterStuck = false;
      }
    }
    if (!g.holder && !afterStuck) {
      std::uint64_t newest = 0;
      for (const Waiter& w : g.waiters) newest = std::max(newest, w.seq);
      if (newest == c->seq) {
        leave();
        g.holder = c;
        g.holderSession = sid;
        g.newestGranted = std::max(g.newestGranted, c->seq);
        g.cv.notify_all();  // older first sessions give way
        return true;
      }
    }
    g.cv.wait(l);
  }
}

void Release(const Context& c, std::uint64_t sid) {
  Registry& g = Reg();
  std::lock_guard l(g.mu);
  if (g.holder.get() == &c && g.holderSession == sid) g.holder = nullptr;
  g.cv.notify_all();
}

enum class Outcome { Released, Failed, Gone };

// Writes while a player plays; returns once the handle is to be closed (dropped or
// drained already), when writing failed for good (said, as why), or when the session
// was stopped.
Outcome Write(Context& c, std::uint64_t sid, snd_pcm_t* pcm, std::size_t period, std::string& why) {
  std::vector<float> buf(period * static_cast<std::size_t>(c.channels));
  bool drain = false;
  for (;;) {
    {
      std::unique_lock l(c.mu);
      for (;;) {
        if (Gone(c, sid)) return Outcome::Gone;
        Step s = Decide(c, period, drain);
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
        return Locked(c, sid) ? Outcome::Gone : Outcome::Released;
      }
      Mixed m = MixPeriod(c, buf.data(), period);
      drain = !m.playing && (m.playedOut || drain);
      if (m.topUp) c.fillerCv.notify_one();
    }
    if (WriteObserver o = observer.load()) o(buf.data(), buf.size());
    why = Watched(c, "snd_pcm_writei",
                  [&] { return WritePeriod(pcm, buf.data(), period, c.channels); });
    if (!why.empty()) return Locked(c, sid) ? Outcome::Gone : Outcome::Failed;
  }
}

std::string StartSession(const std::shared_ptr<Context>& c, bool first);

// One session. first: the one NewContext starts, which gives the ready notice.
void DeviceTask(const std::shared_ptr<Context>& c, std::uint64_t sid, bool first) {
  std::string name;
  bool afterStuck = false;
  std::uint64_t seen = 0;
  Outcome outcome = Outcome::Released;
  for (;;) {
    bool granted = Acquire(c, sid, first || afterStuck, afterStuck, seen);
    bool needed = false;
    if (granted) {
      std::lock_guard l(c->mu);
      Move(*c, Event::Granted);
      needed = c->state == State::Starting || (first && !c->ready.expired());
    }
    Opened d;
    if (needed) d = OpenCandidates(*c, sid);
    if (d.gone) return;  // stopped while in a call, which has come back now
    if (!d.pcm) {
      if (granted) Release(*c, sid);
      if (needed && d.skipped) {
        // Only stuck candidates are left: wait for one to come back (unless a newer
        // card comes first), without keeping the card waiting for its notice.
        {
          std::lock_guard l(c->mu);
          Move(*c, Event::AllStuck);
        }
        // The card says why it is silent for now, as for any card that finds no
        // device; when every candidate was passed over, the stuck one was said.
        if (first) {
          GiveReady(*c, d.tried ? std::vector<std::string>{d.error} : std::vector<std::string>{});
        }
        afterStuck = true;
        seen = d.returned;
        continue;
      }
      {
        std::lock_guard l(c->mu);
        Move(*c, needed ? Event::Failed : Event::Ended);
      }
      if (first)
        GiveReady(*c, needed ? std::vector<std::string>{d.error} : std::vector<std::string>{},
                  needed);
      break;
    }
    {
      std::lock_guard l(c->mu);
      name = c->device;
      Move(*c, Event::Opened);
    }
    if (first) GiveReady(*c, {});
    std::string why;
    outcome = Write(*c, sid, d.pcm, d.period, why);
    if (outcome == Outcome::Gone) {
      Abandon(d.pcm, name);
      return;
    }
    if (outcome == Outcome::Failed) {
      // At once, with no card to wait for: a card unplugged mid-song.
      SayChoice({}, {});
      Say("audio: sound device " + name + " stopped playing: " + why);
    }
    Watched(*c, "snd_pcm_close", [&] { return snd_pcm_close(d.pcm); });
    CountHandle(-1);
    Release(*c, sid);
    if (Locked(*c, sid)) {
      Returned(name);
      return;
    }
    break;
  }
  std::string failed;
  {
    std::lock_guard l(c->mu);
    if (c->session != sid) return;
    if (outcome == Outcome::Failed) {
      Move(*c, Event::Failed);
    } else if (c->state != State::Stopped) {
      Move(*c, Event::Ended);
    }
    c->deviceCv.notify_all();
    c->fillerCv.notify_all();
    // A player may have started while the device was being given up.
    failed = Changed(c);
  }
  Say(failed);
}

// ---- The filler ----

// Under l on c.mu: a device call in flight for kStuck stops the session. Says so,
// with the lock let go, and gives the device to whoever waits.
void Watch(const std::shared_ptr<Context>& c, std::unique_lock<std::mutex>& l) {
  std::int64_t since = c->callSince.load();
  if (since == 0 || !Active(c->state) ||
      NowNs() - since < std::chrono::nanoseconds(kStuck).count()) {
    return;
  }
  std::string call = c->call.load();
  std::string name = c->device;
  std::uint64_t sid = c->session;
  Move(*c, Event::Failed);
  LetGo(*c);
  c->deviceCv.notify_all();
  l.unlock();
  {
    Registry& g = Reg();
    std::lock_guard gl(g.mu);
    g.stuck.push_back(name);
    if (g.holder == c && g.holderSession == sid) g.holder = nullptr;
    g.cv.notify_all();
  }
  Say(call == "snd_pcm_writei" || call == "snd_pcm_drain"
          ? "audio: sound device " + name + " stopped taking samples"
          : "audio: sound device " + name + " does not return from " + call);
  GiveReady(*c, {});
  l.lock();
}

// When the watch looks again: kStuck after the call in flight began, or kStuck from
// now while the device task may enter one.
Clock::time_point NextLook(const Context& c) {
  std::int64_t since = c.callSince.load();
  if (since == 0) return Clock::now() + kStuck;
  return Clock::time_point(std::chrono::nanoseconds(since)) + kStuck + std::chrono::milliseconds(1);
}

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

// Under c->mu. Empty, or why a task could not start.
std::string StartSession(const std::shared_ptr<Context>& c, bool first) {
  if (!c->filler) {
    if (std::string failed = StartAudioTask([c] { Filler(c); }); !failed.empty()) return failed;
    c->filler = true;
  }
  std::uint64_t sid = ++c->session;
  Move(*c, Event::Begin);
  std::string failed = StartAudioTask([c, sid, first] { DeviceTask(c, sid, first); });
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
    failed = StartSession(c, false);
  } else if (!c->filler && std::any_of(c->voices.begin(), c->voices.end(),
                                       [&](auto& v) { return WantsTopUp(*c, *v); })) {
    failed = StartAudioTask([c] { Filler(c); });
    if (failed.empty()) c->filler = true;
  }
  c->deviceCv.notify_one();
  c->fillerCv.notify_one();
  return failed;
}

void Say(const std::string& line) {
  if (line.empty()) return;
  if (NoteSink s = sink.load()) {
    s(line);
    return;
  }
  std::lock_guard l(Reg().mu);
  Reg().notes.push_back(line);
}

std::shared_ptr<Context> InertContext() {
  auto c = std::make_shared<Context>();
  c->rate = 44100;
  c->channels = 2;
  c->bytesPerSample = 2;
  c->frameBytes = 4;
  c->bufferBytes = BufferBytes(c->rate, c->channels, c->bytesPerSample);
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
  auto c = std::make_shared<Context>();
  c->rate = sampleRate;
  c->channels = channels;
  c->bytesPerSample = bytesPerSample;
  c->frameBytes = static_cast<std::size_t>(channels * bytesPerSample);
  c->bufferBytes = BufferBytes(sampleRate, channels, bytesPerSample);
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
  {
    std::lock_guard l(Reg().mu);
    c->seq = ++Reg().last;
  }
  std::string failed;
  {
    std::lock_guard l(c->mu);
    failed = StartSession(c, true);
    if (!failed.empty()) Move(*c, Event::Failed);
  }
  // No task to open a device: a context without sound, and the card says why.
  if (!failed.empty()) GiveReady(*c, {failed}, false);
  return {c, ready, {}};
}

std::vector<std::string> WaitReady(Ready& ready) {
  std::unique_lock l(ready.mu);
  ready.cv.wait(l, [&] { return ready.given; });
  return ready.notes;
}

void SetNoteSink(NoteSink s) {
  sink.store(s);
}

int Threads() {
  std::lock_guard l(Reg().mu);
  return Reg().threads;
}

int Handles() {
  std::lock_guard l(Reg().mu);
  return Reg().handles;
}

int PeakHandles() {
  std::lock_guard l(Reg().mu);
  return Reg().peakHandles;
}

bool AwaitThreads(int n, std::chrono::milliseconds limit) {
  Registry& g = Reg();
  std::unique_lock l(g.mu);
  return g.cv.wait_for(l, limit, [&] { return g.threads <= n; });
}

void SetWriteObserver(WriteObserver o) {
  observer.store(o);
}

}  // namespace audio
