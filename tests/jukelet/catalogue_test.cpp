// The card catalogue: what loads into the box, and what fails with which
// message, from plain files to bytes at their worst (odd bytes, depth, size).
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "jukelet/jukelet.h"
#include "tests/support/strict_json.h"

using namespace jukelet;

namespace {

using namespace std::string_literals;

// Repeats open levels times, adds inner once, then repeats close levels times, so Nested(2, "[",
// "", "]") gives "[[]]". It loops rather than recurses, so a million levels cost no stack here. An
// empty inner and close turn it into a plain repeater, which is how Expand makes its run of
// backslashes.
std::string Nested(std::size_t levels, const std::string& open, const std::string& inner,
                   const std::string& close) {
  std::string s;
  // This is the exact final length, so the appends below never reallocate. For the million nested
  // objects it is 1000000 * (5 + 1) + 1 = 6000001 bytes.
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
  // Each token is paired with a function pointer rather than with its text, so nothing big is
  // built until a case that holds the token asks for it. The lambdas capture nothing, which is
  // what lets them convert to plain function pointers. The backslash entry writes two backslashes
  // per level, so each one is a complete JSON escape and the last cannot swallow the quote that
  // closes the text.
  const std::pair<const char*, std::string (*)()> tokens[] = {
      {"@ARRAYS@", [] { return Nested(1000000, "[", "", "]"); }},
      {"@OBJECTS@", [] { return Nested(1000000, "{\"a\":", "1", "}"); }},
      {"@OPEN@", [] { return std::string(1000000, '['); }},
      {"@100MB@", [] { return std::string(100 << 20, 'x'); }},
      {"@SLASHES@", [] { return Nested(1000000, "\\\\", "", ""); }},
  };
  // Replaces the first occurrence of each token and no further one, so a case must not use the
  // same token twice. The texts put in contain no "@", so a later token cannot match inside an
  // earlier expansion. A text without tokens passes through unchanged, raw NUL bytes included,
  // because the search runs over the std::string's full length.
  for (const auto& [token, make] : tokens)
    if (std::size_t at = text.find(token); at != std::string::npos)
      text.replace(at, std::strlen(token), make());
  return text;
}

// One catalogue that must load, with what the box must then hold. The table fills the fields by
// position, so a new field or a new order means changing each entry.
struct Loads {
  // Becomes the last part of the test's name, so it must be unique within the table and made of
  // letters, digits and underscores, or GoogleTest rejects it.
  const char* name;
  // Kept unexpanded: a token such as "@ARRAYS@" stays short here until the test body calls Expand.
  std::string text;
  // The value after the default is applied, not the one written: "volume":0 and "volume":1e-400
  // both expect 1, the latter because it underflows to zero first.
  double volume;
  // The playlist's IDs in file order, with duplicates kept. A card whose ID member is missing or
  // not recognised counts as an empty string, so {""} means one card without an ID, while {} means
  // no card at all.
  std::vector<std::string> playIDs;
  // A count is enough for this table; the control cards' IDs and functions are compared in
  // FullCatalogueFillsEveryField.
  std::size_t controlCards;
  std::string deviceName;
};

// GoogleTest finds this overload by argument-dependent lookup, so it must stay in the same
// namespace as Loads. Without it a parameter would be printed as a dump of the object's raw bytes.
void PrintTo(const Loads& c, std::ostream* os) {
  *os << c.name;
}

// Needs no state of its own: it exists to tie the Loads parameter to the test body, and each case
// loads its own box.
class CatalogueLoadsTest : public testing::TestWithParam<Loads> {};

// Runs once per entry of the table below. It first confirms that the text is valid JSON, then
// loads it and compares the fields that the catalogue may set, and last the ones that it may not.
TEST_P(CatalogueLoadsTest, FillsTheBoxAndLeavesTheRunTimeFieldsEmpty) {
  const Loads& c = GetParam();
  // The expanded text is local to this run, so a 100 MiB case gives its memory back before the
  // next one starts.
  std::string text = Expand(c.text);
  // Checks the table itself against a second reader: a text that loads must also be one that a
  // strict reader accepts. This keeps a lenient loader from passing on a malformed case. Raw bytes
  // that are not UTF-8, as in InvalidUtf8InName, are expected to pass this reader too.
  EXPECT_TRUE(testsupport::StrictJson(text));
  Loaded l = LoadCatalogue(text);
  // Must be an ASSERT, since the lines below dereference the box. On failure the loader's message
  // says why there is none.
  ASSERT_TRUE(l.box) << l.error;
  // An exact comparison of doubles, without tolerance. It holds because both the compiler and the
  // loader must round to the nearest double: the long decimal in VolumeNearestDouble has to give
  // the same bits as 0.1.
  EXPECT_EQ(l.box->Volume, c.volume);
  // The IDs are gathered first and compared as one list, so a difference in count, order or
  // content shows up in a single failure that prints both lists.
  std::vector<std::string> ids;
  for (const auto& card : l.box->Playlist) ids.push_back(card->ID);
  EXPECT_EQ(ids, c.playIDs);
  EXPECT_EQ(l.box->ControlCards.size(), c.controlCards);
  EXPECT_EQ(l.box->DeviceName, c.deviceName);
  // From here on the fields belong to the running program and not to the catalogue.
  // RunTimeFieldsIgnored is the case that tries to set them: its "CurrentID":"123" has to be
  // skipped like an unknown member, leaving this empty.
  EXPECT_TRUE(l.box->CurrentID.empty());
  EXPECT_EQ(l.box->CurrentPlayCard, nullptr);
  EXPECT_EQ(l.box->Player, nullptr);
  EXPECT_EQ(l.box->PlayerContext, nullptr);
  // A freshly loaded box holds no open reader, even where the text has a "Device" member or names
  // a device: loading fills in names and opens nothing.
  EXPECT_FALSE(l.box->Device.fd.IsOpen());
}

INSTANTIATE_TEST_SUITE_P(
    Catalogue, CatalogueLoadsTest,
    testing::Values(
        // The volume default: zero, written or left out, is 1; nothing else changes.
        Loads{"VolumeAbsent", R"({"devicename":"r"})", 1, {}, 0, "r"},
        Loads{"VolumeNull", R"({"volume":null})", 1, {}, 0, ""},
        Loads{"VolumeZero", R"({"volume":0})", 1, {}, 0, ""},
        Loads{"VolumeMinusZero", R"({"volume":-0.0})", 1, {}, 0, ""},
        Loads{"VolumeHalf", R"({"volume":0.5})", 0.5, {}, 0, ""},
        Loads{"VolumeNegative", R"({"volume":-1})", -1, {}, 0, ""},
        Loads{"VolumeLoud", R"({"volume":2.5})", 2.5, {}, 0, ""},
        Loads{"VolumeNearestDouble",
              R"({"volume":0.1000000000000000055511151231257827})",
              0.1,
              {},
              0,
              ""},
        Loads{"VolumeWithExponent", R"({"volume":25E-1})", 2.5, {}, 0, ""},
        Loads{"VolumeTinyUnderflowsToZero", R"({"volume":1e-400})", 1, {}, 0, ""},
        Loads{"EmptyLists", R"({"playlist":[],"controlcards":[]})", 1, {}, 0, ""},
        Loads{"NullLists", R"({"playlist":null,"controlcards":null})", 1, {}, 0, ""},
        Loads{"UnknownMembersAnywhere",
              R"({"x":{"y":[1,2,{"z":null}]},"playlist":[{"id":"1","colour":"red","file":"a"}],)"
              R"("controlcards":[{"id":"2","function":"vol+","file":[true]}]})",
              1,
              {"1"},
              1,
              ""},
        Loads{"RunTimeFieldsIgnored",
              R"({"CurrentID":"123","currentplaycard":{"id":"1"},"Player":1,"PlayerContext":2,)"
              R"("Device":"x"})",
              1,
              {},
              0,
              ""},
        Loads{"OverflowInSkippedMember",
              R"({"other":1e400,"playlist":[{"id":"1","n":-1e999}]})",
              1,
              {"1"},
              0,
              ""},
        Loads{"WhiteSpaceAround", " \t\r\n{}\n\t ", 1, {}, 0, ""},
        Loads{"DuplicateListLastCounts",
              R"({"playlist":[{"id":"1"},{"id":"2"}],"playlist":[{"id":"3"}]})",
              1,
              {"3"},
              0,
              ""},
        Loads{"DuplicateCardsBothKept",
              R"({"playlist":[{"id":"1","file":"a"},{"id":"1","file":"b"}]})",
              1,
              {"1", "1"},
              0,
              ""},
        // Member names: an escape may spell a name; anything else that is not the
        // name (a lone surrogate, a bad byte, a NUL, a byte-order mark) is an
        // unknown member and skipped.
        Loads{"NameSpelledWithAnEscape", R"({"p\u006caylist":[{"\u0069d":"1"}]})", 1, {"1"}, 0, ""},
        Loads{"LoneSurrogateInName",
              R"({"playlist\uD800":[{"id":"1"}],"\uDFFF\uD800":1})",
              1,
              {},
              0,
              ""},
        Loads{"InvalidUtf8InName",
              "{\"play\xFFlist\":[{\"id\":\"1\"}],\"\xC0\xAF\":2}",
              1,
              {},
              0,
              ""},
        Loads{"InvalidUtf8InCardMemberName",
              "{\"playlist\":[{\"i\xFF\":\"1\",\"\xEDid\":\"2\"}]}",
              1,
              {""},
              0,
              ""},
        Loads{"NulInName",
              R"({"playlist\u0000":[{"id":"1"}],"playlist":[{"id\u0000":"2"}]})",
              1,
              {""},
              0,
              ""},
        Loads{"ByteOrderMarkInName", "{\"\xEF\xBB\xBFplaylist\":[{\"id\":\"1\"}]}", 1, {}, 0, ""},
        Loads{"LongNameThatStartsLikeAMember",
              R"({"devicename)" + std::string(100, 'x') + R"(":"r"})",
              1,
              {},
              0,
              ""},
        // Texts: kept as bytes, bad sequences as U+FFFD.
        Loads{
            "ByteOrderMarkInText", "{\"devicename\":\"\xEF\xBB\xBFr\"}", 1, {}, 0, "\xEF\xBB\xBFr"},
        Loads{"DeleteIsNoControlCharacter", "{\"devicename\":\"a\x7F\"}", 1, {}, 0, "a\x7F"},
        Loads{"NulEscapeInTexts",
              R"({"devicename":"r\u0000x","playlist":[{"id":"1\u00002"}]})",
              1,
              {"1\0"s
               "2"},
              0,
              "r\0x"s},
        Loads{"BadBytesAndLoneSurrogateInID",
              "{\"playlist\":[{\"id\":\"\xFF\\uD800\"}]}",
              1,
              {"\xEF\xBF\xBD\xEF\xBF\xBD"},
              0,
              ""},
        // Depth: a million levels anywhere a value is skipped.
        Loads{"MillionDeepArraysInSkippedMember", R"({"x":@ARRAYS@})", 1, {}, 0, ""},
        Loads{"MillionDeepObjectsInSkippedMember", R"({"x":@OBJECTS@})", 1, {}, 0, ""},
        Loads{"MillionDeepInsideACard",
              R"({"playlist":[{"id":"1","x":@ARRAYS@,"file":"a"}]})",
              1,
              {"1"},
              0,
              ""},
        Loads{"MillionDeepAfterTheCards",
              R"({"playlist":[{"id":"1"}],"z":@OBJECTS@,"devicename":"r"})",
              1,
              {"1"},
              0,
              "r"},
        // Size: a hundred-megabyte text where it is skipped.
        Loads{"HundredMegabyteSkippedText", R"({"x":"@100MB@","devicename":"r"})", 1, {}, 0, "r"}),
    [](const auto& param) { return std::string(param.param.name); });

// One catalogue that must be refused, with the complete message expected. It is used by two
// tables, the general one and the one for malformed numbers.
struct Fails {
  // Must be unique within its own table; the table's prefix in the full test name keeps the two
  // tables apart.
  const char* name;
  // A std::string and not a C string, because several cases hold raw NUL bytes. Those literals
  // need the s suffix: without it the text would end at the first NUL and a different case would
  // be tested.
  std::string text;
  // Does two jobs: it is compared in full, and its first words tell the test which sort of fault
  // this is. A message that begins with "Jukelet" or "the catalogue is null" marks valid JSON of
  // the wrong kind; other messages mark a syntax fault.
  std::string error;
};

// Prints the name alone, as for Loads. It matters more here, since these texts hold control bytes
// and broken UTF-8 that would garble a test log.
void PrintTo(const Fails& c, std::ostream* os) {
  *os << c.name;
}

// Shared by the Catalogue and MalformedNumber tables, so a change to the test body below affects
// both.
class CatalogueFailsTest : public testing::TestWithParam<Fails> {};

// A syntax fault exactly where a strict reader of JSON refuses the text; the
// other faults are in valid JSON.
TEST_P(CatalogueFailsTest, FailsWithTheFirstFaultsMessage) {
  const Fails& c = GetParam();
  std::string text = Expand(c.text);
  // Syntax and kind faults come back the same way, as a result without a box and with a message;
  // no exception is expected to reach the test.
  Loaded l = LoadCatalogue(text);
  // An EXPECT is enough, as nothing below touches the box, and the message is still compared when
  // a text loads that should not.
  EXPECT_FALSE(l.box);
  EXPECT_EQ(l.error, c.error);
  bool syntax = c.error.rfind("Jukelet", 0) != 0 && c.error.rfind("the catalogue is null", 0) != 0;
  // Searching backwards from position 0 can match at the very start or not at all, so the line
  // above is a test for a prefix. "Jukelet.volume: found a string, want a number" gives syntax
  // false, and the strict reader must accept that text; "unexpected end of JSON input" gives true,
  // and it must refuse it. A change to the wording of kind faults therefore has to be made in that
  // test too.
  EXPECT_EQ(testsupport::StrictJson(text), !syntax);
}

INSTANTIATE_TEST_SUITE_P(
    Catalogue, CatalogueFailsTest,
    testing::Values(
        Fails{"Empty", "", "unexpected end of JSON input"},
        Fails{"OnlyWhiteSpace", "  \n", "unexpected end of JSON input"},
        Fails{"Truncated", R"({"playlist":[{"id":"1")", "unexpected end of JSON input"},
        Fails{"TruncatedInString", R"({"devicename":"Rea)", "unexpected end of JSON input"},
        Fails{"TruncatedInEscape", R"({"devicename":"R\u00)", "unexpected end of JSON input"},
        Fails{"TruncatedLiteral", R"({"volume":tr)", "unexpected end of JSON input"},
        Fails{"TrailingText", R"({} x)",
              "invalid character 'x' at line 1, column 4: invalid literal; expected end of input"},
        Fails{"SecondValue", R"({}{})",
              "invalid character '{' at line 1, column 3: unexpected '{'; expected end of input"},
        Fails{"MissingColon", "{\n\"a\" 1}",
              "invalid character '1' at line 2, column 5: unexpected number literal; expected ':'"},
        Fails{
            "TrailingCommaInObject", R"({"volume":"x",})",
            "invalid character '}' at line 1, column 15: unexpected '}'; expected string literal"},
        Fails{"TrailingCommaInArray", R"({"playlist":[{},]})",
              "invalid character ']' at line 1, column 17: unexpected ']'; expected '[', '{', or a "
              "literal"},
        Fails{"MisspelledLiteral", R"({"volume":nul})",
              "invalid character '}' at line 1, column 14: invalid literal; expected 'l' of null"},
        Fails{"BadEscape", R"({"devicename":"a\x"})",
              "invalid character 'x' at line 1, column 18: invalid string: forbidden character "
              "after backslash; expected one of \" \\ / b f n r t u"},
        Fails{"BadUnicodeEscape", R"({"devicename":"\u12G4"})",
              "invalid character 'G' at line 1, column 20: invalid string: '\\u' must be followed "
              "by 4 hex digits; expected a hex digit"},
        Fails{"ByteOrderMark", "\xEF\xBB\xBF{}",
              "invalid character 0xef at line 1, column 1: a byte-order mark is not JSON; expected "
              "a value"},
        Fails{"CutByteOrderMark", "\xEF\xBB{}",
              "invalid character '{' at line 1, column 3: invalid BOM; must be 0xEF 0xBB 0xBF if "
              "given; expected 0xBF"},
        Fails{"ByteOrderMarkAfterWhiteSpace", " \xEF\xBB\xBF{}",
              "invalid character 0xef at line 1, column 2: invalid literal; expected a value"},
        Fails{"ByteOrderMarkAfterTheObject", "{}\xEF\xBB\xBF",
              "invalid character 0xef at line 1, column 3: invalid literal; expected end of input"},
        Fails{"RawControlInString", "{\"devicename\":\"a\x01\"}",
              "invalid character U+0001 at line 1, column 17: invalid string: control character "
              "U+0001 (SOH) must be escaped to \\u0001; expected an escape"},
        Fails{"RawLineFeedInName", "{\"a\nb\":1}",
              "invalid character U+000A at line 1, column 4: invalid string: control character "
              "U+000A (LF) must be escaped to \\u000A or \\n; expected string literal"},
        Fails{"RawNulInText", "{\"devicename\":\"a\0b\"}"s,
              "invalid character U+0000 at line 1, column 17: invalid string: control character "
              "U+0000 (NUL) must be escaped to \\u0000; expected an escape"},
        Fails{"RawNulOutsideString", "{\"a\":1}\0"s,
              "invalid character U+0000 at line 1, column 8: a NUL byte is not JSON; expected end "
              "of input"},
        Fails{"RawNulFirst", "\0{}"s,
              "invalid character U+0000 at line 1, column 1: a NUL byte is not JSON; expected a "
              "value"},
        Fails{"RawNulAfterANumber", "{\"a\":1\0}"s,
              "invalid character U+0000 at line 1, column 7: a NUL byte is not JSON; expected '}'"},
        Fails{
            "RawNulAfterATooBigVolume", "{\"volume\":1e400\0}"s,
            "invalid character U+0000 at line 1, column 16: a NUL byte is not JSON; expected '}'"},
        Fails{"RawNulAfterTheNumberAlone", "1\0"s,
              "invalid character U+0000 at line 1, column 2: a NUL byte is not JSON; expected end "
              "of input"},
        Fails{"RawNulInALiteral", "{\"a\":tr\0e}"s,
              "invalid character U+0000 at line 1, column 8: a NUL byte is not JSON; expected 'u' "
              "of true"},
        // The first fault in file order wins, whatever comes after it.
        Fails{"FaultBeforeANul", "{\"a\":x\0}"s,
              "invalid character 'x' at line 1, column 6: invalid literal; expected a value"},
        // Every syntax fault says what was expected in place of the byte it names:
        // what the token needed there, or else what the place takes.
        Fails{"StrayByteForAValue", "[*]",
              "invalid character '*' at line 1, column 2: invalid literal; expected a value"},
        Fails{"SingleQuotes", "['a']",
              "invalid character ''' at line 1, column 2: invalid literal; expected a value"},
        Fails{"CutTrue", "[tru]",
              "invalid character ']' at line 1, column 5: invalid literal; expected 'e' of true"},
        Fails{"FalseMisspelled", R"({"a":fals})",
              "invalid character '}' at line 1, column 10: invalid literal; expected 'e' of false"},
        Fails{"NullInWrongCase", "[nulL]",
              "invalid character 'L' at line 1, column 5: invalid literal; expected 'l' of null"},
        Fails{"PlusBeforeANumber", "[+1]",
              "invalid character '+' at line 1, column 2: invalid literal; expected a value"},
        Fails{"PointBeforeANumber", "[.5]",
              "invalid character '.' at line 1, column 2: invalid literal; expected a value"},
        Fails{"NotANumber", "[NaN]",
              "invalid character 'N' at line 1, column 2: invalid literal; expected a value"},
        Fails{"Utf16LittleEndianByteOrderMark", "\xFF\xFE[]",
              "invalid character 0xff at line 1, column 1: invalid literal; expected a value"},
        Fails{"Utf16BigEndianByteOrderMark", "\xFE\xFF{}",
              "invalid character 0xfe at line 1, column 1: invalid literal; expected a value"},
        Fails{"HexEscape", R"(["\x"])",
              "invalid character 'x' at line 1, column 4: invalid string: forbidden character "
              "after backslash; expected one of \" \\ / b f n r t u"},
        Fails{"BellEscape", R"(["\a"])",
              "invalid character 'a' at line 1, column 4: invalid string: forbidden character "
              "after backslash; expected one of \" \\ / b f n r t u"},
        Fails{"BadEscapeInAName", R"({"\a":1})",
              "invalid character 'a' at line 1, column 4: invalid string: forbidden character "
              "after backslash; expected one of \" \\ / b f n r t u; expected string literal"},
        Fails{"SecondPointInArray", "[-1.0.]",
              "invalid character '.' at line 1, column 6: invalid literal; expected ']'"},
        Fails{"RawNulForAValue", "[\0]"s,
              "invalid character U+0000 at line 1, column 2: a NUL byte is not JSON; expected a "
              "value"},
        Fails{"RawNulAfterAnEntry", "[1\0]"s,
              "invalid character U+0000 at line 1, column 3: a NUL byte is not JSON; expected ']'"},
        Fails{"RawNulForAName", "{\0}"s,
              "invalid character U+0000 at line 1, column 2: a NUL byte is not JSON; expected "
              "string literal"},
        Fails{"RawNulForAColon", "{\"a\"\0:1}"s,
              "invalid character U+0000 at line 1, column 5: a NUL byte is not JSON; expected ':'"},
        Fails{
            "RawNulInANumber", "[-\0]"s,
            "invalid character U+0000 at line 1, column 3: a NUL byte is not JSON; expected digit "
            "after '-'"},
        // Places are counted in the file's bytes, whatever a text decodes to.
        Fails{"PlaceAfterABadByte", "{\"a\xFF\":1,}",
              "invalid character '}' at line 1, column 9: unexpected '}'; expected string literal"},
        Fails{"PlaceAfterAHugeNumber", "{\"v\":1e400 x}",
              "invalid character 'x' at line 1, column 12: invalid literal; expected '}'"},
        Fails{"PlaceOnALaterLine", "{\n  \"a\": 1,\n  \"b\" 2\n}",
              "invalid character '2' at line 3, column 7: unexpected number literal; expected ':'"},
        Fails{"HugeNumberNamedAsWritten", "{1e400:1}",
              "invalid character '1' at line 1, column 2: unexpected number literal; expected "
              "string literal"},
        // A misplaced text is named by its opening quote, however many escapes it holds.
        Fails{"MisplacedTextOfEscapes", R"({"a":1 "@SLASHES@"})",
              "invalid character '\"' at line 1, column 8: unexpected string literal; expected "
              "'}'"},
        Fails{"MillionDeepUnclosed", R"({"x":@OPEN@)", "unexpected end of JSON input"},
        Fails{"HundredMegabyteTextUnclosed", R"({"devicename":"@100MB@)",
              "unexpected end of JSON input"},
        // Faults of kind, in valid JSON: the first in file order.
        Fails{"TopLevelArray", "[]", "Jukelet: found an array, want an object"},
        Fails{"TopLevelString", R"("x")", "Jukelet: found a string, want an object"},
        Fails{"TopLevelNumber", "1", "Jukelet: found a number, want an object"},
        Fails{"TopLevelTrue", "true", "Jukelet: found a boolean, want an object"},
        Fails{"TopLevelNull", "null", "the catalogue is null, want an object"},
        Fails{"IdAsNumber", R"({"playlist":[{"id":5}]})",
              "Jukelet.playlist[0].id: found a number, want a string"},
        Fails{"FirstFaultInFileOrder",
              R"({"controlcards":[{"id":"1"},{"function":7}],"devicename":[],"volume":"x"})",
              "Jukelet.controlcards[1].function: found a number, want a string"},
        Fails{
            "SyntaxFaultWinsOverAnEarlierKindFault", R"({"volume":"x",})",
            "invalid character '}' at line 1, column 15: unexpected '}'; expected string literal"},
        Fails{"VolumeString", R"({"volume":"1"})", "Jukelet.volume: found a string, want a number"},
        Fails{"KindFaultBeforeAVolumeOutOfRange", R"({"devicename":1,"volume":1e400})",
              "Jukelet.devicename: found a number, want a string"},
        Fails{"VolumeOutOfRange", R"({"volume":-1e400})",
              "Jukelet.volume: the number -1e400 is beyond the range of a double"},
        Fails{"VolumeOutOfRangeAsWritten", R"({"volume":12.5E+308})",
              "Jukelet.volume: the number 12.5E+308 is beyond the range of a double"},
        Fails{"ListAsObject", R"({"playlist":{"id":"1"}})",
              "Jukelet.playlist: found an object, want an array"},
        Fails{"EntryAsString", R"({"controlcards":["vol+"]})",
              "Jukelet.controlcards[0]: found a string, want an object"},
        Fails{"NullEntry", R"({"playlist":[{"id":"1"},null]})",
              "Jukelet.playlist[1]: found null, want an object"},
        // A card after entries of the wrong kind: the fault is the first entry's,
        // and reading the later card must not lose track of which card it is.
        Fails{"CardAfterANumberEntry", R"({"playlist":[1,{"id":"x","file":"f"}]})",
              "Jukelet.playlist[0]: found a number, want an object"},
        Fails{"CardAfterNullAndArrayEntries", R"({"controlcards":[null,[],{"function":"vol+"}]})",
              "Jukelet.controlcards[0]: found null, want an object"},
        Fails{"FaultInACardAfterAWrongEntry", R"({"volume":1,"playlist":[{},"s",{"id":5}]})",
              "Jukelet.playlist[1]: found a string, want an object"},
        Fails{"MillionDeepAsTheCatalogue", "@ARRAYS@", "Jukelet: found an array, want an object"},
        Fails{"MillionDeepAsVolume", R"({"volume":@ARRAYS@})",
              "Jukelet.volume: found an array, want a number"},
        Fails{"MillionDeepObjectsAsDeviceName", R"({"devicename":@OBJECTS@})",
              "Jukelet.devicename: found an object, want a string"},
        Fails{"MillionDeepAsPlaylistEntry", "{\"playlist\":[@ARRAYS@]}",
              "Jukelet.playlist[0]: found an array, want an object"}),
    [](const auto& param) { return std::string(param.param.name); });

// Malformed numbers are syntax faults whether or not they are also beyond a
// double, in a skipped member ("x", the number from column 6) as in "volume"
// (from column 28). A token that breaks is named by the byte that broke it; a
// whole token out of place (the digit after a leading zero) by its first byte.
INSTANTIATE_TEST_SUITE_P(
    MalformedNumber, CatalogueFailsTest,
    testing::Values(
        Fails{"LeadingZero", R"({"x":01})",
              "invalid character '1' at line 1, column 7: unexpected number literal; expected '}'"},
        Fails{"LeadingZeroOverflowing", R"({"x":01e400})",
              "invalid character '1' at line 1, column 7: unexpected number literal; expected '}'"},
        Fails{"NegativeLeadingZeros", R"({"x":-00})",
              "invalid character '0' at line 1, column 8: unexpected number literal; expected '}'"},
        Fails{"PointAfterExponentOverflowing", R"({"x":1e400.5,"devicename":"r"})",
              "invalid character '.' at line 1, column 11: invalid literal; expected '}'"},
        Fails{"SecondPoint", R"({"x":1.5.5})",
              "invalid character '.' at line 1, column 9: invalid literal; expected '}'"},
        Fails{"SecondExponent", R"({"x":1e5e5})",
              "invalid character 'e' at line 1, column 9: invalid literal; expected '}'"},
        Fails{"SecondExponentOverflowing", R"({"x":1e400e5})",
              "invalid character 'e' at line 1, column 11: invalid literal; expected '}'"},
        Fails{"TrailingPoint", R"({"x":1.})",
              "invalid character '}' at line 1, column 8: invalid number; expected digit after "
              "'.'"},
        Fails{"TrailingPointOverflowing", R"({"x":1e400.})",
              "invalid character '.' at line 1, column 11: invalid literal; expected '}'"},
        Fails{"TrailingExponent", R"({"x":1e})",
              "invalid character '}' at line 1, column 8: invalid number; expected '+', '-', or "
              "digit after exponent"},
        Fails{"TrailingExponentSign", R"({"x":1e+})",
              "invalid character '}' at line 1, column 9: invalid number; expected digit after "
              "exponent sign"},
        Fails{"TrailingPlus", R"({"x":1+})",
              "invalid character '+' at line 1, column 7: invalid literal; expected '}'"},
        Fails{"TrailingMinusOverflowing", R"({"x":1e400-})",
              "invalid character '}' at line 1, column 12: invalid number; expected digit after "
              "'-'; expected '}'"},
        Fails{"LoneMinus", R"({"x":-})",
              "invalid character '}' at line 1, column 7: invalid number; expected digit after "
              "'-'"},
        Fails{"LeadingPlus", R"({"x":+1})",
              "invalid character '+' at line 1, column 6: invalid literal; expected a value"},
        Fails{"LeadingPoint", R"({"x":.5})",
              "invalid character '.' at line 1, column 6: invalid literal; expected a value"},
        Fails{"VolumeLeadingZero", R"({"devicename":"R","volume":01})",
              "invalid character '1' at line 1, column 29: unexpected number literal; expected "
              "'}'"},
        Fails{"VolumeLeadingZeroOverflowing", R"({"devicename":"R","volume":01e400})",
              "invalid character '1' at line 1, column 29: unexpected number literal; expected "
              "'}'"},
        Fails{"VolumePointAfterExponentOverflowing", R"({"devicename":"R","volume":1e400.5})",
              "invalid character '.' at line 1, column 33: invalid literal; expected '}'"},
        Fails{"VolumeSecondExponentOverflowing", R"({"devicename":"R","volume":1e400e1})",
              "invalid character 'e' at line 1, column 33: invalid literal; expected '}'"},
        Fails{"VolumeTrailingSignOverflowing", R"({"devicename":"R","volume":1e400+})",
              "invalid character '+' at line 1, column 33: invalid literal; expected '}'"},
        Fails{"VolumePointBeforeExponent", R"({"devicename":"R","volume":1.e400})",
              "invalid character 'e' at line 1, column 30: invalid number; expected digit after "
              "'.'"},
        Fails{"VolumeTrailingExponent", R"({"devicename":"R","volume":-1E})",
              "invalid character '}' at line 1, column 31: invalid number; expected '+', '-', or "
              "digit after exponent"}),
    [](const auto& param) { return std::string(param.param.name); });

// Covers what the Loads table leaves out: the device path, the cards' files and the control cards'
// functions, all from one text in which every list has two entries.
TEST(Catalogue, FullCatalogueFillsEveryField) {
  Loaded l = LoadCatalogue(R"({
    "devicename": "HID 0123:abcd", "devicepath": "/dev/input/event3", "volume": 0.6,
    "playlist": [{"id": "0001234567", "file": "songs/a.mp3"}, {"file": "b.mp3"}],
    "controlcards": [{"id": "0009999999", "function": "vol+"}, {"id": "2", "function": "vol-"}]
  })");
  ASSERT_TRUE(l.box) << l.error;
  // A const view for the comparisons below; the box stays owned by l, which has to outlive it.
  const Jukelet& b = *l.box;
  EXPECT_EQ(b.DeviceName, "HID 0123:abcd");
  EXPECT_EQ(b.DevicePath, "/dev/input/event3");
  // Exact equality is right here too, because 0.6 in the text and 0.6 in the source must round to
  // the same double.
  EXPECT_EQ(b.Volume, 0.6);
  // The size is asserted before the entries are indexed, since an index past the end would be
  // undefined behaviour and not a test failure.
  ASSERT_EQ(b.Playlist.size(), 2u);
  EXPECT_EQ(b.Playlist[0]->ID, "0001234567");
  EXPECT_EQ(b.Playlist[0]->File, "songs/a.mp3");
  EXPECT_EQ(b.Playlist[1]->ID, "");  // absent: empty
  EXPECT_EQ(b.Playlist[1]->File, "b.mp3");
  // The order within the list counts as well: "vol+" is written first and must be found first.
  ASSERT_EQ(b.ControlCards.size(), 2u);
  EXPECT_EQ(b.ControlCards[0]->ID, "0009999999");
  EXPECT_EQ(b.ControlCards[0]->Function, "vol+");
  EXPECT_EQ(b.ControlCards[1]->Function, "vol-");
}

// Names match under Unicode simple case folding, where U+017F folds to the same letter as "s". Its
// UTF-8 form is C5 BF, the bytes spliced into two of the names. Folding ASCII letters alone would
// fail those two.
TEST(Catalogue, MemberNamesFoldCaseAndNothingMore) {
  // "PLAYLIST", "PlayList", and "playliſt" spelled with U+017F LATIN SMALL LETTER LONG S.
  for (std::string name : {"PLAYLIST", "PlayList", "playli\xC5\xBFt", "PLAYLI\xC5\xBFT"}) {
    // The card's own member names are in capitals as well, so the folding is checked at both
    // levels, the catalogue's and the card's.
    Loaded l = LoadCatalogue("{\"" + name + "\":[{\"ID\":\"1\",\"FILE\":\"a\"}]}");
    ASSERT_TRUE(l.box) << name << ": " << l.error;
    // This is the line that detects a name that did not match: an unknown member is skipped
    // without a fault, so the box would still load, with an empty playlist.
    ASSERT_EQ(l.box->Playlist.size(), 1u) << name;
    EXPECT_EQ(l.box->Playlist[0]->ID, "1");
    EXPECT_EQ(l.box->Playlist[0]->File, "a");
  }
  // Folding is not a looser match: other characters keep a name apart.
  for (std::string name : {"play list", "playlist ", "pl\xC3\xA1ylist", "playlis\xC5\xA3"}) {
    // The near misses are a space inside the name, a space after it, an accented a, and a t with a
    // cedilla. That last one is C5 A3 in UTF-8, which shares its first byte with the long s above,
    // so comparing lead bytes alone would not tell them apart.
    Loaded l = LoadCatalogue("{\"" + name + "\":[{\"id\":\"1\"}]}");
    // A name that does not match is no fault: the load must succeed and just leave the list empty.
    ASSERT_TRUE(l.box) << l.error;
    EXPECT_TRUE(l.box->Playlist.empty()) << name;
  }
}

TEST(Catalogue, TextsDecodeEscapesAndReplaceBadSequences) {
  struct Case {
    // json is the value as it stands in the file, with its own quotes; want is the decoded bytes.
    // Both are std::string, so that the expected "a\0b" keeps its NUL and what follows it.
    std::string json, want;
  } cases[] = {
      {R"("a\"b\\c\/d\n\t\b\f\r")", "a\"b\\c/d\n\t\b\f\r"},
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
      {"\"\xF0\x9F\x8E\xB5\xF4\x90\x80\x80\"",
       "\xF0\x9F\x8E\xB5\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},  // above U+10FFFF
      {R"("a\u0000b")", "a\0b"s},                                            // NUL is kept
  };
  for (const Case& c : cases) {
    // The value goes in unquoted because json brings its quotes along. The first entry, for
    // instance, makes a playlist of one card with just a "file" member.
    Loaded l = LoadCatalogue("{\"playlist\":[{\"file\":" + c.json + "}]}");
    ASSERT_TRUE(l.box) << c.json << ": " << l.error;
    // Compares lengths as well as bytes, so a text cut off at its NUL would fail. The message
    // shows the JSON as written, which tells the entries apart.
    EXPECT_EQ(l.box->Playlist[0]->File, c.want) << c.json;
  }
}

// Every byte below 0x20 unescaped: inside a text always a fault; between tokens
// only tab, line feed and carriage return are white space.
TEST(Catalogue, ControlBytesAreFaultsButForWhiteSpaceBetweenTokens) {
  // Runs through the 32 bytes from 0x00 to 0x1F. The space, 0x20, is left out, since it is legal
  // both inside a text and between tokens.
  for (int c = 0; c < 0x20; ++c) {
    // Six characters such as "U+001F" and the closing NUL need seven bytes, so eight are enough
    // for this range.
    char hex[8];
    // Four upper-case digits with leading zeros, the form the loader's messages use: 1 becomes
    // "U+0001" and 31 becomes "U+001F".
    std::snprintf(hex, sizeof hex, "U+%04X", c);
    // Built from a count and a character so that c = 0 gives a string of one NUL byte; going
    // through a C string would give an empty one.
    std::string byte(1, static_cast<char>(c));
    // The opening brace, the 12 bytes of the quoted name, the colon, the opening quote and the "a"
    // fill columns 1 to 16, so the control byte stands at column 17. Changing this text means
    // changing the column below.
    Loaded inText = LoadCatalogue("{\"devicename\":\"a" + byte + "\"}");
    EXPECT_FALSE(inText.box) << hex;
    EXPECT_EQ(inText.error.rfind("invalid character "s + hex + " at line 1, column 17: ", 0), 0u)
        << inText.error;

    // The brace, the three bytes of the quoted name and the colon fill columns 1 to 5, which puts
    // the byte between the tokens at column 6.
    Loaded between = LoadCatalogue("{\"a\":" + byte + "1}");
    if (c == '\t' || c == '\n' || c == '\r') {
      // White space before the value must change nothing, so the catalogue loads with "a" as an
      // unknown member.
      EXPECT_TRUE(between.box) << hex << ": " << between.error;
    } else {
      // The remaining 29 bytes, NUL among them, must stop the load instead of being skipped like
      // white space.
      EXPECT_FALSE(between.box) << hex;
      EXPECT_EQ(between.error.rfind("invalid character "s + hex + " at line 1, column 6: ", 0), 0u)
          << between.error;
    }
  }
}

// The playlist holds pointers to its cards, so when it grows it moves the pointers and not the
// cards. Storing the cards in the list by value would break any code that keeps a card's address.
TEST(Catalogue, CardsStayPutWhileTheListGrows) {
  Loaded l = LoadCatalogue(R"({"playlist":[{"id":"1"}]})");
  ASSERT_TRUE(l.box);
  // Taken before the growth on purpose: this is the address that must still be good afterwards.
  const PlayCard* first = l.box->Playlist[0].get();
  // Going from 1 entry to 1001 is meant to outgrow the list's first storage, so that its elements
  // really are moved.
  for (int i = 0; i < 1000; ++i) l.box->Playlist.push_back(std::make_unique<PlayCard>());
  EXPECT_EQ(l.box->Playlist[0].get(), first);
  // Reads through the address taken earlier and not through the list, so the card's content is
  // checked as well as its place.
  EXPECT_EQ(first->ID, "1");
}

// Checks size in two directions, one very long text and very many cards. Unlike the 100 MiB case
// in the Loads table, where the text is skipped, this one has to be stored.
TEST(Catalogue, LargeTextsAndManyCardsLoadWhole) {
  // 100 << 20 is 104857600 bytes of "x" between the quotes.
  std::string big = "{\"devicename\":\"" + std::string(100 << 20, 'x') + "\"}";
  Loaded l = LoadCatalogue(big);
  ASSERT_TRUE(l.box) << l.error;
  // The length alone is compared, which shows truncation without a second 100 MiB string and
  // without printing one on failure.
  EXPECT_EQ(l.box->DeviceName.size(), std::size_t{100} << 20);

  std::string many = "{\"playlist\":[";
  // The comma goes before every card but the first, since a trailing one would be a syntax fault:
  // card 0 starts with a brace and card 1 with a comma and a brace. The parentheses around the
  // conditional are needed, or the number and file name would be added to one of its branches
  // alone.
  for (int i = 0; i < 100000; ++i)
    many += (i ? ",{\"id\":\"" : "{\"id\":\"") + std::to_string(i) + "\",\"file\":\"f.mp3\"}";
  many += "]}";
  // Reuses l, so the checks from here on concern the second catalogue, and the long device name is
  // no longer in it.
  l = LoadCatalogue(many);
  ASSERT_TRUE(l.box) << l.error;
  ASSERT_EQ(l.box->Playlist.size(), 100000u);
  // The last card carries its own index as its ID, so this fails if a card was dropped, doubled or
  // put out of order in a way that shifts the end of the list.
  EXPECT_EQ(l.box->Playlist[99999]->ID, "99999");
}

}  // namespace
