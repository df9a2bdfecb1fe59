#include "jukelet/variant.h"
void Play(Jukelet&) {}
