// A reference for the catalogue's grammar, kept apart from the loader: whether
// bytes are one JSON text as RFC 8259 writes it. Strings are taken byte for byte
// (any byte from 0x20 up but '"' and '\'), as the catalogue takes invalid UTF-8
// for U+FFFD rather than refusing it. Iterative, so any depth is fine.
#pragma once

#include <string>
#include <string_view>

namespace testsupport {

inline bool StrictJson(std::string_view s) {
  std::size_t i = 0;
  const std::size_t n = s.size();
  auto is = [&](char c) { return i < n && s[i] == c; };
  auto digit = [&] { return i < n && s[i] >= '0' && s[i] <= '9'; };
  auto space = [&] {
    while (is(' ') || is('\t') || is('\n') || is('\r')) ++i;
  };
  auto digits = [&] {  // one or more
    if (!digit()) return false;
    while (digit()) ++i;
    return true;
  };
  auto number = [&] {
    if (is('-')) ++i;
    if (is('0'))
      ++i;
    else if (!digits())
      return false;
    if (is('.') && (++i, !digits())) return false;
    if (is('e') || is('E')) {
      ++i;
      if (is('+') || is('-')) ++i;
      if (!digits()) return false;
    }
    return true;
  };
  auto string = [&] {  // at the opening quote
    for (++i; i < n;) {
      unsigned char c = static_cast<unsigned char>(s[i++]);
      if (c == '"') return true;
      if (c < 0x20 || i == n) return false;
      if (c != '\\') continue;
      char e = s[i++];
      if (e == 'u') {
        for (int k = 0; k < 4; ++k, ++i)
          if (i == n ||
              std::string_view("0123456789abcdefABCDEF").find(s[i]) == std::string_view::npos)
            return false;
      } else if (std::string_view("\"\\/bfnrt").find(e) == std::string_view::npos) {
        return false;
      }
    }
    return false;
  };
  auto literal = [&](std::string_view word) {
    if (s.substr(i, word.size()) != word) return false;
    i += word.size();
    return true;
  };
  auto name = [&] {  // a member's name and its colon
    space();
    if (!is('"') || !string()) return false;
    space();
    return is(':') && (++i, true);
  };

  std::string closers;  // of the open arrays and objects, innermost last
  for (;;) {
    space();  // a value
    if (is('{') || is('[')) {
      char close = is('{') ? '}' : ']';
      ++i;
      space();
      if (is(close)) {
        ++i;
      } else {
        closers += close;
        if (close == '}' && !name()) return false;
        continue;
      }
    } else if (!(is('"')   ? string()
                 : is('t') ? literal("true")
                 : is('f') ? literal("false")
                 : is('n') ? literal("null")
                           : number())) {
      return false;
    }
    for (;;) {  // after a value: commas and closers
      space();
      if (closers.empty()) return i == n;
      if (is(',')) {
        ++i;
        if (closers.back() == '}' && !name()) return false;
        break;
      }
      if (!is(closers.back())) return false;
      ++i;
      closers.pop_back();
    }
  }
}

}  // namespace testsupport
