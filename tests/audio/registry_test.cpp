// The registry's marks, without a device: the candidates whose calls got stuck,
// the device a session gives up when its call does, and where the sound was said
// to go. The registry is the process's own, so each case uses names of its own.
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <memory>
#include <string>
#include <vector>

#include "audio/context.h"
#include "audio/registry.h"

namespace {

using namespace std::chrono_literals;

// A step on the stuck marks: a call into name got stuck (mark) or came back.
struct Step {
  bool mark;
  std::string name;
};

struct StuckCase {
  const char* what;
  std::vector<Step> steps;
  std::vector<std::string> stuck, serving;  // names stuck and not, after the steps
};

TEST(Registry, StuckMarksCountEachCallThatDidNotReturn) {
  const StuckCase cases[] = {
      {"one stuck call", {{true, "a1"}}, {"a1"}, {"b1"}},
      {"it came back", {{true, "a2"}, {false, "a2"}}, {}, {"a2"}},
      {"two stuck calls into one candidate, one back",
       {{true, "a3"}, {true, "a3"}, {false, "a3"}},
       {"a3"},
       {}},
      {"both back", {{true, "a4"}, {true, "a4"}, {false, "a4"}, {false, "a4"}}, {}, {"a4"}},
      {"a call back that was never marked", {{false, "a5"}}, {}, {"a5"}},
      {"two candidates, one back", {{true, "a6"}, {true, "b6"}, {false, "a6"}}, {"b6"}, {"a6"}},
  };
  auto c = audio::MakeContext(44100, 2, 2);
  for (const StuckCase& k : cases) {
    SCOPED_TRACE(k.what);
    std::uint64_t before = audio::Returns();
    std::uint64_t back = 0;
    for (const Step& s : k.steps) {
      if (s.mark) {
        audio::MarkStuck(c, 0, s.name);
      } else {
        audio::Returned(s.name);
        ++back;
      }
    }
    for (const std::string& name : k.stuck) EXPECT_TRUE(audio::IsStuck(name)) << name;
    for (const std::string& name : k.serving) EXPECT_FALSE(audio::IsStuck(name)) << name;
    EXPECT_EQ(audio::Returns() - before, back);  // every call back counts
  }
}

// A context of its own, newest in creation order.
std::shared_ptr<audio::Context> Newest() {
  auto c = audio::MakeContext(44100, 2, 2);
  c->seq = audio::NextSeq();
  return c;
}

// A stuck call gives the device up for the session that made it only; the
// session of a waiter that found only stuck candidates goes on once one returns.
TEST(Registry, AStuckCallHandsTheDeviceOnAndAReturnWakesWhoWaitsForIt) {
  auto holder = Newest();
  ASSERT_TRUE(audio::Acquire(holder, 1, {}));
  auto next = Newest();
  auto granted = std::async(std::launch::async, [&] { return audio::Acquire(next, 1, {}); });
  audio::MarkStuck(holder, 2, "c1");  // another session of the holder: the device stays
  EXPECT_EQ(granted.wait_for(100ms), std::future_status::timeout);
  audio::MarkStuck(holder, 1, "c2");
  ASSERT_EQ(granted.wait_for(10s), std::future_status::ready);
  EXPECT_TRUE(granted.get());
  audio::Release(*next, 1);

  auto after = Newest();
  audio::Wait w{.afterStuck = true, .seen = audio::Returns()};
  auto woken = std::async(std::launch::async, [&] { return audio::Acquire(after, 1, w); });
  EXPECT_EQ(woken.wait_for(100ms), std::future_status::timeout);  // the device is free
  audio::Returned("c1");
  ASSERT_EQ(woken.wait_for(10s), std::future_status::ready);
  EXPECT_TRUE(woken.get());
  audio::Release(*after, 1);
  audio::Returned("c2");
}

// Where the sound goes is said when it is not "default", once per change of the
// device or of default's reason; "default" again forgets what was said.
TEST(Registry, TheChoiceIsSaidOncePerChange) {
  struct Choice {
    std::string name, why;
    std::vector<std::string> said;
  };
  const Choice steps[] = {
      {"hw:1", "no such card", {"audio: default: no such card; playing on hw:1 instead"}},
      {"hw:1", "no such card", {}},
      {"hw:1", "busy", {"audio: default: busy; playing on hw:1 instead"}},
      {"hw:2", "busy", {"audio: default: busy; playing on hw:2 instead"}},
      {"default", "", {}},
      {"hw:2", "busy", {"audio: default: busy; playing on hw:2 instead"}},
      {"", "no device", {}},
      {"", "no device", {}},
      {"hw:2", "busy", {"audio: default: busy; playing on hw:2 instead"}},
  };
  (void)audio::TakeNotes();
  int i = 0;
  for (const Choice& s : steps) {
    SCOPED_TRACE("step " + std::to_string(i++) + ": " + s.name + ", " + s.why);
    audio::SayChoice(s.name, s.why);
    EXPECT_EQ(audio::TakeNotes(), s.said);  // no note sink: kept for a ready notice
  }
}

}  // namespace
