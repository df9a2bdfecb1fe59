#include <gtest/gtest.h>
#include <unistd.h>

#include <utility>

#include "jukelet/jukelet.h"
#include "tests/jukelet/run_program.h"

using namespace jukelet;

namespace {

TEST(Listing, TheLastDeviceOfTheExactNameWins) {
  std::vector<input::Device> listing;
  for (auto [path, name] : {std::pair{"/dev/input/event1", "Reader"},
                            {"/dev/input/event10", "Reader"},
                            {"/dev/input/event11", "reader"},
                            {"/dev/input/event12", "Reader "},
                            {"/dev/input/event2", "Reader"},
                            {"/dev/input/event3", "Keyboard"}})
    listing.push_back({path, name, {}});
  EXPECT_EQ(FindReader(listing, "Reader"), "/dev/input/event2");
  EXPECT_EQ(FindReader(listing, "reader"), "/dev/input/event11");
  EXPECT_EQ(FindReader(listing, "Reader "), "/dev/input/event12");
  EXPECT_EQ(FindReader(listing, "READER"), "");
  EXPECT_EQ(FindReader({}, "Reader"), "");
}

// A name no real device has, so that discovery finds nothing on any machine.
const char* kNoSuchReader = R"({"devicename":"cardplay test reader that is not there")";

struct Fatal {
  const char* name;
  const char* program;
  std::string catalogue;  // "" for none; "<dir>" for a directory in its place
  std::string firstLine;
};

void PrintTo(const Fatal& c, std::ostream* os) {
  *os << c.name;
}

class FatalTest : public testing::TestWithParam<Fatal> {};

TEST_P(FatalTest, EndsWithPanicAndStatusTwo) {
  const Fatal& c = GetParam();
  Folder dir;
  if (c.catalogue == "<dir>")
    std::filesystem::create_directory(dir.path / "playlist.json");
  else if (!c.catalogue.empty())
    dir.Write("playlist.json", c.catalogue);
  Outcome o = RunIn(dir.path, c.program);
  EXPECT_EQ(o.status, 2);
  EXPECT_EQ(o.out, "");
  EXPECT_EQ(FirstLine(o.err), c.firstLine);
  // The message line is followed by a blank line and the stack trace.
  EXPECT_EQ(o.err.substr(0, c.firstLine.size() + 2), c.firstLine + "\n\n");
  EXPECT_GT(o.err.size(), c.firstLine.size() + 2);
}

std::vector<Fatal> FatalCases() {
  std::vector<Fatal> cases;
  for (const char* program : {CARDPLAY_BIN, CARDPLAY_DESK_BIN}) {
    if (*program == '\0') continue;  // no desk program in the board's cross build
    cases.push_back(
        {"Missing", program, "", "panic: open playlist.json: no such file or directory"});
    cases.push_back({"Directory", program, "<dir>", "panic: read playlist.json: is a directory"});
    cases.push_back({"Empty", program, " ", "panic: unexpected end of JSON input"});
    cases.push_back({"WrongKind", program, R"({"devicename":["x"]})",
                     "panic: Jukelet.devicename: found an array, want a string"});
    cases.push_back(
        {"NoDeviceName", program, R"({"devicepath":"/dev/null"})", "panic: No DeviceName given"});
    cases.push_back({"NullDeviceName", program, R"({"devicename":null,"devicepath":"/dev/null"})",
                     "panic: No DeviceName given"});
    cases.push_back(
        {"DeviceNotFound", program, std::string(kNoSuchReader) + "}", "panic: Device not found"});
  }
  return cases;
}

INSTANTIATE_TEST_SUITE_P(Startup, FatalTest, testing::ValuesIn(FatalCases()),
                         [](const auto& param) {
                           std::string p = param.param.program;
                           return std::string(param.param.name) +
                                  (p.ends_with("desk") ? "_desk" : "_board");
                         });

// Under an address-space limit the exhausted memory is a start-up failure like
// the others: the catalogue too big to read, and one read but too big to load.
// (The sanitizers reserve more address space than any such limit leaves.)
TEST(Startup, OutOfMemoryIsAFatalStartupFailure) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  GTEST_SKIP() << "the sanitizers need more address space than the limit";
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
  GTEST_SKIP() << "the sanitizers need more address space than the limit";
#endif
#endif
  const rlim_t limit = rlim_t{120} << 20;  // of a board's 512 MB
  // A million cards, 56 MB: read, then the box outgrows the limit.
  std::string cards = std::string(kNoSuchReader) + ",\"playlist\":[";
  for (int i = 0; i < 1000000; ++i)
    cards += (i ? "," : "") + ("{\"id\":\"" + std::to_string(1000000000 + i) +
                               "\",\"file\":\"music/some-song-" + std::to_string(i) + ".mp3\"}");
  cards += "]}";
  for (const char* program : {CARDPLAY_BIN, CARDPLAY_DESK_BIN}) {
    if (*program == '\0') continue;
    Folder loading, reading;
    loading.Write("playlist.json", cards);
    // 1 GB that reads as zeros (a file with a hole), beyond the limit.
    reading.Write("playlist.json", "");
    std::filesystem::resize_file(reading.path / "playlist.json", std::uintmax_t{1} << 30);
    for (const Folder* dir : {&loading, &reading}) {
      Outcome o = RunIn(dir->path, program, -1, limit);
      SCOPED_TRACE(std::string(program) + (dir == &loading ? ", loading" : ", reading"));
      EXPECT_EQ(o.status, 2);
      EXPECT_EQ(o.out, "");
      EXPECT_EQ(o.err.substr(0, o.err.find('\n') + 2), "panic: cannot allocate memory\n\n");
    }
  }
}

TEST(Startup, UnreadableCatalogue) {
  Folder dir;
  dir.Write("playlist.json", "{}");
  chmod((dir.path / "playlist.json").c_str(), 0);
  // Root reads any file: run as nobody then.
  Outcome o = RunIn(dir.path, CARDPLAY_BIN, geteuid() == 0 ? 65534 : -1);
  EXPECT_EQ(o.status, 2);
  EXPECT_EQ(FirstLine(o.err), "panic: open playlist.json: permission denied");
  EXPECT_EQ(o.out, "");
}

}  // namespace
