// The catalogue loader's promises for any bytes: a box or a message (non-empty,
// one line, no raw control bytes, naming the byte at the place it gives), never
// both; a box's Volume is never 0 and its run-time fields are empty; loading the
// same bytes again gives the same result;
// it is refused for its syntax exactly when a strict JSON reader of its own
// (strict_json.h) refuses it: no valid JSON is refused for its syntax, and no
// text that is not JSON is ever loaded.
// A syntax fault says what was expected in place of the byte it names, or that
// the text ended early.
#pragma once

#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>

#include "jukelet/jukelet.h"
#include "tests/support/strict_json.h"

namespace testsupport {

using namespace jukelet;

// The box's catalogue fields as one text, to compare two loads.
inline std::string Fields(const Jukelet& b) {
  using namespace std::string_literals;
  std::string s = b.DeviceName + '\0' + b.DevicePath + '\0';
  s.append(reinterpret_cast<const char*>(&b.Volume), sizeof b.Volume);
  for (const auto& c : b.Playlist) s += "\0P"s + c->ID + '\0' + c->File;
  for (const auto& c : b.ControlCards) s += "\0C"s + c->ID + '\0' + c->Function;
  return s;
}

// For "invalid character X at line L, column C: ...": whether the byte at that
// place of the input is the one named (columns count bytes).
inline bool NamesItsByte(std::string_view bytes, const std::string& error) {
  const std::string prefix = "invalid character ";
  if (error.rfind(prefix, 0) != 0) return true;
  std::size_t at = prefix.size(), shownEnd = error.find(" at line ", at);
  if (shownEnd == std::string::npos) return false;
  std::string shown = error.substr(at, shownEnd - at);
  unsigned long line = 0, column = 0;
  if (std::sscanf(error.c_str() + shownEnd, " at line %lu, column %lu:", &line, &column) != 2)
    return false;
  std::size_t pos = 0;
  for (unsigned long l = 1; l < line; ++l) {
    pos = bytes.find('\n', pos);
    if (pos == std::string_view::npos) return false;
    ++pos;
  }
  pos += column - 1;
  if (column == 0 || pos >= bytes.size()) return false;
  unsigned char c = static_cast<unsigned char>(bytes[pos]);
  char want[16];
  if (c >= 0x20 && c < 0x7F)
    std::snprintf(want, sizeof want, "'%c'", c);
  else if (c < 0x80)
    std::snprintf(want, sizeof want, "U+%04X", c);
  else
    std::snprintf(want, sizeof want, "0x%02x", c);
  return shown == want;
}

// "" when the load keeps its promises, else what broke.
inline std::string CheckCatalogue(std::string_view bytes) {
  Loaded a = LoadCatalogue(bytes);
  if (a.box && !a.error.empty()) return "a box and a message: " + a.error;
  if (!a.box) {
    if (a.error.empty()) return "neither a box nor a message";
    if (!NamesItsByte(bytes, a.error)) return "the message names another byte: " + a.error;
    // Bytes of the input that are no text are shown as U+XXXX or 0xXX, never raw.
    for (char c : a.error)
      if (static_cast<unsigned char>(c) < 0x20) return "a control byte in the message: " + a.error;
  } else {
    const Jukelet& b = *a.box;
    if (b.Volume == 0) return "Volume is 0";
    if (!b.CurrentID.empty() || b.CurrentPlayCard || b.Player || b.PlayerContext ||
        b.Device.fd.IsOpen())
      return "a run-time field is set";
    for (const auto& c : b.Playlist)
      if (!c) return "a play-list entry holds no card";
    for (const auto& c : b.ControlCards)
      if (!c) return "a control-card entry holds no card";
  }
  bool syntaxFault =
      !a.box && a.error.rfind("Jukelet", 0) != 0 && a.error.rfind("the catalogue is null", 0) != 0;
  bool json = testsupport::StrictJson(bytes);
  if (json && syntaxFault) return "valid JSON refused: " + a.error;
  if (!json && a.box) return "a text that is not JSON loaded";
  if (!json && !syntaxFault) return "a text that is not JSON refused for another cause: " + a.error;
  if (syntaxFault && a.error != "unexpected end of JSON input" &&
      a.error.find("; expected ") == std::string::npos)
    return "a syntax fault that does not say what was expected: " + a.error;
  Loaded again = LoadCatalogue(bytes);
  if (again.error != a.error)
    return "the second load says " + again.error + ", the first " + a.error;
  if (!again.box != !a.box) return "only one of two loads gave a box";
  if (a.box && Fields(*a.box) != Fields(*again.box)) return "two loads gave different boxes";
  return {};
}

}  // namespace testsupport
