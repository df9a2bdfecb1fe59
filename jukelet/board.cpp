// The board program's own rules: completion at ENTER or at the tenth character,
// unlisted IDs learned, and the reader loop on the main thread.
#include "jukelet/internal.h"
#include "jukelet/report.h"

namespace jukelet {

namespace {

bool CompletesAtEnterOrTenth(const std::string& pending, std::string_view key) {
  return key == "ENTER" || pending.size() == 9;
}

std::string Learn(Jukelet& box) {
  // Readers that close every card with ENTER send an empty ID after each one;
  // learning it would make a file-less card take over from every card.
  if (box.CurrentID.empty()) return {};
  auto card = std::make_unique<PlayCard>();
  card->ID = box.CurrentID;
  box.Playlist.push_back(std::move(card));
  Log(CardList(box.Playlist));
  return {};
}

}  // namespace

constinit const Variant Board = {CompletesAtEnterOrTenth, Learn, ReaderLoop, Play};

}  // namespace jukelet
