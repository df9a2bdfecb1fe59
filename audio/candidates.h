// The sound devices the device task tries, in order.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace audio {

// One of ALSA's device-name hints for "pcm"; a field is empty when the hint lacks it.
struct Hint {
  std::optional<std::string> name;
  std::optional<std::string> ioid;
};

struct Hints {
  std::vector<Hint> list;
  std::string error;  // non-empty: the query failed, and list is empty; the line that says so
};

// "default", "plug:default", then the hints' names in their order, without input-only
// devices, nameless hints, "null" and "default". A failed query adds nothing.
std::vector<std::string> Candidates(const Hints& hints);

// ALSA's hints for "pcm" on all cards.
Hints DeviceHints();

}  // namespace audio
