/*
 * Presents card IDs to GetCurrentCard and checks what follows: Box builds a jukelet from catalogue
 * JSON, Resolve sets CurrentID, makes the call and hands back the captured standard output. The
 * tests then compare volume, Playlist, CurrentPlayCard and PlayedIDs. The search they pin down
 * goes through the control cards first, then the play cards, and learns an ID found in neither. A
 * box keeps its changes between calls, so the order of Resolve calls within a test matters.
 * PlayedIDs is shared by all the tests, and each gets it empty by starting with Box.
 */
#include <gtest/gtest.h>

#include <regex>

#include "jukelet/internal.h"
#include "tests/support/capture.h"
#include "tests/support/play_recorder.h"

using namespace jukelet;
using namespace testsupport;

namespace {

std::unique_ptr<Jukelet> Box(const std::string& json) {
  Loaded l = LoadCatalogue(json);
  // EXPECT rather than ASSERT, because gtest allows its fatal assertions only in functions that
  // return void.
  EXPECT_TRUE(l.box) << l.error;
  PlayedIDs.clear();
  return std::move(l.box);
}

// Resolves id and returns what went to standard output.
std::string Resolve(Jukelet& box, const std::string& id, std::string* log = nullptr) {
  Capture out(1), err(2);
  box.CurrentID = id;
  EXPECT_EQ(GetCurrentCard(box, Recording(Board)), "");
  EXPECT_EQ(box.CurrentID, id);  // left for the reader loop to clear
  if (log) *log = Messages(err.Text());
  return out.Text();
}

const char* kVolumeCards =
    R"({"controlcards":[{"id":"up","function":"vol+"},{"id":"down","function":"vol-"}]})";

// Compares doubles for exact equality, so the expected values carry the rounding of repeated steps
// of 0.2. Five steps down from 1.0 leave 5.551115123125783e-17, which is still above zero, so a
// sixth goes to -0.19999999999999996 and only the seventh changes nothing. The function name is
// printed even when the volume stays put.
TEST(Resolution, VolumeStepsSumDoublesAndStopAtOrPastABound) {
  auto box = Box(kVolumeCards);
  std::string list = CardList(box->ControlCards);
  const double down[] = {0.8,
                         0.6000000000000001,
                         0.4000000000000001,
                         0.20000000000000007,
                         5.551115123125783e-17,
                         -0.19999999999999996,
                         -0.19999999999999996};
  for (double want : down) {
    EXPECT_EQ(Resolve(*box, "down"), list + "\nvol-\n");
    EXPECT_EQ(box->Volume, want);
  }
  const double up[] = {5.551115123125783e-17,
                       0.20000000000000007,
                       0.4000000000000001,
                       0.6000000000000001,
                       0.8,
                       1.0,
                       1.0};
  for (double want : up) {
    EXPECT_EQ(Resolve(*box, "up"), list + "\nvol+\n");
    EXPECT_EQ(box->Volume, want);
  }
}

// The bound is tested before the step and the result is not clamped: 0.9 goes to about 1.1, and
// 0.05 to about -0.15. The volume is inserted at offset 1, just after the opening brace of the
// catalogue.
TEST(Resolution, OneStepCanPassTheBounds) {
  auto box = Box(std::string(kVolumeCards).insert(1, R"("volume":0.9,)"));
  Resolve(*box, "up");
  EXPECT_GT(box->Volume, 1.0);
  box->Volume = 0.05;
  Resolve(*box, "down");
  EXPECT_LT(box->Volume, 0.0);
}

TEST(Resolution, StatusLineRendersCardAddresses) {
  auto box = Box(R"({"controlcards":[{"id":"a"},{"id":"b"},{"id":"c"}]})");
  // The matches in m point into this string, so it has to be a named variable that outlives them.
  std::string out = Resolve(*box, "x");
  std::smatch m;
  ASSERT_TRUE(std::regex_match(
      out, m,
      std::regex(R"(\[0x([1-9a-f][0-9a-f]*) 0x([1-9a-f][0-9a-f]*) 0x([1-9a-f][0-9a-f]*)\]\n)")))
      << out;
  // The groups hold the hex digits without 0x, and group 0 is the whole match, hence i + 1.
  for (int i = 0; i < 3; ++i)
    EXPECT_EQ(std::stoull(m[i + 1], nullptr, 16),
              reinterpret_cast<std::uintptr_t>(box->ControlCards[i].get()));
  EXPECT_EQ(CardAddress(nullptr), "<nil>");
  auto none = Box("{}");
  EXPECT_EQ(Resolve(*none, "1"), "[]\n");
}

// One row of the table below: a catalogue, the ID presented to it, and the effects expected of a
// single call.
struct Lookup {
  const char* name;
  std::string catalogue, id;
  std::string stdoutAfterList;  // what follows the control-card status line
  std::vector<std::string> played;
  double volume;
};

// Found by gtest through its argument type, so that a failure shows the case name.
void PrintTo(const Lookup& c, std::ostream* os) {
  *os << c.name;
}

class LookupTest : public testing::TestWithParam<Lookup> {};

TEST_P(LookupTest, Acts) {
  const Lookup& c = GetParam();
  auto box = Box(c.catalogue);
  std::size_t cards = box->Playlist.size();
  std::string out = Resolve(*box, c.id);
  // The status line holds addresses that differ from run to run, so it is rendered from the live
  // box instead of being written into the cases.
  EXPECT_EQ(out, CardList(box->ControlCards) + "\n" + c.stdoutAfterList);
  EXPECT_EQ(PlayedIDs, c.played);
  EXPECT_EQ(box->Volume, c.volume);
  // In each case the ID matches some card, so nothing may be learned.
  EXPECT_EQ(box->Playlist.size(), cards);
}

// In the first case 0.5 becomes 0.7; had the second card acted too, the volume would be back near
// 0.5. A control card that matches ends the search even if its function is unknown: the ID is then
// neither played from the playlist nor learned.
INSTANTIATE_TEST_SUITE_P(
    Resolution, LookupTest,
    testing::Values(
        Lookup{
            "FirstOfTwoControlCards",
            R"({"volume":0.5,"controlcards":[{"id":"1","function":"vol+"},{"id":"1","function":"vol-"}]})",
            "1",
            "vol+\n",
            {},
            0.7},
        Lookup{
            "ControlCardBeforePlayCard",
            R"({"controlcards":[{"id":"1","function":"vol-"}],"playlist":[{"id":"1","file":"a"}]})",
            "1",
            "vol-\n",
            {},
            0.8},
        Lookup{
            "FunctionComparedExactly",
            R"({"controlcards":[{"id":"1","function":"VOL+"},{"id":"2","function":"vol+ "},{"id":"3"}]})",
            "1",
            "",
            {},
            1.0},
        Lookup{"UnknownFunctionStopsTheSearch",
               R"({"controlcards":[{"id":"1","function":"louder"}],"playlist":[{"id":"1"}]})",
               "1",
               "",
               {},
               1.0},
        Lookup{"FirstOfTwoPlayCards",
               R"({"playlist":[{"id":"7","file":"a"},{"id":"7","file":"b"}]})",
               "7",
               "",
               {"7"},
               1.0},
        Lookup{"EmptyIDMatchesACardWithoutID",
               R"({"playlist":[{"file":"a"},{"id":"1"}]})",
               "",
               "",
               {""},
               1.0}),
    [](const auto& param) { return std::string(param.param.name); });

TEST(Resolution, IDsCompareExactly) {
  auto box = Box(R"({"playlist":[{"id":"0012","file":"a"},{"id":"12 ","file":"b"},{"id":"AB"}]})");
  // None of these equals a listed ID, as zeros, spaces and case all count. Each is new, so the
  // playlist grows from 3 cards to 8 and nothing plays.
  for (std::string id : {"12", "012", " 0012", "0012 ", "ab"}) Resolve(*box, id);
  EXPECT_TRUE(PlayedIDs.empty());
  EXPECT_EQ(box->Playlist.size(), 8u);  // all five learned
  Resolve(*box, "0012");
  EXPECT_EQ(PlayedIDs, std::vector<std::string>{"0012"});
  EXPECT_EQ(Load(*box, &Jukelet::CurrentPlayCard), box->Playlist[0].get());
}

TEST(Resolution, UnlistedIDIsLearned) {
  auto box = Box(R"({"playlist":[{"id":"1","file":"a.mp3"}]})");
  Resolve(*box, "1");
  // Cards are held by pointer, so this address stays good when the playlist grows.
  const PlayCard* current = Load(*box, &Jukelet::CurrentPlayCard);
  std::string log;
  EXPECT_EQ(Resolve(*box, "999", &log), "[]\n");
  ASSERT_EQ(box->Playlist.size(), 2u);
  EXPECT_EQ(box->Playlist[1]->ID, "999");
  EXPECT_EQ(box->Playlist[1]->File, "");
  // The list is rendered after the call, so the logged line must already include the new card.
  EXPECT_EQ(log, CardList(box->Playlist) + "\n");
  EXPECT_EQ(Load(*box, &Jukelet::CurrentPlayCard), current);  // learning plays nothing
  EXPECT_EQ(PlayedIDs, std::vector<std::string>{"1"});
  // From its second presentation on, the learned card is a play card.
  EXPECT_EQ(Resolve(*box, "999", &log), "[]\n");
  EXPECT_EQ(log, "");
  EXPECT_EQ(Load(*box, &Jukelet::CurrentPlayCard), box->Playlist[1].get());
  EXPECT_EQ(PlayedIDs, (std::vector<std::string>{"1", "999"}));
}

TEST(Resolution, EmptyIDIsNeverLearned) {
  auto box = Box(R"({"playlist":[{"id":"1","file":"a.mp3"}]})");
  Resolve(*box, "1");
  std::string log;
  // Repeated because an ID learned in one round would be found and played in the next.
  for (int i = 0; i < 3; ++i) EXPECT_EQ(Resolve(*box, "", &log), "[]\n");
  EXPECT_EQ(log, "");
  EXPECT_EQ(box->Playlist.size(), 1u);
  EXPECT_EQ(Load(*box, &Jukelet::CurrentPlayCard), box->Playlist[0].get());
}

// A source that never ends, so that a started player keeps playing.
audio::SourceRead Zeros(unsigned char* buf, std::size_t n) {
  std::fill(buf, buf + n, 0);
  return {.bytes = n};
}

TEST(Resolution, ResetsTheSoundingPlayerOnlyOnceAContextIsSet) {
  auto box = Box(R"({"playlist":[{"id":"1","file":"a.mp3"}]})");
  audio::NewContextResult c = audio::NewContext(44100, 2, 2);
  ASSERT_TRUE(c.error.empty());
  audio::WaitReady(*c.ready);
  auto player = audio::NewPlayer(c.context, Zeros);
  audio::Start(*player);
  // Without a player that really sounds, the later check that it stopped would prove nothing.
  ASSERT_TRUE(audio::IsPlaying(*player));

  Store(*box, &Jukelet::Player, player);
  Resolve(*box, "1");  // no context yet: no reset
  EXPECT_TRUE(audio::IsPlaying(*player));

  Store(*box, &Jukelet::PlayerContext, c.context);
  Store(*box, &Jukelet::Player, std::shared_ptr<audio::Player>());
  Resolve(*box, "1");  // a context but no player yet: nothing to reset

  Store(*box, &Jukelet::Player, player);
  Resolve(*box, "1");
  // Zeros never runs out, so only the reset can have stopped the player.
  EXPECT_FALSE(audio::IsPlaying(*player));
  // The card is played in all three rounds, whether or not there was a player to reset.
  EXPECT_EQ(PlayedIDs, (std::vector<std::string>{"1", "1", "1"}));
  audio::Close(*player);
}

}  // namespace
