// Outside input at its worst: catalogues with odd bytes, depth and size, and
// reader nodes that read short, send every kind of record or repeat for minutes.
#include <gtest/gtest.h>
#include <sys/socket.h>

#include <climits>
#include <cstring>
#include <thread>

#include "jukelet/internal.h"
#include "tests/support/capture.h"
#include "tests/support/events.h"
#include "tests/support/play_recorder.h"

namespace {

using namespace std::string_literals;

const Variant kBoard = Recording(Board);

std::string Nested(std::size_t levels, const std::string& open, const std::string& inner,
                   const std::string& close) {
  std::string s;
  s.reserve(levels * (open.size() + close.size()) + inner.size());
  for (std::size_t i = 0; i < levels; ++i) s += open;
  s += inner;
  for (std::size_t i = 0; i < levels; ++i) s += close;
  return s;
}

// The big texts are made when a case runs, not when the tables are built (every
// test process builds every table): in a case's text "@ARRAYS@" stands for arrays
// nested a million deep, "@OBJECTS@" for objects nested so, "@OPEN@" for a
// million "[", "@100MB@" for 100 MiB of "x" and "@SLASHES@" for a million "\\".
std::string Expand(std::string text) {
  const std::pair<const char*, std::string (*)()> tokens[] = {
      {"@ARRAYS@", [] { return Nested(1000000, "[", "", "]"); }},
      {"@OBJECTS@", [] { return Nested(1000000, "{\"a\":", "1", "}"); }},
      {"@OPEN@", [] { return std::string(1000000, '['); }},
      {"@100MB@", [] { return std::string(100 << 20, 'x'); }},
      {"@SLASHES@", [] { return Nested(1000000, "\\\\", "", ""); }},
  };
  for (const auto& [token, make] : tokens)
    if (std::size_t at = text.find(token); at != std::string::npos)
      text.replace(at, std::strlen(token), make());
  return text;
}

struct Loads {
  const char* name;
  std::string text;
  std::vector<std::string> ids;  // of the play cards
  std::string deviceName;
};

void PrintTo(const Loads& c, std::ostream* os) {
  *os << c.name;
}

class BadCatalogueLoadsTest : public testing::TestWithParam<Loads> {};

TEST_P(BadCatalogueLoadsTest, Loads) {
  const Loads& c = GetParam();
  Loaded l = LoadCatalogue(Expand(c.text));
  ASSERT_TRUE(l.box) << l.error;
  std::vector<std::string> ids;
  for (const auto& card : l.box->Playlist) ids.push_back(card->ID);
  EXPECT_EQ(ids, c.ids);
  EXPECT_EQ(l.box->DeviceName, c.deviceName);
}

INSTANTIATE_TEST_SUITE_P(
    Catalogue, BadCatalogueLoadsTest,
    testing::Values(
        // Member names: an escape may spell a name; anything else that is not the
        // name (a lone surrogate, a bad byte, a NUL, a byte-order mark) is an
        // unknown member and skipped.
        Loads{"NameSpelledWithAnEscape", R"({"p\u006caylist":[{"\u0069d":"1"}]})", {"1"}, ""},
        Loads{"LoneSurrogateInName", R"({"playlist\uD800":[{"id":"1"}],"\uDFFF\uD800":1})", {}, ""},
        Loads{"InvalidUtf8InName", "{\"play\xFFlist\":[{\"id\":\"1\"}],\"\xC0\xAF\":2}", {}, ""},
        Loads{"InvalidUtf8InCardMemberName",
              "{\"playlist\":[{\"i\xFF\":\"1\",\"\xEDid\":\"2\"}]}",
              {""},
              ""},
        Loads{"NulInName",
              R"({"playlist\u0000":[{"id":"1"}],"playlist":[{"id\u0000":"2"}]})",
              {""},
              ""},
        Loads{"ByteOrderMarkInName", "{\"\xEF\xBB\xBFplaylist\":[{\"id\":\"1\"}]}", {}, ""},
        // Texts: kept as bytes, bad sequences as U+FFFD.
        Loads{"ByteOrderMarkInText", "{\"devicename\":\"\xEF\xBB\xBFr\"}", {}, "\xEF\xBB\xBFr"},
        Loads{"DeleteIsNoControlCharacter", "{\"devicename\":\"a\x7F\"}", {}, "a\x7F"},
        Loads{"NulEscapeInTexts",
              R"({"devicename":"r\u0000x","playlist":[{"id":"1\u00002"}]})",
              {"1\0"s
               "2"},
              "r\0x"s},
        Loads{"BadBytesAndLoneSurrogateInID",
              "{\"playlist\":[{\"id\":\"\xFF\\uD800\"}]}",
              {"\xEF\xBF\xBD\xEF\xBF\xBD"},
              ""},
        // Depth: a million levels anywhere a value is skipped.
        Loads{"MillionDeepObjectsInSkippedMember", R"({"x":@OBJECTS@})", {}, ""},
        Loads{"MillionDeepInsideACard",
              R"({"playlist":[{"id":"1","x":@ARRAYS@,"file":"a"}]})",
              {"1"},
              ""},
        Loads{"MillionDeepAfterTheCards",
              R"({"playlist":[{"id":"1"}],"z":@OBJECTS@,"devicename":"r"})",
              {"1"},
              "r"},
        // Size: a hundred-megabyte text where it is skipped.
        Loads{"HundredMegabyteSkippedText", R"({"x":"@100MB@","devicename":"r"})", {}, "r"}),
    [](const auto& param) { return std::string(param.param.name); });

struct Fails {
  const char* name;
  std::string text;
  std::string error;
};

void PrintTo(const Fails& c, std::ostream* os) {
  *os << c.name;
}

class BadCatalogueFailsTest : public testing::TestWithParam<Fails> {};

TEST_P(BadCatalogueFailsTest, FailsWith) {
  const Fails& c = GetParam();
  Loaded l = LoadCatalogue(Expand(c.text));
  EXPECT_FALSE(l.box);
  EXPECT_EQ(l.error, c.error);
}

INSTANTIATE_TEST_SUITE_P(
    Catalogue, BadCatalogueFailsTest,
    testing::Values(
        // A card after entries of the wrong kind: the fault is the first entry's,
        // and reading the later card must not lose track of which card it is.
        Fails{"CardAfterANumberEntry", R"({"playlist":[1,{"id":"x","file":"f"}]})",
              "Jukelet.playlist[0]: found a number, want an object"},
        Fails{"CardAfterNullAndArrayEntries", R"({"controlcards":[null,[],{"function":"vol+"}]})",
              "Jukelet.controlcards[0]: found null, want an object"},
        Fails{"FaultInACardAfterAWrongEntry", R"({"volume":1,"playlist":[{},"s",{"id":5}]})",
              "Jukelet.playlist[1]: found a string, want an object"},
        Fails{"ByteOrderMarkAfterWhiteSpace", " \xEF\xBB\xBF{}",
              "invalid character 0xef at line 1, column 2: invalid literal"},
        Fails{"ByteOrderMarkAfterTheObject", "{}\xEF\xBB\xBF",
              "invalid character 0xef at line 1, column 3: invalid literal; expected end of input"},
        Fails{"RawNulInText", "{\"devicename\":\"a\0b\"}"s,
              "invalid character U+0000 at line 1, column 17: invalid string: control character "
              "U+0000 (NUL) must be escaped to \\u0000"},
        Fails{"RawNulAfterANumber", "{\"a\":1\0}"s,
              "invalid character U+0000 at line 1, column 7: a NUL byte is not JSON"},
        Fails{"RawNulAfterATooBigVolume", "{\"volume\":1e400\0}"s,
              "invalid character U+0000 at line 1, column 16: a NUL byte is not JSON"},
        Fails{"RawNulAfterTheNumberAlone", "1\0"s,
              "invalid character U+0000 at line 1, column 2: a NUL byte is not JSON"},
        // Places are counted in the file's bytes, whatever stands for them in the
        // text the JSON library reads (U+FFFD for a bad byte, 0 for a huge number).
        Fails{"PlaceAfterABadByte", "{\"a\xFF\":1,}",
              "invalid character '}' at line 1, column 9: unexpected '}'; expected string literal"},
        Fails{"PlaceAfterAHugeNumber", "{\"v\":1e400 x}",
              "invalid character 'x' at line 1, column 12: invalid literal; expected '}'"},
        Fails{"HugeNumberNamedAsWritten", "{1e400:1}",
              "invalid character '1' at line 1, column 2: unexpected number literal; expected "
              "string literal"},
        Fails{"RawNulFirst", "\0{}"s,
              "invalid character U+0000 at line 1, column 1: a NUL byte is not JSON"},
        Fails{"MillionDeepAsTheCatalogue", "@ARRAYS@", "Jukelet: found an array, want an object"},
        Fails{"MillionDeepAsVolume", R"({"volume":@ARRAYS@})",
              "Jukelet.volume: found an array, want a number"},
        Fails{"MillionDeepObjectsAsDeviceName", R"({"devicename":@OBJECTS@})",
              "Jukelet.devicename: found an object, want a string"},
        Fails{"MillionDeepUnclosed", R"({"x":@OPEN@)", "unexpected end of JSON input"},
        // The fault names the misplaced text by its opening quote, found by a walk
        // back over its escapes: once quadratic in them, minutes for a megabyte.
        Fails{
            "MisplacedTextOfEscapes", R"({"a":1 "@SLASHES@"})",
            "invalid character '\"' at line 1, column 8: unexpected string literal; expected '}'"},
        Fails{"HundredMegabyteTextUnclosed", R"({"devicename":"@100MB@)",
              "unexpected end of JSON input"}),
    [](const auto& param) { return std::string(param.param.name); });

// Every byte below 0x20 unescaped: inside a text always a fault; between tokens
// only tab, line feed and carriage return are white space.
TEST(Catalogue, RawControlBytes) {
  for (int c = 0; c < 0x20; ++c) {
    char hex[8];
    std::snprintf(hex, sizeof hex, "U+%04X", c);
    std::string byte(1, static_cast<char>(c));
    Loaded inText = LoadCatalogue("{\"devicename\":\"a" + byte + "\"}");
    EXPECT_FALSE(inText.box) << hex;
    EXPECT_EQ(inText.error.rfind("invalid character "s + hex + " at line 1, column 17: ", 0), 0u)
        << inText.error;

    Loaded between = LoadCatalogue("{\"a\":" + byte + "1}");
    if (c == '\t' || c == '\n' || c == '\r') {
      EXPECT_TRUE(between.box) << hex << ": " << between.error;
    } else {
      EXPECT_FALSE(between.box) << hex;
      EXPECT_EQ(between.error.rfind("invalid character "s + hex + " at line 1, column 6: ", 0), 0u)
          << between.error;
    }
  }
}

// The batches of that many reads of the node, which closes after them.
std::vector<input::Batch> ReadAll(int fd, std::size_t reads) {
  input::Device d{"test", "test", base::Fd(fd)};
  std::vector<input::Batch> batches;
  for (std::size_t i = 0; i < reads; ++i) batches.push_back(input::ReadBatch(d));
  return batches;
}

// A node that hands out fewer records than asked for, one message at a time,
// also a record cut short: only whole records count, and the card typed across
// the reads is read as typed.
TEST(Reader, ShortReads) {
  int sv[2];
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_SEQPACKET, 0, sv), 0);
  std::vector<input::Event> typed = Typed("12");  // 8 records, sent one by one
  for (const input::Event& e : typed) ASSERT_EQ(write(sv[1], &e, sizeof e), ssize_t(sizeof e));
  input::Event three = Rec(EV_KEY, KEY_3, 1);
  std::string cut(reinterpret_cast<const char*>(&three), sizeof three);
  cut += "\x01\x02\x03\x04\x05\x06";  // a record and a quarter
  ASSERT_EQ(write(sv[1], cut.data(), cut.size()), ssize_t(cut.size()));
  std::vector<input::Event> rest = Typed("4\n");
  ASSERT_EQ(write(sv[1], rest.data(), rest.size() * sizeof(input::Event)),
            ssize_t(rest.size() * sizeof(input::Event)));
  close(sv[1]);

  std::vector<input::Batch> batches = ReadAll(sv[0], 11);
  std::vector<std::size_t> counts;
  for (const input::Batch& b : batches) counts.push_back(b.count);
  EXPECT_EQ(counts, (std::vector<std::size_t>{1, 1, 1, 1, 1, 1, 1, 1, 1, 8, 0}));
  // Behind the records read the buffer is zero (the cut record's bytes stand
  // in the one after the last whole record).
  const input::Event zero{};
  for (const input::Batch& b : batches) {
    EXPECT_EQ(b.error, "");
    for (std::size_t i = b.count + 1; i < input::BatchRecords; ++i)
      EXPECT_EQ(std::memcmp(&b.records[i], &zero, sizeof zero), 0) << "record " << i;
  }
  EXPECT_TRUE(batches.back().ended);

  Loaded l = LoadCatalogue("{}");
  Jukelet& box = *l.box;
  Capture out(1), err(2);
  for (const input::Batch& b : batches) HandleBatch(box, kBoard, b.records.data(), b.count);
  ASSERT_EQ(box.Playlist.size(), 1u);
  EXPECT_EQ(box.Playlist[0]->ID, "1234");
  EXPECT_EQ(out.Text(), "[]\n<nil>\n");
}

// Every type with every code: value 1 counts for the mapped codes alone, whatever
// the type; no other value counts for any code.
TEST(Reader, EveryTypeAndCode) {
  std::vector<input::Event> records;
  for (unsigned short type = 0; type <= EV_MAX; ++type)
    for (unsigned short code = 0; code <= KEY_MAX; ++code) {
      for (int value : {0, 2, -1, 3, 257, INT_MIN, INT_MAX})
        records.push_back(Rec(type, code, value));
      records.push_back(Rec(type, code, 1));
    }
  Loaded l = LoadCatalogue("{}");
  Jukelet& box = *l.box;
  PlayedIDs.clear();
  {
    Capture out(1), err(2);
    for (std::size_t at = 0; at < records.size(); at += input::BatchRecords)
      HandleBatch(box, kBoard, records.data() + at,
                  std::min(input::BatchRecords, records.size() - at));
  }
  // Per type: codes 2 to 11 make "1234567890", complete at the tenth; code 28
  // (ENTER) then completes the empty ID. The first type learns the card, the
  // others play it.
  ASSERT_EQ(box.Playlist.size(), 1u);
  EXPECT_EQ(box.Playlist[0]->ID, "1234567890");
  EXPECT_EQ(PlayedIDs, std::vector<std::string>(EV_MAX, "1234567890"));
  EXPECT_EQ(box.CurrentID, "");
}

// Keys held down for ten minutes (autorepeat at 33 a second, with their
// synchronisation records) through a pipe as the node: one digit, one completion.
TEST(Reader, KeysHeldForMinutes) {
  const int repeats = 10 * 60 * 33;
  std::vector<input::Event> records;
  for (int key : {KEY_5, KEY_ENTER}) {
    records.push_back(Rec(EV_KEY, static_cast<unsigned short>(key), 1));
    for (int i = 0; i < repeats; ++i) {
      records.push_back(Rec(EV_KEY, static_cast<unsigned short>(key), 2));
      records.push_back(Rec(EV_SYN, SYN_REPORT, 0));
    }
    records.push_back(Rec(EV_KEY, static_cast<unsigned short>(key), 0));
  }
  int p[2];
  ASSERT_EQ(pipe(p), 0);
  // The node hands out whole records, as an event device does: a pipe does so
  // for writes of whole records up to PIPE_BUF bytes, which arrive at once.
  std::thread writer([&] {
    for (std::size_t at = 0; at < records.size(); at += input::BatchRecords) {
      std::size_t n = std::min(input::BatchRecords, records.size() - at) * sizeof(input::Event);
      if (write(p[1], records.data() + at, n) != ssize_t(n)) break;
    }
    close(p[1]);
  });
  Loaded l = LoadCatalogue("{}");
  Jukelet& box = *l.box;
  std::size_t handled = 0, reads = 0;
  {
    Capture out(1), err(2);
    input::Device d{"pipe", "pipe", base::Fd(p[0])};
    for (;;) {
      input::Batch b = input::ReadBatch(d);
      if (b.ended || !b.error.empty()) break;
      HandleBatch(box, kBoard, b.records.data(), b.count);
      handled += b.count, ++reads;
    }
    EXPECT_EQ(out.Text(), "[]\n<nil>\n");
  }
  writer.join();
  EXPECT_EQ(handled, records.size());
  EXPECT_GE(reads, records.size() / input::BatchRecords);
  ASSERT_EQ(box.Playlist.size(), 1u);
  EXPECT_EQ(box.Playlist[0]->ID, "5");
  EXPECT_EQ(box.CurrentID, "");
}

}  // namespace
