// The JSON reader on its own: it accepts exactly the texts that an independent
// strict validator accepts, hands over every token in its place, and words every
// syntax fault with the byte it names and what was expected there.
#include "jukelet/json.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/support/catalogue_check.h"
#include "tests/support/strict_json.h"

using namespace jukelet;
using namespace std::string_literals;

namespace {

// Every token to the end; the text of the syntax fault, or "".
std::string ReadAll(std::string_view text, std::vector<json::Token>* tokens = nullptr) {
  json::Reader r{text};
  for (;;) {
    json::Token t = json::Next(r);
    if (!t.error.empty()) return t.error;
    if (tokens) tokens->push_back(t);
    if (t.kind == json::Kind::End) return {};
  }
}

// What a syntax fault must say: the end of the text, or a byte and what was
// expected in its place.
void ExpectWorded(std::string_view text, const std::string& error) {
  if (error == "unexpected end of JSON input") return;
  EXPECT_EQ(error.rfind("invalid character ", 0), 0u) << error;
  EXPECT_NE(error.find("; expected "), std::string::npos) << error;
  EXPECT_TRUE(testsupport::NamesItsByte(text, error)) << error;
}

struct Document {
  const char* name;
  std::string text;
};

void PrintTo(const Document& d, std::ostream* os) {
  *os << d.name;
}

class JsonAgreesTest : public testing::TestWithParam<Document> {};

TEST_P(JsonAgreesTest, WithTheStrictValidator) {
  const std::string& text = GetParam().text;
  std::string error = ReadAll(text);
  EXPECT_EQ(error.empty(), testsupport::StrictJson(text)) << error;
  if (!error.empty()) ExpectWorded(text, error);
}

INSTANTIATE_TEST_SUITE_P(
    Json, JsonAgreesTest,
    testing::Values(
        // Values at the top, and white space around them.
        Document{"Object", "{}"}, Document{"Array", "[]"}, Document{"String", R"("a")"},
        Document{"Number", "-0.5e+3"}, Document{"True", "true"}, Document{"False", "false"},
        Document{"Null", " \t\r\nnull \t\r\n"}, Document{"Empty", ""}, Document{"OnlySpace", " "},
        Document{"FormFeedIsNoSpace", "\f[]"}, Document{"VerticalTabIsNoSpace", "[\v]"},
        Document{"TwoValues", "1 2"}, Document{"ValueThenComma", "[],"},
        // Arrays and objects.
        Document{"Nested", R"({"a":[1,{"b":null},[]],"c":{}})"},
        Document{"TrailingCommaArray", "[1,]"}, Document{"TrailingCommaObject", R"({"a":1,})"},
        Document{"LeadingComma", "[,1]"}, Document{"DoubleComma", "[1,,2]"},
        Document{"MissingComma", "[1 2]"}, Document{"MissingValue", R"({"a":})"},
        Document{"MissingColon", R"({"a" 1})"}, Document{"DoubleColon", R"({"a"::1})"},
        Document{"NumberAsName", "{1:1}"}, Document{"BareName", "{a:1}"},
        Document{"SingleQuotedName", "{'a':1}"}, Document{"ColonInArray", R"(["a":1])"},
        Document{"CrossedClose", "[}"}, Document{"UnclosedArray", "[1"},
        Document{"UnclosedObject", R"({"a":1)"}, Document{"ExtraClose", "[]]"},
        Document{"CloseFirst", "]"},
        // Numbers.
        Document{"Zero", "0"}, Document{"MinusZero", "-0"},
        Document{"Exponents", "[1E5,1e-5,2E+0]"}, Document{"LeadingZero", "01"},
        Document{"LeadingPlus", "+1"}, Document{"LeadingPoint", ".5"},
        Document{"TrailingPoint", "1."}, Document{"TrailingExponent", "1e"},
        Document{"TrailingSign", "1e+"}, Document{"LoneMinus", "-"}, Document{"MinusSpace", "- 1"},
        Document{"Hex", "0x1"}, Document{"Infinity", "Infinity"}, Document{"NaN", "NaN"},
        Document{"HugeNumber", "1e99999"},
        // Literals.
        Document{"CutTrue", "tru"}, Document{"TrueInCaps", "True"},
        Document{"TrueTwice", "truetrue"}, Document{"NullThenLetter", "nullx"},
        // Strings.
        Document{"Escapes", R"("\"\\\/\b\f\n\r\t\u0041\uD83C\uDFB5")"},
        Document{"LoneSurrogates", R"(["\uD800","\uDC00x"])"}, Document{"BadEscape", R"("\x")"},
        Document{"EscapedApostrophe", R"("\'")"}, Document{"ShortUnicodeEscape", R"("\u12")"},
        Document{"UpperU", R"("\U0041")"}, Document{"RawTab", "\"\t\""},
        Document{"RawDelete", "\"\x7F\""}, Document{"RawNul", "\"\0\""s},
        Document{"Unclosed", R"("abc)"}, Document{"BackslashLast", R"("\)"},
        Document{"InvalidUtf8Kept", "\"\xFF\xC0\xAF\xED\xA0\x80\""},
        // Bytes outside strings.
        Document{"ByteOrderMark", "\xEF\xBB\xBF[]"}, Document{"CutByteOrderMark", "\xEF\xBB[]"},
        Document{"Utf16ByteOrderMark", "\xFE\xFF[]"}, Document{"NulAfter", "[]\0"s},
        Document{"NulInside", "[\0]"s}, Document{"Latin1Letter", "[\xE9]"},
        Document{"Comment", "[] // x"}),
    [](const auto& param) { return std::string(param.param.name); });

// Every text up to four bytes long over small alphabets, one of the grammar's
// marks and one of a string's insides: the reader and the validator agree on
// every one, and every fault is worded in full.
TEST(Json, AgreesWithTheValidatorOnEveryShortText) {
  const std::string alphabets[] = {"[]{}:,\"01-.et \\\0"s, "\"\\u0aFx/\x01\xFF\xEF\xBB\xBF\0 n"s};
  for (const std::string& alphabet : alphabets) {
    std::size_t n = alphabet.size(), total = 1;
    for (std::size_t length = 1; length <= 4; ++length) {
      total *= n;
      for (std::size_t code = 0; code < total; ++code) {
        std::string text;
        for (std::size_t c = code, k = 0; k < length; ++k, c /= n) text += alphabet[c % n];
        std::string error = ReadAll(text);
        ASSERT_EQ(error.empty(), testsupport::StrictJson(text))
            << testing::PrintToString(text) << ": " << error;
        if (!error.empty()) ExpectWorded(text, error);
      }
    }
  }
}

TEST(Json, HandsOverEveryTokenInItsPlace) {
  std::string text = R"( {"a\u0062":[-1.5e3,true,false,null,"x\ty",{}],"":"\ud83c\udfb5"} )";
  std::vector<json::Token> tokens;
  ASSERT_EQ(ReadAll(text, &tokens), "");
  using K = json::Kind;
  struct Want {
    K kind;
    bool name;
    std::string bytes;    // the token as written
    std::string decoded;  // a string's text
  } want[] = {
      {K::BeginObject, false, "{", ""},
      {K::String, true, R"("a\u0062")", "ab"},
      {K::BeginArray, false, "[", ""},
      {K::Number, false, "-1.5e3", ""},
      {K::True, false, "true", ""},
      {K::False, false, "false", ""},
      {K::Null, false, "null", ""},
      {K::String, false, R"("x\ty")", "x\ty"},
      {K::BeginObject, false, "{", ""},
      {K::EndObject, false, "}", ""},
      {K::EndArray, false, "]", ""},
      {K::String, true, R"("")", ""},
      {K::String, false, R"("\ud83c\udfb5")", "\xF0\x9F\x8E\xB5"},
      {K::EndObject, false, "}", ""},
      {K::End, false, "", ""},
  };
  ASSERT_EQ(tokens.size(), std::size(want));
  for (std::size_t i = 0; i < tokens.size(); ++i) {
    const json::Token& t = tokens[i];
    EXPECT_EQ(t.kind, want[i].kind) << i;
    EXPECT_EQ(t.name, want[i].name) << i;
    EXPECT_EQ(text.substr(t.start, t.end - t.start), want[i].bytes) << i;
    if (t.kind == K::String) {
      std::string decoded(t.length, '?');
      json::Decode(text, t, decoded.data());
      EXPECT_EQ(decoded, want[i].decoded) << i;
    }
  }
}

// A caller that reads on past the end or past a fault gets the same answer
// again, never a token from beyond it.
TEST(Json, ReadingOnAfterTheEndOrAFaultIsSafe) {
  for (std::string text : {"[1]"s, "[1 2]"s, "[\"\\"s, ""s, "[\0"s}) {
    json::Reader r{text};
    json::Token t;
    do t = json::Next(r);
    while (t.error.empty() && t.kind != json::Kind::End);
    for (int i = 0; i < 3; ++i) {
      json::Token again = json::Next(r);
      EXPECT_EQ(again.kind, json::Kind::End) << testing::PrintToString(text);
      EXPECT_EQ(again.error, t.error) << testing::PrintToString(text);
    }
  }
}

TEST(Json, MillionDeepCostsABitALevel) {
  const std::size_t levels = 1000000;
  std::string text = std::string(levels, '[') + std::string(levels, ']');
  EXPECT_EQ(ReadAll(text), "");
  text.pop_back();
  EXPECT_EQ(ReadAll(text), "unexpected end of JSON input");
}

}  // namespace
