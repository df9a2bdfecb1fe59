// cardplay-desk end to end: IDs complete at ENTER only, unlisted IDs are
// reported, and the program ends with status 0 after its 300 seconds.
#include <sys/wait.h>

#include "box.h"
#include "cards.h"

using namespace guest;

SCENARIO("desk.enter-only") {
  UseSound(Sound::Loopback);
  Box b;
  b.Start(Cards(b, 0.6), "cardplay-desk");
  std::size_t from = b.program->OutCount();
  b.reader->Type(A);
  Sleep(1.5);
  Require(b.program->OutCount() == from, "ten digits without ENTER completed an ID");
  b.Card("", true, {"[list]", Status(A, "a.mp3")});
  Sleep(1.5);
  // More than ten characters form one ID; unlisted IDs are reported, not learned.
  std::size_t logs = b.program->ErrCount();
  b.Card(A + "0", true, {"[list]", Status(A, "a.mp3")});
  RequireLog(b, "Card not found: " + A + "0", logs);
  logs = b.program->ErrCount();
  b.Card("", true, {"[list]", Status(A, "a.mp3")});
  RequireLog(b, "Card not found: ", logs);
  logs = b.program->ErrCount();
  b.Card(A + "0", true, {"[list]", Status(A, "a.mp3")});
  RequireLog(b, "Card not found: " + A + "0", logs);
  b.Card(VolUp, true, {"[list]", "vol+", Status(A, "a.mp3")});
  Sleep(6);
  const Pcm& a = Decoded("a.mp3");
  std::vector<Matched> m = MatchSound(b.capture->Snapshot(), 0, {{&a, {0.6, 0.6 + 0.2}}});
  RequirePlayedOut(m[0], a, "an unlisted card stopped the sound");
  Require(b.Logs().size() == 3, "log lines other than the three \"Card not found: \"");
}

SCENARIO("desk.runtime") {
  UseSound(Sound::Loopback);
  Box b;
  b.dir.Copy("mb10.mp3");
  Catalogue c;
  c.volume = 0.6;
  c.playlist = {{A, "mb10.mp3"}};
  b.Start(c, "cardplay-desk");
  double opened = Now();  // the reader is open and grabbed: the 300 s have begun
  b.Card(A, true, {"[]", Status(A, "mb10.mp3")});
  Sleep(290);
  b.reader->Type("123");  // half a card when the time is up
  std::optional<int> st = b.program->Wait(25);
  double ended = Now();
  Require(st.has_value(), "cardplay-desk still runs " + Ms(ended - opened) + " after it opened its reader");
  Require(WIFEXITED(*st) && WEXITSTATUS(*st) == 0, "cardplay-desk ended with " + Describe(*st));
  Note("reader open to exit: " + Ms(ended - opened));
  Require(ended - opened > 299.5 && ended - opened < 306, "cardplay-desk ran " + Ms(ended - opened) + ", not 300 s");
  std::size_t end = b.capture->FrameAt(ended - 1.0);
  Require(b.capture->Peak(end - Capture::Rate, end) > 0.05, "no sound during the last second before the end");
  Require(b.program->Err().empty(), "cardplay-desk wrote to standard error");
}
