// The desktop program's own rules: completion at ENTER only, unlisted IDs
// reported, and the reader loop on a thread of its own.
#include <system_error>
#include <thread>

#include "jukelet/report.h"

#include "jukelet/variant.h"

bool CompletesID(const std::string&, std::string_view key) {
  return key == "ENTER";
}

std::string Unlisted(Jukelet& box) {
  return "Card not found: " + box.CurrentID;
}

void Run(Jukelet& box) {
  OpenReader(box);
  try {
    std::thread(ReaderLoop, std::ref(box)).detach();
  } catch (const std::system_error& e) {
    Panic(e.what());
  }
}
