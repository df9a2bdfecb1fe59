// The operations in which the two programs differ. The board's are in
// jukelet/board.cpp, the desktop's in desk/desk.cpp; each program links one.
#pragma once

#include <string>
#include <string_view>

#include "jukelet/jukelet.h"

// Whether a counted key with text key completes the ID pending in box.CurrentID.
bool CompletesID(const std::string& pending, std::string_view key);

// What resolution does with an ID that no card carries; returns the failure text.
std::string Unlisted(Jukelet& box);
