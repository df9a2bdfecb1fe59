// Framing and resync: the frames of one stream found in the bytes, past a leading
// tag, junk and damage. The decoder's input (decoder.h) is read through here.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "mp3/frame.h"

namespace mp3 {

struct Input;  // defined in decoder.h

// The free-format headers met by looking ahead from a free-format header for
// the next one of its stream: seen[head] onwards are those at file offsets in
// [from, to), in file order. Candidates may stand a few bytes apart, each
// looking 4 KiB ahead; keeping what one look met lets the next read only the
// bytes beyond, so each byte is looked at once.
struct FreeAhead {
  std::vector<std::pair<long long, Header>> seen;
  std::size_t head = 0;
  long long from = 0, to = 0;
};

// A frame that the scan counts: where it starts, its header, and how many of
// its bytes are its own (fewer than the header's length when damage cut it and
// the next frame begins inside it).
struct Found {
  long long at = -1;  // -1: the scan has reached the end of the data
  Header header;
  int bytes = 0;
};

// The scan over the frames of one stream, between two frames it has handed
// out. It keeps no list: creation runs it over the whole file to count the
// frames, and reading runs it again to find each frame as it is decoded.
struct Scan {
  long long at = 0;       // file offset where it goes on
  bool chained = false;   // at is the end of a counted frame
  Header next;            // there: the header that bore that frame out (word 0: none)
  Found held;             // a frame that follows a counted one, not yet borne out
  long long heldEnd = 0;  // the end of the held frame's side information
  Found queued;           // found together with the held frame, handed out after it
  bool over = false;      // the end of the data is reached
};

// A yes or a no, or the message of a failed read (then yes is false).
struct Verdict {
  bool yes = false;
  std::string error;
};

// Where the stream starts behind a leading tag: perhaps beyond the end of a file
// that holds less than its tag.
struct TagEnd {
  long long start = 0;
  std::string error;  // "EOF" for a file shorter than 3 bytes or an ID3v2 header cut
                      // short, or a failed read's message
};

TagEnd SkipTag(Input& in);

// The first header from the read position on that Confirm bears out, of any
// stream; the read position is left on it.
struct First {
  Header header;  // after a failed read: the one whose frame was being read, if any
  bool found = false;
  std::string error;
};

First FindFirst(Input& in);

// The message for a free-format stream, which is refused: its header word and
// where it stands.
std::string FreeFormat(std::uint32_t word, long long pos);

// The next frame of first's stream from where the scan s stands, into found
// (found.at -1 at the end of the data); returns the message of a failure.
// sync.cpp says which frames count.
std::string ScanNext(Input& in, const Header& first, Scan& s, Found& found);

}  // namespace mp3
