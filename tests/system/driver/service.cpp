// The board package under a real systemd, in the guest of tests/system/service:
// installed with dpkg, started by systemd before and after its reader exists and
// after it is killed, waiting quietly after a start-up failure until a device or
// a saved catalogue starts it again, hardened yet reading its reader and playing into the
// loopback, and kept as the owner left it across upgrades. The guest's test unit
// is ordered before cardplay.service, so that at boot its reader exists before
// the box starts; each scenario first tells systemd that the unit is up.
#include <dirent.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>

#include "box.h"
#include "cards.h"

namespace guest {
namespace {

const char* ReaderOfBox = "cardplay service reader";
const std::string Folder = "/var/lib/cardplay";
const std::string Debs = "/debs";

std::unique_ptr<Reader> reader;
std::unique_ptr<Capture> capture;

// command, quoted for sh -c '...'.
std::string Escaped(const std::string& command) {
  std::string q;
  for (char c : command) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return q;
}

struct Ran {
  int status = 0;
  std::string out;  // standard output and error
};

// Runs command under sh, for at most a minute.
Ran Run(const std::string& command) {
  FILE* f = popen(("timeout -k 5 60 sh -c '" + Escaped(command) + "' 2>&1").c_str(), "r");
  Require(f != nullptr, "popen " + command);
  Ran r;
  char buf[4096];
  std::size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) r.out.append(buf, n);
  int status = pclose(f);
  r.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128;
  return r;
}

std::string Trim(std::string s) {
  while (!s.empty() && std::isspace(static_cast<unsigned char>(s.back()))) s.pop_back();
  return s;
}

std::string Must(const std::string& command) {
  Ran r = Run(command);
  Require(r.status == 0, command + ": status " + std::to_string(r.status) + ": " + r.out);
  return r.out;
}

std::string Property(const std::string& name) {
  return Trim(Run("systemctl show -P " + name + " cardplay.service").out);
}
std::string IsEnabled() {
  return Trim(Run("systemctl is-enabled cardplay.service").out);
}
std::string IsActive() {
  return Trim(Run("systemctl is-active cardplay.service").out);
}
int Restarts() {
  return std::atoi(Property("NRestarts").c_str());
}
std::string Journal() {
  return Run("journalctl -b -u cardplay.service -o cat --no-pager").out;
}
// The lines that the box's units wrote this boot: the program, systemd about
// it, its catalogue watch and the devices' targets.
std::size_t JournalLines() {
  std::string out =
      Run("journalctl -b -u cardplay.service -u cardplay.path -u cardplay-input@* -o cat "
          "--no-pager")
          .out;
  return static_cast<std::size_t>(std::count(out.begin(), out.end(), '\n'));
}
std::size_t Panics() {
  std::string j = Journal();
  std::size_t n = 0;
  for (std::size_t p = 0; (p = j.find("panic: ", p)) != std::string::npos; ++p) ++n;
  return n;
}
std::string LastPanic() {
  std::string j = Journal();
  std::size_t p = j.rfind("panic: ");
  return p == std::string::npos ? "" : j.substr(p, j.find('\n', p) - p);
}
// When systemd last started the box's process, by the monotonic clock (ours).
double StartedAt() {
  return std::atof(Property("ExecMainStartTimestampMonotonic").c_str()) / 1e6;
}
std::string PathState() {
  return Trim(Run("systemctl show -P ActiveState,SubState cardplay.path | paste -sd/").out);
}

// The service's process, read from its cgroup (cheaper than asking systemd at
// every poll); 0 when it has none.
pid_t ServicePid() {
  std::ifstream procs("/sys/fs/cgroup/system.slice/cardplay.service/cgroup.procs");
  pid_t pid = 0;
  procs >> pid;
  return pid;
}

// Whether a thread of pid waits in read() on its descriptor of node.
bool ReadsNode(pid_t pid, const std::string& node) {
  std::string base = "/proc/" + std::to_string(pid);
  int fd = -1;
  if (DIR* d = opendir((base + "/fd").c_str())) {
    while (dirent* e = readdir(d)) {
      char target[256];
      ssize_t n = readlink((base + "/fd/" + e->d_name).c_str(), target, sizeof target - 1);
      if (n > 0 && std::string(target, static_cast<std::size_t>(n)) == node)
        fd = std::atoi(e->d_name);
    }
    closedir(d);
  }
  if (fd < 0) return false;
  char want[32];
  std::snprintf(want, sizeof want, "0 0x%x ", fd);  // read(2) is system call 0 on x86-64
  bool reading = false;
  if (DIR* d = opendir((base + "/task").c_str())) {
    while (dirent* e = readdir(d)) {
      if (e->d_name[0] == '.') continue;
      std::ifstream f(base + "/task/" + e->d_name + "/syscall");
      std::string line;
      std::getline(f, line);
      reading = reading || line.rfind(want, 0) == 0;
    }
    closedir(d);
  }
  return reading;
}

struct Reading {
  pid_t pid;
  double time;
};
// Waits until the service's process (other than not) reads the reader's node.
Reading WaitReading(const std::string& node, double timeout, pid_t not_ = 0) {
  double deadline = Now() + timeout;
  while (Now() < deadline) {
    pid_t pid = ServicePid();
    if (pid > 0 && pid != not_ && ReadsNode(pid, node)) return {pid, Now()};
    Sleep(0.01);
  }
  Fail("the service did not read " + node + " within " + Ms(timeout) + " (" + IsActive() +
       ", journal:\n" + Journal() + ")");
}

// Waits until systemd has started the box's process after the time since.
void WaitStarted(double since, const std::string& what) {
  double deadline = since + 10;
  while (StartedAt() < since) {
    Require(Now() < deadline, what + " did not start the box within 10 s (" + IsActive() +
                                  ", journal:\n" + Journal() + ")");
    Sleep(0.05);
  }
}

// Waits until the box has failed at start (and no job is pending for it).
void WaitFailed(const std::string& what, double timeout = 15) {
  double deadline = Now() + timeout;
  while (IsActive() != "failed" || !Property("Job").empty()) {
    Require(Now() < deadline, what + ": not failed " + Ms(timeout) +
                                  " after the start-up failure (" + IsActive() + ", journal:\n" +
                                  Journal() + ")");
    Sleep(0.1);
  }
}

// The box failed at start and waits for a device or a saved catalogue: failed
// with status 2, not started again on a timer, its catalogue watch waiting, and
// not a line more in the journal over seconds of guest time.
void RequireWaits(const std::string& what, double seconds) {
  WaitFailed(what);
  std::string result = Property("Result") + "/" + Property("ExecMainStatus");
  Require(result == "exit-code/2", what + ": failed as " + result + ", not exit-code/2");
  int restarts = Restarts();
  std::size_t lines = JournalLines();
  Sleep(seconds);
  std::size_t more = JournalLines() - lines;
  Require(IsActive() == "failed" && Restarts() == restarts && more == 0,
          what + ": while it waits, " + IsActive() + ", " + std::to_string(Restarts() - restarts) +
              " restarts and " + std::to_string(more) + " lines in " + Ms(seconds) + ":\n" +
              Journal());
  Require(PathState() == "active/waiting", what + ": cardplay.path is " + PathState());
  // What a parent sees, as the README shows it.
  std::string status = Run("SYSTEMD_COLORS=0 systemctl status --no-pager -n 0 cardplay").out;
  for (const char* line : {"Active: failed (Result: exit-code)", "TriggeredBy: ", "cardplay.path"})
    Require(status.find(line) != std::string::npos,
            what + ": systemctl status lacks \"" + line + "\":\n" + status);
  Note(what + ": " + Ms(seconds) + " waiting, no line and no restart (\"" + LastPanic() + "\")");
}

void NotifyReady() {
  static bool sent = false;
  const char* path = std::getenv("NOTIFY_SOCKET");
  Require(path != nullptr && path[0] != '\0' && std::strlen(path) < sizeof(sockaddr_un::sun_path),
          "not run by the systemd guest's test unit (no NOTIFY_SOCKET)");
  if (sent) return;
  sockaddr_un a{};
  a.sun_family = AF_UNIX;
  std::memcpy(a.sun_path, path, std::strlen(path));
  if (a.sun_path[0] == '@') a.sun_path[0] = '\0';
  auto len = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + std::strlen(path));
  int fd = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  Require(fd >= 0, "socket for the notification");
  bool ok = sendto(fd, "READY=1", 7, 0, reinterpret_cast<sockaddr*>(&a), len) == 7;
  close(fd);
  Require(ok, "READY=1 not sent to " + std::string(path));
  sent = true;
}

void RequireJournal(const std::string& text, double timeout = 10) {
  double deadline = Now() + timeout;
  while (Journal().find(text) == std::string::npos) {
    Require(Now() < deadline, "the journal lacks \"" + text + "\":\n" + Journal());
    Sleep(0.2);
  }
}

// Shows a card and requires the fixture to be heard from its beginning to its
// end, sample for sample, at volume 1.
void RequirePlays(const std::string& id, const std::string& fixture, const std::string& what) {
  const Pcm& pcm = Decoded(fixture);
  std::size_t from = capture->Frames();
  reader->Type(id);
  double deadline = Now() + 5;
  std::optional<std::size_t> first;
  while (!(first = capture->FirstSound(from))) {
    Require(Now() < deadline,
            what + ": nothing heard within 5 s of the card (journal:\n" + Journal() + ")");
    Sleep(0.02);
  }
  deadline = Now() + static_cast<double>(pcm.Frames()) / Capture::Rate + 10;
  while (capture->Frames() < *first + pcm.Frames() + Capture::Rate / 2 && Now() < deadline)
    Sleep(0.05);
  std::vector<Matched> m = MatchSound(capture->Snapshot(), from, {{&pcm, {1.0}}});
  RequirePlayedOut(m[0], pcm, what);
  RequireJournal(Status(id, "music/" + fixture));
}

std::string Deb(const std::string& n) {
  return Debs + "/" + n + ".deb";
}
std::string VersionOf(const std::string& n) {
  return Trim(Must("dpkg-deb -f " + Deb(n) + " Version"));
}
std::string Installed() {
  return Trim(Run("dpkg-query -W -f '${Version} ${db:Status-Abbrev}' cardplay").out);
}

// A child running sh -c command in a session of its own, its output to log.
pid_t Spawn(const std::string& command, const std::string& log) {
  pid_t pid = fork();
  Require(pid >= 0, "fork for " + command);
  if (pid == 0) {
    setsid();
    execl("/bin/sh", "sh", "-c", ("exec >" + log + " 2>&1 </dev/null; " + command).c_str(),
          nullptr);
    _exit(127);
  }
  return pid;
}
// Waits for a child of Spawn; its exit status, or -1 after a kill at the time-out.
int Reap(pid_t pid, double timeout) {
  double deadline = Now() + timeout;
  int status = 0;
  while (waitpid(pid, &status, WNOHANG) == 0) {
    if (Now() > deadline) {
      kill(-pid, SIGKILL);
      waitpid(pid, &status, 0);
      return -1;
    }
    Sleep(0.05);
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}
std::string Slurp(const std::string& path) {
  std::ifstream f(path);
  return std::string((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
}

// The amplitude of the tone at hz in the left channel of interleaved 16-bit
// stereo frames [from, from + n), full scale 1 (Goertzel).
double ToneLeft(const std::vector<std::int16_t>& s, std::size_t from, std::size_t n, double hz,
                double rate) {
  double w = 2 * 3.14159265358979 * hz / rate, c = 2 * std::cos(w), p = 0, q = 0;
  for (std::size_t i = from; i < from + n; ++i) {
    double x = s[2 * i] / 32768.0, v = x + c * p - q;
    q = p;
    p = v;
  }
  double re = p - q * std::cos(w), im = q * std::sin(w);
  return 2 * std::sqrt(re * re + im * im) / static_cast<double>(n);
}

}  // namespace
}  // namespace guest

using namespace guest;

// The first install with the example catalogue, whose reader is nowhere: the
// box fails at start and systemd starts it again and again; once the catalogue
// names a reader and the reader is plugged in, the box reads it and the card
// sounds; the journal holds both.
SCENARIO("service.install") {
  NotifyReady();
  UseSound(Sound::Loopback);
  Must("udevadm settle");
  capture = std::make_unique<Capture>();
  std::size_t installed = JournalLines();
  Must("dpkg -i " + Deb("1"));
  Require(IsEnabled() == "enabled", "not enabled by the first install: " + IsEnabled());
  RequireJournal("panic: ", 20);
  // The example catalogue's reader is nowhere: it waits, quiet, instead of
  // starting again every few seconds.
  RequireWaits("the first install", 30);
  Note("lines of the first start-up failure: " + std::to_string(JournalLines() - installed));
  Must("cp " + Fixtures + "/a.mp3 " + Fixtures + "/b.mp3 " + Folder + "/music/ && chmod -R a+rX " +
       Folder);
  WaitFailed("the music copied");
  // The catalogue saved, naming a reader that is not plugged in yet: started by
  // the save, it fails again and waits again.
  Catalogue c;
  c.devicename = ReaderOfBox;
  c.volume = 1.0;
  c.playlist = {{A, "music/a.mp3"}, {B, "music/b.mp3"}};
  double saved = Now();
  std::ofstream(Folder + "/playlist.json") << c.Json();
  WaitStarted(saved, "the saved catalogue");
  Note("catalogue saved to the box started: " + Ms(StartedAt() - saved));
  RequireWaits("the catalogue saved, its reader not plugged in", 20);
  // Plugged in: the device starts the box, which reads it.
  reader = std::make_unique<Reader>(ReaderOfBox);
  double plugged = Now();
  Reading r = WaitReading(reader->node, 10);
  Note("reader plugged in to the service reading it: " + Ms(r.time - plugged));
  RequirePlays(A, "a.mp3", "the first card");
  RequireJournal("panic: ");
}

// Killed with SIGKILL, the box runs again within 6 s and plays.
SCENARIO("service.sigkill") {
  NotifyReady();
  Require(reader && capture, "needs service.install first");
  pid_t old = ServicePid();
  Require(old > 0, "the service has no process");
  Require(kill(old, SIGKILL) == 0, "kill");
  double killed = Now();
  // Running again when systemd started the new process, by its own clock (the
  // monotonic clock, as ours); the cgroup tells when there is one.
  double deadline = killed + 15;
  while (ServicePid() == old || ServicePid() == 0) {
    Require(Now() < deadline, "not running again 15 s after SIGKILL: " + IsActive());
    Sleep(0.01);
  }
  double running = std::atof(Property("ExecMainStartTimestampMonotonic").c_str()) / 1e6;
  Require(running > killed, "systemd's start time of the new process is before the kill: " +
                                Property("ExecMainStartTimestampMonotonic"));
  Require(IsActive() == "active", "the new process is not active: " + IsActive());
  Reading r = WaitReading(reader->node, 10, old);
  Note("SIGKILL to running again: " + Ms(running - killed) +
       ", to reading the reader: " + Ms(r.time - killed));
  Require(running - killed <= 6.0, "running again only " + Ms(running - killed) + " after SIGKILL");
  RequirePlays(A, "a.mp3", "a card after the restart");
}

// The hardening as systemd rates it and as the kernel holds it, and a reader
// that comes back at a new node is still read.
SCENARIO("service.hardened") {
  NotifyReady();
  Require(reader && capture, "needs service.install first");
  std::string out = Must("systemd-analyze security cardplay.service");
  std::size_t at = out.find("Overall exposure level for cardplay.service: ");
  Require(at != std::string::npos, "no overall exposure level in:\n" + out);
  double level =
      std::atof(out.c_str() + at + std::strlen("Overall exposure level for cardplay.service: "));
  Note("systemd-analyze security in the guest: " + std::to_string(level).substr(0, 3));
  Require(level <= 2.0, "exposure " + std::to_string(level) + " above 2.0:\n" + out);

  pid_t pid = ServicePid();
  std::ifstream f("/proc/" + std::to_string(pid) + "/status");
  std::string status((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
  struct {
    const char* field;
    const char* want;
  } held[] = {{"NoNewPrivs:\t", "1"},
              {"Seccomp:\t", "2"},
              {"CapEff:\t", "0000000000000000"},
              {"CapBnd:\t", "0000000000000000"}};
  for (const auto& h : held) {
    std::size_t p = status.find(h.field);
    Require(p != std::string::npos, std::string("no ") + h.field + " in the box's status");
    std::string value = status.substr(p + std::strlen(h.field));
    value = value.substr(0, value.find('\n'));
    Require(value == h.want, std::string(h.field) + value + ", not " + h.want);
  }
  // Its network namespace has the loopback device alone (/proc/PID/net is the
  // process's own namespace).
  std::ifstream dev("/proc/" + std::to_string(pid) + "/net/dev");
  std::string line, devices;
  for (int n = 0; std::getline(dev, line); ++n)
    if (n >= 2 && line.find("lo:") == std::string::npos) devices += line + "\n";
  Require(devices.empty(), "the box sees network devices:\n" + devices);

  // Unplugged, and plugged in again after another device took its node.
  int restarts = Restarts();
  std::string oldNode = reader->node;
  reader.reset();
  Sleep(0.5);
  Reader other("some keyboard");
  reader = std::make_unique<Reader>(ReaderOfBox);
  Require(reader->node != oldNode, "the reader came back at its old node");
  Reading r = WaitReading(reader->node, 10);
  Require(r.pid == pid && Restarts() == restarts, "the service restarted to take the reader back");
  RequireJournal("reader back at " + reader->node);
  RequirePlays(B, "b.mp3", "a card on the reader plugged in again");
}

// A box that fails at start, for each way it comes to: a catalogue that cannot
// be loaded or a reader that is gone, when the box is started again by its owner,
// by a crash, or by nothing it knows of. It waits, writing nothing, through a
// reinstall and through bursts of saves and devices, and takes up the mend
// within 10 s. A change while it runs restarts nothing.
SCENARIO("service.waits") {
  NotifyReady();
  Require(reader && capture, "needs service.install first");
  const std::string f = Folder + "/playlist.json";
  Must("cp " + f + " /tmp/good.json");
  auto burst = [&] {
    // Broken saves and other devices in quick turns: each starts the box once
    // more, which fails again.
    for (int i = 0; i < 3; ++i) {
      Must("printf '{\"devicename\": ' > " + f);
      Sleep(0.3);
      Reader other("some keyboard " + std::to_string(i));
      Sleep(0.3);
    }
  };
  struct Row {
    const char* what;
    std::string breaks;  // sh, while the box runs; "" the reader unplugged
    bool crash;          // started again by systemd after a SIGKILL, or by `systemctl restart`
    std::function<void()> between;  // while it waits, or none
    std::string mends;              // sh; "" the reader plugged in
  } rows[] = {
      {"a catalogue that is not JSON, restarted, mended in place",
       "printf '{\"devicename\": ' > " + f, false, nullptr, "cat /tmp/good.json > " + f},
      {"a catalogue removed, a crash, made anew", "rm " + f, true, nullptr,
       "cp /tmp/good.json " + f},
      {"no reader named, restarted, the package reinstalled, an editor's save (the old file "
       "moved away, the new one written a moment later)",
       "sed -i s/devicename/devicenome/ " + f, false, [] { Must("dpkg -i " + Deb("1")); },
       "mv " + f + " " + f + "~ && sleep 0.5 && cp /tmp/good.json " + f + " && rm " + f + "~"},
      {"the reader unplugged, restarted, plugged in", "", false, nullptr, ""},
      {"a catalogue that is not JSON, a crash, a burst of saves and devices, mended in place",
       "printf '{\"devicename\": ' > " + f, true, burst, "cat /tmp/good.json > " + f},
  };
  for (const Row& row : rows) {
    std::printf("     row: %s\n", row.what);
    Reading running = WaitReading(reader->node, 10);
    int restarts = Restarts();
    if (row.breaks.empty())
      reader.reset();
    else
      Must(row.breaks);
    Sleep(1);
    Require(ServicePid() == running.pid && Restarts() == restarts,
            std::string(row.what) + ": the change restarted the running box");
    std::size_t panics = Panics(), lines = JournalLines();
    if (row.crash)
      Require(kill(running.pid, SIGKILL) == 0, "kill");
    else
      Must("systemctl restart cardplay");
    double deadline = Now() + 15;
    while (Panics() == panics) {
      Require(Now() < deadline, std::string(row.what) + ": no start-up failure within 15 s (" +
                                    IsActive() + ", journal:\n" + Journal() + ")");
      Sleep(0.1);
    }
    RequireWaits(row.what, 15);
    Note("  lines of that failure: " + std::to_string(JournalLines() - lines));
    if (row.between) {
      row.between();
      RequireWaits(std::string(row.what) + ", afterwards", 10);
    }
    double mended = Now();
    if (row.mends.empty())
      reader = std::make_unique<Reader>(ReaderOfBox);
    else
      Must(row.mends);
    Reading r = WaitReading(reader->node, 10);
    Note("  mended to the box reading its reader: " + Ms(r.time - mended));
  }
  RequirePlays(A, "a.mp3", "a card after the mends");
}

// The box and another program of the board on one card through Debian's own
// "default", a dmix (System V IPC, ipc_key), with no asound.conf: the other
// program (aplay, as a login user in the audio group) first and then a card, or
// the card first and then the other program, on the loopback with eight streams
// and with one (as a USB card). Judged by the loopback's capture: the mix holds
// the tones of both (the card's a.mp3: 440 Hz on the left; the other's b: 523 Hz);
// the other program plays to its end without "Device or resource busy", and the
// box writes no line about its sound device.
SCENARIO("service.shared") {
  NotifyReady();
  Require(reader != nullptr, "needs service.install first");
  Must("id player >/dev/null 2>&1 || useradd -M -G audio player");
  Must("cat " + Fixtures + "/b.pcm " + Fixtures + "/b.pcm > /tmp/b2.pcm && chmod a+r /tmp/b2.pcm");
  const double rate = 48000;         // dmix's own rate: the capture opens first at it
  const std::size_t window = 12000;  // a quarter of a second
  auto seconds = [&](std::size_t frames) { return static_cast<double>(frames) / rate; };
  struct Row {
    const char* what;
    Sound sound;
    bool otherFirst;
    bool restart;  // the box is started again while the other plays, then a card
  } rows[] = {
      {"the other program first, then a card (eight streams)", Sound::Loopback, true, false},
      {"a card first, then the other program (eight streams)", Sound::Loopback, false, false},
      {"the other program first, then a card (one stream)", Sound::OneStream, true, false},
      {"a card first, then the other program (one stream)", Sound::OneStream, false, false},
      {"a card first, then the other program, the box started again under it, then a card "
       "(one stream)",
       Sound::OneStream, false, true},
  };
  capture.reset();  // the rows capture at dmix's rate and format
  std::string failed;
  for (const Row& row : rows) {
    UseSound(row.sound);
    // Debian's own configuration, read by a box started after the change (as the
    // README tells a parent).
    unlink("/etc/asound.conf");
    Must("systemctl restart cardplay");
    WaitReading(reader->node, 15);
    std::size_t journalFrom = Journal().size();
    pid_t rec =
        Spawn("exec arecord -q -D hw:Loopback,1,0 -f S16_LE -c 2 -r 48000 -t raw /tmp/mix.raw",
              "/tmp/arecord.log");
    double recStart = Now();
    Sleep(0.5);
    const std::string other =
        "exec runuser -u player -- aplay -D default -f cd -t raw " +
        std::string(row.otherFirst || row.restart ? "/tmp/b2.pcm" : Fixtures + "/b.pcm");
    pid_t play = 0;
    if (row.otherFirst) {
      play = Spawn(other, "/tmp/aplay.log");
      Sleep(1.5);
      reader->Type(A);
    } else {
      reader->Type(A);
      Sleep(1.5);
      play = Spawn(other, "/tmp/aplay.log");
    }
    // Both play now: the box through the mix, whose memory it maps.
    Sleep(1);
    std::ifstream maps("/proc/" + std::to_string(ServicePid()) + "/maps");
    bool mixing =
        std::string((std::istreambuf_iterator<char>(maps)), std::istreambuf_iterator<char>())
            .find("/SYSV") != std::string::npos;
    std::string ipcs = Run("ipcs -m -s -c").out;
    // Judged from here on: after the restart, when there is one.
    std::size_t judged = 0;
    if (row.restart) {
      Must("systemctl restart cardplay");
      WaitReading(reader->node, 15);
      judged = static_cast<std::size_t>((Now() - recStart) * rate);
      reader->Type(A);
    }
    Sleep(5.5);
    kill(rec, SIGINT);
    int recStatus = Reap(rec, 10);
    int playStatus = Reap(play, 20);
    std::string played = Trim(Slurp("/tmp/aplay.log"));
    std::string raw = Slurp("/tmp/mix.raw");
    std::vector<std::int16_t> mix(raw.size() / 2);
    std::memcpy(mix.data(), raw.data(), mix.size() * 2);
    std::size_t frames = mix.size() / 2, both = 0, card = 0, others = 0;
    double peakCard = 0, peakOther = 0;
    for (std::size_t at = judged; at + window <= frames; at += window) {
      double a = ToneLeft(mix, at, window, 440, rate), b = ToneLeft(mix, at, window, 523, rate);
      peakCard = std::max(peakCard, a);
      peakOther = std::max(peakOther, b);
      card += a > 0.02;
      others += b > 0.02;
      both += a > 0.02 && b > 0.02;
    }
    std::string lines;
    std::string journal = Journal().substr(std::min(journalFrom, Journal().size()));
    for (std::size_t p = 0; (p = journal.find("audio: ", p)) != std::string::npos; ++p)
      lines += "  " + journal.substr(p, journal.find('\n', p) - p) + "\n";
    char figures[200];
    std::snprintf(figures, sizeof figures,
                  "%.2f s captured; card heard %.2f s (peak %.3f), other %.2f s (peak %.3f), "
                  "both %.2f s",
                  seconds(frames), seconds(card * window), peakCard, seconds(others * window),
                  peakOther, seconds(both * window));
    std::string verdict;
    // arecord ends with status 1 on SIGINT: judged by what it wrote.
    std::string recorded = Trim(Slurp("/tmp/arecord.log"));
    if (seconds(frames) < 6 || !recorded.empty())
      verdict += "; the capture failed (status " + std::to_string(recStatus) + "): " + recorded;
    if (seconds(both * window) < 3) verdict += "; the mix does not hold both for 3 s";
    if (playStatus != 0 || played.find("busy") != std::string::npos)
      verdict += "; the other program: status " + std::to_string(playStatus) + ": " + played;
    if (!mixing) verdict += "; the box does not play through the mix";
    if (!lines.empty()) verdict += "; the box wrote:\n" + lines;
    if (!verdict.empty()) verdict += "\n" + ipcs;
    Note(std::string(row.what) + ": " + figures + (verdict.empty() ? ": both heard" : verdict));
    if (!verdict.empty()) failed += std::string("\n") + row.what + verdict;
  }
  UseSound(Sound::Loopback);
  Must("systemctl restart cardplay");
  WaitReading(reader->node, 15);
  Require(failed.empty(),
          "dmix shared with another program:" + failed + "\n(journal:\n" + Journal() + ")");
}

// The owner's choices across upgrades, a failed upgrade, a failed removal,
// removal and purge, each step checked against systemd's view of the service.
SCENARIO("service.owner") {
  NotifyReady();
  Require(reader != nullptr, "needs service.install first");
  struct Step {
    const char* what;
    std::string command;
    bool fails;             // the command must fail (a failed upgrade)
    const char* enabled;    // systemctl is-enabled, or "" not checked
    const char* active;     // systemctl is-active
    const char* restarted;  // "yes": a new process, "no": the same one, "": not checked
    const char* installed;  // the package that is installed after the step, "" none
  };
  const Step steps[] = {
      {"the owner disables and stops the box", "systemctl disable --now cardplay", false,
       "disabled", "inactive", "", "1"},
      {"an upgrade of a disabled, stopped box", "dpkg -i " + Deb("2"), false, "disabled",
       "inactive", "", "2"},
      {"the owner enables and starts it", "systemctl enable --now cardplay", false, "enabled",
       "active", "yes", "2"},
      {"an upgrade of an enabled, running box", "dpkg -i " + Deb("3"), false, "enabled", "active",
       "yes", "3"},
      {"the owner stops it", "systemctl stop cardplay", false, "enabled", "inactive", "", "3"},
      // dpkg's abort cases make the service's user again, as configure does;
      // its primary group is the unit's, and it has none of its own.
      {"the service's user gone, then an upgrade undone",
       "userdel cardplay && /var/lib/dpkg/info/cardplay.postinst abort-upgrade " + VersionOf("4") +
           " && [ \"$(id -gn cardplay)\" = audio ] && ! getent group cardplay",
       false, "enabled", "inactive", "", "3"},
      {"an upgrade of an enabled, stopped box", "dpkg -i " + Deb("4"), false, "enabled", "inactive",
       "", "4"},
      {"the owner starts it", "systemctl start cardplay", false, "enabled", "active", "yes", "4"},
      {"an upgrade that fails in the new package's preinst", "dpkg -i " + Deb("broken"), true,
       "enabled", "active", "no", "4"},
      {"a removal that fails after prerm stopped the box",
       "deb-systemd-invoke stop cardplay.service && /var/lib/dpkg/info/cardplay.postinst "
       "abort-remove",
       false, "enabled", "active", "yes", "4"},
      {"removal", "dpkg -r cardplay", false, "", "inactive", "", ""},
      {"an install after the removal of an enabled box", "dpkg -i " + Deb("4"), false, "enabled",
       "active", "yes", "4"},
      {"the owner disables and stops it", "systemctl disable --now cardplay", false, "disabled",
       "inactive", "", "4"},
      {"removal of a disabled box", "dpkg -r cardplay", false, "", "inactive", "", ""},
      {"an install after the removal of a disabled box", "dpkg -i " + Deb("4"), false, "disabled",
       "inactive", "", "4"},
      {"removal", "dpkg -r cardplay", false, "", "inactive", "", ""},
      {"purge", "dpkg -P cardplay", false, "", "inactive", "", ""},
      {"an install after the purge", "dpkg -i " + Deb("4"), false, "enabled", "active", "yes", "4"},
      // An install that fails leaves no mark behind for a later upgrade to start
      // a stopped box by.
      {"removal", "dpkg -r cardplay", false, "", "inactive", "", ""},
      {"another package takes the program's path", "dpkg -i " + Deb("other"), false, "", "inactive",
       "", ""},
      {"an install after the removal that fails as it unpacks", "dpkg -i " + Deb("4"), true, "",
       "inactive", "", ""},
      {"the other package goes", "dpkg -r cardplay-other", false, "", "inactive", "", ""},
      {"purge after the failed install", "dpkg -P cardplay", false, "", "inactive", "", ""},
      {"an install after that purge", "dpkg -i " + Deb("3"), false, "enabled", "active", "yes",
       "3"},
      {"the owner stops it", "systemctl stop cardplay", false, "enabled", "inactive", "", "3"},
      {"an upgrade of an enabled, stopped box after a failed install", "dpkg -i " + Deb("4"), false,
       "enabled", "inactive", "", "4"},
  };
  for (const Step& s : steps) {
    std::printf("     step: %s\n", s.what);  // as it goes, for a step that hangs
    pid_t before = ServicePid();
    Ran r = Run(s.command);
    std::string where = std::string(s.what) + " (" + s.command + "): ";
    Require((r.status != 0) == s.fails,
            where + "status " + std::to_string(r.status) + ": " + r.out);
    Require(!*s.enabled || IsEnabled() == s.enabled,
            where + "is-enabled " + IsEnabled() + ", not " + s.enabled);
    Require(IsActive() == s.active, where + "is-active " + IsActive() + ", not " + s.active);
    if (std::string(s.active) == "active") {
      Reading now = WaitReading(reader->node, 10);
      if (std::string(s.restarted) == "yes")
        Require(now.pid != before, where + "still the process from before");
      if (std::string(s.restarted) == "no")
        Require(now.pid == before, where + "the box was restarted");
    }
    std::string installed = Installed();
    if (*s.installed)
      Require(installed == VersionOf(s.installed) + " ii",
              where + "installed: " + installed + ", not " + VersionOf(s.installed));
    else
      Require(installed.find(" ii") == std::string::npos, where + "still installed: " + installed);
    // A package that is gone leaves no mask behind: the unit went with it, and
    // the owner's links and deb-systemd-helper's state keep the choice.
    if (!*s.installed)
      Require(
          access("/etc/systemd/system/cardplay.service", F_OK) != 0 &&
              IsEnabled().find("masked") == std::string::npos,
          where + "masked (" + Trim(Run("ls -l /etc/systemd/system/cardplay.service").out) + ")");
    // The owner's folder outlives every step.
    for (const char* file : {"/playlist.json", "/music/a.mp3"})
      Require(access((Folder + file).c_str(), R_OK) == 0, where + Folder + file + " is gone");
  }
  Require(access("/etc/systemd/system/multi-user.target.wants/cardplay.service", F_OK) == 0,
          "not enabled after the install that followed the purge");
}

// What starts a box that is not running, as its owner left it: stopped but
// enabled, a device plugged in starts it and a saved catalogue does not;
// disabled, neither does. Left enabled, for the next boot.
SCENARIO("service.chosen") {
  NotifyReady();
  Require(reader != nullptr, "needs service.install first");
  const std::string f = Folder + "/playlist.json";
  auto stays = [&](const std::string& what) {
    Sleep(3);
    Require(IsActive() == "inactive", what + ": the box is " + IsActive());
  };
  Must("systemctl stop cardplay");
  Must("cat " + f + " > /tmp/saved.json && cat /tmp/saved.json > " + f);
  stays("stopped, its catalogue saved");
  double plugged = Now();
  {
    Reader other("some keyboard");
    Sleep(1);
  }
  Reading r = WaitReading(reader->node, 10);
  Note("stopped, a device plugged in to the box reading its reader: " + Ms(r.time - plugged));
  Must("systemctl disable --now cardplay");
  {
    Reader other("some keyboard");
    Sleep(1);
  }
  stays("disabled, a device plugged in");
  Must("cat /tmp/saved.json > " + f);
  stays("disabled, its catalogue saved");
  Must("systemctl enable cardplay");
}

// An upgrade from the release before, whose service started again every 5 s
// after a start-up failure, while it does so: with its reader missing and then
// with a catalogue that cannot be loaded, the journal's lines an hour (counted
// over a stretch); after the upgrade, the box waits without a line and takes up
// the mended catalogue and the reader. Left installed and enabled.
SCENARIO("service.upgrade") {
  NotifyReady();
  Require(reader != nullptr, "needs service.install first");
  const std::string f = Folder + "/playlist.json";
  Must("cp " + f + " /tmp/good.json && dpkg -P cardplay && dpkg -i " + Deb("0"));
  // Lines and restarts over a stretch, scaled to an hour.
  auto hourly = [&](const std::string& what, double seconds) {
    std::size_t lines = JournalLines();
    int restarts = Restarts();
    Sleep(seconds);
    double scale = 3600 / seconds;
    char figures[160];
    std::snprintf(figures, sizeof figures, "%.0f lines and %.0f restarts an hour",
                  static_cast<double>(JournalLines() - lines) * scale,
                  (Restarts() - restarts) * scale);
    Note(what + ": " + figures + " (\"" + LastPanic() + "\")");
    return Restarts() - restarts;
  };
  reader.reset();
  Must("systemctl restart cardplay");
  RequireJournal("panic: Device not found", 20);
  Require(hourly("the release before, its reader missing", 30) >= 4,
          "the release before did not start again every 5 s");
  Must("printf '{\"devicename\": ' > " + f);
  RequireJournal("panic: unexpected end of JSON input", 20);
  Require(hourly("the release before, a catalogue that cannot be loaded", 30) >= 4,
          "the release before did not start again every 5 s");
  Must("dpkg -i " + Deb("4"));
  RequireWaits("upgraded, a catalogue that cannot be loaded", 30);
  double mended = Now();
  Must("cat /tmp/good.json > " + f);
  WaitStarted(mended, "the mended catalogue");
  Note("catalogue mended to the box started: " + Ms(StartedAt() - mended));
  RequireWaits("upgraded, its reader missing", 30);
  double plugged = Now();
  reader = std::make_unique<Reader>(ReaderOfBox);
  Reading r = WaitReading(reader->node, 10);
  Note("reader plugged in to the box reading it: " + Ms(r.time - plugged));
  Require(IsEnabled() == "enabled", "not enabled after the upgrade: " + IsEnabled());
}

// A boot with the package installed, enabled and the reader present: the time
// from the kernel's start to the service's first read of the reader, and a card
// that sounds.
SCENARIO("boot.first-read") {
  reader = std::make_unique<Reader>(ReaderOfBox);
  NotifyReady();  // cardplay.service waits for this
  Reading r = WaitReading(reader->node, 120);
  Note("boot (the kernel's start) to the service's first read of the reader: " + Ms(r.time));
  double init =
      std::atof(Trim(Run("systemctl show -P UserspaceTimestampMonotonic").out).c_str()) / 1e6;
  Note("of which the kernel and the initrd: " + Ms(init));
  capture = std::make_unique<Capture>();
  RequirePlays(B, "b.mp3", "a card after the boot");
  Note("boot to the end of the first card's song: " + Ms(Now()));
}
