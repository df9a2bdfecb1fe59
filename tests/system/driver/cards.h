// The cards of the catalogue that most sound scenarios share.
#pragma once

#include <string>

#include "box.h"

namespace guest {

inline const std::string A = "0000000001", B = "0000000002", Long = "0000000003",
                         Missing = "0000000004";
inline const std::string VolUp = "1000000001", VolDown = "1000000002";

// Copies a.mp3, b.mp3 and long.mp3 into the box's folder and returns a
// catalogue with play cards A, B, Long, Missing (missing.mp3, absent) and the
// control cards VolUp and VolDown, at the given volume.
Catalogue Cards(Box& b, double volume);

// Notes a delay as a figure and fails if it exceeds limit.
void RequireWithin(const std::string& what, double seconds, double limit);

}  // namespace guest
