// Sound devices that stop answering, on real libasound: "default" is ALSA's file
// plugin writing into a FIFO. With a reader that never reads, writing blocks once
// the pipe is full (a device that stops taking samples mid-song); with no reader at
// all, the plugin's open of the FIFO blocks (a sound server that hangs). Either way
// the box says so by itself, once, within three seconds; cards while it hangs add
// no thread and no descriptor; and once the FIFO is read the newest card sounds.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <future>
#include <thread>

#include "audio/probe.h"
#include "tests/support/audio.h"

namespace {

using namespace testsupport;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

AlsaConfig* config;

std::string Fifo() {
  return config->dir + "/fifo";
}

std::mutex mu;
std::vector<std::pair<Clock::time_point, std::string>> notes;
Clock::time_point lastWrite;
std::size_t written = 0;

void Note(const std::string& line) {
  std::lock_guard l(mu);
  notes.push_back({Clock::now(), line});
}

void Observe(const float*, std::size_t count) {
  std::lock_guard l(mu);
  lastWrite = Clock::now();
  written += count;
}

std::size_t Written() {
  std::lock_guard l(mu);
  return written;
}

// Reads the FIFO until it goes: the device serves again.
struct Reader {
  std::atomic<bool> stop{false};
  std::thread t;
  Reader()
      : t([this] {
          int fd = open(Fifo().c_str(), O_RDONLY | O_NONBLOCK);
          std::vector<char> buf(65536);
          while (!stop) {
            if (read(fd, buf.data(), buf.size()) <= 0) std::this_thread::sleep_for(1ms);
          }
          close(fd);
        }) {}
  ~Reader() {
    stop = true;
    t.join();
  }
};

struct Card {
  std::shared_ptr<audio::Context> context;
  std::shared_ptr<audio::Player> player;
};

// As the playback task does it: the ready notice must come, whatever the device does.
Card Present(const std::shared_ptr<audio::Player>& sounding) {
  if (sounding) audio::Reset(*sounding);
  auto r = audio::NewContext(44100, 2, 2);
  EXPECT_EQ(r.error, "");
  auto ready = std::async(std::launch::async, [&] { return audio::WaitReady(*r.ready); });
  EXPECT_EQ(ready.wait_for(10s), std::future_status::ready) << "no ready notice";
  // While the device hangs a card says that no other device takes the samples.
  for (const std::string& note : ready.get()) {
    EXPECT_EQ(note.rfind("audio: no sound device takes the samples; default: ", 0), 0u) << note;
  }
  auto s = std::make_shared<Script>();
  s->data = Pcm(Signal(8192));
  s->endless = true;
  auto p = audio::NewPlayer(r.context, SourceOf(s));
  audio::Start(*p);
  return {r.context, p};
}

TEST(StuckDevice, SaidOnceByItselfAndCardsGoOnOnceItServes) {
  struct Case {
    const char* what;
    bool heldOpen;  // a reader that never reads: the open passes, writes block
    const char* note;
  } cases[] = {
      {"writes stall mid-song", true, "audio: sound device default stopped taking samples"},
      // The plugin opens its file when it is configured.
      {"the open blocks", false,
       "audio: sound device default does not return from snd_pcm_hw_params"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_EQ(mkfifo(Fifo().c_str(), 0600), 0);
    int holder = c.heldOpen ? open(Fifo().c_str(), O_RDWR) : -1;
    {
      std::lock_guard l(mu);
      notes.clear();
      written = 0;
    }
    Clock::time_point stalled = Clock::now();
    Card first = Present(nullptr);
    if (c.heldOpen) {
      // Once the pipe is full, no period goes out any more.
      for (int i = 0; i < 1000; ++i) {
        std::this_thread::sleep_for(10ms);
        std::lock_guard l(mu);
        if (written > 0 && Clock::now() - lastWrite > 300ms) break;
      }
      std::lock_guard l(mu);
      stalled = lastWrite;
      ASSERT_GT(written, 0u);
    }
    // No card comes: the box says it by itself, at once.
    for (int i = 0; i < 600 &&
                    [] {
                      std::lock_guard l(mu);
                      return notes.empty();
                    }();
         ++i)
      std::this_thread::sleep_for(10ms);
    {
      std::lock_guard l(mu);
      ASSERT_EQ(notes.size(), 1u);
      EXPECT_EQ(notes[0].second, c.note);
      EXPECT_LE(notes[0].first - stalled, 3s);
    }
    // Cards while it hangs: each told at once; threads and descriptors stay put.
    Card last = Present(first.player);
    EXPECT_TRUE(audio::AwaitThreads(3, 10s));  // the stuck task, the newest session's two
    int threads = Threads(), fds = Fds(), tasks = audio::Threads();
    for (int i = 0; i < 8; ++i) last = Present(last.player);
    Card again = Present(last.player);  // the same card twice
    again = Present(again.player);
    EXPECT_TRUE(audio::AwaitThreads(tasks, 10s));
    for (int i = 0; i < 500 && Threads() > threads; ++i) std::this_thread::sleep_for(10ms);
    EXPECT_LE(Threads(), threads);
    EXPECT_LE(Fds(), fds);
    EXPECT_LE(audio::Handles(), 1);
    // The device serves again: the newest card sounds, and nothing more is said.
    std::size_t before = Written();
    {
      Reader reader;
      for (int i = 0; i < 1000 && Written() < before + 44100 * 2; ++i)
        std::this_thread::sleep_for(10ms);
      EXPECT_GE(Written(), before + 44100 * 2);
      EXPECT_TRUE(audio::IsPlaying(*again.player));
      audio::Close(*again.player);
      audio::Close(*first.player);
      EXPECT_TRUE(audio::AwaitThreads(0, 10s));
    }
    EXPECT_EQ(audio::Handles(), 0);
    {
      std::lock_guard l(mu);
      EXPECT_EQ(notes.size(), 1u);
    }
    if (holder >= 0) close(holder);
    unlink(Fifo().c_str());
  }
}

// Waits up to limit for lines through the note sink; takes them.
std::vector<std::string> AwaitNotes(std::chrono::seconds limit) {
  for (auto until = Clock::now() + limit; Clock::now() < until;) {
    {
      std::lock_guard l(mu);
      if (!notes.empty()) {
        std::vector<std::string> lines;
        for (auto& [at, line] : notes) lines.push_back(line);
        notes.clear();
        return lines;
      }
    }
    std::this_thread::sleep_for(10ms);
  }
  return {};
}

// A device that stops taking samples mid-song (a sound server stopped) and takes
// them again before the song gives up (the server continued): the song goes on with
// no card shown, each stop and each come-back is one line, and the session's tasks
// and descriptors stay as they were.
TEST(StuckDevice, ASongGoesOnWhenItsStalledDeviceTakesSamplesAgain) {
  ASSERT_EQ(mkfifo(Fifo().c_str(), 0600), 0);
  int holder = open(Fifo().c_str(), O_RDWR);  // the pipe stays open while no one reads
  {
    std::lock_guard l(mu);
    notes.clear();
  }
  auto reader = std::make_unique<Reader>();
  Card card = Present(nullptr);
  std::vector<std::pair<int, int>> counts;  // threads and descriptors after each come-back
  for (int cycle = 0; cycle < 3; ++cycle) {
    SCOPED_TRACE("cycle " + std::to_string(cycle));
    std::size_t before = Written();
    for (int i = 0; i < 1000 && Written() < before + 44100 * 2; ++i)
      std::this_thread::sleep_for(10ms);
    ASSERT_GE(Written(), before + 44100 * 2);
    reader.reset();  // no one reads: once the pipe is full, the write blocks
    EXPECT_EQ(AwaitNotes(6s),
              std::vector<std::string>{"audio: sound device default stopped taking samples"});
    std::this_thread::sleep_for(500ms);
    reader = std::make_unique<Reader>();
    EXPECT_EQ(AwaitNotes(6s),
              std::vector<std::string>{"audio: sound device default takes samples again"});
    EXPECT_TRUE(audio::IsPlaying(*card.player));
    EXPECT_EQ(audio::Handles(), 1);
    counts.push_back({Threads(), Fds()});
  }
  std::size_t before = Written();
  for (int i = 0; i < 1000 && Written() < before + 44100 * 2; ++i)
    std::this_thread::sleep_for(10ms);
  EXPECT_GE(Written(), before + 44100 * 2);
  audio::Close(*card.player);
  EXPECT_TRUE(audio::AwaitThreads(0, 10s));
  EXPECT_EQ(audio::Handles(), 0);
  reader.reset();
  for (auto [t, f] : counts) {
    EXPECT_LE(t, counts[0].first);
    EXPECT_LE(f, counts[0].second);
  }
  EXPECT_EQ(AwaitNotes(1s), std::vector<std::string>{});
  close(holder);
  unlink(Fifo().c_str());
}

}  // namespace

int main(int argc, char** argv) {
  testing::InitGoogleTest(&argc, argv);
  AlsaConfig c(
      "pcm.default { type file slave.pcm \"sink\" file \"@DIR@/fifo\" format \"raw\" }\n"
      "pcm.sink { type null }\n");
  config = &c;
  audio::SetNoteSink(Note);
  audio::SetWriteObserver(Observe);
  return testsupport::AfterAudioTests(RUN_ALL_TESTS());
}
