// The system-test driver: runs the named scenarios (all of them when none is
// named; a name ending in '.' selects every scenario of that group) one after
// the other and writes one line per scenario, with the details of a failure
// and the figures below it. Exit status 0 when every scenario passed.
#include <cstdio>
#include <cstring>
#include <exception>
#include <string>
#include <vector>

#include "guest.h"

using namespace guest;

namespace {

bool Matches(const std::string& name, const std::string& want) {
  if (want == name) return true;
  return !want.empty() && want.back() == '.' && name.rfind(want, 0) == 0;
}

}  // namespace

int main(int argc, char** argv) {
  std::setvbuf(stdout, nullptr, _IOLBF, 0);
  std::vector<std::string> wants(argv + 1, argv + argc);
  if (!wants.empty() && wants[0] == "--list") {
    for (const ScenarioEntry& s : Scenarios()) std::printf("%s\n", s.name.c_str());
    return 0;
  }
  for (const std::string& want : wants) {
    bool known = false;
    for (const ScenarioEntry& s : Scenarios()) known = known || Matches(s.name, want);
    if (!known) {
      std::printf("FAIL %s: no such scenario\n", want.c_str());
      return 1;
    }
  }
  int passed = 0, failed = 0;
  for (const ScenarioEntry& s : Scenarios()) {
    bool selected = wants.empty();
    for (const std::string& want : wants) selected = selected || Matches(s.name, want);
    if (!selected) continue;
    NoteLines().clear();
    double t0 = Now();
    std::string failure;
    try {
      s.fn();
    } catch (const Failure& f) {
      failure = f.message;
    } catch (const std::exception& e) {
      failure = std::string("exception: ") + e.what();
    }
    double took = Now() - t0;
    if (failure.empty()) {
      ++passed;
      std::printf("PASS %s (%.1f s)\n", s.name.c_str(), took);
    } else {
      ++failed;
      std::printf("FAIL %s (%.1f s): %s\n", s.name.c_str(), took, failure.c_str());
    }
    for (const std::string& n : NoteLines()) std::printf("     %s\n", n.c_str());
  }
  std::printf("%d scenarios passed, %d failed\n", passed, failed);
  return failed ? 1 : 0;
}
