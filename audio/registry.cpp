// The registry of the one sound device (registry.h).
#include "audio/registry.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <mutex>
#include <utility>

#include "audio/probe.h"
#include "base/task.h"

namespace audio {

namespace {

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
std::atomic<NoteSink> sink{nullptr};

}  // namespace

std::uint64_t NextSeq() {
  std::lock_guard l(Reg().mu);
  return ++Reg().last;
}

bool Acquire(const std::shared_ptr<Context>& c, std::uint64_t sid, Wait w) {
  Registry& g = Reg();
  std::unique_lock l(g.mu);
  g.waiters.push_back({c.get(), c->seq, w.yields, w.afterStuck});
  if (std::shared_ptr<Context> h = g.holder; h && !w.afterStuck) {
    // Wake the holder: with nothing started it gives the device up.
    l.unlock();
    { std::lock_guard hl(h->mu); }
    h->deviceCv.notify_all();
    l.lock();
  }
  auto leave = [&] {
    std::erase_if(g.waiters, [&](const Waiter& x) { return x.context == c.get(); });
  };
  for (;;) {
    if (w.yields && g.newestGranted > c->seq) {
      leave();
      return false;
    }
    if (w.afterStuck && g.returned != w.seen) {
      w.afterStuck = false;
      for (Waiter& x : g.waiters) {
        if (x.context == c.get()) x.afterStuck = false;
      }
    }
    if (!g.holder && !w.afterStuck) {
      std::uint64_t newest = 0;
      for (const Waiter& x : g.waiters) newest = std::max(newest, x.seq);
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

bool Contended(const Context& c) {
  Registry& g = Reg();
  std::lock_guard l(g.mu);
  return std::any_of(g.waiters.begin(), g.waiters.end(), [&](const Waiter& w) {
    return w.context != &c && !w.afterStuck && (!w.yields || w.seq > g.newestGranted);
  });
}

void MarkStuck(const std::shared_ptr<Context>& c, std::uint64_t sid, const std::string& name) {
  Registry& g = Reg();
  std::lock_guard l(g.mu);
  g.stuck.push_back(name);
  if (g.holder == c && g.holderSession == sid) g.holder = nullptr;
  g.cv.notify_all();
}

bool IsStuck(const std::string& name) {
  Registry& g = Reg();
  std::lock_guard l(g.mu);
  return std::find(g.stuck.begin(), g.stuck.end(), name) != g.stuck.end();
}

void Returned(const std::string& name) {
  Registry& g = Reg();
  std::lock_guard l(g.mu);
  if (auto at = std::find(g.stuck.begin(), g.stuck.end(), name); at != g.stuck.end()) {
    g.stuck.erase(at);
  }
  ++g.returned;
  g.cv.notify_all();
}

std::uint64_t Returns() {
  std::lock_guard l(Reg().mu);
  return Reg().returned;
}

void SayChoice(const std::string& name, const std::string& why) {
  std::string choice = name.empty() || name == "default" ? "" : name + '\n' + why;
  {
    std::lock_guard l(Reg().mu);
    if (Reg().choice == choice) return;
    Reg().choice = choice;
  }
  if (!choice.empty()) Say("audio: default: " + why + "; playing on " + name + " instead");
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

std::vector<std::string> TakeNotes() {
  std::lock_guard l(Reg().mu);
  return std::exchange(Reg().notes, {});
}

void SetNoteSink(NoteSink s) {
  sink.store(s);
}

std::string StartCountedTask(std::function<void()>& task) {
  {
    std::lock_guard l(Reg().mu);
    ++Reg().threads;
  }
  // Counted out however the task ends, its own out-of-memory included.
  struct CountOut {
    ~CountOut() {
      Registry& r = Reg();
      std::lock_guard l(r.mu);
      --r.threads;
      r.cv.notify_all();
    }
  };
  std::string failed = base::StartTask(
      [task = std::move(task)]() mutable {
        CountOut out;
        std::function<void()> t = std::move(task);
        t();
        t = nullptr;  // let go of the context before counting this task out
      },
      "audio");
  if (failed.empty()) return {};
  std::lock_guard l(Reg().mu);
  --Reg().threads;
  Reg().cv.notify_all();
  return "audio: " + failed;
}

void CountHandle(int d) {
  std::lock_guard l(Reg().mu);
  Reg().handles += d;
  Reg().peakHandles = std::max(Reg().peakHandles, Reg().handles);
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

}  // namespace audio
