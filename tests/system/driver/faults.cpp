// Faults while the box runs: its file truncated or deleted under it, the sound
// device taken away, SIGTERM, standard output gone.
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <fstream>
#include <functional>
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
  RequireNoLogs(b);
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
