// The layer's internals: the steps of card resolution and of the reader loop and
// the renderings of cards, shared by the layer's files, the desktop's variant
// and the tests. The box's own operations are in jukelet/jukelet.h.
#pragma once

#include <string>

#include "jukelet/jukelet.h"

namespace jukelet {

// Resolution's steps shared by both programs: the control-card status line, then
// control cards, then play cards. False when no card carries box.CurrentID.
bool ResolveListed(Jukelet& box, const Variant& variant);

// Opens the reader at DevicePath into Device and grabs it; a failure is fatal.
void OpenReader(Jukelet& box);

// Steps a batch of records through the key filter and the completion rule.
void HandleBatch(Jukelet& box, const Variant& variant, const input::Event* records,
                 std::size_t count);

// The reader loop after the reader has been opened and grabbed; never returns.
void ReaderLoop(Jukelet& box, const Variant& variant);

// "0x" and the address in lower-case hex, or "<nil>".
std::string CardAddress(const void* card);

// "[0x... 0x...]": a list of card references.
template <class Card>
std::string CardList(const std::vector<std::unique_ptr<Card>>& cards) {
  std::string s = "[";
  for (std::size_t i = 0; i < cards.size(); ++i) {
    if (i) s += ' ';
    s += CardAddress(cards[i].get());
  }
  return s + "]";
}

// The current-card status line: "&{{<ID>} <File>}", or "<nil>".
std::string CurrentCardLine(const PlayCard* card);

}  // namespace jukelet
