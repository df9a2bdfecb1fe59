// Figures of the audio output on real libasound, with ALSA's file plugin as
// "default" (over a null sink, writing to /dev/null):
// - time from play (and from context creation, which follows decoder creation in the
//   playback task) to the first non-silent period handed to snd_pcm_writei;
// - processor time of the idle process over 10 s after a card has played out;
// - threads and open descriptors 2 s after the 1st and after the 100th card.
// The first figures use PCM in memory as the source, so decoding is no part of them;
// then the box's Play on MP3 files of 1 MB and 10 MB (made with sox and lame when
// they are installed), beside the decoder's creation on the same file alone.
#include <sys/resource.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <thread>

#include "audio/probe.h"
#include "jukelet/jukelet.h"
#include "mp3/mp3.h"
#include "tests/support/audio.h"
#include "tests/support/mp3.h"

using namespace jukelet;

namespace {

using Clock = std::chrono::steady_clock;
using namespace testsupport;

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
    audio::Reset(*sounding);  // returns at once; the device is given up in its own task
    resets.push_back(Ms(r0, Clock::now().time_since_epoch().count()));
  }
  firstSound.store(0);
  auto t0 = Clock::now().time_since_epoch().count();
  auto r = audio::NewContext(44100, 2, 2);
  audio::WaitReady(*r.ready);
  auto p = audio::NewPlayer(r.context, SourceOf(Music(endless)));
  audio::SetVolume(*p, 1.0);
  auto t1 = Clock::now().time_since_epoch().count();
  audio::Start(*p);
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

// Milliseconds that creating a decoder on path takes.
double DecoderCreation(const std::string& path) {
  testsupport::FileSource file(path);
  auto t0 = Clock::now();
  mp3::Created c = mp3::Create(file.Source(), path);
  double ms = std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
  if (!c.decoder) std::printf("decoder: %s\n", c.error.c_str());
  return ms;
}

// The box's Play for a card with path, to the first non-silent period; then the card
// is replaced (by one without a file) and its player reset, and the task ends.
double BoxPlay(const std::string& path) {
  auto box = LoadCatalogue("{}").box;
  PlayCard card, other;
  card.ID = "1";
  card.File = path;
  other.ID = "2";
  box->Volume = 1.0;
  firstSound.store(0);
  Store(*box, &Jukelet::CurrentPlayCard, &card);
  auto t0 = Clock::now().time_since_epoch().count();
  Play(*box);
  while (firstSound.load() == 0) std::this_thread::sleep_for(std::chrono::microseconds(50));
  double ms = Ms(t0, firstSound.load());
  Store(*box, &Jukelet::CurrentPlayCard, &other);
  if (auto p = Load(*box, &Jukelet::Player)) audio::Reset(*p);
  audio::AwaitThreads(0, std::chrono::seconds(10));
  std::this_thread::sleep_for(std::chrono::milliseconds(1500));  // the task's next check
  return ms;
}

void DecodedFiles(const std::string& dir) {
  for (auto [name, seconds] : {std::pair{"1MB", 63}, {"10MB", 625}}) {
    std::string path = dir + "/" + name + ".mp3";
    std::string make = "sox -n -r 44100 -c 2 -b 16 -t wav - synth " + std::to_string(seconds) +
                       " sine 300-3000 2>/dev/null | lame --quiet -f -b 128 - " + path;
    if (std::system(make.c_str()) != 0) {
      std::printf("%s file: not made (sox and lame needed)\n", name);
      continue;
    }
    std::vector<double> create, play;
    for (int i = 0; i < 5; ++i) {
      create.push_back(DecoderCreation(path));
      play.push_back(BoxPlay(path));
    }
    std::sort(create.begin(), create.end());
    std::sort(play.begin(), play.end());
    double c = create[create.size() / 2], p = play[play.size() / 2];
    std::printf(
        "%-5s file: box Play -> first non-silent period %7.2f ms; decoder creation "
        "alone %7.2f ms; beyond it %6.2f ms (medians of 5)\n",
        name, p, c, p - c);
  }
}

}  // namespace

int main() {
  AlsaConfig config(
      "pcm.default { type file slave.pcm \"sink\" file \"/dev/null\" format \"raw\" }\n"
      "pcm.sink { type null }\n");
  audio::SetWriteObserver(Observe);
  LogAudioNotes();  // as start-up does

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
  Report("reset of the sounding player", resets);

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

  DecodedFiles(config.dir);
}
