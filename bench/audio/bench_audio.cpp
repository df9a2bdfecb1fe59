// Figures of the audio output on real libasound, with ALSA's file plugin as
// "default" (over a null sink, writing to /dev/null):
// - time from play (and from context creation, which follows decoder creation in the
//   playback task) to the first non-silent period handed to snd_pcm_writei;
// - processor time of the idle process over 10 s after a card has played out;
// - threads and open descriptors 2 s after the 1st and after the 100th card.
// The source is PCM in memory, so decoding is not part of these times.
#include <sys/resource.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <thread>

#include "audio/probe.h"
#include "support.h"

namespace {

using Clock = std::chrono::steady_clock;
using namespace audiotest;

std::atomic<Clock::rep> firstSound{0};
std::vector<double> resets;

void Observe(const float* s, std::size_t n) {
  if (firstSound.load() != 0) return;
  if (std::any_of(s, s + n, [](float x) { return x != 0.0f; })) {
    firstSound.store(Clock::now().time_since_epoch().count());
  }
}

double Ms(Clock::rep from, Clock::rep to) {
  return std::chrono::duration<double, std::milli>(Clock::duration(to - from)).count();
}

double CpuSeconds() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
         static_cast<double>(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

std::shared_ptr<Script> Music(bool endless) {
  auto s = std::make_shared<Script>();
  s->data = Pcm(Signal(2 * 44100));  // one second
  s->endless = endless;
  s->chunk = 4608;  // two MPEG-1 frames a read, as a decoder gives
  return s;
}

struct Card {
  std::shared_ptr<audio::Context> context;
  std::shared_ptr<audio::Player> player;
};

// What a playback task does for a card once its decoder exists, with the card
// resolution's reset of the sounding player before it. Times in ms.
Card Start(const std::shared_ptr<audio::Player>& sounding, bool endless, double* fromContext,
           double* fromPlay) {
  if (sounding) {
    auto r0 = Clock::now().time_since_epoch().count();
    audio::Reset(*sounding);  // returns once the device is free
    resets.push_back(Ms(r0, Clock::now().time_since_epoch().count()));
  }
  firstSound.store(0);
  auto t0 = Clock::now().time_since_epoch().count();
  auto r = audio::NewContext(44100, 2, 2);
  audio::WaitReady(*r.ready);
  auto p = audio::NewPlayer(r.context, SourceOf(Music(endless)));
  audio::SetVolume(*p, 1.0);
  auto t1 = Clock::now().time_since_epoch().count();
  audio::Play(*p);
  while (firstSound.load() == 0) std::this_thread::sleep_for(std::chrono::microseconds(50));
  *fromContext = Ms(t0, firstSound.load());
  *fromPlay = Ms(t1, firstSound.load());
  if (sounding) audio::Close(*sounding);
  return {r.context, p};
}

void Report(const char* what, std::vector<double> v) {
  std::sort(v.begin(), v.end());
  std::printf("%-58s median %6.2f ms  max %6.2f ms  (%zu runs)\n", what, v[v.size() / 2], v.back(),
              v.size());
}

}  // namespace

int main() {
  AlsaConfig config(
      "pcm.default { type file slave.pcm \"sink\" file \"/dev/null\" format \"raw\" }\n"
      "pcm.sink { type null }\n");
  audio::SetWriteObserver(Observe);

  // Latency, with the device free (first card) and while another card sounds.
  std::vector<double> ctxFree, playFree, ctxBusy, playBusy;
  for (int i = 0; i < 30; ++i) {
    double c, p;
    Card card = Start(nullptr, false, &c, &p);
    ctxFree.push_back(c);
    playFree.push_back(p);
    audio::Close(*card.player);
    audio::AwaitThreads(0, std::chrono::seconds(10));
  }
  double unused;
  Card sounding = Start(nullptr, true, &unused, &unused);
  for (int i = 0; i < 30; ++i) {
    double c, p;
    sounding = Start(sounding.player, true, &c, &p);
    ctxBusy.push_back(c);
    playBusy.push_back(p);
  }
  audio::Close(*sounding.player);
  audio::AwaitThreads(0, std::chrono::seconds(10));
  Report("play -> first non-silent period, device free", playFree);
  Report("context creation -> first non-silent period, device free", ctxFree);
  Report("play -> first non-silent period, replacing a card", playBusy);
  Report("context creation -> first non-silent period, replacing", ctxBusy);
  Report("reset of the sounding player (device given up)", resets);

  // An idle process after a card played out.
  {
    double c, p;
    Card card = Start(nullptr, false, &c, &p);
    while (audio::IsPlaying(*card.player))
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    audio::Close(*card.player);
    audio::AwaitThreads(0, std::chrono::seconds(10));
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    double before = CpuSeconds();
    std::this_thread::sleep_for(std::chrono::seconds(10));
    std::printf("idle after a card played out: %.3f s processor time over 10 s, %d threads\n",
                CpuSeconds() - before, Threads());
  }

  // Threads and descriptors 2 s after the 1st and the 100th card (endless sound).
  std::shared_ptr<audio::Player> last;
  for (int i = 1; i <= 100; ++i) {
    double c, p;
    last = Start(last, true, &c, &p).player;
    if (i == 1 || i == 100) {
      std::this_thread::sleep_for(std::chrono::seconds(2));
      std::printf("2 s after card %3d: %d threads, %d open descriptors, %d ALSA handles\n", i,
                  Threads(), Fds(), audio::Handles());
    }
  }
  audio::Close(*last);
  audio::AwaitThreads(0, std::chrono::seconds(10));
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  std::printf("after the last card's close: %d threads, %d open descriptors\n", Threads(), Fds());
}
