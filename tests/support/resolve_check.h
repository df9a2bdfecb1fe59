// Card resolution on a small catalogue and a sequence of IDs, both from the input,
// compared with the resolution rules worked out here on their own. The current-card
// line is written after each ID as the reader loop writes it.
//
// Input: lines, each a kind letter and its text; "\n", "\t", "\0" and "\\" stand
// for a newline, a tab, a NUL and a backslash, a raw tab separates two fields.
//   P<id>\t<file>      a play card         C<id>\t<function>  a control card
//   V<digit>           the starting volume I<id>              an ID to resolve
// Cards from all lines make the catalogue; the IDs are resolved in order.
#pragma once

#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "desk/desk.h"
#include "jukelet/internal.h"
#include "jukelet/report.h"
#include "tests/support/outputs.h"
#include "tests/support/play_recorder.h"

namespace testsupport {

using namespace jukelet;

inline std::string Unescape(std::string_view s) {
  std::string out;
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (s[i] != '\\' || i + 1 == s.size()) {
      out += s[i];
      continue;
    }
    char c = s[++i];
    out += c == 'n' ? '\n' : c == 't' ? '\t' : c == '0' ? '\0' : c;
  }
  return out;
}

// Volumes a catalogue can give (never 0), the bounds and steps' edges among them.
constexpr double kVolumes[] = {1.0, 0.5,       0.9, 0.95, -1.0, 2.5, 1e-300, 5.551115123125783e-17,
                               0.2, -0.0000001};

inline std::string CardLine(const void* const* cards, std::size_t n) {
  std::string s = "[";
  for (std::size_t i = 0; i < n; ++i) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "0x%" PRIxPTR, reinterpret_cast<std::uintptr_t>(cards[i]));
    s += (i ? " " : "") + std::string(buf);
  }
  return s + "]";
}

// "" when resolution did what the rules say, else what differed.
inline std::string CheckResolve(std::string_view input, bool board) {
  const Variant program = Recording(board ? Board : Desk);
  Loaded l = LoadCatalogue("{}");
  Jukelet& box = *l.box;
  PlayedIDs.clear();
  std::vector<std::string> ids;
  std::size_t at = 0;
  while (at < input.size()) {
    std::size_t end = input.find('\n', at);
    if (end == std::string_view::npos) end = input.size();
    std::string_view line = input.substr(at, end - at);
    at = end + 1;
    if (line.empty()) continue;
    std::string_view text = line.substr(1);
    std::size_t tab = text.find('\t');
    std::string a = Unescape(text.substr(0, tab));
    std::string b = tab == std::string_view::npos ? "" : Unescape(text.substr(tab + 1));
    if (line[0] == 'P' && box.Playlist.size() < 32) {
      box.Playlist.push_back(std::make_unique<PlayCard>());
      box.Playlist.back()->ID = a;
      box.Playlist.back()->File = b;
    } else if (line[0] == 'C' && box.ControlCards.size() < 32) {
      box.ControlCards.push_back(std::make_unique<ControlCard>());
      box.ControlCards.back()->ID = a;
      box.ControlCards.back()->Function = b;
    } else if (line[0] == 'V' && !a.empty()) {
      box.Volume = kVolumes[static_cast<unsigned char>(a[0]) % std::size(kVolumes)];
    } else if (line[0] == 'I' && ids.size() < 256) {
      ids.push_back(a);
    }
  }

  std::vector<const void*> controls;
  for (const auto& c : box.ControlCards) controls.push_back(c.get());
  std::string controlLine = CardLine(controls.data(), controls.size()) + "\n";
  std::vector<const PlayCard*> cards;  // the play list as it must be
  for (const auto& c : box.Playlist) cards.push_back(c.get());
  double volume = box.Volume;
  const PlayCard* current = nullptr;
  std::vector<std::string> played;
  std::string out, log, gotOut, gotLog;

  Outputs o;
  for (std::size_t k = 0; k < ids.size(); ++k) {
    const std::string& id = ids[k];
    box.CurrentID = id;
    std::string error = GetCurrentCard(box, program);
    Status(CurrentCardLine(Load(box, &Jukelet::CurrentPlayCard)));

    // The rules: control cards first, then play cards, then the unlisted rule.
    out += controlLine;
    std::string wantError;
    const ControlCard* control = nullptr;
    for (const auto& c : box.ControlCards)
      if (!control && c->ID == id) control = c.get();
    const PlayCard* play = nullptr;
    for (const PlayCard* c : cards)
      if (!play && c->ID == id) play = c;
    if (control) {
      if (control->Function == "vol+") {
        out += "vol+\n";
        if (volume < 1.0) volume += 0.2;
      } else if (control->Function == "vol-") {
        out += "vol-\n";
        if (volume > 0.0) volume -= 0.2;
      }
    } else if (play) {
      current = play;
      played.push_back(id);
    } else if (!board) {
      wantError = "Card not found: " + id;
    } else if (!id.empty()) {
      if (box.Playlist.size() != cards.size() + 1) return "no card learned for " + id;
      const PlayCard* learned = box.Playlist.back().get();
      if (learned->ID != id || !learned->File.empty()) return "the learned card is wrong";
      cards.push_back(learned);
      std::vector<const void*> all(cards.begin(), cards.end());
      log += CardLine(all.data(), all.size()) + "\n";
    }
    out += current ? "&{{" + current->ID + "} " + current->File + "}\n" : "<nil>\n";

    if (error != wantError)
      return "resolution returned \"" + error + "\", want \"" + wantError + "\"";
    if (box.CurrentID != id) return "resolution changed CurrentID";
    if (box.Volume != volume)
      return "Volume " + std::to_string(box.Volume) + ", want " + std::to_string(volume);
    if (box.Playlist.size() != cards.size()) return "the play list grew by a card not learned";
    for (std::size_t i = 0; i < cards.size(); ++i)
      if (box.Playlist[i].get() != cards[i]) return "a play-list entry moved";
    const PlayCard* now = Load(box, &Jukelet::CurrentPlayCard);
    bool listed = now == nullptr;
    for (const auto& c : box.Playlist) listed = listed || c.get() == now;
    if (!listed) return "CurrentPlayCard is not an entry of Playlist";
    if (now != current) return "CurrentPlayCard is not the card matched last";
  }
  gotOut = Outputs::Text(1);
  gotLog = Messages(Outputs::Text(2));
  if (PlayedIDs != played) return "the cards played differ";
  if (gotLog != log) return "the log is\n" + gotLog + "want\n" + log;
  if (gotOut != out) return "standard output is\n" + gotOut + "want\n" + out;
  return {};
}

}  // namespace testsupport
