// Any bytes as the reader's records; built once with each program's rules.
#include "fuzz/fail.h"
#include "tests/support/reader_check.h"

extern "C" int LLVMFuzzerTestOneInput(const unsigned char* data, std::size_t size) {
  FailIf(testsupport::CheckReader(data, size, FUZZ_BOARD));
  return 0;
}
