#include <gtest/gtest.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include "jukelet/jukelet.h"
#include "tests/jukelet/forever.h"
#include "tests/jukelet/sanitized.h"
#include "tests/support/capture.h"
#include "tests/support/process.h"

using namespace jukelet;
using namespace testsupport;

namespace {

// The address space this process has mapped, in bytes.
rlim_t Mapped() {
  long pages = 0;
  if (FILE* f = std::fopen("/proc/self/statm", "r")) {
    if (std::fscanf(f, "%ld", &pages) != 1) pages = 0;
    std::fclose(f);
  }
  return static_cast<rlim_t>(pages) * static_cast<rlim_t>(sysconf(_SC_PAGESIZE));
}

// Under an address-space limit with no room for a task's stack (as `ulimit -v`
// makes it on a board short of memory) the card says in one log line why it stays
// silent, and the box goes on: once there is room, the next card's task runs.
TEST(Playback, TaskThatCannotStartSaysSo) {
  if (kSanitized) GTEST_SKIP() << "a sanitizer's allocator aborts under a tight address space";
  Jukelet& box = Forever(LoadCatalogue("{}").box);
  PlayCard& card = Forever(std::make_unique<PlayCard>());
  card.ID = "1";
  card.File = "/nonexistent/a.mp3";
  Store(box, &Jukelet::CurrentPlayCard, &card);
  Capture err(2);
  int threads = testsupport::Threads();
  rlimit was{};
  ASSERT_EQ(getrlimit(RLIMIT_AS, &was), 0);
  // No thread has ended in this process yet, so no stack is cached for reuse.
  rlimit tight{Mapped() + (256 << 10), was.rlim_max};
  ASSERT_EQ(setrlimit(RLIMIT_AS, &tight), 0);
  // qemu-arm keeps the limit to itself: where a stack's worth still maps, it does not hold.
  void* room = mmap(nullptr, 2 << 20, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (room != MAP_FAILED) {
    munmap(room, 2 << 20);
    ASSERT_EQ(setrlimit(RLIMIT_AS, &was), 0);
    GTEST_SKIP() << "the address-space limit does not hold here";
  }
  Play(box);
  Play(box);  // the same card twice
  ASSERT_EQ(setrlimit(RLIMIT_AS, &was), 0);
  EXPECT_EQ(testsupport::Threads(), threads);
  const std::string line = "play: start task: this program is out of memory\n";
  EXPECT_EQ(Messages(err.Text()), line + line);
  Play(box);
  ASSERT_TRUE(err.WaitFor("no such file"));
  EXPECT_EQ(Messages(err.Text()),
            line + line + "open /nonexistent/a.mp3: no such file or directory\n");
}

struct Failing {
  const char* name;
  std::string file;
  std::string log;
};

void PrintTo(const Failing& c, std::ostream* os) {
  *os << c.name;
}

// Sources that are no regular file, made for this process: a FIFO that nobody
// writes and a directory.
struct OddSources {
  std::string dir;
  std::string fifo, folder;
  OddSources() {
    char tmpl[] = "/tmp/cardplay-odd-XXXXXX";
    dir = ::mkdtemp(tmpl) ? tmpl : "/nonexistent";
    fifo = dir + "/fifo.mp3";
    folder = dir + "/folder.mp3";
    ::mkfifo(fifo.c_str(), 0600);
    ::mkdir(folder.c_str(), 0700);
  }
  ~OddSources() {
    ::unlink(fifo.c_str());
    ::rmdir(folder.c_str());
    ::rmdir(dir.c_str());
  }
};

const OddSources& Odd() {
  static const OddSources odd;
  return odd;
}

class FailingFileTest : public testing::TestWithParam<Failing> {};

// A card whose file cannot be played logs one line and leaves the box's player
// fields as they were.
TEST_P(FailingFileTest, LogsAndEnds) {
  const Failing& c = GetParam();
  Jukelet& box = Forever(LoadCatalogue("{}").box);
  PlayCard& card = Forever(std::make_unique<PlayCard>());
  card.ID = "1";
  card.File = c.file;
  Store(box, &Jukelet::CurrentPlayCard, &card);
  Capture err(2);
  int fds = testsupport::Fds();
  Play(box);
  ASSERT_TRUE(err.WaitFor("\n"));
  EXPECT_EQ(Messages(err.Text()), c.log + "\n");
  EXPECT_EQ(Load(box, &Jukelet::PlayerContext), nullptr);
  EXPECT_EQ(Load(box, &Jukelet::Player), nullptr);
  for (int i = 0; i < 100 && testsupport::Fds() != fds; ++i) usleep(10000);
  EXPECT_EQ(testsupport::Fds(), fds);  // the file is closed
}

INSTANTIATE_TEST_SUITE_P(
    Playback, FailingFileTest,
    testing::Values(Failing{"Missing", "/nonexistent/a.mp3",
                            "open /nonexistent/a.mp3: no such file or directory"},
                    Failing{"EmptyPath", "", "open : no such file or directory"},
                    Failing{"NulInPath", std::string("a\0b.mp3", 7),
                            "open " + std::string("a\0b.mp3", 7) + ": invalid argument"},
                    Failing{"NotMP3", "/etc/passwd", "EOF"},
                    // Sources that never end or cannot be rewound end the task at once.
                    Failing{"Fifo", Odd().fifo, "open " + Odd().fifo + ": not a regular file"},
                    Failing{"EndlessDevice", "/dev/zero", "open /dev/zero: not a regular file"},
                    Failing{"Directory", Odd().folder,
                            "read " + Odd().folder + ": is a directory"}),
    [](const auto& param) { return std::string(param.param.name); });

}  // namespace
