// How contexts share and give up the device, on real libasound with a "default"
// that is a null sink (it takes samples as fast as they come).
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "audio/context.h"
#include "audio/probe.h"
#include "tests/support/audio.h"

namespace {

using namespace testsupport;

// A context's buffer: half a second of its format, in whole frames.
TEST(BufferBytes, HalfASecondInWholeFrames) {
  struct Case {
    int rate, channels, bytes;
    std::size_t want;
  } cases[] = {
      {44100, 2, 2, 88200}, {48000, 2, 2, 96000}, {22050, 2, 2, 44100}, {11025, 2, 2, 22048},
      {44101, 2, 2, 88200}, {8001, 2, 2, 16000},  {1, 2, 2, 0},         {44100, 1, 2, 44100},
      {32000, 2, 2, 64000}, {7, 1, 2, 6},
  };
  for (auto& c : cases) {
    EXPECT_EQ(audio::BufferBytes(c.rate, c.channels, c.bytes), c.want)
        << c.rate << " Hz " << c.channels << " ch";
  }
}
using std::chrono::seconds;

std::shared_ptr<Script> Endless() {
  auto s = std::make_shared<Script>();
  s->data = Pcm(Signal(8192));
  s->endless = true;
  return s;
}

// The process's threads once the audio tasks that have finished are gone from it
// too: the main thread and the tasks still running.
int SettledThreads() {
  for (int i = 0; i < 500 && testsupport::Threads() != 1 + audio::Threads(); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return testsupport::Threads();
}

bool Given(audio::Ready& r) {
  std::lock_guard l(r.mu);
  return r.given;
}

audio::State LifeOf(audio::Context& c) {
  std::lock_guard l(c.mu);
  return c.state;
}

// Waits for what to hold, for up to ten seconds.
template <class F>
bool Eventually(F what) {
  for (int i = 0; i < 1000; ++i) {
    if (what()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return what();
}

audio::NewContextResult Ready() {
  auto r = audio::NewContext(44100, 2, 2);
  EXPECT_EQ(r.error, "");
  EXPECT_TRUE(audio::WaitReady(*r.ready).empty());
  return r;
}

// Lets the newest context give its device up, as a card whose file is empty
// would: afterwards the audio output runs nothing.
void Settle() {
  auto r = Ready();
  auto p = audio::NewPlayer(r.context, SourceOf(std::make_shared<Script>()));
  audio::Start(*p);
  EXPECT_FALSE(audio::IsPlaying(*p));
  audio::Close(*p);
  EXPECT_TRUE(audio::AwaitThreads(0, seconds(10)));
  EXPECT_EQ(audio::Handles(), 0);
}

TEST(Device, NewerContextWaitsForTheSoundingOneWhichResetLetsGo) {
  auto a = Ready();
  EXPECT_EQ(audio::Handles(), 1);
  auto pa = audio::NewPlayer(a.context, SourceOf(Endless()));
  audio::Start(*pa);
  ASSERT_TRUE(audio::IsPlaying(*pa));

  // A newer context waits while the older one still sounds ...
  auto b = audio::NewContext(44100, 2, 2);
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  EXPECT_FALSE(Given(*b.ready));
  EXPECT_EQ(LifeOf(*a.context), audio::State::Sounding);
  EXPECT_TRUE(audio::IsPlaying(*pa));
  // ... and the reset returns at once; the older context lets go in its own task.
  audio::Reset(*pa);
  EXPECT_FALSE(audio::IsPlaying(*pa));
  audio::WaitReady(*b.ready);
  EXPECT_TRUE(Eventually([&] { return LifeOf(*a.context) == audio::State::Idle; }));
  EXPECT_EQ(audio::Handles(), 1);

  // Played again while the newer one sounds, the older player waits its turn.
  auto pb = audio::NewPlayer(b.context, SourceOf(Endless()));
  audio::Start(*pb);
  EXPECT_TRUE(audio::IsPlaying(*pb));
  audio::Start(*pa);
  EXPECT_TRUE(audio::IsPlaying(*pa));
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_EQ(LifeOf(*a.context), audio::State::Queued);
  EXPECT_EQ(LifeOf(*b.context), audio::State::Sounding);
  EXPECT_EQ(audio::Close(*pb), "");  // then a gets the device
  EXPECT_TRUE(Eventually([&] { return LifeOf(*a.context) == audio::State::Sounding; }));
  EXPECT_EQ(audio::Close(*pa), "");
  EXPECT_LE(audio::PeakHandles(), 1);
  Settle();
}

TEST(Device, IdleContextLetsGoAtOnceWhenANewerOneWaits) {
  auto a = Ready();
  EXPECT_EQ(audio::Handles(), 1);
  auto b = Ready();  // would wait for ever if a kept its device
  EXPECT_TRUE(Eventually([&] { return LifeOf(*a.context) == audio::State::Idle; }));
  auto pb = audio::NewPlayer(b.context, SourceOf(Endless()));
  audio::Start(*pb);
  // Closing the sounding player returns at once; the device is given up after.
  EXPECT_EQ(audio::Close(*pb), "");
  EXPECT_TRUE(Eventually([&] { return LifeOf(*b.context) == audio::State::Idle; }));
  EXPECT_TRUE(Eventually([] { return audio::Handles() == 0; }));
  EXPECT_LE(audio::PeakHandles(), 1);
  Settle();
}

// The newest context gives its device up once its creator lets go of the ready
// notice without anything having played on it.
TEST(Device, ContextNobodyPlaysOnLetsGoWhenItsCreatorDoes) {
  Settle();
  auto r = Ready();
  EXPECT_EQ(audio::Handles(), 1);
  std::shared_ptr<audio::Context> kept = r.context;
  r = {};
  EXPECT_TRUE(Eventually([&] { return LifeOf(*kept) == audio::State::Idle; }));
  EXPECT_TRUE(audio::AwaitThreads(0, seconds(10)));
  EXPECT_EQ(audio::Handles(), 0);
}

// Of two contexts that wait, the newer gets the device; the older's first session
// gives its ready notice without one, and a play on it later opens the device anew.
TEST(Device, OlderWaitingContextGivesWayToANewerOne) {
  auto a = Ready();
  auto pa = audio::NewPlayer(a.context, SourceOf(Endless()));
  audio::Start(*pa);
  ASSERT_TRUE(audio::IsPlaying(*pa));
  auto b = audio::NewContext(44100, 2, 2);
  auto c = audio::NewContext(44100, 2, 2);
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_FALSE(Given(*b.ready));
  audio::Reset(*pa);
  audio::WaitReady(*c.ready);
  audio::WaitReady(*b.ready);
  // The notice comes first and the session's end right after it.
  EXPECT_TRUE(Eventually([&] { return LifeOf(*b.context) == audio::State::Idle; }));
  auto pb = audio::NewPlayer(b.context, SourceOf(Endless()));
  audio::Start(*pb);
  EXPECT_TRUE(audio::IsPlaying(*pb));
  EXPECT_TRUE(Eventually([&] { return LifeOf(*b.context) == audio::State::Sounding; }));
  audio::Close(*pb);
  audio::Close(*pa);
  EXPECT_LE(audio::PeakHandles(), 1);
  Settle();
}

// A card presented while another sounds: the older player is reset (as card
// resolution does) and the new context opens the device as soon as it is free.
TEST(Device, ReplacedCardsEndTheirTasks) {
  Settle();
  std::shared_ptr<audio::Player> sounding;
  for (int i = 0; i < 20; ++i) {
    if (sounding) audio::Reset(*sounding);
    auto r = Ready();
    auto p = audio::NewPlayer(r.context, SourceOf(Endless()));
    audio::Start(*p);
    EXPECT_TRUE(audio::IsPlaying(*p));
    if (sounding) {
      EXPECT_EQ(audio::Close(*sounding), "");
    }
    sounding = p;
    EXPECT_TRUE(audio::AwaitThreads(2, seconds(10)));  // the newest writer and mixer
  }
  EXPECT_LE(audio::PeakHandles(), 1);
  audio::Close(*sounding);
  EXPECT_TRUE(audio::AwaitThreads(0, seconds(10)));
  EXPECT_EQ(audio::Handles(), 0);
}

TEST(Device, NothingRunsAfterACardPlayedOut) {
  auto r = Ready();
  auto s = std::make_shared<Script>();
  s->data = Pcm(Signal(2 * 100000));
  auto p = audio::NewPlayer(r.context, SourceOf(s));
  audio::Start(*p);
  while (audio::IsPlaying(*p)) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  EXPECT_TRUE(audio::AwaitThreads(0, seconds(10)));
  EXPECT_EQ(audio::Handles(), 0);
  EXPECT_EQ(BytesRead(*s), s->data.size());
  audio::Close(*p);
}

// One context, a thousand plays (each played out, or reset while sounding): the
// device is opened anew each time, and threads and descriptors stay where they were.
TEST(Device, ThousandPlaysOnOneContextLeaveNothingBehind) {
  auto r = Ready();
  auto s = std::make_shared<Script>();
  s->data = Pcm(Signal(2 * 3000));
  s->loop = true;
  auto p = audio::NewPlayer(r.context, SourceOf(s));
  int threads = 0, fds = 0;
  for (int i = 0; i < 1000; ++i) {
    audio::Reset(*p);
    audio::Start(*p);
    if (i % 2) {
      audio::Reset(*p);
    } else {
      while (audio::IsPlaying(*p)) std::this_thread::yield();
    }
    ASSERT_TRUE(audio::AwaitThreads(0, seconds(10))) << i;
    if (i == 0) {
      threads = SettledThreads();
      fds = testsupport::Fds();
    }
  }
  EXPECT_EQ(SettledThreads(), threads);
  EXPECT_EQ(testsupport::Fds(), fds);
  EXPECT_EQ(audio::Handles(), 0);
  EXPECT_EQ(audio::Close(*p), "");
}

// A hundred cards, each in a context of its own as the playback task makes them.
TEST(Device, HundredCardsLeaveAsManyThreadsAndDescriptorsAsOne) {
  Settle();
  std::shared_ptr<audio::Player> sounding;
  int threads = 0, fds = 0;
  for (int i = 0; i < 100; ++i) {
    if (sounding) audio::Reset(*sounding);
    auto r = Ready();
    auto p = audio::NewPlayer(r.context, SourceOf(Endless()));
    audio::Start(*p);
    ASSERT_TRUE(audio::IsPlaying(*p));
    if (sounding) audio::Close(*sounding);
    sounding = p;
    ASSERT_TRUE(audio::AwaitThreads(2, seconds(10)));
    if (i == 0) {
      threads = SettledThreads();
      fds = testsupport::Fds();
    }
  }
  EXPECT_EQ(SettledThreads(), threads);
  EXPECT_EQ(testsupport::Fds(), fds);
  audio::Close(*sounding);
  EXPECT_TRUE(audio::AwaitThreads(0, seconds(10)));
}

}  // namespace

int main(int argc, char** argv) {
  testing::InitGoogleTest(&argc, argv);
  AlsaConfig c("pcm.default { type null }\n");
  return testsupport::AfterAudioTests(RUN_ALL_TESTS());
}
