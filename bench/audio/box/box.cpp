// bench_box FILE: the whole box for one card, from the card to the sound device:
// the catalogue, card resolution, the playback task with its decoder and audio
// output on ALSA's "default" (what ALSA_CONFIG_PATH makes of it), until the song
// has played out and the device has been given up. Prints nothing of its own: it
// is measured from outside (processor time, qemu-arm's count of instructions).
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <thread>

#include "audio/probe.h"
#include "jukelet/jukelet.h"

using namespace jukelet;

int main(int argc, char** argv) {
  const std::string path = argc == 2 ? argv[1] : "";
  if (path.empty() || path.find_first_of("\"\\") != std::string::npos) {
    std::fprintf(stderr, "usage: bench_box FILE (without quotes or backslashes)\n");
    return 2;
  }
  LogAudioNotes();  // as start-up does
  Loaded loaded = LoadCatalogue(R"({"playlist":[{"id":"1","file":")" + path + "\"}]}");
  if (!loaded.box) {
    std::fprintf(stderr, "%s\n", loaded.error.c_str());
    return 1;
  }
  // Lives for the rest of the process, as start-up's box does.
  Jukelet& box = *loaded.box.release();
  box.CurrentID.push_back('1');  // the card, as the reader loop has typed it
  GetCurrentCard(box, Board);
  // Looked at four times a second: the task stores its player, then it plays out.
  for (int i = 0; i < 4 * 3600; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(250));
    std::shared_ptr<audio::Player> p = Load(box, &Jukelet::Player);
    if (p && !audio::IsPlaying(*p)) {
      bool given = audio::AwaitThreads(0, std::chrono::seconds(30));
      std::fflush(stdout);
      _exit(given ? 0 : 1);  // the detached playback task may still sleep
    }
  }
  _exit(1);
}
