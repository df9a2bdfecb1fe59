// Card resolution and the real playback tasks under the board's timing: decoder
// creation slowed to about 300 ms (a slow SD card), and a sound device paced to
// real time (ALSA's file plugin; the writers' observer sleeps a period per write)
// or one that stops taking samples (the file plugin writing into a pipe that
// nobody reads). Everything the writers hand to the device is recorded, and what
// was heard is matched, sample for sample, against the cards' decoded files.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <future>
#include <mutex>
#include <random>
#include <thread>

#include "audio/probe.h"
#include "jukelet/jukelet.h"
#include "tests/jukelet/forever.h"
#include "tests/support/audio.h"
#include "tests/support/capture.h"
#include "tests/support/mp3.h"
#include "tests/support/process.h"
#include "tests/support/timing.h"

using namespace jukelet;
using namespace testsupport;

namespace {

using namespace std::chrono_literals;

constexpr double kVolume = 0.6;
const char* const kFiles[] = {"j128-44.mp3", "m64-44.mp3", "vbr-44.mp3", "s320-44.mp3"};

testsupport::AlsaConfig* config;

// Every period the writers handed to the device, in order.
std::mutex recordMu;
std::vector<float> recorded;

void Record(const float* samples, std::size_t count) {
  std::lock_guard l(recordMu);
  recorded.insert(recorded.end(), samples, samples + count);
}

std::vector<float> Recorded() {
  std::lock_guard l(recordMu);
  return recorded;
}

[[maybe_unused]] std::size_t RecordedFrames() {
  std::lock_guard l(recordMu);
  return recorded.size() / 2;
}

std::string Fixture(const char* name) {
  return std::string(MP3_FIXTURES) + "/" + name;
}

// Each card's file as the mixer scales it, decoded before its reads are slowed.
struct Song {
  std::vector<float> frames;  // interleaved stereo
  std::size_t first = 0;      // the first frame that is not silent
  std::size_t Frames() const { return frames.size() / 2; }
};
std::vector<Song>& Songs() {
  static std::vector<Song> songs;
  return songs;
}

void LoadSongs() {
  for (const char* f : kFiles) {
    testsupport::FileSource src(Fixture(f));
    mp3::Created c = mp3::Create(src.Source(), f);
    ASSERT_TRUE(c.decoder) << f << ": " << c.error;
    Song s;
    for (std::int16_t x : testsupport::DecodeS16(*c.decoder))
      s.frames.push_back(static_cast<float>(x) / 32768.0f * static_cast<float>(kVolume));
    while (s.first < s.Frames() && s.frames[2 * s.first] == 0 && s.frames[2 * s.first + 1] == 0)
      ++s.first;
    Songs().push_back(std::move(s));
    testsupport::SlowFile(Fixture(f), 150ms);  // two reads from the start: about 300 ms
  }
}

// One stretch of sound: a card's file from its beginning up to where it was cut.
struct Heard {
  int song;
  std::size_t end;  // frames of the file heard
  bool Whole() const { return end == Songs()[static_cast<std::size_t>(song)].Frames(); }
};

// Splits what was recorded into stretches, each some file from its first sound on
// at the box volume. Fails on anything else: two players sounding at once, a song
// that did not start at its beginning, a jump.
std::vector<Heard> WhatWasHeard(const std::vector<float>& rec) {
  std::vector<Heard> heard;
  const std::size_t n = rec.size() / 2;
  auto same = [&](std::size_t at, const Song& s, std::size_t d) {
    return rec[2 * at] == s.frames[2 * d] && rec[2 * at + 1] == s.frames[2 * d + 1];
  };
  std::size_t at = 0;
  while (at < n) {
    if (rec[2 * at] == 0 && rec[2 * at + 1] == 0) {
      ++at;
      continue;
    }
    int found = -1;
    for (std::size_t k = 0; k < Songs().size(); ++k) {
      const Song& s = Songs()[k];
      if (s.first < s.Frames() && at + 8 <= n) {
        bool all = true;
        for (std::size_t j = 0; j < 8 && all; ++j) all = same(at + j, s, s.first + j);
        if (all) found = static_cast<int>(k);
      }
    }
    if (found < 0) {
      ADD_FAILURE() << "recorded frame " << at << " (" << rec[2 * at] << ", " << rec[2 * at + 1]
                    << ") begins no card's file: players sounding at once, or a cut-in start";
      return heard;
    }
    const Song& s = Songs()[static_cast<std::size_t>(found)];
    std::size_t d = s.first;
    while (at < n && d < s.Frames() && same(at, s, d)) ++at, ++d;
    heard.push_back({found, d});
  }
  return heard;
}

std::string Describe(const std::vector<Heard>& heard) {
  std::string s;
  for (const Heard& h : heard)
    s += std::string(kFiles[h.song]) + " to frame " + std::to_string(h.end) + "; ";
  return s;
}

std::vector<std::string> CardFiles() {
  std::vector<std::string> files;
  for (const char* f : kFiles) files.push_back(Fixture(f));
  return files;
}

struct Box {
  Jukelet* box;
  // Card i + 1 plays files[i].
  explicit Box(const std::vector<std::string>& files = CardFiles()) {
    std::string list;
    for (std::size_t i = 0; i < files.size(); ++i) {
      if (i) list += ",";
      list += R"({"id":")" + std::to_string(i + 1) + R"(","file":")" + files[i] + "\"}";
    }
    box = &Forever(LoadCatalogue(R"({"volume":0.6,"playlist":[)" + list + "]}").box);
  }
  // Resolves the ID as the reader loop does; fails, rather than hangs, if
  // resolution does not return.
  void Card(int song) {
    auto done = std::async(std::launch::async, [&] {
      box->CurrentID = std::to_string(song + 1);
      EXPECT_EQ(GetCurrentCard(*box, Board), "");
      box->CurrentID.clear();
    });
    ASSERT_EQ(done.wait_for(30s), std::future_status::ready) << "GetCurrentCard did not return";
  }
  // Waits until the last card's task has stored its player (the one before was
  // before), that player has played out and the device has been given up; for up
  // to a minute.
  void AwaitPlayedOut(const std::shared_ptr<audio::Player>& before) {
    for (int i = 0; i < 6000; ++i) {
      std::shared_ptr<audio::Player> p = Load(*box, &Jukelet::Player);
      if (p && p != before && !audio::IsPlaying(*p)) {
        EXPECT_TRUE(audio::AwaitThreads(0, 10s));
        return;
      }
      std::this_thread::sleep_for(10ms);
    }
    ADD_FAILURE() << "the last card did not play out within a minute";
  }
};

// The threads and descriptors of the process once the tasks have ended.
[[maybe_unused]] void ExpectNothingLeft(int threads, int fds) {
  EXPECT_TRUE(audio::AwaitThreads(0, 10s));
  for (int i = 0; i < 1000 && (testsupport::Threads() > threads || testsupport::Fds() > fds); ++i)
    std::this_thread::sleep_for(10ms);
  EXPECT_EQ(testsupport::Threads(), threads);
  EXPECT_EQ(testsupport::Fds(), fds);
}

// Resolution's status lines: the control-card list, empty in this catalogue.
[[maybe_unused]] int StatusLines(const std::string& out) {
  int n = 0;
  for (std::size_t at = 0; (at = out.find("[]\n", at)) != std::string::npos; ++at) ++n;
  return n;
}

class Timing : public testing::Test {
 protected:
  void SetUp() override {
    // A sanitizer starts a thread of its own with the first thread: before any count.
    std::thread([] {}).join();
    if (Songs().empty()) LoadSongs();
    std::lock_guard l(recordMu);
    recorded.clear();
  }
};

#ifndef STOPPED_DEVICE

struct Case {
  const char* name;
  std::vector<std::pair<int, int>> cards;  // song, then the milliseconds to the next card
};

std::vector<Case> Cases() {
  std::mt19937 random(3);
  Case burst{"burst of 100 cards, 10 to 90 ms apart", {}};
  for (int i = 0; i < 100; ++i)
    burst.cards.push_back({static_cast<int>(random() % 4), 10 + static_cast<int>(random() % 81)});
  return {
      burst,
      {"the same card twice within its decoder's creation", {{2, 100}, {2, 0}}},
      {"two cards 5 ms apart", {{0, 5}, {3, 0}}},
      {"a card while the one before starts sounding", {{1, 400}, {0, 0}}},
  };
}

// Whatever the timing, every card's status lines are written and only the last
// card is heard after it: from its beginning to its end, alone. Before it, every
// stretch of sound was one card's file from its beginning.
TEST_F(Timing, NewestCardWinsUnderTheBoardsTiming) {
  for (const Case& c : Cases()) {
    SCOPED_TRACE(c.name);
    {
      std::lock_guard l(recordMu);
      recorded.clear();
    }
    int threads = testsupport::Threads(), fds = testsupport::Fds();
    Box b;
    std::string out;
    {
      Capture capture(1);
      std::shared_ptr<audio::Player> before;
      for (auto [song, gap] : c.cards) {
        before = Load(*b.box, &Jukelet::Player);
        b.Card(song);
        std::this_thread::sleep_for(std::chrono::milliseconds(gap));
      }
      b.AwaitPlayedOut(before);
      out = capture.Text();
    }
    EXPECT_EQ(StatusLines(out), static_cast<int>(c.cards.size()));
    std::vector<Heard> heard = WhatWasHeard(Recorded());
    ASSERT_FALSE(heard.empty());
    EXPECT_EQ(heard.back().song, c.cards.back().first) << Describe(heard);
    EXPECT_TRUE(heard.back().Whole()) << Describe(heard);
    if (c.cards.size() == 2 && c.cards[0].second < 300) {
      // Superseded while its decoder was being created: the first task never sounds.
      EXPECT_EQ(heard.size(), 1u) << Describe(heard);
    }
    ExpectNothingLeft(threads, fds);
    EXPECT_LE(audio::PeakHandles(), 1);
  }
}

// Reset and close of the sounding player from several threads at once, beside
// resolution: every call returns, and the device is given up afterwards.
TEST_F(Timing, ResetAndCloseFromManyThreads) {
  int threads = testsupport::Threads(), fds = testsupport::Fds();
  Box b;
  b.Card(1);
  std::shared_ptr<audio::Player> p;
  for (int i = 0; i < 1000 && !(p = Load(*b.box, &Jukelet::Player)); ++i)
    std::this_thread::sleep_for(10ms);
  ASSERT_TRUE(p);
  // The task stores its player before it starts it.
  bool playing = false;
  for (int i = 0; i < 1000 && !(playing = audio::IsPlaying(*p)); ++i)
    std::this_thread::sleep_for(10ms);
  ASSERT_TRUE(playing);
  std::vector<std::thread> ts;
  for (int t = 0; t < 6; ++t) {
    ts.emplace_back([&, t] {
      for (int i = 0; i < 100; ++i) {
        switch ((t + i) % 4) {
          case 0:
            audio::Reset(*p);
            break;
          case 1:
            audio::Volume(*p);
            break;
          case 2:
            audio::IsPlaying(*p);
            break;
          case 3:
            if (i > 80) audio::Close(*p);
            break;
        }
      }
    });
  }
  b.Card(1);  // the same card again, while all that goes on
  for (auto& t : ts) t.join();
  b.AwaitPlayedOut(p);
  std::vector<Heard> heard = WhatWasHeard(Recorded());
  ASSERT_FALSE(heard.empty());
  EXPECT_EQ(heard.back().song, 1);
  EXPECT_TRUE(heard.back().Whole()) << Describe(heard);
  p.reset();
  ExpectNothingLeft(threads, fds);
}

// A card on a large file that reads like an SD card: the decoder's creation reads
// the whole file. A newer card ends that creation within one read, without a log
// line for it, and only the newer card is heard.
TEST_F(Timing, NewerCardEndsCreationWithinOneRead) {
  const std::string big = config->dir + "/big.mp3";
  {
    const std::string one = testsupport::ReadFile(Fixture(kFiles[1]));
    std::ofstream out(big, std::ios::binary);
    for (std::size_t size = 0; size < (4u << 20); size += one.size()) out << one;
  }
  testsupport::SlowEveryRead(big, 20ms);  // 64 reads of 64 kB: about 1.3 s to create
  Capture err(2);
  int threads = testsupport::Threads(), fds = testsupport::Fds();
  Box b({big, Fixture(kFiles[0])});
  std::shared_ptr<audio::Player> before = Load(*b.box, &Jukelet::Player);
  b.Card(0);
  for (int i = 0; i < 1000 && testsupport::Reads(big) < 3; ++i) std::this_thread::sleep_for(1ms);
  ASSERT_GE(testsupport::Reads(big), 3);
  b.Card(1);
  const int atNewer = testsupport::Reads(big);
  b.AwaitPlayedOut(before);
  // The one read that had passed its look at the count just before the card came.
  EXPECT_LE(testsupport::Reads(big) - atNewer, 1);
  EXPECT_LT(testsupport::Reads(big), 20);
  EXPECT_EQ(Messages(err.Text()), "");
  std::vector<Heard> heard = WhatWasHeard(Recorded());
  ASSERT_EQ(heard.size(), 1u) << Describe(heard);
  EXPECT_EQ(heard[0].song, 0);
  EXPECT_TRUE(heard[0].Whole()) << Describe(heard);
  ExpectNothingLeft(threads, fds);
}

#else

int fifo = -1;

// Waits until n log lines have been written, for up to ten seconds.
bool AwaitLines(const Capture& err, std::size_t n) {
  for (int i = 0; i < 1000; ++i) {
    std::string t = err.Text();
    if (static_cast<std::size_t>(std::count(t.begin(), t.end(), '\n')) >= n) return true;
    std::this_thread::sleep_for(10ms);
  }
  return false;
}

// Reads the pipe from now on: the device takes samples again.
void Drain(std::atomic<bool>& stop) {
  int fd = open((config->dir + "/stuck").c_str(), O_RDONLY | O_NONBLOCK);
  std::vector<char> buf(65536);
  while (!stop) {
    if (read(fd, buf.data(), buf.size()) <= 0) std::this_thread::sleep_for(1ms);
  }
  close(fd);
}

// The device stops taking samples under the first card. Every next card is
// resolved at once; the device task stuck in it is left behind with one log line,
// said by itself, and the newest card waits for the device; once it takes samples
// again the newest card is heard to its end.
TEST_F(Timing, CardsAfterTheDeviceStopped) {
  Box b;
  Capture err(2);
  b.Card(0);
  // Once the pipe is full (64 kB) the writer blocks for good.
  for (int i = 0; i < 1000 && RecordedFrames() < 8192; ++i) std::this_thread::sleep_for(10ms);
  ASSERT_GE(RecordedFrames(), 8192u);
  b.Card(1);
  b.Card(1);  // the same card again at once
  ASSERT_TRUE(AwaitLines(err, 1));
  b.Card(2);
  // Once the third card is counted no older task stores its player: a newer player
  // than this one is the third card's.
  std::shared_ptr<audio::Player> before = Load(*b.box, &Jukelet::Player);
  // Whether the device taken over for the second card stops too depends on how far
  // that card got before the third came (it may have given the device up unused).
  AwaitLines(err, 2);
  std::atomic<bool> stop{false};
  std::thread drain(Drain, std::ref(stop));
  b.AwaitPlayedOut(before);
  std::vector<Heard> heard = WhatWasHeard(Recorded());
  ASSERT_FALSE(heard.empty());
  EXPECT_EQ(heard.back().song, 2) << Describe(heard);
  EXPECT_TRUE(heard.back().Whole()) << Describe(heard);
  // The stopped device is said once; a card while it hangs says that no other
  // device takes the samples, and waits for it.
  std::string logs = Messages(err.Text());
  int stopped = 0;
  for (std::size_t at = 0, end; at < logs.size(); at = end + 1) {
    end = logs.find('\n', at);
    std::string l = logs.substr(at, end - at);
    if (l == "audio: sound device default stopped taking samples") {
      ++stopped;
    } else {
      EXPECT_EQ(l.rfind("audio: no sound device takes the samples; default: ", 0), 0u) << logs;
    }
  }
  EXPECT_EQ(stopped, 1) << logs;
  EXPECT_TRUE(audio::AwaitThreads(0, 10s));  // the stuck writers got their samples out
  stop = true;
  drain.join();
}

#endif

}  // namespace

int main(int argc, char** argv) {
  testing::InitGoogleTest(&argc, argv);
#ifdef STOPPED_DEVICE
  testsupport::AlsaConfig c(
      "pcm.default { type file slave.pcm \"sink\" file \"@DIR@/stuck\" format \"raw\" }\n"
      "pcm.sink { type null }\n");
  mkfifo((c.dir + "/stuck").c_str(), 0600);
  fifo = open((c.dir + "/stuck").c_str(), O_RDWR);  // a reader that never reads
  audio::SetWriteObserver(Record);
#else
  testsupport::AlsaConfig c(
      "pcm.default { type file slave.pcm \"sink\" file \"@DIR@/out.raw\" format \"raw\" }\n"
      "pcm.sink { type null }\n");
  testsupport::PaceThen(Record);
  audio::SetWriteObserver(testsupport::Pace);
#endif
  config = &c;
  jukelet::LogAudioNotes();  // as start-up does: the stopped device is said at once
  return RUN_ALL_TESTS();
}
