#include <gtest/gtest.h>

#include "jukelet/variant.h"
#include "tests/jukelet/run_program.h"
#include "tests/support/capture.h"
#include "tests/support/events.h"
#include "tests/support/play_recorder.h"

#include <signal.h>
#include <algorithm>

namespace {

TEST(KeyMap, HoldsTheDigitsAndEnterOnly) {
  std::map<std::uint16_t, std::string_view> want = {
      {KEY_1, "1"}, {KEY_2, "2"}, {KEY_3, "3"}, {KEY_4, "4"}, {KEY_5, "5"},        {KEY_6, "6"},
      {KEY_7, "7"}, {KEY_8, "8"}, {KEY_9, "9"}, {KEY_0, "0"}, {KEY_ENTER, "ENTER"}};
  EXPECT_EQ(KeyMap, want);
}

TEST(Batch, EndsAtTheFirstRecordWithZeroSeconds) {
  input::Event raw[input::BatchRecords] = {};
  raw[0] = Rec(EV_KEY, KEY_1, 1);
  raw[1] = Rec(EV_KEY, KEY_2, 1);
  raw[3] = Rec(EV_KEY, KEY_3, 1);  // behind a zero record: never seen
  EXPECT_EQ(input::BatchLength(raw, input::BatchRecords), 2u);
  EXPECT_EQ(input::BatchLength(raw, 1), 1u);
  raw[0].input_event_sec = 0;
  EXPECT_EQ(input::BatchLength(raw, input::BatchRecords), 0u);
}

struct Keys {
  const char* name;
  std::vector<input::Event> records;
  std::size_t completions;
  std::vector<std::string> learned;
  std::string pending;
};

void PrintTo(const Keys& c, std::ostream* os) {
  *os << c.name;
}

class BoardKeysTest : public testing::TestWithParam<Keys> {};

// With an empty catalogue every completed ID but the empty one is learned, so
// the learned cards show which IDs were resolved.
TEST_P(BoardKeysTest, Resolves) {
  const Keys& c = GetParam();
  Loaded l = LoadCatalogue("{}");
  Jukelet& box = *l.box;
  Capture out(1), err(2);
  // Records go in batches of at most 16, as one read delivers them.
  for (std::size_t at = 0; at < c.records.size(); at += input::BatchRecords)
    HandleBatch(box, c.records.data() + at, std::min(input::BatchRecords, c.records.size() - at));
  std::vector<std::string> learned;
  for (const auto& card : box.Playlist) learned.push_back(card->ID);
  EXPECT_EQ(learned, c.learned);
  EXPECT_EQ(box.CurrentID, c.pending);
  std::string want;
  for (std::size_t i = 0; i < c.completions; ++i) want += "[]\n<nil>\n";
  EXPECT_EQ(out.Text(), want);
}

INSTANTIATE_TEST_SUITE_P(
    Reader, BoardKeysTest,
    testing::Values(
        Keys{"TenDigits", Typed("1234567890"), 1, {"1234567890"}, ""},
        Keys{"TenDigitsAndEnter", Typed("1234567890\n"), 2, {"1234567890"}, ""},
        Keys{"EnterAlone", Typed("\n"), 1, {}, ""},
        Keys{"NineDigitsAndEnter", Typed("123456789\n"), 1, {"123456789"}, ""},
        Keys{"ThreeDigitsAndEnter", Typed("007\n"), 1, {"007"}, ""},
        Keys{"FifteenDigits", Typed("123456789012345"), 1, {"1234567890"}, "12345"},
        Keys{"TwoCards", Typed("11111111112222222222"), 2, {"1111111111", "2222222222"}, ""},
        Keys{"CompletionMidBatch",
             {Rec(EV_KEY, KEY_1, 1), Rec(EV_KEY, KEY_2, 1), Rec(EV_KEY, KEY_ENTER, 1),
              Rec(EV_KEY, KEY_3, 1)},
             1,
             {"12"},
             "3"},
        Keys{"RepeatsAndReleasesDoNotCount",
             {Rec(EV_KEY, KEY_4, 1), Rec(EV_KEY, KEY_4, 2), Rec(EV_KEY, KEY_4, 2),
              Rec(EV_KEY, KEY_4, 0), Rec(EV_KEY, KEY_ENTER, 0), Rec(EV_KEY, KEY_ENTER, 2)},
             0,
             {},
             "4"},
        Keys{
            "UnmappedAndKeypadKeysAreSkipped",
            {Rec(EV_KEY, KEY_5, 1), Rec(EV_KEY, KEY_A, 1), Rec(EV_KEY, KEY_KP1, 1),
             Rec(EV_KEY, KEY_KPENTER, 1), Rec(EV_KEY, KEY_LEFTSHIFT, 1), Rec(EV_KEY, KEY_MINUS, 1)},
            0,
            {},
            "5"},
        Keys{"TheTypeIsNotExamined",
             {Rec(EV_LED, LED_SCROLLL, 1), Rec(EV_MSC, MSC_SCAN, 1), Rec(EV_SYN, SYN_REPORT, 1),
              Rec(EV_REL, REL_X, 1), Rec(EV_ABS, 28, 1)},
             1,
             {"13"},
             ""},
        Keys{"ValuesOtherThanOneDoNotCount",
             {Rec(EV_KEY, KEY_1, -1), Rec(EV_KEY, KEY_1, 3), Rec(EV_KEY, KEY_1, 65537)},
             0,
             {},
             ""}),
    [](const auto& param) { return std::string(param.param.name); });

TEST(Reader, ListedCardsAndTheEmptyID) {
  Loaded l = LoadCatalogue(R"({"playlist":[{"id":"1234567890","file":"a.mp3"}]})");
  Jukelet& box = *l.box;
  PlayedIDs.clear();
  Capture out(1), err(2);
  auto records = Typed("1234567890\n");
  HandleBatch(box, records.data(), 16);
  HandleBatch(box, records.data() + 16, records.size() - 16);
  std::string card = CardAddress(box.Playlist[0].get());
  // The empty ID after the card is not learned: the card stays current.
  EXPECT_EQ(out.Text(), "[]\n&{{1234567890} a.mp3}\n[]\n&{{1234567890} a.mp3}\n");
  EXPECT_EQ(err.Text(), "");
  EXPECT_EQ(box.Playlist.size(), 1u);
  EXPECT_EQ(PlayedIDs, std::vector<std::string>{"1234567890"});
}

TEST(Reader, OpenFailuresAreFatal) {
  // /dev/null opens but answers no input-event query.
  input::Opened o = input::Open("/dev/null");
  EXPECT_EQ(o.error, "inappropriate ioctl for device");
  o = input::Open("/nonexistent/event0");
  EXPECT_EQ(o.error, "open /nonexistent/event0: no such file or directory");
}

}  // namespace

namespace {

// Runs the reader loop on a handle whose every read fails, in a child process
// (the loop never returns), and collects the log for about a second.
TEST(Reader, FailedReadsAreLoggedAtAPace) {
  int logPipe[2];
  ASSERT_EQ(pipe(logPipe), 0);
  pid_t pid = fork();
  if (pid == 0) {
    dup2(logPipe[1], 2);
    Loaded l = LoadCatalogue(R"({"devicename":"r"})");
    l.box->DevicePath = "/";
    l.box->Device = {"/", "r", open("/", O_RDONLY | O_DIRECTORY)};  // read: EISDIR
    l.box->CurrentID = "123";
    ReaderLoop(*l.box);
    _exit(0);
  }
  close(logPipe[1]);
  usleep(1300000);
  kill(pid, SIGKILL);
  waitpid(pid, nullptr, 0);
  std::string log = Messages(Drain(logPipe[0]));
  // 10, 20, 40, ... ms between attempts: a handful of lines, not thousands.
  std::size_t lines = static_cast<std::size_t>(std::count(log.begin(), log.end(), '\n'));
  EXPECT_GE(lines, 3u);
  EXPECT_LE(lines, 12u);
  EXPECT_EQ(log.substr(0, log.find('\n') + 1), "read /: is a directory\n");
}

}  // namespace
