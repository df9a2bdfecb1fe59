// Card resolution: what a completed card ID means, acted on at once.

#include "jukelet/internal.h"
#include "jukelet/report.h"

namespace jukelet {

namespace {

// Applies a control card's function to the box volume; other functions do nothing.
void Control(Jukelet& box, const std::string& function) {
  if (function != "vol+" && function != "vol-") return;
  Status(function);  // written before the bound test, also when nothing changes
  std::lock_guard l(box.lock);
  if (function == "vol+" && box.Volume < 1.0) box.Volume += 0.2;
  if (function == "vol-" && box.Volume > 0.0) box.Volume -= 0.2;
}

// Resolution's steps shared by both programs: the control-card status line, then
// control cards, then play cards. False when no card carries box.CurrentID.
bool ResolveListed(Jukelet& box, const Variant& variant) {
  Status(CardList(box.ControlCards));
  for (const auto& card : box.ControlCards) {
    if (card->ID == box.CurrentID) {
      Control(box, card->Function);
      return true;
    }
  }
  for (const auto& card : box.Playlist) {
    if (card->ID != box.CurrentID) continue;
    {
      // Counted at once with the card, before the reset: a task of an older card
      // that stores its player after the reset below still sees it is not the newest.
      std::lock_guard l(box.lock);
      box.CurrentPlayCard = card.get();
      ++box.plays;
    }
    // The first playback of the run publishes its context before its player.
    if (Load(box, &Jukelet::PlayerContext))
      if (std::shared_ptr<audio::Player> sounding = Load(box, &Jukelet::Player))
        audio::Reset(*sounding);
    variant.StartPlayback(box);
    return true;
  }
  return false;
}

}  // namespace

std::string GetCurrentCard(Jukelet& box, const Variant& variant) {
  if (ResolveListed(box, variant)) return {};
  return variant.Unlisted(box);
}

}  // namespace jukelet
