// Contexts and the life of their device.
//
// The process plays through one sound device at a time. A context's device task
// (one per session) waits for the device, opens and configures a candidate, and
// then writes mixed periods while one of its players plays, beside a mixer task
// that refills the players' buffers from their sources. The session ends by giving
// the device up, in the device task itself:
// - once nothing sounds and no fill runs, if a player of the context has played,
//   or its creator let go of the ready notice (nothing will ever play on it), or
//   another context waits for the device; after a drain when the last sound played
//   out, so that its end is heard;
// - at once when writing and recovery both failed.
// Of the contexts that wait, the newest gets the device first; the first session of
// an older one then gives its ready notice without a device (its card has been
// replaced), and a later play on it waits its turn like any other.
// A device task stuck for good inside the device (it stopped taking samples) is left
// behind by the next context that waits: the device is taken from it, and the ready
// notice of the next context to open reports it once.
// Player operations only change the players' state and wake the tasks; none of
// them waits for the device or for a session.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <thread>
#include <utility>

#include "audio/context.h"
#include "audio/device.h"
#include "audio/player.h"
#include "audio/probe.h"

namespace audio {

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

// A device call that has not returned after this long is taken for a device that
// stopped taking samples. A period is some tens of milliseconds.
constexpr auto kStuck = 2s;

struct Waiter {
  Context* context;
  std::uint64_t seq;
  bool first;  // the context's first session, which gives the ready notice
};

struct Registry {
  std::mutex mu;               // taken after a context's mu, never before
  std::condition_variable cv;  // the device was given up or granted; the thread count fell
  std::uint64_t last = 0;
  std::shared_ptr<Context> holder;  // the context that holds the device, if any
  std::uint64_t holderSession = 0;
  std::uint64_t newestGranted = 0;  // seq of the newest context that got the device
  std::vector<Waiter> waiters;
  std::vector<std::string> notes;  // stuck devices not reported yet
  int threads = 0;
  int handles = 0, peakHandles = 0;
};
// Never destroyed: detached tasks may still touch it while the process exits.
Registry& Reg() {
  static Registry* r = new Registry;
  return *r;
}
std::atomic<WriteObserver> observer{nullptr};

std::int64_t NowNs() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now().time_since_epoch())
      .count();
}

void Give(Ready& r, std::vector<std::string> notes) {
  std::lock_guard l(r.mu);
  r.notes = std::move(notes);
  r.given = true;
  r.cv.notify_all();
}

void CountHandle(int d) {
  std::lock_guard l(Reg().mu);
  Reg().handles += d;
  Reg().peakHandles = std::max(Reg().peakHandles, Reg().handles);
}

// Under g.mu: a waiter that would not give way when the device is free.
bool Pressing(const Registry& g, const Waiter& w) {
  return !w.first || w.seq > g.newestGranted;
}

// Under c.mu: another context waits for the device that c holds.
bool Contended(const Context& c) {
  Registry& g = Reg();
  std::lock_guard l(g.mu);
  return std::any_of(g.waiters.begin(), g.waiters.end(),
                     [&](const Waiter& w) { return w.context != &c && Pressing(g, w); });
}

// Under c.mu: the device should be given up now.
bool ReleaseDue(const Context& c) {
  return !Sounding(c) && c.fills == 0 && (c.played || !c.claimed || Contended(c));
}

// Under c.mu: a playing player holds less than a period while its next samples are
// still to come. The writer waits for them rather than writing a gap: a device that
// takes samples faster than real time would otherwise get silence inside the sound.
bool Starved(const Context& c, std::size_t period) {
  std::size_t bytes = period * c.frameBytes;
  return std::any_of(c.voices.begin(), c.voices.end(), [&](const std::shared_ptr<Voice>& v) {
    return v->size < bytes && (WantsRefill(c, *v) || (v->playing && v->reading && !v->ended));
  });
}

// A call into the device that may not return if the device stopped taking samples.
template <class F>
auto DeviceCall(Context& c, F f) {
  c.callSince.store(NowNs());
  auto r = f();
  c.callSince.store(0);
  return r;
}

bool Stuck(const Context& c) {
  std::int64_t since = c.callSince.load();
  return since != 0 && NowNs() - since > std::chrono::nanoseconds(kStuck).count();
}

// Takes the device from a holder stuck inside it; the caller holds l on g.mu.
void TakeFromStuck(Registry& g, std::unique_lock<std::mutex>& l) {
  std::shared_ptr<Context> h = g.holder;
  std::uint64_t hs = g.holderSession;
  l.unlock();
  std::string name;
  {
    std::lock_guard hl(h->mu);
    if (h->session == hs && h->life != Life::Stopped) {
      h->life = Life::Stopped;
      h->never = true;
      name = h->device;
    }
    h->cv.notify_all();
    h->mixerCv.notify_all();
  }
  l.lock();
  if (g.holder == h && g.holderSession == hs) {
    g.holder = nullptr;
    if (!name.empty()) g.notes.push_back("audio: sound device " + name + " stopped taking samples");
    g.cv.notify_all();
  }
}

// Waits for the device. False: this first session gives way to a newer context.
bool Acquire(const std::shared_ptr<Context>& c, std::uint64_t sid, bool first) {
  Registry& g = Reg();
  std::unique_lock l(g.mu);
  g.waiters.push_back({c.get(), c->seq, first});
  if (std::shared_ptr<Context> h = g.holder) {
    // Wake the holder: with nothing sounding it gives the device up.
    l.unlock();
    { std::lock_guard hl(h->mu); }
    h->cv.notify_all();
    l.lock();
  }
  auto leave = [&] {
    std::erase_if(g.waiters, [&](const Waiter& w) { return w.context == c.get(); });
  };
  for (;;) {
    if (first && g.newestGranted > c->seq) {
      leave();
      return false;
    }
    if (!g.holder) {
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
      g.cv.wait(l);
      continue;
    }
    if (Stuck(*g.holder)) {
      TakeFromStuck(g, l);
      continue;
    }
    g.cv.wait_for(l, 100ms);  // watching the holder for a device that stopped
  }
}

void Release(const Context& c, std::uint64_t sid) {
  Registry& g = Reg();
  std::lock_guard l(g.mu);
  if (g.holder.get() == &c && g.holderSession == sid) g.holder = nullptr;
  g.cv.notify_all();
}

std::vector<std::string> TakeNotes() {
  Registry& g = Reg();
  std::lock_guard l(g.mu);
  return std::exchange(g.notes, {});
}

bool Writing(Life life) {
  return life == Life::Open || life == Life::Sounding || life == Life::Draining;
}

void MixerTask(const std::shared_ptr<Context>& c, std::uint64_t sid) {
  std::vector<unsigned char> scratch;
  std::unique_lock l(c->mu);
  for (;;) {
    std::shared_ptr<Voice> v;
    for (;;) {
      if (c->session != sid || !Writing(c->life)) return;
      for (auto& cand : c->voices) {
        if (WantsRefill(*c, *cand)) {
          v = cand;
          break;
        }
      }
      if (v) break;
      c->mixerCv.wait(l);
    }
    ReadOnce(*c, *v, v->gen, scratch, l);
    c->cv.notify_all();  // the writer may be waiting for these samples
  }
}

enum class Outcome { Released, Failed, Stopped };

// Writes while a player plays; returns once the handle is to be given up (dropped or
// drained already), when writing failed for good, or when the device was taken away
// as stopped.
Outcome Write(const std::shared_ptr<Context>& c, snd_pcm_t* pcm, std::size_t period) {
  std::vector<float> buf(period * static_cast<std::size_t>(c->channels));
  for (;;) {
    bool refill;
    {
      std::unique_lock l(c->mu);
      for (;;) {
        if (c->life == Life::Stopped) return Outcome::Stopped;
        if (Sounding(*c)) {
          c->life = Life::Sounding;
          if (!Starved(*c, period)) break;
          c->mixerCv.notify_one();
          c->cv.wait(l);
          continue;
        }
        if (ReleaseDue(*c)) {
          bool drain = c->drainOnRelease;
          c->life = drain ? Life::Draining : Life::Closing;
          l.unlock();
          DeviceCall(*c, [&] { return drain ? snd_pcm_drain(pcm) : snd_pcm_drop(pcm); });
          return Outcome::Released;
        }
        c->life = Life::Open;
        c->cv.wait(l);
      }
      refill = MixPeriod(*c, buf.data(), period);
    }
    if (refill) c->mixerCv.notify_one();
    if (WriteObserver o = observer.load()) o(buf.data(), buf.size());
    if (!DeviceCall(*c, [&] { return WriteAll(pcm, buf.data(), period, c->channels); }))
      return Outcome::Failed;
  }
}

// One session. ready is set for the first, which gives the ready notice.
void DeviceTask(const std::shared_ptr<Context>& c, std::uint64_t sid,
                std::shared_ptr<Ready>& ready) {
  bool first = ready != nullptr;
  bool granted = Acquire(c, sid, first);
  bool needed = false;
  if (granted) {
    std::lock_guard l(c->mu);
    needed = first ? c->claimed || c->played : Sounding(*c) || c->fills > 0;
    c->life = Life::Opening;
  }
  Device d;
  if (needed) d = OpenDevice(c->rate, c->channels);
  {
    std::lock_guard l(c->mu);
    if (d.pcm) {
      c->device = d.name;
      c->life = Life::Open;
    } else if (needed) {
      c->never = true;  // no device would open: do not try again at every play
    }
  }
  if (d.pcm) CountHandle(1);
  if (first) {
    std::vector<std::string> notes = needed ? TakeNotes() : std::vector<std::string>{};
    if (needed && !d.pcm) notes.push_back(d.error);
    Give(*ready, std::move(notes));
    ready.reset();  // not under c->mu: the creator may have let go, which locks it
  }
  Outcome outcome = Outcome::Released;
  if (d.pcm) {
    bool mixer = Spawn([c, sid] { MixerTask(c, sid); });
    outcome = mixer ? Write(c, d.pcm, d.period) : Outcome::Failed;
    DeviceCall(*c, [&] { return snd_pcm_close(d.pcm); });
    CountHandle(-1);
  }
  if (granted) Release(*c, sid);  // nothing if the device was taken from a stuck task
  std::lock_guard l(c->mu);
  if (c->session != sid) return;
  if (outcome == Outcome::Failed) c->never = true;
  if (c->life != Life::Stopped)
    c->life = outcome == Outcome::Failed ? Life::Stopped : Life::Released;
  c->cv.notify_all();
  c->mixerCv.notify_all();
  // A player may have started while the device was being given up.
  MaybeReopen(c);
}

// Under c->mu.
bool StartSession(const std::shared_ptr<Context>& c, std::shared_ptr<Ready> ready) {
  std::uint64_t sid = ++c->session;
  c->life = Life::Waiting;
  c->drainOnRelease = false;
  if (Spawn([c, sid, ready]() mutable { DeviceTask(c, sid, ready); })) return true;
  c->life = Life::Released;
  return false;
}

}  // namespace

void MaybeReopen(const std::shared_ptr<Context>& c) {
  if (c->life != Life::Released || c->never) return;
  if (!Sounding(*c) && c->fills == 0) return;
  if (!StartSession(c, nullptr)) c->never = true;
}

bool Spawn(std::function<void()> task) {
  Registry& g = Reg();
  {
    std::lock_guard l(g.mu);
    ++g.threads;
  }
  try {
    std::thread([task = std::move(task)]() mutable {
      task();
      task = nullptr;  // let go of the context before counting this task out
      Registry& r = Reg();
      std::lock_guard l(r.mu);
      --r.threads;
      r.cv.notify_all();
    }).detach();
    return true;
  } catch (const std::system_error&) {
    std::lock_guard l(g.mu);
    --g.threads;
    g.cv.notify_all();
    return false;
  }
}

std::size_t BufferBytes(int sampleRate, int channels, int bytesPerSample) {
  auto frame = static_cast<std::size_t>(channels) * static_cast<std::size_t>(bytesPerSample);
  return static_cast<std::size_t>(sampleRate / 2) * frame;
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
    Give(*ready, {});
    return {nullptr, ready, bad};
  }
  auto c = std::make_shared<Context>();
  c->rate = sampleRate;
  c->channels = channels;
  c->bytesPerSample = bytesPerSample;
  c->frameBytes = static_cast<std::size_t>(channels * bytesPerSample);
  c->bufferBytes = BufferBytes(sampleRate, channels, bytesPerSample);
  // The creator's hold on the ready notice is the context's claim on the device:
  // once it lets go without a player having played, nothing ever will.
  std::weak_ptr<Context> weak = c;
  std::shared_ptr<Ready> ready(new Ready, [weak](Ready* r) {
    delete r;
    if (std::shared_ptr<Context> k = weak.lock()) {
      {
        std::lock_guard l(k->mu);
        k->claimed = false;
      }
      k->cv.notify_all();
    }
  });
  {
    std::lock_guard l(Reg().mu);
    c->seq = ++Reg().last;
  }
  bool started;
  {
    std::lock_guard l(c->mu);
    started = StartSession(c, ready);
  }
  if (!started) Give(*ready, {});  // no task to open a device: a context without sound
  return {c, ready, {}};
}

std::vector<std::string> WaitReady(Ready& ready) {
  std::unique_lock l(ready.mu);
  ready.cv.wait(l, [&] { return ready.given; });
  return ready.notes;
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
