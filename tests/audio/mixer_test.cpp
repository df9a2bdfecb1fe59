// Mixing arithmetic and the mixing of one period, without any device.
#include "audio/mixer.h"

#include <gtest/gtest.h>

#include "audio/player.h"
#include "tests/support/audio.h"

namespace {

using testsupport::Pcm;

TEST(MixInto, SampleOver32768TimesVolumeInSinglePrecisionUnclipped) {
  const std::vector<std::int16_t> in = {0, 1, -1, 32767, -32768, 12345, -20000};
  for (float vol : {1.0f, 0.4f, 1.2f, -1.0f, -0.6f, 3.0f, 0.0f}) {
    auto pcm = Pcm(in);
    std::vector<float> out(in.size(), 0.0f);
    audio::MixInto(out.data(), pcm.data(), in.size(), vol);
    for (std::size_t i = 0; i < in.size(); ++i) {
      float want = static_cast<float>(in[i]) / 32768.0f * vol;
      EXPECT_EQ(out[i], want) << "sample " << in[i] << " volume " << vol;
    }
  }
  // 1.2 amplifies beyond full scale and nothing is clipped; a negative volume inverts.
  auto pcm = Pcm({32767, -32768});
  std::vector<float> out(2, 0.0f);
  audio::MixInto(out.data(), pcm.data(), 2, 1.2f);
  EXPECT_GT(out[0], 1.19f);
  EXPECT_EQ(out[1], -1.2f);
  std::vector<float> inv(2, 0.0f);
  audio::MixInto(inv.data(), pcm.data(), 2, -1.0f);
  EXPECT_EQ(inv[0], -32767.0f / 32768.0f);
  EXPECT_EQ(inv[1], 1.0f);
}

TEST(MixInto, AddsToWhatIsThere) {
  auto pcm = Pcm({16384, -32768});
  std::vector<float> out = {0.75f, -0.5f};
  audio::MixInto(out.data(), pcm.data(), 2, 1.0f);
  EXPECT_EQ(out[0], 1.25f);
  EXPECT_EQ(out[1], -1.5f);
}

// A context without a device, with voices whose buffers are set up by hand.
struct Bench {
  audio::Context c;
  Bench() {
    c.rate = 8;  // a 4-frame ring: small enough to wrap
    c.channels = 2;
    c.bytesPerSample = 2;
    c.frameBytes = 4;
    c.bufferBytes = audio::BufferBytes(c.rate, c.channels, c.bytesPerSample);
  }
  audio::Voice& Add(const std::vector<std::int16_t>& samples, double volume, bool playing,
                    bool ended) {
    auto v = std::make_shared<audio::Voice>();
    v->ring.resize(c.bufferBytes);
    auto pcm = Pcm(samples);
    audio::Accept(c, *v, {pcm.size(), false, {}}, pcm.data(), pcm.size(), 0);
    v->volume = volume;
    v->playing = playing;
    v->ended = ended;
    c.voices.push_back(v);
    return *v;
  }
  std::vector<float> Mix(std::size_t frames, bool* refill = nullptr) {
    std::vector<float> out(frames * 2, 99.0f);
    bool r = audio::MixPeriod(c, out.data(), frames);
    if (refill) *refill = r;
    return out;
  }
};

TEST(MixPeriod, SilenceWhenNonePlays) {
  Bench b;
  b.Add({1000, 1000, 1000, 1000}, 1.0, false, false);
  EXPECT_EQ(b.Mix(3), std::vector<float>(6, 0.0f));
  Bench empty;
  EXPECT_EQ(empty.Mix(2), std::vector<float>(4, 0.0f));
}

TEST(MixPeriod, PlayersAddEachAtItsVolume) {
  Bench b;
  b.Add({16384, -16384, 8192, 0}, 1.0, true, false);
  b.Add({16384, 16384, 8192, 32767}, -0.5, true, false);
  b.Add({32767, 32767, 32767, 32767}, 1.0, false, false);  // paused: not heard
  auto out = b.Mix(2);
  auto f = [](int s, float v) { return static_cast<float>(s) / 32768.0f * v; };
  EXPECT_EQ(out, (std::vector<float>{f(16384, 1) + f(16384, -0.5f), f(-16384, 1) + f(16384, -0.5f),
                                     f(8192, 1) + f(8192, -0.5f), f(32767, -0.5f)}));
}

TEST(MixPeriod, UsesUpTheBufferAcrossItsWrapAndPlaysOut) {
  Bench b;
  ASSERT_EQ(b.c.bufferBytes, 16u);  // 4 frames
  auto& v = b.Add({1, 2, 3, 4, 5, 6}, 1.0, true, false);
  bool refill = false;
  b.Mix(2, &refill);  // frames (1,2) (3,4) gone, (5,6) left
  EXPECT_TRUE(refill);
  auto more = Pcm({7, 8, 9, 10, 11, 12});  // fills the ring, wrapping
  audio::Accept(b.c, v, {more.size(), true, {}}, more.data(), more.size(), 0);
  EXPECT_EQ(v.size, 16u);
  auto out = b.Mix(3);
  auto f = [](int s) { return static_cast<float>(s) / 32768.0f; };
  EXPECT_EQ(out, (std::vector<float>{f(5), f(6), f(7), f(8), f(9), f(10)}));
  EXPECT_TRUE(v.playing);
  out = b.Mix(3);  // the last frame, then silence; the source had ended
  EXPECT_EQ(out, (std::vector<float>{f(11), f(12), 0, 0, 0, 0}));
  EXPECT_FALSE(v.playing);
  EXPECT_TRUE(b.c.drainOnRelease);
}

TEST(MixPeriod, ReadAfterResetIsDropped) {
  Bench b;
  auto& v = b.Add({}, 1.0, true, false);
  auto pcm = Pcm({5, 5});
  audio::Accept(b.c, v, {pcm.size(), false, {}}, pcm.data(), pcm.size(), v.gen + 1);
  EXPECT_EQ(v.size, 0u);
}

}  // namespace
