// Figures of one song sounding through a sound device paced to real time, each
// beside mpg123 -o alsa on the same device in the same run. The device: ALSA's
// file plugin writing into a FIFO that bench_pace empties at the pace of 44.1 kHz
// float stereo, behind a plug that turns any program's format into that one.
// - Thread switches (voluntary and involuntary, summed over /proc/PID/task/*/
//   status) while the song sounds: per second, per period of 1,024 frames of
//   sound, and for the box (here in this process, less its main thread) per
//   period that its writer handed to the device.
// - Processor time per audio second of the whole box (bench_box, card to device,
//   a process of its own) and of mpg123's whole process: medians of 3 runs each.
// Usage: bench_sound [SECONDS] (the song's length; 20 by default). Needs sox, lame
// and mpg123.
#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "audio/probe.h"
#include "jukelet/jukelet.h"
#include "tests/support/audio.h"
#include "tests/support/capture.h"

extern char** environ;

using namespace jukelet;
using namespace std::chrono_literals;

namespace {

constexpr double kFloatStereoBytes = 44100.0 * 2 * 4;  // a second at the device
constexpr double kPeriodsPerSecond = 44100.0 / 1024;

std::string here;  // the folder of this program, where bench_pace and box/ are
std::string fifo;
std::atomic<long> periods{0};

void CountPeriod(const float*, std::size_t) {
  periods.fetch_add(1);
}

// The context switches of every task of pid but skip (0: none skipped).
long Switches(pid_t pid, pid_t skip = 0) {
  long sum = 0;
  const std::string dir = "/proc/" + std::to_string(pid) + "/task";
  DIR* d = opendir(dir.c_str());
  if (d == nullptr) return 0;
  while (dirent* e = readdir(d)) {
    if (e->d_name[0] == '.' || std::atol(e->d_name) == skip) continue;
    std::ifstream status(dir + "/" + e->d_name + "/status");
    std::string key;
    long value;
    while (status >> key) {
      if (key == "voluntary_ctxt_switches:" || key == "nonvoluntary_ctxt_switches:") {
        if (status >> value) sum += value;
      }
    }
  }
  closedir(d);
  return sum;
}

// Starts args with standard output (and with quiet standard error) to /dev/null.
pid_t Spawn(std::vector<std::string> args, bool quiet = false) {
  std::vector<char*> argv;
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  if (quiet) posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  pid_t pid = -1;
  const int rc = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) {
    std::fprintf(stderr, "cannot start %s\n", argv[0]);
    std::exit(1);
  }
  return pid;
}

// The device's far end, for one program's run (Stop ends it).
pid_t Pacer() {
  return Spawn({here + "/bench_pace", fifo, std::to_string(kFloatStereoBytes), "8192"});
}

void Stop(pid_t pacer) {
  kill(pacer, SIGTERM);
  waitpid(pacer, nullptr, 0);
}

// Waits for pid; its processor time, its waited-for children's included, in s.
double Reap(pid_t pid) {
  int status = 0;
  rusage u{};
  if (wait4(pid, &status, 0, &u) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    std::fprintf(stderr, "process %d failed\n", pid);
  }
  return static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
         static_cast<double>(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

// Its progress lines go to standard error (-q would end it before it plays here).
pid_t Mpg123(const std::string& song) {
  return Spawn({"mpg123", "-o", "alsa", "-a", "default", song}, true);
}

double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

// The box in this process: one card, switches over window once it sounds.
void BoxSwitches(const std::string& song, std::chrono::seconds window) {
  pid_t pacer = Pacer();
  Jukelet& box = *LoadCatalogue(R"({"playlist":[{"id":"1","file":")" + song + "\"}]}")
                      .box.release();  // for the rest of the process, as start-up's
  box.CurrentID = "1";
  {
    testsupport::Capture out(1);
    GetCurrentCard(box, Board);
  }
  std::shared_ptr<audio::Player> p;
  while (!(p = Load(box, &Jukelet::Player)) || !audio::IsPlaying(*p))
    std::this_thread::sleep_for(10ms);
  std::this_thread::sleep_for(1s);
  const long s0 = Switches(getpid(), getpid()), p0 = periods.load();
  std::this_thread::sleep_for(window);
  const long s1 = Switches(getpid(), getpid()), p1 = periods.load();
  const double secs = static_cast<double>(window.count());
  const double n = static_cast<double>(s1 - s0);
  std::printf(
      "box:    %6.1f thread switches a second; %.2f per period of 1,024 frames; %.2f per "
      "period written (%ld periods in %.0f s)\n",
      n / secs, n / secs / kPeriodsPerSecond, n / static_cast<double>(p1 - p0), p1 - p0, secs);
  while (audio::IsPlaying(*p)) std::this_thread::sleep_for(100ms);
  audio::AwaitThreads(0, 30s);
  Stop(pacer);
}

void Mpg123Switches(const std::string& song, std::chrono::seconds window) {
  pid_t pacer = Pacer();
  pid_t player = Mpg123(song);
  std::this_thread::sleep_for(2s);
  const long s0 = Switches(player);
  std::this_thread::sleep_for(window);
  const long s1 = Switches(player);
  const double secs = static_cast<double>(window.count());
  const double n = static_cast<double>(s1 - s0);
  std::printf("mpg123: %6.1f thread switches a second; %.2f per period of 1,024 frames\n", n / secs,
              n / secs / kPeriodsPerSecond);
  Reap(player);
  Stop(pacer);
}

}  // namespace

int main(int argc, char** argv) {
  const int seconds = argc > 1 ? std::max(8, std::atoi(argv[1])) : 20;
  here = argv[0];
  here = here.find('/') == std::string::npos ? "." : here.substr(0, here.rfind('/'));
  testsupport::AlsaConfig config(
      "pcm.default { type plug slave { pcm \"paced\" format FLOAT_LE rate 44100 channels 2 } }\n"
      "pcm.paced { type file slave.pcm \"sink\" file \"@DIR@/fifo\" format \"raw\" }\n"
      "pcm.sink { type null }\n");
  LogAudioNotes();  // as start-up does
  fifo = config.dir + "/fifo";
  if (mkfifo(fifo.c_str(), 0600) != 0) return 1;
  const std::string song = config.dir + "/song.mp3";
  const std::string make = "sox -n -r 44100 -c 2 -b 16 -t wav - synth " + std::to_string(seconds) +
                           " sine 300-3000 2>/dev/null | lame --quiet -b 128 - " + song;
  if (std::system(make.c_str()) != 0) {
    std::fprintf(stderr, "no song made (sox and lame needed)\n");
    return 1;
  }
  audio::SetWriteObserver(CountPeriod);

  const auto window = std::chrono::seconds(seconds - 6);
  std::printf("one song of %d s at 44.1 kHz, 128 kbit/s, on a device paced to real time\n",
              seconds);
  BoxSwitches(song, window);
  Mpg123Switches(song, window);

  std::vector<double> box, mpg;
  for (int i = 0; i < 3; ++i) {
    pid_t pacer = Pacer();
    box.push_back(Reap(Spawn({here + "/box/bench_box", song})));
    Stop(pacer);
    pacer = Pacer();
    mpg.push_back(Reap(Mpg123(song)));
    Stop(pacer);
  }
  const double b = Median(box) / seconds * 1000, m = Median(mpg) / seconds * 1000;
  std::printf(
      "processor time per audio second, card to device: box %.2f ms, mpg123 -o alsa %.2f ms: "
      "%.2fx (medians of 3)\n",
      b, m, b / m);
}
