// The desk program under a sound server, in the guest of tests/system/server:
// Debian's PipeWire (with WirePlumber) sinking into the loopback, reached through
// pipewire-alsa as ALSA's "default". The server is killed mid-song (or stops
// answering, and is killed later) and started again five times; after each
// restart a card must be heard through the server, and the box's threads and
// descriptors must stay where they were. And the server stops answering and goes
// on again mid-song: the song goes on.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>
#include <algorithm>

#include <cstdio>
#include <fstream>

#include "box.h"
#include "cards.h"

namespace guest {
namespace {

const std::string Runtime = "/run/pipewire-test";

// The output of command under sh (at most 30 s).
std::string Output(const std::string& command) {
  FILE* f = popen(("timeout -k 5 30 sh -c '" + command + "' 2>&1").c_str(), "r");
  Require(f != nullptr, "popen " + command);
  std::string out;
  char buf[4096];
  std::size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) out.append(buf, n);
  pclose(f);
  return out;
}

std::string Env() {
  return "XDG_RUNTIME_DIR=" + Runtime;
}

// PipeWire and WirePlumber under a session bus of their own, as a desktop runs them.
struct Server {
  pid_t session = -1;
  int starts = 0;
  void Start() {
    ++starts;
    session = fork();
    Require(session >= 0, "fork");
    if (session == 0) {
      setsid();
      std::string log = "/tmp/pipewire-" + std::to_string(starts) + ".log";
      std::string script =
          "pipewire & echo $! > " + Runtime + "/pipewire.pid; sleep 0.5; wireplumber & wait";
      execl("/usr/bin/env", "env", Env().c_str(), "sh", "-c",
            ("exec dbus-run-session -- sh -c '" + script + "' >" + log + " 2>&1").c_str(), nullptr);
      _exit(127);
    }
    // Up once WirePlumber made a sink of the loopback and made it the default.
    double deadline = Now() + 30;
    while (Output(Env() + " wpctl inspect @DEFAULT_AUDIO_SINK@").find("Loopback") ==
           std::string::npos) {
      Require(
          Now() < deadline,
          "the sound server has no sink on the loopback after 30 s: " +
              Output(Env() + " wpctl status; " + Env() + " pw-cli ls Device; cat /tmp/pipewire-" +
                     std::to_string(starts) + ".log; ls -l /dev/snd; cat /proc/asound/cards"));
      Sleep(0.2);
    }
  }
  pid_t Pid() const {
    std::ifstream f(Runtime + "/pipewire.pid");
    pid_t p = -1;
    f >> p;
    return p;
  }
  void Hang() { Require(kill(Pid(), SIGSTOP) == 0, "stop the sound server"); }
  void Continue() { Require(kill(Pid(), SIGCONT) == 0, "continue the sound server"); }
  void Kill() {
    Require(kill(Pid(), SIGKILL) == 0, "kill the sound server");
    // WirePlumber and the session bus follow it.
    double deadline = Now() + 20;
    while (waitpid(session, nullptr, WNOHANG) == 0) {
      if (Now() > deadline) {
        kill(-session, SIGKILL);
        waitpid(session, nullptr, 0);
        break;
      }
      Sleep(0.1);
    }
    session = -1;
  }
  ~Server() {
    if (session > 0) {
      kill(-session, SIGKILL);
      waitpid(session, nullptr, 0);
    }
  }
};

// Threads and descriptors, one pair after each event, never above the first pair.
// The box's threads and descriptors once it settled: at their fewest over a second,
// and, against a bound (the first round's), waited for up to 35 s. A song whose
// server went away keeps its device task and tries the device every half second
// until it comes back or 30 s have passed, and a try holds a client's threads and
// sockets while it runs; a leak stays past that.
std::pair<int, int> Settled(Box& b, const std::pair<int, int>* bound = nullptr) {
  auto least = [&b] {
    std::pair<int, int> l{b.program->Threads(), b.program->Descriptors()};
    for (int i = 0; i < 10; ++i) {
      Sleep(0.1);
      l.first = std::min(l.first, b.program->Threads());
      l.second = std::min(l.second, b.program->Descriptors());
    }
    return l;
  };
  std::pair<int, int> l = least();
  for (double end = Now() + 35;
       bound && (l.first > bound->first || l.second > bound->second) && Now() < end;)
    l = least();
  return l;
}

void RequireFlat(const std::vector<std::pair<int, int>>& after, const std::string& event) {
  for (const auto& [threads, fds] : after) {
    Require(threads <= after[0].first && fds <= after[0].second,
            "threads/descriptors grew from " + std::to_string(after[0].first) + "/" +
                std::to_string(after[0].second) + " after the first " + event + " to " +
                std::to_string(threads) + "/" + std::to_string(fds));
  }
}

// Whether the server has a stream of the desk program now.
bool ThroughServer() {
  return Output(Env() + " pw-cli ls Node").find("cardplay-desk") != std::string::npos;
}

// The box with its capture under a server that runs, the desk program's two cards
// in its catalogue.
void StartUnder(Server& server, Box& b) {
  Output("mkdir -p " + Runtime);
  b.dir.Copy("mb10.mp3");
  b.dir.Copy("mb10.mp3", "again.mp3");
  Catalogue c;
  c.volume = 0.6;
  c.playlist = {{A, "mb10.mp3"}, {B, "again.mp3"}};
  Options o;
  o.env = {Env()};
  // The capture fixes the loopback's format before the server opens it.
  b.capture = std::make_unique<Capture>();
  server.Start();
  b.Start(c, "cardplay-desk", false, o);
}

// Five times: a card through the server, then the server dies (or hangs, and is
// killed once the box has given up on it) and starts again.
void Restarts(bool hangs) {
  Server server;
  Box b;
  StartUnder(server, b);
  int unheard = 0;
  std::vector<std::pair<int, int>> after;  // threads and descriptors after each kill
  for (int round = 0;; ++round) {
    bool a = round % 2 == 0;
    double t = b.Card(a ? A : B, true, {"[]", Status(a ? A : B, a ? "mb10.mp3" : "again.mp3")});
    Sleep(2.5);
    float peak = b.capture->Peak(b.capture->FrameAt(t + 1), b.capture->FrameAt(t + 2.5));
    bool heard = peak > 0.05f, through = ThroughServer();
    if (!heard || !through) ++unheard;
    Note("card " + std::to_string(round + 1) +
         (round ? " after restart " + std::to_string(round) : "") + ": " +
         (heard ? "heard" : "silent") +
         (through ? " through the server" : ", not through the server") + " (peak " +
         std::to_string(peak) + ")");
    if (round == 5) break;
    if (hangs) {
      server.Hang();
    } else {
      server.Kill();
    }
    Sleep(4);  // longer than the box's watch of a device call
    after.push_back(Settled(b, after.empty() ? nullptr : &after[0]));
    Note(std::string(hangs ? "while hung " : "after kill ") + std::to_string(round + 1) +
         ": threads " + std::to_string(after.back().first) + ", descriptors " +
         std::to_string(after.back().second));
    if (hangs) server.Kill();
    server.Start();
  }
  for (const std::string& l : b.Logs()) Note("log: " + l);
  RequireFlat(after, "kill");
  Require(unheard == 0, std::to_string(unheard) + " cards were not heard through the server");
}

}  // namespace

// No sound server at all, with every plugin of libasound2-plugins there: "default"
// (pipewire-alsa's) is said as a server that is not running, and no plugin's
// library writes lines of its own to standard error (jack's would, at each walk
// of the devices).
SCENARIO("server.none") {
  const std::string runtime = "/run/pipewire-none";  // no server was ever there
  Output("mkdir -p " + runtime);
  Box b;
  b.dir.Copy("mb10.mp3");
  Catalogue c;
  c.volume = 0.6;
  c.playlist = {{A, "mb10.mp3"}, {B, "mb10.mp3"}};
  Options o;
  o.env = {"XDG_RUNTIME_DIR=" + runtime};
  b.Start(c, "cardplay-desk", false, o);
  b.Card(A, true, {"[]", Status(A, "mb10.mp3")});
  Sleep(4);
  b.Card(B, true, {"[]", Status(B, "mb10.mp3")});
  Sleep(4);
  std::vector<std::string> foreign;
  for (const Line& l : b.program->Err()) {
    Note("stderr: " + l.text);
    if (!IsLogLine(l.text)) foreign.push_back(l.text);
  }
  std::vector<std::string> logs = b.Logs();
  const std::string want = "default: the sound server (pipewire) is not running";
  Require(!logs.empty() && logs[0].find(want) != std::string::npos,
          "the first line does not say \"" + want + "\"");
  Require(foreign.empty(), std::to_string(foreign.size()) +
                               " lines on standard error that are not the box's, the first: " +
                               (foreign.empty() ? "" : foreign[0]));
}

SCENARIO("server.restarts") {
  Restarts(false);
}

// A server that stops answering (SIGSTOP): the box's watch lets go of the write
// that waits for it before anyone kills the server.
SCENARIO("server.hangs") {
  Restarts(true);
}

// A server that stops answering mid-song (SIGSTOP) and goes on 3 s later (SIGCONT),
// ten times, a card each: the box says the stop; once the server takes samples
// again it says that, and the song is heard going on with no card shown. Threads
// and descriptors stay where they were after the first.
SCENARIO("server.continues") {
  Server server;
  Box b;
  StartUnder(server, b);
  const std::string stopped = "audio: sound device default stopped taking samples",
                    back = "audio: sound device default takes samples again";
  int unheard = 0;
  std::vector<std::pair<int, int>> after;  // threads and descriptors after each come-back
  for (int round = 0; round < 10; ++round) {
    bool a = round % 2 == 0;
    std::size_t from = b.program->ErrCount();
    b.Card(a ? A : B, true, {"[]", Status(a ? A : B, a ? "mb10.mp3" : "again.mp3")});
    Sleep(1.5);
    server.Hang();
    double stop = RequireLog(b, stopped, from, 10);
    Sleep(std::max(0.0, stop + 1 - Now()));
    server.Continue();
    double cont = Now();
    double at = RequireLog(b, back, from, 15);
    Sleep(std::max(0.0, at + 1.5 - Now()));
    float peak = b.capture->Peak(b.capture->FrameAt(at + 0.3), b.capture->FrameAt(at + 1.3));
    if (peak <= 0.05f) ++unheard;
    // Back once the server plays again, not when its plugin took a buffer's worth.
    Require(at > cont, "round " + std::to_string(round + 1) + ": the song was said to go on " +
                           Ms(cont - at) + " before the server went on");
    after.push_back(Settled(b, after.empty() ? nullptr : &after[0]));
    Note("round " + std::to_string(round + 1) + ": back " + Ms(at - cont) +
         " after the server went on, " + (peak > 0.05f ? "heard" : "silent") + " (peak " +
         std::to_string(peak) + "), threads " + std::to_string(after.back().first) +
         ", descriptors " + std::to_string(after.back().second));
    // The log lines carry their time in front.
    auto endsWith = [](const std::string& l, const std::string& m) {
      return l.size() >= m.size() && l.compare(l.size() - m.size(), m.size(), m) == 0;
    };
    std::size_t stops = 0, backs = 0;
    for (const std::string& l : b.Logs(from)) {
      stops += endsWith(l, stopped);
      backs += endsWith(l, back);
    }
    Require(stops == 1 && backs == 1 && b.Logs(from).size() == 2,
            "round " + std::to_string(round + 1) + ": not one stop and one come-back line: " +
                std::to_string(b.Logs(from).size()) + " lines");
  }
  RequireFlat(after, "come-back");
  Require(unheard == 0, std::to_string(unheard) + " songs were not heard going on");
}

}  // namespace guest
