// Faults while the box runs: its file truncated or deleted under it, the sound
// device taken away, SIGTERM, standard output gone.
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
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
