// The demo's story: cardplay in the guest with a sample catalogue, a virtual
// reader presenting a few cards, the program's output shown as it comes, and
// the sound saved for the host to turn into a WAV file and a spectrogram.
#include <signal.h>

#include <cstdio>
#include <fstream>

#include "box.h"

using namespace guest;

SCENARIO("demo.story") {
  UseSound(Sound::Loopback);
  Box b;
  b.dir.Copy("morning.mp3");
  b.dir.Copy("evening.mp3");
  Catalogue c;
  c.devicename = ReaderName;
  c.volume = 0.6;
  c.playlist = {{"0000000001", "morning.mp3"}, {"0000000002", "evening.mp3"}};
  c.controlcards = {{"1000000001", "vol+"}, {"1000000002", "vol-"}};
  std::printf("demo: playlist.json in %s:\n%s", b.dir.path.c_str(), c.Json().c_str());
  std::printf("demo: a virtual reader \"%s\" is plugged in; starting cardplay\n", ReaderName);
  b.Start(c, "cardplay", true, {.echo = true});
  struct Step {
    const char* id;
    const char* what;
    double wait;
  } story[] = {
      {"0000000001", "the song morning.mp3", 2.5},
      {"1000000001", "vol+ (0.6 -> 0.8)", 2},
      {"1000000002", "vol- (0.8 -> 0.6)", 2},
      {"0000000002", "the song evening.mp3, in place of morning.mp3", 3},
      {"9999999999", "a card the box does not know: it learns it, and evening.mp3 plays on", 2},
      {"0000000001", "morning.mp3 again, from its beginning", 4},
  };
  for (const Step& s : story) {
    std::printf("demo: the reader types card %s: %s\n", s.id, s.what);
    b.reader->Type(s.id);
    Sleep(s.wait);
  }
  std::printf("demo: the story is over; stopping cardplay\n");
  b.program->Signal(SIGTERM);
  b.program->Wait(5);
  std::vector<float> sound = b.capture->Snapshot();
  std::ofstream f(Out + "/demo.f32", std::ios::binary);
  f.write(reinterpret_cast<const char*>(sound.data()),
          static_cast<std::streamsize>(sound.size() * sizeof(float)));
  Require(f.good(), "cannot write " + Out + "/demo.f32");
  std::optional<std::size_t> first = b.capture->FirstSound();
  Require(first.has_value(), "the box played nothing");
}
