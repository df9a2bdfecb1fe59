// The checks of the ARM guest, run by its init as root on a real 32-bit ARM kernel:
// a virtual card reader on uinput, the board program with a catalogue for it, and
// the capture side of snd-aloop. Checks that the reader's records are 16 bytes, that
// the program holds the reader exclusively, that a card sounds and that a volume
// card changes the level. One "armsys: PASS|FAIL <check>: <detail>" line per check;
// the exit status is the number of failures.
#include <alsa/asoundlib.h>
#include <dirent.h>
#include <fcntl.h>
#include <linux/input.h>
#include <linux/uinput.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>

namespace {

const char* kName = "cardplay arm test reader";
const char* kPlayCard = "1234567890";  // ten digits: complete without ENTER
const char* kVolumeDown = "77";        // completed by ENTER
int failures = 0;

void Check(bool ok, const char* check, const std::string& detail) {
  std::printf("armsys: %s %s: %s\n", ok ? "PASS" : "FAIL", check, detail.c_str());
  std::fflush(stdout);
  if (!ok) failures++;
}

std::string Slurp(const char* path) {
  std::ifstream f(path, std::ios::binary);
  std::stringstream s;
  s << f.rdbuf();
  return s.str();
}

void Emit(int ui, int type, int code, int value) {
  input_event e{};
  e.type = static_cast<unsigned short>(type);
  e.code = static_cast<unsigned short>(code);
  e.value = value;
  if (write(ui, &e, sizeof e) != static_cast<ssize_t>(sizeof e))
    std::perror("armsys: uinput write");
}

int KeyOf(char c) {
  return c == '0' ? KEY_0 : KEY_1 + (c - '1');
}

void Press(int ui, int key) {
  Emit(ui, EV_KEY, key, 1);
  Emit(ui, EV_SYN, SYN_REPORT, 0);
  Emit(ui, EV_KEY, key, 0);
  Emit(ui, EV_SYN, SYN_REPORT, 0);
  usleep(20000);
}

void Type(int ui, const std::string& digits, bool enter) {
  for (char c : digits) Press(ui, KeyOf(c));
  if (enter) Press(ui, KEY_ENTER);
}

// A keyboard with the digits and ENTER; returns its uinput handle and event node.
int CreateReader(std::string& node) {
  int ui = open("/dev/uinput", O_WRONLY | O_NONBLOCK | O_CLOEXEC);
  if (ui < 0) return -1;
  ioctl(ui, UI_SET_EVBIT, EV_KEY);
  for (int k = KEY_1; k <= KEY_0; k++) ioctl(ui, UI_SET_KEYBIT, k);
  ioctl(ui, UI_SET_KEYBIT, KEY_ENTER);
  uinput_setup setup{};
  setup.id.bustype = BUS_USB;
  setup.id.vendor = 0x1209;
  setup.id.product = 0x0001;
  std::snprintf(setup.name, sizeof setup.name, "%s", kName);
  if (ioctl(ui, UI_DEV_SETUP, &setup) < 0 || ioctl(ui, UI_DEV_CREATE) < 0) return -1;
  char sys[64] = {};
  if (ioctl(ui, UI_GET_SYSNAME(sizeof sys), sys) < 0) return -1;
  std::string dir = std::string("/sys/devices/virtual/input/") + sys;
  for (int tries = 0; tries < 50 && node.empty(); tries++) {
    if (DIR* d = opendir(dir.c_str())) {
      while (dirent* e = readdir(d))
        if (std::strncmp(e->d_name, "event", 5) == 0) node = std::string("/dev/input/") + e->d_name;
      closedir(d);
    }
    if (node.empty() || access(node.c_str(), R_OK) != 0) node.clear(), usleep(100000);
  }
  return node.empty() ? -1 : ui;
}

// The capture side of the loopback cable, 16-bit stereo at 44.1 kHz, running.
snd_pcm_t* OpenCapture() {
  snd_pcm_t* pcm = nullptr;
  if (snd_pcm_open(&pcm, "plughw:Loopback,1,0", SND_PCM_STREAM_CAPTURE, SND_PCM_NONBLOCK) < 0)
    return nullptr;
  if (snd_pcm_set_params(pcm, SND_PCM_FORMAT_S16_LE, SND_PCM_ACCESS_RW_INTERLEAVED, 2, 44100, 1,
                         500000) < 0 ||
      snd_pcm_start(pcm) < 0)
    return nullptr;
  return pcm;
}

// Root mean square, full scale 32768, of what arrives within the next `seconds`;
// 0 if nothing does (the cable delivers only while something plays into it).
double Level(snd_pcm_t* pcm, double seconds) {
  using Clock = std::chrono::steady_clock;
  const auto end = Clock::now() + std::chrono::duration<double>(seconds);
  short buf[2 * 4410];
  double sum = 0;
  long frames = 0;
  while (Clock::now() < end) {
    int ready = snd_pcm_wait(pcm, 100);
    snd_pcm_sframes_t n = ready < 0 ? ready : snd_pcm_readi(pcm, buf, 4410);
    if (n == -EAGAIN || ready == 0) continue;
    if (n < 0) {
      snd_pcm_recover(pcm, static_cast<int>(n), 1);
      snd_pcm_start(pcm);
      continue;
    }
    for (long i = 0; i < 2 * n; i++) sum += double(buf[i]) * buf[i];
    frames += n;
  }
  return frames > 0 ? std::sqrt(sum / (2.0 * double(frames))) : 0;
}

bool Alive(pid_t pid) {
  return waitpid(pid, nullptr, WNOHANG) == 0;
}

}  // namespace

int main() {
  // Whatever blocks, the guest still powers off with a result.
  signal(SIGALRM, [](int) {
    const char m[] = "armsys: FAIL time: the checks took over 150 s\n";
    (void)!write(1, m, sizeof m - 1);
    _exit(100);
  });
  alarm(150);
  std::string node;
  int ui = CreateReader(node);
  if (ui < 0) {
    Check(false, "reader", std::string("no uinput keyboard: ") + std::strerror(errno));
    return failures;
  }
  std::printf("armsys: reader %s at %s\n", kName, node.c_str());

  // The records as any reader of the node gets them: press and release of one key
  // with their two SYN_REPORTs, 16 bytes each on a 32-bit kernel.
  int observer = open(node.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  Press(ui, KEY_5);
  usleep(100000);
  unsigned char raw[256];
  ssize_t n = read(observer, raw, sizeof raw);
  unsigned short type = 0, code = 0;
  int value = 0;
  unsigned seconds = 0;
  if (n >= 16) {
    std::memcpy(&seconds, raw, 4), std::memcpy(&type, raw + 8, 2), std::memcpy(&code, raw + 10, 2),
        std::memcpy(&value, raw + 12, 4);
  }
  Check(n == 64 && type == EV_KEY && code == KEY_5 && value == 1, "records",
        std::to_string(n) + " bytes for 4 records, the first: seconds " + std::to_string(seconds) +
            " type " + std::to_string(type) + " code " + std::to_string(code) + " value " +
            std::to_string(value) + "; sizeof(input_event) " + std::to_string(sizeof(input_event)));

  std::ofstream("/work/playlist.json")
      << R"({"devicename":")" << kName << R"(","volume":1,"playlist":[{"id":")" << kPlayCard
      << R"(","file":"tone.mp3"}],"controlcards":[{"id":")" << kVolumeDown
      << R"(","function":"vol-"}]})";

  snd_pcm_t* capture = OpenCapture();
  Check(capture != nullptr, "capture", "plughw:Loopback,1,0");
  if (!capture) return failures;

  pid_t pid = fork();
  if (pid == 0) {
    int out = open("/tmp/cardplay.out", O_WRONLY | O_CREAT | O_TRUNC, 0644);
    int err = open("/tmp/cardplay.err", O_WRONLY | O_CREAT | O_TRUNC, 0644);
    dup2(out, 1), dup2(err, 2);
    if (chdir("/work") != 0) _exit(120);
    execl("/bin/cardplay", "cardplay", static_cast<char*>(nullptr));
    _exit(121);
  }

  // The grab: once the program holds the reader, nobody else can take it.
  bool grabbed = false;
  for (int tries = 0; tries < 100 && !grabbed && Alive(pid); tries++) {
    int fd = open(node.c_str(), O_RDONLY);
    if (ioctl(fd, EVIOCGRAB, 1) < 0 && errno == EBUSY)
      grabbed = true;
    else
      ioctl(fd, EVIOCGRAB, 0), usleep(200000);
    close(fd);
  }
  Check(grabbed, "grab",
        grabbed ? "EVIOCGRAB by another reader fails with EBUSY"
                : "the program never held the reader");
  if (!grabbed) {
    std::printf("armsys: cardplay's standard error:\n%s\n", Slurp("/tmp/cardplay.err").c_str());
    kill(pid, SIGKILL);
    return failures;
  }
  Level(capture, 0.5);  // drain what queued up while the program started

  // A card sounds: the tone's level is about 0.5 / sqrt 2 of full scale.
  Type(ui, kPlayCard, false);
  double before = 0;
  for (int i = 0; i < 40 && before < 1000; i++) before = Level(capture, 0.25);
  before = Level(capture, 1.0);
  Check(before > 8000 && before < 14000, "card sounds", "level " + std::to_string(before));
  errno = 0;
  bool quiet = read(observer, raw, sizeof raw) < 0 && errno == EAGAIN;
  Check(quiet, "grab",
        quiet ? "the card's keys reached no other reader" : "keys leaked to another reader");

  // A volume card: 1.0 becomes 0.8, which the playback task takes up within a second.
  Type(ui, kVolumeDown, true);
  Level(capture, 2.0);
  double after = Level(capture, 1.0);
  std::string out = Slurp("/tmp/cardplay.out");
  double ratio = before > 0 ? after / before : 0;
  Check(out.find("vol-\n") != std::string::npos && std::fabs(ratio - 0.8) < 0.05, "volume card",
        "level " + std::to_string(after) + ", " + std::to_string(ratio) + " of before");

  bool alive = Alive(pid);
  Check(alive, "running", alive ? "cardplay still runs" : "cardplay ended");
  kill(pid, SIGTERM);
  waitpid(pid, nullptr, 0);
  std::string err = Slurp("/tmp/cardplay.err");
  std::printf("armsys: cardplay's standard output (%zu bytes):\n", out.size());
  std::fwrite(out.data(), 1, out.size(), stdout);
  std::printf("armsys: its standard error (%zu bytes):\n", err.size());
  std::fwrite(err.data(), 1, err.size(), stdout);
  ioctl(ui, UI_DEV_DESTROY);
  return failures;
}
