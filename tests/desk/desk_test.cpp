// The desktop program's cards beside its own rules (its completion and
// unlisted-ID rules are in the reader's key table, beside the board's).
#include <gtest/gtest.h>

#include "desk/desk.h"
#include "jukelet/internal.h"
#include "tests/support/capture.h"
#include "tests/support/events.h"
#include "tests/support/play_recorder.h"

using namespace jukelet;
using namespace testsupport;

namespace {

TEST(Desk, CardsActAsOnTheBoard) {
  Loaded l = LoadCatalogue(
      R"({"playlist":[{"id":"1","file":"a.mp3"}],"controlcards":[{"id":"2","function":"vol-"}]})");
  Jukelet& box = *l.box;
  PlayedIDs.clear();
  Capture out(1), err(2);
  auto records = Typed("1\n2\n3\n");
  HandleBatch(box, Recording(Desk), records.data(), 16);
  HandleBatch(box, Recording(Desk), records.data() + 16, records.size() - 16);
  std::string list = CardList(box.ControlCards);
  EXPECT_EQ(out.Text(), list + "\n&{{1} a.mp3}\n" + list + "\nvol-\n&{{1} a.mp3}\n" + list +
                            "\n&{{1} a.mp3}\n");
  EXPECT_EQ(Messages(err.Text()), "Card not found: 3\n");
  EXPECT_EQ(box.Volume, 0.8);
  EXPECT_EQ(PlayedIDs, std::vector<std::string>{"1"});
}

}  // namespace
