// Collects what the code under test writes to standard output or error.
#pragma once

#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <thread>

// While it lives, fd (1 or 2) goes to a file of its own.
struct Capture {
  int fd, saved;
  std::string path;
  explicit Capture(int which) : fd(which) {
    char tmpl[] = "/tmp/cardplay-capture-XXXXXX";
    int f = mkstemp(tmpl);
    path = tmpl;
    fflush(nullptr);
    saved = dup(fd);
    dup2(f, fd);
    close(f);
  }
  ~Capture() {
    dup2(saved, fd);
    close(saved);
    unlink(path.c_str());
  }
  std::string Text() const {
    std::string s;
    if (FILE* f = fopen(path.c_str(), "rb")) {
      char buf[4096];
      std::size_t n;
      while ((n = fread(buf, 1, sizeof buf, f)) > 0) s.append(buf, n);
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
};

// The log lines' messages, without their time stamps.
inline std::string Messages(const std::string& log) {
  std::string out;
  std::size_t at = 0;
  while (at < log.size()) {
    std::size_t end = log.find('\n', at);
    if (end == std::string::npos) end = log.size();
    std::string line = log.substr(at, end - at);
    out += (line.size() >= 20 ? line.substr(20) : line) + "\n";
    at = end + 1;
  }
  return out;
}
