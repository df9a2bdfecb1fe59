// The device task's candidates on real libasound, with a "default" that opens but
// refuses float samples (a linear plugin that takes 16-bit integers only): it is
// closed and "plug:default", which converts, serves instead; its 16-bit samples land
// in a file. snd_pcm_hw_params is wrapped here to refuse, when asked, a configuration
// that fixes the period size, as alsa-lib's plug chain to a 48 kHz-only USB card
// does for 44.1 kHz float: the same handle is then asked with the buffer size alone.
#include <alsa/asoundlib.h>
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <mutex>

#include <chrono>
#include <thread>

#include "audio/probe.h"
#include "audio/voice.h"
#include "tests/support/audio.h"

namespace {

using namespace testsupport;

AlsaConfig* config;

std::atomic<bool> refuseFixedPeriod{false};
std::mutex callsMu;
std::vector<std::string> calls;  // each snd_pcm_hw_params: the device, and "period" or "buffer"

}  // namespace

extern "C" int snd_pcm_hw_params(snd_pcm_t* pcm, snd_pcm_hw_params_t* params) {
  using Fn = int (*)(snd_pcm_t*, snd_pcm_hw_params_t*);
  static Fn real = reinterpret_cast<Fn>(dlsym(RTLD_NEXT, "snd_pcm_hw_params"));
  snd_pcm_uframes_t lo = 0, hi = 0;
  int dir = 0;
  snd_pcm_hw_params_get_period_size_min(params, &lo, &dir);
  snd_pcm_hw_params_get_period_size_max(params, &hi, &dir);
  std::string name = snd_pcm_name(pcm);
  bool fixed = lo == hi;
  {
    std::lock_guard l(callsMu);
    calls.push_back(name + (fixed ? " period" : " buffer"));
  }
  if (refuseFixedPeriod && fixed && name == "plug:default") return -EINVAL;
  return real(pcm, params);
}

namespace {

TEST(Candidates, OneThatRefusesTheSettingsIsAskedWithoutAPeriodThenClosed) {
  struct Case {
    bool refuseFixedPeriod;
    std::vector<std::string> calls;
    std::vector<std::string> notes;  // said once, not again while nothing changed
  } cases[] = {
      {false,
       {"plug:default period"},
       {"audio: default: does not take float samples; playing on plug:default instead"}},
      {true, {"plug:default period", "plug:default buffer"}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.refuseFixedPeriod ? "a fixed period refused" : "all taken");
    refuseFixedPeriod = c.refuseFixedPeriod;
    {
      std::lock_guard l(callsMu);
      calls.clear();
    }
    auto r = audio::NewContext(44100, 2, 2);
    ASSERT_EQ(r.error, "");
    EXPECT_EQ(audio::WaitReady(*r.ready), c.notes);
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
    std::lock_guard l(callsMu);
    EXPECT_EQ(calls, c.calls);
  }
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
  return testsupport::AfterAudioTests(RUN_ALL_TESTS());
}
