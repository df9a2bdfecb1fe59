// Loading the card catalogue: JSON text into a new box record.
//
// One pass over the file's bytes checks the grammar and builds the box at the
// same time. The reader is our own and strict (RFC 8259), with no recursion: the
// open arrays and objects are a stack of bits, so nesting depth costs one bit a
// level. Every token is read once; a text that goes into the box is read twice
// (first to learn its decoded length, so the field is allocated once at its size),
// any other text once and never copied. Time and memory are linear in the file.
//
// Rules of the catalogue beyond the grammar:
//  - invalid UTF-8 in a string becomes U+FFFD, one for each byte that starts no
//    valid sequence, and so does an escaped surrogate without its partner;
//  - a leading byte-order mark and a NUL byte outside a string are syntax faults
//    of their own;
//  - a number beyond the range of a double is a fault only where it is taken
//    (in "volume"); anywhere else only its grammar counts.
//
// A syntax fault names the byte where the text goes wrong: for a token that
// breaks in itself (a bad escape, a number without digits) the byte that broke
// it, for a whole token out of place its first byte. Then what was found, and
// always what was expected there.
//
// Choices where the format leaves room, decided here:
//  - a document that is just null is refused ("the catalogue is null, want an object");
//  - a null entry in "playlist" or "controlcards" is refused like an entry of the
//    wrong kind, so every list entry is a card;
//  - members named like the run-time fields are unknown members and skipped;
//  - of two members of the same name the last one counts (a list is replaced).
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "jukelet/jukelet.h"

namespace jukelet {

namespace {

constexpr const char* kUnexpectedEnd = "unexpected end of JSON input";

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
struct Discard {  // a string that nothing keeps
  void Add(const char*, std::size_t) {}
};
struct Count {  // the decoded length, to allocate the text once
  std::size_t n = 0;
  void Add(const char*, std::size_t k) { n += k; }
};
struct Into {  // a text of the box, allocated at its size
  std::string* text;
  void Add(const char* p, std::size_t k) { text->append(p, k); }
};
struct Name {  // a member name: only short ones can match
  static constexpr std::size_t kKept = 64;
  char bytes[kKept];
  std::size_t n = 0;
  bool tooLong = false;
  void Add(const char* p, std::size_t k) {
    if (tooLong || k > kKept - n) {
      tooLong = true;
      return;
    }
    std::copy(p, p + k, bytes + n);
    n += k;
  }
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

// ---- Tokens ------------------------------------------------------------------

enum class Tok {
  Fault,  // the text breaks inside the token
  End,
  String,
  Number,
  True,
  False,
  Null,
  BeginObject,
  EndObject,
  BeginArray,
  EndArray,
  Colon,
  Comma
};

const char* TokenName(Tok t) {
  switch (t) {
    case Tok::String:
      return "string literal";
    case Tok::Number:
      return "number literal";
    case Tok::True:
      return "true literal";
    case Tok::False:
      return "false literal";
    case Tok::Null:
      return "null literal";
    case Tok::BeginObject:
      return "'{'";
    case Tok::EndObject:
      return "'}'";
    case Tok::BeginArray:
      return "'['";
    case Tok::EndArray:
      return "']'";
    case Tok::Colon:
      return "':'";
    case Tok::Comma:
      return "','";
    default:
      return "end of input";
  }
}

// What the grammar expects in a place, as messages name it.
constexpr const char* kWantValue = "'[', '{', or a literal";
constexpr const char* kWantName = "string literal";
constexpr const char* kValue = "a value";  // where a broken token stood for one

struct Lexer {
  std::string_view in;
  std::size_t at = 0;     // the next byte to read
  std::size_t start = 0;  // where the last token began
  // For Tok::Fault: the byte that broke the token, why, and what the token
  // needed there ("" for a byte that starts no token). A token that is sure of
  // what it needed (a number's digit, an escape) always says so; a literal or a
  // string's control byte says so only where a value was expected, since
  // elsewhere the place's own expectation is named instead.
  std::size_t bad = 0;
  std::string why;
  std::string expected;
  bool sure = false;
  bool nul = false;  // the NUL byte outside a string: a fault of its own

  Tok Fail(std::size_t where, std::string text, std::string needed = {}, bool isSure = false) {
    bad = where, why = std::move(text), expected = std::move(needed), sure = isSure;
    nul = where < in.size() && in[where] == '\0';
    return Tok::Fault;
  }

  bool Digit(std::size_t k) const { return k < in.size() && in[k] >= '0' && in[k] <= '9'; }

  Tok Literal(std::string_view word, Tok t) {
    for (std::size_t k = 1; k < word.size(); ++k)
      if (at + k >= in.size() || in[at + k] != word[k])
        return Fail(at + k, "invalid literal",
                    "'" + std::string(1, word[k]) + "' of " + std::string(word));
    at += word.size();
    return t;
  }

  Tok Number() {
    std::size_t i = at;
    if (in[i] == '-' && !Digit(++i)) return Fail(i, "invalid number", "digit after '-'", true);
    if (in[i] == '0')
      ++i;  // a second digit after a leading zero is a token of its own, out of place
    else
      while (Digit(i)) ++i;
    if (i < in.size() && in[i] == '.') {
      if (!Digit(++i)) return Fail(i, "invalid number", "digit after '.'", true);
      while (Digit(i)) ++i;
    }
    if (i < in.size() && (in[i] == 'e' || in[i] == 'E')) {
      ++i;
      if (i < in.size() && (in[i] == '+' || in[i] == '-')) {
        if (!Digit(++i)) return Fail(i, "invalid number", "digit after exponent sign", true);
      } else if (!Digit(i)) {
        return Fail(i, "invalid number", "'+', '-', or digit after exponent", true);
      }
      while (Digit(i)) ++i;
    }
    at = i;
    return Tok::Number;
  }

  // The next token. A string's opening quote only: Text reads the rest.
  Tok Next() {
    while (at < in.size() && (in[at] == ' ' || in[at] == '\t' || in[at] == '\n' || in[at] == '\r'))
      ++at;
    start = at;
    if (at == in.size()) return Tok::End;
    switch (in[at]) {
      case '{':
        return ++at, Tok::BeginObject;
      case '}':
        return ++at, Tok::EndObject;
      case '[':
        return ++at, Tok::BeginArray;
      case ']':
        return ++at, Tok::EndArray;
      case ':':
        return ++at, Tok::Colon;
      case ',':
        return ++at, Tok::Comma;
      case '"':
        return ++at, Tok::String;
      case 't':
        return Literal("true", Tok::True);
      case 'f':
        return Literal("false", Tok::False);
      case 'n':
        return Literal("null", Tok::Null);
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
      case '9':
        return Number();
      default:
        if (at == 0 && in[0] == '\xEF') {  // a byte-order mark, or the start of one
          if (in.substr(0, 3) == "\xEF\xBB\xBF")
            return Fail(0, "a byte-order mark is not JSON", "a value", true);
          std::size_t k = in.size() > 1 && in[1] == '\xBB' ? 2 : 1;
          return Fail(k, "invalid BOM; must be 0xEF 0xBB 0xBF if given", k == 1 ? "0xBB" : "0xBF",
                      true);
        }
        return Fail(at, "invalid literal");
    }
  }

  // The rest of a string whose opening quote was read, decoded into out. False
  // on a fault (at the end of the text, bad is the text's size).
  template <class Out>
  bool Text(Out& out) {
    const std::size_t size = in.size();
    std::size_t i = at, run = i;  // bytes from run to i are copied as they stand
    auto flush = [&] {
      if (i > run) out.Add(in.data() + run, i - run);
    };
    const char replacement[] = "\xEF\xBF\xBD";
    while (i < size) {
      unsigned char c = static_cast<unsigned char>(in[i]);
      if (c >= 0x20 && c < 0x80 && c != '"' && c != '\\') {
        ++i;
        continue;
      }
      if (c == '"') {
        flush();
        at = i + 1;
        return true;
      }
      if (c < 0x20) {
        Fail(i, ControlText(c), "an escape");
        nul = false;
        return false;
      }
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
          Fail(i + 1, "invalid string: forbidden character after backslash",
               "one of \" \\ / b f n r t u", true);
          return false;
      }
      if (simple) {
        out.Add(simple, 1);
        run = i += 2;
        continue;
      }
      for (std::size_t k = i + 2; k < i + 6; ++k) {
        if (k == size) {
          i = size;
          break;
        }
        if (!IsHex(in[k])) {
          Fail(k, "invalid string: '\\u' must be followed by 4 hex digits", "a hex digit", true);
          return false;
        }
      }
      if (i == size) break;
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
    Fail(size, {});
    return false;
  }
};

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

// ---- The box -----------------------------------------------------------------

// Where a value goes.
enum class Slot {
  None,  // nowhere: only its grammar counts
  Top,
  DeviceName,
  DevicePath,
  Volume,
  Playlist,
  ControlCards,
  Entry,
  Id,
  File,
  Function
};

const char* MemberName(Slot s) {
  switch (s) {
    case Slot::DeviceName:
      return "devicename";
    case Slot::DevicePath:
      return "devicepath";
    case Slot::Volume:
      return "volume";
    case Slot::Playlist:
      return "playlist";
    case Slot::ControlCards:
      return "controlcards";
    case Slot::Id:
      return "id";
    case Slot::File:
      return "file";
    case Slot::Function:
      return "function";
    default:
      return "";
  }
}

// The JSON kind a slot takes.
const char* Want(Slot s) {
  switch (s) {
    case Slot::Top:
    case Slot::Entry:
      return "an object";
    case Slot::Volume:
      return "a number";
    case Slot::Playlist:
    case Slot::ControlCards:
      return "an array";
    default:
      return "a string";
  }
}

const char* Found(Tok t) {
  switch (t) {
    case Tok::String:
      return "a string";
    case Tok::Number:
      return "a number";
    case Tok::True:
    case Tok::False:
      return "a boolean";
    case Tok::BeginObject:
      return "an object";
    case Tok::BeginArray:
      return "an array";
    default:
      return "null";
  }
}

// Member names compare with letter case ignored by Unicode simple case folding.
// Only two characters outside ASCII fold to ASCII letters: U+017F (long s) to
// "s" and U+212A (Kelvin sign) to "k"; every other one keeps a name from matching.
std::string Fold(std::string_view name) {
  std::string out;
  out.reserve(name.size());
  for (std::size_t i = 0; i < name.size(); ++i) {
    char c = name[i];
    if (c >= 'A' && c <= 'Z')
      out += static_cast<char>(c - 'A' + 'a');
    else if (name.substr(i, 2) == "\xC5\xBF")
      out += 's', i += 1;
    else if (name.substr(i, 3) == "\xE2\x84\xAA")
      out += 'k', i += 2;
    else
      out += c;
  }
  return out;
}

// The open containers that are the box's own: the top object, a list in it, a
// card in that list. Everything deeper, or inside a skipped value, is not.
struct Frame {
  Slot kind;               // Top, Playlist or ControlCards (a list), Entry (a card)
  Slot list = Slot::None;  // for a card: its list
  // For a list: the index of its next entry; for a card: its own, as messages
  // name it. The card being read is always its list's last.
  std::size_t index = 0;
};

struct Loader {
  Lexer lx;
  std::unique_ptr<Jukelet> box = std::make_unique<Jukelet>();
  std::vector<bool> open;  // every open container, true for an object
  Frame frames[3];         // the first `depth` entries of open
  std::size_t depth = 0;
  Slot member = Slot::None;   // the slot named by the last member name
  std::string fault;          // the first value of the wrong kind
  bool nullDocument = false;  // the whole document is null

  bool Building() const { return open.size() == depth && fault.empty(); }

  // Where the next value goes.
  Slot Current() const {
    if (open.empty()) return Slot::Top;
    if (!Building()) return Slot::None;
    Slot k = frames[depth - 1].kind;
    return k == Slot::Playlist || k == Slot::ControlCards ? Slot::Entry : member;
  }

  std::string Path(Slot slot) const {
    std::string path = "Jukelet";
    for (std::size_t i = 0; i < depth; ++i) {
      const Frame& f = frames[i];
      if (f.kind == Slot::Playlist || f.kind == Slot::ControlCards)
        path = path + '.' + MemberName(f.kind);
      else if (f.kind == Slot::Entry)
        path += '[' + std::to_string(f.index) + ']';
    }
    if (slot == Slot::Entry)
      path += '[' + std::to_string(frames[depth - 1].index) + ']';
    else if (slot != Slot::Top)
      path = path + '.' + MemberName(slot);
    return path;
  }

  // The first fault counts; from then on nothing is built, only the grammar read.
  void Fault(std::string text) {
    fault = std::move(text);
    box.reset();
  }

  std::string* TextOf(Slot slot) {
    if (slot == Slot::DeviceName) return &box->DeviceName;
    if (slot == Slot::DevicePath) return &box->DevicePath;
    if (depth < 3) return nullptr;
    const Frame& card = frames[2];
    if (card.list == Slot::Playlist) {
      PlayCard& c = *box->Playlist.back();
      if (slot == Slot::Id) return &c.ID;
      if (slot == Slot::File) return &c.File;
    } else {
      ControlCard& c = *box->ControlCards.back();
      if (slot == Slot::Id) return &c.ID;
      if (slot == Slot::Function) return &c.Function;
    }
    return nullptr;
  }

  Slot Match(const Name& name) const {
    if (name.tooLong) return Slot::None;
    std::string folded = Fold({name.bytes, name.n});
    if (frames[depth - 1].kind == Slot::Top) {
      for (Slot s :
           {Slot::DeviceName, Slot::DevicePath, Slot::Volume, Slot::Playlist, Slot::ControlCards})
        if (folded == MemberName(s)) return s;
      return Slot::None;
    }
    bool play = frames[depth - 1].list == Slot::Playlist;
    if (folded == "id") return Slot::Id;
    if (play && folded == "file") return Slot::File;
    if (!play && folded == "function") return Slot::Function;
    return Slot::None;
  }

  // A value has ended: in a list of the box, the next one is its next entry.
  void Ended() {
    if (Building() && depth > 0 && frames[depth - 1].kind != Slot::Top &&
        frames[depth - 1].kind != Slot::Entry)
      ++frames[depth - 1].index;
  }

  // A string in a slot that keeps its text: decoded to its length, then into it.
  bool KeptText(std::string& text) {
    std::size_t from = lx.at;
    Count count;
    if (!lx.Text(count)) return false;
    text.clear();
    text.reserve(count.n);
    lx.at = from;
    Into into{&text};
    return lx.Text(into);
  }

  void Volume(std::string_view literal) {
    double v = std::strtod(std::string(literal).c_str(), nullptr);
    if (std::isinf(v)) {
      Fault(Path(Slot::Volume) + ": the number " + std::string(literal) +
            " is beyond the range of a double");
      return;
    }
    box->Volume = v;
  }

  // A scalar value (its token read, a string's text too) in its slot.
  void Scalar(Slot slot, Tok t, std::size_t literalStart) {
    if (slot == Slot::None) return;
    if (t == Tok::Null) {
      if (slot == Slot::Top)
        nullDocument = true;
      else if (slot == Slot::Entry)
        Fault(Path(slot) + ": found null, want an object");
      else if (slot == Slot::Volume)
        box->Volume = 0;
      else if (slot == Slot::Playlist)
        box->Playlist.clear();
      else if (slot == Slot::ControlCards)
        box->ControlCards.clear();
      else if (std::string* text = TextOf(slot))
        text->clear();
      return;
    }
    if (t == Tok::Number && slot == Slot::Volume)
      Volume(lx.in.substr(literalStart, lx.at - literalStart));
    else if (t != Tok::String || std::string_view(Want(slot)) != "a string")
      Fault(Path(slot) + ": found " + Found(t) + ", want " + Want(slot));
  }

  // An object or an array opens in its slot.
  void Open(Slot slot, Tok t) {
    bool object = t == Tok::BeginObject;
    if (slot != Slot::None) {
      if (object && slot == Slot::Top) {
        frames[depth++] = {Slot::Top};
      } else if (object && slot == Slot::Entry) {
        Frame& list = frames[depth - 1];
        if (list.kind == Slot::Playlist)
          box->Playlist.push_back(std::make_unique<PlayCard>());
        else
          box->ControlCards.push_back(std::make_unique<ControlCard>());
        frames[depth++] = {Slot::Entry, list.kind, list.index};
      } else if (!object && (slot == Slot::Playlist || slot == Slot::ControlCards)) {
        if (slot == Slot::Playlist)
          box->Playlist.clear();
        else
          box->ControlCards.clear();
        frames[depth++] = {slot};
      } else {
        Fault(Path(slot) + ": found " + Found(t) + ", want " + Want(slot));
      }
    }
    open.push_back(object);
    member = Slot::None;
  }

  void Close() {
    open.pop_back();
    if (open.size() < depth) --depth;
    Ended();
  }

  // The syntax fault of a token that broke, with what was expected in its
  // place: by the token, by the place (`place`, null where a value goes), or both.
  std::string Broke(const char* place) const {
    if (lx.bad >= lx.in.size()) return kUnexpectedEnd;
    std::string own = lx.sure || !place ? lx.expected : "";
    if (lx.nul)
      return Invalid(lx.in, lx.bad,
                     "a NUL byte is not JSON; expected " + (!own.empty() ? own
                                                            : place      ? place
                                                                         : std::string(kValue)));
    std::string why = lx.why;
    if (lx.sure) why += "; expected " + lx.expected;
    if (place)
      why = why + "; expected " + place;
    else if (!lx.sure)
      why += "; expected " + (own.empty() ? std::string(kValue) : own);
    return Invalid(lx.in, lx.bad, why);
  }

  // The syntax fault of a whole token out of place.
  std::string Misplaced(Tok t, const char* expected) const {
    if (t == Tok::End) return kUnexpectedEnd;
    return Invalid(lx.in, lx.start,
                   std::string("unexpected ") + TokenName(t) + "; expected " + expected);
  }

  // A string's rest where nothing keeps it.
  Tok Skipped(Tok t) {
    Discard none;
    if (t == Tok::String && !lx.Text(none)) return Tok::Fault;
    return t;
  }

  // The whole text; "" when its grammar holds.
  std::string Read() {
    enum class Expect { Value, FirstValue, Name, FirstName, Colon, After } e = Expect::Value;
    for (;;) {
      switch (e) {
        case Expect::Value:
        case Expect::FirstValue: {
          Slot slot = Current();
          Tok t = lx.Next();
          std::size_t literalStart = lx.start;
          if (t == Tok::String) {
            std::string* text = slot == Slot::None ? nullptr : TextOf(slot);
            if (text ? !KeptText(*text) : Skipped(t) == Tok::Fault) t = Tok::Fault;
          }
          if (t == Tok::Fault) return Broke(nullptr);
          if (e == Expect::FirstValue && t == Tok::EndArray) {
            Close();
            e = Expect::After;
          } else if (t == Tok::BeginObject || t == Tok::BeginArray) {
            Open(slot, t);
            e = t == Tok::BeginObject ? Expect::FirstName : Expect::FirstValue;
          } else if (t == Tok::String || t == Tok::Number || t == Tok::True || t == Tok::False ||
                     t == Tok::Null) {
            Scalar(slot, t, literalStart);
            Ended();
            e = Expect::After;
          } else {
            return Misplaced(t, kWantValue);
          }
          break;
        }
        case Expect::Name:
        case Expect::FirstName: {
          Tok t = lx.Next();
          if (t == Tok::String) {
            if (Building()) {
              Name name;
              if (!lx.Text(name)) return Broke(kWantName);
              member = Match(name);
            } else if (Skipped(t) == Tok::Fault) {
              return Broke(kWantName);
            }
            e = Expect::Colon;
          } else if (t == Tok::Fault) {
            return Broke(kWantName);
          } else if (e == Expect::FirstName && t == Tok::EndObject) {
            Close();
            e = Expect::After;
          } else {
            return Misplaced(t, kWantName);
          }
          break;
        }
        case Expect::Colon: {
          Tok t = Skipped(lx.Next());
          if (t == Tok::Fault) return Broke("':'");
          if (t != Tok::Colon) return Misplaced(t, "':'");
          e = Expect::Value;
          break;
        }
        case Expect::After: {
          Tok t = Skipped(lx.Next());
          if (open.empty()) {
            if (t == Tok::End) return {};
            if (t == Tok::Fault) return Broke("end of input");
            return Misplaced(t, "end of input");
          }
          bool object = open.back();
          const char* closer = object ? "'}'" : "']'";
          if (t == Tok::Fault) return Broke(closer);
          if (t == Tok::Comma) {
            e = object ? Expect::Name : Expect::Value;
          } else if (t == (object ? Tok::EndObject : Tok::EndArray)) {
            Close();
          } else {
            return Misplaced(t, closer);
          }
          break;
        }
      }
    }
  }
};

}  // namespace

Loaded LoadCatalogue(std::string_view text) {
  Loader l;
  l.lx.in = text;
  std::string syntax = l.Read();
  if (!syntax.empty()) return {nullptr, syntax};
  if (!l.fault.empty()) return {nullptr, l.fault};
  if (l.nullDocument) return {nullptr, "the catalogue is null, want an object"};
  if (l.box->Volume == 0) l.box->Volume = 1;  // also -0
  return {std::move(l.box), {}};
}

}  // namespace jukelet
