// cardplay end to end: cards typed on a virtual reader, the status and log
// lines, and the sound captured from the loopback, sample for sample.
#include "cards.h"

#include <linux/input.h>

#include <cmath>
#include <random>

#include "box.h"

namespace guest {

Catalogue Cards(Box& b, double volume) {
  for (const char* f : {"a.mp3", "b.mp3", "long.mp3"}) b.dir.Copy(f);
  Catalogue c;
  c.volume = volume;
  c.playlist = {{A, "a.mp3"}, {B, "b.mp3"}, {Long, "long.mp3"}, {Missing, "missing.mp3"}};
  c.controlcards = {{VolUp, "vol+"}, {VolDown, "vol-"}};
  return c;
}

void RequireWithin(const std::string& what, double seconds, double limit) {
  Note(what + ": " + Ms(seconds));
  // Times of captured frames are estimates good to a few milliseconds.
  Require(seconds >= -0.02 && seconds <= limit,
          what + " took " + Ms(seconds) + ", more than " + Ms(limit));
}

namespace {

// The first frame at or after from where pcm begins (its first sound) at volume.
std::optional<std::size_t> FindStart(const std::vector<float>& cap, std::size_t from,
                                     const Pcm& pcm, double volume) {
  std::size_t d = 0;
  while (d < pcm.Frames() && pcm.samples[2 * d] == 0 && pcm.samples[2 * d + 1] == 0) ++d;
  auto same = [&](std::size_t c, std::size_t e) {
    for (int ch = 0; ch < 2; ++ch) {
      float want =
          static_cast<float>(pcm.samples[2 * e + ch]) / 32768.0f * static_cast<float>(volume);
      if (cap[2 * c + ch] != want) return false;
    }
    return true;
  };
  for (std::size_t c = from; c + 8 <= cap.size() / 2; ++c) {
    bool all = true;
    for (std::size_t k = 0; all && k < 8 && d + k < pcm.Frames(); ++k) all = same(c + k, d + k);
    if (all) return c;
  }
  return std::nullopt;
}

float PeakOf(const Pcm& pcm, double volume) {
  float peak = 0;
  for (std::int16_t s : pcm.samples)
    peak = std::max(peak, std::fabs(static_cast<float>(s) / 32768.0f * static_cast<float>(volume)));
  return peak;
}

}  // namespace

}  // namespace guest

using namespace guest;

// A child flicking through cards: 100 cards 10 to 90 ms apart. Every card's status
// lines are written, no two songs ever sound at once, and the last card is heard
// from its beginning to its end at the box volume.
SCENARIO("cardplay.burst") {
  UseSound(Sound::Loopback);
  Box b;
  b.Start(Cards(b, 0.6));
  const std::string ids[] = {A, Long, B};
  const char* files[] = {"a.mp3", "long.mp3", "b.mp3"};
  b.Card(A, false, {"[list]", Status(A, "a.mp3")});
  Sleep(2);
  int threads = b.program->Threads(), fds = b.program->Descriptors();
  std::mt19937 random(5);
  std::vector<std::string> want;
  std::size_t from = b.program->OutCount();
  double last = 0;
  for (int i = 0; i < 100; ++i) {
    std::size_t k = i == 99 ? 2 : random() % 3;  // b.mp3 last: it plays out in 6 s
    last = b.reader->Type(ids[k]);
    want.push_back("[list]");
    want.push_back(Status(ids[k], files[k]));
    Sleep(static_cast<double>(10 + random() % 81) / 1000);
  }
  RequireLines(b, from, want, 60);
  Note("100 cards in " + Ms(Now() - b.program->Out()[from].time));
  Sleep(8);
  std::vector<float> cap = b.capture->Snapshot();
  const Pcm& pcm = Decoded("b.mp3");
  std::optional<std::size_t> start = FindStart(cap, b.capture->FrameAt(last), pcm, 0.6);
  Require(start.has_value(), "the last card's file was not heard from its beginning");
  Note("last card to its sound: " + Ms(b.capture->TimeOf(*start) - last));
  std::vector<Matched> m = MatchSound(cap, *start, {{&pcm, {0.6}}});
  RequirePlayedOut(m[0], pcm, "the last card was cut off");
  Require(m[0].jumps == 0, "the last card's sound jumped " + std::to_string(m[0].jumps) + " times");
  RequireSilence(cap, m[0].end, pcm, 0.6, "sound after the last card played out");
  int threadsAfter = b.program->Threads(), fdsAfter = b.program->Descriptors();
  Note("threads and descriptors after one card " + std::to_string(threads) + ", " +
       std::to_string(fds) + "; after the burst " + std::to_string(threadsAfter) + ", " +
       std::to_string(fdsAfter));
  Require(threadsAfter <= threads && fdsAfter <= fds, "the burst left threads or descriptors");
  float peak = b.capture->Peak(0, b.capture->Frames()), one = 0;
  for (const char* f : files) one = std::max(one, PeakOf(Decoded(f), 0.6));
  Note("peak of the capture " + std::to_string(peak) + ", of one song " + std::to_string(one));
  Require(peak <= one * 1.001f, "louder than any one song: songs sounded at once");
  RequireNoLogs(b);
}

// A reader that sends ENTER after the ten digits, and a catalogue card without "id":
// the empty ID follows every card within milliseconds and makes that card current.
// On fresh boxes, what is heard is the card without "id", whole and steady; the
// card before it is at most begun.
SCENARIO("cardplay.card-then-empty-id") {
  UseSound(Sound::Loopback);
  for (int round = 0; round < 3; ++round) {
    Box b;
    Catalogue c = Cards(b, 0.6);
    c.playlist.insert(c.playlist.begin(), {std::nullopt, "b.mp3"});
    b.Start(c);
    double t = b.Card(A, true, {"[list]", Status(A, "a.mp3"), "[list]", Status("", "b.mp3")});
    Sleep(7.5);
    std::vector<float> cap = b.capture->Snapshot();
    const Pcm& pcm = Decoded("b.mp3");
    std::optional<std::size_t> start = FindStart(cap, 0, pcm, 0.6);
    Require(start.has_value(), "round " + std::to_string(round) + ": b.mp3 was not heard");
    std::optional<std::size_t> first = b.capture->FirstSound();
    Require(!first || *first >= *start,
            "round " + std::to_string(round) + ": " +
                Ms(static_cast<double>(*start - *first) / Capture::Rate) +
                " of other sound before the card without id");
    Note("round " + std::to_string(round) + ": card to sound " + Ms(b.capture->TimeOf(*start) - t));
    std::vector<Matched> m = MatchSound(cap, *start, {{&pcm, {0.6}}});
    RequirePlayedOut(m[0], pcm, "round " + std::to_string(round) + ": the card without id was cut");
    Require(m[0].jumps == 0, "round " + std::to_string(round) + ": the sound jumped");
    RequireSilence(cap, m[0].end, pcm, 0.6, "sound after the card without id played out");
    RequireNoLogs(b);
  }
}

SCENARIO("cardplay.ten-digits") {
  UseSound(Sound::Loopback);
  Box b;
  b.Start(Cards(b, 0.6));
  double t = b.Card(A, false, {"[list]", Status(A, "a.mp3")});
  Sleep(7.5);
  const Pcm& a = Decoded("a.mp3");
  std::vector<float> cap = b.capture->Snapshot();
  std::vector<Matched> m = MatchSound(cap, 0, {{&a, {0.6}}});
  RequirePlayedOut(m[0], a, "the card's file was cut off");
  RequireSilence(cap, m[0].end, a, 0.6, "sound after the file had played out");
  Note("card to sound: " + Ms(b.capture->TimeOf(m[0].start) - t));
  RequireNoLogs(b);
}

SCENARIO("cardplay.ten-digits-enter") {
  UseSound(Sound::Loopback);
  Box b;
  b.Start(Cards(b, 0.6));
  // The ENTER after the ten digits completes the empty ID, which is not learned:
  // the card plays on.
  b.Card(A, true, {"[list]", Status(A, "a.mp3"), "[list]", Status(A, "a.mp3")});
  Sleep(7.5);
  const Pcm& a = Decoded("a.mp3");
  std::vector<Matched> m = MatchSound(b.capture->Snapshot(), 0, {{&a, {0.6}}});
  RequirePlayedOut(m[0], a, "the card was cut off by the ENTER that followed it");
  // ENTER with nothing pending: both status lines, nothing learned, no log line.
  b.Card("", true, {"[list]", Status(A, "a.mp3")});
  Sleep(0.5);
  RequireNoLogs(b);
}

SCENARIO("cardplay.empty-id-card") {
  UseSound(Sound::Loopback);
  Box b;
  Catalogue c = Cards(b, 0.6);
  c.playlist.insert(c.playlist.begin(), {std::nullopt, "b.mp3"});
  b.Start(c);
  // A catalogue card without "id" matches the empty ID of a lone ENTER.
  b.Card("", true, {"[list]", Status("", "b.mp3")});
  Sleep(7.5);
  const Pcm& pcm = Decoded("b.mp3");
  std::vector<Matched> m = MatchSound(b.capture->Snapshot(), 0, {{&pcm, {0.6}}});
  RequirePlayedOut(m[0], pcm, "the card without an id was cut off");
  RequireNoLogs(b);
}

SCENARIO("cardplay.volume") {
  UseSound(Sound::Loopback);
  Box b;
  b.Start(Cards(b, 0.6));
  b.Card(Long, false, {"[list]", Status(Long, "long.mp3")});
  Sleep(2);
  double up = b.Card(VolUp, false, {"[list]", "vol+", Status(Long, "long.mp3")});
  Sleep(2.5);
  double down = b.Card(VolDown, false, {"[list]", "vol-", Status(Long, "long.mp3")});
  Sleep(2.5);
  double v0 = 0.6, v1 = v0 + 0.2, v2 = v1 - 0.2;
  std::vector<Matched> m =
      MatchSound(b.capture->Snapshot(), 0, {{&Decoded("long.mp3"), {v0, v1, v2}}});
  Require(m[0].switches.size() == 2,
          "the volume changed " + std::to_string(m[0].switches.size()) + " times, not twice");
  RequireWithin("vol+ to louder sound", b.capture->TimeOf(m[0].switches[0]) - up, 2.0);
  RequireWithin("vol- to softer sound", b.capture->TimeOf(m[0].switches[1]) - down, 2.0);
  RequireNoLogs(b);
}

SCENARIO("cardplay.volume-at-one") {
  UseSound(Sound::Loopback);
  Box b;
  b.Start(Cards(b, 1.0));
  b.Card(A, false, {"[list]", Status(A, "a.mp3")});
  Sleep(1.5);
  // "vol+" at 1.0 writes its line and changes nothing.
  b.Card(VolUp, false, {"[list]", "vol+", Status(A, "a.mp3")});
  Sleep(6);
  const Pcm& a = Decoded("a.mp3");
  std::vector<Matched> m = MatchSound(b.capture->Snapshot(), 0, {{&a, {1.0}}});
  RequirePlayedOut(m[0], a, "the file did not play out at volume 1");
}

SCENARIO("cardplay.replace") {
  UseSound(Sound::Loopback);
  Box b;
  b.Start(Cards(b, 0.6));
  b.Card(Long, false, {"[list]", Status(Long, "long.mp3")});
  Sleep(2);
  double t = b.Card(B, false, {"[list]", Status(B, "b.mp3")});
  Sleep(7.5);
  const Pcm& pcm = Decoded("b.mp3");
  std::vector<Matched> m =
      MatchSound(b.capture->Snapshot(), 0, {{&Decoded("long.mp3"), {0.6}}, {&pcm, {0.6}}});
  RequireWithin("replaced sound stops", b.capture->TimeOf(m[0].end) - t, 1.5);
  RequireWithin("card to the new sound", b.capture->TimeOf(m[1].start) - t, 2.0);
  RequirePlayedOut(m[1], pcm, "the new card's file did not play out");
  RequireNoLogs(b);
}

SCENARIO("cardplay.same-card-again") {
  UseSound(Sound::Loopback);
  Box b;
  b.Start(Cards(b, 0.6));
  b.Card(Long, false, {"[list]", Status(Long, "long.mp3")});
  Sleep(2.5);
  double t = b.Card(Long, false, {"[list]", Status(Long, "long.mp3")});
  Sleep(3);
  const Pcm& pcm = Decoded("long.mp3");
  std::vector<Matched> m = MatchSound(b.capture->Snapshot(), 0, {{&pcm, {0.6}}, {&pcm, {0.6}}});
  RequireWithin("same card to its new start", b.capture->TimeOf(m[1].start) - t, 2.0);
  Require(m[0].pcmEnd < pcm.Frames(), "the first playback was not cut");
  RequireNoLogs(b);
}

SCENARIO("cardplay.missing-file") {
  UseSound(Sound::Loopback);
  Box b;
  b.Start(Cards(b, 0.6));
  b.Card(Long, false, {"[list]", Status(Long, "long.mp3")});
  Sleep(2);
  double t = b.Card(Missing, false, {"[list]", Status(Missing, "missing.mp3")});
  RequireLog(b, "open missing.mp3: no such file or directory");
  Sleep(2);
  std::vector<float> cap = b.capture->Snapshot();
  std::vector<Matched> m = MatchSound(cap, 0, {{&Decoded("long.mp3"), {0.6}}});
  RequireWithin("missing file's card to silence", b.capture->TimeOf(m[0].end) - t, 1.5);
  RequireSilence(cap, m[0].end, Decoded("long.mp3"), 0.6, "sound after the card of a missing file");
  Require(b.Logs().size() == 1, "more than one log line");
}

SCENARIO("cardplay.learned") {
  UseSound(Sound::Loopback);
  Box b;
  b.Start(Cards(b, 0.6));
  b.Card(Long, false, {"[list]", Status(Long, "long.mp3")});
  Sleep(1.5);
  const std::string unknown = "5555555555";
  double learned = b.Card(unknown, false, {"[list]", Status(Long, "long.mp3")});
  // The play list with the new card last, as a log line; the sound goes on.
  double deadline = Now() + 5;
  while (b.Logs().empty() && Now() < deadline) Sleep(0.02);
  std::vector<std::string> logs = b.Logs();
  Require(logs.size() == 1 && IsLogLine(logs[0]) && IsList(logs[0].substr(20), 5),
          "learning writes one log line with the play list of 5 cards, got \"" +
              (logs.empty() ? "" : logs[0]) + "\"");
  Sleep(1.5);
  const Pcm& pcm = Decoded("long.mp3");
  std::vector<Matched> m = MatchSound(b.capture->Snapshot(), 0, {{&pcm, {0.6}}});
  Require(b.capture->TimeOf(m[0].end) > learned + 1.2, "learning a card stopped the sound");
  // Presented again, the learned card is current and silences the box.
  double again = b.Card(unknown, false, {"[list]", Status(unknown, "")});
  RequireLog(b, "open : no such file or directory", 1);
  Sleep(2);
  std::vector<float> cap = b.capture->Snapshot();
  m = MatchSound(cap, 0, {{&pcm, {0.6}}});
  RequireWithin("learned card to silence", b.capture->TimeOf(m[0].end) - again, 1.5);
  RequireSilence(cap, m[0].end, pcm, 0.6, "sound after the learned card");
}

SCENARIO("cardplay.keys-that-do-not-count") {
  UseSound(Sound::None);
  Box b;
  b.Start(Cards(b, 0.6), "cardplay", false);
  Reader& r = *b.reader;
  std::size_t from = b.program->OutCount();
  // Letters, keypad digits and the keypad's ENTER, releases and repeats: none counts.
  r.Key(KEY_A);
  r.Key(KEY_KP1);
  r.Key(KEY_KPENTER);
  r.Type("1000");
  r.Event(EV_KEY, KeyCode('0'), 2);  // a key held down repeats: one count only
  r.Sync();
  r.Event(EV_KEY, KeyCode('0'), 0);
  r.Sync();
  r.Key(KEY_LEFTSHIFT);
  r.Type("00");
  r.Event(EV_KEY, KeyCode('0'), 0);
  r.Sync();
  r.Type("000");
  Require(b.program->OutCount() == from, "an ID completed before ten counted digits");
  // The tenth counted digit completes "1000000001": vol+.
  b.Card("1", false, {"[list]", "vol+", "<nil>"});
  RequireNoLogs(b);
}
