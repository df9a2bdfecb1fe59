/*
 * Feeds key events to the reader code and checks which card IDs come out, for the board and the
 * desktop variant alike. A table of event lists goes through HandleBatch, and the digits still
 * pending, the captured output, the playlist and PlayedIDs are compared with the expected IDs.
 * PlayedIDs is shared between tests, so each one that looks at it clears it first. The last test
 * runs the endless ReaderLoop in a forked child and judges it by its log alone.
 */
#include <gtest/gtest.h>

#include "desk/desk.h"
#include "jukelet/internal.h"
#include "tests/jukelet/run_program.h"
#include "tests/support/capture.h"
#include "tests/support/events.h"
#include "tests/support/play_recorder.h"

#include <signal.h>
#include <algorithm>

using namespace jukelet;
using namespace testsupport;

namespace {

TEST(KeyMap, HoldsTheDigitsAndEnterOnly) {
  std::map<std::uint16_t, std::string_view> want = {
      {KEY_1, "1"}, {KEY_2, "2"}, {KEY_3, "3"}, {KEY_4, "4"}, {KEY_5, "5"},        {KEY_6, "6"},
      {KEY_7, "7"}, {KEY_8, "8"}, {KEY_9, "9"}, {KEY_0, "0"}, {KEY_ENTER, "ENTER"}};
  EXPECT_EQ(KeyMap, want);
}

// A program column: the same keys on the board and on the desktop.
struct Keys {
  const char* name;
  bool board;
  std::vector<input::Event> records;
  // An Enter with no digits before it completes an ID too, listed here as an empty string.
  std::vector<std::string> resolved;  // the completed IDs, in order
  std::string pending;
};

void PrintTo(const Keys& c, std::ostream* os) {
  *os << c.name << (c.board ? "_board" : "_desk");
}

class KeysTest : public testing::TestWithParam<Keys> {};

// With an empty catalogue every completed ID is unlisted: the board learns it
// (all but the empty one) and plays it when it comes again, the desktop reports it.
TEST_P(KeysTest, Resolves) {
  const Keys& c = GetParam();
  Loaded l = LoadCatalogue("{}");
  Jukelet& box = *l.box;
  PlayedIDs.clear();
  Capture out(1), err(2);
  const Variant program = Recording(c.board ? Board : Desk);
  // Records go in batches of at most 16, as one read delivers them.
  for (std::size_t at = 0; at < c.records.size(); at += input::BatchRecords)
    HandleBatch(box, program, c.records.data() + at,
                std::min(input::BatchRecords, c.records.size() - at));
  EXPECT_EQ(box.CurrentID, c.pending);
  std::string text = out.Text();
  // Each resolution starts with the (empty) control-card list line.
  std::size_t lists = 0;
  // Stepping by 3, the length of the marker, moves past the match just found: two such lines in a
  // row are found at 0 and 3 and count as two.
  for (std::size_t at = 0; (at = text.find("[]\n", at)) != std::string::npos; at += 3) ++lists;
  EXPECT_EQ(lists, c.resolved.size()) << text;
  std::vector<std::string> learned, played;
  std::string reported;
  for (const std::string& id : c.resolved) {
    reported += "Card not found: " + id + "\n";
    if (id.empty()) continue;
    // For the IDs 55 and 55 this puts one entry in learned and one in played, since the first
    // sighting adds the card and only a later one plays it.
    bool known = std::find(learned.begin(), learned.end(), id) != learned.end();
    (known ? played : learned).push_back(id);
  }
  std::vector<std::string> got;
  for (const auto& card : box.Playlist) got.push_back(card->ID);
  if (c.board) {
    EXPECT_EQ(got, learned);
    EXPECT_EQ(PlayedIDs, played);
  } else {
    EXPECT_EQ(Messages(err.Text()), reported);
    EXPECT_TRUE(got.empty());
  }
}

// Turns each row into a board case and a desktop case on the same events. The board completes an
// ID at the tenth digit or at Enter, the desktop at Enter alone: fifteen digits leave 12345
// pending on the board after one ID, but all fifteen on the desktop.
std::vector<Keys> KeysCases() {
  struct Row {
    const char* name;
    std::vector<input::Event> records;
    std::vector<std::string> boardResolved;
    std::string boardPending;
    std::vector<std::string> deskResolved;
    std::string deskPending;
  };
  // TheTypeIsNotExamined works because codes of other event types coincide with key codes:
  // LED_SCROLLL is 2 like KEY_1, MSC_SCAN is 4 like KEY_3, and 28 is KEY_ENTER, which gives 13.
  // SYN_REPORT and REL_X are 0, which KeyMap lacks.
  const Row rows[] = {
      {"TenDigits", Typed("1234567890"), {"1234567890"}, "", {}, "1234567890"},
      {"TenDigitsAndEnter", Typed("1234567890\n"), {"1234567890", ""}, "", {"1234567890"}, ""},
      {"EnterAlone", Typed("\n"), {""}, "", {""}, ""},
      {"NineDigitsAndEnter", Typed("123456789\n"), {"123456789"}, "", {"123456789"}, ""},
      {"ThreeDigitsAndEnter", Typed("007\n"), {"007"}, "", {"007"}, ""},
      {"FifteenDigits", Typed("123456789012345"), {"1234567890"}, "12345", {}, "123456789012345"},
      {"FifteenDigitsAndEnter",
       Typed("123456789012345\n"),
       {"1234567890", "12345"},
       "",
       {"123456789012345"},
       ""},
      {"TwoCards",
       Typed("11111111112222222222"),
       {"1111111111", "2222222222"},
       "",
       {},
       "11111111112222222222"},
      {"UnlistedTwice", Typed("55\n55\n"), {"55", "55"}, "", {"55", "55"}, ""},
      {"CompletionMidBatch",
       {Rec(EV_KEY, KEY_1, 1), Rec(EV_KEY, KEY_2, 1), Rec(EV_KEY, KEY_ENTER, 1),
        Rec(EV_KEY, KEY_3, 1)},
       {"12"},
       "3",
       {"12"},
       "3"},
      {"RepeatsAndReleasesDoNotCount",
       {Rec(EV_KEY, KEY_4, 1), Rec(EV_KEY, KEY_4, 2), Rec(EV_KEY, KEY_4, 2), Rec(EV_KEY, KEY_4, 0),
        Rec(EV_KEY, KEY_ENTER, 0), Rec(EV_KEY, KEY_ENTER, 2)},
       {},
       "4",
       {},
       "4"},
      {"UnmappedAndKeypadKeysAreSkipped",
       {Rec(EV_KEY, KEY_5, 1), Rec(EV_KEY, KEY_A, 1), Rec(EV_KEY, KEY_KP1, 1),
        Rec(EV_KEY, KEY_KPENTER, 1), Rec(EV_KEY, KEY_LEFTSHIFT, 1), Rec(EV_KEY, KEY_MINUS, 1)},
       {},
       "5",
       {},
       "5"},
      {"TheTypeIsNotExamined",
       {Rec(EV_LED, LED_SCROLLL, 1), Rec(EV_MSC, MSC_SCAN, 1), Rec(EV_SYN, SYN_REPORT, 1),
        Rec(EV_REL, REL_X, 1), Rec(EV_ABS, 28, 1)},
       {"13"},
       "",
       {"13"},
       ""},
      {"ValuesOtherThanOneDoNotCount",
       {Rec(EV_KEY, KEY_1, -1), Rec(EV_KEY, KEY_1, 3), Rec(EV_KEY, KEY_1, 65537)},
       {},
       "",
       {},
       ""},
  };
  std::vector<Keys> cases;
  for (const Row& r : rows) {
    cases.push_back({r.name, true, r.records, r.boardResolved, r.boardPending});
    cases.push_back({r.name, false, r.records, r.deskResolved, r.deskPending});
  }
  return cases;
}

INSTANTIATE_TEST_SUITE_P(Reader, KeysTest, testing::ValuesIn(KeysCases()), [](const auto& param) {
  return std::string(param.param.name) + (param.param.board ? "_board" : "_desk");
});

TEST(Reader, ListedCardsAndTheEmptyID) {
  Loaded l = LoadCatalogue(R"({"playlist":[{"id":"1234567890","file":"a.mp3"}]})");
  Jukelet& box = *l.box;
  PlayedIDs.clear();
  Capture out(1), err(2);
  auto records = Typed("1234567890\n");
  // Splits the records at 16, so Typed has to yield at least that many: the size in the next call
  // is unsigned and would wrap below zero.
  HandleBatch(box, Recording(Board), records.data(), 16);
  HandleBatch(box, Recording(Board), records.data() + 16, records.size() - 16);
  std::string card = CardAddress(box.Playlist[0].get());
  // The empty ID after the card is not learned: the card stays current.
  EXPECT_EQ(out.Text(), "[]\n&{{1234567890} a.mp3}\n[]\n&{{1234567890} a.mp3}\n");
  EXPECT_EQ(err.Text(), "");
  EXPECT_EQ(box.Playlist.size(), 1u);
  EXPECT_EQ(PlayedIDs, std::vector<std::string>{"1234567890"});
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
    l.box->Device = {"/", "r", base::Fd(open("/", O_RDONLY | O_DIRECTORY))};  // read: EISDIR
    l.box->CurrentID = "123";
    ReaderLoop(*l.box, Recording(Board));
    // Keeps the child from running on into the rest of the test program should the loop ever
    // return.
    _exit(0);
  }
  // The parent must give up its write end, or Drain would wait forever for the end of the pipe.
  close(logPipe[1]);
  usleep(1300000);
  // The child holds the other write end, so it has to die before Drain can finish; lines already
  // written stay in the pipe.
  kill(pid, SIGKILL);
  waitpid(pid, nullptr, 0);
  std::string log = Messages(Drain(logPipe[0]));
  // 10, 20, 40, ... ms between attempts: a handful of lines, not thousands.
  std::size_t lines = static_cast<std::size_t>(std::count(log.begin(), log.end(), '\n'));
  // With unbroken doubling, attempts start near 0, 10, 30, 70, 150, 310, 630 and 1270 ms, about
  // eight lines in the 1.3 seconds; the bounds leave room for a slow machine.
  EXPECT_GE(lines, 3u);
  EXPECT_LE(lines, 12u);
  EXPECT_EQ(log.substr(0, log.find('\n') + 1), "read /: is a directory\n");
}

}  // namespace
