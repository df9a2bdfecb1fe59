// Loading the card catalogue: JSON text into a new box record.
//
// One pass of the JSON reader (json.h) over the file's bytes checks the grammar,
// and the box is built from its tokens at the same time. A text that goes into
// the box is read twice (checked and measured, then decoded into a field
// allocated once at its size), any other text once and never copied. Time and
// memory are linear in the file.
//
// A number beyond the range of a double is a fault only where it is taken (in
// "volume"); anywhere else only its grammar counts.
//
// Choices where the format leaves room, decided here:
//  - a document that is just null is refused ("the catalogue is null, want an object");
//  - a null entry in "playlist" or "controlcards" is refused like an entry of the
//    wrong kind, so every list entry is a card;
//  - members named like the run-time fields are unknown members and skipped;
//  - of two members of the same name the last one counts (a list is replaced).
#include <cmath>
#include <cstdlib>
#include <string>

#include "jukelet/json.h"
#include "jukelet/jukelet.h"

namespace jukelet {

namespace {

using json::Kind;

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
Kind Takes(Slot s) {
  switch (s) {
    case Slot::Top:
    case Slot::Entry:
      return Kind::BeginObject;
    case Slot::Volume:
      return Kind::Number;
    case Slot::Playlist:
    case Slot::ControlCards:
      return Kind::BeginArray;
    default:
      return Kind::String;
  }
}

// A kind as the catalogue's messages name it.
const char* KindName(Kind t) {
  switch (t) {
    case Kind::String:
      return "a string";
    case Kind::Number:
      return "a number";
    case Kind::True:
    case Kind::False:
      return "a boolean";
    case Kind::BeginObject:
      return "an object";
    case Kind::BeginArray:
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
  json::Reader reader;
  std::unique_ptr<Jukelet> box = std::make_unique<Jukelet>();
  std::size_t nesting = 0;  // open arrays and objects
  Frame frames[3];          // the first `depth` of them
  std::size_t depth = 0;
  Slot member = Slot::None;   // the slot named by the last member name
  std::string fault;          // the first value of the wrong kind
  bool nullDocument = false;  // the whole document is null

  bool Building() const { return nesting == depth && fault.empty(); }

  // Where the next value goes.
  Slot Current() const {
    if (nesting == 0) return Slot::Top;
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

  // A value of another kind than its slot takes.
  void KindFault(Slot slot, Kind found) {
    Fault(Path(slot) + ": found " + KindName(found) + ", want " + KindName(Takes(slot)));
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

  // A member name: only short ones can match.
  Slot Match(const json::Token& name) const {
    constexpr std::size_t kLongest = 64;
    if (name.length > kLongest) return Slot::None;
    char bytes[kLongest];
    json::Decode(reader.text, name, bytes);
    std::string folded = Fold({bytes, name.length});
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

  void Volume(std::string_view literal) {
    double v = std::strtod(std::string(literal).c_str(), nullptr);
    if (std::isinf(v)) {
      Fault(Path(Slot::Volume) + ": the number " + std::string(literal) +
            " is beyond the range of a double");
      return;
    }
    box->Volume = v;
  }

  // A scalar value in its slot.
  void Scalar(Slot slot, const json::Token& t) {
    if (slot == Slot::None) return;
    if (t.kind == Kind::Null) {
      if (slot == Slot::Top)
        nullDocument = true;
      else if (slot == Slot::Entry)
        KindFault(slot, t.kind);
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
    if (t.kind == Kind::String) {
      if (std::string* text = TextOf(slot)) {
        text->resize(t.length);
        json::Decode(reader.text, t, text->data());
        return;
      }
    }
    if (t.kind == Kind::Number && slot == Slot::Volume)
      Volume(reader.text.substr(t.start, t.end - t.start));
    else if (t.kind != Takes(slot))
      KindFault(slot, t.kind);
  }

  // An object or an array opens in its slot.
  void Open(Slot slot, Kind k) {
    bool object = k == Kind::BeginObject;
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
        KindFault(slot, k);
      }
    }
    ++nesting;
    member = Slot::None;
  }

  void Close() {
    --nesting;
    if (nesting < depth) --depth;
    Ended();
  }

  // The whole text; "" when its grammar holds.
  std::string Read() {
    for (;;) {
      Slot slot = Current();  // where the token goes if it is a value
      json::Token t = json::Next(reader);
      if (!t.error.empty()) return t.error;
      switch (t.kind) {
        case Kind::End:
          return {};
        case Kind::BeginObject:
        case Kind::BeginArray:
          Open(slot, t.kind);
          break;
        case Kind::EndObject:
        case Kind::EndArray:
          Close();
          break;
        default:
          if (t.name) {
            if (Building()) member = Match(t);
          } else {
            Scalar(slot, t);
            Ended();
          }
      }
    }
  }
};

}  // namespace

Loaded LoadCatalogue(std::string_view text) {
  Loader l;
  l.reader.text = text;
  std::string syntax = l.Read();
  if (!syntax.empty()) return {nullptr, syntax};
  if (!l.fault.empty()) return {nullptr, l.fault};
  if (l.nullDocument) return {nullptr, "the catalogue is null, want an object"};
  if (l.box->Volume == 0) l.box->Volume = 1;  // also -0
  return {std::move(l.box), {}};
}

}  // namespace jukelet
