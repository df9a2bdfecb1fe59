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
  Require(st.has_value(),
          "cardplay-desk still runs " + Ms(ended - opened) + " after it opened its reader");
  Require(WIFEXITED(*st) && WEXITSTATUS(*st) == 0, "cardplay-desk ended with " + Describe(*st));
  Note("reader open to exit: " + Ms(ended - opened));
  Require(ended - opened > 299 && ended - opened < 306,
          "cardplay-desk ran " + Ms(ended - opened) + ", not 300 s");
  // The sound went on until the end (give the end a second's slack).
  std::vector<float> cap = b.capture->Snapshot();
  std::size_t last = cap.size() / 2;
  while (last > 0 && cap[2 * last - 1] == 0.0f && cap[2 * last - 2] == 0.0f) --last;
  std::optional<std::size_t> first = b.capture->FirstSound();
  Require(first.has_value(), "the card never sounded");
  Note("sound from " + Ms(b.capture->TimeOf(*first) - opened) + " to " +
       Ms(b.capture->TimeOf(last) - opened) + " after the reader was opened");
  Require(b.capture->TimeOf(last) > ended - 1.5,
          "the sound stopped " + Ms(ended - b.capture->TimeOf(last)) + " before the end");
  Require(b.program->Err().empty(), "cardplay-desk wrote to standard error");
}
