// cardplay-desk: the desktop program. Runs the reader loop on a thread of its own
// for 300 seconds, then ends at once.
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <thread>

#include "desk/desk.h"

using namespace jukelet;

int main() {
  std::signal(SIGPIPE, SIG_IGN);
  Jukelet& box = New("playlist.json");
  Run(box, Desk);
  std::this_thread::sleep_for(std::chrono::seconds{300});
  // The reader loop and any playback are still running: end without tearing
  // anything down, so no destructor races a live thread.
  std::fflush(nullptr);
  _exit(0);
}
