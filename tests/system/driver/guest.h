// The system-test driver's toolbox, used inside the test guest: the programs
// under test as child processes, virtual card readers on uinput, the sound
// devices of snd-aloop and the capture of what was played into them.
#pragma once

#include <alsa/asoundlib.h>
#include <sys/types.h>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace guest {

// Seconds on the monotonic clock.
double Now();
void Sleep(double seconds);

// A scenario's failure: the message, and whatever the scenario printed as details.
struct Failure {
  std::string message;
};
[[noreturn]] void Fail(const std::string& message);
inline void Require(bool ok, const std::string& message) {
  if (!ok) Fail(message);
}
// Figures and notes that go into the test output under the scenario's line.
void Note(const std::string& text);
std::vector<std::string>& NoteLines();

// Where the programs under test and the fixtures are inside the guest.
extern std::string Bin;       // folder holding cardplay and cardplay-desk
extern std::string Fixtures;  // the host's fixtures: *.mp3 and their decoded *.pcm
extern std::string Out;       // the host's output folder

// ---- Working folder and catalogue

// A fresh folder under /tmp, removed at the end of the scenario.
struct Workdir {
  std::string path;
  Workdir();
  ~Workdir();
  Workdir(const Workdir&) = delete;
  Workdir& operator=(const Workdir&) = delete;
  // Copies a fixture into the folder under name (the fixture's own name if empty).
  std::string Copy(const std::string& fixture, std::string name = "") const;
  void Write(const std::string& name, const std::string& text) const;
};

struct CardEntry {
  std::optional<std::string> id;  // nullopt: no "id" member at all
  std::string value;              // "file" of a play card, "function" of a control card
};
struct Catalogue {
  std::optional<std::string> devicename;
  std::optional<std::string> devicepath;
  std::optional<double> volume;
  std::vector<CardEntry> playlist;
  std::vector<CardEntry> controlcards;
  std::string Json() const;
};

// ---- Virtual card readers

struct Reader {
  int fd = -1;
  std::string name;
  std::string node;  // /dev/input/eventN
  int number = -1;   // N

  explicit Reader(const std::string& name);
  ~Reader();
  Reader(const Reader&) = delete;
  Reader& operator=(const Reader&) = delete;

  void Event(std::uint16_t type, std::uint16_t code, std::int32_t value);
  void Sync();
  void Key(std::uint16_t code);  // press, sync, release, sync
  // Types the digits of text as key presses; ENTER afterwards if enter. Returns
  // the time of the last press.
  double Type(const std::string& text, bool enter = false);
  void Destroy();
};
std::uint16_t KeyCode(char digit);
// The numbers of the /dev/input/event* nodes that exist now.
std::vector<int> EventNumbers();

// ---- Sound devices

enum class Sound {
  Loopback,       // snd-aloop with 8 streams, "default" a plug on it
  OneStream,      // snd-aloop with pcm_substreams=1, "default" a plug on it
  BrokenDefault,  // snd-aloop, and "default" (so "plug:default" too) names no card
  None,           // no sound card at all
};
void UseSound(Sound s);
// Takes the loopback's driver away (unbind) or brings it back (bind).
void UnbindLoopback();
void BindLoopback();

// What was played into the loopback, captured from its capture side as 32-bit
// float stereo at 44,100 Hz. The capture opens first, so it fixes the format
// that the playback side must use.
struct Capture {
  static constexpr unsigned Rate = 44100;
  snd_pcm_t* pcm = nullptr;
  std::thread thread;
  std::atomic<bool> stop{false};
  std::atomic<bool> gone{false};  // the device went away under the capture
  std::atomic<int> overruns{0};
  mutable std::mutex lock;
  std::vector<float> samples;                         // interleaved L R
  std::vector<std::pair<std::size_t, double>> marks;  // frames captured by then, time

  Capture();  // starts capturing; fails the scenario if the device does not open
  ~Capture();
  Capture(const Capture&) = delete;
  Capture& operator=(const Capture&) = delete;
  void Stop();
  std::size_t Frames() const;
  std::vector<float> Snapshot() const;
  // The monotonic time at which frame f was captured, and the first frame at or after t.
  double TimeOf(std::size_t frame) const;
  std::size_t FrameAt(double t) const;
  // The first frame at or after from with a non-zero sample, or nullopt.
  std::optional<std::size_t> FirstSound(std::size_t from = 0) const;
  // Peak absolute sample in the frames [from, to).
  float Peak(std::size_t from, std::size_t to) const;
};

// Decoded PCM of a fixture (the project's decoder), signed 16-bit stereo.
struct Pcm {
  std::string name;
  std::vector<std::int16_t> samples;
  std::size_t Frames() const { return samples.size() / 2; }
};
const Pcm& Decoded(const std::string& fixture);

// What a stretch of the capture must be: a file from its beginning at a
// sequence of volumes (each following at a period boundary).
struct Segment {
  const Pcm* pcm;
  std::vector<double> volumes;
};
struct Matched {
  std::size_t start = 0, end = 0;     // captured frames [start, end)
  std::size_t pcmEnd = 0;             // frames of the file that were heard
  std::vector<std::size_t> switches;  // captured frame at which each next volume began
  int gaps = 0;                       // silent stretches inside (device underruns)
  int jumps = 0;                      // places where the file went on elsewhere
};
// Matches the capture from frame from on against the segments in order, each
// sample exactly the decoded sample / 32768 times the volume in single
// precision. Silence before, between and after the segments is allowed.
// Fails the scenario with the first difference.
std::vector<Matched> MatchSound(const std::vector<float>& captured, std::size_t from,
                                const std::vector<Segment>& segments);

// Fails unless the capture is silent from frame from on; the failure says what
// was heard and where it lies in pcm, if anywhere.
void RequireSilence(const std::vector<float>& captured, std::size_t from, const Pcm& pcm,
                    double volume, const std::string& what);

// ---- The programs under test

struct Line {
  double time;
  std::string text;
};

struct Options {
  uid_t uid = 0;                      // run as this user (0: as root)
  bool stdoutClosed = false;          // the reader of standard output goes away at once
  bool stderrClosed = false;          // the same for standard error
  bool echo = false;                  // print each line as it comes (the demo)
  std::vector<std::string> env = {};  // more of its environment than PATH ("NAME=value")
  unsigned long addressSpace = 0;     // at most this many bytes of addresses (ulimit -v); 0: any
};

struct Program {
  std::string name;
  pid_t pid = -1;
  double started = 0;
  std::optional<int> status;  // waitpid status once it ended
  mutable std::mutex lock;
  std::condition_variable changed;
  std::vector<Line> out, err;
  std::thread outThread, errThread;
  bool echo = false;

  Program(const std::string& program, const Workdir& dir, Options options = {});
  ~Program();
  Program(const Program&) = delete;
  Program& operator=(const Program&) = delete;

  // Waits until a line of out (or err) after index from contains text. Returns its index.
  std::optional<std::size_t> WaitOut(const std::string& text, double timeout, std::size_t from = 0);
  std::optional<std::size_t> WaitErr(const std::string& text, double timeout, std::size_t from = 0);
  std::size_t OutCount() const;
  std::size_t ErrCount() const;
  std::vector<Line> Out() const;
  std::vector<Line> Err() const;
  // Waits for the program to end; the waitpid status, or nullopt on time-out.
  std::optional<int> Wait(double timeout);
  bool Running();
  void Signal(int sig);
  // Waits until the program holds an event node open, and returns its path.
  std::string WaitReaderOpen(double timeout);
  std::vector<std::string> OpenEventNodes() const;
  int Threads() const;
  int Descriptors() const;
  double CpuSeconds() const;
  std::string Dump() const;  // its output, for a failure's details
};

// Typical checks of a program's output.
std::string Describe(int status);
// The program ended with a fatal start-up failure whose first line is "panic: " + message.
void RequirePanic(Program& p, const std::string& message, double timeout = 20);
// The status lines written after resolutions from index from on.
bool IsLogLine(const std::string& text);

// Registry of scenarios.
using ScenarioFn = void (*)();
struct Register {
  Register(const char* name, ScenarioFn fn);
};
struct ScenarioEntry {
  std::string name;
  ScenarioFn fn;
};
std::vector<ScenarioEntry>& Scenarios();

}  // namespace guest

#define GUEST_CAT2(a, b) a##b
#define GUEST_CAT(a, b) GUEST_CAT2(a, b)
// SCENARIO("group.name") { ... }
#define SCENARIO(name)                                                                         \
  static void GUEST_CAT(scenario_, __LINE__)();                                                \
  static guest::Register GUEST_CAT(register_, __LINE__)(name, GUEST_CAT(scenario_, __LINE__)); \
  static void GUEST_CAT(scenario_, __LINE__)()
