// The desktop program's own rules: completion at ENTER only, unlisted IDs
// reported, and the reader loop on a thread of its own.
#include <thread>

#include "jukelet/variant.h"

bool CompletesID(const std::string&, std::string_view key) {
  return key == "ENTER";
}

std::string Unlisted(Jukelet& box) {
  return "Card not found: " + box.CurrentID;
}

void Run(Jukelet& box) {
  OpenReader(box);
  std::thread(ReaderLoop, std::ref(box)).detach();
}
