// A soak: 300 cards in quick succession, then the last card must sound and the
// program must hold no more threads and descriptors than after its first card.
#include <random>

#include "box.h"
#include "cards.h"

using namespace guest;

// Random cards are presented back to back while the scenario mirrors the state each list reply
// must show: current, file and volume. Thread and descriptor counts taken at the start are
// compared with those at the end.
SCENARIO("soak.300-cards") {
  UseSound(Sound::Loopback);
  Box b;
  b.Start(Cards(b, 0.6));
  double volume = 0.6;
  b.Card(A, false, {"[list]", Status(A, "a.mp3")});
  Sleep(2);
  // The baseline waits for the first card because the first playback opens the sound device.
  int threads = b.program->Threads(), fds = b.program->Descriptors();
  Note("after the first card: " + std::to_string(threads) + " threads, " + std::to_string(fds) +
       " descriptors");
  // The fixed seed, drawn from without a distribution, gives the same card sequence on every run.
  std::mt19937 random(6);
  std::string current = A, file = "a.mp3";
  int learned = 0;
  for (int i = 0; i < 298; ++i) {
    switch (random() % 7) {
      case 0:
        current = A, file = "a.mp3";
        break;
      case 1:
        current = B, file = "b.mp3";
        break;
      case 2:
        break;  // the same card again
      case 3:
        b.Card(VolUp, false, {"[list]", "vol+", Status(current, file)});
        if (volume < 1.0) volume += 0.2;
        // The card was already presented above, so the shared call below the switch is skipped.
        continue;
      case 4:
        b.Card(VolDown, false, {"[list]", "vol-", Status(current, file)});
        if (volume > 0.0) volume -= 0.2;
        continue;
      case 5:
        current = Missing, file = "missing.mp3";
        break;
      case 6: {
        // A new unlisted card, learned; a learned one presented again is current.
        std::string id = "77" + std::to_string(10000000 + learned);
        // Testing learned first also keeps the modulo below from dividing by zero. With learned at
        // 3, the index is 0 to 2, so the id is 7710000000 to 7710000002, each presented before.
        if (learned && random() % 2) {
          current =
              "77" + std::to_string(10000000 +
                                    static_cast<int>(random() % static_cast<unsigned>(learned))),
          file = "";
          break;
        }
        ++learned;
        // Learning leaves current and file alone, so the status still names the previous card.
        b.Card(id, false, {"[list]", Status(current, file)});
        continue;
      }
    }
    b.Card(current, false, {"[list]", Status(current, file)});
  }
  b.Card(Missing, false,
         {"[list]", Status(Missing, "missing.mp3")});  // silence before the last card
  Sleep(1);
  double t = b.Card(B, false, {"[list]", Status(B, "b.mp3")});
  Sleep(2);
  // Counted two seconds after a playing card, as the baseline was.
  int threadsAfter = b.program->Threads(), fdsAfter = b.program->Descriptors();
  Note("after 300 cards: " + std::to_string(threadsAfter) + " threads, " +
       std::to_string(fdsAfter) + " descriptors");
  Note("learned cards: " + std::to_string(learned) +
       ", volume at the end: " + std::to_string(volume));
  Sleep(5);
  std::vector<Matched> m =
      MatchSound(b.capture->Snapshot(), b.capture->FrameAt(t), {{&Decoded("b.mp3"), {volume}}});
  RequirePlayedOut(m[0], Decoded("b.mp3"), "the last card did not play out");
  // Equality is required, so a lower count fails too.
  Require(threadsAfter == threads,
          "threads grew from " + std::to_string(threads) + " to " + std::to_string(threadsAfter));
  Require(fdsAfter == fds,
          "descriptors grew from " + std::to_string(fds) + " to " + std::to_string(fdsAfter));
}
