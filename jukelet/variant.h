// The operations in which the two programs differ. The board's are in
// jukelet/board.cpp, the desktop's in desk/desk.cpp; each program links one.
#pragma once

#include <string>
#include <string_view>

#include "jukelet/jukelet.h"

// Whether a counted key with text key completes the ID pending in box.CurrentID.
bool CompletesID(const std::string& pending, std::string_view key);

// What resolution does with an ID that no card carries; returns the failure text.
std::string Unlisted(Jukelet& box);

// Resolution's steps shared by both programs: the control-card status line, then
// control cards, then play cards. False when no card carries box.CurrentID.
bool ResolveListed(Jukelet& box);

// Opens the reader at DevicePath into Device and grabs it; a failure is fatal.
void OpenReader(Jukelet& box);

// Steps a batch of records through the key filter and the completion rule.
void HandleBatch(Jukelet& box, const input::Event* records, std::size_t count);

// The reader loop after the reader has been opened and grabbed; never returns.
void ReaderLoop(Jukelet& box);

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
