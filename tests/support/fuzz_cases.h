// The fuzz targets' seed and regression inputs, replayed through the targets'
// own checks in the ordinary unit build: every case a fuzz run once failed on
// stays a test (fuzz/<target>/regressions/), and the checks stay built.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace testsupport {

struct FuzzCase {
  std::string name, bytes;
};

// Every file of fuzz/<target>/corpus and fuzz/<target>/regressions.
inline std::vector<FuzzCase> FuzzCases(const std::string& target) {
  std::vector<FuzzCase> cases;
  for (const char* kind : {"corpus", "regressions"}) {
    std::filesystem::path dir = std::filesystem::path(CARDPLAY_SOURCE_DIR) / "fuzz" / target / kind;
    if (!std::filesystem::is_directory(dir)) continue;
    for (const auto& entry : std::filesystem::directory_iterator(dir)) {
      std::ifstream in(entry.path(), std::ios::binary);
      std::stringstream text;
      text << in.rdbuf();
      cases.push_back({std::string(kind) + "/" + entry.path().filename().string(), text.str()});
    }
  }
  return cases;
}

}  // namespace testsupport
