// Scenarios of the ARM guest that the x86-64 guest has no counterpart for, built
// into the system-test driver of the board builds (tests/board): the input-event
// records of the board's kernel, and the board program's exclusive hold of its reader
// (the driver's grab scenarios also run the desktop program, which the board
// build does not make).
#include <fcntl.h>
#include <linux/input.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "tests/system/driver/box.h"
#include "tests/system/driver/cards.h"

using namespace guest;

// What any reader of the node gets for one key: press, SYN_REPORT, release,
// SYN_REPORT, in the kernel's record: on a 32-bit kernel 16 bytes (32-bit seconds
// and microseconds, type, code, value), on a 64-bit one 24 (64-bit time fields).
SCENARIO("board.records") {
#if defined(__aarch64__)
  constexpr std::size_t size = 24, time = 8;
#else
  constexpr std::size_t size = 16, time = 4;
#endif
  static_assert(sizeof(input_event) == size, "the kernel's input_event");
  constexpr std::size_t at = 2 * time;  // type, code and value follow the two time fields
  Reader r("Board Records Reader");
  int fd = ::open(r.node.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  Require(fd >= 0, "open " + r.node);
  r.Key(KeyCode('5'));
  Sleep(0.1);
  unsigned char raw[256];
  ssize_t n = ::read(fd, raw, sizeof raw);
  ::close(fd);
  Require(n == static_cast<ssize_t>(4 * size),
          "one key gave " + std::to_string(n) + " bytes, not 4 records of " + std::to_string(size));
  std::uint64_t seconds = 0;
  std::uint16_t type, code;
  std::int32_t value;
  std::memcpy(&seconds, raw, time);
  std::memcpy(&type, raw + at, 2);
  std::memcpy(&code, raw + at + 2, 2);
  std::memcpy(&value, raw + at + 4, 4);
  Require(seconds != 0 && type == EV_KEY && code == KeyCode('5') && value == 1,
          "the first record is not the key press at offsets 0, " + std::to_string(at) + ", " +
              std::to_string(at + 2) + ", " + std::to_string(at + 4));
  std::memcpy(&type, raw + size + at, 2);
  Require(type == EV_SYN,
          "the second record is not a SYN_REPORT at offset " + std::to_string(size));
  Note("records: 4 of " + std::to_string(size) + " bytes for one key");
}

// While cardplay runs, nobody else can take the reader or sees its keys, and the
// program itself reads the cards.
SCENARIO("board.grab") {
  UseSound(Sound::Loopback);
  Box b;
  b.Start(Cards(b, 0.6), "cardplay", false);
  int fd = ::open(b.reader->node.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  Require(fd >= 0, "open " + b.reader->node);
  errno = 0;
  bool refused = ioctl(fd, EVIOCGRAB, 1) < 0 && errno == EBUSY;
  b.Card(VolUp, false, {"[list]", "vol+", "<nil>"});
  unsigned char raw[64];
  ssize_t n = ::read(fd, raw, sizeof raw);
  int err = errno;
  ::close(fd);
  Require(refused, "another process could grab the reader that cardplay holds");
  Require(n < 0 && err == EAGAIN,
          "another reader saw the keys of a card while cardplay held the reader");
}

// The board program under an address-space limit (`ulimit -v`), as on a board short
// of memory: at 12 MB a card sounds and nothing is said. Below that, in steps of
// 512 KB, each limit's outcome is noted down to the first at which start-up fails
// (in its fatal form): the lowest limit that still sounds is the figure, and no
// limit ends the program any other way.
SCENARIO("board.memory") {
  UseSound(Sound::Loopback);
  // Empty when a card sounded; else what happened instead.
  auto tryAt = [](unsigned long kb, std::vector<std::string>& logs) -> std::string {
    try {
      Box b;
      b.Start(Cards(b, 0.6), "cardplay", true, Options{.addressSpace = kb << 10});
      b.Card(A, false, {"[list]", Status(A, "a.mp3")});
      for (int i = 0; i < 100 && !b.capture->FirstSound(); ++i) Sleep(0.05);
      if (b.capture->FirstSound()) {
        logs = b.Logs();
        return "";
      }
      // Silent: the reason may come later on a slow machine (every device tried
      // first).
      for (int i = 0; i < 200 && b.Logs().empty() && b.program->Running(); ++i) Sleep(0.05);
      logs = b.Logs();
      if (!b.program->Running() && b.program->status && WIFSIGNALED(*b.program->status))
        return "ended by signal " + std::to_string(WTERMSIG(*b.program->status));
      return "silent";
    } catch (const Failure& f) {
      return f.message;
    }
  };
  std::vector<std::string> logs;
  std::string at12 = tryAt(12288, logs);
  Require(at12.empty(), "at 12288 KB no card sounded: " + at12);
  Require(logs.empty(), "at 12288 KB the box said: " + (logs.empty() ? "" : logs[0]));
  unsigned long lowest = 12288;
  for (unsigned long kb = 11776; kb >= 4096; kb -= 512) {
    std::vector<std::string> said;
    std::string got = tryAt(kb, said);
    Note(std::to_string(kb) + " KB: " + (got.empty() ? "sounds" : got) +
         (said.empty() ? "" : " (said: " + said[0] + (said.size() > 1 ? " ..." : "") + ")"));
    for (const std::string& l : said)
      Require(l.find("terminate called") == std::string::npos,
              "at " + std::to_string(kb) + " KB the program crashed: " + l);
    Require(got != "silent" || !said.empty(),
            "at " + std::to_string(kb) + " KB no card sounded and nothing was said");
    if (got.empty() && lowest == kb + 512) lowest = kb;
    Require(got.rfind("ended by signal", 0) != 0,
            "at " + std::to_string(kb) + " KB, after start-up, the box " + got);
    if (!got.empty() && got != "silent") break;  // start-up failed
  }
  Note("lowest address-space limit at which a card sounds: " + std::to_string(lowest) + " KB");
}
