/*
 * Starts programs as child processes, types digits into them through virtual uinput keyboards, and
 * records what they play from the far side of an ALSA loopback to compare it sample by sample with
 * decoded files. Output lines, key presses and captured frames are stamped by one monotonic clock,
 * so a scenario can subtract any two to get a delay. Background threads append to the captured
 * samples and to each program's output under a lock, while the scenario works on copies. The sound
 * set-up must be chosen before a capture or a program is started, since changing it may unload the
 * sound module. A failed check throws a Failure that carries the recent output of the programs
 * still alive.
 */
#include "guest.h"

#include <dirent.h>
#include <fcntl.h>
#include <grp.h>
#include <linux/uinput.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <sstream>

namespace guest {

std::string Bin = "/bin";
std::string Fixtures = "/fixtures";
std::string Out = "/out";

// Monotonic, so that a step of the wall clock during a scenario changes neither deadlines nor
// measured delays.
double Now() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}

void Sleep(double seconds) {
  if (seconds > 0) std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
}

namespace {

// Fail takes each program's own lock while it holds this one, so code that holds a program's lock
// must not call Fail.
std::mutex programsLock;
std::vector<Program*> programs;  // alive, for the details of a failure

std::string Errno(int err) {
  return std::strerror(err);
}

// A file that cannot be opened reads as an empty string. Callers rely on that: Decoded reports it
// as a missing fixture, and ProcField finds no line in it.
std::string ReadText(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  std::stringstream s;
  s << f.rdbuf();
  return s.str();
}

void WriteText(const std::string& path, const std::string& text) {
  std::ofstream f(path, std::ios::binary | std::ios::trunc);
  f << text;
  Require(f.good(), "cannot write " + path);
}

// The number in the message is the raw wait status from system(), not the exit code: a command
// that exits with 1 is shown as 256.
void Shell(const std::string& command) {
  int rc = std::system(command.c_str());
  Require(rc == 0, "command failed (" + std::to_string(rc) + "): " + command);
}

}  // namespace

std::vector<std::string>& NoteLines() {
  static std::vector<std::string> lines;
  return lines;
}

void Note(const std::string& text) {
  NoteLines().push_back(text);
}

// The dumps are collected with the lock held, so that no program in the list can be destroyed
// while it is being read. The lock is released as the exception leaves, before the caller's
// Program objects are unwound and take it themselves.
void Fail(const std::string& message) {
  std::string m = message;
  std::lock_guard l(programsLock);
  for (Program* p : programs) m += "\n" + p->Dump();
  throw Failure{m};
}

// ---- Working folder and catalogue

Workdir::Workdir() {
  // mkdtemp writes the chosen name over the X's, so the template must be a writable array and not
  // a string literal.
  char tmpl[] = "/tmp/scenario.XXXXXX";
  Require(mkdtemp(tmpl) != nullptr, "mkdtemp: " + Errno(errno));
  path = tmpl;
  // mkdtemp makes the folder with mode 0700; a program started under another uid could not enter
  // it.
  chmod(path.c_str(), 0755);
}

// A failed removal is ignored, since the destructor may run while a Failure is unwinding, and a
// second exception would end the driver.
Workdir::~Workdir() {
  (void)std::system(("rm -rf '" + path + "'").c_str());
}

// An empty name keeps the fixture's own. Both names are put between single quotes for the shell,
// so neither may contain one. The name used is returned, ready to be put into a catalogue.
std::string Workdir::Copy(const std::string& fixture, std::string name) const {
  if (name.empty()) name = fixture;
  Shell("cp '" + Fixtures + "/" + fixture + "' '" + path + "/" + name + "'");
  chmod((path + "/" + name).c_str(), 0644);
  return name;
}

void Workdir::Write(const std::string& name, const std::string& text) const {
  WriteText(path + "/" + name, text);
  chmod((path + "/" + name).c_str(), 0644);
}

namespace {

std::string Quote(const std::string& s) {
  std::string r = "\"";
  // Unsigned, because where char is signed the bytes of UTF-8 sequences would be negative and pass
  // for control characters.
  for (unsigned char c : s) {
    if (c == '"' || c == '\\') {
      r += '\\';
      r += static_cast<char>(c);
    } else if (c < 0x20) {
      char buf[8];
      std::snprintf(buf, sizeof buf, "\\u%04x", c);
      r += buf;
    } else {
      r += static_cast<char>(c);
    }
  }
  return r + "\"";
}

// Writes one JSON array whose entries hold the value under the given member name. An entry without
// an id leaves that member out altogether, which differs from an empty id.
std::string Cards(const std::vector<CardEntry>& cards, const char* member) {
  std::string r = "[";
  for (std::size_t i = 0; i < cards.size(); ++i) {
    if (i) r += ",";
    r += "\n    {";
    if (cards[i].id) r += "\"id\": " + Quote(*cards[i].id) + ", ";
    r += std::string("\"") + member + "\": " + Quote(cards[i].value) + "}";
  }
  return r + "\n  ]";
}

}  // namespace

// The optional members appear just when they are set, while both card lists are written even when
// empty. Members are collected first so that the commas can go between whichever of them are
// there.
std::string Catalogue::Json() const {
  std::vector<std::string> members;
  if (devicename) members.push_back("\"devicename\": " + Quote(*devicename));
  if (devicepath) members.push_back("\"devicepath\": " + Quote(*devicepath));
  if (volume) {
    // The shortest form that reads back as the same double.
    char buf[64];
    // 15 digits give 0.6 back as "0.6" at the first try; a volume computed as 0.1 + 0.2 needs 17
    // and becomes 0.30000000000000004. 17 digits are enough for any double, so the buffer ends up
    // with an exact form.
    for (int digits = 15; digits <= 17; ++digits) {
      std::snprintf(buf, sizeof buf, "%.*g", digits, *volume);
      if (std::strtod(buf, nullptr) == *volume) break;
    }
    members.push_back(std::string("\"volume\": ") + buf);
  }
  members.push_back("\"playlist\": " + Cards(playlist, "file"));
  members.push_back("\"controlcards\": " + Cards(controlcards, "function"));
  std::string r = "{\n";
  for (std::size_t i = 0; i < members.size(); ++i)
    r += "  " + members[i] + (i + 1 < members.size() ? ",\n" : "\n");
  return r + "}\n";
}

// ---- Virtual card readers

std::uint16_t KeyCode(char digit) {
  // The kernel numbers the digit keys 1 to 9 in a row and puts 0 after 9, so 0 cannot be computed
  // like the others. '7' gives KEY_1 + 6, which is KEY_7.
  if (digit == '0') return KEY_0;
  Require(digit >= '1' && digit <= '9', std::string("not a digit: ") + digit);
  return static_cast<std::uint16_t>(KEY_1 + (digit - '1'));
}

// Sorted by number, since readdir gives no useful order and as text event10 would come before
// event2. Without a /dev/input folder the list is empty.
std::vector<int> EventNumbers() {
  std::vector<int> r;
  if (DIR* d = opendir("/dev/input")) {
    while (dirent* e = readdir(d))
      if (std::strncmp(e->d_name, "event", 5) == 0) r.push_back(std::atoi(e->d_name + 5));
    closedir(d);
  }
  std::sort(r.begin(), r.end());
  return r;
}

// Declares the keyboard's abilities, creates it, and returns once its event node exists in /dev,
// so that a program started next can find it. The abilities have to be declared before
// UI_DEV_CREATE, which fixes them.
Reader::Reader(const std::string& readerName) : name(readerName) {
  fd = ::open("/dev/uinput", O_WRONLY | O_NONBLOCK | O_CLOEXEC);
  Require(fd >= 0, "open /dev/uinput: " + Errno(errno));
  ioctl(fd, UI_SET_EVBIT, EV_KEY);
  for (int k = 1; k < 256; ++k) ioctl(fd, UI_SET_KEYBIT, k);
  ioctl(fd, UI_SET_EVBIT, EV_MSC);
  ioctl(fd, UI_SET_MSCBIT, MSC_SCAN);
  ioctl(fd, UI_SET_EVBIT, EV_LED);
  for (int l = 0; l <= LED_SCROLLL; ++l) ioctl(fd, UI_SET_LEDBIT, l);
  uinput_setup setup{};
  setup.id.bustype = BUS_USB;
  setup.id.vendor = 0x1209;
  setup.id.product = 0x0001;
  setup.id.version = 1;
  // setup is zeroed, so copying at most one byte less than the field keeps the terminating zero; a
  // longer name is cut.
  std::strncpy(setup.name, name.c_str(), UINPUT_MAX_NAME_SIZE - 1);
  Require(ioctl(fd, UI_DEV_SETUP, &setup) == 0, "UI_DEV_SETUP: " + Errno(errno));
  Require(ioctl(fd, UI_DEV_CREATE) == 0, "UI_DEV_CREATE: " + Errno(errno));
  char sys[64] = {};
  // The kernel chooses the input device's name. Its sysfs folder holds the matching event entry,
  // which identifies this very device even when another reader carries the same name.
  Require(ioctl(fd, UI_GET_SYSNAME(sizeof sys), sys) >= 0, "UI_GET_SYSNAME: " + Errno(errno));
  std::string dir = std::string("/sys/devices/virtual/input/") + sys;
  // One limit of five seconds covers both waits: for the event entry in sysfs and then for its
  // node in /dev.
  double deadline = Now() + 5;
  while (node.empty() && Now() < deadline) {
    if (DIR* d = opendir(dir.c_str())) {
      while (dirent* e = readdir(d))
        if (std::strncmp(e->d_name, "event", 5) == 0) {
          node = std::string("/dev/input/") + e->d_name;
          number = std::atoi(e->d_name + 5);
        }
      closedir(d);
    }
    if (node.empty()) Sleep(0.01);
  }
  Require(!node.empty(), "reader \"" + name + "\": no event node under " + dir);
  // The sysfs entry may show up before the node in /dev does.
  struct stat st {};
  while (stat(node.c_str(), &st) != 0 && Now() < deadline) Sleep(0.01);
  Require(stat(node.c_str(), &st) == 0, "reader \"" + name + "\": " + node + " did not appear");
}

Reader::~Reader() {
  Destroy();
}

// Unplugs the keyboard. The reset descriptor makes a second call, such as the destructor's, do
// nothing, and makes a later Event fail with a message that the reader is unplugged.
void Reader::Destroy() {
  if (fd < 0) return;
  ioctl(fd, UI_DEV_DESTROY);
  ::close(fd);
  fd = -1;
}

void Reader::Event(std::uint16_t type, std::uint16_t code, std::int32_t value) {
  Require(fd >= 0, "reader \"" + name + "\" is unplugged");
  input_event e{};
  gettimeofday(&e.time, nullptr);
  e.type = type;
  e.code = code;
  e.value = value;
  Require(::write(fd, &e, sizeof e) == static_cast<ssize_t>(sizeof e),
          "uinput write: " + Errno(errno));
}

// evdev hands events on in packets that end with SYN_REPORT; without it a reader may not see the
// key yet.
void Reader::Sync() {
  Event(EV_SYN, SYN_REPORT, 0);
}

void Reader::Key(std::uint16_t code) {
  Event(EV_KEY, code, 1);
  Sync();
  Event(EV_KEY, code, 0);
  Sync();
}

// Returns the moment just after the last key press was reported, not its release: that of Enter
// when enter is set, else that of the last digit. Delays are measured from there. A character
// other than a digit fails the scenario after the digits before it have been typed.
double Reader::Type(const std::string& text, bool enter) {
  double last = Now();
  for (char c : text) {
    Event(EV_KEY, KeyCode(c), 1);
    Sync();
    last = Now();
    Event(EV_KEY, KeyCode(c), 0);
    Sync();
  }
  if (enter) {
    Event(EV_KEY, KEY_ENTER, 1);
    Sync();
    last = Now();
    Event(EV_KEY, KEY_ENTER, 0);
    Sync();
  }
  return last;
}

// ---- Sound devices

namespace {
// Starts from the assumption that the module is not loaded, and follows what UseSound does;
// unbinding and binding the loopback leave it as it is.
int loadedStreams = 0;  // 0: snd-aloop not loaded
// What is played into the loopback's device 0 can be recorded from its device 1, which Capture
// opens. The plug layer converts whatever format and rate a program asks for.
const char* PlugConf = "pcm.!default {\n  type plug\n  slave.pcm \"hw:Loopback,0,0\"\n}\n";
const char* BrokenConf = "pcm.!default {\n  type hw\n  card 9\n}\n";
}  // namespace

// The number of substreams is fixed when the module is loaded, so a different number means
// unloading and loading again, while an equal one keeps the module. The ALSA configuration is set
// on each call, which also undoes what an earlier scenario wrote there.
void UseSound(Sound s) {
  int want = s == Sound::None ? 0 : s == Sound::OneStream ? 1 : 8;
  if (want != loadedStreams) {
    if (loadedStreams) {
      // A program that was just killed may take a moment to let go of the card.
      double deadline = Now() + 10;
      while (std::system("modprobe -r snd-aloop 2>/dev/null") != 0) {
        Require(Now() < deadline, "snd-aloop cannot be unloaded");
        Sleep(0.1);
      }
      // Recorded before the new load, so that a load that fails leaves the right state for the
      // next scenario.
      loadedStreams = 0;
    }
    if (want) {
      Shell("modprobe snd-aloop pcm_substreams=" + std::to_string(want));
      double deadline = Now() + 10;
      struct stat st {};
      // The capture side of device 1 on card 0. modprobe may return before the node is there, and
      // a Capture opened too early would fail.
      while (stat("/dev/snd/pcmC0D1c", &st) != 0) {
        Require(Now() < deadline, "snd-aloop's capture node did not appear");
        Sleep(0.05);
      }
      loadedStreams = want;
    }
  }
  if (s == Sound::None)
    unlink("/etc/asound.conf");
  else
    WriteText("/etc/asound.conf", s == Sound::BrokenDefault ? BrokenConf : PlugConf);
}

void UnbindLoopback() {
  WriteText("/sys/bus/platform/drivers/snd_aloop/unbind", "snd_aloop.0");
}
// Waits for the node as UseSound does, so that a new Capture may be made straight after this
// returns.
void BindLoopback() {
  WriteText("/sys/bus/platform/drivers/snd_aloop/bind", "snd_aloop.0");
  double deadline = Now() + 10;
  struct stat st {};
  while (stat("/dev/snd/pcmC0D1c", &st) != 0) {
    Require(Now() < deadline, "the loopback did not come back after bind");
    Sleep(0.05);
  }
}

Capture::Capture() {
  int rc = snd_pcm_open(&pcm, "hw:Loopback,1,0", SND_PCM_STREAM_CAPTURE, 0);
  Require(rc == 0, std::string("capture: open hw:Loopback,1,0: ") + snd_strerror(rc));
  snd_pcm_hw_params_t* hw = nullptr;
  snd_pcm_hw_params_alloca(&hw);
  snd_pcm_hw_params_any(pcm, hw);
  // One second of buffer lets the reading thread be held up for a while without losing frames. A
  // period of 441 frames is 10 ms, so the time marks come often.
  snd_pcm_uframes_t buffer = Rate, period = 441;
  bool ok = snd_pcm_hw_params_set_access(pcm, hw, SND_PCM_ACCESS_RW_INTERLEAVED) == 0 &&
            snd_pcm_hw_params_set_format(pcm, hw, SND_PCM_FORMAT_FLOAT_LE) == 0 &&
            snd_pcm_hw_params_set_channels(pcm, hw, 2) == 0 &&
            snd_pcm_hw_params_set_rate(pcm, hw, Rate, 0) == 0 &&
            snd_pcm_hw_params_set_period_size_near(pcm, hw, &period, nullptr) == 0 &&
            snd_pcm_hw_params_set_buffer_size_near(pcm, hw, &buffer) == 0 &&
            snd_pcm_hw_params(pcm, hw) == 0;
  // A constructor that throws gets no destructor call, so the handle has to be closed here, before
  // Fail.
  if (!ok) {
    snd_pcm_close(pcm);
    pcm = nullptr;
    Fail("capture: the loopback refuses float stereo at 44100 Hz");
  }
  snd_pcm_start(pcm);
  // Started last, when the device is fully set up. It takes the period by value, as ALSA may have
  // adjusted it to another size than asked for.
  thread = std::thread([this, period] {
    std::vector<float> buf(period * 2);
    std::size_t total = 0;
    while (!stop) {
      snd_pcm_sframes_t n = snd_pcm_readi(pcm, buf.data(), period);
      // The device was taken away. The handle stays open until Stop closes it, so whoever waits
      // for the device to be released must watch gone and then call Stop.
      if (n == -ENODEV) {
        gone = true;
        break;
      }
      if (n < 0) {
        // An overrun loses frames, and the capture no longer lines up with the file.
        ++overruns;
        snd_pcm_recover(pcm, static_cast<int>(n), 1);
        snd_pcm_start(pcm);
        continue;
      }
      // Taken before the lock, so that waiting for a long Snapshot does not make the frames look
      // later than they were.
      double t = Now();
      std::lock_guard l(lock);
      samples.insert(samples.end(), buf.begin(), buf.begin() + n * 2);
      total += static_cast<std::size_t>(n);
      // Pairs the number of frames stored so far with the time their read returned; Offset works
      // the clock out from these pairs.
      marks.emplace_back(total, t);
    }
  });
}

Capture::~Capture() {
  Stop();
}

// The thread is joined before the handle is closed, because it reads from that handle. Calling it
// twice does no harm, and the samples remain for Snapshot afterwards.
void Capture::Stop() {
  stop = true;
  if (thread.joinable()) thread.join();
  if (pcm) snd_pcm_close(pcm);
  pcm = nullptr;
}

std::size_t Capture::Frames() const {
  std::lock_guard l(lock);
  return samples.size() / 2;
}

// Hands out a copy, so that the slow comparison runs without holding the lock against the capture
// thread.
std::vector<float> Capture::Snapshot() const {
  std::lock_guard l(lock);
  return samples;
}

namespace {
// The capture runs on the system clock: frame f was captured at f / Rate + offset,
// where each read bounds the offset from above.
double Offset(const std::vector<std::pair<std::size_t, double>>& marks) {
  // A read returns at or after the moment its last frame was captured, so the smallest difference
  // is the closest. 441 frames by 5.013 s give 5.003, 882 frames by 5.021 s give 5.001, and 5.001
  // is taken. With no marks the value stays huge, which FrameAt turns into frame 0.
  double best = 1e300;
  for (const auto& [frames, t] : marks)
    best = std::min(best, t - static_cast<double>(frames) / Capture::Rate);
  return best;
}
}  // namespace

double Capture::TimeOf(std::size_t frame) const {
  std::lock_guard l(lock);
  return static_cast<double>(frame) / Rate + Offset(marks);
}

// The inverse of TimeOf, rounded down; a time before the capture began gives frame 0. The result
// may lie beyond what has been captured so far.
std::size_t Capture::FrameAt(double t) const {
  std::lock_guard l(lock);
  double f = (t - Offset(marks)) * Rate;
  return f <= 0 ? 0 : static_cast<std::size_t>(f);
}

// Works on interleaved samples, so a sound in either channel counts, and halving the index gives
// the frame.
std::optional<std::size_t> Capture::FirstSound(std::size_t from) const {
  std::lock_guard l(lock);
  for (std::size_t i = from * 2; i < samples.size(); ++i)
    if (samples[i] != 0.0f) return i / 2;
  return std::nullopt;
}

// The range excludes to and is cut at what has been captured; an empty range gives 0.
float Capture::Peak(std::size_t from, std::size_t to) const {
  std::lock_guard l(lock);
  float peak = 0;
  for (std::size_t i = from * 2; i < std::min(to * 2, samples.size()); ++i)
    peak = std::max(peak, std::fabs(samples[i]));
  return peak;
}

// References stay valid while further fixtures are loaded, since a std::map does not move its
// entries; the segments given to MatchSound keep pointers to them. "long.mp3" is read from
// long.pcm.
const Pcm& Decoded(const std::string& fixture) {
  static std::map<std::string, Pcm> cache;
  auto it = cache.find(fixture);
  if (it != cache.end()) return it->second;
  std::string stem = fixture.substr(0, fixture.rfind('.'));
  std::string bytes = ReadText(Fixtures + "/" + stem + ".pcm");
  Require(!bytes.empty(),
          "no decoded PCM of " + fixture + " among the fixtures (is the mp3decode tool built?)");
  Pcm p;
  p.name = fixture;
  // The file is bare 16-bit samples in the machine's own byte order, two to a frame.
  p.samples.resize(bytes.size() / 2);
  std::memcpy(p.samples.data(), bytes.data(), p.samples.size() * 2);
  return cache.emplace(fixture, std::move(p)).first->second;
}

namespace {

// Exact equality without a tolerance: 16384 at volume 0.6 must arrive as the float nearest to 0.3.
// A zero sample fits any volume, so silence inside a file says nothing about the volume.
bool SameSample(float got, std::int16_t s, double volume) {
  // The mixer's product in single precision; the product taken in double and
  // rounded once is accepted too.
  float single = static_cast<float>(s) / 32768.0f * static_cast<float>(volume);
  if (got == single) return true;
  return got == static_cast<float>(static_cast<double>(s) / 32768.0 * volume);
}

bool FrameMatches(const std::vector<float>& cap, std::size_t c, const Pcm& pcm, std::size_t d,
                  double volume) {
  // Both channels must fit. The indexes count frames and are not checked here, so callers keep
  // them within the capture and the file.
  return SameSample(cap[2 * c], pcm.samples[2 * d], volume) &&
         SameSample(cap[2 * c + 1], pcm.samples[2 * d + 1], volume);
}

bool Silent(const std::vector<float>& cap, std::size_t c) {
  return cap[2 * c] == 0.0f && cap[2 * c + 1] == 0.0f;
}

// When a playback stream stops, the loopback may hand the capture a short
// stretch of stale buffer content: samples heard before, again. A fragment of
// sound between silences that repeats, at one offset within the last two
// seconds, what was captured before is taken for that.
bool Echo(const std::vector<float>& cap, std::size_t c, std::size_t e) {
  // 4096 frames are about 93 ms; a longer stretch is taken for real sound.
  if (e - c > 4096) return false;
  // The condition off <= c keeps the comparison from reaching back before the start of the
  // capture.
  for (std::size_t off = 64; off <= 2 * Capture::Rate && off <= c; ++off) {
    bool all = true;
    for (std::size_t k = 2 * c; all && k < 2 * e; ++k) all = cap[k] == cap[k - 2 * off];
    if (all) return true;
  }
  return false;
}

// The first frame from c on that is neither silence nor such an echo.
std::size_t SkipSilence(const std::vector<float>& cap, std::size_t c) {
  const std::size_t n = cap.size() / 2;
  for (;;) {
    while (c < n && Silent(cap, c)) ++c;
    std::size_t e = c;
    while (e < n && !Silent(cap, e)) ++e;
    // A stretch that runs to the end of the capture is not yet closed by silence, so it is
    // returned as sound rather than judged. The result equals n when nothing but silence and
    // echoes is left.
    if (c == n || e == n || !Echo(cap, c, e)) return c;
    c = e;
  }
}

// A file's leading silence cannot be told from the silence before it in the capture, so
// comparisons begin at the first audible frame. A file that is silent throughout gives its length.
std::size_t FirstNonZero(const Pcm& pcm) {
  for (std::size_t d = 0; d < pcm.Frames(); ++d)
    if (pcm.samples[2 * d] || pcm.samples[2 * d + 1]) return d;
  return pcm.Frames();
}

// The frame of pcm within span of d from which the capture at c on goes on
// (eight frames alike), if any.
std::optional<std::size_t> Locate(const std::vector<float>& cap, std::size_t c, const Pcm& pcm,
                                  std::size_t d, double volume, std::size_t span) {
  const std::size_t n = cap.size() / 2;
  if (c + 8 > n) return std::nullopt;
  // The window runs from d - span up to d + span, cut at the file's ends, and all eight frames
  // must lie inside it. The first fit wins. MatchSound passes d + 1024 with a span of 1024 to
  // search forward from d alone.
  std::size_t lo = d > span ? d - span : 0, hi = std::min(pcm.Frames(), d + span);
  for (std::size_t e = lo; e + 8 <= hi; ++e) {
    bool all = true;
    for (std::size_t k = 0; all && k < 8; ++k) all = FrameMatches(cap, c + k, pcm, e + k, volume);
    if (all) return e;
  }
  return std::nullopt;
}

std::string Seconds(std::size_t frames) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%.3f s", static_cast<double>(frames) / Capture::Rate);
  return buf;
}

}  // namespace

// Walks the capture (c) and the file (d) in step, one segment after another, each beginning at the
// first sound after the end of the one before. Mismatches are tried in turn as a volume change,
// the next sound, the end, or a gap or jump; one that fits none of these fails with both
// positions. The result has one entry per segment.
std::vector<Matched> MatchSound(const std::vector<float>& cap, std::size_t from,
                                const std::vector<Segment>& segments) {
  std::vector<Matched> result;
  const std::size_t n = cap.size() / 2;
  std::size_t c = from;
  for (std::size_t si = 0; si < segments.size(); ++si) {
    const Segment& seg = segments[si];
    const Pcm& pcm = *seg.pcm;
    std::string what = "sound " + std::to_string(si + 1) + " (" + pcm.name + ")";
    c = SkipSilence(cap, c);
    Require(c < n, what + " was never heard (capture of " + Seconds(n) + ", searched from " +
                       Seconds(from) + ")");
    std::size_t d = FirstNonZero(pcm);
    std::size_t vi = 0;
    // A run of frames, not one: a file may begin with near-silent frames that are
    // all alike, so that a single frame matches where the capture began later.
    auto run = [&](std::size_t at, std::size_t e) {
      for (std::size_t k = 0; k < 8; ++k) {
        if (at + k >= n || e + k >= pcm.Frames() ||
            !FrameMatches(cap, at + k, pcm, e + k, seg.volumes[0]))
          return false;
      }
      return true;
    };
    if (!run(c, d)) {
      // As a stream starts, the loopback may let its first milliseconds pass by
      // the capture: the sound may begin up to 2048 frames into the file.
      std::optional<std::size_t> e = Locate(cap, c, pcm, d + 1024, seg.volumes[0], 1024);
      if (e && *e >= d) {
        Note(what + ": heard from file frame " + std::to_string(*e) + " on");
        d = *e;
      }
    }
    // One fitting frame is enough here: a sound of which fewer than eight frames were captured
    // cannot pass run, yet may have begun correctly.
    if (!FrameMatches(cap, c, pcm, d, seg.volumes[0])) {
      char buf[256];
      std::snprintf(buf, sizeof buf,
                    " does not begin as its file at volume %g: captured (%.9g, %.9g) at %s, file "
                    "frame %zu is (%d, %d)",
                    seg.volumes[0], static_cast<double>(cap[2 * c]),
                    static_cast<double>(cap[2 * c + 1]), Seconds(c).c_str(), d, pcm.samples[2 * d],
                    pcm.samples[2 * d + 1]);
      Fail(what + buf);
    }
    Matched m;
    m.start = c;
    const Segment* next = si + 1 < segments.size() ? &segments[si + 1] : nullptr;
    // The last segment has no next one, so this is then false.
    auto startsNext = [&](std::size_t at) {
      return next && FrameMatches(cap, at, *next->pcm, FirstNonZero(*next->pcm), next->volumes[0]);
    };
    while (c < n && d < pcm.Frames()) {
      if (FrameMatches(cap, c, pcm, d, seg.volumes[vi])) {
        ++c, ++d;
        continue;
      }
      // Volumes are taken in the order listed, with no way back to an earlier one. The switch is
      // noted at the first frame that no longer fits the old volume, which may be a little after
      // the real change when the file is silent there.
      if (vi + 1 < seg.volumes.size() && FrameMatches(cap, c, pcm, d, seg.volumes[vi + 1])) {
        ++vi;
        m.switches.push_back(c);
        ++c, ++d;
        continue;
      }
      // The next sound, the end of this one, or an underrun of the device: silence
      // after which the file goes on, a little before or after where it was.
      if (startsNext(c)) break;
      // At the very end the loopback's stop makes the rest unreliable: the file has been heard.
      if (d + Capture::Rate / 100 >= pcm.Frames()) break;
      // c2 lies beyond c just when there was silence to skip; that difference separates a gap from
      // a jump below.
      std::size_t c2 = Silent(cap, c) ? SkipSilence(cap, c) : c;
      // Silence up to the end of the capture, or the next sound after it: this one has ended, and
      // c stays at its last frame.
      if (c2 == n || startsNext(c2)) break;
      // 8192 frames are about 186 ms either way. Locate has found eight frames alike, so the loop
      // is sure to move on from the new position.
      std::optional<std::size_t> e = Locate(cap, c2, pcm, d, seg.volumes[vi], 8192);
      if (e) {
        ++(c2 > c ? m.gaps : m.jumps);
        c = c2;
        d = *e;
        continue;
      }
      // Silence and then something that does not continue this file ends the sound. What follows
      // is left to the next segment, or to RequireSilence.
      if (c2 > c) break;
      // This wide search, ten seconds either way, serves the message alone; the mismatch fails
      // whatever it finds.
      e = Locate(cap, c, pcm, d, seg.volumes[vi], 10 * Capture::Rate);
      std::string where = e ? "; it matches file frame " + std::to_string(*e)
                            : "; it matches no nearby part of the file";
      char buf[320];
      std::snprintf(buf, sizeof buf,
                    " differs at %s of the capture (%s into the sound, file frame %zu): captured "
                    "(%.9g, %.9g), file (%d, %d) at volume %g",
                    Seconds(c).c_str(), Seconds(c - m.start).c_str(), d,
                    static_cast<double>(cap[2 * c]), static_cast<double>(cap[2 * c + 1]),
                    pcm.samples[2 * d], pcm.samples[2 * d + 1], seg.volumes[vi]);
      Fail(what + buf + where);
    }
    if (m.gaps || m.jumps)
      Note(what + ": " + std::to_string(m.gaps) + " underrun gaps, " + std::to_string(m.jumps) +
           " jumps (emulation too slow for real time?)");
    // One past the last matching frame, without the silence after it. pcmEnd is the place reached
    // in the file, which differs from end - start after gaps or jumps.
    m.end = c;
    m.pcmEnd = d;
    result.push_back(m);
  }
  return result;
}

// Passes when nothing but silence and tolerated leftovers follows from. Each stretch of sound
// between silences is judged on its own, and the first that cannot be excused fails.
void RequireSilence(const std::vector<float>& cap, std::size_t from, const Pcm& pcm, double volume,
                    const std::string& what) {
  const std::size_t n = cap.size() / 2;
  std::size_t c = SkipSilence(cap, from), e = c;
  for (;;) {
    if (c == n) return;
    e = c;
    while (e < n && !Silent(cap, e)) ++e;
    // As the stream stops, the loopback may hand over the file's last frames a
    // moment late, or up to a device buffer (2048 frames) of stale samples soon
    // after the end. Sound that goes on is longer than that, or comes later.
    std::size_t tail = pcm.Frames() > 4096 ? pcm.Frames() - 4096 : 0;
    // The window is the file's last 4096 frames: for a file of 100000 frames, those from 95904 on.
    std::optional<std::size_t> at = Locate(cap, c, pcm, pcm.Frames(), volume, pcm.Frames() - tail);
    // The distance is measured from the original start, not from the previous leftover, so a row
    // of stale fragments is excused for 4410 frames (0.1 s) at most. A piece of the file's own
    // tail has no such limit in time.
    bool stale = e - c <= 2048 && c - from <= Capture::Rate / 10;
    if (!(at && e - c <= 4096) && !stale) break;
    if (!at)
      Note(what + ": passed over " + std::to_string(e - c) +
           " frames of stale sound after the end");
    c = SkipSilence(cap, e);
  }
  // Looks through the whole file so that the message can say which part of it was heard.
  std::optional<std::size_t> at = Locate(cap, c, pcm, 0, volume, pcm.Frames());
  char buf[320];
  std::snprintf(buf, sizeof buf, ": %zu frames of sound %s after %s, (%.9g, %.9g) first; %s", e - c,
                Seconds(c - from).c_str(), Seconds(from).c_str(), static_cast<double>(cap[2 * c]),
                static_cast<double>(cap[2 * c + 1]),
                at ? ("file frame " + std::to_string(*at) + " of " + pcm.name).c_str()
                   : ("not in " + pcm.name).c_str());
  Fail(what + buf);
}

// ---- The programs under test

namespace {

// Runs on a thread of its own until the pipe ends, and closes the descriptor it was given. Lines
// carry the time of the read that completed them, so several that arrive together share one time.
void Collect(Program* p, int fd, std::vector<Line>* lines, const char* tag) {
  std::string partial;
  char buf[4096];
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    // The end of file comes once no process holds the write end any more.
    if (n <= 0) break;
    double t = Now();
    partial.append(buf, static_cast<std::size_t>(n));
    std::size_t nl;
    while ((nl = partial.find('\n')) != std::string::npos) {
      std::string text = partial.substr(0, nl);
      partial.erase(0, nl + 1);
      if (p->echo) std::printf("%s %s\n", tag, text.c_str()), std::fflush(stdout);
      std::lock_guard l(p->lock);
      lines->push_back({t, text});
      p->changed.notify_all();
    }
  }
  std::lock_guard l(p->lock);
  // Output that ends without a newline still counts as a line.
  if (!partial.empty()) lines->push_back({Now(), partial});
  p->changed.notify_all();
  ::close(fd);
}

// Gives the index of the first line from from on that contains text. Lines already there are
// looked at before any waiting, so a line that came before the call is not missed.
std::optional<std::size_t> WaitLine(Program* p, const std::vector<Line>& lines,
                                    const std::string& text, double timeout, std::size_t from) {
  std::unique_lock l(p->lock);
  auto deadline = std::chrono::steady_clock::now() +
                  std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                      std::chrono::duration<double>(timeout));
  // Kept across wake-ups, so that each line is searched once.
  std::size_t i = from;
  for (;;) {
    for (; i < lines.size(); ++i)
      if (lines[i].text.find(text) != std::string::npos) return i;
    // Lines may have come in between the time-out and getting the lock back, hence one more look
    // before giving up.
    if (p->changed.wait_until(l, deadline) == std::cv_status::timeout) {
      for (; i < lines.size(); ++i)
        if (lines[i].text.find(text) != std::string::npos) return i;
      return std::nullopt;
    }
  }
}

}  // namespace

Program::Program(const std::string& program, const Workdir& dir, Options options)
    : name(program), echo(options.echo) {
  int outPipe[2], errPipe[2];
  // Close-on-exec keeps these ends out of programs started later, which would hold the pipe open
  // after this one has ended. The copies dup2 makes for the child do not carry the flag.
  Require(pipe2(outPipe, O_CLOEXEC) == 0 && pipe2(errPipe, O_CLOEXEC) == 0,
          "pipe: " + Errno(errno));
  std::string path = Bin + "/" + program;
  started = Now();
  pid = fork();
  Require(pid >= 0, "fork: " + Errno(errno));
  if (pid == 0) {
    // 126 means that the child could not be set up as asked, 127 that the program could not be
    // executed.
    if (chdir(dir.path.c_str()) != 0) _exit(126);
    dup2(outPipe[1], 1);
    dup2(errPipe[1], 2);
    // Descriptors the driver opened without close-on-exec, such as a scenario's FIFO, would
    // otherwise stay open in the child and be counted by Descriptors.
    close_range(3, ~0U, 0);
    rlimit as{options.addressSpace, options.addressSpace};
    if (options.addressSpace && setrlimit(RLIMIT_AS, &as) != 0) _exit(126);
    if (options.uid) {
      // Groups go first, then the group id, then the user id: after setuid the child would lack
      // the right to change the others.
      setgroups(0, nullptr);
      if (setgid(options.uid) != 0 || setuid(options.uid) != 0) _exit(126);
    }
    char* argv[] = {const_cast<char*>(path.c_str()), nullptr};
    // The environment is built afresh, so nothing of the driver's own reaches the program except
    // what the options name.
    std::vector<char*> envp{const_cast<char*>("PATH=/bin")};
    for (std::string& e : options.env) envp.push_back(e.data());
    envp.push_back(nullptr);
    execve(path.c_str(), argv, envp.data());
    _exit(127);
  }
  ::close(outPipe[1]);
  ::close(errPipe[1]);
  // With the reading end closed, the program's writes meet a broken pipe. Otherwise Collect reads
  // it, and sees its end because the parent's copy of the write end was closed above.
  if (options.stdoutClosed)
    ::close(outPipe[0]);
  else
    outThread = std::thread(Collect, this, outPipe[0], &out, "  stdout|");
  if (options.stderrClosed)
    ::close(errPipe[0]);
  else
    errThread = std::thread(Collect, this, errPipe[0], &err, "  stderr|");
  std::lock_guard l(programsLock);
  programs.push_back(this);
}

Program::~Program() {
  {
    // Off the list first, so that a Fail elsewhere cannot dump an object that is being taken
    // apart.
    std::lock_guard l(programsLock);
    std::erase(programs, this);
  }
  // A program whose status is known has been reaped, and its pid may belong to another process by
  // now. The reading threads are joined after the kill, as the pipes end with the program.
  if (!status) {
    ::kill(pid, SIGKILL);
    int st = 0;
    waitpid(pid, &st, 0);
    status = st;
  }
  if (outThread.joinable()) outThread.join();
  if (errThread.joinable()) errThread.join();
}

std::optional<std::size_t> Program::WaitOut(const std::string& text, double timeout,
                                            std::size_t from) {
  return WaitLine(this, out, text, timeout, from);
}
std::optional<std::size_t> Program::WaitErr(const std::string& text, double timeout,
                                            std::size_t from) {
  return WaitLine(this, err, text, timeout, from);
}
// Taken before an action and passed as from to WaitOut, this keeps an older line with the same
// text from being found.
std::size_t Program::OutCount() const {
  std::lock_guard l(lock);
  return out.size();
}
std::size_t Program::ErrCount() const {
  std::lock_guard l(lock);
  return err.size();
}
std::vector<Line> Program::Out() const {
  std::lock_guard l(lock);
  return out;
}
std::vector<Line> Program::Err() const {
  std::lock_guard l(lock);
  return err;
}

// Returns the raw wait status, to be read with WIFEXITED and the like or by Describe. It is kept,
// because a process can be reaped just once; later calls return it at once.
std::optional<int> Program::Wait(double timeout) {
  double deadline = Now() + timeout;
  while (!status) {
    int st = 0;
    pid_t r = waitpid(pid, &st, WNOHANG);
    if (r == pid) {
      status = st;
      break;
    }
    // Checked after the poll, so that a time-out of 0 still asks once; Running depends on that.
    if (Now() >= deadline) return std::nullopt;
    Sleep(0.01);
  }
  // The pipes end with the process; take the last lines in.
  if (outThread.joinable()) outThread.join();
  if (errThread.joinable()) errThread.join();
  return status;
}

// Not a mere query: a program found to have ended is reaped here, and its last output is taken in.
bool Program::Running() {
  return !Wait(0);
}

void Program::Signal(int sig) {
  if (!status) ::kill(pid, sig);
}

std::vector<std::string> Program::OpenEventNodes() const {
  std::vector<std::string> nodes;
  std::string dir = "/proc/" + std::to_string(pid) + "/fd";
  if (DIR* d = opendir(dir.c_str())) {
    while (dirent* e = readdir(d)) {
      // Zeroed, and filled to one byte less than its size, since readlink adds no terminating
      // zero.
      char target[256] = {};
      ssize_t n = readlink((dir + "/" + e->d_name).c_str(), target, sizeof target - 1);
      if (n > 0 && std::strncmp(target, "/dev/input/event", 16) == 0) nodes.emplace_back(target);
    }
    closedir(d);
  }
  return nodes;
}

// The same single node has to be seen in four polls 50 ms apart: the first records it, the next
// three count steady up to 3. None or several at once starts the count again. An ended program
// fails right away instead of running out the time.
std::string Program::WaitReaderOpen(double timeout) {
  double deadline = Now() + timeout;
  std::string seen;
  int steady = 0;
  while (Now() < deadline) {
    if (!Running()) Fail(name + " ended before it opened its reader: " + Describe(*status));
    std::vector<std::string> nodes = OpenEventNodes();
    // Discovery holds every node for a moment; the reader loop holds just one.
    if (nodes.size() == 1 && nodes[0] == seen) {
      if (++steady >= 3) {
        Sleep(0.1);  // the grab follows the open
        return seen;
      }
    } else {
      steady = 0;
      seen = nodes.size() == 1 ? nodes[0] : "";
    }
    Sleep(0.05);
  }
  Fail(name + " did not open a reader within " + std::to_string(static_cast<int>(timeout)) + " s");
}

namespace {
// Returns the rest of the line after key, blanks included, which atoi skips. If the process or the
// field is not there the string is empty, so Threads gives 0.
std::string ProcField(pid_t pid, const std::string& file, const std::string& key) {
  std::istringstream s(ReadText("/proc/" + std::to_string(pid) + "/" + file));
  std::string line;
  while (std::getline(s, line))
    if (line.rfind(key, 0) == 0) return line.substr(key.size());
  return "";
}
}  // namespace

int Program::Threads() const {
  return std::atoi(ProcField(pid, "status", "Threads:").c_str());
}

int Program::Descriptors() const {
  int count = 0;
  if (DIR* d = opendir(("/proc/" + std::to_string(pid) + "/fd").c_str())) {
    while (dirent* e = readdir(d))
      if (e->d_name[0] != '.') ++count;
    closedir(d);
  }
  return count;
}

double Program::CpuSeconds() const {
  std::string stat = ReadText("/proc/" + std::to_string(pid) + "/stat");
  // The program's name stands in parentheses and may itself hold spaces or parentheses, so fields
  // are counted from the last closing one.
  std::size_t close = stat.rfind(')');
  if (close == std::string::npos) return 0;
  std::istringstream s(stat.substr(close + 2));
  std::string field;
  double ticks = 0;
  // Fields after the name, from the state (3) on: utime is 14, stime 15.
  for (int i = 3; i <= 15 && s >> field; ++i)
    if (i >= 14) ticks += std::atof(field.c_str());
  // User and system time come in clock ticks: 150 and 50 of them at 100 a second make 2 s.
  return ticks / static_cast<double>(sysconf(_SC_CLK_TCK));
}

// Takes the program's lock, so the caller must not hold it. Times are shown relative to the
// program's start.
std::string Program::Dump() const {
  std::lock_guard l(lock);
  std::string r = "  --- " + name + " (pid " + std::to_string(pid) + ", " +
                  (status ? Describe(*status) : std::string("running")) + ")\n";
  auto tail = [&](const std::vector<Line>& lines, const char* tag) {
    // The last 40 lines are kept: of 55, the first 15 are replaced by a line that gives their
    // number.
    std::size_t first = lines.size() > 40 ? lines.size() - 40 : 0;
    if (first) r += "  " + std::string(tag) + "| ... " + std::to_string(first) + " lines before\n";
    for (std::size_t i = first; i < lines.size(); ++i) {
      char t[32];
      std::snprintf(t, sizeof t, "%7.3f", lines[i].time - started);
      r += "  " + std::string(tag) + "| " + t + " " + lines[i].text + "\n";
    }
  };
  tail(out, "stdout");
  tail(err, "stderr");
  return r;
}

std::string Describe(int status) {
  if (WIFEXITED(status)) return "exit status " + std::to_string(WEXITSTATUS(status));
  if (WIFSIGNALED(status)) return std::string("killed by ") + strsignal(WTERMSIG(status));
  return "status " + std::to_string(status);
}

void RequirePanic(Program& p, const std::string& message, double timeout) {
  // Wait also joins the threads that read the output, so standard error is complete when it is
  // looked at below.
  std::optional<int> st = p.Wait(timeout);
  Require(st.has_value(),
          p.name + " still runs; a fatal start-up failure \"panic: " + message + "\" was expected");
  Require(WIFEXITED(*st) && WEXITSTATUS(*st) == 2,
          p.name + " ended with " + Describe(*st) + ", not exit status 2");
  std::vector<Line> err = p.Err();
  Require(!err.empty() && err[0].text == "panic: " + message,
          "first line of standard error is \"" + (err.empty() ? std::string() : err[0].text) +
              "\", not \"panic: " + message + "\"");
  // The second line must be empty and at least one must follow; what the trace says is not
  // checked.
  Require(err.size() >= 3 && err[1].text.empty(),
          "no blank line and call-stack trace after the panic line");
  Require(p.Out().empty(), "standard output is not empty after a fatal start-up failure");
}

// In the pattern a d stands for any digit and the other characters for themselves. The values are
// not checked, so month 99 passes. The prefix is 20 characters long, which is why scenarios take
// the message from position 20.
bool IsLogLine(const std::string& text) {
  // "2024/03/09 07:05:03 message"
  const char* form = "dddd/dd/dd dd:dd:dd ";
  if (text.size() < std::strlen(form)) return false;
  for (std::size_t i = 0; form[i]; ++i) {
    char c = text[i];
    if (form[i] == 'd' ? !(c >= '0' && c <= '9') : c != form[i]) return false;
  }
  return true;
}

// Built at its first use, so that a Register made during static initialisation finds it ready,
// whichever source file is initialised first.
std::vector<ScenarioEntry>& Scenarios() {
  static std::vector<ScenarioEntry> all;
  return all;
}

Register::Register(const char* name, ScenarioFn fn) {
  Scenarios().push_back({name, fn});
}

}  // namespace guest
