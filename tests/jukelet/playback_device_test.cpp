// The playback task with the real decoder and audio output, on a "default" device
// that is ALSA's file plugin: what reached snd_pcm_writei lands in a file.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <mutex>
#include <thread>

#include "audio/probe.h"
#include "jukelet/jukelet.h"
#include "tests/jukelet/forever.h"
#include "tests/support/audio.h"
#include "tests/support/capture.h"
#include "tests/support/mp3.h"

using namespace jukelet;
using namespace testsupport;

namespace {

using namespace std::chrono_literals;

testsupport::AlsaConfig* config;

std::string Fixture(const char* name) {
  return std::string(MP3_FIXTURES) + "/" + name;
}

[[maybe_unused]] std::vector<std::int16_t> Decoded(const std::string& path) {
  testsupport::FileSource f(path);
  mp3::Created c = mp3::Create(f.Source(), path);
  EXPECT_TRUE(c.decoder) << c.error;
  return c.decoder ? testsupport::DecodeS16(*c.decoder) : std::vector<std::int16_t>{};
}

[[maybe_unused]] std::vector<float> Written() {
  std::string raw = testsupport::ReadFile(config->dir + "/out.raw");
  std::vector<float> f(raw.size() / sizeof(float));
  std::memcpy(f.data(), raw.data(), f.size() * sizeof(float));
  return f;
}

// A box with one card, made current as card resolution would. Box and cards
// live for the process, as in the program: detached tasks may still read them.
struct Box {
  Jukelet* box;
  explicit Box(double volume) {
    box = &Forever(LoadCatalogue("{}").box);
    box->Volume = volume;
  }
  const PlayCard* Card(const std::string& id, const std::string& file) {
    PlayCard& card = Forever(std::make_unique<PlayCard>());
    card.ID = id;
    card.File = file;
    return &card;
  }
  void Present(const PlayCard* card) {
    {
      std::lock_guard l(box->lock);
      box->CurrentPlayCard = card;
      ++box->plays;
    }
    Play(*box);
  }
  std::shared_ptr<audio::Player> AwaitPlayer() {
    for (int i = 0; i < 500 && !Load(*box, &Jukelet::Player); ++i)
      std::this_thread::sleep_for(10ms);
    return Load(*box, &Jukelet::Player);
  }
};

// Waits for the task to close its file and for the device to be given up.
void AwaitEnd(int fds) {
  for (int i = 0; i < 500 && testsupport::Fds() > fds; ++i) std::this_thread::sleep_for(10ms);
  EXPECT_EQ(testsupport::Fds(), fds);
  EXPECT_TRUE(audio::AwaitThreads(0, 5s));
  EXPECT_EQ(audio::Handles(), 0);
}

#ifndef NO_DEVICE
TEST(PlaybackDevice, PlaysTheFileToItsEndAtTheBoxVolume) {
  const std::string file = Fixture("j128-44.mp3");
  std::vector<float> want;
  for (std::int16_t s : Decoded(file)) want.push_back(static_cast<float>(s) / 32768.0f * 0.6f);
  ASSERT_GT(want.size(), 44100u);
  int fds = testsupport::Fds();
  Box b(0.6);
  b.Present(b.Card("1", file));
  std::shared_ptr<audio::Player> player = b.AwaitPlayer();
  ASSERT_TRUE(player);
  EXPECT_EQ(audio::Volume(*player), 0.6);
  AwaitEnd(fds);
  EXPECT_FALSE(audio::IsPlaying(*player));
  std::vector<float> out = Written();
  ASSERT_GE(out.size(), want.size());
  for (std::size_t i = 0; i < want.size(); ++i) ASSERT_EQ(out[i], want[i]) << "sample " << i;
  for (std::size_t i = want.size(); i < out.size(); ++i) ASSERT_EQ(out[i], 0.0f) << i;
  EXPECT_TRUE(Load(*b.box, &Jukelet::PlayerContext));  // the context stays referenced
}
#endif

#ifndef NO_DEVICE
TEST(PlaybackDevice, DirectoryFailsAtDecoderCreation) {
  Box b(1.0);
  Capture err(2);
  b.Present(b.Card("1", "/tmp"));
  ASSERT_TRUE(err.WaitFor("\n"));
  EXPECT_EQ(Messages(err.Text()), "read /tmp: is a directory\n");
  EXPECT_FALSE(Load(*b.box, &Jukelet::PlayerContext));
}
#endif

// Whether m is free, asked from another thread (a thread may not try a mutex it holds).
bool FreeElsewhere(std::mutex& m) {
  return std::async(std::launch::async,
                    [&m] {
                      if (!m.try_lock()) return false;
                      m.unlock();
                      return true;
                    })
      .get();
}

// A player whose last reference going notes whether the box's lock was free then:
// 0 while it lives, 1 let go with the lock free, 2 let go under it.
std::shared_ptr<audio::Player> Older(Jukelet& box, std::shared_ptr<std::atomic<int>> released) {
  std::shared_ptr<audio::Player> inner = audio::NewPlayer(
      nullptr, [](unsigned char*, std::size_t) { return base::SourceRead{.end = true}; });
  return {inner.get(), [inner, released, &box](audio::Player*) mutable {
            *released = FreeElsewhere(box.lock) ? 1 : 2;
            inner = nullptr;  // closes it
          }};
}

// The box holds the last reference to an older player and something replaces it:
// closing that player may wait for a read in flight, so it happens after the
// box's lock is let go, by a store and by a playback task storing its player alike.
TEST(PlaybackDevice, AReplacedPlayerClosesWithTheBoxUnlocked) {
  const std::string file = Fixture("j128-44.mp3");
  for (bool byTask : {false, true}) {
    SCOPED_TRACE(byTask ? "a playback task stores its player" : "Store");
    int fds = testsupport::Fds();
    Box b(1.0);
    auto released = std::make_shared<std::atomic<int>>(0);
    Store(*b.box, &Jukelet::Player, Older(*b.box, released));
    ASSERT_EQ(*released, 0);
    if (!byTask) {
      Store(*b.box, &Jukelet::Player, std::shared_ptr<audio::Player>());
      EXPECT_EQ(*released, 1);
      continue;
    }
    b.Present(b.Card("1", file));
    for (int i = 0; i < 500 && *released == 0; ++i) std::this_thread::sleep_for(10ms);
    EXPECT_EQ(*released, 1);
    if (std::shared_ptr<audio::Player> now = Load(*b.box, &Jukelet::Player)) audio::Reset(*now);
    AwaitEnd(fds);
  }
}

}  // namespace

#ifdef NO_DEVICE
// No sound device opens: the task logs why, and a started player keeps reporting
// that it plays, so the task polls until its card is replaced.
TEST(NoDevice, FollowsTheVolumeAndEndsWhenTheCardIsReplaced) {
  Capture err(2);
  int fds = testsupport::Fds();
  Box b(1.0);
  b.Present(b.Card("1", Fixture("s320-44.mp3")));
  std::shared_ptr<audio::Player> player = b.AwaitPlayer();
  ASSERT_TRUE(player);
  Store(*b.box, &Jukelet::Volume, -0.4);
  for (int i = 0; i < 300 && audio::Volume(*player) != -0.4; ++i) std::this_thread::sleep_for(10ms);
  EXPECT_EQ(audio::Volume(*player), -0.4);
  // Another card becomes current; its file is missing, so only the old task plays.
  audio::Reset(*player);
  b.Present(b.Card("2", "/nonexistent.mp3"));
  AwaitEnd(fds);
  EXPECT_EQ(Messages(err.Text()),
            "audio: no sound device takes the samples; default: no such device in the sound "
            "configuration (card 99); 1 other device tried\nopen /nonexistent.mp3: no such file or "
            "directory\n");
}

TEST(NoDevice, TheSameCardAgainStartsANewPlayer) {
  int fds = testsupport::Fds();
  Box b(1.0);
  const PlayCard* card = b.Card("1", Fixture("s320-44.mp3"));
  b.Present(card);
  std::shared_ptr<audio::Player> first = b.AwaitPlayer();
  ASSERT_TRUE(first);
  audio::Reset(*first);
  b.Present(card);
  for (int i = 0; i < 500 && Load(*b.box, &Jukelet::Player) == first; ++i)
    std::this_thread::sleep_for(10ms);
  std::shared_ptr<audio::Player> second = Load(*b.box, &Jukelet::Player);
  ASSERT_NE(second, first);
  EXPECT_TRUE(audio::IsPlaying(*second));
  audio::Reset(*second);  // both tasks end with the player they poll
  AwaitEnd(fds);
}

#endif

int main(int argc, char** argv) {
  testing::InitGoogleTest(&argc, argv);
#ifdef NO_DEVICE
  testsupport::AlsaConfig c("pcm.default { type hw card 99 }\n");
#else
  // The null sink takes every period at once: a file plays out in moments.
  testsupport::AlsaConfig c(
      "pcm.default { type file slave.pcm \"sink\" file \"@DIR@/out.raw\" format \"raw\" }\n"
      "pcm.sink { type null }\n");
#endif
  config = &c;
  jukelet::LogAudioNotes();  // as start-up does
  return RUN_ALL_TESTS();
}
