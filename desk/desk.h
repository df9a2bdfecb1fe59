// The desktop program's variant of the box's operations.
#pragma once

#include "jukelet/jukelet.h"

// Completion at ENTER only, unlisted IDs reported as "Card not found: <ID>",
// and the reader loop on a thread of its own, so that Run returns at once.
extern const jukelet::Variant Desk;
