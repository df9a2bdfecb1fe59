// A box under test: a working folder with a catalogue and fixtures, a virtual
// reader of the catalogue's name, the capture of the loopback and the running
// program, with the checks that most card scenarios share.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "guest.h"

namespace guest {

inline const char* ReaderName = "Card Reader 6";

struct Box {
  Workdir dir;
  std::unique_ptr<Reader> reader = std::make_unique<Reader>(ReaderName);
  std::unique_ptr<Capture> capture;
  std::unique_ptr<Program> program;
  std::size_t controls = 0;  // control cards in the catalogue, for the list line

  // Writes the catalogue (devicename defaulting to the reader's), starts the
  // capture if capture is set, then the program, and waits until it holds its reader.
  void Start(Catalogue c, const std::string& prog = "cardplay", bool withCapture = true,
             Options options = {});
  ~Box();

  // Presents a card: its digits, and ENTER if enter. Waits for the status lines
  // that the program writes for it (want, in order; see RequireLines) and
  // returns the time of its last key press.
  double Card(const std::string& id, bool enter, const std::vector<std::string>& want);
  // The log lines (standard error) from index from on.
  std::vector<std::string> Logs(std::size_t from = 0) const;
};

// The lines of standard output from index from on must begin with want; an
// entry "[list]" stands for the control-card list line with Box::controls
// addresses, "[list N]" for a list of N addresses.
void RequireLines(Box& b, std::size_t from, const std::vector<std::string>& want,
                  double timeout = 10);
// "&{{<ID>} <File>}"
std::string Status(const std::string& id, const std::string& file);
// Whether text renders a list of n card references: "[0x.. 0x..]".
bool IsList(const std::string& text, std::size_t n);
// Waits for a log line whose message is exactly message, from index from of
// standard error on; returns its time.
double RequireLog(Box& b, const std::string& message, std::size_t from = 0, double timeout = 10);
// No log line from index from on.
void RequireNoLogs(Box& b, std::size_t from = 0);
// The match m heard pcm to its end. The loopback hands samples over at the
// ticks of its timer, so the last few milliseconds before a stream stops may
// not reach the capture: 10 ms are allowed for that.
void RequirePlayedOut(const Matched& m, const Pcm& pcm, const std::string& what);
// Milliseconds between two times, for figures.
std::string Ms(double seconds);

}  // namespace guest
