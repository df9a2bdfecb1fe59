// The desk program under a sound server, in the guest of tests/system/server:
// Debian's PipeWire (with WirePlumber) sinking into the loopback, reached through
// pipewire-alsa as ALSA's "default". The server is killed mid-song (or stops
// answering, and is killed later) and started again five times; after each
// restart a card must be heard through the server, and the box's threads and
// descriptors must stay where they were.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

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

// Whether the server has a stream of the desk program now.
bool ThroughServer() {
  return Output(Env() + " pw-cli ls Node").find("cardplay-desk") != std::string::npos;
}

// Five times: a card through the server, then the server dies (or hangs, and is
// killed once the box has given up on it) and starts again.
void Restarts(bool hangs) {
  Output("mkdir -p " + Runtime);
  Server server;
  Box b;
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
    after.push_back({b.program->Threads(), b.program->Descriptors()});
    Note(std::string(hangs ? "while hung " : "after kill ") + std::to_string(round + 1) +
         ": threads " + std::to_string(after.back().first) + ", descriptors " +
         std::to_string(after.back().second));
    if (hangs) server.Kill();
    server.Start();
  }
  for (const std::string& l : b.Logs()) Note("log: " + l);
  for (const auto& [threads, fds] : after) {
    Require(threads <= after[0].first && fds <= after[0].second,
            "threads/descriptors grew from " + std::to_string(after[0].first) + "/" +
                std::to_string(after[0].second) + " after the first kill to " +
                std::to_string(threads) + "/" + std::to_string(fds));
  }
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

}  // namespace guest
