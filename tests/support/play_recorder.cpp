/*
 * Logs card IDs in one process-wide list, which the checks clear before each run.
 */
#include "tests/support/play_recorder.h"

using namespace jukelet;

namespace testsupport {

std::vector<std::string> PlayedIDs;

void RecordPlay(Jukelet& box) {
  // A current card must be set before the call.
  PlayedIDs.push_back(Load(box, &Jukelet::CurrentPlayCard)->ID);
}

}  // namespace testsupport
