// The box record, its card records and its operations.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "audio/audio.h"
#include "input/input.h"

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
  std::string CurrentID;
  double Volume = 0;  // shared
  // Cards live behind unique_ptr so that references stay valid as the lists grow.
  std::vector<std::unique_ptr<PlayCard>> Playlist;
  std::vector<std::unique_ptr<ControlCard>> ControlCards;
  input::Device Device;                       // Fd < 0 until the reader is open
  const PlayCard* CurrentPlayCard = nullptr;  // shared
  // Shared: how often a play card was made current. Written with CurrentPlayCard,
  // before the sounding player is reset; a playback task started for an earlier
  // count never starts its player.
  std::uint64_t Plays = 0;
  std::shared_ptr<audio::Player> Player;          // shared
  std::shared_ptr<audio::Context> PlayerContext;  // shared

  std::mutex Lock;  // guards the shared fields; never held across a step or a wait
};

// One atomic read or write of a shared field: Load(box, &Jukelet::Volume).
template <class T>
T Load(Jukelet& box, T Jukelet::*field) {
  std::lock_guard l(box.Lock);
  return box.*field;
}
template <class T, class V>
void Store(Jukelet& box, T Jukelet::*field, V&& value) {
  std::lock_guard l(box.Lock);
  box.*field = std::forward<V>(value);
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
// Lists the input-event devices and finds the reader in them; all handles closed.
std::string LookUpReader(const std::string& name);

// Key code to key text: the digits and ENTER, nothing else.
extern const std::map<std::uint16_t, std::string_view> KeyMap;

// The reader loop. The board's never returns; the desktop's runs it on a thread.
void Run(Jukelet& box);

// Resolves CurrentID. Returns the failure's text, empty when there is none.
std::string GetCurrentCard(Jukelet& box);

// Starts a playback task for the current play card and returns at once.
void Play(Jukelet& box);
