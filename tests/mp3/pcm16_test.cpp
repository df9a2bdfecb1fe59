// The 16-bit conversion: round to nearest (ties to even) and saturate.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <iterator>
#include <limits>

#include "mp3/frame.h"

namespace {

TEST(ToS16le, RoundsToNearestEvenAndSaturates) {
  const float inf = std::numeric_limits<float>::infinity();
  const float step = 1.0f / 32768.0f;
  struct Case {
    float in;
    int16_t want;
  };
  const Case cases[] = {
      {0.0f, 0},
      {-0.0f, 0},
      {step, 1},
      {-step, -1},
      {0.5f * step, 0},
      {1.5f * step, 2},
      {-0.5f * step, 0},
      {-1.5f * step, -2},
      {0.51f * step, 1},
      {-0.49f * step, 0},
      {0.5f, 16384},
      {-0.25f, -8192},
      {32767 * step, 32767},
      {1.0f, 32767},
      {-1.0f, -32768},
      {-1.0f - step, -32768},
      {127.99f, 32767},
      {128.0f, 32767},
      {-383.9f, -32768},
      {-384.0f, -32768},
      {-385.0f, -32768},
      {1e30f, 32767},
      {-1e30f, -32768},
      {inf, 32767},
      {-inf, -32768},
  };
  for (const Case& c : cases) {
    uint8_t out[2];
    mp3::ToS16le(&c.in, 1, out);
    const auto got = static_cast<int16_t>(out[0] | out[1] << 8);
    EXPECT_EQ(got, c.want) << "sample " << c.in;
  }
  // The same cases in one call, from every start, so that each passes through
  // the board's eight-sample steps at every position and through the tail.
  constexpr size_t kCases = std::size(cases);
  float all[kCases];
  for (size_t i = 0; i < kCases; ++i) all[i] = cases[i].in;
  for (size_t from = 0; from < 8; ++from) {
    uint8_t out[2 * kCases];
    mp3::ToS16le(all + from, kCases - from, out);
    for (size_t i = from; i < kCases; ++i)
      EXPECT_EQ(static_cast<int16_t>(out[2 * (i - from)] | out[2 * (i - from) + 1] << 8),
                cases[i].want)
          << "sample " << cases[i].in << " at " << i - from;
  }
  // A run of values between two steps, against the library's rounding.
  float in[1000];
  for (int i = 0; i < 1000; ++i) in[i] = static_cast<float>(i - 500) * 0.37f * step;
  uint8_t out[2000];
  mp3::ToS16le(in, 1000, out);
  for (int i = 0; i < 1000; ++i)
    EXPECT_EQ(static_cast<int16_t>(out[2 * i] | out[2 * i + 1] << 8),
              static_cast<int16_t>(std::nearbyint(in[i] * 32768.0f)))
        << "sample " << in[i];
}

}  // namespace
