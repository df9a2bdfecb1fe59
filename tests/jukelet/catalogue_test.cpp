#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "jukelet/jukelet.h"

namespace {

using namespace std::string_literals;

struct Good {
  const char* name;
  std::string text;
  double volume;
  std::size_t playCards, controlCards;
};

void PrintTo(const Good& c, std::ostream* os) {
  *os << c.name;
}

class LoadsTest : public testing::TestWithParam<Good> {};

TEST_P(LoadsTest, Loads) {
  const Good& c = GetParam();
  Loaded l = LoadCatalogue(c.text);
  ASSERT_TRUE(l.box) << l.error;
  EXPECT_EQ(l.box->Volume, c.volume);
  EXPECT_EQ(l.box->Playlist.size(), c.playCards);
  EXPECT_EQ(l.box->ControlCards.size(), c.controlCards);
  EXPECT_TRUE(l.box->CurrentID.empty());
  EXPECT_EQ(l.box->CurrentPlayCard, nullptr);
  EXPECT_EQ(l.box->Player, nullptr);
  EXPECT_EQ(l.box->PlayerContext, nullptr);
  EXPECT_FALSE(l.box->Device.Fd.Open());
}

std::string Deep(std::size_t levels) {
  return std::string(levels, '[') + std::string(levels, ']');
}

INSTANTIATE_TEST_SUITE_P(
    Catalogue, LoadsTest,
    testing::Values(
        Good{"VolumeAbsent", R"({"devicename":"r"})", 1, 0, 0},
        Good{"VolumeNull", R"({"volume":null})", 1, 0, 0},
        Good{"VolumeZero", R"({"volume":0})", 1, 0, 0},
        Good{"VolumeMinusZero", R"({"volume":-0.0})", 1, 0, 0},
        Good{"VolumeHalf", R"({"volume":0.5})", 0.5, 0, 0},
        Good{"VolumeNegative", R"({"volume":-1})", -1, 0, 0},
        Good{"VolumeLoud", R"({"volume":2.5})", 2.5, 0, 0},
        Good{"VolumeNearestDouble", R"({"volume":0.1000000000000000055511151231257827})", 0.1, 0,
             0},
        Good{"VolumeTinyUnderflowsToZero", R"({"volume":1e-400})", 1, 0, 0},
        Good{"EmptyLists", R"({"playlist":[],"controlcards":[]})", 1, 0, 0},
        Good{"NullLists", R"({"playlist":null,"controlcards":null})", 1, 0, 0},
        Good{"UnknownMembersAnywhere",
             R"({"x":{"y":[1,2,{"z":null}]},"playlist":[{"id":"1","colour":"red","file":"a"}],)"
             R"("controlcards":[{"id":"2","function":"vol+","file":[true]}]})",
             1, 1, 1},
        Good{"RunTimeFieldsIgnored",
             R"({"CurrentID":"123","currentplaycard":{"id":"1"},"Player":1,"PlayerContext":2,)"
             R"("Device":"x"})",
             1, 0, 0},
        Good{"OverflowInSkippedMember", R"({"other":1e400,"playlist":[{"id":"1","n":-1e999}]})", 1,
             1, 0},
        Good{"DeepNestingInSkippedMember", "{\"x\":" + Deep(1000000) + "}", 1, 0, 0},
        Good{"WhiteSpaceAround", " \t\r\n{}\n\t ", 1, 0, 0},
        Good{"DuplicateListLastCounts",
             R"({"playlist":[{"id":"1"},{"id":"2"}],"playlist":[{"id":"3"}]})", 1, 1, 0},
        Good{"DuplicateCards", R"({"playlist":[{"id":"1","file":"a"},{"id":"1","file":"b"}]})", 1,
             2, 0}),
    [](const auto& param) { return std::string(param.param.name); });

struct Bad {
  const char* name;
  std::string text;
  std::string error;
};

void PrintTo(const Bad& c, std::ostream* os) {
  *os << c.name;
}

class FailsTest : public testing::TestWithParam<Bad> {};

TEST_P(FailsTest, FailsWith) {
  const Bad& c = GetParam();
  Loaded l = LoadCatalogue(c.text);
  EXPECT_FALSE(l.box);
  EXPECT_EQ(l.error, c.error);
}

INSTANTIATE_TEST_SUITE_P(
    Catalogue, FailsTest,
    testing::Values(
        Bad{"Empty", "", "unexpected end of JSON input"},
        Bad{"OnlyWhiteSpace", "  \n", "unexpected end of JSON input"},
        Bad{"Truncated", R"({"playlist":[{"id":"1")", "unexpected end of JSON input"},
        Bad{"TruncatedInString", R"({"devicename":"Rea)", "unexpected end of JSON input"},
        Bad{"TruncatedLiteral", R"({"volume":tr)", "unexpected end of JSON input"},
        Bad{"TrailingText", R"({} x)",
            "invalid character 'x' at line 1, column 4: invalid literal; expected end of input"},
        Bad{"SecondValue", R"({}{})",
            "invalid character '{' at line 1, column 3: unexpected '{'; expected end of input"},
        Bad{"MissingColon", "{\n\"a\" 1}",
            "invalid character '1' at line 2, column 5: unexpected number literal; expected ':'"},
        Bad{"ByteOrderMark", "\xEF\xBB\xBF{}",
            "invalid character 0xef at line 1, column 1: a byte-order mark is not JSON; expected a "
            "value"},
        Bad{"RawControlInString", "{\"devicename\":\"a\x01\"}",
            "invalid character U+0001 at line 1, column 17: invalid string: control character "
            "U+0001 (SOH) must be escaped to \\u0001"},
        Bad{"RawNulOutsideString", "{\"a\":1}\0"s,
            "invalid character U+0000 at line 1, column 8: a NUL byte is not JSON"},
        Bad{"TopLevelArray", "[]", "Jukelet: found an array, want an object"},
        Bad{"TopLevelString", R"("x")", "Jukelet: found a string, want an object"},
        Bad{"TopLevelNumber", "1", "Jukelet: found a number, want an object"},
        Bad{"TopLevelTrue", "true", "Jukelet: found a boolean, want an object"},
        Bad{"TopLevelNull", "null", "the catalogue is null, want an object"},
        Bad{"IdAsNumber", R"({"playlist":[{"id":5}]})",
            "Jukelet.playlist[0].id: found a number, want a string"},
        Bad{"FirstFaultInFileOrder",
            R"({"controlcards":[{"id":"1"},{"function":7}],"devicename":[],"volume":"x"})",
            "Jukelet.controlcards[1].function: found a number, want a string"},
        Bad{"SyntaxFaultWinsOverKindFault", R"({"volume":"x",})",
            "invalid character '}' at line 1, column 15: unexpected '}'; expected string literal"},
        Bad{"VolumeString", R"({"volume":"1"})", "Jukelet.volume: found a string, want a number"},
        Bad{"VolumeOutOfRange", R"({"devicename":1,"volume":1e400})",
            "Jukelet.devicename: found a number, want a string"},
        Bad{"VolumeOutOfRangeAlone", R"({"volume":-1e400})",
            "Jukelet.volume: the number -1e400 is beyond the range of a double"},
        Bad{"ListAsObject", R"({"playlist":{"id":"1"}})",
            "Jukelet.playlist: found an object, want an array"},
        Bad{"EntryAsString", R"({"controlcards":["vol+"]})",
            "Jukelet.controlcards[0]: found a string, want an object"},
        Bad{"NullEntry", R"({"playlist":[{"id":"1"},null]})",
            "Jukelet.playlist[1]: found null, want an object"},
        Bad{"DeepNestingAsPlaylist", "{\"playlist\":[" + Deep(1000000) + "]}",
            "Jukelet.playlist[0]: found an array, want an object"}),
    [](const auto& param) { return std::string(param.param.name); });

TEST(Catalogue, FieldsFromAFullCatalogue) {
  Loaded l = LoadCatalogue(R"({
    "devicename": "HID 0123:abcd", "devicepath": "/dev/input/event3", "volume": 0.6,
    "playlist": [{"id": "0001234567", "file": "songs/a.mp3"}, {"file": "b.mp3"}],
    "controlcards": [{"id": "0009999999", "function": "vol+"}, {"id": "2", "function": "vol-"}]
  })");
  ASSERT_TRUE(l.box) << l.error;
  const Jukelet& b = *l.box;
  EXPECT_EQ(b.DeviceName, "HID 0123:abcd");
  EXPECT_EQ(b.DevicePath, "/dev/input/event3");
  EXPECT_EQ(b.Volume, 0.6);
  ASSERT_EQ(b.Playlist.size(), 2u);
  EXPECT_EQ(b.Playlist[0]->ID, "0001234567");
  EXPECT_EQ(b.Playlist[0]->File, "songs/a.mp3");
  EXPECT_EQ(b.Playlist[1]->ID, "");  // absent: empty
  EXPECT_EQ(b.Playlist[1]->File, "b.mp3");
  ASSERT_EQ(b.ControlCards.size(), 2u);
  EXPECT_EQ(b.ControlCards[0]->ID, "0009999999");
  EXPECT_EQ(b.ControlCards[0]->Function, "vol+");
  EXPECT_EQ(b.ControlCards[1]->Function, "vol-");
}

TEST(Catalogue, MemberNamesFoldCase) {
  // "PLAYLIST", "PlayList", and "playliſt" spelled with U+017F LATIN SMALL LETTER LONG S.
  for (std::string name : {"PLAYLIST", "PlayList", "playli\xC5\xBFt", "PLAYLI\xC5\xBFT"}) {
    Loaded l = LoadCatalogue("{\"" + name + "\":[{\"ID\":\"1\",\"FILE\":\"a\"}]}");
    ASSERT_TRUE(l.box) << name << ": " << l.error;
    ASSERT_EQ(l.box->Playlist.size(), 1u) << name;
    EXPECT_EQ(l.box->Playlist[0]->ID, "1");
    EXPECT_EQ(l.box->Playlist[0]->File, "a");
  }
  // Folding is not a looser match: other characters keep a name apart.
  for (std::string name : {"play list", "playlist ", "pl\xC3\xA1ylist", "playlis\xC5\xA3"}) {
    Loaded l = LoadCatalogue("{\"" + name + "\":[{\"id\":\"1\"}]}");
    ASSERT_TRUE(l.box) << l.error;
    EXPECT_TRUE(l.box->Playlist.empty()) << name;
  }
}

TEST(Catalogue, TextsAsTheReaderDeliversThem) {
  struct Case {
    std::string json, want;
  } cases[] = {
      {R"("a\"b\\c\/d\n\t")", "a\"b\\c/d\n\t"},
      {R"("\u00e9\u20ac")", "\xC3\xA9\xE2\x82\xAC"},
      {R"("\ud83c\udfb5")", "\xF0\x9F\x8E\xB5"},  // a surrogate pair
      {R"("x\uD800y")", "x\xEF\xBF\xBDy"},        // unpaired high surrogate
      {R"("x\uDC00y")", "x\xEF\xBF\xBDy"},        // unpaired low surrogate
      {R"("\uD800\u0041")",
       "\xEF\xBF\xBD"
       "A"},  // high surrogate, then no low one
      {"\"a\xFF"
       "b\"",
       "a\xEF\xBF\xBD"
       "b"},                                                         // invalid UTF-8 byte
      {"\"\xC0\xAF\"", "\xEF\xBF\xBD\xEF\xBF\xBD"},                  // overlong form
      {"\"\xED\xA0\x80\"", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},  // encoded surrogate
      {"\"\xE2\x82\"", "\xEF\xBF\xBD\xEF\xBF\xBD"},                  // cut sequence
      {R"("a\u0000b")", "a\0b"s},                                    // NUL is kept
  };
  for (const Case& c : cases) {
    Loaded l = LoadCatalogue("{\"playlist\":[{\"file\":" + c.json + "}]}");
    ASSERT_TRUE(l.box) << c.json << ": " << l.error;
    EXPECT_EQ(l.box->Playlist[0]->File, c.want) << c.json;
  }
}

TEST(Catalogue, CardsStayPutWhileTheListGrows) {
  Loaded l = LoadCatalogue(R"({"playlist":[{"id":"1"}]})");
  ASSERT_TRUE(l.box);
  const PlayCard* first = l.box->Playlist[0].get();
  for (int i = 0; i < 1000; ++i) l.box->Playlist.push_back(std::make_unique<PlayCard>());
  EXPECT_EQ(l.box->Playlist[0].get(), first);
  EXPECT_EQ(first->ID, "1");
}

TEST(Catalogue, LargeCatalogues) {
  std::string big = "{\"devicename\":\"" + std::string(100 << 20, 'x') + "\"}";
  Loaded l = LoadCatalogue(big);
  ASSERT_TRUE(l.box) << l.error;
  EXPECT_EQ(l.box->DeviceName.size(), std::size_t{100} << 20);

  std::string many = "{\"playlist\":[";
  for (int i = 0; i < 100000; ++i)
    many += (i ? ",{\"id\":\"" : "{\"id\":\"") + std::to_string(i) + "\",\"file\":\"f.mp3\"}";
  many += "]}";
  l = LoadCatalogue(many);
  ASSERT_TRUE(l.box) << l.error;
  ASSERT_EQ(l.box->Playlist.size(), 100000u);
  EXPECT_EQ(l.box->Playlist[99999]->ID, "99999");
}

}  // namespace
