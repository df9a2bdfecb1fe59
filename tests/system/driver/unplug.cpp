// The reader pulled out while the program runs, in the middle of a card; a
// keyboard plugged in at its old node while it is away; the reader plugged in
// again under another node number.
#include <fcntl.h>
#include <linux/input.h>
#include <unistd.h>

#include <cerrno>
#include <memory>

#include "box.h"
#include "cards.h"

using namespace guest;

namespace {

// A node where no device is.
const std::string NoDevice = "/dev/input/event99";

// Devices plugged in until one sits at node number; the kernel hands out the
// lowest free number first. All of them stay plugged in.
Reader& PlugInAt(int number, std::vector<std::unique_ptr<Reader>>& made) {
  for (;;) {
    made.push_back(std::make_unique<Reader>("Some Keyboard " + std::to_string(made.size())));
    Reader& r = *made.back();
    if (r.number == number) return r;
    Require(r.number < number && made.size() < 20,
            "a device plugged in after the reader went away got " + r.node + ", not its old node");
  }
}

// What another reader of the keyboard's node sees while the keyboard types a
// whole card: the number of key records. Zero if the program grabbed it.
int KeyRecordsSeenBeside(Reader& keyboard, const std::string& id) {
  int fd = ::open(keyboard.node.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  Require(fd >= 0, "open " + keyboard.node);
  keyboard.Type(id, true);
  Sleep(0.3);
  int keys = 0;
  input_event e{};
  while (::read(fd, &e, sizeof e) == static_cast<ssize_t>(sizeof e))
    if (e.type == EV_KEY) ++keys;
  ::close(fd);
  return keys;
}

// devicepath: the catalogue's "devicepath", if any.
void Unplug(const std::string& prog, std::optional<std::string> devicepath) {
  UseSound(Sound::None);
  Box b;
  Catalogue c = Cards(b, 0.6);
  c.devicepath = devicepath;
  b.Start(c, prog, false);
  bool desk = prog == "cardplay-desk";
  b.Card(VolUp, desk, {"[list]", "vol+", "<nil>"});
  std::string gone = b.reader->node;
  int goneNumber = b.reader->number;
  b.reader->Type("12345");  // half a card
  Sleep(0.2);
  std::size_t away = b.program->ErrCount();
  b.reader->Destroy();
  double cpu0 = b.program->CpuSeconds(), t0 = Now();
  std::string failed = "read " + gone + ": no such device";
  RequireLog(b, failed, away, 5);

  // A keyboard takes the old node: it is left alone, and what it types does not act.
  std::vector<std::unique_ptr<Reader>> others;
  Reader& keyboard = PlugInAt(goneNumber, others);
  Sleep(2.5);  // several look-ups for the reader
  std::size_t outBefore = b.program->OutCount();
  int keys = KeyRecordsSeenBeside(keyboard, VolDown);
  Require(keys == 2 * static_cast<int>(VolDown.size() + 1),
          std::to_string(keys) + " key records reached another reader of " + keyboard.node +
              ": the program took the keyboard at the reader's old node");
  Sleep(1);
  Require(b.program->OutCount() == outBefore,
          "a card typed on the keyboard at " + keyboard.node + " acted");

  double cpu = b.program->CpuSeconds() - cpu0, span = Now() - t0;
  Note("processor time while the reader was gone: " + Ms(cpu) + " in " + Ms(span));
  Require(cpu < 0.25 * span, "the program spins while its reader is gone: " + Ms(cpu) +
                                 " of processor time in " + Ms(span));
  // The look-ups are quiet: the failed read is the only line.
  for (const std::string& line : b.Logs(away))
    Require(IsLogLine(line) && line.substr(20) == failed,
            "log line \"" + line + "\" while the reader was away");

  // Back under another number.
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
  Unplug("cardplay", std::nullopt);
}
SCENARIO("unplug.desk") {
  Unplug("cardplay-desk", std::nullopt);
}
// The catalogue's "devicepath" names a node where no device is: it is tried
// without a word, and the reader is still taken back by its name.
SCENARIO("unplug.devicepath-cardplay") {
  Unplug("cardplay", NoDevice);
}
SCENARIO("unplug.devicepath-desk") {
  Unplug("cardplay-desk", NoDevice);
}
