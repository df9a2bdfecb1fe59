// The box record, its card records and its operations.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "audio/audio.h"
#include "input/input.h"

namespace jukelet {

struct RFIDCard {
  std::string ID;
};

struct PlayCard : RFIDCard {
  std::string File;
};

struct ControlCard : RFIDCard {
  std::string Function;
};

// The one record of program state. The fields marked shared cross between the
// reader loop and the playback tasks: touch them only through Load and Store.
struct Jukelet {
  std::string DeviceName;
  std::string DevicePath;
  // The catalogue's "devicepath" as loaded, kept when start-up sets DevicePath to
  // the node it found: the only node a reader that went away is looked for at
  // besides the devices of its name.
  std::string catalogueDevicePath;
  std::string CurrentID;
  double Volume = 0;  // shared
  // Cards live behind unique_ptr so that references stay valid as the lists grow.
  std::vector<std::unique_ptr<PlayCard>> Playlist;
  std::vector<std::unique_ptr<ControlCard>> ControlCards;
  input::Device Device;                       // no descriptor until the reader is open
  const PlayCard* CurrentPlayCard = nullptr;  // shared
  // Shared: how often a play card was made current. Written with CurrentPlayCard,
  // before the sounding player is reset; a playback task started for an earlier
  // count never starts its player.
  std::uint64_t plays = 0;
  std::shared_ptr<audio::Player> Player;          // shared
  std::shared_ptr<audio::Context> PlayerContext;  // shared

  std::mutex lock;  // guards the shared fields; never held across a step or a wait
};

// One atomic read or write of a shared field: Load(box, &Jukelet::Volume).
template <class T>
T Load(Jukelet& box, T Jukelet::*field) {
  std::lock_guard l(box.lock);
  return box.*field;
}
// The value replaced goes after the lock is let go: a player whose last reference
// the box held closes then, and closing waits for a read in flight.
template <class T, class V>
void Store(Jukelet& box, T Jukelet::*field, V&& value) {
  T replaced = std::forward<V>(value);
  {
    std::lock_guard l(box.lock);
    std::swap(box.*field, replaced);
  }
}

struct Loaded {
  std::unique_ptr<Jukelet> box;  // set on success
  std::string error;             // the first fault otherwise
};
// Loads a catalogue from its bytes, with the volume default applied.
Loaded LoadCatalogue(std::string_view text);

// Start-up: loads the catalogue at path and finds the reader. Every failure is fatal.
Jukelet& New(const std::string& path);

// The node path of the last listed device whose name is exactly name, or "".
std::string FindReader(const std::vector<input::Device>& listing, const std::string& name);

// Key code to key text: the digits and ENTER, nothing else.
extern const std::map<std::uint16_t, std::string_view> KeyMap;

// The operations in which the programs differ. Each entry point hands its own
// to Run, which passes it on to the reader loop and to card resolution.
struct Variant {
  // Whether a counted key with text key completes the ID pending before it.
  bool (*CompletesID)(const std::string& pending, std::string_view key);
  // What resolution does with an ID that no card carries; returns the failure text.
  std::string (*Unlisted)(Jukelet& box);
  // Runs the reader loop on the open reader: on the calling thread, or on one of its own.
  void (*Loop)(Jukelet& box, const Variant& variant);
  // Starts the playback of the current play card: Play, or a test's stand-in.
  void (*StartPlayback)(Jukelet& box);
};

// The board program's: completion at ENTER or at the tenth character, unlisted
// IDs learned, the reader loop on the calling thread, for ever.
extern const Variant Board;

// Opens and grabs the reader, then runs the reader loop as variant says; the
// variant must last as long as the loop.
void Run(Jukelet& box, const Variant& variant);

// The reader loop after the reader has been opened and grabbed, on the calling
// thread; never returns.
void ReaderLoop(Jukelet& box, const Variant& variant);
// The reader loop on a task of its own; returns at once. A task that cannot
// start is fatal.
void ReaderLoopOnTask(Jukelet& box, const Variant& variant);

// Resolves CurrentID. Returns the failure's text, empty when there is none.
std::string GetCurrentCard(Jukelet& box, const Variant& variant);

// Starts a playback task for the current play card and returns at once.
void Play(Jukelet& box);
// Sends what the audio output says by itself (a sound device that stopped
// answering) to the log as it happens. Start-up (New) does it once, before any
// card plays; a test or benchmark that plays without start-up does it first.
void LogAudioNotes();

}  // namespace jukelet
