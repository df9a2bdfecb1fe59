// The desktop program's own rules: completion at ENTER only, unlisted IDs
// reported, and the reader loop on a thread of its own.
#include "desk/desk.h"

#include <string>

#include "base/task.h"
#include "jukelet/internal.h"
#include "jukelet/report.h"

using namespace jukelet;

namespace {

bool CompletesAtEnter(const std::string&, std::string_view key) {
  return key == "ENTER";
}

std::string Report(Jukelet& box) {
  return "Card not found: " + box.CurrentID;
}

void LoopOnThread(Jukelet& box, const Variant& variant) {
  const Variant* v = &variant;
  std::string failed = base::StartTask([&box, v] { ReaderLoop(box, *v); });
  if (!failed.empty()) Panic("reader: " + failed);
}

}  // namespace

constinit const Variant Desk = {CompletesAtEnter, Report, LoopOnThread, Play};
