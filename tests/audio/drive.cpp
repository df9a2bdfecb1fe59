// audio_drive: plays raw PCM files through the audio output as a sequence of cards,
// the way the playback task and card resolution drive it, and reports what the
// process holds afterwards. For the system tests on real sound devices; not a test.
//
//   audio_drive [-r RATE] [-c CHANNELS] [-v VOLUME] [-n TIMES] [-g MS] FILE...
//
// Each FILE (signed 16-bit little-endian, interleaved) is one card, the list played
// TIMES times. Without -g every card plays out before the next; with -g the next card
// replaces it MS milliseconds after its play. Per card it prints when the context was
// ready and when play returned, and at the end the threads, descriptors and ALSA
// handles of the process, once the replaced tasks are gone.
#include <dirent.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>

#include "audio/probe.h"
#include "tests/support/audio.h"

namespace {

using Clock = std::chrono::steady_clock;

double Since(Clock::time_point t) {
  return std::chrono::duration<double, std::milli>(Clock::now() - t).count();
}

audio::Source FileSource(FILE* f) {
  return [f](unsigned char* buf, std::size_t n) {
    std::size_t k = std::fread(buf, 1, n, f);
    if (k > 0) return audio::SourceRead{.bytes = k};
    if (std::ferror(f)) return audio::SourceRead{.error = std::strerror(errno)};
    return audio::SourceRead{.end = true};
  };
}

}  // namespace

int main(int argc, char** argv) {
  int rate = 44100, channels = 2, times = 1, gap = -1;
  double volume = 1.0;
  for (int o; (o = getopt(argc, argv, "r:c:v:n:g:")) != -1;) {
    switch (o) {
      case 'r':
        rate = std::atoi(optarg);
        break;
      case 'c':
        channels = std::atoi(optarg);
        break;
      case 'v':
        volume = std::atof(optarg);
        break;
      case 'n':
        times = std::atoi(optarg);
        break;
      case 'g':
        gap = std::atoi(optarg);
        break;
      default:
        std::fprintf(stderr,
                     "usage: audio_drive [-r RATE] [-c CH] [-v VOL] [-n TIMES] [-g MS] FILE...\n");
        return 2;
    }
  }
  if (optind >= argc) {
    std::fprintf(stderr, "audio_drive: no files\n");
    return 2;
  }
  std::shared_ptr<audio::Player> sounding;
  FILE* soundingFile = nullptr;
  int card = 0;
  for (int t = 0; t < times; ++t) {
    for (int i = optind; i < argc; ++i) {
      FILE* f = std::fopen(argv[i], "rb");
      if (!f) {
        std::fprintf(stderr, "open %s: %s\n", argv[i], std::strerror(errno));
        return 1;
      }
      auto start = Clock::now();
      if (sounding) audio::Reset(*sounding);  // as card resolution does
      auto r = audio::NewContext(rate, channels, 2);
      if (!r.error.empty()) {
        std::fprintf(stderr, "%s\n", r.error.c_str());
        return 1;
      }
      audio::WaitReady(*r.ready);
      double ready = Since(start);
      auto p = audio::NewPlayer(r.context, FileSource(f));
      audio::SetVolume(*p, volume);
      audio::Start(*p);
      std::printf("card %d %s: ready %.1f ms, playing %.1f ms, handles %d\n", ++card, argv[i],
                  ready, Since(start), audio::Handles());
      std::fflush(stdout);
      if (sounding) {
        audio::Close(*sounding);
        std::fclose(soundingFile);
      }
      sounding = p;
      soundingFile = f;
      if (gap >= 0) {
        std::this_thread::sleep_for(std::chrono::milliseconds(gap));
      } else {
        while (audio::IsPlaying(*p)) std::this_thread::sleep_for(std::chrono::milliseconds(10));
      }
    }
  }
  std::this_thread::sleep_for(std::chrono::seconds(2));
  std::printf("before close: threads %d, descriptors %d, handles %d, peak handles %d\n",
              testsupport::Threads(), testsupport::Fds(), audio::Handles(), audio::PeakHandles());
  audio::Close(*sounding);
  std::fclose(soundingFile);
  audio::AwaitThreads(0, std::chrono::seconds(10));
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  std::printf("after close: threads %d, descriptors %d, handles %d\n", testsupport::Threads(),
              testsupport::Fds(), audio::Handles());
}
