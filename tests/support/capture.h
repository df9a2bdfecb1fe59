// Collects what the code under test writes to standard output or error, in a file
// (never a pipe: a writer must not block on a test that reads late).
#pragma once

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <thread>

#include "base/fd.h"

namespace testsupport {

// While it lives, fd (1 or 2) goes to a file of its own.
struct Capture {
  int fd;
  base::Fd saved;  // what fd was before
  std::string path;
  std::size_t taken = 0;  // bytes NextLine has handed out
  explicit Capture(int which) : fd(which) {
    char tmpl[] = "/tmp/cardplay-capture-XXXXXX";
    const base::Fd file{mkstemp(tmpl)};
    path = tmpl;
    fflush(nullptr);
    saved = base::Fd{dup(fd)};
    dup2(file.raw, fd);
  }
  ~Capture() {
    dup2(saved.raw, fd);
    unlink(path.c_str());
  }
  std::string Text(std::size_t from = 0) const {
    std::string s;
    if (FILE* f = fopen(path.c_str(), "rb")) {
      if (fseek(f, static_cast<long>(from), SEEK_SET) == 0) {
        char buf[4096];
        std::size_t n;
        while ((n = fread(buf, 1, sizeof buf, f)) > 0) s.append(buf, n);
      }
      fclose(f);
    }
    return s;
  }
  // Waits until the text holds what, or a few seconds have passed.
  bool WaitFor(const std::string& what) const {
    for (int i = 0; i < 500; ++i) {
      if (Text().find(what) != std::string::npos) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
  }
  // The next whole line after those already taken, without its newline; waits up
  // to thirty seconds for it, then gives "".
  std::string NextLine() {
    using namespace std::chrono_literals;
    const auto end = std::chrono::steady_clock::now() + 30s;
    for (std::chrono::microseconds pause = 50us; std::chrono::steady_clock::now() < end;
         pause = std::min<std::chrono::microseconds>(pause * 2, 10ms)) {
      std::string rest = Text(taken);
      std::size_t nl = rest.find('\n');
      if (nl != std::string::npos) {
        taken += nl + 1;
        return rest.substr(0, nl);
      }
      std::this_thread::sleep_for(pause);
    }
    return "";
  }
};

// A log line's message, without its time stamp.
inline std::string Message(const std::string& line) {
  return line.size() >= 20 ? line.substr(20) : line;
}

// The log lines' messages, without their time stamps.
inline std::string Messages(const std::string& log) {
  std::string out;
  std::size_t at = 0;
  while (at < log.size()) {
    std::size_t end = log.find('\n', at);
    if (end == std::string::npos) end = log.size();
    out += Message(log.substr(at, end - at)) + "\n";
    at = end + 1;
  }
  return out;
}

}  // namespace testsupport
