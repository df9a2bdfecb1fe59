// The desktop program's own rules: completion at ENTER only, unlisted IDs
// reported, and the reader loop on a thread of its own.
#include "desk/desk.h"

#include <functional>
#include <system_error>
#include <thread>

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
  try {
    std::thread(ReaderLoop, std::ref(box), std::cref(variant)).detach();
  } catch (const std::system_error& e) {
    Panic(e.what());
  }
}

}  // namespace

constinit const Variant Desk = {CompletesAtEnter, Report, LoopOnThread, Play};
