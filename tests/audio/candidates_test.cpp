/*
 * Checks the list of device names to try, built from the result of a hint query. Two fixed names
 * must lead it whether or not the query worked, and the hints that pass the filter follow in their
 * given order. One test covers a failed query, the other runs a table of hint lists.
 */
#include "audio/candidates.h"

#include <gtest/gtest.h>

namespace {

using audio::Candidates;
using audio::Hint;
using Names = std::vector<std::string>;

TEST(Candidates, FixedTwoWhenTheHintQueryFails) {
  EXPECT_EQ(Candidates(audio::Hints{{}, "audio: device hints: no such file or directory"}),
            (Names{"default", "plug:default"}));
}

TEST(Candidates, HintsFollowInAlsaOrderWithoutInputsNamelessNullAndDefault) {
  struct Case {
    const char* what;
    std::vector<Hint> hints;
    Names tail;  // after "default", "plug:default"
  };
  // Stands for a missing NAME or a missing IOID. A missing NAME drops the hint, a missing IOID
  // keeps it.
  const std::optional<std::string> none;
  const Case cases[] = {
      {"empty list", {}, {}},
      {"as a loopback card lists them",
       {{"null", none},
        {"hw:CARD=Loopback,DEV=0", none},
        {"plughw:CARD=Loopback,DEV=0", none},
        {"default:CARD=Loopback", none},
        {"sysdefault:CARD=Loopback", none},
        {"front:CARD=Loopback,DEV=0", "Output"}},
       {"hw:CARD=Loopback,DEV=0", "plughw:CARD=Loopback,DEV=0", "default:CARD=Loopback",
        "sysdefault:CARD=Loopback", "front:CARD=Loopback,DEV=0"}},
      {"input-only skipped, output and both kept",
       {{"dsnoop:CARD=M", "Input"}, {"dmix:CARD=M", "Output"}, {"hw:CARD=M", none}},
       {"dmix:CARD=M", "hw:CARD=M"}},
      {"IOID compared exactly", {{"a", "input"}, {"b", "Input "}, {"c", ""}}, {"a", "b", "c"}},
      {"no NAME skipped", {{none, "Output"}, {none, none}, {"x", none}}, {"x"}},
      {"only the exact names null and default skipped",
       {{"default", none},
        {"null", "Output"},
        {"Null", none},
        {"default:CARD=X", none},
        {"plug:default", none},
        {"", none}},
       {"Null", "default:CARD=X", "plug:default", ""}},
      {"order and repeats kept", {{"z", none}, {"a", none}, {"z", none}}, {"z", "a", "z"}},
  };
  for (const Case& c : cases) {
    // The fixed names are not deduplicated against the hints: a hinted "plug:default" appears a
    // second time in the expected list.
    Names want{"default", "plug:default"};
    want.insert(want.end(), c.tail.begin(), c.tail.end());
    EXPECT_EQ(Candidates(audio::Hints{c.hints, {}}), want) << c.what;
  }
}

}  // namespace
