#pragma once
#include <cstdint>

namespace mp3 {
// The 512 synthesis window coefficients, each times 65536.
extern const int32_t kSynthesisWindow[512];
}  // namespace mp3
