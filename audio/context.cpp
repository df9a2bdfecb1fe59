// Contexts and the life of their device.
//
// Every context runs sessions: one device task that waits until every older context
// has given up its handle, opens and configures the device, and then writes mixed
// periods while one of its players plays, beside a mixer task that refills the
// players' buffers from their sources. A session ends by giving the handle up:
// - a superseded context (a newer one exists) as soon as none of its players plays;
// - the newest once its players have played out (after a drain, so the end is heard)
//   or were reset or closed; a later play opens the device anew;
// - at once when writing and recovery both failed.
// Between sessions a context runs no task, so an idle process uses no processor time.
#include <algorithm>
#include <atomic>
#include <map>
#include <thread>

#include "audio/context.h"
#include "audio/device.h"
#include "audio/player.h"
#include "audio/probe.h"

namespace audio {

namespace {

struct Registry {
  std::mutex mu;
  std::condition_variable cv;  // a holder went away; the thread count fell
  std::uint64_t last = 0;
  // Contexts with a session, by seq (one entry per session).
  std::multimap<std::uint64_t, std::weak_ptr<Context>> holders;
  int threads = 0;
  int handles = 0, peakHandles = 0;
};
// Never destroyed: detached tasks may still touch it while the process exits.
Registry& Reg() {
  static Registry* r = new Registry;
  return *r;
}
std::atomic<std::uint64_t> newest{0};
std::atomic<WriteObserver> observer{nullptr};

void Give(Ready& r) {
  std::lock_guard l(r.mu);
  r.given = true;
  r.cv.notify_all();
}

// Under c.mu: the device should be given up now that nothing plays.
bool ReleaseDue(const Context& c) {
  return Superseded(c) || (c.played && c.fills == 0);
}

void AddHolder(const std::shared_ptr<Context>& c) {
  std::lock_guard l(Reg().mu);
  Reg().holders.emplace(c->seq, c);
}

void DropHolder(std::uint64_t seq) {
  Registry& g = Reg();
  std::lock_guard l(g.mu);
  auto it = g.holders.find(seq);
  if (it != g.holders.end()) g.holders.erase(it);
  g.cv.notify_all();
}

void CountHandle(int d) {
  std::lock_guard l(Reg().mu);
  Reg().handles += d;
  Reg().peakHandles = std::max(Reg().peakHandles, Reg().handles);
}

void MixerTask(const std::shared_ptr<Context>& c, std::uint64_t sid) {
  std::vector<unsigned char> scratch;
  for (;;) {
    std::shared_ptr<Voice> v;
    std::size_t want = 0;
    std::uint64_t gen = 0;
    {
      std::unique_lock l(c->mu);
      for (;;) {
        if (!c->session || c->sessionId != sid) return;
        for (auto& cand : c->voices) {
          if (cand->playing && !cand->ended && !cand->refilling && !cand->dry &&
              cand->size + c->frameBytes <= cand->ring.size()) {
            v = cand;
            break;
          }
        }
        if (v) break;
        c->mixerCv.wait(l);
      }
      v->refilling = true;
      want = v->ring.size() - v->size;
      gen = v->gen;
    }
    std::lock_guard src(v->srcMu);
    SourceRead r;
    bool closed;
    {
      std::lock_guard l(c->mu);
      closed = v->closed;
    }
    if (!closed) {
      scratch.resize(want);
      r = v->source ? v->source(scratch.data(), want) : SourceRead{0, true, {}};
    }
    std::lock_guard l(c->mu);
    v->refilling = false;
    if (!closed) Accept(*c, *v, r, scratch.data(), want, gen);
    c->cv.notify_all();  // a writer may be waiting for these samples
  }
}

// Under c.mu: a playing player holds less than a period while its next samples are
// still to come from its source. The writer waits for them rather than writing a
// gap: a device that takes samples faster than real time would otherwise get
// silence in the middle of the sound.
bool Starved(const Context& c, std::size_t period) {
  std::size_t bytes = period * c.frameBytes;
  return std::any_of(c.voices.begin(), c.voices.end(), [&](const std::shared_ptr<Voice>& v) {
    return v->playing && !v->ended && !v->dry && v->size < bytes &&
           v->size + c.frameBytes <= v->ring.size();
  });
}

// Writes while a player plays; returns when the handle is to be given up, or failed.
// Returns false when the writer failed for good (the handle is closed already).
bool Write(const std::shared_ptr<Context>& c, snd_pcm_t* pcm, std::size_t period) {
  std::vector<float> buf(period * static_cast<std::size_t>(c->channels));
  for (;;) {
    bool refill;
    {
      std::unique_lock l(c->mu);
      for (;;) {
        if (Sounding(*c)) {
          if (!Starved(*c, period)) break;
          c->mixerCv.notify_one();
          c->cv.wait(l);
          continue;
        }
        if (ReleaseDue(*c)) {
          bool drain = c->drainOnRelease;
          l.unlock();
          if (drain) {
            snd_pcm_drain(pcm);
          } else {
            snd_pcm_drop(pcm);
          }
          return true;
        }
        c->cv.wait(l);
      }
      refill = MixPeriod(*c, buf.data(), period);
    }
    if (refill) c->mixerCv.notify_one();
    if (WriteObserver o = observer.load()) o(buf.data(), buf.size());
    if (!WriteAll(pcm, buf.data(), period, c->channels)) return false;
  }
}

void DeviceTask(const std::shared_ptr<Context>& c, bool first) {
  Registry& g = Reg();
  {
    // A one-stream device is free only once every older context has let go.
    std::unique_lock l(g.mu);
    g.cv.wait(l, [&] { return g.holders.empty() || g.holders.begin()->first >= c->seq; });
  }
  bool skip;
  {
    std::lock_guard l(c->mu);
    skip = Superseded(*c) && !Sounding(*c);
  }
  Device d;
  if (!skip) d = OpenDevice(c->rate, c->channels);
  std::uint64_t sid;
  {
    std::lock_guard l(c->mu);
    sid = c->sessionId;
    if (d.pcm) {
      c->everOpened = true;
    } else if (!first) {
      c->dead = true;  // the device went away or is taken: do not try again and again
    }
  }
  if (d.pcm) CountHandle(1);
  if (first) Give(*c->ready);
  if (d.pcm) {
    bool mixer = Spawn([c, sid] { MixerTask(c, sid); });
    bool ok = mixer && Write(c, d.pcm, d.period);
    snd_pcm_close(d.pcm);
    CountHandle(-1);
    std::lock_guard l(c->mu);
    if (!ok) c->dead = true;
  }
  {
    std::lock_guard l(c->mu);
    c->session = false;
    c->cv.notify_all();
    c->mixerCv.notify_all();
    DropHolder(c->seq);
    // A player may have started while the handle was being given up.
    MaybeReopen(c);
  }
}

bool StartSession(const std::shared_ptr<Context>& c, bool first) {
  c->session = true;
  ++c->sessionId;
  c->drainOnRelease = false;
  AddHolder(c);
  if (Spawn([c, first] { DeviceTask(c, first); })) return true;
  c->session = false;
  DropHolder(c->seq);
  return false;
}

}  // namespace

bool Superseded(const Context& c) {
  return c.seq < newest.load();
}

void MaybeReopen(const std::shared_ptr<Context>& c) {
  if (c->session || !c->everOpened || c->dead || Superseded(*c)) return;
  if (!Sounding(*c) && c->fills == 0) return;
  if (!StartSession(c, false)) c->dead = true;
}

void AwaitRelease(Context& c, std::unique_lock<std::mutex>& l) {
  if (!c.session) return;
  std::uint64_t sid = c.sessionId;
  c.cv.notify_all();
  c.cv.wait(l, [&] { return !c.session || c.sessionId != sid || Sounding(c) || !ReleaseDue(c); });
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
  auto ready = std::make_shared<Ready>();
  std::string bad;
  if (sampleRate < 1000 || sampleRate > 768000) {
    bad = "audio: invalid sample rate " + std::to_string(sampleRate);
  } else if (channels < 1 || channels > 64) {
    bad = "audio: invalid channel count " + std::to_string(channels);
  } else if (bytesPerSample != 2) {
    bad = "audio: unsupported sample width of " + std::to_string(bytesPerSample) + " bytes";
  }
  if (!bad.empty()) {
    Give(*ready);
    return {nullptr, ready, bad};
  }
  auto c = std::make_shared<Context>();
  c->rate = sampleRate;
  c->channels = channels;
  c->bytesPerSample = bytesPerSample;
  c->frameBytes = static_cast<std::size_t>(channels * bytesPerSample);
  c->bufferBytes = BufferBytes(sampleRate, channels, bytesPerSample);
  c->ready = ready;

  // Take the next seq and supersede every older context, then wake the older writers
  // so that those with nothing playing give their handles up at once.
  std::vector<std::shared_ptr<Context>> older;
  {
    Registry& g = Reg();
    std::lock_guard l(g.mu);
    c->seq = ++g.last;
    newest.store(c->seq);
    for (auto& [seq, w] : g.holders) {
      if (auto o = w.lock()) older.push_back(std::move(o));
    }
  }
  for (auto& o : older) {
    { std::lock_guard l(o->mu); }
    o->cv.notify_all();
  }
  bool started;
  {
    std::lock_guard l(c->mu);
    started = StartSession(c, true);
  }
  if (!started) Give(*ready);  // no task to open a device: a context without sound
  return {c, ready, {}};
}

void WaitReady(Ready& ready) {
  std::unique_lock l(ready.mu);
  ready.cv.wait(l, [&] { return ready.given; });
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
