// The synthesis's eight-lane way (x86-64 with AVX, chosen at run time) gives the
// bits of its four-lane way, granule after granule, for one and two channels and
// every kind of output; on other processors both runs take the same way.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <iostream>
#include <random>
#include <vector>

#include "mp3/layer3.h"

namespace {

struct Pcm {
  std::vector<float> floats;
  std::vector<std::uint8_t> s16;
};

// Granules of subband samples: loud ones that saturate, quiet ones, silence with
// signed zeros, and runs of each, so that the history carries them across.
std::vector<float> Subbands(int granules, int nch) {
  std::mt19937 rng(29);
  std::uniform_real_distribution<float> u(-1.0f, 1.0f);
  std::vector<float> v(static_cast<std::size_t>(granules) * nch * 18 * 32);
  for (int g = 0; g < granules; ++g) {
    const float scale = g % 5 == 0 ? 4.0f : g % 5 == 1 ? 1e-6f : g % 5 == 2 ? 0.0f : 0.3f;
    for (int i = 0; i < nch * 18 * 32; ++i) {
      float x = u(rng) * scale;
      if (g % 5 == 2) x = i % 3 == 0 ? -0.0f : 0.0f;
      v[(static_cast<std::size_t>(g) * nch * 18 * 32) + i] = x;
    }
  }
  return v;
}

Pcm Synthesized(const std::vector<float>& in, int nch, bool floats, bool s16) {
  const int granules = static_cast<int>(in.size() / (nch * 18 * 32));
  mp3::SynthesisState st[2];
  Pcm pcm;
  pcm.floats.resize(floats ? granules * 576 * 2 : 0);
  pcm.s16.resize(s16 ? granules * 576 * 4 : 0);
  for (int g = 0; g < granules; ++g) {
    float sub[2][18][32];
    std::memcpy(sub, in.data() + (static_cast<std::size_t>(g) * nch * 18 * 32),
                sizeof(float) * nch * 18 * 32);
    const mp3::SynthesisOut out{floats ? pcm.floats.data() + g * 576 * 2 : nullptr,
                                s16 ? pcm.s16.data() + g * 576 * 4 : nullptr};
    mp3::Synthesize(st, nch, sub, out);
  }
  return pcm;
}

TEST(Synthesis, EightLanesGiveTheBitsOfFour) {
  struct Case {
    int nch;
    bool floats, s16;
  };
  const Case cases[] = {{1, true, true},  {2, true, true},  {1, false, true},
                        {2, false, true}, {1, true, false}, {2, true, false}};
  if (!mp3::SynthesisWideLanes(true)) std::cout << "no eight lanes here: the same way twice\n";
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message()
                 << c.nch << " channel(s), floats " << c.floats << ", s16 " << c.s16);
    const std::vector<float> in = Subbands(23, c.nch);
    mp3::SynthesisWideLanes(false);
    const Pcm four = Synthesized(in, c.nch, c.floats, c.s16);
    mp3::SynthesisWideLanes(true);
    const Pcm eight = Synthesized(in, c.nch, c.floats, c.s16);
    ASSERT_EQ(four.floats.size(), eight.floats.size());
    if (c.floats) {  // bit for bit, the sign of zero included
      EXPECT_EQ(0, std::memcmp(four.floats.data(), eight.floats.data(),
                               four.floats.size() * sizeof(float)));
    }
    EXPECT_TRUE(four.s16 == eight.s16);
  }
}

}  // namespace
