// Any bytes as the reader's records, in the target's layout, read as batches of
// up to 16 and handled by HandleBatch with the program's own completion rule.
// The outcome is compared with the rules worked out here on their own: key filter
// (value 1, code in the key map), completion at ENTER or, on the board, at the
// tenth character; the board learns every unlisted ID but the empty one and the
// desktop reports it. The box has one play card, "7", so current-card lines occur.
#pragma once

#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "desk/desk.h"
#include "jukelet/internal.h"
#include "tests/support/outputs.h"
#include "tests/support/play_recorder.h"

namespace testsupport {

using namespace jukelet;

inline std::string Address(const void* p) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "0x%" PRIxPTR, reinterpret_cast<std::uintptr_t>(p));
  return buf;
}

// "" when handling the records did what the rules say, else what differed.
inline std::string CheckReader(const unsigned char* data, std::size_t size, bool board) {
  const Variant program = Recording(board ? Board : Desk);
  Loaded l = LoadCatalogue(R"({"playlist":[{"id":"7","file":"x.mp3"}]})");
  Jukelet& box = *l.box;
  PlayedIDs.clear();
  std::vector<input::Event> records(size / sizeof(input::Event));
  if (!records.empty()) std::memcpy(records.data(), data, records.size() * sizeof(input::Event));

  // What the rules say, from the records alone.
  std::string pending, out, log;
  std::vector<std::string> played, learned;
  const PlayCard* catalogueCard = box.Playlist[0].get();
  std::string current = "<nil>";
  auto resolve = [&](const std::string& id) {
    if (id == "7") {
      played.push_back(id);
      current = "&{{7} x.mp3}";
    } else if (board && !id.empty()) {
      bool known = false;
      for (const std::string& k : learned) known = known || k == id;
      if (known) {
        played.push_back(id);
        current = "&{{" + id + "} }";
      } else {
        learned.push_back(id);
        log += "\x01";  // the play-list line, filled in from the box below
      }
    } else if (!board) {
      log += "Card not found: " + id + "\n";
    }
    out += "[]\n" + current + "\n";
  };
  for (std::size_t at = 0; at < records.size(); at += input::BatchRecords) {
    std::size_t n = std::min(input::BatchRecords, records.size() - at);
    for (std::size_t i = 0; i < n && records[at + i].input_event_sec != 0; ++i) {
      const input::Event& r = records[at + i];
      if (r.value != 1) continue;
      std::string key;
      if (r.code >= KEY_1 && r.code <= KEY_0)
        key = std::string(1, r.code == KEY_0 ? '0' : static_cast<char>('1' + (r.code - KEY_1)));
      else if (r.code == KEY_ENTER)
        key = "ENTER";
      else
        continue;
      if (key == "ENTER") {
        resolve(pending);
        pending.clear();
      } else if (board && pending.size() == 9) {
        resolve(pending + key);
        pending.clear();
      } else {
        pending += key;
      }
    }
  }

  std::string gotOut, gotLog;
  {
    Outputs o;
    for (std::size_t at = 0; at < records.size(); at += input::BatchRecords) {
      std::size_t n = std::min(input::BatchRecords, records.size() - at);
      HandleBatch(box, program, records.data() + at, input::BatchLength(records.data() + at, n));
    }
    gotOut = Outputs::Text(1);
    gotLog = Messages(Outputs::Text(2));
  }

  if (board) {  // the board's rule: no ID longer than 10, nothing pending beyond 9
    if (box.CurrentID.size() > 9) return "pending ID of more than 9 characters: " + box.CurrentID;
    for (const auto& card : box.Playlist)
      if (card->ID.size() > 10) return "learned an ID of more than 10 characters: " + card->ID;
    for (const std::string& id : PlayedIDs)
      if (id.size() > 10) return "played an ID of more than 10 characters: " + id;
  }
  if (box.CurrentID != pending) return "pending ID " + box.CurrentID + ", want " + pending;
  if (box.Playlist.size() != 1 + learned.size() || box.Playlist[0].get() != catalogueCard)
    return "the play list has " + std::to_string(box.Playlist.size()) + " cards, want " +
           std::to_string(1 + learned.size());
  for (std::size_t i = 0; i < learned.size(); ++i)
    if (box.Playlist[i + 1]->ID != learned[i] || !box.Playlist[i + 1]->File.empty())
      return "learned card " + std::to_string(i) + " is " + box.Playlist[i + 1]->ID;
  if (PlayedIDs != played) return "the cards played differ";
  // Each learned card's log line lists the play list as it was then.
  std::string wantLog, list = "[" + Address(catalogueCard);
  std::size_t next = 1;
  for (char c : log) {
    if (c != '\x01') {
      wantLog += c;
      continue;
    }
    list += " " + Address(box.Playlist[next++].get());
    wantLog += list + "]\n";
  }
  if (gotLog != wantLog) return "the log is\n" + gotLog + "want\n" + wantLog;
  if (gotOut != out) return "standard output is\n" + gotOut + "want\n" + out;
  return {};
}

}  // namespace testsupport
