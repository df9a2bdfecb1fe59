// Faults while the box runs: its file truncated or deleted under it, the sound
// device taken away, SIGTERM, standard output gone.
#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <fstream>
#include <functional>
#include <map>
#include <thread>

#include "box.h"
#include "cards.h"

using namespace guest;

namespace {

// While long.mp3 plays, change does something to it; then card B must sound.
void FileFault(void (*change)(const std::string& path)) {
  UseSound(Sound::Loopback);
  Box b;
  b.Start(Cards(b, 0.6));
  b.Card(Long, false, {"[list]", Status(Long, "long.mp3")});
  Sleep(2);
  change(b.dir.path + "/long.mp3");
  Sleep(2);
  Require(b.program->Running(), "cardplay ended");
  double t = b.Card(B, false, {"[list]", Status(B, "b.mp3")});
  Sleep(7);
  // What was heard of the changed file is exactly its start; then B from its beginning.
  std::vector<Matched> m = MatchSound(b.capture->Snapshot(), 0,
                                      {{&Decoded("long.mp3"), {0.6}}, {&Decoded("b.mp3"), {0.6}}});
  RequireWithin("card after the fault to its sound", b.capture->TimeOf(m[1].start) - t, 2.0);
  RequirePlayedOut(m[1], Decoded("b.mp3"), "the card after the fault did not play out");
}

}  // namespace

SCENARIO("fault.file-truncated") {
  FileFault([](const std::string& path) {
    struct stat st {};
    stat(path.c_str(), &st);
    Require(truncate(path.c_str(), st.st_size / 4) == 0, "truncate " + path);
  });
}

SCENARIO("fault.file-deleted") {
  FileFault([](const std::string& path) { Require(unlink(path.c_str()) == 0, "unlink " + path); });
}

SCENARIO("fault.sound-device-gone") {
  UseSound(Sound::Loopback);
  Box b;
  b.Start(Cards(b, 0.6));
  b.Card(Long, false, {"[list]", Status(Long, "long.mp3")});
  Sleep(2);
  // The unbind waits until every handle on the card is closed: the capture's
  // (closed below once it sees the device gone) and the box's.
  std::atomic<bool> unbound{false};
  const double unplugged = Now();
  std::thread unbind([&] {
    UnbindLoopback();
    unbound = true;
  });
  double deadline = Now() + 10;
  while (!b.capture->gone && Now() < deadline) Sleep(0.02);
  b.capture->Stop();
  deadline = Now() + 20;
  while (!unbound && Now() < deadline) Sleep(0.05);
  if (!unbound) {
    unbind.detach();
    Fail("the loopback's unbind did not complete within 20 s: the box keeps its sound handle open");
  }
  unbind.join();
  // Said by the box itself, with no card after it.
  double logged =
      RequireLog(b, "audio: sound device default stopped playing: no such device", 0, 5);
  RequireWithin("unbind to its log line", logged - unplugged, 3.0);
  b.Card(VolDown, false, {"[list]", "vol-", Status(Long, "long.mp3")});
  BindLoopback();
  b.capture = std::make_unique<Capture>();
  double t = b.Card(B, false, {"[list]", Status(B, "b.mp3")});
  Sleep(7.5);
  const Pcm& pcm = Decoded("b.mp3");
  std::vector<Matched> m = MatchSound(b.capture->Snapshot(), 0, {{&pcm, {0.6 - 0.2}}});
  RequireWithin("card after the device came back to its sound", b.capture->TimeOf(m[0].start) - t,
                3.0);
  RequirePlayedOut(m[0], pcm, "the card after the device came back did not play out");
  RequireNoLogs(b, 1);
}

// The sound device stops taking samples under a playing card: "default" is ALSA's
// file plugin in front of a loopback that admits one stream, writing into a pipe
// that the driver reads until it stops. The next card is resolved at once, and so
// are the cards after it; the stuck writer is said in one log line by itself, and
// the next card, with the loopback held by the stuck handle (and its other side by
// the driver), says why no device opens and waits. Once the pipe is read again the
// stuck writer lets go, the waiting card sounds, and the card after it, whole.
SCENARIO("fault.device-stopped") {
  UseSound(Sound::OneStream);
  const std::string pipe = "/tmp/stuck";
  unlink(pipe.c_str());
  Require(mkfifo(pipe.c_str(), 0666) == 0, "mkfifo " + pipe);
  int held = open(pipe.c_str(), O_RDWR | O_NONBLOCK);  // so that opening never waits
  std::atomic<bool> reading{true}, done{false};
  std::thread reader([&] {
    char buf[65536];
    while (!done) {
      if (!reading || read(held, buf, sizeof buf) <= 0) Sleep(0.005);
    }
  });
  snd_pcm_t* other = nullptr;  // the loopback's second device, so that it is no candidate
  snd_pcm_open(&other, "hw:Loopback,1,0", SND_PCM_STREAM_PLAYBACK, 0);
  struct Finally {
    std::function<void()> f;
    ~Finally() { f(); }
  } cleanup{[&] {
    done = true;
    reader.join();
    close(held);
    unlink(pipe.c_str());
    if (other) snd_pcm_close(other);
  }};
  std::ofstream("/etc/asound.conf", std::ios::trunc)
      << "pcm.!default { type file slave.pcm \"loop\" file \"" << pipe << "\" format \"raw\" }\n"
      << "pcm.loop { type plug slave.pcm \"hw:Loopback,0,0\" }\n";
  Box b;
  b.Start(Cards(b, 0.6));
  b.Card(Long, false, {"[list]", Status(Long, "long.mp3")});
  Sleep(2);
  reading = false;  // the pipe fills within a fraction of a second; the writer blocks
  Sleep(1);
  double t = b.Card(B, false, {"[list]", Status(B, "b.mp3")});
  b.Card(VolUp, false, {"[list]", "vol+", Status(B, "b.mp3")});
  double stuck = RequireLog(b, "audio: sound device default stopped taking samples", 0, 20);
  Note("card to the log line of the stopped device: " + Ms(stuck - t));
  for (double until = Now() + 20; b.Logs().size() < 2 && Now() < until;) Sleep(0.05);
  std::vector<std::string> logs = b.Logs();
  Require(logs.size() == 2 && logs[1].find("audio: no sound device takes the samples") == 20,
          "no log line that says why the card after the stopped device is silent");
  Note(logs[1].substr(20));
  reading = true;  // the device takes samples again
  Sleep(1);
  double again = b.Card(A, false, {"[list]", Status(A, "a.mp3")});
  Sleep(7.5);
  const Pcm& pcm = Decoded("a.mp3");
  std::vector<float> cap = b.capture->Snapshot();
  // The card that waited for the device sounds from its beginning once it serves,
  // until the next card replaces it.
  std::vector<Matched> m = MatchSound(
      cap, 0, {{&Decoded("long.mp3"), {0.6}}, {&Decoded("b.mp3"), {0.8}}, {&pcm, {0.8}}});
  Note("card after the device came back to its sound: " +
       Ms(b.capture->TimeOf(m[2].start) - again));
  RequirePlayedOut(m[2], pcm, "the card after the device came back was cut off");
  Require(m[2].jumps == 0, "the card after the device came back jumped");
  RequireSilence(cap, m[2].end, pcm, 0.8, "sound after the last card played out");
  Require(b.Logs().size() == 2, "more log lines than the two");
}

namespace {

// "default" as ALSA's file plugin writing into the FIFO at pipe, in front of the
// loopback: the device stands still whenever nobody reads the FIFO.
void DefaultIntoPipe(const std::string& pipe) {
  unlink(pipe.c_str());
  Require(mkfifo(pipe.c_str(), 0666) == 0, "mkfifo " + pipe);
  std::ofstream("/etc/asound.conf", std::ios::trunc)
      << "pcm.!default { type file slave.pcm \"loop\" file \"" << pipe << "\" format \"raw\" }\n"
      << "pcm.loop { type plug slave.pcm \"hw:Loopback,0,0\" }\n";
}

// Reads the FIFO at pipe whenever reading is set: from Open on, as a reader that
// holds it open (so that no open of it waits any more), until it goes.
struct PipeReader {
  std::string pipe;
  int fd = -1;
  std::atomic<bool> reading{false}, done{false};
  std::thread thread;
  explicit PipeReader(std::string p) : pipe(std::move(p)) {}
  void Open() {
    fd = open(pipe.c_str(), O_RDWR | O_NONBLOCK);
    Require(fd >= 0, "open " + pipe);
    reading = true;
    thread = std::thread([this] {
      char buf[65536];
      while (!done) {
        if (!reading || read(fd, buf, sizeof buf) <= 0) Sleep(0.005);
      }
    });
  }
  ~PipeReader() {
    done = true;
    if (thread.joinable()) thread.join();
    if (fd >= 0) close(fd);
    unlink(pipe.c_str());
  }
};

// The time of the first log line from index from on that names the device.
double RequireLogNaming(Box& b, const std::string& device, std::size_t from, double timeout) {
  for (double deadline = Now() + timeout;; Sleep(0.02)) {
    std::vector<Line> err = b.program->Err();
    for (std::size_t i = from; i < err.size(); ++i)
      if (err[i].text.find(device) != std::string::npos) return err[i].time;
    Require(Now() < deadline, "no log line naming " + device + " within " +
                                  std::to_string(static_cast<int>(timeout)) + " s");
  }
}

// What the program's tasks are blocked in, by system call number ("202x5 257x2").
std::string TaskCalls(pid_t pid) {
  std::map<long, int> calls;
  const std::string dir = "/proc/" + std::to_string(pid) + "/task";
  if (DIR* d = opendir(dir.c_str())) {
    while (dirent* e = readdir(d)) {
      if (e->d_name[0] == '.') continue;
      std::ifstream f(dir + "/" + e->d_name + "/syscall");
      long call = -1;
      if (f >> call) ++calls[call];
    }
    closedir(d);
  }
  std::string s;
  for (auto [call, n] : calls) s += std::to_string(call) + "x" + std::to_string(n) + " ";
  return s;
}

// The last card sounds from its beginning to its end on its own.
void RequireLastCardHeard(Box& b, double t, const std::string& fixture, double volume) {
  Sleep(7.5);
  const Pcm& pcm = Decoded(fixture);
  std::vector<Matched> m =
      MatchSound(b.capture->Snapshot(), b.capture->FrameAt(t), {{&pcm, {volume}}});
  Note("last card to its sound: " + Ms(b.capture->TimeOf(m[0].start) - t));
  RequirePlayedOut(m[0], pcm, "the last card was cut off");
  Require(m[0].jumps == 0, "the last card jumped");
}

}  // namespace

// The sound device's open never returns: "default" writes into a FIFO that has no
// reader yet (as a sound server that hangs). The box says so by itself, naming the
// device, within about 3 s of the card; cards while it hangs are resolved at once
// and add no thread and no descriptor beyond the one stuck task each device may
// hold; once the FIFO has a reader (or another candidate serves) a card sounds.
SCENARIO("fault.device-open-blocks") {
  UseSound(Sound::Loopback);
  PipeReader pipe("/tmp/unread");
  DefaultIntoPipe(pipe.pipe);
  Box b;
  b.Start(Cards(b, 0.6));
  const int threads = b.program->Threads(), fds = b.program->Descriptors();
  double t = b.Card(Long, false, {"[list]", Status(Long, "long.mp3")});
  double logged = RequireLogNaming(b, "default", 0, 10);
  RequireWithin("card to the log line naming the device whose open hangs", logged - t, 3.5);
  // Counted once each card's predecessor has had its second to end.
  std::vector<int> settled, settledFds;
  std::string counts;
  const std::string cards[] = {A, B, Long, A, B, Long, A, B};
  for (const std::string& card : cards) {
    const std::string file = card == A ? "a.mp3" : card == B ? "b.mp3" : "long.mp3";
    b.Card(card, false, {"[list]", Status(card, file)});
    Sleep(1.5);
    settled.push_back(b.program->Threads());
    settledFds.push_back(b.program->Descriptors());
    counts += std::to_string(settled.back()) + "/" + std::to_string(settledFds.back()) + " ";
  }
  Note("threads/descriptors " + std::to_string(threads) + "/" + std::to_string(fds) +
       " before the first card, after each next card " + counts + "; tasks by system call " +
       TaskCalls(b.program->pid));
  // Beside the main task: the playback task, a device task or two, and one stuck
  // task and handle for each of the two candidates that write into the FIFO
  // ("default" and "plug:default").
  const int most = *std::max_element(settled.begin(), settled.end());
  Require(most <= threads + 5, "threads grew from " + std::to_string(threads) + " to " +
                                   std::to_string(most) + " while the device hung");
  Require(settled.back() <= settled.front() && settledFds.back() <= settledFds.front(),
          "the cards while the device hung added threads or descriptors: " + counts);
  pipe.Open();
  Sleep(1);
  t = b.Card(B, false, {"[list]", Status(B, "b.mp3")});
  RequireLastCardHeard(b, t, "b.mp3", 0.6);
  Require(b.program->Threads() <= threads + 5, "threads left behind after the device served");
}

// The device stops taking samples while a song plays, and no card comes: the box
// says so by itself within 3 s, naming the device; once the device takes samples
// again, the song goes on, which one line says, until a card silences it; the next
// card sounds whole.
SCENARIO("fault.write-stalls") {
  UseSound(Sound::Loopback);
  PipeReader pipe("/tmp/stalls");
  DefaultIntoPipe(pipe.pipe);
  pipe.Open();
  Box b;
  b.Start(Cards(b, 0.6));
  b.Card(Long, false, {"[list]", Status(Long, "long.mp3")});
  Sleep(3);
  Require(b.Logs().empty(), "a log line while the device took samples");
  const int threads = b.program->Threads();
  pipe.reading = false;  // the FIFO's 64 kB fill within a fraction of a second
  const double stalled = Now();
  double logged = RequireLogNaming(b, "default", 0, 10);
  RequireWithin("stall to its log line, with no card after it", logged - stalled, 3.5);
  // At most the stuck task beside the ones that played.
  Require(b.program->Threads() <= threads + 1, "threads grew while the device stood still");
  pipe.reading = true;
  const double resumed = Now();
  double back = RequireLog(b, "audio: sound device default takes samples again", 0, 10);
  Note("device taking samples again to the song going on: " + Ms(back - resumed));
  Sleep(1.5);
  b.Card(Missing, false, {"[list]", Status(Missing, "missing.mp3")});
  RequireLog(b, "open missing.mp3: no such file or directory");
  Sleep(1);
  std::vector<Matched> m = MatchSound(b.capture->Snapshot(), 0, {{&Decoded("long.mp3"), {0.6}}});
  Note("the song: " + Ms(static_cast<double>(m[0].pcmEnd) / Capture::Rate) + " heard, " +
       std::to_string(m[0].gaps) + " silent stretches, " + std::to_string(m[0].jumps) + " jumps");
  Require(b.capture->TimeOf(m[0].end) > back + 1,
          "the song did not go on once the device took samples again");
  Require(b.Logs().size() == 3, "more lines than the stall, the come-back and the missing file");
  double t = b.Card(B, false, {"[list]", Status(B, "b.mp3")});
  RequireLastCardHeard(b, t, "b.mp3", 0.6);
}

SCENARIO("fault.sigterm") {
  UseSound(Sound::Loopback);
  Box b;
  b.Start(Cards(b, 0.6));
  b.Card(Long, false, {"[list]", Status(Long, "long.mp3")});
  Sleep(2);
  double t = Now();
  b.program->Signal(SIGTERM);
  std::optional<int> st = b.program->Wait(5);
  Require(st.has_value(), "cardplay still runs 5 s after SIGTERM");
  Note("SIGTERM to exit: " + Ms(Now() - t));
  Require(WIFSIGNALED(*st) && WTERMSIG(*st) == SIGTERM,
          "cardplay ended with " + Describe(*st) + ", not by SIGTERM");
}

SCENARIO("fault.stdout-closed") {
  UseSound(Sound::Loopback);
  {
    Box b;
    b.Start(Cards(b, 0.6), "cardplay", true, {.stdoutClosed = true});
    b.reader->Type(A);
    Sleep(2);
    b.reader->Type(Missing);
    RequireLog(b, "open missing.mp3: no such file or directory");
    b.reader->Type(B);
    Sleep(7.5);
    Require(b.program->Running(), "cardplay ended when its standard output was gone");
    std::vector<Matched> m = MatchSound(b.capture->Snapshot(), 0,
                                        {{&Decoded("a.mp3"), {0.6}}, {&Decoded("b.mp3"), {0.6}}});
    RequirePlayedOut(m[1], Decoded("b.mp3"), "the last card did not play out");
  }
  // A fatal start-up failure with standard error gone still ends with status 2.
  Workdir dir;
  Catalogue c;
  c.devicename = "No Such Reader";
  dir.Write("playlist.json", c.Json());
  Program p("cardplay", dir, {.stderrClosed = true});
  std::optional<int> st = p.Wait(20);
  Require(st && WIFEXITED(*st) && WEXITSTATUS(*st) == 2,
          "with standard error gone, a fatal start-up failure ended with " +
              (st ? Describe(*st) : std::string("no end")));
}
