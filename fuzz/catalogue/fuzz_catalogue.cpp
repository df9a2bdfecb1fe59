// Any bytes as a catalogue.
#include "fuzz/fail.h"
#include "tests/support/catalogue_check.h"

extern "C" int LLVMFuzzerTestOneInput(const unsigned char* data, std::size_t size) {
  FailIf(testsupport::CheckCatalogue({reinterpret_cast<const char*>(data), size}));
  return 0;
}
