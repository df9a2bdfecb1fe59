// The sound devices the opener tries, in order.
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

// "default", "plug:default", then the hints' names in their order, without input-only
// devices, nameless hints, "null" and "default". No hint list: the query failed.
std::vector<std::string> Candidates(const std::optional<std::vector<Hint>>& hints);

// ALSA's hints for "pcm" on all cards, or nothing when the query fails.
std::optional<std::vector<Hint>> DeviceHints();

}  // namespace audio
