// Time and memory of loading big catalogues. Each case runs in a child process
// of its own, so the peak resident size is the case's alone. Prints one line per
// case: input size, load time, how far the resident size rose at its peak during
// the load above what it was before (the input included), how much of that the
// loaded box still holds, and the result.
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <string>

#include "jukelet/jukelet.h"
#include "tests/support/process.h"

using namespace jukelet;

namespace {

std::string Cards(int n) {
  std::string s = "{\"playlist\":[";
  for (int i = 0; i < n; ++i)
    s += (i ? ",{\"id\":\"" : "{\"id\":\"") + std::to_string(1000000000 + i) +
         "\",\"file\":\"music/some-song-" + std::to_string(i) + ".mp3\"}";
  return s + "]}";
}

std::string Repeat(const std::string& open, const std::string& unit, std::size_t n,
                   const std::string& close) {
  std::string s = open;
  s.reserve(open.size() + unit.size() * n + close.size());
  for (std::size_t i = 0; i < n; ++i) s += unit;
  return s + close;
}

struct Case {
  const char* name;
  std::string (*make)();
};

const std::size_t kMiB = 1 << 20;
// 120,000 numbers beyond a double beside as many "volume" members, and the same
// text with numbers a double holds.
std::string Volumes(const char* number) {
  return Repeat("{", std::string("\"n\":") + number + ",\"volume\":1,", 120000, "\"v\":1}");
}

const Case kCases[] = {
    {"100,000 play cards", [] { return Cards(100000); }},
    {"1,000,000 play cards", [] { return Cards(1000000); }},
    {"2 MB, numbers a double holds", [] { return Volumes("1e300"); }},
    {"2 MB, numbers beyond a double", [] { return Volumes("1e400"); }},
    {"100 MiB device name", [] { return Repeat("{\"devicename\":\"", "x", 100 * kMiB, "\"}"); }},
    {"100 MiB skipped text", [] { return Repeat("{\"x\":\"", "x", 100 * kMiB, "\"}"); }},
    {"100 MiB text, unclosed", [] { return Repeat("{\"devicename\":\"", "x", 100 * kMiB, ""); }},
    {"100 MiB of bad UTF-8 bytes",
     [] { return Repeat("{\"devicename\":\"", "\xFF", 100 * kMiB, "\"}"); }},
    {"100 MiB of \\u escapes",
     [] { return Repeat("{\"devicename\":\"", "\\u00e9", 100 * kMiB / 6, "\"}"); }},
    {"million-deep skipped arrays",
     [] { return Repeat("{\"x\":", "[", 1000000, "") + std::string(1000000, ']') + "}"; }},
    {"million-deep as playlist",
     [] { return Repeat("{\"playlist\":", "[", 1000000, "") + std::string(1000000, ']') + "}"; }},
    {"100 MiB of '[', unclosed", [] { return std::string(100 * kMiB, '['); }},
};

// The peak resident size counts from here (the kernel's high-water mark is reset).
void ResetPeak() {
  if (FILE* f = std::fopen("/proc/self/clear_refs", "w")) {
    std::fputs("5", f);
    std::fclose(f);
  }
}

// The most resident memory since the last ResetPeak, in kB.
long PeakSinceResetKb() {
  long kb = 0;
  if (FILE* f = std::fopen("/proc/self/status", "r")) {
    char line[256];
    while (std::fgets(line, sizeof line, f))
      if (std::sscanf(line, "VmHWM: %ld kB", &kb) == 1) break;
    std::fclose(f);
  }
  return kb;
}

}  // namespace

int main() {
  std::printf("%-30s %9s %9s %12s %10s  %s\n", "case", "input", "load", "peak growth", "box",
              "result");
  for (const Case& c : kCases) {
    std::fflush(stdout);
    pid_t pid = fork();
    if (pid == 0) {
      std::string text = c.make();
      long before = testsupport::ResidentKb();  // the input and the program, not the input's making
      ResetPeak();
      auto start = std::chrono::steady_clock::now();
      Loaded l = LoadCatalogue(text);
      double seconds =
          std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
      long grown = PeakSinceResetKb() - before;
      long kept = testsupport::ResidentKb() - before;
      std::string result = l.box ? "loaded, " + std::to_string(l.box->Playlist.size()) + " cards"
                                 : l.error.substr(0, 60);
      std::printf("%-30s %6.1f MB %7.3f s %9.1f MB %7.1f MB  %s\n", c.name,
                  double(text.size()) / 1e6, seconds, double(grown) / 1024, double(kept) / 1024,
                  result.c_str());
      std::fflush(stdout);
      _exit(0);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) std::printf("%-30s failed\n", c.name);
  }
}
