// Input-event records as the reader delivers them, for the reader loop's tests.
#pragma once

#include <string>
#include <vector>

#include "input/input.h"

namespace testsupport {

inline input::Event Rec(unsigned short type, unsigned short code, int value) {
  input::Event e{};
  e.input_event_sec = 1700000000;
  e.type = type;
  e.code = code;
  e.value = value;
  return e;
}

// A press and a release for each digit of s ('\n' is ENTER), with SYN records.
inline std::vector<input::Event> Typed(const std::string& s) {
  std::vector<input::Event> out;
  for (char c : s) {
    unsigned short code = c == '\n'  ? KEY_ENTER
                          : c == '0' ? KEY_0
                                     : static_cast<unsigned short>(KEY_1 + (c - '1'));
    out.push_back(Rec(EV_KEY, code, 1));
    out.push_back(Rec(EV_SYN, SYN_REPORT, 0));
    out.push_back(Rec(EV_KEY, code, 0));
    out.push_back(Rec(EV_SYN, SYN_REPORT, 0));
  }
  return out;
}

inline std::vector<input::Event> operator+(std::vector<input::Event> a,
                                           const std::vector<input::Event>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

}  // namespace testsupport
