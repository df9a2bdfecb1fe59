// Linux input-event devices: listing by name, opening with the identity queries,
// the exclusive grab and blocking reads of event batches.
#pragma once

#include <linux/input.h>

#include <array>
#include <cstddef>
#include <string>
#include <vector>

#include "base/fd.h"

namespace input {

// The record exactly as the kernel delivers it on this target.
using Event = struct input_event;
#if defined(__arm__)
static_assert(sizeof(Event) == 16, "the board's input_event is 16 bytes");
#elif defined(__x86_64__)
static_assert(sizeof(Event) == 24, "the desktop's input_event is 24 bytes");
#elif defined(__aarch64__)
static_assert(sizeof(Event) == 24, "the 64-bit board's input_event is 24 bytes");
#endif

// An open node with what discovery read from it. Holds its descriptor: moved,
// never copied.
struct Device {
  std::string path;
  std::string name;
  base::Fd fd;
};

struct Opened {
  Device device;      // its fd open on success
  std::string error;  // "open <path>: <text>" for the open, the bare text for a query
};

// Opens path read-only and makes the identity, name, location, version and
// capability queries; a failure of any but the location query fails the open.
Opened Open(const std::string& path);

// The "event*" entries of a directory listing, sorted by name bytes.
std::vector<std::string> EventNodes(std::vector<std::string> names);

// Every character-device event node of dir that opens and answers the queries,
// in name order, each with its handle open.
std::vector<Device> List(const std::string& dir = "/dev/input");

// EVIOCGRAB: the exclusive hold. Empty if the kernel granted it, else
// "grab <path>: <text>".
std::string Grab(const Device& d);

constexpr std::size_t BatchRecords = 16;
struct Batch {
  std::array<Event, BatchRecords> records{};
  std::size_t count = 0;  // records before the first one whose seconds field is 0
  std::string error;      // "read <path>: <text>" for a failed read, empty otherwise
  bool removed = false;   // the read failed because the device was removed (ENODEV)
  bool ended = false;     // the read returned no bytes at all
};

// One blocking read of up to 16 records into a zero-filled buffer.
Batch ReadBatch(const Device& d);
// The records of a raw buffer up to the first one whose seconds field is 0.
std::size_t BatchLength(const Event* records, std::size_t n);

}  // namespace input
