// Figures of card handling under the board's timing (not a test): a burst of 100
// play cards, 10 to 90 ms apart, resolved by GetCurrentCard with the real playback
// tasks, on ALSA's file plugin
// - paced to real time (one period's play time per write),
// - the same with decoder creation slowed to about 300 ms (a slow SD card),
// - writing into a pipe that nobody reads (the device stops taking samples), with
//   slowed creation.
// Printed: the time spent in GetCurrentCard per card (median and maximum), and the
// threads and descriptors 3 s after one card and after the burst. Each case runs in
// a process of its own; a resolution that has not returned after 10 s ends it.
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <random>
#include <thread>

#include "audio/audio.h"
#include "audio/probe.h"
#include "jukelet/jukelet.h"
#include "tests/support/audio.h"
#include "tests/support/process.h"
#include "tests/support/timing.h"

using namespace jukelet;

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

enum class Case { Paced, PacedSlow, BlockedSlow };

int out = -1;  // the real standard output; the box's status lines go to /dev/null

template <class... A>
void Say(const char* fmt, A... a) {
  dprintf(out, fmt, a...);
}

std::atomic<Clock::rep> resolving{0};  // start of the resolution in progress, or 0
std::atomic<int> card{0};

void Watch(const char* name) {
  for (;;) {
    std::this_thread::sleep_for(100ms);
    Clock::rep since = resolving.load();
    if (since != 0 && Clock::now().time_since_epoch().count() - since >
                          std::chrono::duration_cast<Clock::duration>(10s).count()) {
      Say("%-34s card %d: GetCurrentCard has not returned after 10 s\n", name, card.load());
      _exit(1);
    }
  }
}

double Resolve(Jukelet& box, const std::string& id) {
  box.CurrentID = id;
  auto t0 = Clock::now();
  resolving.store(t0.time_since_epoch().count());
  GetCurrentCard(box, Board);
  resolving.store(0);
  box.CurrentID.clear();
  return std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
}

void Run(Case c, const std::string& dir) {
  const char* name = c == Case::Paced       ? "paced device"
                     : c == Case::PacedSlow ? "paced device, slow creation"
                                            : "blocked device, slow creation";
  std::string conf;
  int fifo = -1;
  if (c == Case::BlockedSlow) {
    std::string path = dir + "/stuck";
    mkfifo(path.c_str(), 0600);
    fifo = open(path.c_str(), O_RDWR);  // a reader that never reads: writes block once full
    conf = "pcm.default { type file slave.pcm \"sink\" file \"" + path + "\" format \"raw\" }\n";
  } else {
    conf = "pcm.default { type file slave.pcm \"sink\" file \"/dev/null\" format \"raw\" }\n";
    audio::SetWriteObserver(testsupport::Pace);
  }
  testsupport::AlsaConfig alsa(conf + "pcm.sink { type null }\n");
  std::string a = dir + "/a.mp3", b = dir + "/b.mp3";
  if (c != Case::Paced) {
    testsupport::SlowFile(a, 150ms);
    testsupport::SlowFile(b, 150ms);
  }
  Jukelet& box = *LoadCatalogue(R"({"playlist":[{"id":"1","file":")" + a +
                                R"("},{"id":"2","file":")" + b + R"("}]})")
                      .box.release();
  std::thread(Watch, name).detach();

  Resolve(box, "1");
  std::this_thread::sleep_for(3s);
  int threads1 = testsupport::Threads(), fds1 = testsupport::Fds();

  std::mt19937 random(11);
  std::vector<double> took;
  for (int i = 0; i < 100; ++i) {
    card.store(i + 1);
    took.push_back(Resolve(box, random() % 2 ? "1" : "2"));
    std::this_thread::sleep_for(std::chrono::milliseconds(10 + random() % 81));
  }
  std::this_thread::sleep_for(3s);
  int threads = testsupport::Threads(), fds = testsupport::Fds();
  std::sort(took.begin(), took.end());
  Say("%-34s GetCurrentCard median %7.3f ms, max %8.3f ms; after one card %d threads, %d fds; "
      "after 100 more %d threads, %d fds\n",
      name, took[took.size() / 2], took.back(), threads1, fds1, threads, fds);
  if (fifo >= 0) close(fifo);
}

}  // namespace

int main() {
  LogAudioNotes();  // as start-up does
  out = dup(1);
  char tmpl[] = "/tmp/cardplay-burst-XXXXXX";
  std::string dir = mkdtemp(tmpl);
  for (const char* f : {"a", "b"}) {
    std::string make = "sox -n -r 44100 -c 2 -b 16 -t wav - synth 20 sine " +
                       std::string(*f == 'a' ? "440" : "660") +
                       " 2>/dev/null | lame --quiet -b 128 - " + dir + "/" + f + ".mp3";
    if (std::system(make.c_str()) != 0) {
      Say("sox and lame are needed\n");
      return 1;
    }
  }
  for (Case c : {Case::Paced, Case::PacedSlow, Case::BlockedSlow}) {
    std::fflush(nullptr);
    pid_t pid = fork();
    if (pid == 0) {
      int null = open("/dev/null", O_WRONLY);
      dup2(null, 1);
      dup2(null, 2);
      Run(c, dir);
      _exit(0);
    }
    int st = 0;
    waitpid(pid, &st, 0);
  }
  std::system(("rm -rf " + dir).c_str());
}
