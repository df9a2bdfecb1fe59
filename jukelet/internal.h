// The layer's internals: a step of the reader loop, shared by the layer's files and
// the tests, and (through report.h) how cards are rendered. The box's own
// operations are in jukelet/jukelet.h.
#pragma once

#include <string>

#include "jukelet/jukelet.h"
#include "jukelet/report.h"

namespace jukelet {

// Steps a batch of records through the key filter and the completion rule.
void HandleBatch(Jukelet& box, const Variant& variant, const input::Event* records,
                 std::size_t count);

}  // namespace jukelet
