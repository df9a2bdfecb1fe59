// Sound devices: a device that admits one stream, "default" failing so that a
// hint candidate serves, no sound device at all; and the card-to-sound figures.
#include "box.h"
#include "cards.h"

using namespace guest;

SCENARIO("sound.one-stream") {
  UseSound(Sound::OneStream);
  Box b;
  b.Start(Cards(b, 0.6));
  // Card after card, each presented while the one before plays.
  const std::string ids[] = {A, B, A, B, Long};
  const char* files[] = {"a.mp3", "b.mp3", "a.mp3", "b.mp3", "long.mp3"};
  std::vector<double> typed;
  std::vector<Segment> want;
  for (std::size_t i = 0; i < 5; ++i) {
    typed.push_back(b.Card(ids[i], false, {"[list]", Status(ids[i], files[i])}));
    want.push_back({&Decoded(files[i]), {0.6}});
    Sleep(2);
  }
  std::vector<Matched> m = MatchSound(b.capture->Snapshot(), 0, want);
  for (std::size_t i = 0; i < 5; ++i)
    RequireWithin("card " + std::to_string(i + 1) + " to its sound",
                  b.capture->TimeOf(m[i].start) - typed[i], 2.0);
  RequireNoLogs(b);
}

SCENARIO("sound.hint-candidate") {
  UseSound(Sound::BrokenDefault);
  Box b;
  b.Start(Cards(b, 0.6));
  b.Card(A, false, {"[list]", Status(A, "a.mp3")});
  Sleep(7.5);
  const Pcm& a = Decoded("a.mp3");
  std::vector<Matched> m = MatchSound(b.capture->Snapshot(), 0, {{&a, {0.6}}});
  RequirePlayedOut(m[0], a, "the file did not play out on the hint candidate");
  RequireNoLogs(b);
}

SCENARIO("sound.none") {
  UseSound(Sound::None);
  Box b;
  b.Start(Cards(b, 0.6), "cardplay", false);
  b.Card(A, false, {"[list]", Status(A, "a.mp3")});
  Sleep(2);
  b.Card(VolUp, false, {"[list]", "vol+", Status(A, "a.mp3")});
  b.Card(B, false, {"[list]", Status(B, "b.mp3")});
  Sleep(2);
  Require(b.program->Running(), "cardplay ended without a sound device");
  RequireNoLogs(b);
}

SCENARIO("figures.card-to-sound") {
  UseSound(Sound::Loopback);
  Box b;
  Catalogue c = Cards(b, 0.6);
  b.dir.Copy("mb1.mp3");
  b.dir.Copy("mb10.mp3");
  const std::string One = "0000000011", Ten = "0000000012";
  c.playlist.push_back({One, "mb1.mp3"});
  c.playlist.push_back({Ten, "mb10.mp3"});
  b.Start(c);
  b.Card(A, false,
         {"[list]", Status(A, "a.mp3")});  // the first playback of the run opens the device
  Sleep(1.5);
  for (const auto& [id, file] :
       {std::pair{One, std::string("mb1.mp3")}, std::pair{Ten, std::string("mb10.mp3")}}) {
    b.Card(Missing, false, {"[list]", Status(Missing, "missing.mp3")});  // silence first
    Sleep(1.5);
    double t = b.Card(id, false, {"[list]", Status(id, file)});
    std::optional<std::size_t> first;
    double deadline = Now() + 60;
    while (!(first = b.capture->FirstSound(b.capture->FrameAt(t))) && Now() < deadline) Sleep(0.05);
    Require(first.has_value(), file + " did not sound within 60 s");
    Note("card to first sound, " + file + ": " + Ms(b.capture->TimeOf(*first) - t));
    Sleep(1);
  }
}
