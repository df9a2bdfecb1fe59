// The layer's internals: a step of the reader loop and the renderings of cards,
// shared by the layer's files and the tests. The box's own operations are in
// jukelet/jukelet.h.
#pragma once

#include <string>

#include "jukelet/jukelet.h"

namespace jukelet {

// Steps a batch of records through the key filter and the completion rule.
void HandleBatch(Jukelet& box, const Variant& variant, const input::Event* records,
                 std::size_t count);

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
