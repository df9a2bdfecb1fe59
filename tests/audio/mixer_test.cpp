// Mixing arithmetic and the mixing of one period, without any device.
#include "audio/mixer.h"

#include <gtest/gtest.h>

#include <cstring>
#include <limits>

#include "audio/voice.h"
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

// The scale is taken once per period where that rounds the same; every 16-bit value
// at volumes across the float range, tiny ones included, gives the bits of zeros
// plus the division then multiplication, whether it is written or added: a zero
// product is +0.0 (a zero sample at a negative volume, a negative one at +0.0,
// an underflow), as the period of zeros plus the sample makes it.
TEST(MixInto, BitIdenticalToDivisionThenVolumeForEverySample) {
  std::vector<std::int16_t> all;
  for (int s = -32768; s <= 32767; ++s) all.push_back(static_cast<std::int16_t>(s));
  auto pcm = Pcm(all);
  const float volumes[] = {1.0f,    0.6f,      0.6000001f, -0.2f,
                           1.2f,    5.55e-17f, 3e-34f,     1e-35f,
                           -2e-38f, 1e-40f,    1e-45f,     0.0f,
                           -0.0f,   3.4e38f,   -3.4e38f,   std::numeric_limits<float>::infinity(),
                           -1.0f,   -1e-45f,   0x1p-100f,  -0x1p-100f};
  for (float vol : volumes) {
    std::vector<float> copied(all.size(), 7.0f), added(all.size(), 0.0f);
    audio::CopyInto(copied.data(), pcm.data(), all.size(), vol);
    audio::MixInto(added.data(), pcm.data(), all.size(), vol);
    for (std::size_t i = 0; i < all.size(); ++i) {
      float want = static_cast<float>(all[i]) / 32768.0f * vol;
      float sum = 0.0f + want;
      ASSERT_EQ(std::memcmp(&copied[i], &sum, sizeof sum), 0)
          << "sample " << all[i] << " volume " << vol << ": " << copied[i] << " != " << sum;
      ASSERT_EQ(std::memcmp(&added[i], &sum, sizeof sum), 0) << all[i] << " volume " << vol;
    }
  }
}

// The samples go in blocks of eight where they lie on a 4-byte boundary and one by
// one otherwise: every count around a block's length, from both, written and added,
// gives each sample its own value and leaves what follows the count alone.
TEST(MixInto, EveryCountAndAlignmentGivesEachSampleItsValue) {
  std::vector<std::int16_t> in;
  for (int i = 0; i < 40; ++i) in.push_back(static_cast<std::int16_t>(i * 1723 - 32768));
  auto pcm = Pcm(in);
  for (float vol : {1.0f, 0.3f}) {
    for (std::size_t skip : {0u, 1u}) {
      for (std::size_t count = 0; count + skip <= in.size(); ++count) {
        std::vector<float> copied(count + 1, 7.0f), added(count + 1, 0.5f);
        audio::CopyInto(copied.data(), pcm.data() + 2 * skip, count, vol);
        audio::MixInto(added.data(), pcm.data() + 2 * skip, count, vol);
        for (std::size_t i = 0; i < count; ++i) {
          float want = static_cast<float>(in[skip + i]) / 32768.0f * vol;
          ASSERT_EQ(copied[i], want) << "count " << count << " skip " << skip << " at " << i;
          ASSERT_EQ(added[i], 0.5f + want) << "count " << count << " skip " << skip << " at " << i;
        }
        EXPECT_EQ(copied[count], 7.0f) << "count " << count << " skip " << skip;
        EXPECT_EQ(added[count], 0.5f) << "count " << count << " skip " << skip;
      }
    }
  }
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
    v->source = [](unsigned char*, std::size_t) { return audio::SourceRead{}; };
    Read(*v, Pcm(samples), false, 0);
    v->volume = volume;
    v->phase = playing ? audio::Phase::Playing : audio::Phase::Paused;
    v->ended = ended;
    c.voices.push_back(v);
    return *v;
  }
  // As a source writes into the ring's free span (wrapping as two reads would).
  void Read(audio::Voice& v, const std::vector<unsigned char>& pcm, bool end, std::uint64_t gen) {
    std::size_t cap = v.ring.size(), tail = (v.head + v.size) % cap;
    for (std::size_t i = 0; i < pcm.size() && i < cap - v.size; ++i)
      v.ring[(tail + i) % cap] = pcm[i];
    audio::Accept(c, v, {pcm.size(), {}, end}, cap - v.size, gen);
  }
  std::vector<float> Mix(std::size_t frames, audio::Mixed* mixed = nullptr) {
    std::vector<float> out(frames * 2, 99.0f);
    audio::Mixed m = audio::MixPeriod(c, out.data(), frames);
    if (mixed) *mixed = m;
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

// The first voice of a period is written, not added, and gives the bits of zeros
// plus its samples; so do the voices after it.
TEST(MixPeriod, ZerosPlusEachVoiceTheSignOfZeroIncluded) {
  struct Case {
    std::vector<std::int16_t> samples;
    double volume;
  };
  const Case cases[] = {
      {{0, -3, 0, 5}, -0.5},       {{0, 0, 0, 0}, -1.0}, {{-7, 0, 7, -1}, 0.0},
      {{-1, 1, 0, 32767}, -1e-45}, {{0, 0, 9, 0}, 1.0},  {{0, -32768, 4, 0}, 0.25},
  };
  for (const Case& k : cases) {
    for (int voices : {1, 2}) {
      Bench b;
      for (int n = 0; n < voices; ++n) b.Add(k.samples, k.volume, true, false);
      auto out = b.Mix(2);
      for (std::size_t i = 0; i < 4; ++i) {
        float want = 0.0f;
        for (int n = 0; n < voices; ++n)
          want += static_cast<float>(k.samples[i]) / 32768.0f * static_cast<float>(k.volume);
        EXPECT_EQ(std::memcmp(&out[i], &want, sizeof want), 0)
            << voices << " voices at " << k.volume << ", sample " << k.samples[i] << ": " << out[i]
            << " != " << want;
      }
    }
  }
}

TEST(MixPeriod, UsesUpTheBufferAcrossItsWrapAndPlaysOut) {
  Bench b;
  ASSERT_EQ(b.c.bufferBytes, 16u);  // 4 frames
  auto& v = b.Add({1, 2, 3, 4, 5, 6}, 1.0, true, false);
  audio::Mixed m;
  b.Mix(2, &m);  // frames (1,2) (3,4) gone, (5,6) left
  EXPECT_TRUE(m.topUp);
  EXPECT_TRUE(m.playing);
  b.Read(v, Pcm({7, 8, 9, 10, 11, 12}), true, 0);  // fills the ring, wrapping
  EXPECT_EQ(v.size, 16u);
  auto out = b.Mix(3);
  auto f = [](int s) { return static_cast<float>(s) / 32768.0f; };
  EXPECT_EQ(out, (std::vector<float>{f(5), f(6), f(7), f(8), f(9), f(10)}));
  EXPECT_EQ(v.phase, audio::Phase::Playing);
  out = b.Mix(3, &m);  // the last frame, then silence; the source had ended
  EXPECT_EQ(out, (std::vector<float>{f(11), f(12), 0, 0, 0, 0}));
  EXPECT_EQ(v.phase, audio::Phase::Paused);
  EXPECT_TRUE(m.playedOut);
  EXPECT_FALSE(m.playing);
}

TEST(MixPeriod, ReadAfterResetIsDropped) {
  Bench b;
  auto& v = b.Add({}, 1.0, true, false);
  b.Read(v, Pcm({5, 5}), false, v.gen + 1);
  EXPECT_EQ(v.size, 0u);
}

}  // namespace
