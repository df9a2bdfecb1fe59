// Finding the reader among the input-event devices, the fatal start-up
// failures that only a real kernel shows, and the exclusive grab.
#include <fcntl.h>
#include <linux/input.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <memory>

#include "guest.h"

using namespace guest;

namespace {

const char* Name = "Card Reader 6";
const char* Programs[] = {"cardplay", "cardplay-desk"};

// A catalogue whose one card is a "vol+" control card: handling it prints
// "vol+" and needs no sound device.
Catalogue VolCatalogue(std::optional<std::string> devicename,
                       std::optional<std::string> devicepath = std::nullopt) {
  Catalogue c;
  c.devicename = std::move(devicename);
  c.devicepath = std::move(devicepath);
  c.volume = 0.6;
  c.controlcards = {{"1111111111", "vol+"}};
  return c;
}

// Presents the control card on reader r (ENTER closes it, for both programs).
void Present(Reader& r) {
  r.Type("1111111111", true);
}

// The program handles cards from reader r: a presentation gives "vol+".
void RequireHandled(Program& p, Reader& r, const std::string& why) {
  std::size_t from = p.OutCount();
  Present(r);
  Require(p.WaitOut("vol+", 10, from).has_value(),
          "a card on " + r.node + " (\"" + r.name + "\") was not handled: " + why);
}

// The program ignores cards from reader r for a while.
void RequireIgnored(Program& p, Reader& r, const std::string& why) {
  std::size_t from = p.OutCount();
  Present(r);
  Require(!p.WaitOut("vol+", 1.5, from).has_value(),
          "a card on " + r.node + " (\"" + r.name + "\") was handled: " + why);
}

// The node path of a reader that nobody else has open.
std::string Unused() {
  return "/dev/input/event99";
}

}  // namespace

SCENARIO("discovery.exact-name") {
  UseSound(Sound::None);
  Reader lower("card reader 6"), blank("Card Reader 6 "), shorter("Card Reader");
  Workdir dir;
  dir.Write("playlist.json", VolCatalogue(Name).Json());
  for (const char* prog : Programs) {
    Program p(prog, dir);
    RequirePanic(p, "Device not found");
  }
  Reader real(Name);
  for (const char* prog : Programs) {
    Program p(prog, dir);
    std::string node = p.WaitReaderOpen(20);
    Require(node == real.node, std::string(prog) + " opened " + node +
                                   ", not the reader of the exact name at " + real.node);
    RequireIgnored(p, lower, "its name differs in letter case");
    RequireIgnored(p, blank, "its name has a trailing blank");
    RequireHandled(p, real, "it is the reader");
  }
}

SCENARIO("discovery.last-in-name-order") {
  UseSound(Sound::None);
  // Node numbers are handed out lowest free first: fill the gaps until two
  // readers of the same name sit at event2 and event10.
  std::vector<std::unique_ptr<Reader>> made;
  Reader *at2 = nullptr, *at10 = nullptr;
  while (!at2 || !at10) {
    std::vector<int> used = EventNumbers();
    int lowest = 0;
    while (std::find(used.begin(), used.end(), lowest) != used.end()) ++lowest;
    Require(lowest <= 10 && made.size() < 20,
            "cannot place readers at event2 and event10 (event2 taken by the system?)");
    bool twin = lowest == 2 || lowest == 10;
    made.push_back(
        std::make_unique<Reader>(twin ? std::string(Name) : "Filler " + std::to_string(lowest)));
    if (made.back()->number == 2 && twin) at2 = made.back().get();
    if (made.back()->number == 10 && twin) at10 = made.back().get();
  }
  Workdir dir;
  dir.Write("playlist.json", VolCatalogue(Name).Json());
  for (const char* prog : Programs) {
    Program p(prog, dir);
    std::string node = p.WaitReaderOpen(20);
    Require(
        node == "/dev/input/event2",
        std::string(prog) + " opened " + node +
            "; of two readers of the name at event10 and event2, event2 comes later in name order");
    RequireIgnored(p, *at10, "the other reader of the name is at event2");
    RequireHandled(p, *at2, "it is the later reader of the name");
  }
}

SCENARIO("discovery.devicepath") {
  UseSound(Sound::None);
  Reader other("Other Reader"), named(Name);
  Workdir dir;
  for (const char* prog : Programs) {
    // No device has the name: the catalogue's node serves.
    dir.Write("playlist.json", VolCatalogue("No Such Reader", other.node).Json());
    {
      Program p(prog, dir);
      std::string node = p.WaitReaderOpen(20);
      Require(node == other.node, std::string(prog) + " opened " + node +
                                      ", not the catalogue's devicepath " + other.node);
      RequireHandled(p, other, "it is the catalogue's devicepath");
    }
    // A device of the name wins over the catalogue's node.
    dir.Write("playlist.json", VolCatalogue(Name, other.node).Json());
    {
      Program p(prog, dir);
      std::string node = p.WaitReaderOpen(20);
      Require(node == named.node, std::string(prog) + " opened " + node +
                                      ", not the device of the name at " + named.node);
      RequireIgnored(p, other, "a device of the name replaces the devicepath");
      RequireHandled(p, named, "it has the name");
    }
  }
}

// A reader known only by the catalogue's node: pulled and plugged in again, it
// is taken back at that node, although its name is not the catalogue's.
SCENARIO("discovery.devicepath-again") {
  UseSound(Sound::None);
  Workdir dir;
  for (const char* prog : Programs) {
    auto other = std::make_unique<Reader>("Other Reader");
    std::string node = other->node;
    dir.Write("playlist.json", VolCatalogue("No Such Reader", node).Json());
    Program p(prog, dir);
    Require(p.WaitReaderOpen(20) == node, std::string(prog) + " did not open " + node);
    RequireHandled(p, *other, "it is the catalogue's devicepath");
    std::size_t from = p.ErrCount();
    other->Destroy();
    Require(p.WaitErr("read " + node + ": no such device", 10, from).has_value(),
            "no failed read after the reader at " + node + " went away");
    other = std::make_unique<Reader>("Other Reader");
    Require(other->node == node, "the reader came back at " + other->node + ", not " + node);
    Require(p.WaitErr("reader back at " + node, 10, from).has_value(),
            std::string(prog) + " did not take the reader back at " + node);
    RequireHandled(p, *other, "it is back at the catalogue's devicepath");
  }
}

SCENARIO("discovery.fatal") {
  UseSound(Sound::None);
  Reader named(Name);
  struct Case {
    Catalogue catalogue;
    std::string message;
  } cases[] = {
      {VolCatalogue("No Such Reader"), "Device not found"},
      {VolCatalogue("No Such Reader", Unused()),
       "open " + Unused() + ": no such file or directory"},
      {VolCatalogue("No Such Reader", "/dev/null"), "inappropriate ioctl for device"},
      {VolCatalogue(std::nullopt, named.node), "No DeviceName given"},
      {VolCatalogue("", named.node), "No DeviceName given"},
  };
  Workdir dir;
  for (const Case& c : cases)
    for (const char* prog : Programs) {
      dir.Write("playlist.json", c.catalogue.Json());
      Program p(prog, dir);
      RequirePanic(p, c.message);
    }
}

SCENARIO("discovery.unprivileged") {
  UseSound(Sound::None);
  Reader named(Name);
  Workdir dir;
  const uid_t nobody = 65534;
  for (const char* prog : Programs) {
    // The nodes do not open for this user, so nothing is listed.
    dir.Write("playlist.json", VolCatalogue(Name).Json());
    {
      Program p(prog, dir, {.uid = nobody});
      RequirePanic(p, "Device not found");
    }
    dir.Write("playlist.json", VolCatalogue(Name, named.node).Json());
    {
      Program p(prog, dir, {.uid = nobody});
      RequirePanic(p, "open " + named.node + ": permission denied");
    }
  }
}

SCENARIO("grab.exclusive") {
  UseSound(Sound::None);
  Reader named(Name);
  Workdir dir;
  dir.Write("playlist.json", VolCatalogue(Name).Json());
  for (const char* prog : Programs) {
    Program p(prog, dir);
    p.WaitReaderOpen(20);
    int fd = ::open(named.node.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    Require(fd >= 0, "open " + named.node);
    RequireHandled(p, named, "the program holds the grab");
    input_event e{};
    ssize_t n = ::read(fd, &e, sizeof e);
    int err = errno;
    ::close(fd);
    Require(n < 0 && err == EAGAIN,
            "another reader of " + named.node + " saw key events while " + prog + " held the grab");
  }
}

SCENARIO("grab.held-elsewhere") {
  UseSound(Sound::None);
  Reader named(Name);
  Workdir dir;
  dir.Write("playlist.json", VolCatalogue(Name).Json());
  for (const char* prog : Programs) {
    int fd = ::open(named.node.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    Require(fd >= 0 && ioctl(fd, EVIOCGRAB, 1) == 0, "the driver could not grab " + named.node);
    Program p(prog, dir);
    p.WaitReaderOpen(20);
    RequireIgnored(p, named, "another process holds the grab");
    input_event e{};
    Require(::read(fd, &e, sizeof e) == static_cast<ssize_t>(sizeof e),
            "the grabbing handle got no events");
    ioctl(fd, EVIOCGRAB, 0);
    ::close(fd);
    RequireHandled(p, named, "the other grab has been released");
    Require(p.Err().empty(),
            std::string(prog) + " wrote to standard error although a refused grab is not reported");
  }
}
