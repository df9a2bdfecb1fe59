// The strict JSON reader: tokens, strings, and the messages of syntax faults.
#include "jukelet/json.h"

#include <algorithm>
#include <cstdio>

namespace jukelet::json {

namespace {

constexpr const char* kUnexpectedEnd = "unexpected end of JSON input";
constexpr const char* kValue = "a value";  // what a broken token in a value's place stood for

// ---- Strings -----------------------------------------------------------------

bool IsHex(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

int HexValue(char c) {
  if (c <= '9') return c - '0';
  return (c | 0x20) - 'a' + 10;
}

// Length of the valid UTF-8 sequence at s[i], or 0 if the byte there starts none.
std::size_t Utf8Length(std::string_view s, std::size_t i) {
  auto b = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
  unsigned char c = b(i);
  std::size_t n;
  unsigned char lo = 0x80, hi = 0xBF;  // range of the second byte
  if (c < 0x80) return 1;
  if (c >= 0xC2 && c <= 0xDF)
    n = 2;
  else if (c >= 0xE0 && c <= 0xEF) {
    n = 3;
    if (c == 0xE0) lo = 0xA0;  // no overlong forms
    if (c == 0xED) hi = 0x9F;  // no surrogates
  } else if (c >= 0xF0 && c <= 0xF4) {
    n = 4;
    if (c == 0xF0) lo = 0x90;
    if (c == 0xF4) hi = 0x8F;  // nothing above U+10FFFF
  } else
    return 0;
  if (i + n > s.size()) return 0;
  if (b(i + 1) < lo || b(i + 1) > hi) return 0;
  for (std::size_t k = i + 2; k < i + n; ++k)
    if (b(k) < 0x80 || b(k) > 0xBF) return 0;
  return n;
}

// The value of the \uXXXX escape at s[i] (its backslash), or -1.
long Escape16(std::string_view s, std::size_t i) {
  if (i + 6 > s.size() || s[i] != '\\' || s[i + 1] != 'u') return -1;
  long v = 0;
  for (std::size_t k = i + 2; k < i + 6; ++k) {
    if (!IsHex(s[k])) return -1;
    v = v * 16 + HexValue(s[k]);
  }
  return v;
}

// Where a string's decoded bytes go.
struct Count {  // its decoded length, as the string is checked
  std::size_t n = 0;
  void Add(const char*, std::size_t k) { n += k; }
};
struct Into {  // its bytes, into room the caller made for them
  char* out;
  void Add(const char* p, std::size_t k) { out = std::copy(p, p + k, out); }
};

void AddUtf8(auto& out, unsigned long u) {
  char b[4];
  std::size_t n;
  if (u < 0x80) {
    b[0] = static_cast<char>(u), n = 1;
  } else if (u < 0x800) {
    b[0] = static_cast<char>(0xC0 | (u >> 6)), n = 2;
  } else if (u < 0x10000) {
    b[0] = static_cast<char>(0xE0 | (u >> 12)), n = 3;
  } else {
    b[0] = static_cast<char>(0xF0 | (u >> 18)), n = 4;
  }
  for (std::size_t k = 1; k < n; ++k)
    b[k] = static_cast<char>(0x80 | ((u >> (6 * (n - 1 - k))) & 0x3F));
  out.Add(b, n);
}

const char* const kControlNames[32] = {"NUL", "SOH", "STX", "ETX", "EOT", "ENQ", "ACK", "BEL",
                                       "BS",  "HT",  "LF",  "VT",  "FF",  "CR",  "SO",  "SI",
                                       "DLE", "DC1", "DC2", "DC3", "DC4", "NAK", "SYN", "ETB",
                                       "CAN", "EM",  "SUB", "ESC", "FS",  "GS",  "RS",  "US"};

// "invalid string: control character U+000A (LF) must be escaped to \u000A or \n"
std::string ControlText(unsigned char c) {
  char buf[96];
  std::snprintf(buf, sizeof buf,
                "invalid string: control character U+%04X (%s) must be escaped to \\u%04X", c,
                kControlNames[c], c);
  std::string s = buf;
  const char* shortForm = c == '\b'   ? "\\b"
                          : c == '\t' ? "\\t"
                          : c == '\n' ? "\\n"
                          : c == '\f' ? "\\f"
                          : c == '\r' ? "\\r"
                                      : nullptr;
  if (shortForm) s = s + " or " + shortForm;
  return s;
}

// "invalid character 'x' at line 1, column 5: <why>", for the byte at text[at].
std::string Invalid(std::string_view text, std::size_t at, const std::string& why) {
  unsigned char c = static_cast<unsigned char>(text[at]);
  char shown[16];
  if (c >= 0x20 && c < 0x7F)
    std::snprintf(shown, sizeof shown, "'%c'", c);
  else if (c < 0x80)
    std::snprintf(shown, sizeof shown, "U+%04X", c);
  else
    std::snprintf(shown, sizeof shown, "0x%02x", c);
  std::string_view before = text.substr(0, at);
  std::size_t line = 1 + static_cast<std::size_t>(std::count(before.begin(), before.end(), '\n'));
  std::size_t lineStart = before.rfind('\n');
  std::size_t column = lineStart == std::string_view::npos ? at + 1 : at - lineStart;
  return "invalid character " + std::string(shown) + " at line " + std::to_string(line) +
         ", column " + std::to_string(column) + ": " + why;
}

// How a token broke: at which byte, why, and what it needed there ("" for a
// byte that starts no token). A token that is sure of what it needed (a
// number's digit, an escape) always says so; a literal's next letter or a
// string's control byte is said only where a value goes, since elsewhere the
// place's own expectation is named instead.
struct Break {
  std::size_t at = 0;
  std::string why = {};
  std::string need = {};
  bool sure = false;
  bool inString = false;
};

// The message of a broken token in a place that expects `place` (null where a
// value goes).
std::string Message(std::string_view text, const Break& b, const char* place) {
  if (b.at >= text.size()) return kUnexpectedEnd;
  std::string own = b.sure || !place ? b.need : "";
  if (!b.inString && text[b.at] == '\0')  // a fault of its own wherever it breaks a token
    return Invalid(text, b.at,
                   "a NUL byte is not JSON; expected " + (!own.empty() ? own
                                                          : place      ? place
                                                                       : std::string(kValue)));
  std::string why = b.why;
  if (b.sure) why += "; expected " + b.need;
  if (place)
    why = why + "; expected " + place;
  else if (!b.sure)
    why += "; expected " + (own.empty() ? std::string(kValue) : own);
  return Invalid(text, b.at, why);
}

// What the grammar expects in a place, as messages name it.
constexpr const char* kWantValue = "'[', '{', or a literal";
constexpr const char* kWantName = "string literal";

// What a place expects, as a broken token's message names it (null: a value).
const char* PlaceOf(const Reader& r) {
  switch (r.expect) {
    case Expect::Name:
    case Expect::FirstName:
      return kWantName;
    case Expect::Colon:
      return "':'";
    case Expect::After:
      if (r.open.empty()) return "end of input";
      return r.open.back() ? "'}'" : "']'";
    default:
      return nullptr;
  }
}

// What a place expects, as a token out of place names it.
const char* Expected(const Reader& r) {
  const char* place = PlaceOf(r);
  return place ? place : kWantValue;
}

// The rest of a string from text[i], after its opening quote: decoded into out,
// and where it ends (after its closing quote), or the message of its fault.
struct Scanned {
  std::size_t end = 0;
  std::string error = {};
};

template <class Out>
Scanned Scan(std::string_view in, std::size_t i, const Reader* r, Out& out) {
  const std::size_t size = in.size();
  std::size_t run = i;  // bytes from run to i are copied as they stand
  auto flush = [&] {
    if (i > run) out.Add(in.data() + run, i - run);
  };
  auto fail = [&](Break b) { return Scanned{0, Message(in, b, r ? PlaceOf(*r) : nullptr)}; };
  const char replacement[] = "\xEF\xBF\xBD";
  while (i < size) {
    unsigned char c = static_cast<unsigned char>(in[i]);
    if (c >= 0x20 && c < 0x80 && c != '"' && c != '\\') {
      ++i;
      continue;
    }
    if (c == '"') {
      flush();
      return {i + 1, {}};
    }
    if (c < 0x20) return fail({i, ControlText(c), "an escape", false, true});
    if (c >= 0x80) {
      if (std::size_t n = Utf8Length(in, i)) {
        i += n;
        continue;
      }
      flush();
      out.Add(replacement, 3);
      run = ++i;
      continue;
    }
    flush();  // a backslash
    if (i + 1 == size) break;
    char e = in[i + 1];
    const char* simple = nullptr;
    switch (e) {
      case '"':
        simple = "\"";
        break;
      case '\\':
        simple = "\\";
        break;
      case '/':
        simple = "/";
        break;
      case 'b':
        simple = "\b";
        break;
      case 'f':
        simple = "\f";
        break;
      case 'n':
        simple = "\n";
        break;
      case 'r':
        simple = "\r";
        break;
      case 't':
        simple = "\t";
        break;
      case 'u':
        break;
      default:
        return fail({i + 1, "invalid string: forbidden character after backslash",
                     "one of \" \\ / b f n r t u", true, true});
    }
    if (simple) {
      out.Add(simple, 1);
      run = i += 2;
      continue;
    }
    for (std::size_t k = i + 2; k < i + 6; ++k) {
      if (k == size) return fail({size, {}});
      if (!IsHex(in[k]))
        return fail({k, "invalid string: '\\u' must be followed by 4 hex digits", "a hex digit",
                     true, true});
    }
    long u = Escape16(in, i);
    if (u >= 0xD800 && u <= 0xDBFF) {
      long low = Escape16(in, i + 6);
      if (low >= 0xDC00 && low <= 0xDFFF) {
        AddUtf8(out, 0x10000 + ((static_cast<unsigned long>(u) - 0xD800) << 10) +
                         (static_cast<unsigned long>(low) - 0xDC00));
        run = i += 12;
        continue;
      }
      out.Add(replacement, 3);  // no partner: the escape after it is read on its own
    } else if (u >= 0xDC00 && u <= 0xDFFF) {
      out.Add(replacement, 3);
    } else {
      AddUtf8(out, static_cast<unsigned long>(u));
    }
    run = i += 6;
  }
  return fail({size, {}});
}

// ---- Tokens ------------------------------------------------------------------

const char* TokenName(Kind k) {
  switch (k) {
    case Kind::String:
      return "string literal";
    case Kind::Number:
      return "number literal";
    case Kind::True:
      return "true literal";
    case Kind::False:
      return "false literal";
    case Kind::Null:
      return "null literal";
    case Kind::BeginObject:
      return "'{'";
    case Kind::EndObject:
      return "'}'";
    case Kind::BeginArray:
      return "'['";
    case Kind::EndArray:
      return "']'";
    default:
      return "end of input";
  }
}

// A token as read, before the grammar places it, or the message of its fault.
// A colon or a comma, which the reader takes itself, is a `mark` of kind End;
// the end of the text is kind End without one.
struct Lexed {
  Kind kind = Kind::End;
  char mark = 0;
  std::size_t start = 0, end = 0;
  std::size_t length = 0;  // a string's decoded length
  std::string error = {};
};

bool Digit(std::string_view in, std::size_t k) {
  return k < in.size() && in[k] >= '0' && in[k] <= '9';
}

// The end of the number at in[at], or its fault.
Scanned Number(const Reader& r, std::size_t at) {
  std::string_view in = r.text;
  auto fail = [&](std::size_t i, const char* need) {
    return Scanned{0, Message(in, {i, "invalid number", need, true}, PlaceOf(r))};
  };
  std::size_t i = at;
  if (in[i] == '-' && !Digit(in, ++i)) return fail(i, "digit after '-'");
  if (in[i] == '0')
    ++i;  // a second digit after a leading zero is a token of its own, out of place
  else
    while (Digit(in, i)) ++i;
  if (i < in.size() && in[i] == '.') {
    if (!Digit(in, ++i)) return fail(i, "digit after '.'");
    while (Digit(in, i)) ++i;
  }
  if (i < in.size() && (in[i] == 'e' || in[i] == 'E')) {
    ++i;
    if (i < in.size() && (in[i] == '+' || in[i] == '-')) {
      if (!Digit(in, ++i)) return fail(i, "digit after exponent sign");
    } else if (!Digit(in, i)) {
      return fail(i, "'+', '-', or digit after exponent");
    }
    while (Digit(in, i)) ++i;
  }
  return {i, {}};
}

// The token at or after r.at, read whole (a string checked to its closing
// quote), in the place the reader is at. What the place expects is worked out
// only for a token that breaks, not for every token.
Lexed Lex(const Reader& r) {
  std::string_view in = r.text;
  std::size_t at = r.at;
  while (at < in.size() && (in[at] == ' ' || in[at] == '\t' || in[at] == '\n' || in[at] == '\r'))
    ++at;
  if (at == in.size()) return {Kind::End, 0, at, at};
  auto one = [&](Kind kind) { return Lexed{kind, 0, at, at + 1}; };
  auto mark = [&] { return Lexed{Kind::End, in[at], at, at + 1}; };
  auto broke = [&](std::string error) { return Lexed{Kind::End, 0, at, at, 0, std::move(error)}; };
  auto message = [&](Break b) { return Message(in, b, PlaceOf(r)); };
  auto literal = [&](std::string_view word, Kind kind) {
    for (std::size_t k = 1; k < word.size(); ++k)
      if (at + k >= in.size() || in[at + k] != word[k])
        return broke(message({at + k, "invalid literal",
                              "'" + std::string(1, word[k]) + "' of " + std::string(word)}));
    return Lexed{kind, 0, at, at + word.size()};
  };
  switch (in[at]) {
    case '{':
      return one(Kind::BeginObject);
    case '}':
      return one(Kind::EndObject);
    case '[':
      return one(Kind::BeginArray);
    case ']':
      return one(Kind::EndArray);
    case ':':
    case ',':
      return mark();
    case '"': {
      Count count;
      Scanned s = Scan(in, at + 1, &r, count);
      if (!s.error.empty()) return broke(std::move(s.error));
      return Lexed{Kind::String, 0, at, s.end, count.n};
    }
    case 't':
      return literal("true", Kind::True);
    case 'f':
      return literal("false", Kind::False);
    case 'n':
      return literal("null", Kind::Null);
    case '-':
    case '0':
    case '1':
    case '2':
    case '3':
    case '4':
    case '5':
    case '6':
    case '7':
    case '8':
    case '9': {
      Scanned s = Number(r, at);
      if (!s.error.empty()) return broke(std::move(s.error));
      return Lexed{Kind::Number, 0, at, s.end};
    }
    default:
      if (at == 0 && in[0] == '\xEF') {  // a byte-order mark, or the start of one
        if (in.substr(0, 3) == "\xEF\xBB\xBF")
          return broke(message({0, "a byte-order mark is not JSON", kValue, true}));
        std::size_t k = in.size() > 1 && in[1] == '\xBB' ? 2 : 1;
        return broke(message(
            {k, "invalid BOM; must be 0xEF 0xBB 0xBF if given", k == 1 ? "0xBB" : "0xBF", true}));
      }
      return broke(message({at, "invalid literal"}));
  }
}

// A read has failed: every later one gives the same text.
[[gnu::noinline]] std::string Failed(Reader& r, std::string text) {
  r.fault = text;
  r.expect = Expect::Done;
  return text;
}

// A whole token out of place, named by its first byte.
[[gnu::noinline]] std::string Misplaced(Reader& r, const Lexed& t, const char* expected) {
  if (t.kind == Kind::End && !t.mark) return Failed(r, kUnexpectedEnd);
  std::string found = t.mark ? std::string{'\'', t.mark, '\''} : TokenName(t.kind);
  return Failed(r, Invalid(r.text, t.start, "unexpected " + found + "; expected " + expected));
}

}  // namespace

Token Next(Reader& r) {
  Token out;  // the one token returned, built in place
  if (!r.fault.empty()) {
    out.error = r.fault;
    return out;
  }
  for (;;) {
    if (r.expect == Expect::Done) {
      out.start = out.end = r.at;
      return out;
    }
    Lexed t = Lex(r);
    auto fail = [&](std::string text) { out.error = Failed(r, std::move(text)); };
    auto misplaced = [&] { out.error = Misplaced(r, t, Expected(r)); };
    if (!t.error.empty()) {
      fail(std::move(t.error));
      return out;
    }
    auto take = [&](Expect next) {
      r.at = t.end;
      r.expect = next;
    };
    out.kind = t.kind;
    out.start = t.start;
    out.end = t.end;
    out.length = t.length;
    switch (r.expect) {
      case Expect::Value:
      case Expect::FirstValue:
        if (r.expect == Expect::FirstValue && t.kind == Kind::EndArray) {
          r.open.pop_back();
          take(Expect::After);
        } else if (t.kind == Kind::BeginObject || t.kind == Kind::BeginArray) {
          bool object = t.kind == Kind::BeginObject;
          r.open.push_back(object);
          take(object ? Expect::FirstName : Expect::FirstValue);
        } else if (t.kind == Kind::String || t.kind == Kind::Number || t.kind == Kind::True ||
                   t.kind == Kind::False || t.kind == Kind::Null) {
          take(Expect::After);
        } else {
          misplaced();
        }
        return out;
      case Expect::Name:
      case Expect::FirstName:
        if (t.kind == Kind::String) {
          out.name = true;
          take(Expect::Colon);
        } else if (r.expect == Expect::FirstName && t.kind == Kind::EndObject) {
          r.open.pop_back();
          take(Expect::After);
        } else {
          misplaced();
        }
        return out;
      case Expect::Colon:
        if (t.mark != ':') {
          misplaced();
          return out;
        }
        take(Expect::Value);
        continue;
      case Expect::After: {
        if (r.open.empty()) {
          if (t.kind != Kind::End || t.mark) {
            misplaced();
            return out;
          }
          take(Expect::Done);
          continue;
        }
        bool object = r.open.back();
        if (t.mark == ',') {
          take(object ? Expect::Name : Expect::Value);
          continue;
        }
        if (t.kind == (object ? Kind::EndObject : Kind::EndArray)) {
          r.open.pop_back();
          take(Expect::After);
        } else {
          misplaced();
        }
        return out;
      }
      case Expect::Done:
        break;
    }
  }
}

void Decode(std::string_view text, const Token& token, char* out) {
  if (token.kind != Kind::String || token.start >= text.size()) return;
  Into into{out};
  Scan(text, token.start + 1, nullptr, into);  // checked when read: it cannot fail
}

}  // namespace jukelet::json
