// The fuzz target's seed corpus and its regressions (inputs that once failed),
// through creation and decoding to the end.
#include <gtest/gtest.h>

#include <filesystem>

#include "tests/support/mp3.h"

TEST(Regressions, CorpusDecodesToTheEnd) {
  int files = 0;
  for (const char* sub : {"/corpus", "/regressions"}) {
    const std::filesystem::path dir = std::string(MP3_FUZZ_DIR) + sub;
    if (!std::filesystem::exists(dir)) continue;
    for (const auto& e : std::filesystem::directory_iterator(dir)) {
      testsupport::MemorySource src{testsupport::ReadFile(e.path().string())};
      mp3::Created c = mp3::Create(src.Source(), e.path().string());
      if (c.decoder) {
        const auto pcm = testsupport::DecodeS16(*c.decoder);
        EXPECT_EQ(static_cast<long long>(pcm.size() / 2), c.decoder->length) << e.path();
      } else {
        EXPECT_FALSE(c.error.empty()) << e.path();
      }
      ++files;
    }
  }
  EXPECT_GT(files, 0);
}
