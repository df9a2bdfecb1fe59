// The audio output on real libasound, with a "default" device that is ALSA's file
// plugin over a null sink: what the writer handed to snd_pcm_writei lands in a file.
#include <gtest/gtest.h>

#include <chrono>
#include <mutex>
#include <thread>

#include "audio/probe.h"
#include "tests/support/audio.h"

namespace {

using namespace testsupport;

AlsaConfig* config;

std::string OutPath() {
  return config->dir + "/out.raw";
}

std::vector<float> Written() {
  std::ifstream in(OutPath(), std::ios::binary);
  std::vector<char> raw((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::vector<float> f(raw.size() / sizeof(float));
  std::memcpy(f.data(), raw.data(), f.size() * sizeof(float));
  return f;
}

// Waits until the player has played out and the context has let its device go.
void PlayOut(audio::Player& p) {
  for (int i = 0; i < 10000 && audio::IsPlaying(p); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  ASSERT_FALSE(audio::IsPlaying(p));
  ASSERT_TRUE(audio::AwaitThreads(0, std::chrono::seconds(10)));
  EXPECT_EQ(audio::Handles(), 0);
}

// out holds exactly want, then less than two periods of silence.
void ExpectSamples(const std::vector<float>& out, const std::vector<float>& want,
                   const std::string& what) {
  ASSERT_GE(out.size(), want.size()) << what;
  for (std::size_t i = 0; i < want.size(); ++i) {
    ASSERT_EQ(out[i], want[i]) << what << ": sample " << i;
  }
  for (std::size_t i = want.size(); i < out.size(); ++i) {
    ASSERT_EQ(out[i], 0.0f) << what << ": sample " << i << " after the end";
  }
  EXPECT_LT(out.size() - want.size(), 2u * 2048u) << what;
}

std::vector<float> Scaled(const std::vector<std::int16_t>& in, double volume) {
  std::vector<float> f;
  for (std::int16_t s : in)
    f.push_back(static_cast<float>(s) / 32768.0f * static_cast<float>(volume));
  return f;
}

TEST(FileDevice, ExactFloatSamplesAtVolumes) {
  const auto signal = Signal(2 * 30000);  // 30,000 frames, not a whole number of periods
  for (double volume : {1.0, 0.4, -1.0, 1.2}) {
    auto s = std::make_shared<Script>();
    s->data = Pcm(signal);
    s->chunk = 4608;  // as a decoder hands out two MPEG-1 frames
    auto r = audio::NewContext(44100, 2, 2);
    ASSERT_EQ(r.error, "");
    audio::WaitReady(*r.ready);
    EXPECT_EQ(audio::Handles(), 1);
    auto p = audio::NewPlayer(r.context, SourceOf(s));
    audio::SetVolume(*p, volume);
    audio::Start(*p);
    PlayOut(*p);
    EXPECT_EQ(audio::Close(*p), "");
    ExpectSamples(Written(), Scaled(signal, volume), "volume " + std::to_string(volume));
  }
}

TEST(FileDevice, MonoAndOtherRates) {
  for (auto [rate, channels] : {std::pair{22050, 2}, {48000, 1}, {11025, 1}}) {
    const auto signal = Signal(static_cast<std::size_t>(5000 * channels));
    auto s = std::make_shared<Script>();
    s->data = Pcm(signal);
    auto r = audio::NewContext(rate, channels, 2);
    audio::WaitReady(*r.ready);
    auto p = audio::NewPlayer(r.context, SourceOf(s));
    audio::Start(*p);
    PlayOut(*p);
    audio::Close(*p);
    ExpectSamples(Written(), Scaled(signal, 1.0), std::to_string(rate));
  }
}

// The newest context gives its device up after its player played out and opens it
// again for the next play: the file plugin starts a new file on every open.
TEST(FileDevice, NewestContextReopensForTheNextPlay) {
  auto r = audio::NewContext(44100, 2, 2);
  audio::WaitReady(*r.ready);
  const auto first = Signal(2 * 3000), second = Signal(2 * 7000);
  auto s1 = std::make_shared<Script>();
  s1->data = Pcm(first);
  s1->loop = true;  // after its end, the source starts over
  auto p1 = audio::NewPlayer(r.context, SourceOf(s1));
  audio::Start(*p1);
  PlayOut(*p1);
  ExpectSamples(Written(), Scaled(first, 1.0), "first");

  auto s2 = std::make_shared<Script>();
  s2->data = Pcm(second);
  auto p2 = audio::NewPlayer(r.context, SourceOf(s2));
  audio::SetVolume(*p2, -0.4);
  audio::Start(*p2);
  PlayOut(*p2);
  ExpectSamples(Written(), Scaled(second, -0.4), "second");

  // The same player again, once reset forgot its end.
  audio::Reset(*p1);
  audio::Start(*p1);
  PlayOut(*p1);
  ExpectSamples(Written(), Scaled(first, 1.0), "again");
  audio::Close(*p1);
  audio::Close(*p2);
}

// A read that fails while playing closes the player, and the device is dropped at
// once: of what was read before, a beginning was heard, in order, and nothing else.
TEST(FileDevice, FailingSourceWhilePlaying) {
  const auto signal = Signal(2 * 40000);
  auto s = std::make_shared<Script>();
  s->data = Pcm(signal);
  s->chunk = 4608;
  s->failAfter = 2 * 2 * 30000;  // beyond the first fill
  s->failure = "mp3: truncated";
  auto r = audio::NewContext(44100, 2, 2);
  audio::WaitReady(*r.ready);
  auto p = audio::NewPlayer(r.context, SourceOf(s));
  audio::Start(*p);
  PlayOut(*p);
  EXPECT_EQ(audio::Close(*p), "mp3: truncated");
  auto out = Written();
  auto want = Scaled(signal, 1.0);
  want.resize(BytesRead(*s) / 2);
  ASSERT_LE(out.size(), want.size() + 2 * 2048);
  std::size_t same = 0;
  while (same < out.size() && same < want.size() && out[same] == want[same]) ++same;
  for (std::size_t j = same; j < out.size(); ++j) ASSERT_EQ(out[j], 0.0f) << j;
}

// A device that plays in real time from a buffer of 2,048 frames: a write returns
// once the buffer has room for the next period, and a write that comes after the
// buffer ran empty (by more than scheduling's slack) is a gap heard as silence.
namespace paced {
using Clock = std::chrono::steady_clock;
std::mutex mu;
Clock::time_point due;
bool started = false;
int gaps = 0;
void Write(const float*, std::size_t count) {
  const auto frame = std::chrono::nanoseconds(1000000000 / 44100);
  std::unique_lock l(mu);
  auto now = Clock::now();
  if (started && now > due + std::chrono::milliseconds(20)) ++gaps;
  if (!started || now > due) due = now;
  started = true;
  due += frame * static_cast<long>(count / 2);
  auto until = due - frame * (2048 - static_cast<long>(count / 2));
  l.unlock();
  std::this_thread::sleep_until(until);
}
}  // namespace paced

// Reads that take 100 ms (a slow card, a busy machine) are covered by the half
// second ahead: the paced device never runs dry, and every sample comes once, in order.
TEST(FileDevice, SlowReadsNeverLetAPacedDeviceRunDry) {
  struct Case {
    const char* what;
    std::size_t chunk;  // bytes per read at most
    int slowEvery;      // every how many reads takes 100 ms
  } cases[] = {
      {"every read takes 100 ms", SIZE_MAX, 1},
      {"decoder-sized reads, every tenth takes 100 ms", 4608, 10},
  };
  audio::SetWriteObserver(paced::Write);
  for (const Case& c : cases) {
    const auto signal = Signal(2 * 44100 * 3);
    auto s = std::make_shared<Script>();
    s->data = Pcm(signal);
    s->chunk = c.chunk;
    audio::Source inner = SourceOf(s);
    auto reads = std::make_shared<int>(0);
    audio::Source slow = [inner, reads, every = c.slowEvery](unsigned char* buf, std::size_t n) {
      if (++*reads % every == 0) std::this_thread::sleep_for(std::chrono::milliseconds(100));
      return inner(buf, n);
    };
    {
      std::lock_guard l(paced::mu);
      paced::started = false;
      paced::gaps = 0;
    }
    auto r = audio::NewContext(44100, 2, 2);
    audio::WaitReady(*r.ready);
    auto p = audio::NewPlayer(r.context, slow);
    audio::Start(*p);
    PlayOut(*p);
    EXPECT_EQ(audio::Close(*p), "");
    ExpectSamples(Written(), Scaled(signal, 1.0), c.what);
    std::lock_guard l(paced::mu);
    EXPECT_EQ(paced::gaps, 0) << c.what;
  }
  audio::SetWriteObserver(nullptr);
}

}  // namespace

int main(int argc, char** argv) {
  testing::InitGoogleTest(&argc, argv);
  AlsaConfig c(
      "pcm.default { type file slave.pcm \"sink\" file \"@DIR@/out.raw\" format \"raw\" }\n"
      "pcm.sink { type null }\n");
  config = &c;
  return testsupport::AfterAudioTests(RUN_ALL_TESTS());
}
