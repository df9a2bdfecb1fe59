// A sound server that takes the connection and never answers, on real libasound:
// "default" is ALSA's shm plugin, whose open waits for its server's reply. The box
// says the open does not return, lets go of it by shutting the connection down,
// and the task and its descriptors go; the next card tries "default" again rather
// than skipping it for good.
#include <alsa/asoundlib.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <future>
#include <thread>

#include "audio/probe.h"
#include "tests/audio/checkers.h"
#include "tests/support/audio.h"

namespace {

using namespace testsupport;
using namespace std::chrono_literals;

AlsaConfig* config;

std::mutex mu;
std::vector<std::string> notes;

void Note(const std::string& line) {
  std::lock_guard l(mu);
  notes.push_back(line);
}

std::size_t NoteCount() {
  std::lock_guard l(mu);
  return notes.size();
}

// Accepts every connection, reads what comes and never answers.
struct MuteServer {
  int listener = -1;
  std::atomic<bool> stop{false};
  std::atomic<int> accepted{0}, ended{0};  // connections, and those the peer shut or closed
  std::thread t;
  MuteServer() {
    listener = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un a{};
    a.sun_family = AF_UNIX;
    std::string path = config->dir + "/server.sock";
    std::strncpy(a.sun_path, path.c_str(), sizeof a.sun_path - 1);
    unlink(path.c_str());  // an earlier test's server's
    EXPECT_EQ(bind(listener, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    EXPECT_EQ(listen(listener, 8), 0);
    t = std::thread([this] {
      std::vector<pollfd> fds{{listener, POLLIN, 0}};
      while (!stop) {
        if (poll(fds.data(), fds.size(), 10) <= 0) continue;
        for (std::size_t i = 1; i < fds.size(); ++i) {
          char buf[4096];
          if (fds[i].revents && read(fds[i].fd, buf, sizeof buf) <= 0) {
            close(fds[i].fd);
            fds.erase(fds.begin() + static_cast<std::ptrdiff_t>(i--));
            ++ended;
          }
        }
        if (fds[0].revents & POLLIN) {
          int c = accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
          if (c >= 0) {
            fds.push_back({c, POLLIN, 0});
            ++accepted;
          }
        }
      }
      for (std::size_t i = 1; i < fds.size(); ++i) close(fds[i].fd);
    });
  }
  ~MuteServer() {
    stop = true;
    t.join();
    close(listener);
  }
};

TEST(LetGo, AnOpenThatWaitsForItsServerIsLetGoAndTriedAgain) {
  MuteServer server;
  int threads = Threads(), fds = Fds();
  for (int card = 1; card <= 3; ++card) {
    SCOPED_TRACE("card " + std::to_string(card));
    std::size_t said = NoteCount();
    auto r = audio::NewContext(44100, 2, 2);
    ASSERT_EQ(r.error, "");
    auto ready = std::async(std::launch::async, [&] { return audio::WaitReady(*r.ready); });
    ASSERT_EQ(ready.wait_for(10s), std::future_status::ready) << "no ready notice";
    ready.get();
    auto s = std::make_shared<Script>();
    s->data = Pcm(Signal(8192));
    s->endless = true;
    auto p = audio::NewPlayer(r.context, SourceOf(s));
    audio::Start(*p);
    for (int i = 0; i < 600 && NoteCount() == said; ++i) std::this_thread::sleep_for(10ms);
    {
      std::lock_guard l(mu);
      ASSERT_EQ(notes.size(), said + 1);
      // The same candidate each time: the one before was let go, not left stuck.
      EXPECT_EQ(notes.back(), "audio: sound device default does not return from snd_pcm_open");
    }
    EXPECT_EQ(server.accepted.load(), card);
    audio::Close(*p);
    p.reset();
    r = {};
    // The stuck task came back and went, with its handle and descriptors.
    EXPECT_TRUE(audio::AwaitThreads(0, 10s));
    for (int i = 0; i < 500 && (Threads() > threads || Fds() > fds); ++i)
      std::this_thread::sleep_for(10ms);
    EXPECT_LE(Threads(), threads);
    EXPECT_LE(Fds(), fds);
    EXPECT_EQ(audio::Handles(), 0);
    for (int i = 0; i < 500 && server.ended.load() < card; ++i) std::this_thread::sleep_for(10ms);
    EXPECT_EQ(server.ended.load(), card);
  }
}

// A card with an endless song, started: its open is in flight.
struct Started {
  std::shared_ptr<audio::Context> context;
  std::shared_ptr<audio::Player> player;
};

Started StartCard() {
  auto r = audio::NewContext(44100, 2, 2);
  EXPECT_EQ(r.error, "");
  auto s = std::make_shared<Script>();
  s->data = Pcm(Signal(8192));
  s->endless = true;
  Started c{r.context, audio::NewPlayer(r.context, SourceOf(s))};
  audio::Start(*c.player);
  return c;
}

// The let-go shuts down what the hung open made, and nothing that another task made
// meanwhile: a socket pair made by another thread while the open hangs still
// carries bytes both ways once the open was let go.
TEST(LetGo, ASocketPairAnotherTaskMadeDuringTheOpenKeepsWorking) {
  MuteServer server;
  std::size_t said = NoteCount();
  Started h = StartCard();
  for (int i = 0; i < 500 && server.accepted.load() < 1; ++i) std::this_thread::sleep_for(10ms);
  ASSERT_EQ(server.accepted.load(), 1);  // the open hangs at the server
  int pair[2] = {-1, -1};
  std::thread([&] {
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair), 0);
  }).join();
  for (int i = 0; i < 600 && NoteCount() == said; ++i) std::this_thread::sleep_for(10ms);
  ASSERT_EQ(NoteCount(), said + 1);
  for (int i = 0; i < 500 && server.ended.load() < 1; ++i) std::this_thread::sleep_for(10ms);
  EXPECT_EQ(server.ended.load(), 1);  // the open's own connection was let go
  for (int from : {0, 1}) {
    char b = 'x';
    EXPECT_EQ(send(pair[from], &b, 1, MSG_NOSIGNAL), 1) << std::strerror(errno);
    EXPECT_EQ(recv(pair[1 - from], &b, 1, 0), 1) << std::strerror(errno);
  }
  close(pair[0]);
  close(pair[1]);
  audio::Close(*h.player);
  h = {};
  EXPECT_TRUE(audio::AwaitThreads(0, 10s));
  EXPECT_EQ(audio::Handles(), 0);
}

// At the process's last descriptor, which the hung open's connection takes, the
// let-go still finds that connection and lets go of it: the task comes back and goes.
TEST(LetGo, AnOpenThatTakesTheLastDescriptorIsLetGo) {
  if (kChecksNeedDescriptors) GTEST_SKIP() << "the checkers need descriptors of their own";
  MuteServer server;
  ASSERT_GE(snd_config_update(), 0);  // loaded: the open needs only its connection
  int lowest = open("/dev/null", O_RDONLY);
  ASSERT_GE(lowest, 0);
  close(lowest);
  rlimit old{};
  ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &old), 0);
  rlimit low = old;
  low.rlim_cur = static_cast<rlim_t>(lowest + 1);
  std::size_t said = NoteCount();
  ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &low), 0);
  Started card = StartCard();
  for (int i = 0; i < 600 && NoteCount() == said; ++i) std::this_thread::sleep_for(10ms);
  audio::Close(*card.player);
  card = {};
  // The task came back from the open once its connection was shut down, and went.
  bool gone = audio::AwaitThreads(0, 10s);
  ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &old), 0);
  {
    std::lock_guard l(mu);
    ASSERT_EQ(notes.size(), said + 1);
    EXPECT_EQ(notes.back(), "audio: sound device default does not return from snd_pcm_open");
  }
  EXPECT_TRUE(gone);
  EXPECT_EQ(audio::Handles(), 0);
}

}  // namespace

int main(int argc, char** argv) {
  testing::InitGoogleTest(&argc, argv);
  AlsaConfig c(
      "pcm.default { type shm server mute pcm \"sink\" }\n"
      "server.mute { host \"localhost\" socket \"@DIR@/server.sock\" }\n"
      "pcm.sink { type null }\n");
  config = &c;
  audio::SetNoteSink(Note);
  return testsupport::AfterAudioTests(RUN_ALL_TESTS());
}
