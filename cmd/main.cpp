// cardplay: the board program. Reads playlist.json and runs the reader loop for ever.
#include <csignal>

#include "jukelet/jukelet.h"

using namespace jukelet;

int main() {
  // A status line to a vanished reader of standard output must not end the box.
  std::signal(SIGPIPE, SIG_IGN);
  Jukelet& box = New("playlist.json");
  Run(box, Board);
  return 0;
}
