// Loading the card catalogue: JSON text into a new box record.
//
// The JSON library does the parsing (its SAX parser keeps file order and does
// not recurse, so nesting depth is unlimited). A small pre-pass of our own comes
// first, for the rules where the catalogue differs from the library:
//  - a leading byte-order mark is a syntax fault (the library would skip it);
//  - invalid UTF-8 in a string and an escaped unpaired surrogate become U+FFFD
//    (the library refuses them);
//  - a number beyond the range of a double is a fault only where it is taken
//    (the library stops at it wherever it stands): the pre-pass puts a 0 in its
//    place and notes which number it was.
//
// Choices where the format leaves room, decided here:
//  - a document that is just null is refused ("the catalogue is null, want an object");
//  - a null entry in "playlist" or "controlcards" is refused like an entry of the
//    wrong kind, so every list entry is a card;
//  - members named like the run-time fields are unknown members and skipped;
//  - of two members of the same name the last one counts (a list is replaced).
#include <cctype>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "jukelet/jukelet.h"

namespace {

constexpr const char* kUnexpectedEnd = "unexpected end of JSON input";

struct Prepared {
  std::string text;                       // what the library parses
  std::vector<std::size_t> overflowed;    // ordinals of numbers beyond a double
  std::vector<std::string> overflowText;  // their literals, as written
  std::string error;                      // a syntax fault found here
};

bool IsHex(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

// The value of a \uXXXX escape starting at s[i] (the backslash), or -1.
long Escape16(std::string_view s, std::size_t i) {
  if (i + 6 > s.size() || s[i] != '\\' || s[i + 1] != 'u') return -1;
  for (std::size_t k = i + 2; k < i + 6; ++k)
    if (!IsHex(s[k])) return -1;
  return std::strtol(std::string(s.substr(i + 2, 4)).c_str(), nullptr, 16);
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
  std::size_t line = 1, column = 1;
  for (std::size_t k = 0; k < at; ++k) {
    if (text[k] == '\n')
      ++line, column = 1;
    else
      ++column;
  }
  return "invalid character " + std::string(shown) + " at line " + std::to_string(line) +
         ", column " + std::to_string(column) + ": " + why;
}

// With a target, the pass stops once its output has passed that offset and sets
// *from to the offset of the input byte that the output byte came from: the
// library reports faults by places in the output, our messages by places in the
// file (U+FFFD for a bad byte and 0 for a huge number have other lengths).
Prepared Prepare(std::string_view in, std::size_t target = std::string::npos,
                 std::size_t* from = nullptr) {
  Prepared p;
  std::size_t stepIn = 0, stepOut = 0;  // where the current step began
  auto passed = [&](std::size_t i) {    // called before each step
    if (p.text.size() <= target) {
      stepIn = i, stepOut = p.text.size();
      return false;
    }
    *from = stepIn + std::min(target - stepOut, i - stepIn - 1);
    return true;
  };
  if (in.size() >= 3 && in.substr(0, 3) == "\xEF\xBB\xBF") {
    p.error =
        "invalid character 0xef at line 1, column 1: a byte-order mark is not JSON; "
        "expected a value";
    return p;
  }
  p.text.reserve(in.size());
  std::size_t numbers = 0;
  std::size_t i = 0;
  while (i < in.size()) {
    if (passed(i)) return p;
    char c = in[i];
    if (c == '"') {  // a string: copied up to its closing quote
      p.text += c;
      ++i;
      while (i < in.size() && in[i] != '"') {
        if (passed(i)) return p;
        if (in[i] == '\\') {
          long u = Escape16(in, i);
          if (u >= 0xD800 && u <= 0xDBFF) {
            long low = Escape16(in, i + 6);
            if (low >= 0xDC00 && low <= 0xDFFF) {
              p.text.append(in.substr(i, 12));
              i += 12;
            } else {
              p.text += "\\uFFFD";
              i += 6;
            }
          } else if (u >= 0xDC00 && u <= 0xDFFF) {
            p.text += "\\uFFFD";
            i += 6;
          } else {  // any other escape is the library's to judge
            p.text.append(in.substr(i, std::min<std::size_t>(2, in.size() - i)));
            i += 2;
          }
          continue;
        }
        std::size_t n = Utf8Length(in, i);
        if (n == 0) {
          p.text += "\xEF\xBF\xBD";
          ++i;
        } else {
          p.text.append(in.substr(i, n));
          i += n;
        }
      }
      if (passed(i)) return p;
      if (i < in.size()) p.text += in[i++];
    } else if (c == '-' || (c >= '0' && c <= '9')) {
      std::size_t start = i;
      // (strchr finds the terminator too: a NUL is no part of a number.)
      while (i < in.size() && in[i] != '\0' &&
             (std::strchr("+-.eE", in[i]) != nullptr || (in[i] >= '0' && in[i] <= '9')))
        ++i;
      std::string literal(in.substr(start, i - start));
      if (std::isinf(std::strtod(literal.c_str(), nullptr))) {
        p.overflowed.push_back(numbers);
        p.overflowText.push_back(literal);
        p.text += '0';
      } else {
        p.text += literal;
      }
      ++numbers;
    } else if (c == '\0') {  // the library would take it for the end of the text
      p.error = Invalid(in, i, "a NUL byte is not JSON");
      return p;
    } else {
      p.text += c;
      ++i;
    }
  }
  if (from && !passed(i)) *from = in.size();
  return p;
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

enum class Slot {
  None,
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

// Builds the box from the library's events, in file order.
struct Builder : nlohmann::json_sax<nlohmann::json> {
  struct Frame {
    Slot kind;               // Top (the box), Playlist or ControlCards (a list), Id (a card)
    Slot list = Slot::None;  // for a card: the list it belongs to
    // For a list: the next entry's index; for a card: its own, as messages name it.
    // Entries of the wrong kind count but make no card, so this is no index into
    // the box's list: the card being read is always the list's last.
    std::size_t index = 0;
  };

  std::string_view input;  // the file's bytes
  const Prepared& prep;
  std::unique_ptr<Jukelet> box = std::make_unique<Jukelet>();
  std::vector<Frame> frames;
  Slot slot = Slot::Top;
  std::size_t skipping = 0;   // depth inside a value that is skipped
  std::size_t numbers = 0;    // ordinal of the next number event
  std::string fault;          // the first value of the wrong kind
  std::string syntax;         // the library's syntax fault
  bool nullDocument = false;  // the whole document is null

  Builder(std::string_view in, const Prepared& p) : input(in), prep(p) {}

  std::string Path() const {
    std::string path = "Jukelet";
    auto index = [&path](std::size_t i) {
      path += '[';
      path += std::to_string(i);
      path += ']';
    };
    auto member = [&path](Slot s) {
      path += '.';
      path += MemberName(s);
    };
    for (const Frame& f : frames) {
      if (f.kind == Slot::Playlist || f.kind == Slot::ControlCards)
        member(f.kind);
      else if (f.kind == Slot::Id)
        index(f.index);
    }
    if (slot == Slot::Entry)
      index(frames.back().index);
    else if (slot != Slot::Top && slot != Slot::None)
      member(slot);
    return path;
  }

  void Fault(const char* found, const char* want) {
    if (fault.empty()) fault = Path() + ": found " + found + ", want " + want;
  }

  std::string* Text() {
    if (frames.empty()) return nullptr;
    const Frame& f = frames.back();
    if (f.kind == Slot::Top) {
      if (slot == Slot::DeviceName) return &box->DeviceName;
      if (slot == Slot::DevicePath) return &box->DevicePath;
      return nullptr;
    }
    if (f.kind != Slot::Id) return nullptr;
    if (f.list == Slot::Playlist) {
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

  // The slot after a value has ended: the next entry inside a list.
  void Next() {
    slot = (!frames.empty() &&
            (frames.back().kind == Slot::Playlist || frames.back().kind == Slot::ControlCards))
               ? Slot::Entry
               : Slot::None;
    if (slot == Slot::Entry) ++frames.back().index;
  }

  // A scalar of the given kind: a text where the slot takes one, a fault otherwise.
  // A text is moved out of the parser's buffer, which is cleared for the next one.
  bool Scalar(const char* found, bool isString, std::string* s) {
    if (skipping || slot == Slot::None) return true;
    if (!isString || std::string(Want(slot)) != "a string") {
      Fault(found, Want(slot));
    } else if (std::string* t = Text()) {
      *t = std::move(*s);
    }
    Next();
    return true;
  }

  bool null() override {
    if (skipping || slot == Slot::None) return true;
    if (slot == Slot::Top) {
      nullDocument = true;
    } else if (slot == Slot::Entry) {
      Fault("null", "an object");
    } else if (slot == Slot::Volume) {
      box->Volume = 0;
    } else if (slot == Slot::Playlist) {
      box->Playlist.clear();
    } else if (slot == Slot::ControlCards) {
      box->ControlCards.clear();
    } else if (std::string* t = Text()) {
      t->clear();
    }
    Next();
    return true;
  }
  bool boolean(bool) override { return Scalar("a boolean", false, nullptr); }
  bool Number(double v) {
    std::size_t ordinal = numbers++;
    if (skipping || slot != Slot::Volume) return Scalar("a number", false, nullptr);
    for (std::size_t k = 0; k < prep.overflowed.size(); ++k) {
      if (prep.overflowed[k] == ordinal && fault.empty())
        fault =
            Path() + ": the number " + prep.overflowText[k] + " is beyond the range of a double";
    }
    box->Volume = v;
    Next();
    return true;
  }
  bool number_integer(number_integer_t v) override { return Number(static_cast<double>(v)); }
  bool number_unsigned(number_unsigned_t v) override { return Number(static_cast<double>(v)); }
  bool number_float(number_float_t v, const string_t&) override { return Number(v); }
  bool string(string_t& s) override { return Scalar("a string", true, &s); }
  bool binary(binary_t&) override { return Scalar("binary data", false, nullptr); }

  bool start_object(std::size_t) override {
    if (skipping || slot == Slot::None) {
      ++skipping;
      return true;
    }
    if (slot == Slot::Top) {
      frames.push_back({Slot::Top});
    } else if (slot == Slot::Entry) {
      Frame& list = frames.back();
      if (list.kind == Slot::Playlist)
        box->Playlist.push_back(std::make_unique<PlayCard>());
      else
        box->ControlCards.push_back(std::make_unique<ControlCard>());
      frames.push_back({Slot::Id, list.kind, list.index});
    } else {
      Fault("an object", Want(slot));
      ++skipping;
      return true;
    }
    slot = Slot::None;
    return true;
  }

  bool key(string_t& k) override {
    if (skipping) return true;
    std::string name = Fold(k);
    slot = Slot::None;
    if (frames.back().kind == Slot::Top) {
      for (Slot s :
           {Slot::DeviceName, Slot::DevicePath, Slot::Volume, Slot::Playlist, Slot::ControlCards})
        if (name == MemberName(s)) slot = s;
    } else {
      bool play = frames.back().list == Slot::Playlist;
      if (name == "id")
        slot = Slot::Id;
      else if (play && name == "file")
        slot = Slot::File;
      else if (!play && name == "function")
        slot = Slot::Function;
    }
    return true;
  }

  // The end of an object or an array.
  bool End() {
    if (skipping) {
      if (--skipping == 0) Next();
      return true;
    }
    frames.pop_back();
    Next();
    return true;
  }
  bool end_object() override { return End(); }

  bool start_array(std::size_t) override {
    if (skipping || slot == Slot::None) {
      ++skipping;
      return true;
    }
    if (slot == Slot::Playlist || slot == Slot::ControlCards) {
      if (slot == Slot::Playlist)
        box->Playlist.clear();
      else
        box->ControlCards.clear();
      frames.push_back({slot});
      slot = Slot::Entry;
      return true;
    }
    Fault("an array", Want(slot));
    ++skipping;
    return true;
  }

  bool end_array() override { return End(); }

  bool parse_error(std::size_t position, const std::string&,
                   const nlohmann::detail::exception& ex) override {
    const std::string& text = prep.text;
    // Read in place: after a text left open the message echoes all of it.
    std::string_view what = ex.what();
    // The library reports the end of the text as a token of its own.
    if (position > text.size() || what.find("unexpected end of input") != std::string_view::npos ||
        what.find("missing closing quote") != std::string_view::npos) {
      syntax = kUnexpectedEnd;
      return false;
    }
    // A token out of place is named by its first character; a token that is
    // malformed in itself by the character that broke it, the last one read.
    bool misplaced = what.find(" - unexpected ") != std::string_view::npos;
    std::size_t at = position == 0 ? 0 : position - 1;
    if (misplaced && text[at] == '"') {  // back to the opening quote
      // Backslashes are counted before quotes only: the runs before two quotes
      // never overlap, so the walk stays linear in the length of the string.
      for (std::size_t k = at; k-- > 0;) {
        if (text[k] != '"') continue;
        std::size_t slashes = 0;
        while (slashes < k && text[k - 1 - slashes] == '\\') ++slashes;
        if (slashes % 2 == 0) {
          at = k;
          break;
        }
      }
    } else if (misplaced) {  // back over a number or a literal
      auto part = [](char ch) {
        return std::isalnum(static_cast<unsigned char>(ch)) || ch == '.' || ch == '+' || ch == '-';
      };
      while (at > 0 && part(text[at]) && part(text[at - 1])) --at;
    }
    // Keep the library's explanation, without its prefix, position and echo.
    std::string_view why = what;
    if (auto colon = why.find(": "); colon != std::string_view::npos) why.remove_prefix(colon + 2);
    if (auto dash = why.find(" - "); dash != std::string_view::npos) why.remove_prefix(dash + 3);
    std::string kept(why.substr(0, why.find("; last read: ")));
    if (kept.size() < why.size())  // the echo ends where what was expected begins, if anywhere
      if (auto expected = why.find("; expected ", kept.size()); expected != std::string_view::npos)
        kept += why.substr(expected);
    std::size_t inAt = 0;
    Prepare(input, at, &inAt);
    syntax = Invalid(input, inAt, kept);
    return false;
  }
};

}  // namespace

Loaded LoadCatalogue(std::string_view text) {
  Prepared prep = Prepare(text);
  if (!prep.error.empty()) return {nullptr, prep.error};
  Builder b(text, prep);
  bool ok = nlohmann::json::sax_parse(prep.text, &b, nlohmann::json::input_format_t::json, true);
  if (!ok || !b.syntax.empty()) return {nullptr, b.syntax.empty() ? kUnexpectedEnd : b.syntax};
  if (!b.fault.empty()) return {nullptr, b.fault};
  if (b.nullDocument) return {nullptr, "the catalogue is null, want an object"};
  if (b.box->Volume == 0) b.box->Volume = 1;  // also -0
  return {std::move(b.box), {}};
}
