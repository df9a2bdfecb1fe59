#include "jukelet/jukelet.h"
Loaded LoadCatalogue(std::string_view) { return {nullptr, "unexpected end of JSON input"}; }
