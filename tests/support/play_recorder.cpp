// Stands in for the playback task where a test checks resolution, not sound:
// it notes which card each Play call found current.
#include "tests/support/play_recorder.h"

std::vector<std::string> PlayedIDs;

void Play(Jukelet& box) {
  PlayedIDs.push_back(Load(box, &Jukelet::CurrentPlayCard)->ID);
}
