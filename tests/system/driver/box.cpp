/*
 * Drives the program under test and turns its output into checks. Start must come first, since the
 * program pointer is null until then. Card notes how many output lines exist, types the ID and
 * hands that index to RequireLines, which waits for the new lines and compares them. RequireLog
 * polls standard error in a similar way and returns the time of the line it finds.
 */
#include "box.h"

#include <cstdio>
#include <cstdlib>

namespace guest {

void Box::Start(Catalogue c, const std::string& prog, bool withCapture, Options options) {
  if (!c.devicename) c.devicename = reader->name;
  // Counted before the program runs, as a plain "[list]" entry is later checked against this
  // number.
  controls = c.controlcards.size();
  dir.Write("playlist.json", c.Json());
  // Capturing begins before the program starts, so its first sound is not missed.
  if (withCapture) capture = std::make_unique<Capture>();
  program = std::make_unique<Program>(prog, dir, options);
  program->WaitReaderOpen(20);
}

Box::~Box() {
  if (capture && capture->overruns)
    Note("the capture overran " + std::to_string(capture->overruns) + " times");
  program.reset();  // the program lets go of the sound device before the capture does
  capture.reset();
}

// With n = 2, "[0x1a 0x2b]" passes; "[]" passes for n = 0.
bool IsList(const std::string& text, std::size_t n) {
  if (text.size() < 2 || text.front() != '[' || text.back() != ']') return false;
  std::string inner = text.substr(1, text.size() - 2);
  std::size_t count = 0, i = 0;
  while (i < inner.size()) {
    // From the second address on, one space must come first. After a trailing space i equals the
    // size, where compare still works and finds no "0x".
    if (count && inner[i++] != ' ') return false;
    if (inner.compare(i, 2, "0x") != 0) return false;
    i += 2;
    std::size_t digits = 0;
    while (i < inner.size() &&
           ((inner[i] >= '0' && inner[i] <= '9') || (inner[i] >= 'a' && inner[i] <= 'f')))
      ++i, ++digits;
    // Refuses a bare "0x" and leading zeros, so "0x0" fails too.
    if (digits == 0 || inner[i - digits] == '0') return false;
    ++count;
  }
  return count == n;
}

std::string Status(const std::string& id, const std::string& file) {
  return "&{{" + id + "} " + file + "}";
}

void RequireLines(Box& b, std::size_t from, const std::vector<std::string>& want, double timeout) {
  Program& p = *b.program;
  double deadline = Now() + timeout;
  while (p.OutCount() < from + want.size() && Now() < deadline) Sleep(0.01);
  // Taken once after the wait, whether or not it timed out; a line still absent is reported as
  // "<no line>".
  std::vector<Line> out = p.Out();
  for (std::size_t i = 0; i < want.size(); ++i) {
    std::string got = from + i < out.size() ? out[from + i].text : "<no line>";
    bool ok;
    if (want[i] == "[list]") {
      ok = IsList(got, b.controls);
    } else if (want[i].rfind("[list ", 0) == 0) {
      // The number starts after the six characters of "[list ", and atoi stops at the bracket:
      // "[list 5]" gives 5.
      ok = IsList(got, static_cast<std::size_t>(std::atoi(want[i].c_str() + 6)));
    } else {
      ok = got == want[i];
    }
    Require(ok, "standard output line " + std::to_string(from + i + 1) + " is \"" + got +
                    "\", expected \"" + want[i] + "\"");
  }
}

double Box::Card(const std::string& id, bool enter, const std::vector<std::string>& want) {
  // Read before typing, or lines the program writes quickly would be skipped.
  std::size_t from = program->OutCount();
  double t = reader->Type(id, enter);
  RequireLines(*this, from, want);
  return t;
}

std::vector<std::string> Box::Logs(std::size_t from) const {
  std::vector<std::string> r;
  std::vector<Line> err = program->Err();
  for (std::size_t i = from; i < err.size(); ++i) r.push_back(err[i].text);
  return r;
}

double RequireLog(Box& b, const std::string& message, std::size_t from, double timeout) {
  double deadline = Now() + timeout;
  for (;;) {
    std::vector<Line> err = b.program->Err();
    for (std::size_t i = from; i < err.size(); ++i)
      if (IsLogLine(err[i].text) && err[i].text.substr(20) == message) return err[i].time;
    // Tested after a scan, so the lines are looked at once even with a timeout of 0.
    if (Now() >= deadline)
      Fail("no log line \"" + message + "\" within " + std::to_string(static_cast<int>(timeout)) +
           " s");
    Sleep(0.02);
  }
}

void RequireNoLogs(Box& b, std::size_t from) {
  std::vector<std::string> logs = b.Logs(from);
  Require(logs.empty(), "unexpected standard error line \"" + (logs.empty() ? "" : logs[0]) + "\"");
}

void RequirePlayedOut(const Matched& m, const Pcm& pcm, const std::string& what) {
  // The allowance is added on the left because subtracting it from an unsigned frame count could
  // wrap for a very short file.
  Require(m.pcmEnd + Capture::Rate / 100 >= pcm.Frames(),
          what + ": " + pcm.name + " was heard for " + std::to_string(m.pcmEnd) + " of its " +
              std::to_string(pcm.Frames()) + " frames");
}

std::string Ms(double seconds) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%.0f ms", seconds * 1000);
  return buf;
}

}  // namespace guest
