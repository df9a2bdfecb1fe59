// The board's sound set-up as a parent meets it: qemu's USB sound card pulled out
// mid-song and plugged in again (through qemu's monitor, which boot.sh forwards),
// and /etc/asound.conf naming a card that does not exist or not readable at all.
// What the box says is judged by its log, where the sound went by the loopback's
// capture and by the WAV file of the USB card that played (checked on the host).
#include <alsa/asoundlib.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

#include "box.h"
#include "cards.h"

using namespace guest;

namespace {

// The USB card plugged in now: its qemu device and the name of its WAV file on
// the host (boot.sh's usb.wav, then usb2.wav for the one plugged in again).
std::string usbDevice = "usbsound", usbWav = "usb";

bool UsbPresent() {
  struct stat st {};
  return stat("/proc/asound/Audio", &st) == 0;
}

// Waits until the USB card is there (present) or gone (!present).
void WaitUsb(bool present, double timeout) {
  double deadline = Now() + timeout;
  while (UsbPresent() != present) {
    Require(Now() < deadline, present ? "no USB sound card \"Audio\" within " + Ms(timeout)
                                      : "the USB sound card stayed after its unplug");
    Sleep(0.02);
  }
}

// Hands a command to qemu's monitor (boot.sh watches the output folder) and
// returns what the monitor said.
std::string Monitor(const std::string& command) {
  const std::string request = Out + "/monitor-request", reply = Out + "/monitor-reply";
  unlink(reply.c_str());
  std::ofstream(request + ".new") << command << "\n";
  Require(std::rename((request + ".new").c_str(), request.c_str()) == 0, "rename " + request);
  double deadline = Now() + 30;
  struct stat st {};
  while (stat(reply.c_str(), &st) != 0) {
    Require(Now() < deadline, "qemu's monitor did not answer \"" + command +
                                  "\" within 30 s (is the guest booted by boot.sh?)");
    Sleep(0.02);
  }
  std::ifstream in(reply);
  std::string said((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  unlink(reply.c_str());
  Require(said.find("rror") == std::string::npos, "qemu's monitor: " + command + ": " + said);
  return said;
}

// qemu's USB sound card beside whatever UseSound set up, with the group "audio"
// that ALSA's dmix (the card's "default") needs.
struct UsbCard {
  UsbCard() {
    for (const char* m : {"xhci-pci", "snd-usb-audio"})
      Require(std::system((std::string("modprobe ") + m).c_str()) == 0,
              std::string("modprobe ") + m);
    WaitUsb(true, 20);
    std::ofstream("/etc/group", std::ios::trunc) << "root:x:0:\naudio:x:29:\nnogroup:x:65534:\n";
  }
  ~UsbCard() {
    std::ofstream("/etc/group", std::ios::trunc) << "root:x:0:\nnogroup:x:65534:\n";
    double deadline = Now() + 10;
    while (std::system("modprobe -r snd-usb-audio 2>/dev/null") != 0 && Now() < deadline)
      Sleep(0.1);
  }
};

// What the host should find in the WAV file of the USB card plugged in now.
void ExpectOnUsb(const std::string& file, double volume) {
  std::ofstream(Out + "/" + usbWav + "-expect", std::ios::app) << file << " " << volume << "\n";
}

// Whether the USB card's first playback stream runs.
bool UsbPlaying() {
  std::ifstream in("/proc/asound/Audio/pcm0p/sub0/status");
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  return text.find("state: RUNNING") != std::string::npos;
}

// The log lines (time stamps cut off) from index from on that contain text.
std::vector<Line> LogsWith(Box& b, const std::string& text, std::size_t from = 0) {
  std::vector<Line> r;
  std::vector<Line> err = b.program->Err();
  for (std::size_t i = from; i < err.size(); ++i)
    if (IsLogLine(err[i].text) && err[i].text.find(text, 20) != std::string::npos)
      r.push_back({err[i].time, err[i].text.substr(20)});
  return r;
}

// Notes every log line from index from on.
void NoteLogs(Box& b, const std::string& when, std::size_t from = 0) {
  std::vector<std::string> logs = b.Logs(from);
  if (logs.empty()) Note(when + ": no log line");
  for (const std::string& l : logs) Note(when + ": " + (IsLogLine(l) ? l.substr(20) : l));
}

// "audio: default: REASON; playing on NAME instead": REASON and NAME, or nullopt.
struct Elsewhere {
  std::string reason, name;
};
std::optional<Elsewhere> ParseElsewhere(const std::string& message) {
  const std::string head = "audio: default: ", mid = "; playing on ", tail = " instead";
  std::size_t at = message.rfind(mid);
  if (message.rfind(head, 0) != 0 || at == std::string::npos || at < head.size() ||
      message.size() < at + mid.size() + tail.size() ||
      message.compare(message.size() - tail.size(), tail.size(), tail) != 0)
    return std::nullopt;
  Elsewhere e{message.substr(head.size(), at - head.size()),
              message.substr(at + mid.size(), message.size() - tail.size() - at - mid.size())};
  if (e.reason.empty() || e.name.empty()) return std::nullopt;
  return e;
}

// A card presented and its file.
struct Played {
  double typed;
  std::string file;
};

// Where the box played the cards: true when on the loopback (the capture holds
// each from its card on; each is matched on its own, as after a song's end the
// loopback may hand over a few ms of older sound); else on the USB card, whose
// WAV file must then hold them (the host checks it) while the loopback stays silent.
bool PlayedOnLoopback(Box& b, const std::vector<Played>& cards) {
  std::vector<float> captured = b.capture->Snapshot();
  if (b.capture->FirstSound()) {
    for (const Played& p : cards) {
      const Pcm& pcm = Decoded(p.file);
      std::vector<Matched> m = MatchSound(captured, b.capture->FrameAt(p.typed), {{&pcm, {0.6}}});
      RequirePlayedOut(m[0], pcm, "on the loopback");
    }
    Note("heard on the loopback");
    return true;
  }
  for (const Played& p : cards) ExpectOnUsb(p.file, 0.6);
  Note("not heard on the loopback; " + usbWav + ".wav must hold the cards");
  return false;
}

// The device the box said it plays on is the one that heard the cards.
void RequireNamed(const std::string& name, bool onLoopback) {
  const std::string card = onLoopback ? "Loopback" : "Audio";
  Require(name.find(card) != std::string::npos,
          "the " + card + " card played, but the box said it plays on " + name);
}

// A file whose reading ALSA gives up on: the closing brace is missing.
const char* UnreadableConf = "pcm.!default {\n  type plug\n  slave.pcm \"hw:Loopback,0,0\"\n";

// Puts the loopback's configuration back whatever the scenario did to it.
struct RestoreConf {
  ~RestoreConf() { UseSound(Sound::Loopback); }
};

}  // namespace

// The USB card alone, its "default" (dmix) playing a song when the card is
// pulled out: the box says so by itself within 3 s, with no card presented after
// it. Then another card is plugged in under the same name: the song goes on on it,
// which one line says, and the next card sounds on it.
SCENARIO("setup.usb-unplugged") {
  UseSound(Sound::None);
  UsbCard usb;
  Box b;
  b.Start(Cards(b, 0.6), "cardplay", false);
  b.Card(Long, false, {"[list]", Status(Long, "long.mp3")});
  double deadline = Now() + 20;
  while (!UsbPlaying()) {
    Require(Now() < deadline, "the USB card did not play within 20 s of the card");
    Sleep(0.05);
  }
  Sleep(2);  // mid-song
  NoteLogs(b, "before the unplug");
  Require(b.Logs().empty(), "a log line before the unplug");
  double asked = Now();
  Monitor("device_del " + usbDevice);
  double done = Now();
  WaitUsb(false, 20);
  double gone = Now();
  Note("device_del: monitor answered after " + Ms(done - asked) + ", card gone from the guest " +
       Ms(gone - done) + " later");
  // The line is awaited for longer than the 3 s it may take, so that a late line
  // is told apart from none.
  const std::string said = "audio: sound device ";
  std::string missed;
  std::vector<Line> stopped;
  deadline = done + 10;
  while ((stopped = LogsWith(b, " stopped playing: ")).empty() && Now() < deadline) Sleep(0.02);
  if (stopped.empty()) {
    missed =
        "no \"audio: sound device NAME stopped playing: REASON\" line within 10 s of the unplug";
  } else {
    const Line& l = stopped[0];
    std::size_t at = l.text.find(" stopped playing: ");
    std::string name =
        l.text.rfind(said, 0) == 0 ? l.text.substr(said.size(), at - said.size()) : "";
    // The card went between the request and the monitor's answer.
    Note("unplug to its line: " + Ms(l.time - done) + " after the monitor's answer, " +
         Ms(l.time - asked) + " after the request (" + l.text + ")");
    if (name.find("default") == std::string::npos || at + 18 >= l.text.size())
      missed = "the unplug's line does not name the device \"default\" and a reason: " + l.text;
    else if (l.time - done > 3)
      missed = "the unplug was said " + Ms(l.time - done) + " after it, more than 3 s";
    else if (stopped.size() > 1)
      missed = "the unplug was said twice: " + stopped[1].text;
  }
  Sleep(std::max(0.0, done + 4 - Now()));
  NoteLogs(b, "after the unplug");
  Require(b.program->Running(), "cardplay ended after the unplug");
  Require(LogsWith(b, "no sound device takes the samples").empty(),
          "\"no sound device takes the samples\" with no card presented after the unplug");

  // Another card plugged in (the USB card comes back under its name "Audio"): the
  // song goes on on it, and the next card sounds on it.
  std::size_t back = b.program->ErrCount();
  Monitor("device_add usb-audio,audiodev=usb2,id=usbsound2");
  double plugged = Now();
  usbDevice = "usbsound2", usbWav = "usb2";
  WaitUsb(true, 20);
  double on = RequireLog(b, "audio: sound device default takes samples again", back, 10);
  Note("plugged in to the song going on: " + Ms(on - plugged));
  deadline = Now() + 5;
  while (!UsbPlaying()) {
    Require(Now() < deadline, "the song did not go on on the USB card plugged in again");
    Sleep(0.05);
  }
  Sleep(1);
  std::size_t before = b.program->ErrCount();
  b.Card(B, false, {"[list]", Status(B, "b.mp3")});
  Sleep(8.5);
  NoteLogs(b, "after the card plugged in again", before);
  Require(LogsWith(b, "audio: ", before).empty(),
          "a sound line for the card after the USB card came back");
  ExpectOnUsb("b.mp3", 0.6);
  Require(missed.empty(), missed);
}

// "default" names a card that does not exist (a typo in /etc/asound.conf) while
// two cards are there, the loopback and the USB card: one line says why and where
// the box plays instead, once (not again for the next card), and it plays there.
SCENARIO("setup.default-typo") {
  RestoreConf restore;
  UseSound(Sound::Loopback);
  UsbCard usb;
  std::ofstream("/etc/asound.conf", std::ios::trunc)
      << "pcm.!default {\n  type plug\n  slave.pcm \"hw:Audoi,0\"\n}\n";
  Box b;
  b.Start(Cards(b, 0.6));
  std::vector<Played> cards;
  cards.push_back({b.Card(A, false, {"[list]", Status(A, "a.mp3")}), "a.mp3"});
  Sleep(8.5);
  cards.push_back({b.Card(B, false, {"[list]", Status(B, "b.mp3")}), "b.mp3"});
  Sleep(8.5);
  NoteLogs(b, "log");
  bool onLoopback = PlayedOnLoopback(b, cards);
  std::vector<std::string> logs = b.Logs();
  Require(!logs.empty(), "no log line: the box said nothing of default's typo");
  Require(logs.size() == 1, std::to_string(logs.size()) + " log lines for two cards, not one");
  std::optional<Elsewhere> e =
      IsLogLine(logs[0]) ? ParseElsewhere(logs[0].substr(20)) : std::nullopt;
  Require(e.has_value(), "not \"audio: default: REASON; playing on NAME instead\": " + logs[0]);
  RequireNamed(e->name, onLoopback);
}

// /etc/asound.conf that ALSA cannot read (a brace missing): the box's line says
// the configuration cannot be read, whether it then plays elsewhere or nowhere.
SCENARIO("setup.conf-unreadable") {
  RestoreConf restore;
  UseSound(Sound::Loopback);
  UsbCard usb;
  Box b;
  b.Start(Cards(b, 0.6));  // the capture opens while the file still reads
  std::ofstream("/etc/asound.conf", std::ios::trunc) << UnreadableConf;
  double typed = b.Card(A, false, {"[list]", Status(A, "a.mp3")});
  Sleep(8.5);
  NoteLogs(b, "log");
  std::vector<std::string> logs = b.Logs();
  Require(!logs.empty(), "no log line for a configuration ALSA cannot read");
  const std::string why = "the sound configuration cannot be read (";
  const std::string& l = logs[0];
  std::string message = IsLogLine(l) ? l.substr(20) : l;
  const std::string none = "audio: no sound device takes the samples; default: " + why;
  if (message.rfind(none, 0) == 0) {
    Require(message.find("); ") != std::string::npos && message.find(" tried") != std::string::npos,
            "not \"...; default: REASON; N other devices tried\": " + message);
    RequireSilence(b.capture->Snapshot(), 0, Decoded("a.mp3"), 0.6,
                   "the loopback after \"no sound device\"");
    return;
  }
  std::optional<Elsewhere> e = ParseElsewhere(message);
  Require(e.has_value() && e->reason.rfind(why, 0) == 0,
          "the line does not say \"" + why + "...)\": " + message);
  RequireNamed(e->name, PlayedOnLoopback(b, {{typed, "a.mp3"}}));
}

// /etc/asound.conf edited while the box runs, also while a song plays: each next
// card follows the file as it is now, and says why in its present terms.
SCENARIO("setup.conf-edited") {
  RestoreConf restore;
  UseSound(Sound::Loopback);
  Box b;
  b.Start(Cards(b, 0.6));
  b.Card(A, false, {"[list]", Status(A, "a.mp3")});
  Sleep(8.5);
  RequireNoLogs(b);
  b.Card(Long, false, {"[list]", Status(Long, "long.mp3")});
  Sleep(2);  // mid-song on the loopback
  struct Edit {
    const char* slave;  // what default now plays on
    const char* card;   // the card it names that does not exist; null: none
  } edits[] = {{"hw:Audoi,0", "Audoi"}, {"hw:Audix,0", "Audix"}};
  const std::string* next = &B;
  for (const Edit& e : edits) {
    std::ofstream("/etc/asound.conf", std::ios::trunc)
        << "pcm.!default {\n  type plug\n  slave.pcm \"" << e.slave << "\"\n}\n";
    std::size_t from = b.program->ErrCount();
    b.Card(*next, false, {"[list]", Status(*next, *next == B ? "b.mp3" : "long.mp3")});
    Sleep(3);
    NoteLogs(b, std::string("after the edit to ") + e.slave, from);
    std::vector<std::string> logs = b.Logs(from);
    Require(logs.size() == 1,
            std::to_string(logs.size()) + " log lines after the edit to " + e.slave + ", not one");
    const std::string want =
        "default: no such device in the sound configuration (card " + std::string(e.card) + ")";
    Require(logs[0].find(want) != std::string::npos,
            "the line after the edit does not say \"" + want + "\": " + logs[0]);
    next = &Long;
  }
  // Mended: the next card is heard on the loopback, and nothing is said. The song
  // elsewhere is stopped first (a card whose file is missing): it plays on the
  // loopback too, whose capture would hand over a few ms of it.
  b.Card(Missing, false, {"[list]", Status(Missing, "missing.mp3")});
  Sleep(1);
  UseSound(Sound::Loopback);
  std::size_t from = b.program->ErrCount();
  double typed = b.Card(A, false, {"[list]", Status(A, "a.mp3")});
  Sleep(8.5);
  NoteLogs(b, "after the mend", from);
  RequireNoLogs(b, from);
  const Pcm& pcm = Decoded("a.mp3");
  std::vector<Matched> m =
      MatchSound(b.capture->Snapshot(), b.capture->FrameAt(typed), {{&pcm, {0.6}}});
  RequirePlayedOut(m[0], pcm, "on the loopback after the mend");
}

namespace {

// Another program, by the name given, holding device's one playback stream until
// it is killed (at the end of the scope).
struct Holder {
  pid_t pid = -1;
  Holder(const char* name, const char* device) {
    int ready[2];
    Require(pipe(ready) == 0, "pipe");
    pid = fork();
    Require(pid >= 0, "fork");
    if (pid == 0) {
      prctl(PR_SET_NAME, name);
      snd_pcm_t* pcm = nullptr;
      char ok = snd_pcm_open(&pcm, device, SND_PCM_STREAM_PLAYBACK, 0) == 0 ? 1 : 0;
      if (ok)
        ok = snd_pcm_set_params(pcm, SND_PCM_FORMAT_S16_LE, SND_PCM_ACCESS_RW_INTERLEAVED, 2, 44100,
                                1, 500000) == 0;
      if (write(ready[1], &ok, 1) != 1) _exit(1);
      pause();
      _exit(0);
    }
    close(ready[1]);
    char ok = 0;
    bool held = read(ready[0], &ok, 1) == 1 && ok == 1;
    close(ready[0]);
    if (!held) Reap();
    Require(held, std::string("the other program could not hold ") + device);
  }
  void Reap() {
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
  }
  ~Holder() { Reap(); }
};

// The box's first line after a card: it says that "default" is in use by the
// holder, by its name and process id.
void RequireBusyLine(Box& b, const Holder& holder) {
  b.Start(Cards(b, 0.6), "cardplay", false);
  b.Card(A, false, {"[list]", Status(A, "a.mp3")});
  Sleep(4);
  NoteLogs(b, "log");
  std::vector<std::string> logs = b.Logs();
  Require(!logs.empty(), "no log line while another program holds the device");
  const std::string want =
      "default: in use by another program (holder, process " + std::to_string(holder.pid) + ")";
  Require(logs[0].find(want) != std::string::npos,
          "the line does not say \"" + want + "\": " + logs[0]);
}

}  // namespace

// Another program holds the only stream of the loopback: the line says so, with
// its name and process id.
SCENARIO("setup.busy") {
  RestoreConf restore;
  UseSound(Sound::OneStream);
  Holder holder("holder", "hw:Loopback,0,0");
  Box b;
  RequireBusyLine(b, holder);
}

// "default" is the USB card, which one program holds, while another holds the
// loopback, the card listed first: the line names the USB card's holder.
SCENARIO("setup.busy-other-card") {
  RestoreConf restore;
  UseSound(Sound::OneStream);
  UsbCard usb;
  std::ofstream("/etc/asound.conf", std::ios::trunc)
      << "pcm.!default {\n  type plug\n  slave.pcm \"hw:Audio,0\"\n}\n";
  Holder other("other", "hw:Loopback,0,0");
  Holder holder("holder", "plughw:Audio,0");
  Box b;
  RequireBusyLine(b, holder);
}

// The USB card with its playback switch off, then with its volume all the way
// down: at the start of each song, one line names the control and says that
// alsamixer unmutes it; once it is back, nothing is said.
SCENARIO("setup.muted") {
  UseSound(Sound::None);
  UsbCard usb;
  snd_mixer_t* mixer = nullptr;
  Require(snd_mixer_open(&mixer, 0) == 0 && snd_mixer_attach(mixer, "hw:Audio") == 0 &&
              snd_mixer_selem_register(mixer, nullptr, nullptr) == 0 && snd_mixer_load(mixer) == 0,
          "the USB card's mixer");
  snd_mixer_elem_t* control = nullptr;
  for (snd_mixer_elem_t* e = snd_mixer_first_elem(mixer); e && !control; e = snd_mixer_elem_next(e))
    if (snd_mixer_selem_has_playback_switch(e) && snd_mixer_selem_has_playback_volume(e))
      control = e;
  Require(control != nullptr, "the USB card has no playback switch with a volume");
  const std::string name = snd_mixer_selem_get_name(control);
  long min = 0, max = 0, volume = 0;
  snd_mixer_selem_get_playback_volume_range(control, &min, &max);
  snd_mixer_selem_get_playback_volume(control, SND_MIXER_SCHN_FRONT_LEFT, &volume);
  Note("the control: " + name + ", volume " + std::to_string(volume) + " of " +
       std::to_string(min) + ".." + std::to_string(max));
  struct Restore {
    snd_mixer_t* m;
    snd_mixer_elem_t* e;
    long volume;
    ~Restore() {
      snd_mixer_selem_set_playback_switch_all(e, 1);
      snd_mixer_selem_set_playback_volume_all(e, volume);
      snd_mixer_close(m);
    }
  } restore{mixer, control, volume};
  struct Case {
    const char* what;
    int on;
    long volume;
    std::string line;  // empty: none
  } cases[] = {
      {"switched off", 0, volume,
       "audio: sound card Audio is muted (" + name + " is switched off); alsamixer unmutes it"},
      {"all the way down", 1, min,
       "audio: sound card Audio is muted (" + name +
           " is at its lowest volume); alsamixer unmutes it"},
      {"back", 1, volume, ""},
  };
  Box b;
  b.Start(Cards(b, 0.6), "cardplay", false);
  const std::string* card = &A;
  for (const Case& c : cases) {
    Require(snd_mixer_selem_set_playback_switch_all(control, c.on) == 0 &&
                snd_mixer_selem_set_playback_volume_all(control, c.volume) == 0,
            std::string("setting ") + name + " " + c.what);
    std::size_t from = b.program->ErrCount();
    b.Card(*card, false, {"[list]", Status(*card, *card == A ? "a.mp3" : "b.mp3")});
    Sleep(4);
    NoteLogs(b, c.what, from);
    std::vector<std::string> logs = b.Logs(from);
    if (c.line.empty()) {
      RequireNoLogs(b, from);
    } else {
      Require(logs.size() == 1 && logs[0].find(c.line) != std::string::npos,
              std::string(c.what) + ": not the one line \"" + c.line + "\"");
    }
    card = card == &A ? &B : &A;
  }
}
