// Stands in for the playback task where a test checks resolution, not sound.
#pragma once
#include <string>
#include <vector>

#include "jukelet/jukelet.h"

namespace testsupport {

// The ID of the current card at every recorded Play call, in order.
extern std::vector<std::string> PlayedIDs;

// Notes which card is current instead of playing it.
void RecordPlay(jukelet::Jukelet& box);

// A program's variant with RecordPlay in place of Play.
inline jukelet::Variant Recording(jukelet::Variant program) {
  program.StartPlayback = RecordPlay;
  return program;
}

}  // namespace testsupport
