// How the program speaks: status lines, log lines and the fatal start-up failure.
#pragma once

#include <string_view>

namespace jukelet {

// One line on standard output, in one write. A failed write is ignored.
void Status(std::string_view line);
// "YYYY/MM/DD hh:mm:ss <message>" on standard error, in one write.
void Log(std::string_view message);
// "panic: <message>", a blank line and the stack trace on standard error; exit 2.
[[noreturn]] void Panic(std::string_view message);

}  // namespace jukelet
