// How the program speaks: status lines, log lines and the fatal start-up failure,
// and how cards are rendered in them.
#pragma once

#include <initializer_list>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "jukelet/jukelet.h"

namespace jukelet {

// One line on standard output, in one write. A failed write is ignored.
void Status(std::string_view line);
// "YYYY/MM/DD hh:mm:ss <message>" on standard error, in one write.
void Log(std::string_view message);
// The same for a message in pieces, without allocating.
void LogParts(std::initializer_list<std::string_view> parts);
// "panic: <message>", a blank line and the stack trace on standard error; exit 2.
[[noreturn]] void Panic(std::string_view message);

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
