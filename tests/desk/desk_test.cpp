#include <gtest/gtest.h>

#include "jukelet/variant.h"
#include "tests/support/capture.h"
#include "tests/support/events.h"
#include "tests/support/play_recorder.h"

namespace {

struct Keys {
  const char* name;
  std::string typed;
  std::string log;  // the messages of the log lines
  std::string pending;
};

void PrintTo(const Keys& c, std::ostream* os) {
  *os << c.name;
}

class DeskKeysTest : public testing::TestWithParam<Keys> {};

TEST_P(DeskKeysTest, CompletesAtEnterOnly) {
  const Keys& c = GetParam();
  Loaded l = LoadCatalogue(R"({"playlist":[{"id":"1234567890","file":"a.mp3"}]})");
  Jukelet& box = *l.box;
  PlayedIDs.clear();
  Capture out(1), err(2);
  auto records = Typed(c.typed);
  for (std::size_t at = 0; at < records.size(); at += input::BatchRecords)
    HandleBatch(box, records.data() + at, std::min(input::BatchRecords, records.size() - at));
  EXPECT_EQ(Messages(err.Text()), c.log);
  EXPECT_EQ(box.CurrentID, c.pending);
  EXPECT_EQ(box.Playlist.size(), 1u);  // nothing is learned
}

INSTANTIATE_TEST_SUITE_P(Desk, DeskKeysTest,
                         testing::Values(Keys{"TenDigitsWait", "1234567890", "", "1234567890"},
                                         Keys{"TenDigitsAndEnter", "1234567890\n", "", ""},
                                         Keys{"EnterAlone", "\n", "Card not found: \n", ""},
                                         Keys{"LongIDsAreWhole", "123456789012345\n",
                                              "Card not found: 123456789012345\n", ""},
                                         Keys{"UnlistedTwice", "55\n55\n",
                                              "Card not found: 55\nCard not found: 55\n", ""}),
                         [](const auto& param) { return std::string(param.param.name); });

TEST(Desk, CardsActAsOnTheBoard) {
  Loaded l = LoadCatalogue(
      R"({"playlist":[{"id":"1","file":"a.mp3"}],"controlcards":[{"id":"2","function":"vol-"}]})");
  Jukelet& box = *l.box;
  PlayedIDs.clear();
  Capture out(1), err(2);
  auto records = Typed("1\n2\n3\n");
  HandleBatch(box, records.data(), 16);
  HandleBatch(box, records.data() + 16, records.size() - 16);
  std::string list = CardList(box.ControlCards);
  EXPECT_EQ(out.Text(), list + "\n&{{1} a.mp3}\n" + list + "\nvol-\n&{{1} a.mp3}\n" + list +
                            "\n&{{1} a.mp3}\n");
  EXPECT_EQ(Messages(err.Text()), "Card not found: 3\n");
  EXPECT_EQ(box.Volume, 0.8);
  EXPECT_EQ(PlayedIDs, std::vector<std::string>{"1"});
}

}  // namespace
