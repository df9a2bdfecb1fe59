// Any bytes as a catalogue.
#include "fuzz/catalogue/check.h"
#include "fuzz/fail.h"

extern "C" int LLVMFuzzerTestOneInput(const unsigned char* data, std::size_t size) {
  FailIf(fuzzcheck::CheckCatalogue({reinterpret_cast<const char*>(data), size}));
  return 0;
}
