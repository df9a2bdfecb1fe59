/*
 * Runs the stored cases that FuzzCases returns for "reader" and "resolve" through CheckReader and
 * CheckResolve, which report a failure as non-empty text. A set without cases fails too, so
 * nothing passes unrun.
 */
#include "tests/support/fuzz_cases.h"

#include "tests/support/reader_check.h"
#include "tests/support/resolve_check.h"

using namespace testsupport;

namespace {

TEST(FuzzCases, DeskReader) {
  auto cases = FuzzCases("reader");
  EXPECT_FALSE(cases.empty());
  for (const FuzzCase& c : cases)
    EXPECT_EQ(testsupport::CheckReader(reinterpret_cast<const unsigned char*>(c.bytes.data()),
                                       c.bytes.size(), false),
              "")
        << c.name;
}

TEST(FuzzCases, DeskResolution) {
  auto cases = FuzzCases("resolve");
  EXPECT_FALSE(cases.empty());
  for (const FuzzCase& c : cases)
    EXPECT_EQ(testsupport::CheckResolve(c.bytes, false), "") << c.name;
}

}  // namespace
