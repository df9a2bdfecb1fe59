// The one thing every layer needs below its own: the system's words for an
// errno value. Pure text, no system call, so the decoder may use it too.
#pragma once

#include <string>
#include <system_error>

namespace base {

// The system's text for an errno, first letter lowered ("no such device").
// generic_category's message is thread-safe where strerror need not be.
inline std::string SystemText(int err) {
  std::string s = std::generic_category().message(err);
  if (!s.empty() && s[0] >= 'A' && s[0] <= 'Z') s[0] = static_cast<char>(s[0] - 'A' + 'a');
  return s;
}

// What a shortage of memory or address space is called, after the part of the
// program that met it ("play: start task: this program is out of memory").
inline constexpr const char* kOutOfMemory = "this program is out of memory";

}  // namespace base
