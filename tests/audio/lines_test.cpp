// The lines the box writes about its sound device, on real libasound with a
// configuration per case: where the sound goes when "default" does not take it
// (once per change), why no device takes it, a configuration that cannot be read,
// a device that goes away mid-song, the process's own descriptor limit, and a
// device that grants another rate. snd_pcm_writei is wrapped here to fail as an
// unplugged card's does, and snd_pcm_hw_params_get_rate to grant "default" 48 kHz as
// a raw card does.
#include <alsa/asoundlib.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <thread>

#include "audio/probe.h"
#include "audio/voice.h"
#include "tests/audio/checkers.h"
#include "tests/support/audio.h"
#include "tests/support/timing.h"

namespace {

using namespace testsupport;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

std::atomic<bool> unplugged{false};   // every write fails with ENODEV
std::atomic<bool> fixedRate{false};   // "default" grants 48000 Hz only
std::atomic<bool> hintsFail{false};   // the hint query fails with EIO
thread_local std::string configured;  // the device of this thread's last snd_pcm_hw_params

std::mutex mu;
std::vector<std::pair<Clock::time_point, std::string>> said;  // through the note sink
std::atomic<std::size_t> written{0};

void Note(const std::string& line) {
  std::lock_guard l(mu);
  said.push_back({Clock::now(), line});
}

void Observe(const float*, std::size_t count) {
  written += count;
}

// Where each write that the device took began and ended in the ramp (RampPcm),
// while tracked.
std::atomic<bool> tracked{false};
std::vector<std::pair<int, int>> periods;

void Took(const float* stereo, std::size_t frames) {
  if (!tracked) return;
  std::lock_guard l(mu);
  periods.push_back({static_cast<int>(std::lround(stereo[0] * 32768.0f)),
                     static_cast<int>(std::lround(stereo[2 * (frames - 1)] * 32768.0f))});
}

}  // namespace

extern "C" int snd_device_name_hint(int card, const char* iface, void*** hints) {
  using Fn = int (*)(int, const char*, void***);
  static Fn real = reinterpret_cast<Fn>(dlsym(RTLD_NEXT, "snd_device_name_hint"));
  if (hintsFail) return -EIO;
  return real(card, iface, hints);
}

extern "C" snd_pcm_sframes_t snd_pcm_writei(snd_pcm_t* pcm, const void* buf,
                                            snd_pcm_uframes_t size) {
  using Fn = snd_pcm_sframes_t (*)(snd_pcm_t*, const void*, snd_pcm_uframes_t);
  static Fn real = reinterpret_cast<Fn>(dlsym(RTLD_NEXT, "snd_pcm_writei"));
  if (unplugged) return -ENODEV;
  snd_pcm_sframes_t n = real(pcm, buf, size);
  if (n > 0) Took(static_cast<const float*>(buf), static_cast<std::size_t>(n));
  return n;
}

extern "C" int snd_pcm_hw_params(snd_pcm_t* pcm, snd_pcm_hw_params_t* params) {
  using Fn = int (*)(snd_pcm_t*, snd_pcm_hw_params_t*);
  static Fn real = reinterpret_cast<Fn>(dlsym(RTLD_NEXT, "snd_pcm_hw_params"));
  configured = snd_pcm_name(pcm);
  return real(pcm, params);
}

extern "C" int snd_pcm_hw_params_get_rate(const snd_pcm_hw_params_t* params, unsigned* rate,
                                          int* dir) {
  using Fn = int (*)(const snd_pcm_hw_params_t*, unsigned*, int*);
  static Fn real = reinterpret_cast<Fn>(dlsym(RTLD_NEXT, "snd_pcm_hw_params_get_rate"));
  int rc = real(params, rate, dir);
  if (rc >= 0 && fixedRate && configured == "default") *rate = 48000;
  return rc;
}

namespace {

// What ALSA's own configuration says plug:NAME is, a sink, and a device that
// plays into a file of the folder.
constexpr const char* kCommon =
    "pcm.plug { @args [ SLAVE ] @args.SLAVE { type string } type plug slave.pcm $SLAVE }\n"
    "pcm.sink { type null }\n";
constexpr const char* kPlays =
    "pcm.default { type file slave.pcm \"sink\" file \"@DIR@/default.raw\" format \"raw\" }\n";
constexpr const char* kFloatRefused =  // opens, takes 16-bit integers only
    "pcm.default { type linear slave { pcm \"out\" format S16_LE } }\n"
    "pcm.out { type file slave.pcm \"sink\" file \"@DIR@/out.raw\" format \"raw\" }\n";
constexpr const char* kNoCard = "pcm.default { type hw card 99 }\n";
// A device ALSA lists among its hints.
constexpr const char* kSpare =
    "pcm.spare { type file slave.pcm \"sink\" file \"@DIR@/spare.raw\" format \"raw\"\n"
    "  hint { show on description \"spare\" } }\n";

// The lines of one card: said through the note sink, and in its ready notice.
struct Card {
  std::vector<std::string> lines;
  std::shared_ptr<audio::Context> context;
  std::shared_ptr<audio::Player> player;
};

std::vector<std::string> Said() {
  std::lock_guard l(mu);
  std::vector<std::string> lines;
  for (auto& [at, line] : said) lines.push_back(line);
  said.clear();
  return lines;
}

// A card with a second of sound (endless: repeated for ever), as the playback task
// starts it.
Card Start(bool endless = false) {
  auto r = audio::NewContext(44100, 2, 2);
  EXPECT_EQ(r.error, "");
  Card c;
  c.lines = audio::WaitReady(*r.ready);
  c.context = r.context;
  auto s = std::make_shared<Script>();
  s->data = Pcm(Signal(2 * 44100));
  s->endless = endless;
  c.player = audio::NewPlayer(r.context, SourceOf(s));
  audio::Start(*c.player);
  return c;
}

// A card played out on the configuration body (with kCommon), its lines.
std::vector<std::string> Play(const std::string& body) {
  AlsaConfig config(kCommon + body);
  Said();
  Card c = Start();
  for (int i = 0; i < 1000 && audio::IsPlaying(*c.player); ++i) std::this_thread::sleep_for(5ms);
  audio::Close(*c.player);
  EXPECT_TRUE(audio::AwaitThreads(0, 10s));
  std::vector<std::string> lines = Said();
  lines.insert(lines.end(), c.lines.begin(), c.lines.end());
  return lines;
}

using Lines = std::vector<std::string>;

TEST(Lines, PlayingElsewhereIsSaidOncePerChange) {
  const std::string floatRefused = std::string(kFloatRefused) + kSpare;
  const std::string noCard = std::string(kNoCard) + kSpare;
  const Lines onPlug = {
      "audio: default: does not take float samples; playing on plug:default instead"};
  struct Step {
    const char* what;
    std::string config;
    Lines lines;
  } steps[] = {
      {"default plays", kPlays, {}},
      {"default refuses float", floatRefused, onPlug},
      {"the same again", floatRefused, {}},
      {"default names no card",
       noCard,
       {"audio: default: no such device in the sound configuration (card 99); playing on spare "
        "instead"}},
      {"the same again", noCard, {}},
      {"default plays again", kPlays, {}},
      {"default refuses float again", floatRefused, onPlug},
  };
  for (const Step& s : steps) {
    SCOPED_TRACE(s.what);
    EXPECT_EQ(Play(s.config), s.lines);
  }
}

TEST(Lines, NoDeviceSaysWhyDefaultFailedAndHowManyOthersWereTried) {
  struct Case {
    const char* what;
    std::string config;
    std::string why;  // the reason given for "default"
  } cases[] = {
      {"a card that does not exist", kNoCard,
       "no such device in the sound configuration (card 99)"},
      // ALSA says nothing, and its device files are missing.
      {"a card that is not there", "pcm.default { type hw card 9 }\n",
       "no such device in the sound configuration (card 9)"},
      {"a slave on a card that is not there",
       "pcm.default { type plug slave { pcm { type hw card 9 } } }\n",
       "no such device in the sound configuration (card 9)"},
      {"a slave by name on a card that is not there",
       "pcm.default { type plug slave.pcm \"hw:9,0\" }\n"
       "pcm.hw { @args [ CARD DEV ] @args.CARD { type string } @args.DEV { type integer } "
       "type hw card $CARD device $DEV }\n",
       "no such device in the sound configuration (card 9)"},
      {"a group that does not exist",
       "pcm.default { type dmix ipc_key 5678 ipc_gid cardplay-nosuchgroup slave.pcm \"sink\" }\n",
       "no such group in the sound configuration (cardplay-nosuchgroup)"},
      {"a device name that does not exist", "pcm.default { type plug slave.pcm \"Audoi\" }\n",
       "no such device in the sound configuration (Audoi)"},
      // Their sockets are not there; jack's is not even opened, as its library would
      // write to standard error.
      {"a sound server that is not running", "pcm.default { type jack }\n",
       "the sound server (jack) is not running"},
      {"another", "pcm.default { type plug slave.pcm { type pulse } }\n",
       "the sound server (pulse) is not running"},
      {"a third", "pcm.default { type pipewire }\n", "the sound server (pipewire) is not running"},
      {"a missing brace", "pcm.default { type plug slave.pcm \"sink\"\n",
       "the sound configuration cannot be read (@DIR@/asound.conf, line 4: unexpected char)"},
      {"a brace too many", "pcm.default { type plug slave.pcm \"sink\" } }\n",
       "the sound configuration cannot be read (@DIR@/asound.conf, line 3: unexpected })"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    AlsaConfig config(kCommon + c.config);
    std::string why = c.why;
    if (auto at = why.find("@DIR@"); at != std::string::npos) why.replace(at, 5, config.dir);
    Said();
    Card card = Start();
    audio::Close(*card.player);
    EXPECT_TRUE(audio::AwaitThreads(0, 10s));
    EXPECT_EQ(card.lines, Lines{"audio: no sound device takes the samples; default: " + why +
                                "; 1 other device tried"});
    EXPECT_EQ(Said(), Lines{});
  }
}

// A configuration that ALSA cannot read is said as such even when another device
// could play: no other name opens either.
TEST(Lines, AnUnreadableConfigurationIsNotPlayedPast) {
  AlsaConfig config(std::string(kCommon) + kSpare + "pcm.default { type plug slave.pcm sink\n");
  Card card = Start();
  audio::Close(*card.player);
  EXPECT_TRUE(audio::AwaitThreads(0, 10s));
  ASSERT_EQ(card.lines.size(), 1u);
  EXPECT_EQ(card.lines[0].rfind("audio: no sound device takes the samples; default: the sound "
                                "configuration cannot be read (" +
                                    config.dir + "/asound.conf, line ",
                                0),
            0u)
      << card.lines[0];
}

// Waits up to limit for a line through the note sink; the lines and when the first came.
std::pair<Lines, Clock::time_point> AwaitSaid(std::chrono::milliseconds limit) {
  for (auto until = Clock::now() + limit; Clock::now() < until;) {
    {
      std::lock_guard l(mu);
      if (!said.empty()) {
        Clock::time_point at = said[0].first;
        Lines lines;
        for (auto& [t, line] : said) lines.push_back(line);
        said.clear();
        return {lines, at};
      }
    }
    std::this_thread::sleep_for(1ms);
  }
  return {{}, Clock::now()};
}

TEST(Lines, ADeviceGoneMidSongIsSaidAtOnceAndTheNextCardSounds) {
  AlsaConfig config(std::string(kCommon) + kPlays);
  Said();
  Card c = Start(true);
  EXPECT_EQ(c.lines, Lines{});
  for (int i = 0; i < 2000 && written < 44100; ++i) std::this_thread::sleep_for(1ms);
  ASSERT_GE(written, 44100u);
  Clock::time_point gone = Clock::now();
  unplugged = true;
  auto [lines, at] = AwaitSaid(5s);
  EXPECT_EQ(lines, Lines{"audio: sound device default stopped playing: no such device"});
  EXPECT_LE(at - gone, 1s);
  // The next card resets the song, which waited for its device: the device and the
  // session's tasks are let go.
  audio::Reset(*c.player);
  EXPECT_TRUE(audio::AwaitThreads(0, 10s));
  EXPECT_EQ(audio::Handles(), 0);
  unplugged = false;
  // The card plugged in again: the next card sounds, and nothing more is said.
  std::size_t before = written;
  Card next = Start(true);
  EXPECT_EQ(next.lines, Lines{});
  for (int i = 0; i < 2000 && written < before + 44100; ++i) std::this_thread::sleep_for(1ms);
  EXPECT_GE(written, before + 44100);
  audio::Close(*next.player);
  audio::Close(*c.player);
  EXPECT_TRUE(audio::AwaitThreads(0, 10s));
  EXPECT_EQ(Said(), Lines{});
}

// Stereo frames whose samples count 0 to 32767, so that a period says where in the
// song it was.
std::vector<unsigned char> RampPcm() {
  std::vector<std::int16_t> s;
  for (int i = 0; i < 32768; ++i) s.insert(s.end(), 2, static_cast<std::int16_t>(i));
  return Pcm(s);
}

// The device stops mid-song (writes fail as an unplugged card's do) and takes samples
// again a moment later, ten times, on a device paced to real time: each stop and each
// come-back is one line, the song goes on where it stopped (every write the device
// takes follows the one before it), and threads and descriptors stay flat.
TEST(Lines, ASongGoesOnWhereItStoppedWhenItsDeviceComesBack) {
  AlsaConfig config(std::string(kCommon) + kPlays);
  audio::SetWriteObserver(Pace);
  PaceThen(Observe);
  Said();
  auto r = audio::NewContext(44100, 2, 2);
  EXPECT_EQ(audio::WaitReady(*r.ready), Lines{});
  auto script = std::make_shared<Script>();
  script->data = RampPcm();
  script->endless = true;
  auto player = audio::NewPlayer(r.context, SourceOf(script));
  tracked = true;
  audio::Start(*player);
  std::vector<std::pair<int, int>> counts;  // threads and descriptors after each come-back
  for (int cycle = 0; cycle < 10; ++cycle) {
    SCOPED_TRACE("cycle " + std::to_string(cycle));
    std::size_t before = written;
    for (int i = 0; i < 3000 && written < before + 44100; ++i) std::this_thread::sleep_for(1ms);
    ASSERT_GE(written, before + 44100);
    unplugged = true;
    EXPECT_EQ(AwaitSaid(5s).first,
              Lines{"audio: sound device default stopped playing: no such device"});
    std::this_thread::sleep_for(cycle % 2 ? 1200ms : 300ms);  // a try or several fail meanwhile
    EXPECT_EQ(Said(), Lines{});
    unplugged = false;
    Clock::time_point back = Clock::now();
    auto [lines, at] = AwaitSaid(5s);
    EXPECT_EQ(lines, Lines{"audio: sound device default takes samples again"});
    EXPECT_LE(at - back, 2s);
    EXPECT_TRUE(audio::IsPlaying(*player));
    counts.push_back({Threads(), Fds()});
  }
  tracked = false;
  audio::Close(*player);
  EXPECT_TRUE(audio::AwaitThreads(0, 10s));
  EXPECT_EQ(audio::Handles(), 0);
  audio::SetWriteObserver(Observe);
  std::string figures = "threads/descriptors after each come-back:";
  for (auto [t, f] : counts) figures += " " + std::to_string(t) + "/" + std::to_string(f);
  std::printf("%s\n", figures.c_str());
  for (auto [t, f] : counts) {
    EXPECT_LE(t, counts[0].first);
    EXPECT_LE(f, counts[0].second);
  }
  std::lock_guard l(mu);
  ASSERT_GT(periods.size(), 100u);
  int gaps = 0;
  for (std::size_t i = 1; i < periods.size(); ++i) {
    int first = periods[i].first;
    if (first != (periods[i - 1].second + 1) % 32768 && ++gaps < 5)
      ADD_FAILURE() << "period " << i << " begins at " << first << " after one that ended at "
                    << periods[i - 1].second;
  }
  EXPECT_EQ(gaps, 0);
  periods.clear();
}

// A device that does not come back within 30 s: the song gives up, quietly (its
// stop was said), its tasks and handle go, and a device that serves later does not
// bring it back; the next card plays.
TEST(Lines, ASongWhoseDeviceStaysAwayGivesUpAfterThirtySeconds) {
  AlsaConfig config(std::string(kCommon) + kPlays);
  Said();
  Card c = Start(true);
  for (int i = 0; i < 2000 && !audio::IsPlaying(*c.player); ++i) std::this_thread::sleep_for(1ms);
  std::size_t before = written;
  for (int i = 0; i < 3000 && written < before + 44100; ++i) std::this_thread::sleep_for(1ms);
  unplugged = true;
  EXPECT_EQ(AwaitSaid(5s).first,
            Lines{"audio: sound device default stopped playing: no such device"});
  EXPECT_FALSE(audio::AwaitThreads(0, 25s));  // still trying
  EXPECT_TRUE(audio::AwaitThreads(0, 10s));   // given up
  EXPECT_EQ(audio::Handles(), 0);
  unplugged = false;
  std::this_thread::sleep_for(1s);
  EXPECT_EQ(Said(), Lines{});
  EXPECT_EQ(audio::Threads(), 0);
  audio::Reset(*c.player);
  Card next = Start(true);
  EXPECT_EQ(next.lines, Lines{});
  before = written;
  for (int i = 0; i < 3000 && written < before + 44100; ++i) std::this_thread::sleep_for(1ms);
  EXPECT_GE(written, before + 44100);
  audio::Close(*next.player);
  audio::Close(*c.player);
  EXPECT_TRUE(audio::AwaitThreads(0, 10s));
  EXPECT_EQ(Said(), Lines{});
}

// With no descriptor left, ALSA's failed lookups read as names that do not exist.
TEST(Lines, TheProcesssOwnDescriptorLimitIsSaidAsThat) {
  if (kChecksNeedDescriptors) GTEST_SKIP() << "the checkers need descriptors of their own";
  AlsaConfig config(std::string(kCommon) + kPlays);
  ASSERT_GE(snd_config_update(), 0);  // loaded: the limit is met by the open itself
  int lowest = open("/dev/null", O_RDONLY);
  ASSERT_GE(lowest, 0);
  close(lowest);
  rlimit old{};
  ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &old), 0);
  rlimit low = old;
  low.rlim_cur = static_cast<rlim_t>(lowest);
  ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &low), 0);
  auto r = audio::NewContext(44100, 2, 2);
  Lines lines = audio::WaitReady(*r.ready);
  ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &old), 0);
  EXPECT_TRUE(audio::AwaitThreads(0, 10s));
  EXPECT_EQ(lines, Lines{"audio: no sound device takes the samples; default: this program has too "
                         "many files open; 1 other device tried"});
}

// The mixing runs at the stream's rate: a device that grants another one is passed
// over like one that refuses the settings, and the plug chain resamples instead.
TEST(Lines, ADeviceThatGrantsAnotherRateIsPassedOver) {
  fixedRate = true;
  Lines lines = Play(kPlays);
  fixedRate = false;
  EXPECT_EQ(lines, Lines{"audio: default: plays at 48000 Hz only, not 44100 Hz; playing on "
                         "plug:default instead"});
}

// A failed hint query leaves the two fixed names, and is said once (again only
// after a query that worked).
TEST(Lines, AFailedHintQueryIsSaidOnce) {
  AlsaConfig config(std::string(kCommon) + kNoCard + kSpare);
  hintsFail = true;
  auto card = [] {
    Card c = Start();  // no device: it never plays out
    audio::Close(*c.player);
    EXPECT_TRUE(audio::AwaitThreads(0, 10s));
    Lines lines = Said();
    lines.insert(lines.end(), c.lines.begin(), c.lines.end());
    return lines;
  };
  Said();
  Lines first = card();
  Lines second = card();
  hintsFail = false;
  const std::string noDevice =
      "audio: no sound device takes the samples; default: no such device in the sound "
      "configuration (card 99); 1 other device tried";
  EXPECT_EQ(first, (Lines{"audio: the list of sound devices cannot be read (input/output error); "
                          "only default and plug:default are tried",
                          noDevice}));
  EXPECT_EQ(second, Lines{noDevice});
}

// ALSA's own configuration, which loads ~/.asoundrc, with a home folder of the
// test's own: the file that a parent edits in place.
struct HomeConfig {
  std::string dir, file;
  std::string home = getenv("HOME") ? getenv("HOME") : "";
  HomeConfig() {
    char tmpl[] = "/tmp/cardplay-home-XXXXXX";
    dir = mkdtemp(tmpl);
    file = dir + "/.asoundrc";
    unsetenv("ALSA_CONFIG_PATH");
    unsetenv("XDG_CONFIG_HOME");
    setenv("HOME", dir.c_str(), 1);
  }
  ~HomeConfig() {
    setenv("HOME", home.c_str(), 1);
    std::filesystem::remove_all(dir);
  }
  // Rewrites the file in place: the same name, often the same size and second.
  void Write(std::string body) const {
    for (std::size_t at; (at = body.find("@DIR@")) != std::string::npos;) body.replace(at, 5, dir);
    std::ofstream(file, std::ios::trunc) << body;
  }
  void Remove(const std::string& name) const { std::filesystem::remove(dir + "/" + name); }
  std::uintmax_t Size(const std::string& name) const {
    std::error_code e;
    std::uintmax_t n = std::filesystem::file_size(dir + "/" + name, e);
    return e ? 0 : n;
  }
};

// Every device of a home file is among the hints; "null" is passed over.
constexpr const char* kHomeCommon =
    "pcm.spare { type file slave.pcm \"null\" file \"@DIR@/spare.raw\" format \"raw\"\n"
    "  hint { show on description \"spare\" } }\n";
constexpr const char* kOnOne =
    "pcm.!default { type file slave.pcm \"null\" file \"@DIR@/one.raw\" format \"raw\" }\n";
constexpr const char* kOnTwo =  // as long as kOnOne: only its time and content differ
    "pcm.!default { type file slave.pcm \"null\" file \"@DIR@/two.raw\" format \"raw\" }\n";

// The next card after an edit plays where the file now says, or says why in the
// file's present terms; no line keeps an earlier file's reason.
TEST(Lines, AnEditedConfigurationIsTakenUpByTheNextCard) {
  HomeConfig home;
  struct Step {
    const char* what;
    std::string body;
    Lines lines;
    const char* plays;  // the file that the card's samples must reach
  } steps[] = {
      {"default plays on one", kOnOne, {}, "one.raw"},
      {"default names a card that does not exist",
       "pcm.!default { type hw card 99 }\n",
       {"audio: default: no such device in the sound configuration (card 99); playing on spare "
        "instead"},
       "spare.raw"},
      {"another typo",
       "pcm.!default { type plug slave.pcm \"Audoi\" }\n",
       {"audio: default: no such device in the sound configuration (Audoi); playing on spare "
        "instead"},
       "spare.raw"},
      {"mended, on two", kOnTwo, {}, "two.raw"},
      {"on one again, the same size", kOnOne, {}, "one.raw"},
  };
  for (const Step& s : steps) {
    SCOPED_TRACE(s.what);
    home.Write(kHomeCommon + s.body);
    home.Remove(s.plays);
    Said();
    Card c = Start();
    for (int i = 0; i < 1000 && audio::IsPlaying(*c.player); ++i) std::this_thread::sleep_for(5ms);
    audio::Close(*c.player);
    EXPECT_TRUE(audio::AwaitThreads(0, 10s));
    Lines lines = Said();
    lines.insert(lines.end(), c.lines.begin(), c.lines.end());
    EXPECT_EQ(lines, s.lines);
    EXPECT_GT(home.Size(s.plays), 0u) << s.plays;
  }
  // Broken: said with the file's own line, and nothing plays.
  home.Write(std::string(kHomeCommon) + "pcm.!default { type plug slave.pcm null\n");
  Card broken = Start();
  audio::Close(*broken.player);
  EXPECT_TRUE(audio::AwaitThreads(0, 10s));
  ASSERT_EQ(broken.lines.size(), 1u);
  EXPECT_NE(broken.lines[0].find("default: the sound configuration cannot be read ("),
            std::string::npos)
      << broken.lines[0];
  EXPECT_EQ(Said(), Lines{});
}

// An edit while a song plays on the old device: the next card plays where the file
// now says, and the old device is given up.
TEST(Lines, AnEditWhileASongPlaysIsTakenUpByTheNextCard) {
  HomeConfig home;
  home.Write(std::string(kHomeCommon) + kOnOne);
  Said();
  Card old = Start(true);
  EXPECT_EQ(old.lines, Lines{});
  for (int i = 0; i < 2000 && home.Size("one.raw") < 44100 * 8; ++i)
    std::this_thread::sleep_for(1ms);
  ASSERT_GE(home.Size("one.raw"), 44100u * 8);
  home.Write(std::string(kHomeCommon) + kOnTwo);
  // As card resolution does: the sounding player is reset, then the next card starts.
  audio::Reset(*old.player);
  Card next = Start(true);
  EXPECT_EQ(next.lines, Lines{});
  std::uintmax_t one = home.Size("one.raw");
  for (int i = 0; i < 2000 && home.Size("two.raw") < 44100 * 8; ++i)
    std::this_thread::sleep_for(1ms);
  EXPECT_GE(home.Size("two.raw"), 44100u * 8);
  EXPECT_EQ(home.Size("one.raw"), one) << "the old device still plays";
  audio::Close(*next.player);
  audio::Close(*old.player);
  EXPECT_TRUE(audio::AwaitThreads(0, 10s));
  EXPECT_EQ(audio::Handles(), 0);
  EXPECT_EQ(Said(), Lines{});
}

// Cards in a burst, the file edited before each, twice in a row the same: each
// card plays where the file said when it came, and nothing is left behind. (The
// sink takes samples as fast as they come: the songs are short.)
TEST(Lines, EditsBetweenCardsInABurst) {
  HomeConfig home;
  Said();
  std::vector<Card> cards;
  for (int i = 0; i < 12; ++i) {
    home.Write(std::string(kHomeCommon) + ((i / 2) % 2 ? kOnOne : kOnTwo));  // the last: one
    if (!cards.empty()) audio::Reset(*cards.back().player);
    cards.push_back(Start());
    EXPECT_EQ(cards.back().lines, Lines{}) << i;
  }
  // The last card holds the device now; the one before has given it up.
  home.Remove("two.raw");
  for (int i = 0; i < 1000 && audio::IsPlaying(*cards.back().player); ++i)
    std::this_thread::sleep_for(5ms);
  EXPECT_FALSE(audio::IsPlaying(*cards.back().player));
  EXPECT_GT(home.Size("one.raw"), 0u);
  EXPECT_EQ(home.Size("two.raw"), 0u);
  for (Card& c : cards) audio::Close(*c.player);
  EXPECT_TRUE(audio::AwaitThreads(0, 10s));
  EXPECT_EQ(audio::Handles(), 0);
  EXPECT_EQ(Said(), Lines{});
}

}  // namespace

// libasound's shared device keeps the text of a group it could not find: its leak,
// not ours.
extern "C" const char* __lsan_default_suppressions() {
  return "leak:snd_config_get_ascii\n";
}

int main(int argc, char** argv) {
  testing::InitGoogleTest(&argc, argv);
  audio::SetNoteSink(Note);
  audio::SetWriteObserver(Observe);
  return testsupport::AfterAudioTests(RUN_ALL_TESTS());
}
