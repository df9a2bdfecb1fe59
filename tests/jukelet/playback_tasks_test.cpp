// Many playback tasks: the real Play, the real decoder and audio output.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <thread>

#include "jukelet/internal.h"
#include "tests/jukelet/forever.h"
#include "tests/jukelet/run_program.h"
#include "tests/jukelet/sanitized.h"
#include "tests/support/audio.h"
#include "tests/support/capture.h"
#include "tests/support/process.h"

using namespace jukelet;
using namespace testsupport;

namespace {

using namespace std::chrono_literals;

// The thread count once it has held for 200 ms (detached tasks end a little
// after their last line; a sanitizer may add a thread of its own), within 10 s.
int SteadyThreads() {
  int n = Threads(), same = 0;
  for (int i = 0; i < 1000 && same < 20; ++i) {
    std::this_thread::sleep_for(10ms);
    int now = Threads();
    same = now == n ? same + 1 : 0;
    n = now;
  }
  return n;
}

// Waits until at most n threads are left, for up to ten seconds.
bool AwaitThreads(int n) {
  for (int i = 0; i < 1000; ++i) {
    if (Threads() <= n) return true;
    std::this_thread::sleep_for(10ms);
  }
  return false;
}

struct Failing {
  const char* name;
  const char* file;
  std::string content;  // of the card's file; "<none>" for a missing file
};

void PrintTo(const Failing& c, std::ostream* os) {
  *os << c.name;
}

class FailingPlaybacksTest : public testing::TestWithParam<Failing> {};

// A thousand playback tasks of a file that fails leave the threads and open
// descriptors as they were after the first few, and the resident memory close.
TEST_P(FailingPlaybacksTest, LeaveNothingBehind) {
  const Failing& c = GetParam();
  static Folder folder;
  std::string path = (folder.path / c.file).string();
  if (c.content != "<none>") folder.Write(c.file, c.content);
  Jukelet& box = Forever(LoadCatalogue("{}").box);
  PlayCard& card = Forever(std::make_unique<PlayCard>());
  card.ID = "1";
  card.File = path;
  Store(box, &Jukelet::CurrentPlayCard, &card);

  Capture log(2);
  auto play = [&] {
    Play(box);
    return Message(log.NextLine());
  };
  std::string first = play();
  for (int i = 1; i < 5; ++i) EXPECT_EQ(play(), first);
  int threads = SteadyThreads(), fds = Fds();
  long resident = ResidentKb();

  for (int i = 5; i < 1000; ++i) ASSERT_EQ(play(), first) << "play " << i;
  ASSERT_TRUE(AwaitThreads(threads));
  long grown = ResidentKb() - resident;
  std::printf(
      "%s: after 5 plays %d threads, %d descriptors, %ld kB resident; "
      "after 1000: %d, %d, %+ld kB (%s)\n",
      c.name, threads, fds, resident, Threads(), Fds(), grown, first.c_str());
  EXPECT_EQ(Threads(), threads);
  EXPECT_EQ(Fds(), fds);
  // The sanitizers hold freed memory back on purpose; elsewhere a leak of a
  // kilobyte per task would show as a megabyte.
  if (!kSanitized) {
    EXPECT_LT(grown, 512);
  }
}

INSTANTIATE_TEST_SUITE_P(Playback, FailingPlaybacksTest,
                         testing::Values(Failing{"Missing", "missing.mp3", "<none>"},
                                         Failing{"Empty", "empty.mp3", ""},
                                         Failing{"Text", "text.mp3", std::string(5000, 'x')},
                                         Failing{"AllOnes", "ones.mp3", std::string(4096, '\xFF')}),
                         [](const auto& param) { return std::string(param.param.name); });

// Cards resolved one after another while their playback tasks run: volume
// steps, new play cards (each resetting the sounding player), unlisted IDs.
// Nothing to see but the end state; the thread checker watches the shared fields.
TEST(Playback, ResolutionWhileTasksRun) {
  std::string tone = std::string(CARDPLAY_SOURCE_DIR) + "/tests/jukelet/fixtures/tone-2s.mp3";
  Jukelet& box = Forever(LoadCatalogue(R"({"volume":0.5,"playlist":[{"id":"a","file":")" + tone +
                                       R"("},{"id":"b","file":")" + tone +
                                       R"("}],"controlcards":[{"id":"up","function":"vol+"},)"
                                       R"({"id":"down","function":"vol-"}]})")
                             .box);
  Capture out(1), err(2);
  double volume = 0.5;  // what the control cards must make of it
  const char* ids[] = {"a", "up", "b", "down", "a", "a", "x", "up", "b", "down", "down"};
  for (int round = 0; round < 4; ++round) {
    for (const char* id : ids) {
      box.CurrentID = id;
      EXPECT_EQ(GetCurrentCard(box, Board), "");
      if (std::string(id) == "up" && volume < 1.0) volume += 0.2;
      if (std::string(id) == "down" && volume > 0.0) volume -= 0.2;
      std::this_thread::sleep_for(40ms);
    }
  }
  // The learned card "x", presented again, takes over: every task of "a" and
  // "b" ends at its next look at the current card.
  box.CurrentID = "x";
  GetCurrentCard(box, Board);
  const PlayCard* current = Load(box, &Jukelet::CurrentPlayCard);
  ASSERT_NE(current, nullptr);
  EXPECT_EQ(current->ID, "x");
  std::this_thread::sleep_for(1500ms);
  EXPECT_EQ(Load(box, &Jukelet::Volume), volume);
}

}  // namespace

int main(int argc, char** argv) {
  testing::InitGoogleTest(&argc, argv);
  // A sound device that takes everything at once.
  testsupport::AlsaConfig config("pcm.default { type null }\n");
  jukelet::LogAudioNotes();  // as start-up does
  return RUN_ALL_TESTS();
}
