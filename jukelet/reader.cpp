// The reader loop: key presses into card IDs, each completed ID resolved.
#include <algorithm>
#include <chrono>
#include <new>
#include <thread>
#include <utility>

#include "base/task.h"
#include "jukelet/internal.h"
#include "jukelet/report.h"

namespace jukelet {

const std::map<std::uint16_t, std::string_view> KeyMap = {
    {2, "1"}, {3, "2"}, {4, "3"},  {5, "4"},  {6, "5"},      {7, "6"},
    {8, "7"}, {9, "8"}, {10, "9"}, {11, "0"}, {28, "ENTER"},
};

namespace {

using std::chrono::milliseconds;

// After a failed read the loop waits before it reads again: 10 ms, doubling up
// to a second, so a reader that stays broken costs neither processor nor disk.
milliseconds NextPause(milliseconds pause) {
  return pause == milliseconds{0} ? milliseconds{10} : std::min(pause * 2, milliseconds{1000});
}

// The listed device of the reader's name, with the listing's handle on it (so
// the device held is the one whose name was read); the other handles close
// with the listing.
input::Device ListedReader(const std::string& name) {
  std::vector<input::Device> listing = input::List();
  std::string path = FindReader(listing, name);
  if (!path.empty())
    for (input::Device& d : listing)
      if (d.path == path) return std::move(d);
  return {};
}

// The reader was removed (ENODEV). Only the reader is taken back: a device of its
// name, else whatever is at the catalogue's own "devicepath", else nothing. The
// kernel hands the old node to the next device plugged in, which may be a
// keyboard: the node start-up found is never tried as such. Looked for at the
// failed reads' pace, without a word until the reader is back.
void Reconnect(Jukelet& box, milliseconds pause) {
  box.Device.fd.Close();
  for (;;) {
    std::this_thread::sleep_for(pause);
    pause = NextPause(pause);
    input::Device reader = ListedReader(box.DeviceName);
    if (!reader.fd.IsOpen() && !box.catalogueDevicePath.empty()) {
      input::Opened o = input::Open(box.catalogueDevicePath);
      if (o.error.empty()) reader = std::move(o.device);
    }
    if (!reader.fd.IsOpen()) continue;
    (void)input::Grab(reader);
    box.Device = std::move(reader);
    box.DevicePath = box.Device.path;
    // Digits typed before the reader vanished must not glue onto the next card.
    box.CurrentID.clear();
    Log("reader back at " + box.Device.path);
    return;
  }
}

// Opens the reader at DevicePath into Device and grabs it; a failure is fatal.
void OpenReader(Jukelet& box) {
  input::Opened o = input::Open(box.DevicePath);
  if (!o.error.empty()) Panic(o.error);
  box.Device = std::move(o.device);
  (void)input::Grab(box.Device);  // without the exclusive hold the box still works
}

}  // namespace

void HandleBatch(Jukelet& box, const Variant& variant, const input::Event* records,
                 std::size_t count) {
  for (std::size_t i = 0; i < count; ++i) {
    const input::Event& r = records[i];
    if (r.value != 1) continue;  // only presses count: no releases, no repeats
    auto key = KeyMap.find(r.code);
    if (key == KeyMap.end()) continue;
    std::string_view text = key->second;
    if (!variant.CompletesID(box.CurrentID, text)) {
      box.CurrentID += text;
      continue;
    }
    if (text != "ENTER") box.CurrentID += text;
    if (std::string error = GetCurrentCard(box, variant); !error.empty()) Log(error);
    Status(CurrentCardLine(Load(box, &Jukelet::CurrentPlayCard)));
    box.CurrentID.clear();
  }
}

void ReaderLoop(Jukelet& box, const Variant& variant) {
  milliseconds pause{0};
  for (;;) {
    input::Batch b = input::ReadBatch(box.Device);
    if (b.error.empty() && !b.ended) {
      pause = milliseconds{0};
      // Memory that runs out for a card loses that card, not the box.
      try {
        HandleBatch(box, variant, b.records.data(), b.count);
      } catch (const std::bad_alloc&) {
        box.CurrentID.clear();
        base::SayOutOfMemory("reader");
      }
      continue;
    }
    pause = NextPause(pause);
    if (!b.error.empty()) Log(b.error);
    if (b.removed) {
      Reconnect(box, pause);
      pause = milliseconds{0};
      continue;
    }
    std::this_thread::sleep_for(pause);
  }
}

void ReaderLoopOnTask(Jukelet& box, const Variant& variant) {
  if (std::string error = base::StartTask([&box, &variant] { ReaderLoop(box, variant); }, "reader");
      !error.empty())
    Panic(error);
}

void Run(Jukelet& box, const Variant& variant) {
  OpenReader(box);
  variant.Loop(box, variant);
}

}  // namespace jukelet
