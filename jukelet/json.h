// A strict JSON reader (RFC 8259) that hands a text over one token at a time,
// each in its place in the grammar, so that a caller can build what it wants as
// it reads, with no tree in between.
//
// No recursion: the open arrays and objects are a stack of bits, so nesting
// depth costs one bit a level. Every token is read once; a string is checked
// and measured as it is read, and decoded only when the caller asks for it.
//
// Rules beyond the grammar:
//  - invalid UTF-8 in a string becomes U+FFFD, one for each byte that starts no
//    valid sequence, and so does an escaped surrogate without its partner;
//  - a leading byte-order mark and a NUL byte outside a string are syntax faults
//    of their own;
//  - a number is checked for its grammar only: its value is the caller's.
//
// A syntax fault names the byte where the text goes wrong: for a token that
// breaks in itself (a bad escape, a number without digits) the byte that broke
// it, for a whole token out of place its first byte. Then what was found, and
// what was expected there: "invalid character 'x' at line 1, column 5: invalid
// literal; expected 'e' of true". A text that stops early is "unexpected end of
// JSON input".
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace jukelet::json {

enum class Kind {
  End,  // the whole text is read: one value, white space around it
  String,
  Number,
  True,
  False,
  Null,
  BeginObject,
  EndObject,
  BeginArray,
  EndArray
};

// What the grammar takes next.
enum class Expect { Value, FirstValue, Name, FirstName, Colon, After, Done };

// One step of a read: the next token, or the text's first syntax fault in
// `error` (then nothing else of the token counts).
struct Token {
  Kind kind = Kind::End;
  bool name = false;      // a String that names an object's member
  std::size_t start = 0;  // the token's bytes in the text (a string's with its quotes)
  std::size_t end = 0;
  std::size_t length = 0;  // a string's decoded length, in bytes
  std::string error = {};
};

struct Reader {
  std::string_view text;
  std::size_t at = 0;           // the next byte to read
  std::vector<bool> open = {};  // every open container, innermost last; true for an object
  Expect expect = Expect::Value;
  std::string fault = {};  // once a read has failed, every later read gives its text again
};

// The next token of reader.text. After Kind::End, Kind::End again.
Token Next(Reader& reader);

// The decoded bytes of a String token of `text` (token.length of them) into out.
void Decode(std::string_view text, const Token& token, char* out);

}  // namespace jukelet::json
