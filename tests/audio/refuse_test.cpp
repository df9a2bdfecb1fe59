// The device opener on real libasound, with a "default" that opens but refuses
// float samples (a linear plugin that takes 16-bit integers only): it is closed and
// "plug:default", which converts, serves instead; its 16-bit samples land in a file.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "audio/probe.h"
#include "audio/session.h"
#include "audio/voice.h"
#include "tests/support/audio.h"

namespace {

using namespace audiotest;

AlsaConfig* config;

TEST(Opener, CandidateThatRefusesTheSettingsIsClosedAndTheNextTried) {
  auto r = audio::NewContext(44100, 2, 2);
  ASSERT_EQ(r.error, "");
  EXPECT_EQ(audio::WaitReady(*r.ready), std::vector<std::string>{});
  {
    std::lock_guard l(r.context->mu);
    EXPECT_EQ(r.context->device, "plug:default");
  }
  EXPECT_EQ(audio::Handles(), 1);
  const auto signal = Signal(2 * 5000);
  auto s = std::make_shared<Script>();
  s->data = Pcm(signal);
  auto p = audio::NewPlayer(r.context, SourceOf(s));
  audio::Start(*p);
  for (int i = 0; i < 10000 && audio::IsPlaying(*p); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  ASSERT_TRUE(audio::AwaitThreads(0, std::chrono::seconds(10)));
  EXPECT_EQ(audio::Handles(), 0);
  // Float to 16-bit and back is exact for 16-bit values.
  std::ifstream in(config->dir + "/out.raw", std::ios::binary);
  std::string raw((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  ASSERT_GE(raw.size(), signal.size() * 2);
  for (std::size_t i = 0; i < signal.size(); ++i) {
    auto got = static_cast<std::int16_t>(static_cast<unsigned char>(raw[2 * i]) |
                                         static_cast<unsigned char>(raw[2 * i + 1]) << 8);
    ASSERT_EQ(got, signal[i]) << "sample " << i;
  }
  audio::Close(*p);
}

}  // namespace

int main(int argc, char** argv) {
  testing::InitGoogleTest(&argc, argv);
  AlsaConfig c(
      "pcm.default { type linear slave { pcm \"out\" format S16_LE } }\n"
      "pcm.out { type file slave.pcm \"sink\" file \"@DIR@/out.raw\" format \"raw\" }\n"
      "pcm.sink { type null }\n"
      // What ALSA's own configuration says plug:NAME is.
      "pcm.plug { @args [ SLAVE ] @args.SLAVE { type string } type plug slave.pcm $SLAVE }\n");
  config = &c;
  return RUN_ALL_TESTS();
}
