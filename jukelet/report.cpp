#include "jukelet/report.h"

#include <cxxabi.h>
#include <execinfo.h>
#include <sys/uio.h>
#include <unistd.h>

#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <initializer_list>
#include <string>

namespace jukelet {

namespace {

// Writes all of the text s to fd, in one write where the kernel allows it;
// errors are ignored.
void WriteText(int fd, std::string_view s) {
  while (!s.empty()) {
    ssize_t n = ::write(fd, s.data(), s.size());
    if (n <= 0) return;
    s.remove_prefix(static_cast<std::size_t>(n));
  }
}

// "module(mangled+0x1f) [0x...]" -> "demangled+0x1f"
std::string Demangle(const char* symbol) {
  std::string s = symbol;
  auto open = s.find('('), plus = s.find('+', open);
  if (open == std::string::npos || plus == std::string::npos || plus == open + 1) return s;
  std::string mangled = s.substr(open + 1, plus - open - 1);
  int status = 0;
  char* plain = abi::__cxa_demangle(mangled.c_str(), nullptr, nullptr, &status);
  if (status != 0 || plain == nullptr) return s;
  std::string out = s.substr(0, open + 1) + plain + s.substr(plus);
  std::free(plain);
  return out;
}

// The log line's time stamp for a given time.
std::string_view FormatStamp(long long unixSeconds, char (&buf)[32]) {
  time_t t = static_cast<time_t>(unixSeconds);
  struct tm tm {};
  localtime_r(&t, &tm);
  std::size_t n = strftime(buf, sizeof buf, "%Y/%m/%d %H:%M:%S", &tm);
  return {buf, n};
}

}  // namespace

std::string CardAddress(const void* card) {
  if (card == nullptr) return "<nil>";
  char buf[32];
  std::snprintf(buf, sizeof buf, "0x%" PRIxPTR, reinterpret_cast<std::uintptr_t>(card));
  return buf;
}

std::string CurrentCardLine(const PlayCard* card) {
  if (card == nullptr) return "<nil>";
  return "&{{" + card->ID + "} " + card->File + "}";
}

void Status(std::string_view line) {
  std::string s(line);
  s += '\n';
  WriteText(STDOUT_FILENO, s);
}

void Log(std::string_view message) {
  LogParts({message});
}

void LogParts(std::initializer_list<std::string_view> parts) {
  // One writev of stack-held pieces: no allocation (the line may be about memory
  // that ran out), and one write, so that lines of other tasks do not cut into it.
  char buf[32];
  constexpr std::size_t kMost = 8;
  iovec v[kMost + 2];
  std::size_t n = 0, total = 0;
  auto put = [&](std::string_view s) {
    v[n].iov_base = const_cast<char*>(s.data());
    v[n].iov_len = s.size();
    total += s.size();
    ++n;
  };
  put(FormatStamp(static_cast<long long>(time(nullptr)), buf));
  put(" ");
  for (std::string_view p : parts) {
    if (n == kMost + 1) break;
    put(p);
  }
  put("\n");
  ssize_t w = ::writev(STDERR_FILENO, v, static_cast<int>(n));
  if (w < 0 || static_cast<std::size_t>(w) == total) return;
  // A short write (a full pipe, a signal): the rest, piece by piece.
  std::size_t done = static_cast<std::size_t>(w);
  for (std::size_t i = 0; i < n; ++i) {
    std::string_view s(static_cast<const char*>(v[i].iov_base), v[i].iov_len);
    if (done >= s.size()) {
      done -= s.size();
      continue;
    }
    WriteText(STDERR_FILENO, s.substr(done));
    done = 0;
  }
}

void Panic(std::string_view message) {
  // The message line first and without allocating: the panic may be for memory.
  WriteText(STDERR_FILENO, "panic: ");
  WriteText(STDERR_FILENO, message);
  WriteText(STDERR_FILENO, "\n\n");
  try {
    std::string s;
    void* frames[64];
    int n = backtrace(frames, 64);
    if (char** symbols = backtrace_symbols(frames, n)) {
      for (int i = 1; i < n; ++i) {
        s += '\t';
        s += Demangle(symbols[i]);
        s += '\n';
      }
      std::free(symbols);
    }
    WriteText(STDERR_FILENO, s);
  } catch (...) {  // no room for the trace
  }
  _exit(2);
}

}  // namespace jukelet
