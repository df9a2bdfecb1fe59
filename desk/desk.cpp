// The desktop program's own rules: completion at ENTER only, unlisted IDs
// reported, and the reader loop on a task of its own.
#include "desk/desk.h"

using namespace jukelet;

namespace {

bool CompletesAtEnter(const std::string&, std::string_view key) {
  return key == "ENTER";
}

std::string Report(Jukelet& box) {
  return "Card not found: " + box.CurrentID;
}

}  // namespace

constinit const Variant Desk = {CompletesAtEnter, Report, ReaderLoopOnTask, Play};
