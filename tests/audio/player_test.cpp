// Player semantics on a context whose device does not open: nothing drains the
// players, so what they read and report follows from their operations alone.
#include <gtest/gtest.h>

#include <stdexcept>
#include <thread>
#include <vector>

#include "audio/context.h"
#include "audio/probe.h"
#include "audio/voice.h"
#include "tests/support/audio.h"

namespace {

using namespace testsupport;

// Keeps the context next to its player, so a test holds on to both until it returns.
struct Made {
  std::shared_ptr<audio::Context> context;
  std::shared_ptr<audio::Player> player;
};

// Waits for ready before making the player, so the failed attempt to open a device is already over
// when the operations start. The last argument, 2, is the bytes per sample. EXPECT rather than
// ASSERT, as a fatal assertion needs a function that returns void.
Made Make(std::shared_ptr<Script> s, int rate = 44100, int channels = 2) {
  auto r = audio::NewContext(rate, channels, 2);
  EXPECT_EQ(r.error, "");
  audio::WaitReady(*r.ready);
  return {r.context, audio::NewPlayer(r.context, SourceOf(std::move(s)))};
}

// The 4,096 samples are only 8,192 bytes, so a fill of 88,200 bytes goes through them more than
// ten times; without endless the source would end during the first fill.
std::shared_ptr<Script> Plenty() {
  auto s = std::make_shared<Script>();
  s->data = Pcm(Signal(4096));
  s->endless = true;
  return s;
}

enum class Op { Play, Reset, Close, IsPlaying };

// Each case runs its operations in order on a fresh player and source. As no device takes anything
// out of the buffer, the bytes read depend on the fills alone.
TEST(Player, OperationsAsTheyAreDocumented) {
  struct Case {
    const char* what;
    std::size_t dataBytes;  // the source's length; SIZE_MAX: endless
    std::size_t failAfter;
    std::vector<Op> ops;
    bool playing;           // is playing afterwards
    // Also the default for leastRead, which must therefore stay declared after it: a case that
    // gives no lower bound demands this exact count.
    std::size_t bytesRead;  // what the source was asked for in all
    std::string closed;     // what close returns
    // A reset does not wait for the fill it drops: the source may have been asked
    // for less, down to this.
    std::size_t leastRead = bytesRead;
  };
  // Half a second at 44,100 Hz, stereo, 16-bit: 44100 * 2 * 2 / 2 = 88,200 bytes.
  const std::size_t half = 88200, inf = SIZE_MAX;
  using enum Op;
  // A failAfter of 40,960 falls inside the first fill and closes the player; one of exactly half
  // would only show on the next read, which never comes because the buffer stays full.
  const Case cases[] = {
      {"created paused, reads nothing", inf, inf, {}, false, 0, ""},
      {"play fills half a second and plays", inf, inf, {Play}, true, half, ""},
      {"play while playing changes nothing", inf, inf, {Play, IsPlaying, Play}, true, half, ""},
      {"reset: not playing, buffer dropped", inf, inf, {Play, Reset}, false, half, "", 0},
      {"play after reset fills anew", inf, inf, {Play, Reset, Play}, true, 2 * half, "", half},
      {"reset on a paused player", inf, inf, {Reset}, false, 0, ""},
      {"short source: plays while undrained", 1000, inf, {Play}, true, 1000, ""},
      {"empty source: never plays", 0, inf, {Play}, false, 0, ""},
      {"failing source closes the player", inf, 0, {Play}, false, 0, "read failed"},
      {"failure during the fill", inf, 40960, {Play}, false, 40960, "read failed"},
      {"failure after the fill is not seen yet", inf, half, {Play}, true, half, ""},
      {"closed: play, reset do nothing", inf, inf, {Close, Play, Reset}, false, 0, ""},
      {"closed while playing", inf, inf, {Play, Close, Play}, false, half, ""},
      {"closed after failing: failure kept", inf, 0, {Play, Close, Reset}, false, 0, "read failed"},
  };
  for (const Case& c : cases) {
    auto s = std::make_shared<Script>();
    // Signal counts samples of two bytes, hence the halving: 1,000 bytes are 500 samples.
    s->data = Pcm(Signal(c.dataBytes == inf ? 4096 : c.dataBytes / 2));
    s->endless = c.dataBytes == inf;
    s->failAfter = c.failAfter;
    auto m = Make(s);
    for (Op op : c.ops) {
      switch (op) {
        case Play:
          audio::Start(*m.player);
          break;
        case Reset:
          audio::Reset(*m.player);
          break;
        case Close:
          audio::Close(*m.player);
          break;
        case IsPlaying:
          // The answer is dropped: the case checks that asking between two plays changes nothing.
          audio::IsPlaying(*m.player);
          break;
      }
    }
    // Asked before the counts are compared: the test never sleeps, so a fill under way has to be
    // settled by the time this returns.
    EXPECT_EQ(audio::IsPlaying(*m.player), c.playing) << c.what;
    EXPECT_LE(BytesRead(*s), c.bytesRead) << c.what;
    EXPECT_GE(BytesRead(*s), c.leastRead) << c.what;
    EXPECT_EQ(audio::Close(*m.player), c.closed) << c.what;
    // Closing again must give the same result, a read failure included.
    EXPECT_EQ(audio::Close(*m.player), c.closed) << c.what << " (closed twice)";
    auto calls = [&] {
      std::lock_guard l(s->mu);
      return s->calls;
    };
    // Taken after the close, so that a single further read by the start below would show.
    std::size_t before = calls();
    audio::Start(*m.player);
    EXPECT_FALSE(audio::IsPlaying(*m.player)) << c.what;
    EXPECT_EQ(calls(), before) << c.what << ": a closed player read its source";
  }
}

// Memory that runs out in a source's read (a decoder's buffer) fails that read: its
// player closes with the line, and the next player on the context plays.
TEST(Player, ASourceOutOfMemoryClosesItsPlayerAndTheNextPlays) {
  auto s = Plenty();
  s->failAfter = 40960;
  s->outOfMemory = true;
  auto m = Make(s);
  audio::Start(*m.player);
  EXPECT_FALSE(audio::IsPlaying(*m.player));
  EXPECT_EQ(audio::Close(*m.player), "this program is out of memory");
  auto next = audio::NewPlayer(m.context, SourceOf(Plenty()));
  audio::Start(*next);
  EXPECT_TRUE(audio::IsPlaying(*next));
  EXPECT_EQ(audio::Close(*next), "");
}

// A player whose ring cannot be had (memory that runs out) is given back as it was
// made: the failure reaches the caller, and the half-made player closes nothing.
TEST(Player, OneWhoseRingCannotBeHadFailsWithoutACrash) {
  auto c = audio::MakeContext(44100, 2, 2);
  c->bufferBytes = std::vector<unsigned char>().max_size() + 1;
  EXPECT_THROW(audio::NewPlayer(c, SourceOf(Plenty())), std::length_error);
  std::lock_guard l(c->mu);
  EXPECT_TRUE(c->voices.empty());
}

TEST(Player, EndForgottenByResetSoTheSourceIsAskedAgain) {
  auto s = std::make_shared<Script>();
  // 1,000 bytes, far less than half a second, so the first fill already meets the end.
  s->data = Pcm(Signal(500));
  auto m = Make(s);
  auto ends = [&] {
    std::lock_guard l(s->mu);
    return s->ends;
  };
  audio::Start(*m.player);
  EXPECT_TRUE(audio::IsPlaying(*m.player));
  EXPECT_EQ(ends(), 1u);
  audio::Reset(*m.player);
  audio::Start(*m.player);
  // The reset dropped the buffered samples and the source has no more to give, so nothing is left
  // to play.
  EXPECT_FALSE(audio::IsPlaying(*m.player));
  EXPECT_EQ(ends(), 2u);  // asked again despite the earlier end; not rewound
}

TEST(Player, VolumeStoredUnchanged) {
  auto m = Make(Plenty());
  EXPECT_EQ(audio::Volume(*m.player), 1.0);
  // 1e300 and 1.0 + 1e-15 would not survive a float, and values outside 0 to 1 would not survive
  // clamping.
  for (double v : {1.2, -1.0, 0.4, 0.0, -7.25, 1e300, 1.0 + 1e-15}) {
    audio::SetVolume(*m.player, v);
    EXPECT_EQ(audio::Volume(*m.player), v);
  }
  audio::Start(*m.player);
  audio::SetVolume(*m.player, 0.6000000000000001);
  EXPECT_EQ(audio::Volume(*m.player), 0.6000000000000001);
}

TEST(Player, BufferIsHalfASecondInWholeFramesAtAnyRate) {
  struct Case {
    int rate, channels;
    std::size_t bytes;
  } cases[] = {{44100, 2, 88200}, {48000, 2, 96000}, {22050, 2, 44100},
               {11025, 2, 22048}, {8001, 1, 8000},   {44100, 1, 44100}};
  for (auto& c : cases) {
    for (std::size_t chunk : {SIZE_MAX, std::size_t{3}, std::size_t{4096}}) {
      auto s = Plenty();
      s->chunk = chunk;  // odd read sizes still end at the last whole frame that fits
      auto m = Make(s, c.rate, c.channels);
      audio::Start(*m.player);
      ASSERT_TRUE(audio::IsPlaying(*m.player));
      std::size_t frame = static_cast<std::size_t>(c.channels) * 2;
      // SIZE_MAX needs its own test: it is odd and a frame here is 2 or 4 bytes, so the remainder
      // is never 0.
      if (chunk % frame == 0 || chunk == SIZE_MAX) {
        EXPECT_EQ(BytesRead(*s), c.bytes) << c.rate << " chunk " << chunk;
      } else {  // reading stops once less than a frame is free
        // With 3-byte reads and a buffer of 22,048 bytes, 7,349 reads give 22,047; the one byte
        // left is less than a frame.
        EXPECT_LE(BytesRead(*s), c.bytes) << c.rate;
        EXPECT_GT(BytesRead(*s) + frame, c.bytes) << c.rate << " chunk " << chunk;
      }
    }
  }
}

TEST(Context, ReadyGivenWithoutADeviceAndFailuresReported) {
  auto r = audio::NewContext(44100, 2, 2);
  ASSERT_TRUE(r.context && r.ready);
  EXPECT_EQ(r.error, "");
  audio::WaitReady(*r.ready);
  audio::WaitReady(*r.ready);  // stays given
  EXPECT_EQ(audio::Handles(), 0);
  for (auto [rate, ch, bps] : {std::tuple{0, 2, 2},
                               {999, 2, 2},
                               {768001, 2, 2},
                               {-5, 2, 2},
                               {44100, 0, 2},
                               {44100, 2, 3},
                               {44100, 2, 0}}) {
    auto bad = audio::NewContext(rate, ch, bps);
    EXPECT_FALSE(bad.context);
    EXPECT_NE(bad.error, "");
    // A refused context still hands out a ready that is already given, so a caller who waits
    // before looking at the error does not hang.
    ASSERT_TRUE(bad.ready);
    audio::WaitReady(*bad.ready);
  }
  // A player on no context at all is silent but otherwise a player.
  auto s = Plenty();
  auto p = audio::NewPlayer(nullptr, SourceOf(s));
  audio::Start(*p);
  EXPECT_TRUE(audio::IsPlaying(*p));
  EXPECT_EQ(audio::Close(*p), "");
}

// Every operation from several threads at once: serialised per player, no lost
// state, nothing left running.
TEST(Player, OperationsFromManyThreads) {
  auto m = Make(Plenty());
  std::vector<std::thread> ts;
  for (int t = 0; t < 6; ++t) {
    ts.emplace_back([&, t] {
      for (int i = 0; i < 200; ++i) {
        // Adding t staggers the threads, so different operations meet. None of them closes the
        // player, which the check after the join relies on.
        switch ((t + i) % 5) {
          case 0:
            audio::Start(*m.player);
            break;
          case 1:
            audio::Reset(*m.player);
            break;
          case 2:
            audio::IsPlaying(*m.player);
            break;
          case 3:
            audio::SetVolume(*m.player, t + i);
            break;
          case 4:
            audio::Volume(*m.player);
            break;
        }
      }
    });
  }
  for (auto& t : ts) t.join();
  // The last operation of the loops may have been a reset, so playing is only certain after
  // another start.
  audio::Start(*m.player);
  EXPECT_TRUE(audio::IsPlaying(*m.player));
  std::thread closer([&] { audio::Close(*m.player); });
  // Races with the close on purpose: whichever comes first, the player must end up closed.
  audio::Start(*m.player);
  closer.join();
  EXPECT_FALSE(audio::IsPlaying(*m.player));
  EXPECT_TRUE(audio::AwaitThreads(0, std::chrono::seconds(10)));
}

}  // namespace

int main(int argc, char** argv) {
  testing::InitGoogleTest(&argc, argv);
  // A configuration in which no device exists.
  testsupport::AlsaConfig config("# nothing\n");
  return testsupport::AfterAudioTests(RUN_ALL_TESTS());
}
