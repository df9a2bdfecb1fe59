// The build takes the processor path its target and options call for: a wrong
// condition in base/processor.h would otherwise pass every other test quietly,
// on the portable path, only slower.
#include <gtest/gtest.h>

#include <string>

#include "base/processor.h"

TEST(ProcessorPath, IsTheOneTheBuildAsksFor) {
  const std::string expected = CARDPLAY_EXPECTED_PATH;
  if (expected.empty()) GTEST_SKIP() << "no path is expected of this processor";
  EXPECT_EQ(base::PathName(base::kPath), expected);
  EXPECT_EQ(CARDPLAY_PATH_ARMV6_VFP + CARDPLAY_PATH_X86_SSE2 + CARDPLAY_PATH_ARM64_SIMD,
            base::kPath == base::ProcessorPath::Portable ? 0 : 1);
}
