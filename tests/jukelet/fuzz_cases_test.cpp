/*
 * Runs each named group of fuzz cases through its own checker, which answers with an empty string
 * for a pass, so a failure prints the checker's text beside the case's name.
 */
#include "tests/support/fuzz_cases.h"

#include "tests/support/catalogue_check.h"
#include "tests/support/reader_check.h"
#include "tests/support/resolve_check.h"

using namespace jukelet;
using namespace testsupport;

namespace {

TEST(FuzzCases, Catalogue) {
  auto cases = FuzzCases("catalogue");
  // With no cases the loop below would pass having checked nothing.
  EXPECT_FALSE(cases.empty());
  for (const FuzzCase& c : cases) EXPECT_EQ(testsupport::CheckCatalogue(c.bytes), "") << c.name;
}

TEST(FuzzCases, BoardReader) {
  auto cases = FuzzCases("reader");
  EXPECT_FALSE(cases.empty());
  for (const FuzzCase& c : cases)
    EXPECT_EQ(testsupport::CheckReader(reinterpret_cast<const unsigned char*>(c.bytes.data()),
                                       c.bytes.size(), true),
              "")
        << c.name;
}

TEST(FuzzCases, BoardResolution) {
  auto cases = FuzzCases("resolve");
  EXPECT_FALSE(cases.empty());
  // EXPECT, not ASSERT, so one failing case does not hide those after it.
  for (const FuzzCase& c : cases) EXPECT_EQ(testsupport::CheckResolve(c.bytes, true), "") << c.name;
}

}  // namespace
