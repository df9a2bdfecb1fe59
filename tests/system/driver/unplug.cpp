// The reader pulled out while the program runs, in the middle of a card, and
// plugged in again under another node number.
#include <memory>

#include "box.h"
#include "cards.h"

using namespace guest;

namespace {

void Unplug(const std::string& prog) {
  UseSound(Sound::None);
  Box b;
  b.Start(Cards(b, 0.6), prog, false);
  bool desk = prog == "cardplay-desk";
  b.Card(VolUp, desk, {"[list]", "vol+", "<nil>"});
  std::string gone = b.reader->node;
  b.reader->Type("12345");  // half a card
  Sleep(0.2);
  b.reader->Destroy();
  double cpu0 = b.program->CpuSeconds(), t0 = Now();
  RequireLog(b, "read " + gone + ": no such device", 0, 5);
  Sleep(4);
  double cpu = b.program->CpuSeconds() - cpu0, span = Now() - t0;
  Note("processor time while the reader was gone: " + Ms(cpu) + " in " + Ms(span));
  Require(cpu < 0.25 * span, "the program spins while its reader is gone: " + Ms(cpu) +
                                 " of processor time in " + Ms(span));
  std::vector<std::string> logs = b.Logs();
  Note("log lines while the reader was gone: " + std::to_string(logs.size()));
  Require(logs.size() <= 12, std::to_string(logs.size()) + " log lines in " + Ms(span) +
                                 ": the failed reads are not paced");
  // Back under another number: something else takes the old one first.
  Reader filler("Some Keyboard");
  b.reader = std::make_unique<Reader>(ReaderName);
  Require(b.reader->node != gone, "the reader came back at its old node");
  std::size_t from = b.program->ErrCount();
  RequireLog(b, "reader back at " + b.reader->node, from, 5);
  // The digits typed before the unplug are dropped: the next card is read as typed.
  b.Card(VolDown, desk, {"[list]", "vol-", "<nil>"});
  Require(b.program->Running(), prog + " ended");
}

}  // namespace

SCENARIO("unplug.cardplay") {
  Unplug("cardplay");
}
SCENARIO("unplug.desk") {
  Unplug("cardplay-desk");
}
