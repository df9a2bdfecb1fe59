#pragma once
#include <string>
#include <vector>

#include "jukelet/jukelet.h"

// The ID of the current card at every Play call, in order.
extern std::vector<std::string> PlayedIDs;
