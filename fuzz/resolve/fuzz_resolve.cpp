// A catalogue and card IDs from the input, resolved one by one.
#include "fuzz/fail.h"
#include "tests/support/resolve_check.h"

extern "C" int LLVMFuzzerTestOneInput(const unsigned char* data, std::size_t size) {
  FailIf(testsupport::CheckResolve({reinterpret_cast<const char*>(data), size}, FUZZ_BOARD));
  return 0;
}
