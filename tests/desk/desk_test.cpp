// The desktop program's cards beside its own rules (its completion and
// unlisted-ID rules are in the reader's key table, beside the board's).
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <string>

#include "desk/desk.h"
#include "jukelet/internal.h"
#include "tests/support/capture.h"
#include "tests/support/events.h"
#include "tests/support/play_recorder.h"

using namespace jukelet;
using namespace testsupport;

namespace {

TEST(Desk, CardsActAsOnTheBoard) {
  Loaded l = LoadCatalogue(
      R"({"playlist":[{"id":"1","file":"a.mp3"}],"controlcards":[{"id":"2","function":"vol-"}]})");
  Jukelet& box = *l.box;
  PlayedIDs.clear();
  Capture out(1), err(2);
  auto records = Typed("1\n2\n3\n");
  HandleBatch(box, Recording(Desk), records.data(), 16);
  HandleBatch(box, Recording(Desk), records.data() + 16, records.size() - 16);
  std::string list = CardList(box.ControlCards);
  EXPECT_EQ(out.Text(), list + "\n&{{1} a.mp3}\n" + list + "\nvol-\n&{{1} a.mp3}\n" + list +
                            "\n&{{1} a.mp3}\n");
  EXPECT_EQ(Messages(err.Text()), "Card not found: 3\n");
  EXPECT_EQ(box.Volume, 0.8);
  EXPECT_EQ(PlayedIDs, std::vector<std::string>{"1"});
}

// The desk's loop runs on a task of its own: Loop returns at once, and the
// task goes on reading cards. In a child process, as the loop never ends.
TEST(Desk, TheReaderLoopRunsOnATaskOfItsOwn) {
  int out[2], keys[2];
  ASSERT_EQ(pipe(out), 0);
  ASSERT_EQ(pipe(keys), 0);
  pid_t pid = fork();
  if (pid == 0) {
    dup2(out[1], 1);
    Loaded l = LoadCatalogue(R"({"playlist":[{"id":"1","file":"a.mp3"}]})");
    l.box->Device = {"keys", "keys", base::Fd(keys[0])};
    static const Variant desk = Recording(Desk);  // the loop outlives this scope
    desk.Loop(*l.box.release(), desk);
    (void)!write(1, "returned\n", 9);
    auto typed = Typed("1\n");
    (void)!write(keys[1], typed.data(), typed.size() * sizeof(input::Event));
    for (;;) pause();
  }
  close(out[1]);
  std::string text;
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (text.find("&{{1} a.mp3}\n") == std::string::npos &&
         std::chrono::steady_clock::now() < until) {
    pollfd p{out[0], POLLIN, 0};
    if (poll(&p, 1, 100) <= 0) continue;
    char buf[256];
    ssize_t n = read(out[0], buf, sizeof buf);
    if (n <= 0) break;
    text.append(buf, static_cast<std::size_t>(n));
  }
  kill(pid, SIGKILL);
  waitpid(pid, nullptr, 0);
  close(out[0]);
  close(keys[0]);
  close(keys[1]);
  // Returned before the card was typed, and the card was still read.
  EXPECT_EQ(text.substr(0, 9), "returned\n");
  EXPECT_NE(text.find("&{{1} a.mp3}\n"), std::string::npos) << text;
}

}  // namespace
