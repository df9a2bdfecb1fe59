#include "jukelet/variant.h"
